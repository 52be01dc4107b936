// The list-view builder: columns, SQL, parameters, hyperlinks, and the
// toolbar and default tasks of the shared list view.
#include "views/uListView.h"

#include <algorithm>

#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "views/uiViewXML.h"

namespace {

// An empty value removes all children, elements included, so the node is left bare. The copy into
// a std::string supplies the closing null that pugixml needs and a string_view may lack.
void SetText(pugi::xml_node n, std::string_view v) {
  if (v.empty()) {
    n.remove_children();
  } else {
    n.text().set(std::string(v).c_str());
  }
}

// Reuses an attribute that is already there, so repeated calls do not pile up duplicates.
void SetAttr(pugi::xml_node n, const char* attr, std::string_view v) {
  pugi::xml_attribute a = n.attribute(attr);
  if (!a) a = n.append_attribute(attr);
  a.set_value(std::string(v).c_str());
}

bool IsCat(pugi::xml_node n, std::string_view cat) {
  return n.type() == pugi::node_element && cat == n.attribute("cat").value();
}

// Children of a node, to be removed while walking them.
std::vector<pugi::xml_node> Children(pugi::xml_node n) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) out.push_back(c);
  return out;
}

struct Button {
  const char* hint;
  const char* img;
  const char* task;
  const char* needs;  // component the structure must offer; null: always
};

// The position in the table fixes the element name: the first entry becomes btn1, the last btn8.
const Button kListButtons[8] = {
    {"Tasks", "tasks.bmp", "tasks", "Tasks"},
    {"Find", "find.bmp", "find", nullptr},
    {"Print", "print.bmp", "print", "Print"},
    {"Page Setup / Printer Setting", "printersetting.bmp", "printersetting", nullptr},
    {"Preview", "preveiw.bmp", "preview", "Preview"},
    {"View", "view.bmp", "view", nullptr},
    {"Delete", "delete.bmp", "delete", "Remove"},
    {"New", "new.bmp", "new", "New"},
};

const Button kViewButtons[6] = {
    {"Print", "print.bmp", "print", nullptr},
    {"Preview", "preveiw.bmp", "preview", nullptr},
    {"Page Setup / Printer Setting", "printersetting.bmp", "printersetting", nullptr},
    {"View", "view.bmp", "view", nullptr},
    {"Find", "find.bmp", "find", nullptr},
    {"Tasks", "tasks.bmp", "tasks", nullptr},
};

constexpr const char* kHeadFont = "Tahoma,12,clWindowText,tfff";

// One button; the list-view panel writes "flat" right after "caption", the
// plain panel right after "position".
void AppendButton(pugi::xml_node comps, int slot, const Button& b, bool listPanel) {
  pugi::xml_node n = comps.append_child(("btn" + std::to_string(slot)).c_str());
  n.append_attribute("caption") = "";
  if (listPanel) n.append_attribute("flat") = "True";
  n.append_attribute("hint") = b.hint;
  n.append_attribute("img") = b.img;
  n.append_attribute("position") = "Left";
  if (!listPanel) n.append_attribute("flat") = "True";
  n.append_attribute("sname") = "";
  n.append_attribute("container") = "";
  n.append_attribute("action") = "";
  n.append_attribute("task") = b.task;
  n.append_attribute("def") = "right";
  n.append_attribute("cat") = "btn";
  n.append_attribute("parent") = "btnPanel";
  n.append_attribute("tlhw") = "7,1,20,20";
  n.append_attribute("font") = "Tahoma,8,clWindowText,ffff";
}

void AppendHeading(pugi::xml_node comps, std::string_view caption, const char* parent,
                   std::string_view font) {
  pugi::xml_node h = comps.append_child("x__head");
  h.append_attribute("caption") = std::string(caption).c_str();
  h.append_attribute("cat") = "txt";
  h.append_attribute("parent") = parent;
  h.append_attribute("align") = "none";
  h.append_attribute("def") = "left";
  h.append_attribute("tlhw") = "7,5,24,75";
  h.append_attribute("font") = std::string(font).c_str();
}

}  // namespace

// Keeps the template document in dxml, because dnode is a mere handle into it and AddTemplateProps
// reads from it later.
TListView::TListView() {
  TiViewXML t;
  dxml = t.ConstructXML();
  dnode = dxml->document_element();
}

void TListView::RequireInit(const char* what) const {
  if (!enode) throw EVlxError(std::string(what) + " needs Init first: the list view has no definition");
}

void TListView::Init() {
  if (!xml) throw EVlxError("The list view " + name + " has no definition document to edit");
  // enode has to be set before the toolbar and tasks are added, since both are created under it.
  // An empty document gets a root element first.
  enode = xml->document_element();
  if (!enode) enode = xml->append_child("root");
  if (uname == "all") {
    AddComps();
    AddDTasks();
  }
}

// Also moves pnode, the node that SetProp writes to. A run of SetProp calls therefore belongs to
// the last FindOrAdd, and any call that looks up another node redirects the ones after it.
pugi::xml_node TListView::FindOrAdd(std::string_view nodeName, bool& added) {
  const std::string n(nodeName);
  pnode = enode.child(n.c_str());
  added = !pnode;
  if (added) pnode = enode.append_child(n.c_str());
  return pnode;
}

void TListView::FindOrAddColumn(std::string_view colName, std::string_view width) {
  bool added = false;
  FindOrAdd(colName, added);
  if (!added) return;  // an existing column keeps its width
  SetAttr(pnode, "cat", "querycol");
  // Must come before the SetProp calls: the template is appended without a lookup, and SetProp
  // then overwrites the copied child. The other way round the node would hold two children of the
  // same name.
  AddTemplateProps("querycol", pnode);
  SetProp("a17", width);
}

void TListView::SetProp(std::string_view code, std::string_view value) {
  const std::string c(code);
  pugi::xml_node p = pnode.child(c.c_str());
  if (!p) p = pnode.append_child(c.c_str());
  SetText(p, value);
}

// Copies the name and text of the template's elements, but not their attributes. It appends
// blindly, so it is meant for a node just created. An unknown section adds nothing.
void TListView::AddTemplateProps(std::string_view section, pugi::xml_node node) {
  pugi::xml_node s = dnode.child(std::string(section).c_str());
  if (!s) return;
  for (pugi::xml_node p = s.first_child(); p; p = p.next_sibling()) {
    if (p.type() != pugi::node_element) continue;
    SetText(node.append_child(p.name()), p.text().get());
  }
}

void TListView::ViewDefaultColProperties(std::string_view fname, std::string_view fcaption,
                                         std::string_view dType, std::string_view width,
                                         std::string_view deci, std::string_view tname,
                                         std::string_view acomma, std::string_view ahide) {
  RequireInit("ViewDefaultColProperties");
  FindOrAddColumn(fname, width);
  // Reduces the type to its first letter in lower case, so "Numeric" becomes "n"; an empty type
  // stays empty.
  const std::string letter =
      dType.empty() ? std::string() : std::string(1, wyv::AsciiLowerChar(dType[0]));
  SetProp("a2", fname);
  SetProp("a3", fcaption);
  SetProp("a1", "Task1");
  SetProp("a4", letter);
  SetProp("a5", deci);
  SetProp("a58", tname);
  SetProp("a59", fname);
  // Other types keep what the template, or an existing column, has for these two properties.
  if (letter == "n") {
    SetProp("a10", acomma);
    SetProp("a14", "Right");
  }
  // Any other value leaves a21 alone, so a call without "True" does not make a hidden column
  // visible again.
  if (ahide == "True") SetProp("a21", "True");
}

void TListView::RecordidCol() {
  RequireInit("RecordidCol");
  FindOrAddColumn("recordid", "120");
  SetProp("a2", "recordid");
  SetProp("a3", "recordid");
  SetProp("a1", "Task1");
  SetProp("a4", "n");
  SetProp("a10", "false");
  SetProp("a21", "true");
  // Has to stay last, since it moves pnode to the status column and further SetProp calls would
  // land there.
  WorkflowStatusCol();
}

void TListView::WorkflowStatusCol() {
  FindOrAddColumn("wkstatus", "120");
  // The column's element is called wkstatus, but the field it shows is app_desc.
  SetProp("a2", "app_desc");
  SetProp("a3", "Workflow Status");
  SetProp("a1", "Task1");
  SetProp("a4", "n");
  // Shown just when the structure's wflow attribute is "T"; without a structure the column is
  // hidden. The value is set anew on each call.
  const bool shown = orgNode && std::string_view(orgNode.attribute("wflow").value()) == "T";
  SetProp("a21", shown ? "false" : "true");
}

void TListView::ViewDefaultSqlProperties(std::string_view sqlText) {
  RequireInit("ViewDefaultSqlProperties");
  bool added = false;
  FindOrAdd("row1", added);
  if (added) {
    SetAttr(pnode, "cat", "sql");
    AddTemplateProps("sql", pnode);
    SetProp("a1", "Task1");
    SetProp("a4", "reportsql");
  }
  // Runs for an existing row1 too: its SQL text is replaced while its category, task and type stay
  // as they were.
  SetProp("a2", sqlText);
}

void TListView::ViewDefaultProperties(std::string_view tname) {
  RequireInit("ViewDefaultProperties");
  // Appends without looking for an existing node, so this belongs once in a document; a second
  // call would add a second iview.
  pnode = enode.append_child("iview");
  SetAttr(pnode, "cat", "iview");
  SetAttr(pnode, "block", block);
  AddTemplateProps("iview", pnode);
  SetProp("a0", name);
  SetProp("a2", caption);
  if (!tname.empty()) {
    SetProp("a3", name);
    // The attribute needs the a3 child, which the line above has made sure of.
    SetAttr(pnode.child("a3"), "ptable", tname);
  }
  SetProp("a55", "select row");
  SetProp("a15", "IView");
  SetProp("a11", "false");
}

void TListView::ViewDefaultParamProperties(std::string_view pname, std::string_view pcaption,
                                           std::string_view pType, int ordno) {
  RequireInit("ViewDefaultParamProperties");
  bool added = false;
  FindOrAdd(pname, added);
  // The category, order number and template are given on creation alone. A repeated call for the
  // same name updates the four properties below but leaves the order number as it was.
  if (added) {
    SetAttr(pnode, "cat", "params");
    SetAttr(pnode, "ord", std::to_string(ordno));
    AddTemplateProps("params", pnode);
  }
  SetProp("a2", pcaption);
  SetProp("a0", pname);
  SetProp("a1", "Task1");
  SetProp("a4", pType);
}

void TListView::ColumnsReset(std::string_view sqlText) {
  RequireInit("ColumnsReset");
  if (!flist) throw EVlxError("ColumnsReset needs the list of columns to keep");
  const std::vector<std::string>& keep = flist->Strings();
  // Walks a copied list of the children, because removing a node would break a walk along its
  // siblings.
  for (pugi::xml_node c : Children(enode)) {
    if (!IsCat(c, "querycol")) continue;
    if (std::find(keep.begin(), keep.end(), c.name()) == keep.end()) enode.remove_child(c);
  }
  std::string_view head = sqlText;
  // The second pass looks just at the text before "where". With "select a.qty from t where a.rate
  // > 1" a column qty stays, while rate goes even if flist names it, as it is used in the
  // condition but not selected.
  if (std::size_t w = head.find("where"); w != std::string_view::npos) head = head.substr(0, w);
  for (pugi::xml_node c : Children(enode)) {
    if (!IsCat(c, "querycol")) continue;
    if (head.find(c.name()) == std::string_view::npos) enode.remove_child(c);
  }
}

void TListView::AppendLinkParam(pugi::xml_node link) const {
  pugi::xml_node p = link.append_child("p1");
  // The parameter is named after the primary table's id: for a ptable of cust it is custid.
  // pugixml copies the text, so the temporary string may end here.
  p.append_attribute("n") = (ptable + "id").c_str();
  p.append_attribute("v") = ":recordid";
}

// Rebuilds the links from the structure on each call. All but selfhyp are removed first, so asking
// for the XML twice does not double them.
void TListView::SetHyperlinks(pugi::xml_node root) {
  pugi::xml_node hl = root.child("hyperlinks");
  if (hl) {
    for (pugi::xml_node c : Children(hl))
      if (std::string_view(c.name()) != "selfhyp") hl.remove_child(c);
  } else {
    hl = root.append_child("hyperlinks");
    SetAttr(hl, "cat", "hyperlinks");
  }
  if (orgNode) {
    if (pugi::xml_node org = orgNode.child("hyperlinks")) {
      for (pugi::xml_node c = org.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        std::string_view src = c.attribute("source").value();
        if (src.empty()) continue;
        // A copy goes under this view's node, so the structure's own links stay unchanged. The
        // source loses its first three characters: "xy_name" becomes "name", and a source of three
        // characters or fewer becomes empty.
        pugi::xml_node copy = hl.append_copy(c);
        copy.attribute("source").set_value(
            src.size() > 3 ? std::string(src.substr(3)).c_str() : "");
      }
    }
  }
  // Without a source no self link is made, and one that is already there stays as it is.
  if (source.empty()) return;
  pugi::xml_node self = hl.child("selfhyp");
  if (self) {
    // Clears the old parameter, or AppendLinkParam would add a second p1.
    self.remove_children();
  } else {
    self = hl.append_child("selfhyp");
  }
  SetAttr(self, "sname", "t" + name);
  SetAttr(self, "source", source);
  SetAttr(self, "pop", "false");
  AppendLinkParam(self);
}

void TListView::AddColumnHyperlinks() {
  std::vector<std::string> sources;
  // The sources are collected once, after SetHyperlinks has put the structure's links in place. A
  // column that one of them already names gets no link of its own.
  if (pugi::xml_node hl = enode.child("hyperlinks"))
    for (pugi::xml_node c : Children(hl)) sources.emplace_back(c.attribute("source").value());
  for (pugi::xml_node c : Children(enode)) {
    if (!IsCat(c, "querycol") || std::string_view(c.name()) == "recordid") continue;
    // Numeric columns get no link. That covers the workflow status column too, whose type is set
    // to "n".
    if (std::string_view(c.child("a4").text().get()) == "n") continue;
    const bool linked = std::any_of(sources.begin(), sources.end(),
                                    [&](const std::string& s) { return wyv::SameText(s, c.name()); });
    if (!linked) AddColumnHyperlink(c);
  }
}

void TListView::AddColumnHyperlink(pugi::xml_node col) {
  pugi::xml_node hl = enode.child("hyperlinks");
  if (!hl) {
    hl = enode.append_child("hyperlinks");
    SetAttr(hl, "cat", "hyperlinks");
  }
  // A link element bearing the column's bare name also counts as its link; the ones made here
  // carry the prefix hl__ instead.
  if (hl.child(col.name())) return;
  pugi::xml_node link = hl.append_child((std::string("hl__") + col.name()).c_str());
  link.append_attribute("sname") = ("t" + name).c_str();
  link.append_attribute("source") = col.name();
  link.append_attribute("pop") = "false";
  AppendLinkParam(link);
}

TXMLDocumentRef TListView::GetXML() {
  RequireInit("GetXML");
  // Must run before AddColumnHyperlinks, which reads the links set here to see which columns are
  // already served.
  SetHyperlinks(enode);
  AddColumnHyperlinks();
  return xml;
}

// ------------------------------------------------ toolbar and default tasks

void TListView::AddComps() {
  // A toolbar already in the definition is left wholly alone, its heading caption included.
  if (enode.child("comps")) return;
  cnode = enode.append_child("comps");
  cnode.append_attribute("cat") = "comps";
  cnode.append_attribute("LocalNum") = "9";
  if (ForListView) {
    ListButtonPanel();
  } else {
    ViewButtonPanel();
  }
  if (pugi::xml_node h = cnode.child("x__head")) SetAttr(h, "caption", caption);
}

void TListView::ListButtonPanel() {
  SetAttr(cnode, "btn", "8");
  for (int slot = 1; slot <= 8; ++slot) {
    const Button& b = kListButtons[slot - 1];
    // A skipped button does not shift the others: when the structure offers no Tasks, the first
    // button is still btn2.
    if (b.needs && !HasCompTask(b.needs)) continue;
    AppendButton(cnode, slot, b, true);
  }
  std::string font = kHeadFont;
  if (orgNode) {
    // The structure's heading font wins if it is given and not empty; otherwise the default stays.
    if (pugi::xml_node head = orgNode.child("comps").child("x__headtext")) {
      std::string_view f = head.attribute("font").value();
      if (!f.empty()) font = std::string(f);
    }
  }
  AppendHeading(cnode, caption, "PnlButton", font);
}

void TListView::ViewButtonPanel() {
  SetAttr(cnode, "btn", "6");
  for (int slot = 1; slot <= 6; ++slot) AppendButton(cnode, slot, kViewButtons[slot - 1], false);
  AppendHeading(cnode, caption, "pnlButton", kHeadFont);
}

bool TListView::HasCompTask(std::string_view taskName) {
  // Without a structure or its comps node the answer is false, so a list view then gets just the
  // buttons that need nothing. The name may match a component's hint or its task.
  compnode = orgNode ? orgNode.child("comps") : pugi::xml_node();
  if (!compnode) return false;
  for (pugi::xml_node c : Children(compnode))
    if (wyv::SameText(c.attribute("hint").value(), taskName) ||
        wyv::SameText(c.attribute("task").value(), taskName))
      return true;
  return false;
}

void TListView::AddDTasks() {
  if (ForListView) {
    pugi::xml_node org = orgNode ? orgNode.child("dtasks") : pugi::xml_node();
    // A list view takes its tasks from the structure, and when that has none, no dtasks node is
    // created.
    if (!org) return;
    const std::string text = org.text().get();
    bool added = false;
    pugi::xml_node d = FindOrAdd("dtasks", added);
    if (added) SetAttr(d, "cat", "dtasks");
    // Replaces the text of an existing node as well, so the view follows the structure each time
    // Init runs for it.
    SetText(d, text);
    return;
  }
  bool added = false;
  // Outside a list view the node is merely made sure of; one that exists keeps its content.
  pugi::xml_node d = FindOrAdd("dtasks", added);
  if (added) SetAttr(d, "cat", "dtasks");
}
