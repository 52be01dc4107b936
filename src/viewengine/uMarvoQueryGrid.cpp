// The grid writer family: one run of a view into the host's TStringGrid.
// Column 0 is the row-header column, columns 1..N the view's columns in Cols
// order, column N + 1 the tag column, whose bracketed tags tell the grid's
// painter (and the engine itself) what each row is: "[b][l]" header rows,
// "0"/"1" plus the band ("o"/"e") for the first and further lines of a
// record, "[v][RC<n>RC]" a value row, "[b][u][TP][ST]" a group header,
// "[b][T][ST]" a group footer, "[b][GT]" the grand total, "[lS]" a line
// space and "[skip]" a page break after the row.
// Also here: the grid's refreshes and its branch of the report copy, and the
// page-skip marks of the row loop.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "viewengine/uMarvoQuery.h"
#include "viewengine/uStringGrid.h"

namespace {

std::string ChildText(pugi::xml_node n, const char* name) { return n.child(name).text().as_string(); }

// Any band other than "o" becomes "o", "o" becomes "e".
void FlipBand(std::string& band) { band = band == "o" ? "e" : "o"; }

// The grid has Cols.size() + 2 columns, so three view columns put the tag column at index 4. Any
// change of the column count moves it, and an index taken earlier is then stale.
int TagCol(const TStringGrid& g) { return g.ColCount() - 1; }

// A data row of the grid: its tag holds a record line mark or a value mark.
bool IsDataTag(std::string_view tag) {
  return tag.find('0') != std::string_view::npos || tag.find('1') != std::string_view::npos ||
         tag.find("[v]") != std::string_view::npos;
}

// The longest beginning of text (in characters) whose width is below budget.
int LongestFit(const TStringGrid& g, std::string_view text, int budget) {
  // After the loop the first n characters end at byte ends[n - 1]; "aé" gives {1, 3}. Cutting at
  // these offsets never splits a multi-byte character.
  std::vector<std::size_t> ends;  // byte end of each character
  for (std::size_t p = 0; p < text.size();) {
    // The clamp keeps p inside the text when the last sequence is cut short.
    p += std::min(wyv::Utf8SeqLen(static_cast<unsigned char>(text[p])), text.size() - p);
    ends.push_back(p);
  }
  if (ends.empty() || g.TextWidth(text) < budget) return static_cast<int>(ends.size());
  // The whole text was just found too wide, so the search ends one character below it. It relies
  // on the width not shrinking as characters are added.
  int lo = 0, hi = static_cast<int>(ends.size()) - 1;  // fits(lo) holds (an empty text fits)
  while (lo < hi) {
    // Rounding up is what ends the loop: with lo = 3 and hi = 4, mid is 4 and either bound moves.
    // Rounded down, mid would stay 3 and lo = mid would repeat forever.
    int mid = (lo + hi + 1) / 2;
    if (g.TextWidth(text.substr(0, ends[static_cast<std::size_t>(mid - 1)])) < budget)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

}  // namespace

// ------------------------------------------------------------------ text wrapping

std::string TMarvoQuery::BreakLine(std::string& text, int count) {
  // count is in characters, while all positions below are in bytes. The result is a beginning of
  // text, so the caller gets the remainder by skipping line.size() bytes.
  if (count <= 0) return {};
  // A tilde is left in place on this path; WrapCellText cuts the line there itself.
  if (static_cast<std::size_t>(count) >= wyv::Utf8Length(text)) return text;
  const std::size_t head = wyv::Utf8Prefix(text, static_cast<std::size_t>(count));
  std::size_t t = text.find('~');
  // The tilde is erased from text so that the caller's skip by line size stays exact: "ab~cd" with
  // count 4 returns "ab" and leaves "abcd", whose remainder is "cd". A leading tilde returns an
  // empty line but still shortens the text, so a caller's loop advances.
  if (t < head) {
    text.erase(t, 1);
    return text.substr(0, t);
  }
  const std::size_t second = wyv::Utf8Prefix(text, 1);
  // The break character stays at the end of the line: "one two three" with count 9 gives "one two
  // ". One in first position does not count, so " abcdef" with count 4 is cut hard to " abc".
  std::size_t k = text.find_last_of(" ,.", head - 1);
  if (k != std::string::npos && k >= second) return text.substr(0, k + 1);
  return text.substr(0, head);
}

// A line break in the text is a carriage return, a line feed or both; the
// platform's own texts break at the carriage return only, the databases here
// hand in line feeds as well.
int TMarvoQuery::WrapCellText(std::string_view value, int row, int gcol, int width, bool evaluate) {
  TStringGrid& g = *fStringGrid;
  // One "A" of margin is kept on each side. With an "A" of 8, a width of 100 leaves a budget of
  // 84; a width of 12 is too narrow for margins and is used whole.
  const int a = g.TextWidth("A");
  std::string evaluated;
  // The expression is that of the column ColData points to, so callers set ColData first; its
  // result replaces the value passed in. The string is declared outside this block because value
  // remains a view into it.
  if (evaluate && ColData) {
    evaluated = EvaluateDisplayExpression(ColData->displayexprn);
    value = evaluated;
  }
  const int tag = TagCol(g);
  const int w0 = width <= 0 ? 150 : width;
  if (value.find_first_of("~\r\n") == std::string_view::npos && !wyv::TrimView(value).empty() &&
      g.TextWidth(value) < (2 * a < w0 ? w0 - 2 * a : w0)) {
    // one line: the common case, without cutting the text
    g.SetCells(gcol, row, value);
    // The first column to write into a row sets its line mark; further columns of the same record
    // find the tag filled and leave it alone.
    if (wyv::TrimView(g.Cells(tag, row)).empty()) g.AppendCells(tag, row, "0" + colchar);
    // Writing into the last row adds another below it, so the next line has a row to go to.
    if (row == g.RowCount() - 1) g.SetRowCount(g.RowCount() + 1);
    return 1;
  }
  std::string text(value);
  int lines = 0;
  while (!wyv::TrimView(text).empty()) {
    const int w = width <= 0 ? 150 : width;
    const int budget = 2 * a < w ? w - 2 * a : w;
    int n = LongestFit(g, text, budget);
    // Not even one character fits. Taking up to 10 anyway makes the loop advance instead of
    // running forever on a very narrow column.
    if (n == 0) n = 10;
    std::string line = BreakLine(text, n);
    // This has to follow BreakLine, which may have taken a tilde out of text.
    std::string rest = text.substr(line.size());
    std::string carry;
    // This happens when the whole remaining text fitted: "ab~cd" becomes the line "ab" with "cd"
    // carried into the next round.
    if (std::size_t k = line.find('~'); k != std::string::npos) {
      carry = line.substr(k + 1);
      line.resize(k);
    }
    if (std::size_t k = line.find_first_of("\r\n"); k != std::string::npos) {
      // The part after the line break goes in front of what the tilde cut off, which keeps the
      // text in its order.
      carry = line.substr(k + 1) + carry;
      // A carriage return and line feed pair counts as one break. If the return was the last
      // character of the line, the line feed is at the start of rest, unless a tilde left
      // something in carry.
      if (line[k] == '\r') {
        std::string& next = carry.empty() ? rest : carry;
        if (!next.empty() && next[0] == '\n') next.erase(0, 1);
      }
      line.resize(k);
    }
    line = BreakLine(line, static_cast<int>(wyv::Utf8Length(line)));
    // Empty lines are written too while text follows: "a\n\nb" takes three rows, the middle one
    // blank.
    g.SetCells(gcol, row, line);
    if (wyv::TrimView(g.Cells(tag, row)).empty()) g.AppendCells(tag, row, (lines == 0 ? "0" : "1") + colchar);
    if (row == g.RowCount() - 1) g.SetRowCount(g.RowCount() + 1);
    text = carry + rest;
    ++row;
    ++lines;
  }
  // The result is the number of rows used, 0 for a blank value, which leaves the grid as it was.
  return lines;
}

// ------------------------------------------------------------------ the body

// An empty head-row colour keeps the grid's colour: a view without one must
// not fail every grid run. A text that is no colour raises EConvertError.
void TMarvoQuery::ClearStringGrid() {
  if (!fStringGrid) return;
  TStringGrid& g = *fStringGrid;
  // Rows above rfixedrow keep their captions and tags; everything from there down is blanked, the
  // tag column included.
  for (int r = std::max(rfixedrow, 0); r < g.RowCount(); ++r)
    for (int c = 0; c < g.ColCount(); ++c) g.SetCells(c, r, "");
  if (DirectPrint) g.SetRowCount(g.FixedRows() + 1);
  std::string colour = gf().IsService ? ChildText(XMaster, "a46") : gf().GridHead;
  if (!wyv::TrimView(colour).empty()) g.FixedColor = TStringGrid::StringToColor(wyv::TrimView(colour));
  // Banding starts afresh, so the first record after a clear is always "o".
  colchar = "o";
}

void TMarvoQuery::RegisterRow(int ARow, TStringGrid& grid) {
  if (ARow < 0) ARow = grid.Row();
  // On header, group and similar rows the variables keep the values of the last registered row.
  if (!IsDataTag(grid.Cells(TagCol(grid), ARow))) return;
  for (auto& c : Cols) {
    std::string type = c->datatype.empty() ? std::string("c") : c->datatype.substr(0, 1);
    parser->SetVarValue(c->VIndex, type, wyv::TrimView(grid.Cells(GetColNo(c->columnname), ARow)));
  }
}

// A record's value is its first row's cell joined with the cells of its
// continuation rows (tags starting "1").
void TMarvoQuery::RegisterRow(int ARow) {
  if (!fStringGrid) return;
  TStringGrid& g = *fStringGrid;
  if (ARow < 0) ARow = g.Row();
  const int tag = TagCol(g);
  const std::string& mark = g.Cells(tag, ARow);
  if (!IsDataTag(mark)) return;
  int start = ARow;
  // From a continuation row the search goes up to the record's first row: with tags "0o", "1o",
  // "1o" in rows 5 to 7, a call for row 7 starts reading at row 5.
  if (!mark.empty() && mark[0] == '1') {
    while (start > 0) {
      --start;
      std::string_view m = wyv::TrimView(g.Cells(tag, start));
      if (m.empty() || m[0] == '0') break;
    }
  }
  for (auto& c : Cols) {
    int gc = GetColNo(c->columnname);
    std::string v = g.Cells(gc, start);
    // The pieces are joined without a separator, since BreakLine leaves the space, comma or full
    // stop at the end of its line. The first tag that does not start with "1" ends the record.
    for (int r = start + 1; r < g.RowCount(); ++r) {
      const std::string& m = g.Cells(tag, r);
      if (m.empty() || m[0] != '1') break;
      if (!wyv::TrimView(g.Cells(gc, r)).empty()) v += g.Cells(gc, r);
    }
    std::string type = c->datatype.empty() ? std::string("c") : c->datatype.substr(0, 1);
    parser->SetVarValue(c->VIndex, type, wyv::TrimView(v));
  }
}

void TMarvoQuery::CreateColumns() {
  Trace("Creating Columns");
  TotPivotRows = 0;
  const std::string activeCol = parser->GetVarValue("ActiveCol");
  ActiveRow = FirstVisibleColNo = LastActiveRow = 0;
  OldValues.Clear();
  AlignmentList.Clear();
  HiColData.Clear();
  RunningTotals.Clear();
  TStringGrid* gp = fStringGrid;
  if (gp) {
    TStringGrid& g = *gp;
    EventBak = g.OnSelectCell;
    // The host's handler is detached while the column count changes, so a selection moved by the
    // resize does not reach it.
    g.OnSelectCell = nullptr;
    g.SetColCount(static_cast<int>(Cols.size()) + 2);
    g.OnSelectCell = EventBak;
    // rfixedrow still holds the value from before this call; the new one is worked out below, once
    // the headings have been counted.
    g.SetRowCount(std::max(rfixedrow, 0) + 1);
    g.SetFixedRows(std::max(rfixedrow, 0));
    ActiveRow = g.FixedRows() - 1;
    g.SetColWidths(0, build || !hideFirstCol ? 22 : 1);
    g.SetColWidths(TagCol(g), -1);
    ClearStringGrid();
    g.SetCells(TagCol(g), 0, "[b][l]");
  }
  int lines = 1;
  bool grouped = false;
  for (auto& c : Cols) {
    // A tilde separates heading lines, so "Net~Amount~USD" needs three rows. The tallest heading
    // decides for all columns.
    lines = std::max(lines, static_cast<int>(std::count(c->ColumnHeading.begin(), c->ColumnHeading.end(), '~')) + 1);
    if (c->groupno > 0) grouped = true;
  }
  // Groups or a pivot add one row above the captions, never two: two-line headings with a pivot
  // and no groups give 3.
  rfixedrow = lines + (grouped ? 1 : 0) + (pivot >= 0 && !grouped ? 1 : 0);
  int deepest = 0;
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    ColData = &c;
    const int gc = static_cast<int>(i) + 1;
    // AlignmentList and HiColData get one entry per column in Cols order, with or without a grid.
    // CopyNewValuesToGrid indexes HiColData by the column's position in Cols.
    AlignmentList.Add(c.alignment);
    HiColData.Add("");
    if (c.RunningTotal) RunningTotals.Add(std::to_string(gc));
    if (!gp) continue;
    TStringGrid& g = *gp;
    std::string caption =
        c.ColumnHeading.find('{') == std::string::npos ? c.ColumnHeading : RePlaceCaption("columncaption", c.ColumnHeading);
    const bool tilde = caption.find('~') != std::string::npos;
    int f = 1;
    // With a single header row no stored heading holds a tilde, so one can come only from a
    // caption that was built from braces.
    if (rfixedrow < 2) {
      if (WordWrap && tilde)
        f = WrapCellText(wyv::Trim(caption), 0, gc, c.width, false);
      else
        g.SetCells(gc, 0, wyv::TrimView(caption));
    } else if (!WordWrap || !tilde) {
      g.SetCells(gc, 1, wyv::TrimView(caption));
    } else {
      // Wrapping starts in row 0 unless a group or pivot row takes that place.
      f = WrapCellText(caption, !grouped && pivot < 0 ? 0 : 1, gc, c.width, false);
    }
    if (c.hidden || NotInView.IndexOf(c.columnname) >= 0) {
      g.SetColWidths(gc, -1);
    } else {
      g.SetColWidths(gc, c.width);
      if (FirstVisibleColNo == 0) FirstVisibleColNo = c.columnno;
    }
    // The fixed row count is still the earlier one here, so a caption with more lines enlarges the
    // header for now. The final size is set after the loop.
    if (f > g.FixedRows()) {
      g.SetRowCount(f + 1);
      g.SetFixedRows(f);
      ActiveRow = f - 1;
      deepest = f;
    }
  }
  pugi::xml_node a60 = XMaster.child("a60");
  if (!a60 && XMaster) a60 = XMaster.append_child("a60");
  // The header row count is also stored in the view's definition.
  if (a60) a60.text() = rfixedrow;
  if (gp) {
    TStringGrid& g = *gp;
    g.SetRowCount(rfixedrow + 1);
    g.SetFixedRows(rfixedrow);
    // caption lines below the header rows were cut off with the rows
    for (int r = g.FixedRows(); r < deepest && r < g.RowCount(); ++r) g.AppendCells(TagCol(g), r, "[b][l]");
  }
  parser->RegisterVar("ActiveCol", "n", activeCol);
  // -1 stands for a view without a filter expression.
  FilterExprn = -1;
  std::string a31 = ChildText(XMaster, "a31");
  if (!wyv::TrimView(a31).empty()) FilterExprn = parser->Prepare(a31);
  // ActiveRow rests on the last header row because writers advance before they write.
  if (gp) ActiveRow = gp->FixedRows() - 1;
}

void TMarvoQuery::AddCol() {
  if (!fStringGrid || Cols.empty()) return;
  TStringGrid& g = *fStringGrid;
  int m = 0;
  for (auto& c : Cols) m = std::max(m, static_cast<int>(std::count(c->ColumnHeading.begin(), c->ColumnHeading.end(), '~')));
  // The old tag column becomes the new data column. The new entry must already be in Cols: with
  // four entries after the addition, the new column is 4, the former tag index.
  const int old = TagCol(g);
  g.SetColCount(g.ColCount() + 1);
  const int tag = TagCol(g);
  for (int r = 0; r < g.RowCount(); ++r) {
    g.SetCells(tag, r, g.Cells(old, r));
    g.SetCells(old, r, "");
  }
  g.SetColWidths(tag, -1);
  const TColData& c = *Cols.back();
  const int gc = static_cast<int>(Cols.size());
  // The heading goes as high as the tallest one needs: three fixed rows and one tilde give row 1.
  g.SetCells(gc, std::max(g.FixedRows() - m - 1, 0), c.ColumnHeading);
  g.SetColWidths(gc, c.width);
}

void TMarvoQuery::CopyNewValuesToGrid() {
  if (!fStringGrid) return;
  TStringGrid& g = *fStringGrid;
  if (rowTrace_) Trace("Displaying columns");
  if (pivot < 0 || pivotchanged) ++TotPivotRows;
  // While the pivot key stays the same, further query rows fill the row the record began in
  // instead of opening new ones.
  if (pivot >= 0 && !pivotchanged && LastActiveRow != 0) ActiveRow = LastActiveRow;
  const int first = ActiveRow;
  const int tag = TagCol(g);
  const char sep = gf().ShortDateFormat.DecimalSeparator;
  int lines = 1;
  bool hasData = false;
  std::string_view wkid;
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    ColData = &c;
    const int ii = static_cast<int>(i);
    const int gc = ii + 1;
    std::string_view written;
    if (c.datatype != "n") {
      const std::string& nv = NewValues[ii];
      // A norepeat column skips a value equal to the previous record's, except after a subtotal,
      // where it is shown again. A skipped value does not count as data.
      if (!(c.norepeat && !SubTotalPrinted && ii < OldValues.Count() && OldValues[ii] == nv)) {
        if (rowTrace_ && c.displayexprn >= 0) Trace(c.columnname + "- evaluating dDisplay expression");
        if (!nv.empty()) hasData = true;
        // Hidden columns are not wrapped, so a long text in one cannot add rows to the record.
        if (c.hidden || !WordWrap)
          g.SetCells(gc, ActiveRow, nv);
        else
          lines = std::max(lines, WrapCellText(nv, ActiveRow, gc, c.width, c.displayexprn >= 0));
        written = nv;
        if (c.columnname == "wkid") wkid = nv;
      }
    } else {
      double d = 0;
      // The number already at hand is preferred; otherwise the first 20 characters of the text are
      // parsed. Text that is no number counts as 0.
      if (newNumValid_ && i < newNum_.size() && !std::isnan(newNum_[i]))
        d = newNum_[i];
      else if (std::string_view nv = NewValues[ii];
               !wyv::TryStrToFloat(wyv::TrimView(nv.substr(0, wyv::Utf8Prefix(nv, 20))), d, sep))
        d = 0;
      // Zero does not count as data, so a record of zeros and empty texts leaves no row.
      if (d != 0) hasData = true;
      std::string v;
      if (pivot >= 0 && c.displayexprn >= 0 && c.columnname.rfind("p_v_", 0) == 0) {
        // the value column's own variable holds this pivot value's cell
        // while the display expression runs
        const int de = c.displayexprn;
        // The display expression is off for this one call and runs below, when the variable holds
        // the cell.
        c.displayexprn = -1;
        v = DataCellValue(i);
        c.displayexprn = de;
        if (!v.empty()) {
          // The variable's name is what follows the last underscore: "p_v_3_qty" gives "qty".
          std::string var = c.columnname.substr(c.columnname.rfind('_') + 1);
          std::string was = parser->GetVarValue(var);
          parser->RegisterVar(var, "n", gf().RemoveCommas(v));
          parser->SetVarValue(c.VIndex, "n", v);
          try {
            v = EvaluateDisplayExpression(de);
          } catch (...) {
            // The column's own value has to come back on failure too, or later expressions would
            // read this pivot cell in its place.
            parser->RegisterVar(var, "n", was);
            throw;
          }
          parser->RegisterVar(var, "n", was);
        }
      } else {
        v = DataCellValue(i);
      }
      // wkid is filled when its column is written, so that column has to come before app_desc in
      // Cols.
      if (c.columnname == "app_desc" && WkidFound && wkid.empty()) v.clear();
      g.SetCells(gc, ActiveRow, v);
      // The view is taken from the cell because v ends with this block, while written is still
      // read below.
      written = g.Cells(gc, ActiveRow);
    }
    if (ii < HiColData.Count()) {
      std::string& hi = HiColData[ii];
      std::string_view t = written.empty() ? std::string_view("W") : written;
      // HiColData keeps the longest text of each column by character count, an empty one counting
      // as "W". With word wrap it is padded to the column's width; the cap of 4096 ends the
      // padding if the measured width does not grow.
      if (wyv::Utf8Length(t) > wyv::Utf8Length(hi)) {
        std::string s(t);
        if (WordWrap)
          for (int k = 0; k < 4096 && c.width > 0 && g.TextWidth(s) < c.width; ++k) s += 'W';
        hi = std::move(s);
      }
    }
  }
  if (PageSkipColNo != -1) {
    scratch_ = "[";
    scratch_ += g.Cells(PageSkipColNo, ActiveRow);
    scratch_ += ']';
    g.AppendCells(tag, ActiveRow, scratch_);
  }
  // Record 12 gives "[v][RC12RC]". It is appended after the line mark, so the tag still starts
  // with the "0" or "1" that RegisterRow looks for.
  scratch_ = "[v][RC";
  scratch_ += std::to_string(RecordNo);
  scratch_ += "RC]";
  g.AppendCells(tag, ActiveRow, scratch_);
  // This must be noted before ActiveRow moves on to the record's last line. 0 means that the next
  // row does not continue this one.
  LastActiveRow = pivot >= 0 && (pivotchanged || lines > 1) ? ActiveRow : 0;
  // A record of three lines that starts in row 10 leaves ActiveRow at 12.
  ActiveRow += lines - 1;
  if (hasData) {
    FlipBand(colchar);
  } else {
    // the record leaves no row: neither its cells nor its band
    if (pivot < 0 || pivotchanged)
      for (int r = first; r <= ActiveRow; ++r)
        for (int c = 0; c < g.ColCount(); ++c) g.SetCells(c, r, "");
    // Stepping back lets the next advance use this row again; at least one body row is kept.
    --ActiveRow;
    if (g.RowCount() > g.FixedRows() + 1) g.SetRowCount(g.RowCount() - 1);
  }
  if (LineSpace()) AdvanceRow(1);
}

// ------------------------------------------------------------------ group rows

void TMarvoQuery::PrintFirstHeading() {
  if (XTotals.empty()) return;
  for (int i = 0; i < ColNames.Count() && i < NewValues.Count(); ++i)
    parser->RegisterVar(ColNames[i], static_cast<size_t>(i) < ColTypes.size() ? std::string(1, ColTypes[static_cast<size_t>(i)]) : "c",
                        NewValues[i]);
  for (size_t i = 0; i < XTotals.size(); ++i) {
    XTotal = XTotals[i];
    pugi::xml_attribute active = XTotal.attribute("active");
    if (active && std::string_view(active.as_string()) == "F") continue;
    // One group asking for totals on top switches it on for all groups, and nothing here switches
    // it off again.
    pugi::xml_attribute onTop = XTotal.attribute("totalontop");
    if (onTop && std::string_view(onTop.as_string()) == "True") totalontop = true;
    std::string cap = ChildText(XTotal, "a4");
    if (!wyv::TrimView(cap).empty()) {
      if (cap.find('{') != std::string::npos) {
        cap = RePlaceCaption("headercaption", cap);
        // A caption that evaluates to nothing also drops the group's header expressions and extra
        // header lines, unlike one that was blank from the start.
        if (cap.empty()) continue;
      }
      if (fStringGrid) {
        AdvanceRow(1);
        TStringGrid& g = *fStringGrid;
        int cc = GetColNo(ChildText(XTotal, "a12"));
        g.SetCells(cc < 0 ? 1 : cc, ActiveRow, cap);
        g.AppendCells(TagCol(g), ActiveRow, "[b][u][TP][ST]" + GetTotalCaptionColor("h") + colchar);
        FlipBand(colchar);
        // The entry is "level=row", for example "0=3". DisplayFooter uses it to put totals into
        // the header row.
        if (totalontop) headrows.Add(std::to_string(i) + "=" + std::to_string(ActiveRow));
      }
    }
    EvalAdvExpressions("h");
    DispAdvHeader();
  }
}

void TMarvoQuery::DisplayHeader(int totcnt) {
  EvalAdvExpressions("h");
  std::string cap = ChildText(XTotal, "a4");
  if (!wyv::TrimView(cap).empty() && cap.find('{') != std::string::npos) cap = RePlaceCaption("headercaption", cap);
  if (fStringGrid) {
    TStringGrid& g = *fStringGrid;
    const int tag = TagCol(g);
    const std::string a12 = ChildText(XTotal, "a12");
    const int cc = GetColNo(a12);
    // Both marks are set before the advance, so they land on the row above the new header.
    if (wyv::SameText(a12, "true")) g.AppendCells(tag, ActiveRow, "[lS]");
    if (wyv::SameText(ChildText(XTotal, "a7"), "true")) g.AppendCells(tag, ActiveRow, "[skip]");
    if (!wyv::TrimView(cap).empty()) {
      AdvanceRow(1);
      g.SetCells(cc < 0 ? 1 : cc, ActiveRow, cap);
      g.AppendCells(tag, ActiveRow, "[b][u][TP][ST]" + GetTotalCaptionColor("h") + colchar);
      FlipBand(colchar);
      if (totalontop) headrows.Add(std::to_string(totcnt) + "=" + std::to_string(ActiveRow));
    }
  }
  DispAdvHeader();
}

void TMarvoQuery::DisplayFooter(int totcnt) {
  // Expression sets are numbered from 1, so level 0 runs "beforeprintst 1". It runs before
  // displaytotal is read and can thus suppress the footer.
  DoEvalExprSet("beforeprintst " + std::to_string(totcnt + 1), "");
  EvalAdvExpressions("f");
  if (wyv::UpperCase(parser->GetVarValue("displaytotal")) == "F") return;
  TotalPrinted = false;
  std::string cap = ChildText(XTotal, "a5");
  if (cap.find('{') != std::string::npos) cap = RePlaceCaption("footercaption", cap);
  if (cap.empty() || cap == "0" || !fStringGrid) return;
  TStringGrid& g = *fStringGrid;
  int cc = GetColNo(ChildText(XTotal, "a12"));
  if (cc < 0) cc = 1;
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    if (!c.displaytotal || c.datatype != "n") continue;
    if (!TotalPrinted && !totalontop) AdvanceRow(1);
    std::string v = FooterCellValue(i, totcnt);
    const int gc = static_cast<int>(i) + 1;
    if (totalontop) {
      // The search runs backwards to find the latest header of the level: with "0=3", "1=4", "1=9"
      // a level 1 total goes to row 9.
      for (int h = headrows.Count() - 1; h >= 0; --h) {
        int lvl = -1, row = -1;
        if (!wyv::TryStrToInt(headrows.Names(h), lvl) || lvl != totcnt) continue;
        if (wyv::TryStrToInt(headrows.ValueFromIndex(h), row)) g.SetCells(gc, row, v);
        break;
      }
    } else {
      g.SetCells(cc, ActiveRow, cap);
      g.SetCells(gc, ActiveRow, v);
    }
  }
  if (totalontop) {
    DispAdvFooter();
    FlipBand(colchar);
  } else if (TotalPrinted) {
    // Writing the caption once more after the loop lets it win over a total in the same column.
    g.SetCells(cc, ActiveRow, cap);
    g.AppendCells(TagCol(g), ActiveRow, "[b][T][ST]" + GetTotalCaptionColor("f") + colchar);
    DispAdvFooter();
    FlipBand(colchar);
  }
}

void TMarvoQuery::DisplayGrandTotal() {
  std::string a11 = wyv::LowerCase(ChildText(XMaster, "a11"));
  if (a11.empty() || a11 == "false") return;
  DoEvalExprSet("beforeprintgt", "");
  if (wyv::UpperCase(parser->GetVarValue("displaytotal")) == "F" || !fStringGrid) return;
  TStringGrid& g = *fStringGrid;
  // The tag is replaced, not appended to, so the caller must have advanced to a row of its own, as
  // CopytoReport does.
  g.SetCells(TagCol(g), ActiveRow, "[b][GT]" + colchar);
  FlipBand(colchar);
  for (size_t i = 0; i < Cols.size(); ++i)
    if (Cols[i]->displaytotal && Cols[i]->datatype == "n") g.SetCells(static_cast<int>(i) + 1, ActiveRow, GrandTotalCellValue(i));
  // The label avoids covering a total in the first visible column by falling back to column 1.
  const int label = FirstVisibleColNo > 0 && g.Cells(FirstVisibleColNo, ActiveRow).empty() ? FirstVisibleColNo : 1;
  g.SetCells(label, ActiveRow, "Grand Total");
}

void TMarvoQuery::DispAdvLine(pugi::xml_node n) {
  if (!fStringGrid) return;
  TStringGrid& g = *fStringGrid;
  // Each child element becomes one grid row, and the names of its own children are column names.
  for (pugi::xml_node line = n.first_child(); line; line = line.next_sibling()) {
    if (line.type() != pugi::node_element) continue;
    AdvanceRow(1);
    for (pugi::xml_node ch = line.first_child(); ch; ch = ch.next_sibling()) {
      if (ch.type() != pugi::node_element) continue;
      int no = GetColNo(ch.name());
      // This drops unknown names and keeps the row-header and tag columns from being overwritten.
      if (no < 1 || no > static_cast<int>(Cols.size())) continue;
      g.SetCells(no, ActiveRow, AdvCellValue(line, static_cast<size_t>(no - 1), false));
    }
  }
}

// ------------------------------------------------------------------ row loop branches

void TMarvoQuery::UpdatePageSkip() {
  if (!fStringGrid || Family != TWriterFamily::Grid) return;
  TStringGrid& g = *fStringGrid;
  int k = 0;
  if (!wyv::TryStrToInt(wyv::Trim(ChildText(XMaster, "a8")), k)) k = 0;
  const int tag = TagCol(g);
  const int fixed = g.FixedRows();
  for (int r = fixed + 1; r < g.RowCount(); ++r) {
    try {
      // Stopping before the mark is set keeps a page break from separating the grand total from
      // the row above it.
      if (g.Cells(tag, r).find("[GT]") != std::string::npos) break;
      // The mark goes on the last row of a page: with 2 fixed rows and k = 10, r = 12 marks row
      // 11, so rows 2 to 11 make the first page.
      if (k > 0 && (r - fixed) % k == 0) g.AppendCells(tag, r - 1, "[skip]");
    } catch (const std::exception& e) {
      // The try block is inside the loop, so a failing row is logged and the others are still
      // handled.
      LogErr(std::string("UpdatePageSkip - ") + e.what());
    }
  }
}

namespace {

// The grid's current cell after a refresh: the old row (or the last row
// when the grid is now shorter) and the old column.
void MoveBack(TStringGrid& g, int row, int col) {
  // The inner min keeps the lower bound from passing the upper one when the grid has no body rows;
  // std::clamp is undefined for crossed bounds.
  g.MoveTo(std::clamp(col, 0, g.ColCount() - 1), std::clamp(row, std::min(g.FixedRows(), g.RowCount() - 1), g.RowCount() - 1));
}

// After a refresh's run: the grid back on its cell, that row's values in
// the variables, the host's heading hook.
void EndRefresh(TMarvoQuery& q, int row, int col) {
  // The move comes first because RegisterRow(-1) reads the current row, and the hook then finds
  // that row's values in the variables.
  MoveBack(*q.StringGrid(), row, col);
  q.RegisterRow(-1);
  if (q.OnRefreshHeading) q.OnRefreshHeading();
  q.RefQuery = false;
}

}  // namespace

void TMarvoQuery::CopytoReport() {
  if (QueryList.empty()) return;
  // Each call delivers at most one accepted record and starts again right below the header.
  if (fStringGrid) ActiveRow = fStringGrid->FixedRows() - 1;
  for (;;) {
    if (Endoffile) {
      // At the end of the data the last open groups are closed before the grand total is written.
      ResetColValues(NewValues, true);
      CheckLastTotal();
      if (wyv::LowerCase(ChildText(XMaster, "a11")) == "true") {
        AdvanceRow(1);
        MaterializeTotals();
        Writers.CallDisplayGrandTotal();
      }
      return;
    }
    EvaluateFilter();
    if (!ValidRowFlag) {
      AdvanceQueries();
      continue;
    }
    if (FirstFlag) Writers.CallPrintFirstHeading();
    // The break is checked before UpdateTotals, so the new record does not enter the totals of the
    // group being closed.
    CheckSubTotalBreak();
    AdvanceRow(1);
    VActiveRow = ActiveRow;
    if (!RunningTotals.Empty() && SubTotalPrinted) UpdateRunningTotals();
    UpdateTotals();
    CopyNewToOldValues();
    if (!GroupQuery) AdvanceQueries();
    return;
  }
}

void TMarvoQuery::RefreshQuery(bool OnlyCompute) {
  TotPivotRows = 0;
  RefQuery = true;
  if (HiddenRows) HiddenRows->Clear();
  RecordNo = 0;
  if (!fStringGrid) return;
  TStringGrid& g = *fStringGrid;
  const int row = g.Row(), col = g.Col();
  if (OnlyCompute) {
    // only the first row of each record holds its values
    const int tag = TagCol(g);
    const char sep = gf().ShortDateFormat.DecimalSeparator;
    for (int r = 1; r < g.RowCount(); ++r) {
      if (g.Cells(tag, r).find("[v]") == std::string::npos) continue;
      // The row's values must be in the variables before its expressions run; this path works on
      // the grid's cells and runs no query.
      RegisterRow(r);
      for (size_t i = 0; i < Cols.size(); ++i) {
        TColData& c = *Cols[i];
        if (c.exprid < 0) continue;
        ColData = &c;
        std::string v = EvaluateExpression(c.exprid);
        double d = 0;
        // Numbers are rounded to the column's decimals, a negative setting counting as 0. A result
        // that does not parse is written as it is.
        if (c.datatype == "n" && wyv::TryStrToFloat(wyv::TrimView(v), d, sep))
          v = wyv::FloatToStrFixed(d, c.decimals < 0 ? 0 : c.decimals, sep);
        g.SetCells(static_cast<int>(i) + 1, r, v);
      }
    }
    MoveBack(g, row, col);
    RegisterRow(-1);
    return;
  }
  // HiColData is filled by CreateColumns, so an empty list means there is no earlier run to
  // refresh.
  if (HiColData.Empty()) return;
  RunningGrpValue.clear();
  FirstFlag = true;
  ClearStringGrid();
  ResetPivotCols();
  OldValues.Clear();
  ActiveRow = g.FixedRows() - 1;
  g.SetRowCount(g.FixedRows() + 1);
  // The parameters have to be assigned before RunSQLs uses them.
  AssignParamValues();
  Writers.CallCreateColumns();
  RunSQLs();
  CopyToGrid();
  EndRefresh(*this, row, col);
}

void TMarvoQuery::RefreshView() {
  RefQuery = true;
  filterreccount = 0;
  RecordNo = 0;
  if (!fStringGrid) return;
  TStringGrid& g = *fStringGrid;
  auto& s = gf();
  if (pivot < 0 && s.IViewSQLPagination) {
    if (pagesize != 0) s.pagination_pagesize = pagesize;
    s.pagination_pageno = pageno;
  }
  RunningGrpValue.clear();
  FirstFlag = true;
  const int row = g.Row(), col = g.Col();
  ClearStringGrid();
  ResetPivotCols();
  OldValues.Clear();
  Writers.CallCreateColumns();
  ActiveRow = g.FixedRows() - 1;
  g.SetRowCount(g.FixedRows() + 1);
  // The buffered rows are read again from the start without running the queries. A dataset that is
  // not open ends the refresh here.
  for (auto& q : QueryList) {
    if (!q->buffered()) continue;
    if (!q->CDS.Active()) return;
    q->CDS.First();
  }
  CopyToGrid();
  EndRefresh(*this, row, col);
}

// The grid's current cell after the rows: the entry of LevelList for the
// current level, "row,column".
void TMarvoQuery::PlaceGridAtLevel() {
  if (!fStringGrid || !LevelList || Level < 0 || Level >= LevelList->Count()) return;
  try {
    const std::string& e = (*LevelList)[Level];
    // The entry is "row,column" but MoveTo takes the column first: "5,2" moves to column 2, row 5.
    fStringGrid->MoveTo(wyv::StrToInt(wyv::Trim(TGeneralFunctions::GetNthString(e, 2))),
                        wyv::StrToInt(wyv::Trim(TGeneralFunctions::GetNthString(e, 1))));
  } catch (const std::exception& ex) {
    // A malformed entry is logged, and the finished run is kept.
    LogErr(std::string("CopyToGrid - ") + ex.what());
  }
}
