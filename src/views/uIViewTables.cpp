/*
 * Copies a view definition held as XML into relational tables, so that its parts can be read as
 * rows. Both public entry points set enode, iname and icaption, delete the view's old rows and
 * then run the insert steps, which read those members and so depend on that order. A step walks
 * the nodes under enode, picks its own by the "cat" attribute or by element name, and submits
 * their values to a dataset through the static column maps. Apart from the main table, rows go
 * through WriteRow, which turns an exception into a report and a false result.
 */
#include "views/uIViewTables.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uSqlLiteral.h"
#include "metadata/uVxProvider.h"

namespace {

// Tells how the raw text becomes the submitted value. Flag ignores case while ExactFlag wants
// "True" exactly, so "TRUE" is stored as T under Flag and as F under ExactFlag.
enum class Kind { Text, Number, Flag, ExactFlag, Alignment };

// One map entry: the column to fill, the child element whose text fills it, and the conversion.
struct Col {
  const char* column;
  const char* code;
  Kind kind;
};

// A missing or empty property reads as F, as does any text other than "true" in some casing.
std::string Flag(std::string_view v) { return wyv::LowerCase(v) == "true" ? "T" : "F"; }

// The two names must match exactly; anything else, empty text included, becomes N.
std::string DataTypeLetter(std::string_view v) {
  if (v == "Date/Time") return "D";
  if (v == "Character") return "C";
  return "N";
}

// "Right" -> "R": the alignment's first letter fits the one-letter column.
std::string AlignmentLetter(std::string_view v) {
  return v.empty() ? std::string() : std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(v[0]))));
}

// pugixml answers a missing child with a null node whose text is empty, so an absent property
// comes back as "" and needs no test by the caller.
std::string Prop(pugi::xml_node n, const char* code) { return n.child(code).text().get(); }

// The last argument of Submit is the column's type letter. Number passes the raw text on as "n"
// without checking it here.
void SubmitCol(TXDS& ds, const char* column, std::string_view raw, Kind kind) {
  switch (kind) {
    case Kind::Text: ds.Submit(column, raw, "c"); break;
    case Kind::Number: ds.Submit(column, raw, "n"); break;
    case Kind::Flag: ds.Submit(column, Flag(raw), "c"); break;
    case Kind::ExactFlag: ds.Submit(column, raw == "True" ? "T" : "F", "c"); break;
    case Kind::Alignment: ds.Submit(column, AlignmentLetter(raw), "c"); break;
  }
}

// iviewmain after INAME and CAPTION. "a51" to "a55" keep their own meaning
// here (the form-opening and event columns).
const Col kMain[] = {
    {"HEADER1", "b9", Kind::Text},          {"HEADER2", "b10", Kind::Text},
    {"HEADER3", "b11", Kind::Text},         {"GRAND_TOTAL", "a11", Kind::Flag},
    {"DISPLAY_PARAMS", "a57", Kind::Flag},  {"LOAD_TSTRUCT", "a3", Kind::Text},
    {"TRAILING_PAGE", "a4", Kind::Number},  {"PRINTPAGE_TOTAL", "a5", Kind::Flag},
    {"EXPRESSION_SET", "a6", Kind::Text},   {"GROUP_FIELD", "a7", Kind::Text},
    {"LINES_PER_PAGE", "a8", Kind::Number}, {"FONT", "a9", Kind::Text},
    {"ROW_SEPERATOR", "a10", Kind::Flag},   {"CAPTION_COLUMN", "a12", Kind::Text},
    {"FOLDER", "a13", Kind::Text},          {"PRINTER_SETTINGS", "a14", Kind::Text},
    {"OPTION_TYPE", "a15", Kind::Text},     {"TOTAL_SEPERATOR", "a16", Kind::Text},
    {"DOS_GRAPHIC_MODE", "a17", Kind::Text}, {"LINE_SPACE", "a18", Kind::Flag},
    {"CONDENSED", "a19", Kind::Flag},       {"PAGE_FOOTER1", "b12", Kind::Text},
    {"PAGE_FOOTER2", "b13", Kind::Text},    {"PAGE_FOOTER3", "b14", Kind::Text},
    {"REPORT_FOOTER3", "b17", Kind::Text},  {"RECORDID_COLUMN", "a35", Kind::Text},
    {"FILTER_EXPRESSION", "a31", Kind::Text}, {"FACTOR", "a32", Kind::Number},
    {"PRINT_LOGO", "a33", Kind::Flag},      {"HEADING_LINE_SPACE", "a34", Kind::Flag},
    {"DETAILS_IN_FOOTER", "b35", Kind::Flag}, {"NEXT_QUERYNAME", "a36", Kind::Text},
    {"TRANSID", "a37", Kind::Text},         {"PRINTER_NAME", "a38", Kind::Text},
    {"REPORT_STYLE", "a39", Kind::Flag},    {"PRINT_INDEXPAGE", "a40", Kind::Flag},
    {"HIDDEN", "a21", Kind::ExactFlag},     {"ABSOLUTE_CHECK", "a41", Kind::Flag},
    {"HEADING_COLOR", "a42", Kind::Text},   {"HEADING1_FONT", "a43", Kind::Text},
    {"HEADING2_FONT", "a44", Kind::Text},   {"HEADING3_FONT", "a45", Kind::Text},
    {"HEAD_ROWCOLOR", "a46", Kind::Text},   {"HEAD_ROWFONT", "a47", Kind::Text},
    {"ODD_COLOR", "a48", Kind::Text},       {"EVEN_COLOR", "a49", Kind::Text},
    {"ROW_HEIGHT", "a50", Kind::Number},    {"FIXED_ROWS", "a60", Kind::Number},
    {"PAPER_SIZE", "b18", Kind::Text},      {"SOURCE_KEY", "b21", Kind::Text},
    {"ORIENTATION", "b23", Kind::Text},     {"NO_OF_COPIES", "b22", Kind::Number},
    {"OPEN_FORM", "a51", Kind::Text},       {"EXTRACT_DATA", "a52", Kind::Text},
    {"BEFORE_FILL", "a53", Kind::Text},     {"CLICK", "a54", Kind::Text},
    {"DBLCLICK", "a55", Kind::Text},        {"HIDE_FIRSTCOL", "a63", Kind::Flag},
    {"HIDE_COLUMN_LINES", "a64", Kind::Flag},
};

// iviewcols after INAME and ICAPTION; QUERY_NAME ("a1") only for "querycol".
const Col kCols[] = {
    {"F_NAME", "a2", Kind::Text},          {"F_CAPTION", "a3", Kind::Text},
    {"DECIMALS", "a5", Kind::Number},      {"DATATYPE", "a4", Kind::Text},
    {"HIDDEN", "a21", Kind::Flag},         {"EXPRESSION", "a6", Kind::Text},
    {"RUNNING_TOTAL", "a7", Kind::Flag},   {"DISPLAY_TOTAL", "a8", Kind::Flag},
    {"QUERY_NAME", "a1", Kind::Text},      {"NO_REPEAT", "a13", Kind::Flag},
    {"APPLY_COMMA", "a10", Kind::Flag},    {"SET_FACTOR", "a11", Kind::Flag},
    {"ALIGNMENT", "a14", Kind::Alignment}, {"COL_SEPERATOR", "a15", Kind::Flag},
    {"ZERO_OFF", "a16", Kind::Flag},       {"COLOR", "a12", Kind::Text},
    {"FONT", "a9", Kind::Text},            {"DOS_GRAPHICMODE", "a17", Kind::Number},
    {"LINESPACE", "a18", Kind::Text},      {"BEFORE_FILL", "a53", Kind::Text},
    {"CLICK", "a54", Kind::Text},          {"DBLCLICK", "a55", Kind::Text},
    {"TABLE_NAME", "a58", Kind::Text},     {"SEARCH_NAME", "a59", Kind::Text},
    {"GROUP_NO", "a61", Kind::Number},     {"GROUP_HEADING", "a62", Kind::Text},
};

const Col kSubTotals[] = {
    {"KEY_COLUMN", "a1", Kind::Text}, {"HEADER", "a4", Kind::Text},
    {"FOOTER", "a5", Kind::Text},     {"CAPTION", "a12", Kind::Text},
    {"SUBTOTAL_ORDER", "a13", Kind::Text}, {"LINE_SPACE", "a18", Kind::Flag},
    {"PAGESKIP", "a7", Kind::Flag},
};

// Unlike the maps above, these pairs name attributes of the button element, not child elements.
const std::pair<const char*, const char*> kButtonAttrs[] = {
    {"CAPTION", "caption"}, {"HINT", "hint"},         {"IMG", "img"},      {"POSITION", "position"},
    {"FLAT", "flat"},       {"SNAME", "sname"},       {"BCONTAINER", "container"},
    {"ACTION", "action"},   {"BTASK", "task"},        {"BDEF", "def"},     {"CAT", "cat"},
    {"BPARENT", "parent"},  {"TLHW", "tlhw"},         {"FONT", "font"},
};

// The node type test skips text and comments between elements. A node without "cat" compares as
// empty text and so matches none of the categories asked for.
bool IsCat(pugi::xml_node n, std::string_view cat) {
  return n.type() == pugi::node_element && cat == n.attribute("cat").value();
}

// The tables emptied before a view is written. A table that a step fills must be listed here, or
// rows of nodes since removed from the definition would stay behind.
const char* const kTables[] = {"iviewmain",   "iviewcols", "iviewbuttons", "iviewsubtotals",
                               "iviewparams", "iviewsql",  "iviewhyplink", "iviewhypparval"};

}  // namespace

TIViewTables::TIViewTables(TVxProvider* vlx) : vxpro(vlx) {
  // Comes before the first use of the pointer, and also turns away a provider that has no database
  // manager yet.
  if (!vxpro || !vxpro->dbm) throw EVlxError("The view tables need a connected provider");
  cxds = vxpro->dbm->GetXDS();
  ixds = vxpro->dbm->GetXDS();
  ixds->buffered(true);
  Sxds = vxpro->dbm->GetXDS();
  OpenErrorFile();
}

TIViewTables::~TIViewTables() {
  // The try stands inside the loop, so a handle that fails to close does not keep the others open,
  // and no exception leaves the destructor.
  for (auto* h : {&cxds, &ixds, &Sxds}) {
    try {
      if (*h) (*h)->close();
    } catch (...) {
      // Closing never keeps the object from going away.
    }
  }
  if (errorFd_ >= 0) ::close(errorFd_);  // also releases the lock
}

// The first name has no number, the next nine carry 1 to 9. If none can be opened and locked,
// errorFd_ stays -1, errorPath_ stays empty and Report skips the file.
void TIViewTables::OpenErrorFile() {
  const std::string& start = vxpro->gf().StartPath;
  if (start.empty()) return;
  for (int n = 0; n <= 9; ++n) {
    std::filesystem::path p = std::filesystem::path(start) /
                              ("iviewtbl_service" + (n ? std::to_string(n) : std::string()) + ".txt");
    // The flags leave out O_TRUNC on purpose of order: the file may belong to another holder, so
    // it is emptied by ftruncate only once the lock is held.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) continue;
    // LOCK_NB makes a held file fail at once instead of waiting, and the loop moves on to the next
    // name.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
      ::close(fd);
      continue;
    }
    // The descriptor has to stay open, because the lock ends when it is closed.
    errorFd_ = fd;
    errorPath_ = p;
    return;
  }
}

std::string TIViewTables::Lit(std::string_view v) const {
  return wyv::SqlLiteral(*vxpro->dbm->Connection, v);
}

// The step name goes to the debug log; the message callback and the error file get the message
// alone.
void TIViewTables::Report(std::string_view step, std::string_view message) {
  TGeneralFunctions& gf = vxpro->gf();
  gf.DoDebug.Log(gf.Vlx_logstr + "\\uIViewTables\\" + std::string(step) + " - " + std::string(message));
  if (gf.DoDebug.Msg) gf.DoDebug.Msg(message);
  if (errorFd_ >= 0) {
    std::string line(message);
    line += "\r\n";
    std::size_t off = 0;
    // write may take fewer bytes than asked, so the loop goes on from the offset reached until the
    // line is out.
    while (off < line.size()) {
      ssize_t w = ::write(errorFd_, line.data() + off, line.size() - off);
      if (w <= 0) break;  // a full disk loses the line, never the mirror
      off += static_cast<std::size_t>(w);
    }
  }
}

void TIViewTables::InsertIntoIViewTables() {
  if (!enode) throw EVlxError("No view definition to store into the view tables");
  // iname must be set before the delete, which binds it, and before the steps, which use it as the
  // key.
  iname = enode.attribute("name").value();
  icaption = enode.attribute("caption").value();
  DeleteRecordsInIviewTables();
  MirrorSteps();
}

// The steps need enode, iname and icaption. They catch the failures of their own rows, so a view
// whose main row fails still gets its columns, buttons and the rest.
void TIViewTables::MirrorSteps() {
  InsertIntoIViewMainTable();
  InsertIntoIViewColsTable();
  InsertIntoIviewSubTotalsTable();
  InsertIntoIviewButtonsTable();
  InsertIntoIviewParamsTable();
  InsertIntoIviewSqlTable();
  InsertIntoIviewHyperlinksTable();
}

void TIViewTables::UpdateIViewTables() {
  ixds->close();
  ixds->CDS.CommandText = "select distinct name from iviews";
  ixds->open();
  std::vector<std::string> names;
  // The names are read out in full and the query closed before any view is handled, so no read on
  // iviews stays open while the tables are written.
  for (; !ixds->eof(); ixds->next()) names.push_back(ixds->fieldbyname("name").AsString());
  ixds->close();
  for (const std::string& n : names) {
    try {
      // vxml is a member because enode is just a handle into the document, which has to live as
      // long as enode is used. After the run enode still points into the last view loaded.
      vxml = vxpro->GetStructure("iviews", n, "", "");
      enode = vxml->document_element();
      // The stored name steps in when the root has no name attribute; an attribute that is present
      // but empty is taken as it stands.
      iname = enode.attribute("name") ? enode.attribute("name").value() : n;
      icaption = enode.attribute("caption").value();
      DeleteRecordsInIviewTables();
      if (pnlBtm) pnlBtm("Storing Values to " + n + "(IView) tables");
      MirrorSteps();
    } catch (const std::exception& e) {
      // InsertIntoIViewMainTable clears errorstr when it starts, so this text lasts until a
      // following view gets that far.
      errorstr = e.what();
      Report("UpdateIViewTables", e.what());
    }
  }
}

void TIViewTables::DeleteRecordsInIviewTables() {
  for (const char* t : kTables) {
    // A table whose delete fails is reported and the others are still emptied. Closing in the
    // handler readies the shared handle for the next statement.
    try {
      cxds->close();
      cxds->SqlText(std::string("delete from ") + t + " where iname = :iname");
      cxds->parambyname("iname").AsString(iname);
      cxds->execsql();
      cxds->close();
    } catch (const std::exception& e) {
      cxds->close();
      Report("DeleteRecordsInIviewTables", e.what());
    }
  }
}

// Has its own error handling instead of WriteRow because it also keeps the failure text in
// errorstr.
void TIViewTables::InsertIntoIViewMainTable() {
  errorstr.clear();
  try {
    pugi::xml_node v = enode.child("iview");
    if (!v) throw EVlxError("The view " + iname + " has no iview node");
    cxds->ClearEdit();
    cxds->Submit("INAME", iname, "c");
    cxds->Submit("CAPTION", icaption, "c");
    for (const Col& c : kMain) {
      pugi::xml_node p = v.child(c.code);
      // All properties of the map must be present. One missing child raises before AddOrEdit, so
      // no main row is written; the old one was deleted earlier. An element that is present but
      // empty is accepted.
      if (!p) throw EVlxError(std::string("The property ") + c.code + " is missing in the view " + iname);
      SubmitCol(*cxds, c.column, p.text().get(), c.kind);
    }
    // These two may be absent. Their column is then left out of the row instead of being stored as
    // F.
    if (v.child("a65")) SubmitCol(*cxds, "SH_GRAPH", Prop(v, "a65"), Kind::Flag);
    if (v.child("a66")) SubmitCol(*cxds, "FITTOPAGE", Prop(v, "a66"), Kind::Flag);
    cxds->AddOrEdit("iviewmain", "INAME =" + Lit(iname));
    cxds->close();
  } catch (const std::exception& e) {
    cxds->close();
    errorstr = e.what();
    Report("InsertIntoIViewMainTable", e.what());
  }
}

// fill submits the columns and answers the rest of the key, beginning with " and ". For view sales
// and column qty the key reads INAME ='sales' and F_NAME ='qty'. Nodes that share a key end up as
// one row, holding the values of the later one.
bool TIViewTables::WriteRow(TXDS& ds, const char* step, const char* table, std::string_view view,
                            const std::function<std::string()>& fill) {
  try {
    // Drops values left from an earlier row, which matters when that row failed halfway on the
    // same dataset.
    ds.ClearEdit();
    ds.Submit("INAME", view, "c");
    // fill has to run before AddOrEdit, since it supplies both the values and the key. A throw
    // inside it is caught here as well.
    const std::string key = "INAME =" + Lit(view) + fill();
    ds.AddOrEdit(table, key);
    ds.close();
    return true;
  } catch (const std::exception& e) {
    ds.close();
    Report(step, e.what());
    return false;
  }
}

void TIViewTables::InsertIntoIViewColsTable() {
  for (pugi::xml_node n = enode.first_child(); n; n = n.next_sibling()) {
    const bool querycol = IsCat(n, "querycol");
    if (!querycol && !IsCat(n, "column")) continue;
    // The lambda captures by reference; that holds because WriteRow calls it before returning and
    // does not keep it.
    WriteRow(*cxds, "InsertIntoIViewColsTable", "iviewcols", iname, [&] {
      cxds->Submit("ICAPTION", icaption, "c");
      for (const Col& c : kCols) {
        if (std::string_view(c.column) == "QUERY_NAME" && !querycol) continue;
        // Takes this column out of the general path: the definition holds a type name, which is
        // cut to one letter here, whatever kind the map gives.
        if (std::string_view(c.column) == "DATATYPE") {
          cxds->Submit(c.column, DataTypeLetter(Prop(n, c.code)), "c");
          continue;
        }
        SubmitCol(*cxds, c.column, Prop(n, c.code), c.kind);
      }
      // The key uses the property a2, not the element's name, so a2 is what tells the columns of a
      // view apart.
      return " and F_NAME =" + Lit(Prop(n, "a2"));
    });
  }
}

void TIViewTables::InsertIntoIviewSubTotalsTable() {
  for (pugi::xml_node n = enode.first_child(); n; n = n.next_sibling()) {
    if (!IsCat(n, "subtotals")) continue;
    WriteRow(*cxds, "InsertIntoIviewSubTotalsTable", "iviewsubtotals", iname, [&] {
      for (const Col& c : kSubTotals) SubmitCol(*cxds, c.column, Prop(n, c.code), c.kind);
      // Subtotals of a view are told apart by their key column, so two nodes with the same a1
      // share one row.
      return " and KEY_COLUMN =" + Lit(Prop(n, "a1"));
    });
  }
}

void TIViewTables::InsertIntoIviewButtonsTable() {
  // A definition without a toolbar (a personal list view) has no buttons.
  pugi::xml_node comps = enode.child("comps");
  for (pugi::xml_node b = comps.first_child(); b; b = b.next_sibling()) {
    // There is no category test here: each element under comps becomes a row, and the CAT column
    // tells the kinds apart.
    if (b.type() != pugi::node_element) continue;
    WriteRow(*cxds, "InsertIntoIviewButtonsTable", "iviewbuttons", iname, [&] {
      cxds->Submit("BUTTON_NAME", b.name(), "c");
      // An attribute the button lacks is submitted as empty text and raises no error.
      for (const auto& [column, attr] : kButtonAttrs) cxds->Submit(column, b.attribute(attr).value(), "c");
      return " and BUTTON_NAME =" + Lit(b.name());
    });
  }
}

void TIViewTables::InsertIntoIviewParamsTable() {
  for (pugi::xml_node n = enode.first_child(); n; n = n.next_sibling()) {
    if (!IsCat(n, "params")) continue;
    WriteRow(*cxds, "InsertIntoIviewParamsTable", "iviewparams", iname, [&] {
      cxds->Submit("PNAME", Prop(n, "a0"), "c");
      cxds->Submit("PCAPTION", Prop(n, "a2"), "c");
      cxds->Submit("DTYPE", DataTypeLetter(Prop(n, "a4")), "c");
      // The node a6 serves twice: its "sugg" attribute is the flag, its text is the expression
      // stored in EXP.
      cxds->Submit("SUGGESTIVE", Flag(n.child("a6").attribute("sugg").value()), "c");
      cxds->Submit("EXP", Prop(n, "a6"), "c");
      cxds->Submit("VAL_EXP", Prop(n, "a10"), "c");
      cxds->Submit("HIDDEN", Flag(Prop(n, "a21")), "c");
      cxds->Submit("DECIMALS", Prop(n, "a5"), "n");
      cxds->Submit("VALUE", Prop(n, "a56"), "c");
      cxds->Submit("MOE", Prop(n, "a13"), "c");
      cxds->Submit("SCRIPTTEXT", Prop(n, "a11"), "c");
      cxds->Submit("BLOBNO", "1", "n");
      cxds->Submit("DEPS", Prop(n, "a15"), "c");
      cxds->Submit("MULTISELECT", Flag(Prop(n, "a9")), "c");
      // "a14" is the dynamic-parameter flag and "a12" the save-value flag.
      cxds->Submit("DYNAMIC_PARAM", Flag(Prop(n, "a14")), "c");
      cxds->Submit("QUERY_NAME", Prop(n, "a1"), "c");
      cxds->Submit("SAVE_VALUE", Flag(Prop(n, "a12")), "c");
      return " and PNAME =" + Lit(Prop(n, "a0"));
    });
  }
}

void TIViewTables::InsertIntoIviewSqlTable() {
  for (pugi::xml_node n = enode.first_child(); n; n = n.next_sibling()) {
    // SQL and expression nodes share one table, so the key below needs both the task and the type.
    if (!IsCat(n, "sql") && !IsCat(n, "expr")) continue;
    WriteRow(*cxds, "InsertIntoIviewSqlTable", "iviewsql", iname, [&] {
      pugi::xml_node a2 = n.child("a2");
      std::string script;
      // A script is kept either as one text or as one child element per line, and a child l0 marks
      // the second form. Then all element children are taken in document order, whatever their
      // names. Lines "select a" and "from b" become one text with a carriage return and line feed
      // after each, the last included; the one-text form gets none added.
      if (a2.child("l0")) {
        // The list is a member, so without this the lines of the previous script would come first.
        SQL_LIST.Clear();
        for (pugi::xml_node l = a2.first_child(); l; l = l.next_sibling())
          if (l.type() == pugi::node_element) SQL_LIST.Add(l.text().get());
        for (const std::string& line : SQL_LIST) script += line + "\r\n";
      } else {
        script = a2.text().get();
      }
      cxds->Submit("SCRIPTTEXT", script, "c");
      cxds->Submit("TYPE", Prop(n, "a4"), "c");
      cxds->Submit("TASK", Prop(n, "a1"), "c");
      cxds->Submit("BLOBNO", "1", "n");
      cxds->Submit("RELATION_FIELD", Prop(n, "a3"), "c");
      return " and TASK =" + Lit(Prop(n, "a1")) + " and TYPE =" + Lit(Prop(n, "a4"));
    });
  }
}

void TIViewTables::InsertIntoIviewHyperlinksTable() {
  for (pugi::xml_node n = enode.first_child(); n; n = n.next_sibling()) {
    if (!IsCat(n, "hyperlinks")) continue;
    // A failing link ends the rest of its section.
    for (pugi::xml_node h = n.first_child(); h; h = h.next_sibling()) {
      if (h.type() != pugi::node_element) continue;
      // The link's own row is written first, and the result decides whether its parameters follow.
      const bool written = WriteRow(*cxds, "InsertIntoIviewHyperlinksTable", "iviewhyplink", iname, [&] {
        cxds->Submit("HYPNAME", h.name(), "c");
        cxds->Submit("SNAME", h.attribute("sname").value(), "c");
        cxds->Submit("HYPSOURCE", h.attribute("source").value(), "c");
        cxds->Submit("POPUP", Flag(h.attribute("pop").value()), "c");
        cxds->Submit("HYPREFRESH", Flag(h.attribute("refresh").value()), "c");
        cxds->Submit("LOADNAME", Flag(h.attribute("load").value()), "c");
        return " and HYPNAME =" + Lit(h.name());
      });
      // Leaves the inner loop only, so the parameters of this link are skipped too, while a
      // further hyperlinks section is still handled.
      if (!written) break;
      InsertIntoIviewHypParValTable(iname, h.name(), h);
    }
  }
}

// Writes through Sxds, which keeps this work apart from the link rows on cxds. The key is view,
// link and field, and a parameter that fails does not stop the next.
void TIViewTables::InsertIntoIviewHypParValTable(std::string_view viewName, std::string_view hypName,
                                                 pugi::xml_node link) {
  for (pugi::xml_node p = link.first_child(); p; p = p.next_sibling()) {
    if (p.type() != pugi::node_element) continue;
    WriteRow(*Sxds, "InsertIntoIviewHypParValTable", "iviewhypparval", viewName, [&] {
      Sxds->Submit("HYPNAME", hypName, "c");
      Sxds->Submit("FIELD", p.attribute("n").value(), "c");
      Sxds->Submit("PARVALUE", p.attribute("v").value(), "c");
      return " and HYPNAME =" + Lit(hypName) + " and FIELD =" + Lit(p.attribute("n").value());
    });
  }
}
