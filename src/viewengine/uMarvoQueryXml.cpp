// The XML writer family: the "data" document in Data with its "headrow"
// (column descriptions, completed with the counts and group headings after
// the rows) and one "row" per data row, subtotal header and footer, extra
// subtotal line and grand total. The JSON family writes its subtotal lines
// with these writers too.
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "viewengine/uMarvoQuery.h"

namespace {

std::string ChildText(pugi::xml_node n, const char* name) { return n.child(name).text().as_string(); }

// Overwrites an attribute that is already there instead of appending a second one of the same
// name, so the head can be completed after the rows by writing "hide" again over the value from
// CreateColumnsXML.
void SetAttr(pugi::xml_node n, const char* name, const char* value) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = n.append_attribute(name);
  a = value;
}

pugi::xml_node FixedHead(pugi::xml_node head, const char* name) {
  pugi::xml_node e = head.append_child(name);
  e.text() = name == std::string_view("vxrowtype") ? "vxrowtype" : "vlx__fontdetails";
  e.append_attribute("hide") = "true";
  e.append_attribute("width") = "80";
  e.append_attribute("dec") = "0";
  e.append_attribute("type") = "c";
  return e;
}

// Takes the row number by reference: the row gets the current xmlrow and the caller's counter then
// stands at the next free number. xmlrc is left alone, as CopyNewValuesToXML counts only data rows
// there.
pugi::xml_node NewRow(pugi::xml_node root, int& xmlrow, const char* rowtype) {
  pugi::xml_node row = root.append_child("row");
  row.append_child("rowno").text() = xmlrow;
  ++xmlrow;
  row.append_child("vxrowtype").text() = rowtype;
  return row;
}

}  // namespace

void TMarvoQuery::CreateColumnsXML() {
  Trace("Creating Columns");
  pugi::xml_node root = Data.document_element();
  if (!root) root = Data.append_child("data");
  pugi::xml_node head = root.append_child("headrow");
  rownode = head;
  // Added empty, ahead of the columns, to hold the place. CompleteHeadRowXML fills it with group
  // heads or removes it once the rows are written.
  head.append_child("pivotghead");
  head.append_child("rowno").append_attribute("hide") = hideFirstCol ? "true" : "false";
  FixedHead(head, "vxrowtype");
  FixedHead(head, "vlx__font");
  for (auto& col : Cols) {
    TColData& c = *col;
    ColData = &c;
    if (TraceHeeds()) Trace("Creating " + c.columnname);
    std::string caption =
        c.ColumnHeading.find('{') == std::string::npos ? c.ColumnHeading : RePlaceCaption("columncaption", c.ColumnHeading);
    pugi::xml_node e = head.append_child(c.columnname.c_str());
    colnode = e;
    e.text() = caption.c_str();
    e.append_attribute("hide") = c.hidden ? "true" : "false";
    e.append_attribute("width") = c.width;
    e.append_attribute("dec") = c.decimals;
    e.append_attribute("align") = c.alignment.c_str();
    e.append_attribute("type") = c.columnname == "app_desc" ? "c" : c.datatype.c_str();
    if (!c.actname.empty()) {
      e.append_attribute("hlaction") = c.actname.c_str();
      getActionProps(c.actname, e);
    }
    // Only the hyperlink attributes follow, so without hnode the column is finished here.
    if (!hnode) continue;
    for (pugi::xml_node h = hnode.first_child(); h; h = h.next_sibling()) {
      if (h.type() != pugi::node_element) continue;
      Trace(std::string("source") + h.attribute("source").as_string());
      // The source must match the column name exactly, case included. When several hyperlinks name
      // the same column, the later ones overwrite the attributes of the earlier ones through
      // SetAttr.
      if (c.columnname != h.attribute("source").as_string()) continue;
      if (auto a = h.attribute("sname")) SetAttr(e, "hlink", a.as_string());
      if (auto a = h.attribute("pop")) SetAttr(e, "pop", a.as_string());
      // Only the exact text "False" gives "open"; a missing attribute or "false" gives "load". The
      // refresh attribute below is compared in lower case, so "True" and "true" both count.
      SetAttr(e, "hltype", std::string_view(h.attribute("load").as_string()) == "False" ? "open" : "load");
      SetAttr(e, "parentrefresh", wyv::LowerCase(h.attribute("refresh").as_string()) == "true" ? "true" : "false");
      SetAttr(e, "map", HyperlinkMap(h, c.columnname).c_str());
    }
  }
}

// Describes the last entry of Cols, so the new column must be in Cols before the call. The head is
// taken as the root's first child, which relies on "headrow" standing ahead of every row.
void TMarvoQuery::AddColXML() {
  pugi::xml_node head = Data.document_element().first_child();
  if (!head || Cols.empty()) return;
  const TColData& c = *Cols.back();
  pugi::xml_node e = head.append_child(c.columnname.c_str());
  e.text() = c.ColumnHeading.c_str();
  e.append_attribute("hide") = c.hidden ? "true" : "false";
  e.append_attribute("width") = c.width;
  e.append_attribute("dec") = c.decimals;
  e.append_attribute("type") = c.datatype.c_str();
}

void TMarvoQuery::CopyNewValuesToXML() {
  if (rowTrace_) Trace("Creating Row");
  // Without a pivot each call starts a row. With one, calls keep filling the same rownode until
  // pivotchanged is set: three calls with it set only on the first give one row element, and
  // xmlrow and xmlrc go up by one, not three.
  const bool fresh = pivot < 0 || pivotchanged || !rownode;
  if (fresh) {
    rownode = Data.document_element().append_child("row");
    rownode.append_child("rowno").text() = xmlrow;
    if (rowTrace_) Trace("Row No" + std::to_string(xmlrow) + " Created");
    ++xmlrow;
    ++xmlrc;
    // Left empty for a data row; the other rows carry "subhead", "stot" or "gtot" here.
    rownode.append_child("vxrowtype");
    rownode.append_child("vlx__font");
    if (rowTrace_) Trace("Displaying columns");
  }
  std::string styles;
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    std::string v = DataCellValue(i);
    if (rowTrace_) {
      Trace("Column Name : " + c.columnname);
      Trace("Column Value : " + wyv::MaskValue(c.columnname, v));
    }
    // A fresh row has no column cells yet, so the lookup is skipped and each cell is appended. In
    // a continued pivot row an existing cell is overwritten only by a non-empty value, so a later
    // empty value cannot wipe out one already placed.
    pugi::xml_node cell = fresh ? pugi::xml_node() : rownode.child(c.columnname.c_str());
    if (!cell)
      rownode.append_child(c.columnname.c_str()).text() = v.c_str();
    else if (!v.empty())
      cell.text() = v.c_str();
    if (c.cellFont || (!c.font.empty() && c.font[0] == '~')) {
      std::string s = ParseTextStyle(c);
      if (!s.empty()) styles += s + "~";
    }
  }
  if (!styles.empty()) {
    // Each style was added with a closing "~", so the last one is dropped: "a~b~" becomes "a~b".
    styles.pop_back();
    pugi::xml_node f = rownode.child("vlx__font");
    if (!f) f = rownode.append_child("vlx__font");
    f.text() = styles.c_str();
  }
  if (LineSpace()) AdvanceRow(1);
}

// A subtotal header row: the caption in the level's caption column.
void TMarvoQuery::XmlHeaderRow(int level, const std::string& caption) {
  pugi::xml_node root = Data.document_element();
  rownode = root.append_child("row");
  rownode.append_child("rowno").text() = xmlrow;
  // Notes level and row number before the counter moves on, so DisplayFooterXML can find this row
  // again and put the totals in it. Level 1 at xmlrow 7 is kept as "1=7".
  if (totalontop) headrows.Add(std::to_string(level) + "=" + std::to_string(xmlrow));
  ++xmlrow;
  rownode.append_child("vxrowtype").text() = "subhead";
  std::string capcol = CaptionColumn(XTotal);
  for (auto& c : Cols) rownode.append_child(c->columnname.c_str()).text() = c->columnname == capcol ? caption.c_str() : "";
}

void TMarvoQuery::PrintFirstHeadingXML() {
  if (XTotals.empty()) return;
  // Stops at the shorter of the two lists, and a column without a known type is registered as "c".
  // This comes before the loop below so that the values are in the parser when captions and "h"
  // expressions are worked out.
  for (int i = 0; i < ColNames.Count() && i < NewValues.Count(); ++i)
    parser->RegisterVar(ColNames[i], static_cast<size_t>(i) < ColTypes.size() ? std::string(1, ColTypes[static_cast<size_t>(i)]) : "c",
                        NewValues[i]);
  Trace("First Heading");
  for (size_t i = 0; i < XTotals.size(); ++i) {
    XTotal = XTotals[i];
    if (LevelInactive(static_cast<int>(i)) || ChildText(XTotal, "a12").empty()) continue;
    SetTotalOnTop(static_cast<int>(i));
    // A level with a blank a4 writes no caption row but still gets its "h" expressions and extra
    // header lines. A level whose a4 is filled but whose caption comes out empty is passed over
    // entirely.
    if (!wyv::TrimView(ChildText(XTotal, "a4")).empty()) {
      std::string cap = HeaderCaption(XTotal);
      if (cap.empty()) continue;
      XmlHeaderRow(static_cast<int>(i), cap);
    }
    EvalAdvExpressions("h");
    DispAdvHeader();
  }
  Trace("Headrow : " + headrows.Text());
}

void TMarvoQuery::DisplayHeaderXML(int totcnt) {
  EvalAdvExpressions("h");
  // The spacer row has no column cells, yet it uses up a row number, so the caption row after it
  // gets the next one.
  if (wyv::LowerCase(ChildText(XTotal, "a12")) == "true") {
    pugi::xml_node e = Data.document_element().append_child("row");
    e.append_attribute("type") = "empty";
    e.append_child("rowno").text() = xmlrow;
    ++xmlrow;
  }
  std::string cap = HeaderCaption(XTotal);
  if (!cap.empty()) XmlHeaderRow(totcnt, cap);
  DispAdvHeader();
}

// Works in two ways. Normally the footer is a new "stot" row with a cell for every column. With
// totalontop no row is added, and the totals go into the header rows that XmlHeaderRow noted in
// headrows for this level.
void TMarvoQuery::DisplayFooterXML(int totcnt) {
  std::string cap = StartFooter(totcnt);
  if (cap.empty()) return;
  pugi::xml_node root = Data.document_element();
  if (!totalontop) rownode = NewRow(root, xmlrow, "stot");
  std::string capcol = CaptionColumn(XTotal);
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    const bool total = c.datatype == "n" && c.displaytotal;
    std::string v = total ? FooterCellValue(i, totcnt) : std::string();
    if (c.columnname == capcol) v = cap;
    if (!totalontop) {
      rownode.append_child(c.columnname.c_str()).text() = v.c_str();
      continue;
    }
    // With totals on top only the total columns are written back; the other cells of the header
    // row keep what XmlHeaderRow put there.
    if (!total) continue;
    for (int h = headrows.Count() - 1; h >= 0; --h) {
      int lvl = -1;
      if (!wyv::TryStrToInt(headrows.Names(h), lvl) || lvl != totcnt) continue;
      std::string at = headrows.Values(headrows.Names(h));
      for (pugi::xml_node r = root.child("row"); r; r = r.next_sibling("row")) {
        // Both sides are the decimal text of xmlrow, so comparing them as strings is enough: the
        // entry "1=7" leads to the row whose rowno is "7".
        if (at != r.child("rowno").text().as_string()) continue;
        rownode = r;
        pugi::xml_node cell = r.child(c.columnname.c_str());
        if (!cell) cell = r.append_child(c.columnname.c_str());
        cell.text() = v.c_str();
        break;
      }
    }
  }
  DispAdvFooter();
}

// Each child element of n gives one "stot" row with its own number; text and comment nodes between
// them are skipped.
void TMarvoQuery::DispAdvLineXML(pugi::xml_node n) {
  pugi::xml_node root = Data.document_element();
  for (pugi::xml_node line = n.first_child(); line; line = line.next_sibling()) {
    if (line.type() != pugi::node_element) continue;
    rownode = NewRow(root, xmlrow, "stot");
    for (size_t k = 0; k < Cols.size(); ++k)
      rownode.append_child(Cols[k]->columnname.c_str()).text() = AdvCellValue(line, k, false).c_str();
  }
}

void TMarvoQuery::DisplayGrandTotalXML() {
  if (purpose == "list" || TotRecCount == 0) return;
  std::string a11 = wyv::LowerCase(ChildText(XMaster, "a11"));
  if (a11.empty() || a11 == "false") return;
  // Must run before the variable is read, so that a displaytotal set by these expressions can
  // still suppress the row. This is the parser's variable, not the column flag of the same name
  // tested below.
  DoEvalExprSet("beforeprintgt", "");
  if (wyv::UpperCase(parser->GetVarValue("displaytotal")) == "F") return;
  rownode = NewRow(Data.document_element(), xmlrow, "gtot");
  bool labelPlaced = false;
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    std::string v;
    if (!c.hidden && !labelPlaced) {
      v = "Grand Total";
      labelPlaced = true;
    }
    // A total takes precedence over the label when both fall on the first visible column.
    if (c.displaytotal && c.datatype == "n") v = GrandTotalCellValue(i);
    rownode.append_child(c.columnname.c_str()).text() = v.c_str();
  }
}

void TMarvoQuery::CompleteHeadCountsXML(pugi::xml_node head) {
  auto& g = gf();
  // xmlrow is the next free number, so this is the last one used, subtotal and spacer rows
  // included. Under SQL pagination the page size is reported instead, or xmlrc - 1 on a short
  // page: with a page size of 50 and xmlrc at 31, reccount is 30.
  int rec = xmlrow - 1;
  if (g.IViewSQLPagination) {
    rec = g.pagination_pagesize != 0 ? g.pagination_pagesize : xmlrow - 1;
    if (xmlrc > 1 && xmlrc - 1 < g.pagination_pagesize) rec = xmlrc - 1;
  }
  SetAttr(head, "reccount", std::to_string(rec).c_str());
  if (g.pagination_totalrows > 0) {
    SetAttr(head, "totalrows", std::to_string(g.pagination_totalrows).c_str());
    SetAttr(head, "datarows", std::to_string(g.pagination_totalrows).c_str());
  }
  if (g.IViewSQLPagination && pagesize != -1) SetAttr(head, "pagesize", std::to_string(g.pagination_pagesize).c_str());
  // Written again because a column's hidden flag may have changed since CreateColumnsXML described
  // it.
  for (auto& col : Cols) {
    ColData = col.get();
    if (TraceHeeds()) Trace("Rehiding column " + col->columnname);
    if (pugi::xml_node e = head.child(col->columnname.c_str())) SetAttr(e, "hide", col->hidden ? "true" : "false");
  }
}

// Has to run after the last row, because the counts are read from xmlrow and xmlrc. They are set
// first, so they stay in place when there are no group heads to write.
void TMarvoQuery::CompleteHeadRowXML() {
  pugi::xml_node head = Data.document_element().child("headrow");
  if (!head) return;
  CompleteHeadCountsXML(head);
  pugi::xml_node pg = head.child("pivotghead");
  if (!pg) return;
  std::vector<THeadGroup> groups;
  // Group heads need a pivot or at least two fixed rows; otherwise GroupHeadings is not even
  // called. In either failing case the placeholder goes, so that no empty element is left in the
  // head.
  if ((pivot < 0 && rfixedrow < 2) || !GroupHeadings(groups, true)) {
    head.remove_child(pg);
    return;
  }
  for (const auto& gr : groups) {
    pugi::xml_node h = pg.append_child("head");
    h.append_attribute("snno") = gr.snno;
    h.append_attribute("enno") = gr.enno;
    h.append_child("sn").text() = gr.sn;
    h.append_child("ghead").text() = gr.ghead.c_str();
    h.append_child("en").text() = gr.en;
  }
}
