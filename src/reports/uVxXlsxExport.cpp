#include <xlsxwriter.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "common/uDesktopHelpers.h"
#include "common/uVlxError.h"
#include "reports/uVxPageCells.h"
#include "reports/uVxReportExport.h"
#include "reports/uVxReportFonts.h"

namespace wyv {

namespace {

struct TCell {
  lxw_row_t row;
  lxw_col_t col;
  const TVxPrintedView* view;
};

// One cell of the sheet: the views printed at its place.
struct TSheetCell {
  lxw_row_t row;
  lxw_col_t col;
  TVxCellContent content;
  std::string text;  // lines joined by line feeds
};

// A cell of several lines wraps, and so does one joining several views.
bool Wraps(const TSheetCell& c) {
  return c.content.Joined() || c.text.find('\n') != std::string::npos;
}

// Cells of one style share a format.
bool SameStyle(const TSheetCell& a, const TSheetCell& b) {
  const TVxPrintedView& x = *a.content.Format;
  const TVxPrintedView& y = *b.content.Format;
  return x.Font == y.Font && x.HAlign == y.HAlign && x.Frame == y.Frame && Wraps(a) == Wraps(b) &&
         a.content.IsNumber() == b.content.IsNumber() && (!a.content.IsNumber() || x.NumberFormat == y.NumberFormat);
}

// Characters of a UTF-8 text (its widest line).
std::size_t WidestLine(const std::string& t) {
  std::size_t best = 0, cur = 0;
  for (unsigned char c : t) {
    if (c == '\n') {
      best = std::max(best, cur);
      cur = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++cur;
    }
  }
  return std::max(best, cur);
}

}  // namespace

void TVxXlsxExport::Export(const TVxReport& r, const std::filesystem::path& file) {
  // Columns: the distinct left edges over the report; rows: the distinct
  // tops of each page in turn.
  std::set<long> lefts;
  for (const auto& p : r.PreparedPages)
    for (const auto& v : p.Views) lefts.insert(std::lround(v.Left));
  std::vector<long> cols(lefts.begin(), lefts.end());
  std::vector<TCell> placed;
  std::vector<lxw_row_t> breaks;
  lxw_row_t base = 0;
  for (const auto& p : r.PreparedPages) {
    std::set<long> tops;
    for (const auto& v : p.Views)
      if (v.Html != TVxPrintedView::HtmlRest &&
          (EmptyLines || v.What == TVxPrintedView::Picture || v.IsNumber || !VxViewText(v, "").empty()))
        tops.insert(std::lround(v.Top));
    std::vector<long> rowsOfPage(tops.begin(), tops.end());
    for (const auto& v : p.Views) {
      // An HTML view is one cell: its first run carries the whole text.
      if (v.Html == TVxPrintedView::HtmlRest) continue;
      auto rt = std::lower_bound(rowsOfPage.begin(), rowsOfPage.end(), std::lround(v.Top));
      if (rt == rowsOfPage.end() || *rt != std::lround(v.Top)) continue;
      auto ct = std::lower_bound(cols.begin(), cols.end(), std::lround(v.Left));
      placed.push_back({static_cast<lxw_row_t>(base + (rt - rowsOfPage.begin())),
                        static_cast<lxw_col_t>(ct - cols.begin()), &v});
    }
    base += static_cast<lxw_row_t>(rowsOfPage.size());
    breaks.push_back(base);
  }
  // Constant memory writes row by row, left to right, one write a cell:
  // the views of one place become one cell, in print order.
  std::stable_sort(placed.begin(), placed.end(), [](const TCell& a, const TCell& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });
  std::vector<TSheetCell> cells;
  std::vector<const TVxPrintedView*> here;
  for (std::size_t i = 0; i < placed.size();) {
    std::size_t j = i;
    here.clear();
    for (; j < placed.size() && placed[j].row == placed[i].row && placed[j].col == placed[i].col; ++j)
      here.push_back(placed[j].view);
    TSheetCell c{placed[i].row, placed[i].col, VxCellOf(here), {}};
    if (c.content.Format) c.text = c.content.Text("\n");
    cells.push_back(std::move(c));
    i = j;
  }
  std::vector<double> widths(cols.size(), 8);
  for (const TSheetCell& c : cells)
    if (c.content.Format)
      widths[c.col] = std::max(widths[c.col], std::min<double>(80, WidestLine(c.text) + 2.0));

  // Written beside the target and renamed into place.
  std::random_device rd;
  const std::filesystem::path temp =
      file.parent_path() / ("." + file.filename().string() + "." + std::to_string(rd()) + ".tmp");
  const std::string tmpdir = file.parent_path().empty() ? std::string(".") : file.parent_path().string();
  lxw_workbook_options opt{};
  opt.constant_memory = LXW_TRUE;
  opt.tmpdir = const_cast<char*>(tmpdir.c_str());
  lxw_workbook* wb = workbook_new_opt(temp.c_str(), &opt);
  if (!wb) throw EInOutError("Cannot create file \"" + file.string() + "\"");
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  for (std::size_t i = 0; i < widths.size(); ++i)
    worksheet_set_column(ws, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), widths[i], nullptr);
  // A report has few styles: a scan finds them without a key per cell.
  std::vector<std::pair<const TSheetCell*, lxw_format*>> formats;
  auto formatOf = [&](const TSheetCell& cell) {
    for (const auto& [seen, format] : formats)
      if (SameStyle(*seen, cell)) return format;
    const TVxPrintedView& v = *cell.content.Format;
    lxw_format* f = workbook_add_format(wb);
    format_set_font_name(f, v.Font.Name.c_str());
    format_set_font_size(f, v.Font.Size);
    if (v.Font.Color >= 0) {
      const TColor c = v.Font.Color;  // BGR to RGB
      format_set_font_color(f, static_cast<lxw_color_t>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)));
    }
    if (v.Font.Bold) format_set_bold(f);
    if (v.Font.Italic) format_set_italic(f);
    if (v.Font.Underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (v.Font.Strike) format_set_font_strikeout(f);
    format_set_align(f, v.HAlign == "right"    ? LXW_ALIGN_RIGHT
                        : v.HAlign == "center" ? LXW_ALIGN_CENTER
                        : v.HAlign == "block"  ? LXW_ALIGN_JUSTIFY
                                               : LXW_ALIGN_LEFT);
    if (Wraps(cell)) format_set_text_wrap(f);
    if (v.Frame.find('L') != std::string::npos) format_set_left(f, LXW_BORDER_THIN);
    if (v.Frame.find('R') != std::string::npos) format_set_right(f, LXW_BORDER_THIN);
    if (v.Frame.find('T') != std::string::npos) format_set_top(f, LXW_BORDER_THIN);
    if (v.Frame.find('B') != std::string::npos) format_set_bottom(f, LXW_BORDER_THIN);
    if (cell.content.IsNumber() && !v.NumberFormat.empty()) format_set_num_format(f, v.NumberFormat.c_str());
    formats.emplace_back(&cell, f);
    return f;
  };
  // A row taller than the sheet's one line gets the height of its lines
  // (points), so no cell is drawn over the rows above it.
  std::map<lxw_row_t, double> heights;
  for (const TSheetCell& c : cells) {
    if (!c.content.Format) continue;
    const double lines = 1 + static_cast<double>(std::count(c.text.begin(), c.text.end(), '\n'));
    const double h = lines * TVxFontSet::LineHeight(c.content.Format->Font) * kPtPerPx;
    if (h > LXW_DEF_ROW_HEIGHT) heights[c.row] = std::max(heights[c.row], h);
  }
  lxw_error err = LXW_NO_ERROR;
  bool rowSet = false;
  lxw_row_t lastRow = 0;
  for (const TSheetCell& c : cells) {
    // Constant memory takes a row's height before its first cell.
    if (!rowSet || c.row != lastRow) {
      rowSet = true;
      lastRow = c.row;
      auto h = heights.find(c.row);
      if (h != heights.end()) worksheet_set_row(ws, c.row, h->second, nullptr);
    }
    for (const TVxPrintedView* pic : c.content.Pictures)
      worksheet_insert_image_buffer(ws, c.row, c.col, reinterpret_cast<const unsigned char*>(pic->Bytes.data()),
                                    pic->Bytes.size());
    if (!c.content.Format) continue;
    lxw_error e = c.content.IsNumber()
                      ? worksheet_write_number(ws, c.row, c.col, c.content.Texts[0]->Number, formatOf(c))
                      : worksheet_write_string(ws, c.row, c.col, c.text.c_str(), formatOf(c));
    if (e != LXW_NO_ERROR) err = e;
  }
  if (ExportPageBreaks && breaks.size() > 1) {
    breaks.pop_back();
    breaks.push_back(0);  // the list ends with 0
    worksheet_set_h_pagebreaks(ws, breaks.data());
  }
  lxw_error closed = workbook_close(wb);
  std::error_code ec;
  if (err == LXW_NO_ERROR && closed == LXW_NO_ERROR) std::filesystem::rename(temp, file, ec);
  if (err != LXW_NO_ERROR || closed != LXW_NO_ERROR || ec) {
    std::filesystem::remove(temp, ec);
    throw EInOutError("Cannot write file \"" + file.string() + "\": " +
                      lxw_strerror(err != LXW_NO_ERROR ? err : closed));
  }
}

}  // namespace wyv
