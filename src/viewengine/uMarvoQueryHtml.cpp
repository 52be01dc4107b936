// The HTML writer family: one page per run, built in the string lists
// ReportHeaderHtml (head, caption, report headings), ReportColHtml (table
// start and column header row), ReportGrpHeadHtml (group heading) and HTML
// (the rows, the closing mark-up and the report footer), assembled and saved
// by FinishHtmlPage when the rows end. A data row is held in rowdataHtml
// until the next row starts, because the records of one pivot row rebuild
// it. Every text that comes from the definition, the rows or the session is
// escaped; the number-format id is computed on the raw text.
#include <algorithm>
#include <filesystem>

#include "common/uFileUtils.h"
#include "common/uHtmlEscape.h"
#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxProvider.h"
#include "viewengine/uMarvoQuery.h"
#include "viewengine/uTextWidth.h"

namespace {

using wyv::HtmlEscape;

// A missing child gives an empty string, because a null pugixml node answers its default text, so
// callers test for empty and not for absence.
std::string ChildText(pugi::xml_node n, const char* name) { return n.child(name).text().as_string(); }

constexpr const char* kHeadBack = "#55519A";
// Shared by the plain and the wrapped column headers. The trailing blank separates it from
// whatever follows inside the tag.
constexpr const char* kHeaderStyle =
    "style = \"font-family :Tahoma;color:#FFFFFF;font-size:11px;text-align:center\" ";

// The entries of a list as one page entry: one line each, without a line
// break after the last (the page adds it when it is saved).
std::string Joined(const TStringList& l) {
  // Text() ends the last entry with a two-character line break, which is cut off here. The size
  // test keeps an empty list from wrapping the unsigned length below zero.
  std::string t = l.Text();
  if (t.size() >= 2) t.resize(t.size() - 2);
  return t;
}

// An alignment word of the report header or footer; it becomes a tag name
// and an attribute value, so only a plain word is taken.
std::string AlignWord(pugi::xml_node master, const char* code) {
  // " Left " becomes "left", while an empty or missing value, or one with a digit, blank or quote
  // such as "top-left", falls back to "center".
  std::string w = wyv::LowerCase(wyv::Trim(ChildText(master, code)));
  if (w.empty() || !std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return "center";
  return w;
}

// The width of a column on the page: its pixels, 150 for none.
int PageWidth(const std::vector<std::unique_ptr<TColData>>& cols) {
  // Hidden columns are counted too. Widths of 100, 0 and -5 give 100 + 150 + 150 = 400.
  int w = 0;
  for (const auto& c : cols) w += c->width <= 0 ? 150 : c->width;
  return w;
}

// The spreadsheet number formats of the page, D and T standing for the
// session's decimal and thousand separators.
constexpr std::pair<const char*, const char*> kNumberFormats[] = {
    {"x1dec", "0\\D0"},
    {"x2dec", "0\\D00"},
    {"x3dec", "0\\D000"},
    {"x4dec", "0\\D0000"},
    {"x5dec", "0\\D00000"},
    {"xc0dec", "\\#\\T\\#\\#0"},
    {"xc1dec", "\\#\\T\\#\\#0\\D0"},
    {"xc2dec", "\\#\\T\\#\\#0\\D00"},
    {"xc3dec", "\\#\\T\\#\\#0\\D000"},
    {"xc4dec", "\\#\\T\\#\\#0\\D0000"},
    {"xc5dec", "\\#\\T\\#\\#0\\D00000"},
    {"xb0dec", "0\\;\\(0\\)"},
    {"xb1dec", "0\\D0\\;\\(0\\D0\\)"},
    {"xb2dec", "0\\D00;\\(0\\D00\\)"},
    {"xb3dec", "0\\D000;\\(0\\D000\\)"},
    {"xb4dec", "0\\D0000;\\(0\\D0000\\)"},
    {"xb5dec", "0\\D00000;\\(0\\D00000\\)"},
    {"xcb0dec", "\\#\\T\\#\\#0\\;\\(\\#\\T\\#\\#0\\)"},
    {"xcb1dec", "\\#\\T\\#\\#0\\D0\\;\\(\\#\\T\\#\\#0\\D0\\)"},
    {"xcb2dec", "\\#\\T\\#\\#0\\D00;\\(\\#\\T\\#\\#0\\D00\\)"},
    {"xcb3dec", "\\#\\T\\#\\#0\\D000;\\(\\#\\T\\#\\#0\\D000\\)"},
    {"xcb4dec", "\\#\\T\\#\\#0\\D0000;\\(\\#\\T\\#\\#0\\D0000\\)"},
    {"xcb5dec", "\\#\\T\\#\\#0\\D00000;\\(\\#\\T\\#\\#0\\D00000\\)"},
};

// Run by the body's onload on pivot pages. It takes the cell count of row 0 of "viewtable" as the
// target and appends empty cells to shorter rows, starting at row 1. The table id here must match
// the one in the table tags.
constexpr const char* kPivotScript =
    "<script> function InsertTableCellsForPivot() {  var text = \"\"; \tvar "
    "i,totaltdlength,trlength,tdlength,Celltobeinsert; \ttotaltdlength = "
    "document.getElementById('viewtable').rows[0].cells.length; \ttrlength = "
    "document.getElementById(\"viewtable\").getElementsByTagName(\"tr\").length; \tfor (i = 1; i < "
    "trlength; i++) \t{ \t\tvar row = document.getElementById('viewtable').rows[i]; \t\ttdlength = "
    "row.cells.length; \t\twhile (tdlength < totaltdlength) \t\t{         Celltobeinsert = tdlength;  "
    "        row.insertCell(Celltobeinsert);          tdlength = row.cells.length; \t\t} \t} } "
    "</script> ";

}  // namespace

// ------------------------------------------------------------------ shared pieces

namespace {

// Flips the band shared by every row kind and answers its colour.
const char* FlipBand(std::string& colchar) {
  // Any value other than "o" turns into "o", so an empty colchar starts with the first colour. The
  // state belongs to the caller and carries on across data, heading and total rows.
  colchar = colchar == "o" ? "e" : "o";
  return colchar == "o" ? "#F1F1FF" : "#D9E3FC";
}

// Calling this changes the band, so call it once for a row that is to be written; an extra call
// would give two neighbouring rows the same colour.
std::string RowOpening(std::string& colchar) { return std::string("<tr bgcolor = \"") + FlipBand(colchar) + "\">"; }

}  // namespace

// Appends the pending row to HTML as one entry and empties the holder, so a second call does
// nothing until another row is built. Code that writes a heading or total row calls it first,
// otherwise that row would land above the data row it follows.
void TMarvoQuery::MoveHtmlRow() {
  if (rowdataHtml.Empty()) return;
  HTML.Add(Joined(rowdataHtml));
  rowdataHtml.Clear();
}

// Builds the id that links a cell to a rule from kNumberFormats: "c" when the thousand separator
// occurs, "b" for a bracketed negative, then the number of decimals. With "," and "." as
// separators, "1,234.56" has its decimal point at index 5 and length 8, so 8 - 6 = 2 gives xc2dec.
// Blank text gets no id.
std::string TMarvoQuery::HtmlNumberFormatId(std::string_view text) const {
  if (wyv::TrimView(text).empty()) return {};
  const auto& g = gf();
  const std::string& ts = g.LocThousandSeparator;
  const std::string& ds = g.LocDecimalSeparator;
  std::string bare = g.RemoveSeparator(text);
  std::string b = !bare.empty() && bare[0] == '(' ? "b" : "";
  std::string c = !ts.empty() && text.find(ts) != std::string_view::npos ? "c" : "";
  std::size_t dp = ds.empty() ? std::string_view::npos : text.find(ds);
  // Without a decimal separator the count is 0, so "1,234" gives xc0dec.
  if (dp == std::string_view::npos) return " id=x" + c + b + "0dec ";
  int n = static_cast<int>(text.size()) - static_cast<int>(dp + 1);
  // The closing bracket was counted as a decimal. "(12.50)" has length 7 and its point at index 3,
  // giving 3, and less the bracket 2, hence xb2dec.
  if (n > 0 && !b.empty()) --n;
  return " id=x" + c + b + std::to_string(n) + "dec ";
}

// Derives the html font members and HtmlFont from the current column, so ColData must point to the
// right column before the call. With no current column the text members end up empty and HtmlFont
// keeps its earlier value.
void TMarvoQuery::SetHtmlFont() {
  htmlfontcolor.clear();
  htmlfontface.clear();
  htmlfontsize.clear();
  HtmlDATAAlignMent.clear();
  htmlfontstyle.clear();
  htmlSStyle1.clear();
  htmlSStyle2.clear();
  if (!ColData) return;
  TColData& c = *ColData;
  std::string ts = ParseTextStyle(c);
  // The default is stored in the column itself, so later calls for this column find the colour
  // already set.
  if (ts.empty() && c.fontcolor.empty()) c.fontcolor = "ClBlack";
  htmlfontcolor = c.fontcolor;
  // Drops the two-letter prefix of the colour name, so "ClBlack" becomes "Black", which a browser
  // understands.
  if (wyv::LowerCase(htmlfontcolor).find("cl") != std::string::npos) htmlfontcolor.erase(0, 2);
  htmlfontface = "Tahoma";
  htmlfontsize = c.fontsize == 0 ? std::string() : std::to_string(c.fontsize);
  HtmlFont = THtmlFont{};
  HtmlFont.Name = htmlfontface;
  HtmlFont.Size = c.fontsize;
  // Opening tags are appended and closing tags put in front, so they nest properly: bold with
  // italic gives "<b><i>" before the text and "</i></b>" after it.
  auto emphasis = [&](bool on, const char* open, const char* close, bool& flag) {
    if (!on) return;
    htmlSStyle1 += open;
    htmlSStyle2.insert(0, close);
    flag = true;
  };
  emphasis(c.fontbold, "<b>", "</b>", HtmlFont.Bold);
  emphasis(c.fontstrike, "<s>", "</s>", HtmlFont.StrikeOut);
  emphasis(c.fontunderline, "<u>", "</u>", HtmlFont.Underline);
  emphasis(c.fontitalic, "<i>", "</i>", HtmlFont.Italic);
  HtmlDATAAlignMent = c.datatype == "n" ? "right" : "left";
  htmlfontstyle = "style = \"font-family :" + htmlfontface + ";color:" + HtmlEscape(htmlfontcolor) +
                  ";font-size:" + htmlfontsize + "pt;text-align:" + HtmlDATAAlignMent + "\" ";
}

// Breaks a heading into lines that fit the width and adds the finished cell to rowdataHtml; the
// caller has to take it from there. The result is the number of lines. Measuring uses the font of
// the current column, so ColData must be set first. After an exception no cell is added and the
// lines counted so far are returned.
int TMarvoQuery::WrapHtmlText(const std::string& text, int width) {
  int lines = 0;
  try {
    SetHtmlFont();
    if (width < 1) width = 150;
    std::string rest = text, cell;
    while (!wyv::TrimView(rest).empty()) {
      int n = static_cast<int>(rest.size());
      // Shortens the piece from the end until it measures less than the width. rest[n] is the
      // first byte left out; if it is a UTF-8 continuation byte, the cut would split a character,
      // so n moves back to that character's start.
      while (n > 0 && wyv::TextWidthPx(std::string_view(rest).substr(0, static_cast<std::size_t>(n)),
                                       HtmlFont.Name, HtmlFont.Size, HtmlFont.Bold) >= width) {
        --n;
        // whole characters only
        while (n > 0 && (static_cast<unsigned char>(rest[static_cast<std::size_t>(n)]) & 0xC0) == 0x80) --n;
      }
      // Not even one character fits the width. Ten bytes are offered anyway, so that the loop can
      // still move forward; substr clamps this when less text is left.
      if (n == 0) n = 10;
      // BreakLine counts characters, n here is bytes
      auto chars = [&](const std::string& t) {
        return static_cast<int>(wyv::Utf8Length(std::string_view(t).substr(0, static_cast<std::size_t>(n))));
      };
      std::string line = BreakLine(rest, chars(rest));
      std::string remaining = rest.substr(std::min(line.size(), rest.size()));
      // "~" and a carriage return force a line break. The text behind the mark goes back in front
      // of the remainder and the mark itself is dropped: "Net~Amount" leaves "Net" as the line and
      // "Amount" for the next round.
      for (char cut : {'~', '\r'}) {
        std::size_t p = line.find(cut);
        if (p == std::string::npos) continue;
        remaining = line.substr(p + 1) + remaining;
        line.resize(p);
      }
      // The line may have become shorter, so it is broken once more, and whatever this second
      // break leaves over is put before the remainder so that no text is lost.
      std::string head = BreakLine(line, chars(line));
      std::string next = line.substr(std::min(head.size(), line.size())) + remaining;
      cell += HtmlEscape(head);
      cell += "<br>";
      ++lines;
      if (next.size() >= rest.size() && head.empty()) break;  // nothing taken: stop rather than loop
      rest = std::move(next);
    }
    // The members set by SetHtmlFont served only for measuring. From here on they hold the fixed
    // header look used for the cell.
    htmlfontsize = "11";
    htmlfontstyle = kHeaderStyle;
    htmlSStyle1 = "<b>";
    htmlSStyle2 = "</b>";
    rowdataHtml.Add(" <td width=\"" + std::to_string(width) + "\" height=\"" + HtmlEscape(rowheight) + "\"  " +
                    htmlfontstyle + " >" + htmlSStyle1 + cell + htmlSStyle2 + "</td>");
  } catch (const std::exception& e) {
    Trace(std::string("Error ") + e.what());
  }
  return lines;
}

// ------------------------------------------------------------------ head and footer

void TMarvoQuery::WriteHtmlHead() {
  // Leaves the head element open; WriteHtmlReportHeader closes it and therefore has to run next.
  const auto& g = gf();
  std::string e = "<html><head><meta charset=\"utf-8\"> <title>" + HtmlEscape(QueryCaption) +
                  "</title>  <style type=\"text/css\"> ";
  for (const auto& [id, format] : kNumberFormats) {
    e += " #";
    e += id;
    e += " {mso-number-format:\"";
    // Each D or T in a pattern is replaced, so a pattern can't hold these letters as literal text.
    // With "." as decimal separator x2dec becomes 0\.00.
    for (const char* p = format; *p; ++p) {
      if (*p == 'D')
        e += g.LocDecimalSeparator;
      else if (*p == 'T')
        e += g.LocThousandSeparator;
      else
        e += *p;
    }
    e += "\";}";
  }
  e += " table.myborder { border:1px solid blue;}</style>";
  ReportHeaderHtml.Add(std::move(e));
}

// Closes the head, opens the body and writes the caption and up to three headings. A pivot page
// gets the onload call whose function CloseHTML adds further down.
void TMarvoQuery::WriteHtmlReportHeader() {
  ReportHeaderHtml.Add("</head>");
  ReportHeaderHtml.Add(pivot >= 0 ? "<body onload=\"InsertTableCellsForPivot()\">" : "<body>");
  ReportHeaderHtml.Add("<center><h3><font color=\"Blue\"><u>" + HtmlEscape(QueryCaption) +
                       "</u></font></h3></center>");
  const std::string al = AlignWord(XMaster, "b36");
  // The alignment word serves as the tag name around each heading. The open part therefore starts
  // with ">" and the close part ends with "</": with "center" the entry runs from <center><h4> to
  // </h4></center>.
  const struct {
    const char* code;
    const char* open;
    const char* close;
  } headings[] = {
      {"b9", "><h4><font color=\"Orange\">", "</font><font color=\"white\" >.</font></h4></"},
      {"b10", "><h5><font color=\"Blue\">", "</font><font color=\"white\" >.</font></h5></"},
      {"b11", "><h6><font color=\"Orange\">", "</font><font color=\"white\" >.</font></h6></"},
  };
  for (const auto& h : headings) {
    std::string text = ChildText(XMaster, h.code);
    // Only text holding both braces goes through RePlaceCaption. The test for empty comes
    // afterwards, so a heading that the replacement empties is left out too.
    if (text.find('{') != std::string::npos && text.find('}') != std::string::npos)
      text = RePlaceCaption("headercaption", text);
    if (text.empty()) continue;
    ReportHeaderHtml.Add("<" + al + h.open + HtmlEscape(text) + h.close + al + ">");
  }
}

// Writes a separate table as wide as the data table. The b15 and b16 rows are written even when
// their text is empty; the row with user and time depends on b35.
void TMarvoQuery::WriteHtmlReportFooter() {
  const std::string al = AlignWord(XMaster, "b37");
  const std::string w = std::to_string(PageWidth(Cols));
  AddHtmlLine("<table align=\"center\" border=\"0\" width=\"" + w + "\" height=\"0\" >");
  AddHtmlLine("<tr><td align=\"" + al + "\" width=\"" + w + "\" height=\"24\"><h4><font color=\"Orange\">" +
              HtmlEscape(ChildText(XMaster, "b15")) + "</font></h4></td></tr>");
  AddHtmlLine("<tr><td align=\"" + al + "\" width=\"" + w + "\" height=\"24\"><h5><font color=\"Blue\">" +
              HtmlEscape(ChildText(XMaster, "b16")) + "</font></h5></td></tr>");
  if (wyv::LowerCase(ChildText(XMaster, "b35")) == "true") {
    auto& g = gf();
    AddHtmlLine("<tr><td align=\"left\" width=\"" + w +
                "\" height=\"24\"><h5 align = \"Left\"><font color=\"Blue\">" + HtmlEscape(g.username) + " " +
                HtmlEscape(g.DateTimeToStr(VxProvider->dbm->GetServerDateTime())) + "</font></h5></td></tr>");
  }
  AddHtmlLine("</table>");
}

// The data table must be closed before the script and the footer table, so this may run only after
// the last row has been written.
void TMarvoQuery::CloseHTML() {
  AddHtmlLine(" </table>");
  if (pivot >= 0) AddHtmlLine(kPivotScript);
  WriteHtmlReportFooter();
  AddHtmlLine("</body>");
  AddHtmlLine("</html>");
}

// ------------------------------------------------------------------ columns

namespace {

// Escapes the caption itself, so callers pass the raw text; escaping it beforehand would show the
// entities on the page.
std::string HeaderCell(int width, const std::string& height, const char* align, const std::string& caption) {
  return " <td width=\"" + std::to_string(width) + "\" height=\"" + HtmlEscape(height) +
         "\" style = \"font-family :Tahoma;color:#FFFFFF;font-size:11px;text-align:" + align + "\"  ><b>" +
         HtmlEscape(caption) + "</b></td>";
}

}  // namespace

// Starts a new page: empties the lists and counters of the previous run, then writes the head, the
// report headings and the column header row. It has to run before any row is written, since it
// clears HTML. ColData is left on the last column.
void TMarvoQuery::CreateColumnsHTML() {
  Trace("Creating Columns");
  IsColumnCreation = true;
  TotPivotRows = ActiveRow = LastActiveRow = FirstVisibleColNo = 0;
  OldValues.Clear();
  AlignmentList.Clear();
  HiColData.Clear();
  RunningTotals.Clear();
  HTML.Clear();
  ReportHeaderHtml.Clear();
  ReportColHtml.Clear();
  rowdataHtml.Clear();
  rfixedrow = 1;
  WriteHtmlHead();
  WriteHtmlReportHeader();
  // A pivot page gets its table tag from PivotGroupHeadingHTML instead, because the group heading
  // row has to stand inside the table above this row.
  if (pivot < 0)
    ReportColHtml.Add(" <table id=\"viewtable\" border=\"1\" width =" + std::to_string(PageWidth(Cols)) +
                      " align=center class=myborder>");
  ReportColHtml.Add(std::string("<tr align=center bgcolor = \"") + kHeadBack + "\" >");
  int depth = 1;
  bool grouped = false;
  for (const auto& c : Cols) {
    // A heading needs one line more than it has "~" marks, so "Net~Amount" needs 2. The deepest
    // heading decides for the whole row.
    depth = std::max(depth, 1 + static_cast<int>(std::count(c->ColumnHeading.begin(), c->ColumnHeading.end(), '~')));
    if (c->groupno > 0) grouped = true;
  }
  // Depth 2 with groups gives 3. A pivot without groups still gets one extra row, 1 + 0 + 1 = 2,
  // so for a pivot the value here is at least 2, which FinishHtmlPage tests before it writes the
  // group heading.
  rfixedrow = depth + (grouped ? 1 : 0) + (pivot >= 0 && !grouped ? 1 : 0);
  int no = 0;
  for (auto& col : Cols) {
    ++no;
    TColData& c = *col;
    ColData = &c;
    // These entries are added before hidden columns are skipped, so that their index equals the
    // column's index in Cols. CopyNewValuesToHTML relies on this when it reads HiColData.
    AlignmentList.Add(c.alignment);
    HiColData.Add("");
    // Holds 1-based column numbers, with hidden columns counted.
    if (c.RunningTotal) RunningTotals.Add(std::to_string(no));
    std::string caption =
        c.ColumnHeading.find('{') == std::string::npos ? c.ColumnHeading : RePlaceCaption("columncaption", c.ColumnHeading);
    if (c.hidden) continue;
    htmlfontsize = "11";
    htmlfontstyle = kHeaderStyle;
    htmlSStyle1 = "<b>";
    htmlSStyle2 = "</b>";
    if (rfixedrow < 2) {
      ReportColHtml.Add(HeaderCell(c.width, rowheight, "center", wyv::Trim(caption)));
    } else if (WordWrap && caption.find('~') != std::string::npos) {
      // WrapHtmlText leaves the cell in rowdataHtml. It is moved to the header list and the holder
      // emptied, otherwise MoveHtmlRow would later put it among the data rows.
      WrapHtmlText(caption, c.width);
      ReportColHtml.Add(Joined(rowdataHtml));
      rowdataHtml.Clear();
    } else {
      ReportColHtml.Add(HeaderCell(c.width, rowheight, "center", caption));
    }
  }
  // -1 stands for no filter. The expression is prepared once here, before the rows come.
  FilterExprn = -1;
  if (std::string a31 = ChildText(XMaster, "a31"); !wyv::TrimView(a31).empty()) FilterExprn = parser->Prepare(a31);
  // On a pivot page the row stays open so that AddColHTML can append cells; FinishHtmlPage closes
  // it.
  if (pivot < 0) ReportColHtml.Add("</tr>");
  IsColumnCreation = false;
}

// Appends the header cell for the column last added to Cols, and so needs a header row that is
// still open. The alignment is whatever the latest SetHtmlFont call left behind.
void TMarvoQuery::AddColHTML() {
  if (Cols.empty()) return;
  TColData& c = *Cols.back();
  htmlfontsize = "11";
  htmlfontstyle = "style = \"font-family :Tahoma;color:#FFFFFF;font-size:11px;text-align:" + HtmlDATAAlignMent + "\" ";
  htmlSStyle1 = "<b>";
  htmlSStyle2 = "</b>";
  ReportColHtml.Add(HeaderCell(c.width, rowheight, HtmlDATAAlignMent.c_str(), wyv::Trim(c.ColumnHeading)));
}

// ------------------------------------------------------------------ rows

void TMarvoQuery::CopyNewValuesToHTML() {
  // The row is built as one entry (its lines joined as the page joins
  // them), so a record costs one buffer, not one string per cell; a failing
  // record keeps what was built of it.
  struct Pending {
    // A reference to the target list; the destructor adds the text on leaving the try block, also
    // while an exception unwinds, which is before the handler runs.
    TStringList& list;
    std::string text;
    ~Pending() {
      if (!text.empty()) list.Add(std::move(text));
    }
  };
  try {
    // Without a pivot a record is a row; with one, only a record that changes the pivot row
    // counts.
    if (pivot < 0 || pivotchanged) ++TotPivotRows;
    // A further record of the same pivot row returns to the row written last, so the comparison
    // below finds no change and the pending row is replaced instead of moved to HTML.
    if (pivot >= 0 && !pivotchanged && LastActiveRow != 0) ActiveRow = LastActiveRow;
    std::string open = RowOpening(colchar);
    if (LastActiveRow != ActiveRow) MoveHtmlRow();
    // For a continued pivot row this discards the earlier build, which the new one replaces in
    // full.
    rowdataHtml.Clear();
    Pending row{rowdataHtml, std::move(open)};
    // A rough estimate of 256 bytes a cell to avoid repeated reallocation; longer rows still grow
    // as needed.
    row.text.reserve(256 * (Cols.size() + 1));
    htmlSStyle1.clear();
    htmlSStyle2.clear();
    std::string wkid;
    for (size_t i = 0; i < Cols.size(); ++i) {
      TColData& c = *Cols[i];
      if (c.hidden) continue;
      // Runs before DataCellValue, so whatever these expressions set is in place when the value is
      // fetched.
      DoEvalExprSet("beforedisplaycol", wyv::LowerCase(c.columnname));
      const int ii = static_cast<int>(i);
      const bool numeric = c.datatype == "n";
      // True for a text column marked norepeat whose value equals that of the previous row. A
      // subtotal in between makes the value count as new.
      const bool repeated = !numeric && c.norepeat && !SubTotalPrinted && ii < OldValues.Count() &&
                            OldValues[ii] == NewValues[ii];
      std::string v = DataCellValue(i);  // sets ColData
      if (!numeric && !repeated) {
        WordWrap = false;
        wkid = c.columnname == "wkid" ? v : std::string();
      }
      if (c.columnname == "app_desc" && !v.empty() && WkidFound && wkid.empty()) v.clear();
      // Has to follow DataCellValue, since the font is taken from the column which that call made
      // current.
      SetHtmlFont();
      // Keeps the longest text seen in a text column, measured in bytes. An empty value counts as
      // one "W", so it replaces only an empty entry, and "Oslo" with 4 bytes then replaces the
      // "W".
      if (!numeric && ii < HiColData.Count()) {
        const std::size_t shown = v.empty() ? 1 : v.size();
        if (shown > HiColData[ii].size()) HiColData[ii] = v.empty() ? std::string("W") : v;
      }
      std::string& t = row.text;
      t += "\r\n <td ";
      t += HtmlNumberFormatId(v);
      t += " width=\"";
      t += std::to_string(c.width);
      t += "\" height=\"";
      wyv::AppendHtmlEscaped(t, rowheight);
      t += "\"   ";
      if (numeric) {
        t += "style = \"font-family :";
        t += htmlfontface;
        t += ";color:";
        wyv::AppendHtmlEscaped(t, htmlfontcolor);
        t += ";font-size:";
        t += htmlfontsize;
        t += "pt;text-align:right\"";
      } else {
        t += htmlfontstyle;
      }
      t += '>';
      t += htmlSStyle1;
      // A non-breaking space keeps browsers from collapsing the empty cell.
      if (v.empty())
        t += "&nbsp;";
      else
        wyv::AppendHtmlEscaped(t, v);
      t += htmlSStyle2;
      t += "</td>";
    }
    row.text += "\r\n</tr>";
    // Set only once the row is complete; the next record compares against it to decide whether
    // this row is finished.
    LastActiveRow = ActiveRow;
  } catch (const std::exception& e) {
    Trace(std::string("Error ") + e.what());
  }
}

namespace {

// The 1-based caption column of a level, column 1 when it names none.
int CaptionColNo(TMarvoQuery& q, pugi::xml_node total) {
  int no = q.GetColNo(ChildText(total, "a12"));
  return no < 1 ? 1 : no;
}

}  // namespace

// A group header row: the caption in the level's caption column, drawn in
// the current column's face and size.
static void GroupHeaderRow(TMarvoQuery& q, const std::string& caption, std::string& colchar) {
  // The face and size written below come from this call, so it must precede the cells.
  q.SetHtmlFont();
  const int capcol = CaptionColNo(q, q.XTotal);
  std::string open = RowOpening(colchar);
  // Puts the pending data row of the previous group into HTML ahead of this heading.
  q.MoveHtmlRow();
  q.AddHtmlLine(std::move(open));
  const std::string width = std::to_string(q.ColData ? q.ColData->width : 0);
  // Writes a cell for every visible column, so the heading row lines up with the data rows; capcol
  // is 1-based and i is not.
  for (size_t i = 0; i < q.Cols.size(); ++i) {
    if (q.Cols[i]->hidden) continue;
    if (static_cast<int>(i) + 1 == capcol)
      q.AddHtmlLine(" <td width=\"" + width + "\" height=\"" + HtmlEscape(q.rowheight) +
                    "\"   style = \"font-family :" + q.htmlfontface + ";color:Maroon;font-size:" + q.htmlfontsize +
                    "pt\" > <b><u> " + HtmlEscape(caption) + " </b></u> </td>");
    else
      q.AddHtmlLine("<td></td>");
  }
  q.AddHtmlLine("</tr>");
}

// Writes the headings of the groups that the first record opens. Its values are registered as
// parser variables beforehand, so captions and expressions can refer to them; a column without a
// known type is registered as "c".
void TMarvoQuery::PrintFirstHeadingHTML() {
  if (XTotals.empty()) return;
  for (int i = 0; i < ColNames.Count() && i < NewValues.Count(); ++i)
    parser->RegisterVar(ColNames[i],
                        static_cast<size_t>(i) < ColTypes.size() ? std::string(1, ColTypes[static_cast<size_t>(i)]) : "c",
                        NewValues[i]);
  for (size_t i = 0; i < XTotals.size(); ++i) {
    // GroupHeaderRow and DispAdvHeaderHTML read the level from XTotal, so it must be set before
    // either is called.
    XTotal = XTotals[i];
    if (LevelInactive(static_cast<int>(i))) continue;
    if (pugi::xml_attribute a = XTotal.attribute("totalontop"); a && std::string_view(a.as_string()) == "True")
      totalontop = true;
    if (!wyv::TrimView(ChildText(XTotal, "a4")).empty()) {
      std::string cap = HeaderCaption(XTotal);
      // A level that defines a caption which comes out empty is skipped whole, including its
      // expressions and its extra header lines.
      if (cap.empty()) continue;
      GroupHeaderRow(*this, cap, colchar);
      AdvanceRow(1);
      // Noted as level=row, for example "0=1". DisplayFooterHTML searches for the level part when
      // totals are shown on top.
      if (totalontop) headrows.Add(std::to_string(i) + "=" + std::to_string(ActiveRow));
    }
    EvalAdvExpressions("h");
    DispAdvHeaderHTML();
  }
}

// Writes the heading of one level when its group changes; the caller must have set XTotal to that
// level. The expressions run first so that the caption is built after them, and the extra header
// lines follow even without a caption.
void TMarvoQuery::DisplayHeaderHTML(int totcnt) {
  EvalAdvExpressions("h");
  std::string cap = HeaderCaption(XTotal);
  if (!cap.empty()) {
    AdvanceRow(1);
    GroupHeaderRow(*this, cap, colchar);
    if (totalontop) headrows.Add(std::to_string(totcnt) + "=" + std::to_string(ActiveRow));
  }
  DispAdvHeaderHTML();
}

// Writes the subtotal row of a level, driven by the columns that carry a total. At such a column
// the cells from next up to it are written, so with totals in columns 3 and 5 the first pass
// writes 1 to 3 and the second 4 and 5. Columns after the last total get no cell. An empty caption
// means no row.
void TMarvoQuery::DisplayFooterHTML(int totcnt) {
  std::string cap = StartFooter(totcnt);
  if (cap.empty()) return;
  std::string open = RowOpening(colchar);
  MoveHtmlRow();
  AddHtmlLine(std::move(open));
  const int capcol = CaptionColNo(*this, XTotal);
  const std::string height = HtmlEscape(rowheight);
  auto hasTotal = [&](size_t k) { return Cols[k]->displaytotal && Cols[k]->datatype == "n"; };
  size_t next = 0;
  for (size_t i = 0; i < Cols.size(); ++i) {
    if (Cols[i]->hidden || !hasTotal(i)) continue;
    // The row number advances once, at the first total, and not at all when totals stand on top.
    if (!TotalPrinted && !totalontop) AdvanceRow(1);
    TotalPrinted = true;
    std::string v = FooterCellValue(i, totcnt);  // sets ColData
    const std::string id = HtmlNumberFormatId(v);
    if (totalontop) {
      // A total on top is written only if a heading was noted for this level. The search runs
      // backwards, so it meets the latest entry first, and the gap filling below is skipped.
      for (int h = headrows.Count() - 1; h >= 0; --h) {
        if (headrows.Names(h) != std::to_string(totcnt)) continue;
        SetHtmlFont();
        AddHtmlLine(" <td " + id + " height=\"" + height + "\"   " + htmlfontstyle + "><b>" + HtmlEscape(v) +
                    "</b></td>");
        break;
      }
      continue;
    }
    SetHtmlFont();
    for (size_t j = next; j <= i; ++j) {
      if (Cols[j]->hidden) continue;
      if (static_cast<int>(j) + 1 == capcol && !hasTotal(j))
        AddHtmlLine(" <td  height=\"" + height + "\"   " + htmlfontstyle + "><b>" + HtmlEscape(cap) + "</b> </td>");
      else if (static_cast<int>(j) + 1 == capcol)
        AddHtmlLine(" <td " + id + " height=\"" + height + "\"   style = \"font-family :" + htmlfontface +
                    ";color:Maroon;font-size:" + htmlfontsize + "pt;text-align:left\" ><b>" + HtmlEscape(cap) +
                    "</b></td>");
      else if (j == i)
        AddHtmlLine(" <td " + id + " height=\"" + height + "\"   style = \"font-family :" + htmlfontface +
                    ";color:Maroon;font-size:" + htmlfontsize + "pt;text-align:right\" ><b>" + HtmlEscape(v) +
                    "</b></td>");
      else
        AddHtmlLine("<td></td>");
    }
    // The next pass starts behind this column, so no column is written twice.
    next = i + 1;
  }
  AddHtmlLine("</tr>");
  if (totalontop || TotalPrinted) DispAdvFooter();
}

// Writes the closing total row unless a11 is empty or "false". The beforeprintgt expressions can
// still suppress it by setting displaytotal to F, so they have to run before that variable is
// read.
void TMarvoQuery::DisplayGrandTotalHTML() {
  std::string a11 = wyv::LowerCase(ChildText(XMaster, "a11"));
  if (a11.empty() || a11 == "false") return;
  DoEvalExprSet("beforeprintgt", "");
  if (wyv::UpperCase(parser->GetVarValue("displaytotal")) == "F") return;
  AddHtmlLine(RowOpening(colchar));
  const std::string height = HtmlEscape(rowheight);
  bool labelled = false;
  size_t next = 0;
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    if (!c.displaytotal || c.datatype != "n") continue;
    std::string v = GrandTotalCellValue(i);
    for (size_t j = next; j <= i; ++j) {
      TColData& cj = *Cols[j];
      if (cj.hidden) continue;
      // The label goes once into the first visible column that is not numeric, or into an earlier
      // one if the total being written is empty. With text, number, number it lands in column 1
      // and the totals follow in their own columns.
      if (!labelled && (v.empty() || cj.datatype != "n")) {
        // Makes the label's column current, because SetHtmlFont takes the face and size from it.
        ColData = &cj;
        SetHtmlFont();
        AddHtmlLine(" <td  height=\"" + height + "\"   style = \"font-family :" + htmlfontface +
                    ";color:Green;font-size:" + htmlfontsize + "pt\" ><b>Grand Total</b></td>");
        labelled = true;
      } else if (j == i) {
        if (!c.SetFactor)
          htmlfontstyle = "style = \"font-family :" + htmlfontface + ";color:Green;font-size:" + htmlfontsize +
                          "pt;text-align:right;\" ";
        AddHtmlLine(" <td " + HtmlNumberFormatId(v) + " height=\"" + height + "\"   " + htmlfontstyle + "><b>" +
                    HtmlEscape(v) + "</b></td>");
      } else {
        AddHtmlLine("<td></td>");
      }
    }
    next = i + 1;
  }
  AddHtmlLine("</tr>");
}

// Turns each element below n into one row. The elements inside it are named after columns, and the
// cells follow the order of these nodes, not that of Cols.
void TMarvoQuery::DispAdvLineHTML(pugi::xml_node n) {
  const std::string height = HtmlEscape(rowheight);
  for (pugi::xml_node line = n.first_child(); line; line = line.next_sibling()) {
    // pugixml also lists text and comment nodes as children; only elements describe rows, and the
    // same holds for the cells below.
    if (line.type() != pugi::node_element) continue;
    AdvanceRow(1);
    AddHtmlLine(RowOpening(colchar));
    for (pugi::xml_node ch = line.first_child(); ch; ch = ch.next_sibling()) {
      if (ch.type() != pugi::node_element) continue;
      int no = GetColNo(ch.name());
      // A name that matches no column is skipped and leaves no empty cell.
      if (no < 1 || no > static_cast<int>(Cols.size())) continue;
      std::string v = AdvCellValue(line, static_cast<size_t>(no - 1), false);
      AddHtmlLine(" <td " + HtmlNumberFormatId(v) + " height=\"" + height + "\"  >" + HtmlEscape(v) + "</td>");
    }
    AddHtmlLine("</tr>");
  }
}

// Writes the extra header lines of the current level followed by one blank row. The chained child
// calls are fine on missing nodes, as they just give a null node.
void TMarvoQuery::DispAdvHeaderHTML() {
  pugi::xml_node header = XTotal.child("adv").child("header");
  if (!header) return;
  DispAdvLineHTML(header);
  Trace("DispAdvHeader");
  AddHtmlLine(RowOpening(colchar));
  AddHtmlLine(" <td  height=\"" + HtmlEscape(rowheight) + "\" ><font color = \"Green\"><b></b> </font> </td>");
  AddHtmlLine("</tr>");
}

// ------------------------------------------------------------------ the page

void TMarvoQuery::FinishHtmlPage(bool groupHeading) {
  // The closing mark-up goes to the end first. The other parts are then inserted at position 0
  // from the bottom up, column row, group heading, report header, so that they end in reading
  // order; changing this sequence would scramble the page.
  CloseHTML();
  // Closes the column row that CreateColumnsHTML left open for further pivot columns.
  if (pivot >= 0) ReportColHtml.Add("</tr>");
  HTML.Insert(0, Joined(ReportColHtml));
  if (groupHeading && pivot >= 0 && rfixedrow > 1) {
    PivotGroupHeadingHTML();
    HTML.Insert(0, Joined(ReportGrpHeadHtml));
  }
  HTML.Insert(0, Joined(ReportHeaderHtml));
  // The page goes either to the table or to a file, not to both.
  if (ToSaveHtmlInTable) {
    SaveHtmlCodeInTable();
    return;
  }
  const std::filesystem::path target = wyv::ConfinePath(gf().StartPath, htmlFilePath);
  // Creates missing folders before the file is written; folders that exist already are no error.
  std::filesystem::create_directories(target.parent_path());
  wyv::WriteFileAside(target, HTML.Text());
}

void TMarvoQuery::PivotGroupHeadingHTML() {
  // Opens the table that CreateColumnsHTML did not open for a pivot, so on such a page this entry
  // must come before the column row.
  ReportGrpHeadHtml.Add(" <table id=\"viewtable\" border=\"1\" width=\"auto\" align=\"center\" class=\"myborder\">");
  ReportGrpHeadHtml.Add(std::string("<tr align=\"center\" bgcolor=\"") + kHeadBack + "\">");
  htmlfontsize = "11";
  htmlfontstyle = "style = \"font-family :Tahoma;color:#FFFFFF;font-size:" + htmlfontsize + "px;text-align:center\" ";
  htmlSStyle1 = "<b>";
  htmlSStyle2 = "</b>";
  const std::string height = HtmlEscape(rowheight);
  // The content is inserted as it stands, so callers escape it first.
  auto cell = [&](int span, const std::string& content) {
    ReportGrpHeadHtml.Add(" <td colspan=\"" + std::to_string(span) + "\" height=\"" + height + "\" " + htmlfontstyle +
                          " >" + htmlSStyle1 + content + htmlSStyle2 + "</td>");
  };
  // A group is the run of adjacent columns with one group number; the
  // visible ungrouped columns before a group share one empty cell, and the
  // ungrouped columns after the last group get none.
  const size_t n = Cols.size();
  int ungrouped = 0;
  size_t j = 0;
  while (j < n) {
    // Group numbers 0, 0, 1, 1, 2 with all columns visible give an empty cell spanning 2, a cell
    // spanning 2 for group 1 and one spanning 1 for group 2.
    const TColData& c = *Cols[j];
    if (c.groupno <= 0) {
      if (!c.hidden) ++ungrouped;
      ++j;
      continue;
    }
    if (ungrouped > 0) cell(ungrouped, "");
    ungrouped = 0;
    const int g = c.groupno;
    // The first column of the run supplies the group heading, even when that column is hidden.
    ColData = Cols[j].get();
    std::string caption = RePlaceCaption("groupcaption", c.groupheading);
    int span = 0;
    // Moves j past the whole run, so the outer loop continues with the next group. Only visible
    // columns add to the span, and a group with none gets no cell.
    for (; j < n && Cols[j]->groupno == g; ++j)
      if (!Cols[j]->hidden) ++span;
    if (span > 0) cell(span, HtmlEscape(caption));
  }
  ReportGrpHeadHtml.Add("</tr>");
}

// Stores the page as a row of HtmlTableName, creating the table if it isn't found. Failures are
// only traced, so the caller doesn't learn of them.
void TMarvoQuery::SaveHtmlCodeInTable() {
  try {
    if (!wyv::IsSqlIdentifier(HtmlTableName)) throw EVlxError("Invalid table name " + HtmlTableName);
    // The id is joined into the condition text below as a bare number, so only digits are
    // accepted, and at most 10 of them to fit the Numeric(10) column.
    if (HtmlJobId.empty() || HtmlJobId.size() > 10 ||
        !std::all_of(HtmlJobId.begin(), HtmlJobId.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw EVlxError("Invalid job id " + HtmlJobId);
    TDBManager& m = *VxProvider->dbm;
    if (!VxProvider->TableFound(HtmlTableName)) {
      const std::string kind = m.Connection ? m.Connection->DbType : std::string();
      std::string defs;
      // Picks the large text type the database offers. For another kind defs stays empty and no
      // table is created.
      if (wyv::LowerCase(kind) == "ms sql")
        defs = "JobId Numeric(10), IviewName Varchar(250) , HtmlCode Varchar(MAX) , Blobno Numeric(2)";
      else if (kind == "mysql" || kind == "postgre")
        defs = "JobId Numeric(10), IviewName Varchar(250) , HtmlCode Text , Blobno Numeric(2)";
      else if (kind == "oracle")
        defs = "JobId Numeric(10), IviewName Varchar2(250) , HtmlCode NClob , Blobno Numeric(2)";
      if (!defs.empty()) VxProvider->CreateTable(HtmlTableName, defs);
    }
    const std::string page = HTML.Text();
    // The row is posted before the page is written, because WriteMemoStream addresses a row by its
    // JobId.
    auto x = m.GetXDS();
    x->Append(HtmlTableName);
    x->Submit("JobId", HtmlJobId, "c");
    x->Submit("IviewName", QueryName(), "c");
    x->Post();
    if (!page.empty()) m.WriteMemoStream("htmlcode", HtmlTableName, "JobId = " + HtmlJobId, page, false);
  } catch (const std::exception& e) {
    Trace(std::string("Error in SaveHtmlCodeInTable : ") + e.what());
  }
}
