// The character exports of prepared pages: the text grid ("dos") and HTML.
#include <cmath>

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

std::string TVxTextExport::Text(const TVxReport& r) const {
  std::string out;
  for (std::size_t pi = 0; pi < r.PreparedPages.size(); ++pi) {
    const TVxPreparedPage& p = r.PreparedPages[pi];
    // 10 characters and 6 lines per inch (96 pixels).
    const std::size_t cols = static_cast<std::size_t>(p.PaperWidth / 25.4 * 10);
    const std::size_t rows = static_cast<std::size_t>(p.PaperHeight / 25.4 * 6);
    std::vector<std::u32string> grid(rows, std::u32string(cols, U' '));
    for (const TVxPrintedView& v : p.Views) {
      if (v.What != TVxPrintedView::Text) continue;
      const std::size_t col0 = static_cast<std::size_t>(std::lround(v.Left / 9.6));
      const std::size_t width = static_cast<std::size_t>(std::max(1L, std::lround(v.Width / 9.6)));
      for (std::size_t i = 0; i < v.Lines.size(); ++i) {
        const std::size_t row = static_cast<std::size_t>(std::lround(v.Top / 16.0)) + i;
        if (row >= rows) break;
        std::u32string line = Utf8ToCodePoints(v.Lines[i]);
        if (line.size() > width) line.resize(width);
        std::size_t col = col0;
        if (v.HAlign == "right") col = col0 + width - line.size();
        else if (v.HAlign == "center") col = col0 + (width - line.size()) / 2;
        for (std::size_t k = 0; k < line.size() && col + k < cols; ++k) grid[row][col + k] = line[k];
      }
    }
    // Trailing blanks and blank lines at the page end go.
    std::size_t last = rows;
    while (last > 0 && grid[last - 1].find_first_not_of(U' ') == std::u32string::npos) --last;
    if (pi > 0 && PageBreaks) out += '\f';
    for (std::size_t i = 0; i < last; ++i) {
      std::u32string& line = grid[i];
      std::size_t end = line.find_last_not_of(U' ');
      line.resize(end == std::u32string::npos ? 0 : end + 1);
      for (char32_t c : line) AppendUtf8(out, c);
      out += "\r\n";
    }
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
