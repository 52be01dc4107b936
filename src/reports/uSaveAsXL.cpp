/*
 * Writes a result document, held as XML nodes, to an XLSX workbook through libxlsxwriter. Export
 * first checks the document and picks the visible columns, then fills the sheet downwards with one
 * running row counter: title lines, parameters, an optional pivot line, the header and the data
 * lines. TSheet does the cell writes, shares formats between equal styles and turns library errors
 * into exceptions. The workbook goes to a temporary file beside the target and takes the target's
 * name only after a successful close.
 */
#include "reports/uSaveAsXL.h"

#include <xlsxwriter.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <random>

#include "common/uDateTime.h"
#include "common/uDesktopHelpers.h"
#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"

namespace fs = std::filesystem;

namespace wyv {

// Column 28 gives 64 + 1 and 64 + 2, "AB". Multiples of 26 need their own branch, since a
// remainder of 0 would give "@" as the second letter: 52 gives 63 + 2 and "Z", "AZ". The limit 702
// is "ZZ", the last two-letter name.
std::string XlColumnName(int n) {
  if (n < 1 || n > 702) throw EVlxError("Column number " + std::to_string(n) + " is outside the sheet.");
  if (n <= 26) return std::string(1, static_cast<char>(64 + n));
  if (n % 26 == 0) return std::string{static_cast<char>(63 + n / 26), 'Z'};
  return std::string{static_cast<char>(64 + n / 26), static_cast<char>(64 + n % 26)};
}

// Takes a zero-based index: 0 gives "A", 701 gives "ZZ", and anything outside that range throws.
std::string XlColumnIndexName(int k) { return XlColumnName(k + 1); }

}  // namespace wyv

namespace {

using wyv::TColor;

// A style of the sheet; formats are made once per distinct style.
struct TStyle {
  std::string font = "Calibri";
  int size = 8;
  TColor color = 0;
  bool bold = false, underline = false, borders = false, merged = false;
  int align = 0;  // 0 general, 1 left, 2 centre, 3 right
  bool hasFill = false;
  TColor fill = 0;
  int numIndex = -1;       // a built-in number format
  std::string numFormat;   // or a format text
  // TSheet::Format finds cached formats with this comparison. A new field that changes the look
  // must be a member here, or cells with different looks would share a format.
  bool operator==(const TStyle&) const = default;
};

// TColor keeps red in the low byte, the library wants it in the high one, so 0x0000FF becomes
// 0xFF0000. Negative values have no RGB bytes to swap and give black.
lxw_color_t Rgb(TColor c) {
  if (c < 0) return 0;
  return static_cast<lxw_color_t>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
}

TColor ColorOr(const std::string& text, TColor fallback) {
  TColor c;
  return wyv::TryStringToColor(text, c) ? c : fallback;
}

// A fill-colour text: from its second character, at most 15 characters.
bool FillColor(const std::string& text, TColor& out) {
  if (text.size() < 2) return false;
  return wyv::TryStringToColor(text.substr(1, 15), out);
}

// The whole text must be a number: "12px", " 12" and "+12" answer false. On "12px" v is still set
// to 12, while text that does not start with a number leaves v unchanged, which matters to callers
// that ignore the answer.
bool IsInteger(std::string_view s, int& v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Leaves out text and comment nodes, so that positions count elements only. An empty node gives an
// empty list.
std::vector<pugi::xml_node> Elements(const pugi::xml_node& n) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element) out.push_back(c);
  return out;
}

// Borrows the workbook and worksheet and frees neither. The cached formats belong to the workbook,
// so the object must not be used once that is closed.
class TSheet {
 public:
  TSheet(lxw_workbook* wb, lxw_worksheet* ws) : wb_(wb), ws_(ws) {}
  // One format per distinct style; a sheet has few, so a scan finds them
  // without building a key per cell.
  lxw_format* Format(const TStyle& s) {
    for (const auto& [style, format] : formats_)
      if (style == s) return format;
    lxw_format* f = workbook_add_format(wb_);
    format_set_font_name(f, s.font.c_str());
    format_set_font_size(f, s.size);
    // Colour 0 sets nothing and leaves the library's default font colour.
    if (s.color) format_set_font_color(f, Rgb(s.color));
    if (s.bold) format_set_bold(f);
    if (s.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (s.borders) format_set_border(f, LXW_BORDER_THIN);
    if (s.align == 1) format_set_align(f, LXW_ALIGN_LEFT);
    if (s.align == 2) format_set_align(f, LXW_ALIGN_CENTER);
    if (s.align == 3) format_set_align(f, LXW_ALIGN_RIGHT);
    if (s.hasFill) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, Rgb(s.fill));
    }
    if (s.numIndex >= 0) format_set_num_format_index(f, static_cast<uint8_t>(s.numIndex));
    if (!s.numFormat.empty()) format_set_num_format(f, s.numFormat.c_str());
    formats_.emplace_back(s, f);
    return f;
  }
  void Text(lxw_row_t r, lxw_col_t c, const std::string& v, const TStyle& s) {
    Check(worksheet_write_string(ws_, r, c, v.c_str(), Format(s)));
    Selected(r, c);
  }
  void Number(lxw_row_t r, lxw_col_t c, double v, const TStyle& s) {
    Check(worksheet_write_number(ws_, r, c, v, Format(s)));
    Selected(r, c);
  }
  void Merge(lxw_row_t r, lxw_col_t c1, lxw_col_t c2, const std::string& v, const TStyle& s) {
    Check(worksheet_merge_range(ws_, r, c1, r, c2, v.c_str(), Format(s)));
  }
  void Check(lxw_error e) {
    if (e != LXW_NO_ERROR) throw EVlxError(std::string("The sheet cannot be written: ") + lxw_strerror(e));
  }
  // The cell last written by Text or Number; Merge leaves it alone. Export puts the sheet's
  // selection there at the end.
  lxw_row_t selRow = 0;
  lxw_col_t selCol = 0;

 private:
  void Selected(lxw_row_t r, lxw_col_t c) {
    selRow = r;
    selCol = c;
  }
  lxw_workbook* wb_;
  lxw_worksheet* ws_;
  std::vector<std::pair<TStyle, lxw_format*>> formats_;
};

// The date cell's text: "dd-mmm-yyyy hh:mm AM/PM".
std::string DateCellText() {
  TFormatSettings fs;
  return "Date : " + wyv::FormatDateTime("dd-mmm-yyyy hh:nn AM/PM", wyv::Now(), fs);
}

// "n" text as typed: a number after removing the thousands separator.
bool ReadNumber(const std::string& text, double& v, std::string& format) {
  // "1,234.50" becomes "1234.50"; the dot is at 4 of 7 characters, so two zeros follow and the
  // format is "#,##0.00". "1,234" gives "#,##0". Without a comma the format stays untouched, and
  // text that is no number returns false before it is set.
  std::string plain;
  bool separated = false;
  for (char c : text) {
    if (c == ',') separated = true;
    else plain += c;
  }
  if (plain.empty() || !wyv::TryStrToFloat(plain, v)) return false;
  if (separated) {
    std::size_t dot = plain.find('.');
    format = "#,##0";
    if (dot != std::string::npos && dot + 1 < plain.size()) format += "." + std::string(plain.size() - dot - 1, '0');
  }
  return true;
}

}  // namespace

// Callers tell the outcomes apart by the "<error>" prefix. On success the text is the full path,
// because Export has replaced XL_FileName by then.
std::string TSendToXL::SendToExcel() {
  try {
    Export();
    return XL_FileName;
  } catch (const std::exception& e) {
    return std::string("<error>") + e.what() + "</error>";
  }
}

// Missing parts of the document and bad column widths are refused before the workbook is created,
// so those failures leave no file behind.
void TSendToXL::Export() {
  if (XL_FileName.empty()) throw EVlxError("File Name empty");
  pugi::xml_node headrow = enode.child("headrow");
  if (!headrow) throw EVlxError("Result document has no headrow");
  fieldnamelist = headrow;
  pugi::xml_node pivot = headrow.child("pivotghead");
  pugi::xml_node colorcomp = enode.child("colorcomp");
  // These defaults hold only when the colour element is absent. If it exists without the
  // attribute, the value becomes empty, and an empty font is turned back into Calibri where the
  // style is built.
  std::string pivotColor = "clBlack", pivotFont = "Calibri", headColor = "clBlack", headFont = "Calibri";
  if (colorcomp) {
    CompanyName = colorcomp.attribute("companyname").value();
    if (pugi::xml_node p = colorcomp.child("pivot")) {
      pivotColor = p.attribute("forecolor").value();
      pivotFont = p.attribute("font").value();
    }
    if (pugi::xml_node h = colorcomp.child("headrow")) {
      headColor = h.attribute("forecolor").value();
      headFont = h.attribute("font").value();
    }
  }
  // The pivot element is left out so that an index in heads is also the index of the matching cell
  // in a data line.
  std::vector<pugi::xml_node> heads;
  for (pugi::xml_node c : Elements(headrow))
    if (c != pivot) heads.push_back(c);
  pugi::xml_node firstRow = enode.child("row");
  pugi::xml_node comps = enode.child("comps");
  if (!comps) throw EVlxError("Result document has no comps");
  if (!firstRow) throw EVlxError("Result document has no row");

  // The file: confined to the working folder, XLSX whatever the name.
  TGeneralFunctions& gf = *dbm->gf;
  std::string name = XL_FileName;
  if (fs::path(wyv::PathText(name)).extension().empty()) name += ".xls";
  std::error_code ec;
  fs::create_directory(gf.StartPath, ec);
  fs::path target;
  try {
    target = wyv::ConfinePath(gf.StartPath, name);
  } catch (const wyv::EPathError&) {
    throw EVlxError("File name '" + XL_FileName + "' leads outside the working folder");
  }

  // Columns that get cells: "hide" exactly "false" (a missing or other
  // value hides the column in the widths as in the cells).
  struct TCol {
    std::size_t pos;
    std::string type;
  };
  // The index in cols is the sheet column, pos the place in the document. If position 2 of 1 to 3
  // is hidden, positions 1 and 3 land in sheet columns 0 and 1.
  std::vector<TCol> cols;
  std::vector<double> widths;
  // Starts at 1, so the first heading never becomes a column.
  for (std::size_t p = 1; p < heads.size(); ++p) {
    if (std::string_view(heads[p].attribute("hide").value()) != "false") continue;
    int w = 0;
    if (!IsInteger(heads[p].attribute("width").value(), w))
      throw EVlxError("Width '" + std::string(heads[p].attribute("width").value()) + "' of column " +
                      heads[p].name() + " is not an integer");
    cols.push_back({p, wyv::LowerCase(heads[p].attribute("type").value())});
    // A width of 64 becomes 8 in the sheet's character units.
    widths.push_back(w / 8.0);
  }
  const int v = static_cast<int>(cols.size());

  std::random_device rd;
  // Lies in the target's own folder, so the final rename stays within one directory; the random
  // number keeps parallel exports apart.
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(rd()) + ".tmp");
  const std::string tmpdir = target.parent_path().string();
  lxw_workbook_options opt{};
  // Merges need the normal mode; otherwise rows stream to disk.
  opt.constant_memory = pivot ? LXW_FALSE : LXW_TRUE;
  opt.tmpdir = const_cast<char*>(tmpdir.c_str());
  lxw_workbook* wb = workbook_new_opt(temp.c_str(), &opt);
  if (!wb) throw EInOutError("Cannot create file \"" + target.string() + "\"");
  // Cleans up when an exception leaves Export. The close must come first, since it frees the
  // workbook and also writes the file that is then removed.
  struct Closer {
    lxw_workbook* wb;
    fs::path temp;
    bool done = false;
    ~Closer() {
      if (done) return;
      workbook_close(wb);
      std::error_code e;
      fs::remove(temp, e);
    }
  } closer{wb, temp};
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  TSheet sheet(wb, ws);
  for (std::size_t i = 0; i < widths.size(); ++i)
    worksheet_set_column(ws, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), widths[i], nullptr);

  lxw_row_t r = 0;  // sheet rows count from 0 here; the Part's row r is r + 1
  if (PrintDate) {
    // With five columns the date goes to the fourth, with two to the second; with none, dc is 0
    // and the next call throws. The row counter is not advanced, so the first title line shares
    // this row. The date is written first because in streaming mode a row cannot be revisited once
    // a later one has begun.
    const int dc = v > 2 ? v - 1 : v;
    wyv::XlColumnName(dc);  // refuses a column outside the sheet
    TStyle s;
    sheet.Text(0, static_cast<lxw_col_t>(dc - 1), DateCellText(), s);
  }
  if (!CompanyName.empty()) {
    TStyle s;
    s.size = 12;
    s.bold = true;
    sheet.Text(r++, 0, CompanyName, s);
  }
  for (pugi::xml_node c : Elements(comps)) {
    if (std::string_view(c.attribute("cat").value()) != "txt") continue;
    TStyle s;
    s.size = 9;
    s.bold = true;
    sheet.Text(r++, 0, c.attribute("caption").value(), s);
  }
  if (pnode) {
    for (pugi::xml_node c : Elements(pnode)) {
      // A parameter is shown only if it has both a "hide" attribute and a caption; any "hide"
      // value except "true" shows it, unlike the columns, which need exactly "false".
      if (!c.attribute("hide") || std::string_view(c.attribute("hide").value()) == "true" || !c.attribute("caption"))
        continue;
      TStyle s;
      s.align = 1;
      s.bold = true;
      sheet.Text(r, 0, c.attribute("caption").value(), s);
      s.bold = false;
      sheet.Text(r, 1, c.text().get(), s);
      ++r;
    }
  }
  if (pivot) {
    std::vector<pugi::xml_node> fills = colorcomp ? Elements(colorcomp.child("pivot")) : std::vector<pugi::xml_node>{};
    std::size_t k = 0;
    for (pugi::xml_node head : pivot.children("head")) {
      int s = 0, e = 0;
      // The one-based first and last column of the group. Text without a number leaves 0, which
      // XlColumnName refuses by throwing; its return value is not needed here.
      IsInteger(head.attribute("snno").value(), s);
      IsInteger(head.attribute("enno").value(), e);
      wyv::XlColumnName(s);
      wyv::XlColumnName(e);
      TStyle st;
      st.font = pivotFont.empty() ? "Calibri" : pivotFont;
      st.color = ColorOr(pivotColor, 0);
      st.bold = true;
      st.align = 2;
      st.borders = true;
      // Fills pair with heads by order: the first head takes the first child of the pivot colours.
      // Heads beyond the list get no fill.
      if (k < fills.size()) {
        clrcode = fills[k].text().get();
        st.hasFill = FillColor(clrcode, st.fill);
      }
      const std::string text = head.child("ghead").text().get();
      // The library refuses to merge a single cell, so that case is written as plain text. Numbers
      // 3 and 5, in either order, merge the zero-based columns 2 to 4.
      if (s == e) sheet.Text(r, static_cast<lxw_col_t>(s - 1), text, st);
      else sheet.Merge(r, static_cast<lxw_col_t>(std::min(s, e) - 1), static_cast<lxw_col_t>(std::max(s, e) - 1), text, st);
      ++k;
    }
    ++r;
  }
  // The header line, then every child from the first "row" on.
  {
    std::vector<pugi::xml_node> fills =
        colorcomp ? Elements(colorcomp.child("headrow")) : std::vector<pugi::xml_node>{};
    for (std::size_t i = 0; i < cols.size(); ++i) {
      TStyle st;
      st.align = 2;
      st.bold = true;
      st.borders = true;
      if (colorcomp && colorcomp.child("headrow")) {
        const std::size_t p = cols[i].pos;
        // The fill list starts at the third heading: position 2 takes fill 0, position 3 fill 1,
        // and position 1 has none.
        if (p >= 2 && p - 2 < fills.size()) {
          clrcode = fills[p - 2].text().get();
          st.hasFill = FillColor(clrcode, st.fill);
        }
        st.color = ColorOr(headColor, 0);
        st.font = headFont.empty() ? "Calibri" : headFont;
      }
      sheet.Text(r, static_cast<lxw_col_t>(i), heads[cols[i].pos].text().get(), st);
    }
    ++r;
  }
  TFormatSettings fs;
  std::vector<pugi::xml_node> cells;  // one line's cells, the vector reused
  for (pugi::xml_node line = firstRow; line; line = line.next_sibling()) {
    if (line.type() != pugi::node_element) continue;
    cells.clear();
    for (pugi::xml_node c : line.children())
      if (c.type() == pugi::node_element) cells.push_back(c);
    // The text of a line's second element marks subheadings and grand totals; a line with fewer
    // elements counts as ordinary.
    const std::string rowType = cells.size() > 1 ? wyv::LowerCase(cells[1].text().get()) : std::string();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      TStyle st;
      st.borders = true;
      if (rowType == "subhead" || rowType == "gtot") {
        // In TColor order 128 is dark red and 32768 is dark green; Rgb turns them into 0x800000
        // and 0x008000.
        st.color = rowType == "subhead" ? 128 : 32768;
        st.bold = true;
        st.underline = true;
      }
      const lxw_col_t col = static_cast<lxw_col_t>(i);
      // A line with too few cells still gets empty bordered ones, so the grid has no holes.
      if (cols[i].pos >= cells.size()) {
        sheet.Text(r, col, "", st);
        continue;
      }
      const std::string text = cells[cols[i].pos].text().get();
      if (cols[i].type == "d") {
        TDateTime d;
        if (!text.empty() && wyv::TryStrToDate(text, d, fs)) {
          // The date is stored as a number, and built-in format 14 makes the sheet show it as a
          // date. Text that cannot be read as a date falls through to the text write below.
          st.numIndex = 14;
          sheet.Number(r, col, d, st);
          continue;
        }
      } else if (cols[i].type == "n") {
        // Set before the text is read, so a value that is not a number is still right-aligned when
        // written as text.
        st.align = 3;
        double n = 0;
        if (ReadNumber(text, n, st.numFormat)) {
          sheet.Number(r, col, n, st);
          continue;
        }
      }
      sheet.Text(r, col, text, st);
    }
    ++r;
  }
  worksheet_set_selection(ws, sheet.selRow, sheet.selCol, sheet.selRow, sheet.selCol);

  // Throwing here, before done is set, lets closer discard the finished temporary file and leaves
  // the existing target untouched.
  if (fs::exists(target, ec) && !OVerWrite) throw EVlxError("File is already Exists");
  // Must precede the close: workbook_close frees the workbook even when it fails, and closer would
  // otherwise close it a second time.
  closer.done = true;
  lxw_error closed = workbook_close(wb);
  // The rename replaces an existing target in one step, so a failed close leaves the old file as
  // it was.
  if (closed == LXW_NO_ERROR) fs::rename(temp, target, ec);
  if (closed != LXW_NO_ERROR || ec) {
    fs::remove(temp, ec);
    throw EInOutError("Cannot write file \"" + target.string() + "\"");
  }
  XL_FileName = target.string();
}
