/*
 * Builds the blank view-definition template in memory from constant tables, one table row per
 * property code. ConstructXML creates the document and then calls the section methods in turn.
 * They open a section through AddSection, which leaves the new element in pnode, and pass their
 * rows to AddProp, which writes them under that element. The members xml and pnode are the state
 * shared between these steps, so the document must exist before a section is opened, and the
 * section before its rows are added. The order of the calls and of the table rows is the order of
 * the elements in the result.
 */
#include "views/uiViewXML.h"

#include <memory>

namespace {

// The tables fill this struct by position, and its fields stand in the order of AddProp's
// parameters after the node. A field must never be null, because each one is turned into a
// string_view, which reads up to the terminating zero; use "" for a value that is absent.
struct Prop {
  const char* code;
  const char* cap;
  const char* type;
  const char* desc;
  // An empty default leaves the element without text, whereas "0" or "False" is written as its
  // text.
  const char* def;
  // Written unchanged as the "hide" attribute; the tables use "t" and "f".
  const char* hide;
};

// Goes into the "desc" attribute exactly as it stands, with its leading mark and comma. Nothing in
// this code splits the list, so a change here changes the text of every property that uses it.
constexpr const char* kTF = "!True,False";

// The "iview" section. "a51" is first the caption column and then, in the
// same place, the hidden page size: the later values stand.
const Prop kIView[] = {
    {"a0", "Name", "accept", "iview", "iView1", "f"},
    {"a2", "Caption", "accept", "", "iView1", "f"},
    {"a3", "LoadTStruct", "select", "", "", "f"},
    {"a4", "TrailingSpace", "accept", "", "0", "f"},
    {"a5", "PrintPageTotal", "select", kTF, "True", "f"},
    {"a6", "ExpressionSet", "accept", "", "", "f"},
    {"a7", "GroupField", "select", "", "", "f"},
    {"a8", "LinesPerPage", "accept", "", "0", "f"},
    {"a9", "Font", "others", "fonddialog", "", "f"},
    {"a10", "RowSeparator", "select", kTF, "False", "f"},
    {"a11", "GrandTotal", "select", kTF, "False", "f"},
    {"a12", "CaptionColumn", "select", "", "", "f"},
    {"a13", "Folder", "select", "folders", "", "f"},
    {"a14", "PrinterSettings", "others", "printdialog", "", "f"},
    {"a15", "OptionType", "select", "!,Query,TreeQuery,RefQuery,Report,FormReport", "", "f"},
    {"a16", "TotalSeparator", "select", "", "", "f"},
    {"a17", "DosGraphicMode", "select", "!Enabled,Disabled", "Enabled", "f"},
    {"a18", "LineSpace", "select", kTF, "False", "f"},
    {"a19", "Condensed", "select", kTF, "False", "f"},
    {"a51", "CaptionColumn", "select", "", "", "f"},
    {"a52", "CaptionColumn", "select", "", "", "f"},
    {"a53", "CaptionColumn", "select", "", "", "f"},
    {"a54", "CaptionColumn", "select", "", "", "f"},
    {"a55", "CaptionColumn", "select", "", "", "f"},
    {"a57", "DisplayParam", "select", kTF, "False", "f"},
    {"a63", "DisplayParam", "select", kTF, "False", "f"},
    {"a64", "DisplayParam", "select", kTF, "False", "f"},
    {"b9", "reportheading1", "accept", "", "", "f"},
    {"b10", "reportheading2", "accept", "", "", "f"},
    {"b11", "reportheading3", "accept", "", "", "f"},
    {"b12", "pagefooter1", "accept", "", "", "f"},
    {"b13", "pagefooter2", "accept", "", "", "f"},
    {"b14", "pagefooter3", "accept", "", "", "f"},
    {"b15", "reportfooter1", "accept", "", "", "f"},
    {"b16", "reportfooter2", "accept", "", "", "f"},
    {"b17", "reportfooter3", "accept", "", "", "f"},
    {"b35", "detailsinfooter", "select", kTF, "False", "f"},
    {"b36", "headeralign", "select", "Center,Right,Left", "Center", "f"},
    {"b37", "footeralign", "select", "Center,Right,Left", "Center", "f"},
    {"a31", "FilterExpression", "accept", "", "", "t"},
    {"a32", "Factor", "accept", "", "1", "t"},
    {"a33", "PrintLogo", "select", kTF, "False", "t"},
    {"a34", "HeadingLineSpace", "select", kTF, "False", "t"},
    {"a35", "RecordIdColumn", "accept", "", "", "t"},
    {"a36", "NextQueryName", "accept", "", "", "t"},
    {"a37", "TransId", "accept", "", "", "t"},
    {"a38", "PrinterName", "accept", "", "", "t"},
    {"a39", "ReportStyle", "select", kTF, "False", "t"},
    {"a40", "PrintIndexPage", "select", kTF, "False", "t"},
    {"a21", "Hidden", "select", kTF, "False", "t"},
    {"a41", "AbsoluteCheck", "select", kTF, "False", "t"},
    {"a42", "HeadingColor", "accept", "", "clskyblue", "t"},
    {"a43", "Heading1Font", "accept", "", "[Tahoma,9,clBlack,,True,False,False,False]", "t"},
    {"a44", "Heading2Font", "accept", "", "[Tahoma,8,clBlack,,True,False,False,False]", "t"},
    {"a45", "Heading3Font", "accept", "", "[Tahoma,8,clBlack,,True,False,False,False]", "t"},
    {"a46", "HeadRowColor", "accept", "", "$00F3AFA0", "t"},
    {"a47", "HeadRowFont", "accept", "", "[Tahoma,8,clBlack,,True,False,False,False]", "t"},
    {"a48", "OddRowColor", "accept", "", "$00EEF1F2", "t"},
    {"a49", "EvenRowColor", "accept", "", "$00E2E8E9", "t"},
    {"a50", "RowHeight", "accept", "", "18", "t"},
    {"a60", "Fixedrows", "accept", "", "1", "f"},
    {"b18", "", "", "", "", "f"},
    {"b21", "", "", "", "", "f"},
    {"b23", "", "", "", "", "f"},
    {"b22", "", "", "", "", "f"},
    {"b38", "ViewType", "select", "!Classic,Interactive", "Classic", "f"},
    {"b39", "CachingType", "select", "!None,InMemory,Session", "None", "f"},
    {"a51", "pagesize", "accept", "", "", "t"},
};

// As an example of a finished row, "a1" becomes an element a1 with cap "QueryName", type "accept",
// an empty desc, hide "f" and the text "sqlid".
const Prop kSql[] = {
    {"a1", "QueryName", "accept", "", "sqlid", "f"},
    {"a2", "SqlText", "others", "sqltext", "", "f"},
    {"a3", "RelationField", "accept", "", "", "f"},
    {"a4", "SqlType", "Select", "!ReportSQL,ParamSQL,UtilSQL,FunctionSQL,TreeSQL", "ReportSQL", "f"},
};

// "querycol" and "column" share their codes; "column" lacks "a1" and has
// four other values (marked by the column entries below).
struct ColProp {
  // The complete row as "querycol" takes it; "column" starts from the same values.
  Prop p;
  // True leaves the row out of "column" altogether.
  bool querycolOnly;
  // Null and "" differ here: null falls back to p.desc, while "" would replace it with an empty
  // text.
  const char* colDesc;  // non-null: "column"'s own desc
  // The same rule as for colDesc. For "a4" the "querycol" default is "Numeric" and the "column"
  // default "Character".
  const char* colDef;   // non-null: "column"'s own default
};

// The row order is the element order in both sections, so it is not sorted by code: "a2" and "a3"
// come before "a1". A row added here appears in both sections unless querycolOnly is set. The last
// row, "a69", has empty values but still yields an element with four empty attributes.
const ColProp kCols[] = {
    {{"a2", "ColumnName", "accept", "sqlcolumn", "", "f"}, false, "column", nullptr},
    {{"a3", "ColumnHeading", "accept", "", "", "f"}, false, nullptr, nullptr},
    {{"a1", "QueryName", "accept", "", "", "f"}, true, nullptr, nullptr},
    {{"a4", "DataType", "select", "!Numeric,Character,Date/Time", "Numeric", "f"}, false, nullptr, "Character"},
    {{"a5", "Decimals", "accept", "", "0", "f"}, false, nullptr, nullptr},
    {{"a6", "Expression", "others", "exprdialog", "", "f"}, false, nullptr, "0"},
    {{"a7", "RunningTotal", "select", kTF, "False", "f"}, false, nullptr, nullptr},
    {{"a8", "DisplayTotal", "select", kTF, "True", "f"}, false, nullptr, nullptr},
    {{"a21", "Hidden", "select", kTF, "False", "f"}, false, nullptr, nullptr},
    {{"a13", "NoRepeat", "select", kTF, "False", "f"}, false, nullptr, nullptr},
    {{"a10", "ApplyComma", "select", kTF, "False", "f"}, false, nullptr, "True"},
    {{"a11", "SetFactor", "select", kTF, "False", "f"}, false, nullptr, nullptr},
    {{"a12", "Color", "others", "colordialog", "Clwindow", "f"}, false, nullptr, nullptr},
    {{"a9", "Font", "others", "fonddialog", "[Arial,8,clBlack,,False,False,False,False]", "f"}, false, nullptr, nullptr},
    {{"a14", "Alignment", "select", "!Right,Left,Centre", "Left", "f"}, false, nullptr, nullptr},
    {{"a15", "ColSeparator", "select", kTF, "True", "f"}, false, nullptr, nullptr},
    {{"a16", "ZeroOff", "select", kTF, "False", "f"}, false, nullptr, nullptr},
    {{"a17", "ColumnWidth", "accept", "", "80", "f"}, false, nullptr, nullptr},
    {{"a18", "DisplayExpression", "others", "displayexprdialog", "", "f"}, false, nullptr, nullptr},
    {{"a19", "ComputePost", "select", kTF, "False", "f"}, false, nullptr, nullptr},
    {{"a53", "BeforeFill", "select", "", "", "f"}, false, nullptr, nullptr},
    {{"a54", "Click", "select", "", "", "f"}, false, nullptr, nullptr},
    {{"a55", "DblClick", "select", "", "", "f"}, false, nullptr, nullptr},
    {{"a58", "TableName", "accept", "", "", "f"}, false, nullptr, nullptr},
    {{"a59", "SearchName", "accept", "", "", "f"}, false, nullptr, nullptr},
    {{"a61", "GroupNo", "accept", "", "0", "f"}, false, nullptr, nullptr},
    {{"a62", "GroupHeading", "accept", "", "", "f"}, false, nullptr, nullptr},
    {{"a69", "", "", "", "", "f"}, false, nullptr, nullptr},
};

// A code has its meaning within one section only. "a9" is MultiSelect here and Font in "iview";
// "a5" is Decimals here and PrintPageTotal there. Check a new code against the rows of this table,
// because a repeated one would overwrite the earlier row instead of adding another.
const Prop kParams[] = {
    {"a1", "QueryName", "accept", "", "", "f"},
    {"a0", "Name", "accept", "param", "", "f"},
    {"a2", "ParamCaption", "accept", "", "", "f"},
    {"a4", "DataType", "select", "!Numeric,Character,Date/Time", "", "f"},
    {"a9", "MultiSelect", "select", "!False", "False", "f"},
    {"a6", "Expression", "others", "exprdialog", "", "f"},
    {"a10", "ValidateExpression", "others", "validateexprdialog", "", "f"},
    {"a21", "Hidden", "select", kTF, "False", "f"},
    {"a11", "ParamSqlName", "accept", "", "", "f"},
    {"a5", "Decimals", "accept", "", "0", "f"},
    {"a12", "SaveValue", "select", kTF, "True", "f"},
    {"a14", "DynamicParam", "select", kTF, "False", "f"},
    {"a56", "pvalue", "accept", "", "", "f"},
    {"a13", "ModeOfEntry", "others", "mof", "accept", "t"},
    {"a15", "Dependencies", "accept", "", "", "t"},
};

// "a12" is first the caption column, then the line separator in its place.
const Prop kSubTotals[] = {
    {"a1", "BlockedColumn", "select", "blockedcolumn", "", "f"},
    {"a12", "CaptionColumn", "select", "captioncolumn", "", "f"},
    {"a4", "HeaderCaption", "accept", "", "", "f"},
    {"a5", "FooterCaption", "accept", "", "", "f"},
    {"a18", "LineSpace", "select", kTF, "False", "f"},
    {"a7", "PageSkip", "select", kTF, "False", "f"},
    {"a10", "OpCaption", "accept", "", "", "t"},
    {"a11", "ClCaption", "accept", "", "", "t"},
    {"a13", "TotalOrder", "accept", "", "1", "t"},
    {"a12", "LineSeperator", "select", kTF, "False", "t"},
};

// No code occurs twice here, so the five rows give five elements in this order.
const Prop kButtons[] = {
    {"a0", "Caption", "accept", "", "button1", "f"},
    {"a21", "Hidden", "select", kTF, "False", "f"},
    {"a3", "Details", "others", "detaildialog", "", "f"},
    {"a15", "OptionType", "select", kTF, "False", "f"},
    {"a5", "OptionValue", "select", kTF, "False", "f"},
};

}  // namespace

void TiViewXML::AddProp(pugi::xml_node node, std::string_view code, std::string_view cap,
                        std::string_view type, std::string_view desc, std::string_view deftext,
                        std::string_view hide) {
  // pugixml takes names as zero-terminated strings, which a string_view does not promise, hence
  // the copy.
  const std::string c(code);
  // The search covers the direct children of node, so an equal code in another section is not
  // touched. For the second "a51" of "iview" it finds the element placed after "a19", which then
  // ends up with cap "pagesize" and hide "t" in that early position.
  pugi::xml_node n = node.child(c.c_str());
  if (!n) n = node.append_child(c.c_str());
  // Reusing an existing attribute keeps the order cap, type, desc, hide when a code is written a
  // second time; appending blindly would leave two attributes of one name.
  auto set = [&n](const char* attr, std::string_view v) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) a = n.append_attribute(attr);
    a.set_value(std::string(v).c_str());
  };
  set("cap", cap);
  set("type", type);
  set("desc", desc);
  set("hide", hide);
  // The text has to be removed here, not just left unwritten: a repeated code with an empty
  // default would otherwise keep the default of its first row.
  if (deftext.empty()) {
    n.remove_children();
  } else {
    n.text().set(std::string(deftext).c_str());
  }
}

// Appends without looking for an element of that name, so a second call with the same section
// would give a second element. The document must already have its root.
void TiViewXML::AddSection(std::string_view section) {
  pnode = xml->document_element().append_child(std::string(section).c_str());
}

void TiViewXML::AddIViewProps() {
  AddSection("iview");
  for (const Prop& p : kIView) AddProp(pnode, p.code, p.cap, p.type, p.desc, p.def, p.hide);
}

void TiViewXML::AddSQLProps() {
  AddSection("sql");
  for (const Prop& p : kSql) AddProp(pnode, p.code, p.cap, p.type, p.desc, p.def, p.hide);
}

// Takes p alone and ignores colDesc and colDef, which belong to "column".
void TiViewXML::AddQueryColProps() {
  AddSection("querycol");
  for (const ColProp& c : kCols)
    AddProp(pnode, c.p.code, c.p.cap, c.p.type, c.p.desc, c.p.def, c.p.hide);
}

void TiViewXML::AddColumnProps() {
  AddSection("column");
  for (const ColProp& c : kCols) {
    if (c.querycolOnly) continue;
    // Picks the column's own value where there is one. "a10" therefore gets the default "True"
    // here and "False" in "querycol", while "a5" gets "0" in both.
    AddProp(pnode, c.p.code, c.p.cap, c.p.type, c.colDesc ? c.colDesc : c.p.desc,
            c.colDef ? c.colDef : c.p.def, c.p.hide);
  }
}

void TiViewXML::AddParamProps() {
  AddSection("params");
  for (const Prop& p : kParams) AddProp(pnode, p.code, p.cap, p.type, p.desc, p.def, p.hide);
}

void TiViewXML::AddSubTotalProps() {
  AddSection("subtotals");
  for (const Prop& p : kSubTotals) AddProp(pnode, p.code, p.cap, p.type, p.desc, p.def, p.hide);
}

void TiViewXML::AddButtonProps() {
  AddSection("buttons");
  for (const Prop& p : kButtons) AddProp(pnode, p.code, p.cap, p.type, p.desc, p.def, p.hide);
}

TXMLDocumentRef TiViewXML::ConstructXML() {
  // A fresh document each time, not a cleared one, since a caller may still hold the result of an
  // earlier call.
  xml = std::make_shared<pugi::xml_document>();
  // The sections are appended to the document element, so the root must be there before the first
  // of them.
  xml->load_string("<root></root>");
  // These seven calls fix the order of the sections under the root; swapping two changes the text
  // of the template.
  AddIViewProps();
  AddSQLProps();
  AddQueryColProps();
  AddColumnProps();
  AddParamProps();
  AddSubTotalProps();
  AddButtonProps();
  // A node handle does not own its node. Clearing it leaves no pointer into a document that the
  // caller now shares and may change.
  pnode = pugi::xml_node();
  return xml;
}
