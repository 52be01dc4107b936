// The character exports of prepared pages: the text grid ("dos") and HTML.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/uFileUtils.h"
#include "common/uHtmlEscape.h"
#include "common/uUtf8.h"
#include "reports/uVxReportExport.h"
#include "reports/uVxReportFonts.h"

namespace wyv {

namespace {

std::string Px(double v) { return std::to_string(std::lround(v)) + "px"; }

// Pixels to two decimals, without trailing zeros: a box as tall as its
// lines is not rounded below them.
std::string ExactPx(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + "px";
}

std::string Mime(const std::string& b) {
  if (b.compare(0, 4, "\x89PNG") == 0) return "image/png";
  if (b.compare(0, 3, "\xFF\xD8\xFF") == 0) return "image/jpeg";
  return {};
}

}  // namespace

namespace {

// Characters of the East Asian wide and fullwidth classes take two cells.
bool Wide(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kWide[] = {
      {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
      {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
      {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
      {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
      {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
      {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
      {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
      {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
      {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
      {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
      {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
      {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
      {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
  if (c < 0x1100) return false;
  for (const auto& [lo, hi] : kWide)
    if (c >= lo && c <= hi) return true;
  return false;
}

int CellsOf(char32_t c) { return Wide(c) ? 2 : 1; }

// One page as a grid of 10 characters and 6 lines per inch (96 pixels).
// Views take their rows in turn, top to bottom and left to right; a view's
// lines go on consecutive rows from its first one, each whole on its row:
// a line starts at the view's column, or one blank after the text of a
// view before it on that row where that one needs the room, so no word,
// date or number is cut and two views never touch. A view that needs
// more rows than lie above the next view below it in its columns moves
// that view, and every view under it, down by the difference.
class TGridPage {
 public:
  TGridPage(const TVxPreparedPage& p) : cols_(static_cast<long>(p.PaperWidth / 25.4 * 10)) {
    for (const TVxPrintedView& v : p.Views) {
      if (v.What != TVxPrintedView::Text) continue;
      TView g;
      g.v = &v;
      g.c0 = std::lround(v.Left / 9.6);
      g.w = std::max(1L, std::lround(v.Width / 9.6));
      g.r0 = std::lround(v.Top / 16.0);
      bool any = false;
      // A word the layout broke is whole again: the grid never cuts one.
      for (std::size_t i = 0; i < v.Lines.size(); ++i) {
        const std::u32string line = Utf8ToCodePoints(v.Lines[i]);
        if (i > 0 && i < v.Glued.size() && v.Glued[i]) g.lines.back() += line;
        else g.lines.push_back(line);
        any = any || !line.empty();
      }
      if (any && g.c0 < cols_) views_.push_back(std::move(g));
    }
    std::stable_sort(views_.begin(), views_.end(),
                     [](const TView& a, const TView& b) { return a.r0 != b.r0 ? a.r0 < b.r0 : a.c0 < b.c0; });
    for (std::size_t i = 0; i < views_.size(); ++i) Place(i);
  }

  void Write(std::string& out) const {
    std::size_t last = cells_.size();
    while (last > 0 && cells_[last - 1].find_first_not_of(U' ') == std::u32string::npos) --last;
    for (std::size_t i = 0; i < last; ++i) {
      const std::u32string& line = cells_[i];
      const std::size_t end = line.find_last_not_of(U' ');
      for (std::size_t k = 0; end != std::u32string::npos && k <= end; ++k)
        if (line[k] != 0) AppendUtf8(out, line[k]);  // 0: the right half of a wide character
      out += "\r\n";
    }
  }

 private:
  struct TView {
    const TVxPrintedView* v = nullptr;
    long c0 = 0, w = 1, r0 = 0;
    std::vector<std::u32string> lines;
    bool placed = false;
  };

  void Grow(long row, long cols) {
    while (static_cast<long>(cells_.size()) <= row) {
      cells_.emplace_back(static_cast<std::size_t>(cols_), U' ');
      owner_.emplace_back(static_cast<std::size_t>(cols_), -1);
    }
    auto& line = cells_[static_cast<std::size_t>(row)];
    if (static_cast<long>(line.size()) < cols) {
      line.resize(static_cast<std::size_t>(cols), U' ');
      owner_[static_cast<std::size_t>(row)].resize(static_cast<std::size_t>(cols), -1);
    }
  }

  // The first column from col on where need cells, and a blank on either
  // side of them, hold no other view's text.
  long FreeFrom(long row, long col, long need, int self) {
    for (;;) {
      Grow(row, col + need + 1);
      const auto& o = owner_[static_cast<std::size_t>(row)];
      long clash = -1;
      for (long k = std::max(0L, col - 1); k <= col + need && clash < 0; ++k)
        if (o[static_cast<std::size_t>(k)] >= 0 && o[static_cast<std::size_t>(k)] != self) clash = k;
      if (clash < 0) return col;
      col = clash + 2;
    }
  }

  void Put(long row, long col, const std::u32string& text, int self) {
    long need = 0;
    for (char32_t c : text) need += CellsOf(c);
    Grow(row, col + need);
    auto& line = cells_[static_cast<std::size_t>(row)];
    auto& o = owner_[static_cast<std::size_t>(row)];
    for (char32_t c : text) {
      line[static_cast<std::size_t>(col)] = c;
      o[static_cast<std::size_t>(col)] = self;
      if (CellsOf(c) == 2) {
        line[static_cast<std::size_t>(col + 1)] = 0;
        o[static_cast<std::size_t>(col + 1)] = self;
      }
      col += CellsOf(c);
    }
  }

  void Place(std::size_t index) {
    TView& g = views_[index];
    const int self = static_cast<int>(index);
    long row = g.r0;
    // The cells the view fills, per row from its first.
    std::vector<std::pair<long, std::pair<long, long>>> filled;
    for (const std::u32string& text : g.lines) {
      long need = 0;
      for (char32_t c : text) need += CellsOf(c);
      if (need > 0) {
        long col = g.c0;
        if (g.v->HAlign == "right" && need < g.w) col = g.c0 + g.w - need;
        else if (g.v->HAlign == "center" && need < g.w) col = g.c0 + (g.w - need) / 2;
        col = FreeFrom(row, col, need, self);
        Put(row, col, text, self);
        filled.push_back({row, {col, col + need}});
      }
      ++row;
    }
    g.placed = true;
    const long lastRow = row - 1;
    // Views below in the columns it filled move below its last row.
    long below = -1;
    for (const TView& u : views_) {
      if (u.placed || u.r0 <= g.r0 || u.r0 > lastRow) continue;
      for (const auto& [r, span] : filled)
        if (r >= u.r0 && span.first < u.c0 + u.w && u.c0 < span.second && (below < 0 || u.r0 < below)) below = u.r0;
    }
    if (below < 0) return;
    const long diff = lastRow + 1 - below;
    for (TView& u : views_)
      if (!u.placed && u.r0 >= below) u.r0 += diff;
  }

  long cols_;
  std::vector<TView> views_;
  std::vector<std::u32string> cells_;
  std::vector<std::vector<int>> owner_;
};

}  // namespace

std::string TVxTextExport::Text(const TVxReport& r) const {
  std::string out;
  for (std::size_t pi = 0; pi < r.PreparedPages.size(); ++pi) {
    if (pi > 0 && PageBreaks) out += '\f';
    TGridPage(r.PreparedPages[pi]).Write(out);
  }
  return out;
}

void TVxTextExport::Export(const TVxReport& r, const std::filesystem::path& file) const {
  WriteFileAside(file, Text(r));
}

std::string TVxHtmlExport::Html(const TVxReport& r) const {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Report</title></head>\n<body "
      "style=\"margin:0;background:#808080\">\n";
  for (const TVxPreparedPage& p : r.PreparedPages) {
    out += "<div style=\"position:relative;background:#fff;margin:8px auto;width:" +
           Px(p.PaperWidth * kPxPerMm) + ";height:" + Px(p.PaperHeight * kPxPerMm) + "\">\n";
    for (const TVxPrintedView& v : p.Views) {
      const std::string box = "position:absolute;left:" + ExactPx(v.Left) + ";top:" + ExactPx(v.Top) +
                              ";width:" + ExactPx(v.Width) + ";height:" + ExactPx(v.Height) + ";";
      if (v.What == TVxPrintedView::Picture) {
        const std::string mime = Mime(v.Bytes);
        if (mime.empty()) continue;
        out += "<img style=\"" + box + "\" src=\"data:" + mime + ";base64," + VxBase64(v.Bytes) + "\" alt=\"\">\n";
        continue;
      }
      // The text stays inside its box, in its lines, as far apart as the
      // layout set them.
      const TVxFamily family = FontFamilyOf(v.Font.Name);
      std::string style = box + "overflow:hidden;white-space:pre;line-height:" +
                          ExactPx(TVxFontSet::LineHeight(v.Font)) + ";font-family:'" + HtmlEscape(v.Font.Name) + "'," +
                          (family == TVxFamily::Mono    ? "monospace"
                           : family == TVxFamily::Serif ? "serif"
                                                        : "sans-serif") +
                          ";font-size:" +
                          std::to_string(v.Font.Size) + "pt;color:" + ColorToHtml(v.Font.Color) +
                          ";text-align:" + (v.HAlign == "block" ? std::string("justify") : v.HAlign) + ";";
      if (v.Font.Bold) style += "font-weight:bold;";
      if (v.Font.Italic) style += "font-style:italic;";
      if (v.Font.Underline || v.Font.Strike)
        style += std::string("text-decoration:") + (v.Font.Underline ? "underline " : "") +
                 (v.Font.Strike ? "line-through" : "") + ";";
      // The frame is drawn inside the box and takes none of its room.
      std::string frame;
      for (char side : v.Frame) {
        const char* inset = side == 'L'   ? "inset 1px 0 0 #000"
                            : side == 'R' ? "inset -1px 0 0 #000"
                            : side == 'T' ? "inset 0 1px 0 #000"
                                          : "inset 0 -1px 0 #000";
        frame += (frame.empty() ? "" : ",") + std::string(inset);
      }
      if (!frame.empty()) style += "box-shadow:" + frame + ";";
      out += "<div style=\"" + style + "\">";
      const std::size_t count = v.Shown < 0 ? v.Lines.size() : std::min(v.Lines.size(), static_cast<std::size_t>(v.Shown));
      for (std::size_t i = 0; i < count; ++i)
        out += (i ? "<br>" : "") + HtmlEscape(i + 1 == count && !v.ShownLast.empty() ? v.ShownLast : v.Lines[i]);
      out += "</div>\n";
    }
    out += "</div>\n";
  }
  out += "</body></html>\n";
  return out;
}

void TVxHtmlExport::Export(const TVxReport& r, const std::filesystem::path& file) const {
  WriteFileAside(file, Html(r));
}

}  // namespace wyv
