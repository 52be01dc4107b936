// The character exports of prepared pages: the text grid ("dos") and HTML.
#include <algorithm>
#include <cmath>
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
// lines go on consecutive rows from its first one. A line too long for
// its view runs on to the right over cells no other view's text takes,
// keeping a blank before the next text; where that ends it breaks at its
// last blank, else at the cell, and goes on in the next row. A view that
// needs more rows than lie above the next view below it in its columns
// moves that view, and every view under it, down by the difference.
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
      for (const std::string& line : v.Lines) {
        g.lines.push_back(Utf8ToCodePoints(line));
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

  void Grow(long row) {
    while (static_cast<long>(cells_.size()) <= row) {
      cells_.emplace_back(static_cast<std::size_t>(cols_), U' ');
      owner_.emplace_back(static_cast<std::size_t>(cols_), -1);
    }
  }

  // The first cell of the row from col on that another view's text takes
  // (or the page's edge).
  long TakenFrom(long row, long col, int self) {
    Grow(row);
    const auto& o = owner_[static_cast<std::size_t>(row)];
    for (; col < cols_; ++col)
      if (o[static_cast<std::size_t>(col)] >= 0 && o[static_cast<std::size_t>(col)] != self) return col;
    return cols_;
  }

  // The first column right of the view's own cells that a view still to
  // come claims on that row (its cells from its first row, a row a line).
  long ClaimedFrom(long row, const TView& self) const {
    long limit = cols_;
    for (const TView& u : views_) {
      if (&u == &self || u.placed) continue;
      const long rows = std::max<long>(1, static_cast<long>(u.lines.size()));
      if (row < u.r0 || row >= u.r0 + rows || u.c0 + u.w <= self.c0 + self.w) continue;
      limit = std::min(limit, std::max(u.c0, self.c0 + self.w));
    }
    return limit;
  }

  void Put(long row, long col, const std::u32string& text, std::size_t from, std::size_t to, int self,
           std::vector<std::pair<long, long>>& spans) {
    Grow(row);
    auto& line = cells_[static_cast<std::size_t>(row)];
    auto& o = owner_[static_cast<std::size_t>(row)];
    const long start = col;
    for (std::size_t k = from; k < to && col < cols_; ++k) {
      const int n = CellsOf(text[k]);
      line[static_cast<std::size_t>(col)] = text[k];
      o[static_cast<std::size_t>(col)] = self;
      if (n == 2 && col + 1 < cols_) {
        line[static_cast<std::size_t>(col + 1)] = 0;
        o[static_cast<std::size_t>(col + 1)] = self;
      }
      col += n;
    }
    spans.emplace_back(start, col);
  }

  void Place(std::size_t index) {
    TView& g = views_[index];
    const int self = static_cast<int>(index);
    long row = g.r0;
    // The cells the view fills, per row from its first.
    std::vector<std::pair<long, std::pair<long, long>>> filled;
    std::vector<std::pair<long, long>> spans;
    for (const std::u32string& text : g.lines) {
      std::size_t pos = 0;
      do {
        spans.clear();
        const long taken = TakenFrom(row, g.c0, self);
        if (taken == g.c0) {  // an earlier view's text is here: go below it
          ++row;
          continue;
        }
        long need = 0;
        for (std::size_t k = pos; k < text.size(); ++k) need += CellsOf(text[k]);
        const long box = std::min(g.w, taken - g.c0);
        if (need <= box) {
          long col = g.c0;
          if (g.v->HAlign == "right") col = g.c0 + box - need;
          else if (g.v->HAlign == "center") col = g.c0 + (box - need) / 2;
          Put(row, col, text, pos, text.size(), self, spans);
          pos = text.size();
        } else {
          // Runs on up to a blank before the next view's text or the edge.
          long limit = std::min(taken, ClaimedFrom(row, g));
          long room = limit < cols_ && limit > g.c0 + g.w ? limit - 1 - g.c0 : limit - g.c0;
          room = std::max(room, box);
          std::size_t end = pos;
          for (long used = 0; end < text.size() && used + CellsOf(text[end]) <= room; ++end) used += CellsOf(text[end]);
          std::size_t next = end;
          if (end < text.size()) {
            std::size_t cut = end;
            while (cut > pos && text[cut] != U' ') --cut;
            if (cut > pos) {
              next = cut;
              while (cut > pos && text[cut - 1] == U' ') --cut;
              end = cut;
              while (next < text.size() && text[next] == U' ') ++next;
            }
          }
          if (end == pos && next == pos) end = next = pos + 1;  // not even one character fits
          Put(row, g.c0, text, pos, end, self, spans);
          pos = next;
        }
        if (!spans.empty()) filled.push_back({row, spans.front()});
        ++row;
      } while (pos < text.size());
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
      const std::string box = "position:absolute;left:" + Px(v.Left) + ";top:" + Px(v.Top) +
                              ";width:" + Px(v.Width) + ";height:" + Px(v.Height) + ";";
      if (v.What == TVxPrintedView::Picture) {
        const std::string mime = Mime(v.Bytes);
        if (mime.empty()) continue;
        out += "<img style=\"" + box + "\" src=\"data:" + mime + ";base64," + VxBase64(v.Bytes) + "\" alt=\"\">\n";
        continue;
      }
      // The text stays inside its box, in its lines.
      const TVxFamily family = FontFamilyOf(v.Font.Name);
      std::string style = box + "overflow:hidden;white-space:pre;font-family:'" + HtmlEscape(v.Font.Name) + "'," +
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
      for (char side : v.Frame) {
        const char* name = side == 'L' ? "left" : side == 'R' ? "right" : side == 'T' ? "top" : "bottom";
        style += std::string("border-") + name + ":1px solid #000;";
      }
      out += "<div style=\"" + style + "\">";
      for (std::size_t i = 0; i < v.Lines.size(); ++i) out += (i ? "<br>" : "") + HtmlEscape(v.Lines[i]);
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
