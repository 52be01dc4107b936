// Access-rights documents of a role and the controls they can name: moving
// rights between a stored access document and the access-editing node.
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "metadata/uVxAccess.h"
#include "metadata/uVxAdminText.h"
#include "metadata/uVxAdminUtil.h"
#include "metadata/uVxProvider.h"

using wyv::admin::Child;
using wyv::admin::Put;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Moves a role's rights between a stored access document and the node on which they are edited.
// The structure loaders first fill groups of that node with controls that are viewable and
// enabled. LoadAccControl then switches off the ones the stored text names, so the groups must be
// filled before the rights are loaded. Writing goes the other way: the Add methods collect
// restricted controls and conditional rows, and SaveAccessDetails replaces the stored row. Both
// directions rely on the same one-letter codes.
std::string ChildText(pugi::xml_node n, const char* name) { return Child(n, name).text().get(); }

void AddTextChild(pugi::xml_node n, const char* name, std::string_view text) {
  n.append_child(name).text() = std::string(text).c_str();
}

// The access row of a role and item: role and item case-blind, type exact.
std::string AccessClause(const std::string& lower) {
  // Only the columns are lower-cased in the SQL, so callers lower-case the role and item
  // themselves before binding them; a mixed-case value would find no row.
  return lower + "(rname)= :rname and " + lower + "(sname)= :sname and stype = :stype";
}

}  // namespace

bool TVxProvider::IsAdministrator() const { return wyv::HasDefaultRole(gf().userroles); }

// ------------------------------------------------------------ loading rights

void TVxProvider::LoadAccControl(pugi::xml_node enode, std::string_view sName,
                                 std::string_view sRole, std::string_view sType, bool lview) {
  // The default role is unrestricted, so nothing is read and the controls keep the state they came
  // with.
  if (wyv::LowerCase(sRole) == "default") return;
  Trace("Loading Access Control");
  const std::string lower = gf().SQLLower.empty() ? std::string("lower") : gf().SQLLower;
  const std::string clause = AccessClause(lower);
  const std::string role = wyv::LowerCase(sRole), item = wyv::LowerCase(sName);
  const std::string type = wyv::LowerCase(sType);
  std::string text =
      ReadContent("vxuseraccess", clause, {{"rname", role}, {"sname", item}, {"stype", type}});
  Trace(wyv::TrimView(text));
  if (wyv::TrimView(text).empty()) return;
  auto doc = wyv::admin::ParseStored(text);
  pugi::xml_node root = wyv::FirstElement(*doc);
  if (!root) return;
  if (pugi::xml_node vc = Child(root, "vc")) ApplyViewControl(vc, enode, "t");
  if (type == "t")
    if (pugi::xml_node tc = Child(root, "tc")) ApplyTransControl(tc, enode);
  if (type != "t" || !lview) return;
  text = ReadContent("vxuseraccess", clause, {{"rname", role}, {"sname", item}, {"stype", "l"}});
  if (wyv::TrimView(text).empty()) return;
  auto ldoc = wyv::admin::ParseStored(text);
  pugi::xml_node lroot = wyv::FirstElement(*ldoc);
  if (pugi::xml_node vc = Child(lroot, "vc")) ApplyViewControl(vc, enode, "l");
}

// Matches each entry by element name inside the group that its "c" letter selects, and changes
// only elements already there, so a right for a control that the node lacks is passed over. An
// entry btn1 with c "b" and a "h" sets view to "false" on btn1 below buttons and leaves its enable
// value alone.
void TVxProvider::ApplyViewControl(pugi::xml_node vc, pugi::xml_node enode,
                                   std::string_view kind) {
  Trace("Loading ViewControl");
  const pugi::xml_node dcs = Child(enode, "dcs"), fields = Child(enode, "fields"),
                       buttons = Child(enode, "buttons"), lvb = Child(enode, "listviewbuttons");
  for (pugi::xml_node c = vc.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string cv = c.attribute("c").value(), av = c.attribute("a").value();
    pugi::xml_node group;
    if (kind == "l") {
      // List view entries are all buttons, so the "c" letter is not consulted.
      group = lvb;
    } else {
      Trace(std::string("name ") + c.name() + " c=" + cv + " a=" + av);
      if (cv == "d") group = dcs;
      else if (cv == "f") group = fields;
      else if (cv == "b") group = buttons;
    }
    pugi::xml_node target = group ? Child(group, c.name()) : pugi::xml_node();
    if (!target) continue;
    if (av == "d") Put(target, "enable", "false");
    if (av == "h") Put(target, "view", "false");
  }
}

// Appends one row per stored condition, holding both the readable sentence and the separate parts
// that AddTransControlDetails reads back. Rows are added to those tcexpr already has, so a second
// call would double them.
void TVxProvider::ApplyTransControl(pugi::xml_node tc, pugi::xml_node enode) {
  Trace("Loading TransControl");
  pugi::xml_node tcexpr = Child(enode, "tcexpr");
  if (!tcexpr) return;
  for (pugi::xml_node c = tc.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string v = c.text().get(), o = c.attribute("op").value(),
                      r = c.attribute("a").value(), f = c.attribute("f").value();
    const std::string cap = wyv::OperatorText(o);
    const std::string p1 = TGeneralFunctions::GetNthString(v, 1),
                      p2 = TGeneralFunctions::GetNthString(v, 2);
    pugi::xml_node row = tcexpr.append_child("row");
    // A range keeps both bounds in one text: for the field amount and the value "10,20" the
    // sentence ends in "10 and 20". Other operators take the whole value.
    AddTextChild(row, "expr", o == "btw" ? "if " + f + " " + cap + " " + p1 + " and " + p2
                                         : "if " + f + " " + cap + " " + v);
    if (auto rights = wyv::RightsOfLetter(r)) {
      AddTextChild(row, "view", rights->view);
      AddTextChild(row, "edit", rights->edit);
      AddTextChild(row, "delete", rights->del);
    }
    AddTextChild(row, "selfld", f);
    AddTextChild(row, "opr", cap);
    AddTextChild(row, "val", p1);
    AddTextChild(row, "bval", p2);
  }
}

// ------------------------------------------------------------ writing rights

namespace {

// Writes entries only for controls that are switched off, so a control absent from the document
// has full rights when it is loaded again. Only the exact text "false" counts; a missing attribute
// restricts nothing.
void AddRestricted(pugi::xml_node group, pugi::xml_node vnode, const char* c) {
  for (pugi::xml_node e = group.first_child(); e; e = e.next_sibling()) {
    if (e.type() != pugi::node_element) continue;
    const bool hidden = std::string_view(e.attribute("view").value()) == "false";
    const bool disabled = std::string_view(e.attribute("enable").value()) == "false";
    if (!hidden && !disabled) continue;
    pugi::xml_node n = vnode.append_child(e.name());
    n.append_attribute("c") = c;
    // One entry holds one letter, so hiding outranks disabling: a control with both view and
    // enable "false" is stored as "h".
    n.append_attribute("a") = hidden ? "h" : "d";
  }
}

}  // namespace

// Success is the empty string and failure the exception's message, so callers have to test the
// text; the two Add methods after it follow the same rule. Entries appended before a failure stay
// in vnode.
std::string TVxProvider::AddViewControlDetails(pugi::xml_node enode, pugi::xml_node vnode) {
  try {
    Trace("Adding ViewControlDetails");
    for (pugi::xml_node g = enode.first_child(); g; g = g.next_sibling()) {
      const std::string_view n = g.name();
      const char* c = n == "dcs" ? "d" : n == "fields" ? "f" : n == "buttons" ? "b" : nullptr;
      if (c) AddRestricted(g, vnode, c);
    }
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Rebuilds the conditional part of the document from the rows of tcexpr. The structure is needed
// for the data type of each field, and is fetched only once tcexpr is known to exist.
std::string TVxProvider::AddTransControlDetails(pugi::xml_node enode, pugi::xml_node vnode,
                                                std::string_view transid) {
  try {
    Trace("Adding TransControlDetails");
    pugi::xml_node tcexpr = Child(enode, "tcexpr");
    if (!tcexpr) return {};
    TXMLDocumentRef def = GetStructure("tstructs", transid, "", "");
    const pugi::xml_node droot = def->document_element();
    int n = 1;
    for (pugi::xml_node row = tcexpr.first_child(); row; row = row.next_sibling()) {
      if (row.type() != pugi::node_element) continue;
      const std::string expr = ChildText(row, "expr");
      // A row without an expression is dropped and uses up no number: three rows with an empty
      // second one become l1 and l2.
      if (expr.empty()) continue;
      const std::string selfld = ChildText(row, "selfld"), val = ChildText(row, "val"),
                        bval = ChildText(row, "bval");
      pugi::xml_node e = vnode.append_child(("l" + std::to_string(n)).c_str());
      const char a = wyv::RightsLetter(ChildText(row, "view"), ChildText(row, "edit"),
                                       ChildText(row, "delete"));
      e.append_attribute("a") = std::string(1, a).c_str();
      Trace("transntrol nodename " + selfld);
      e.append_attribute("f") = selfld.c_str();
      const std::string op = wyv::OperatorText(ChildText(row, "opr"));
      e.append_attribute("op") = op.c_str();
      std::string d;
      // The field is looked up directly below the structure's root. A data type of "Numeric" gives
      // "n"; when the field is not found, the "d" attribute is still written, but empty.
      if (pugi::xml_node field = selfld.empty() ? pugi::xml_node() : Child(droot, selfld)) {
        Trace(std::string("transntrol nodename ") + field.name());
        const std::string dt = ChildText(field, "xml_datatype");
        if (!dt.empty()) d = wyv::LowerCase(dt.substr(0, 1));
      }
      e.append_attribute("d") = d.c_str();
      e.text() = (op == "btw" ? val + "," + bval : val).c_str();
      ++n;
    }
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Here enode is the button group itself, not the parent of several groups, so its children are
// written directly and all get the letter "b".
std::string TVxProvider::AddListViewControlDetails(pugi::xml_node enode, pugi::xml_node vnode) {
  try {
    Trace("Adding ListViewControlDetails");
    AddRestricted(enode, vnode, "b");
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Replaces the access row by delete and insert, then stores the document text in it. The returned
// text alone tells the outcome: "done", the refusal, or an exception's message.
std::string TVxProvider::SaveAccessDetails(const pugi::xml_document& pxml, std::string_view rName,
                                           std::string_view sName, std::string_view sType) {
  if (!IsAdministrator()) return "Administrator rights are needed for SaveAccessDetails";
  try {
    Trace("Saving AccessTstruct Details");
    const std::string lower = gf().SQLLower.empty() ? std::string("lower") : gf().SQLLower;
    // The search key is lower-cased to suit AccessClause, while the insert below keeps the
    // spelling the caller gave.
    const Params key = {{"rname", wyv::LowerCase(rName)},
                        {"sname", wyv::LowerCase(sName)},
                        {"stype", std::string(sType)}};
    const std::string text = wyv::admin::RawText(pxml);
    RunOwn(
        [&] {
          const std::string updatedon = Now();
          // The row is found as the loads find it, so that a role or item
          // spelt in another case rewrites its row instead of adding one
          // beside it; the active flag of the row found stays.
          auto h = dbm->GetXDS();
          h->SqlText("select actflag from vxuseraccess where " + AccessClause(lower));
          for (const auto& [n, v] : key) h->parambyname(n).AsString(v);
          h->open();
          const bool found = !h->eof();
          const std::string actflag = found ? h->fieldbyname("actflag").value : std::string();
          h->close();
          // Removes every spelling of the role and item for this type, so the active flag has to
          // be read before it.
          RunStatement("delete from vxuseraccess where " + AccessClause(lower), key);
          // The actflag column is named only when an old row was found; otherwise the database's
          // default for the column applies.
          RunStatement(
              std::string("insert into vxuseraccess (rname,sname,stype,updatedon,blobno") +
                  (found ? ",actflag" : "") + ") values (:rn,:sn,:st,:up,1" +
                  (found ? ",:af" : "") + ")",
              found ? Params{{"rn", std::string(rName)}, {"sn", std::string(sName)},
                             {"st", std::string(sType)}, {"up", updatedon}, {"af", actflag}}
                    : Params{{"rn", std::string(rName)}, {"sn", std::string(sName)},
                             {"st", std::string(sType)}, {"up", updatedon}});
          Trace("before creating tstringstream");
          Trace("after creating tstringstream");
          // This condition uses the exact spelling just inserted, so the content can only be
          // written after the insert.
          dbm->WriteContent("props", "vxuseraccess",
                            "rname = " + Lit(rName) + " and sname = " + Lit(sName) +
                                " and stype = " + Lit(sType),
                            text, false);
          Trace("after writememo");
        },
        true);
    x->close();
    return "done";
  } catch (const std::exception& e) {
    x->close();
    return e.what();
  }
}

// ------------------------------------------- controls for access editing

void TVxProvider::LoadTstructDetails(pugi::xml_node enode, std::string_view transid) {
  Trace("Loading Tstruct Details");
  TXMLDocumentRef def = GetStructure("tstructs", transid, "", "");
  const pugi::xml_node root = def->document_element();
  if (!root) return;
  pugi::xml_node dcs = Child(enode, "dcs"), fields = Child(enode, "fields"),
                 tcfld = Child(enode, "tcfld");
  bool listView = false, grid = false;
  // One pass in document order: a dc sets the grid flag for the fields that follow it, up to the
  // next dc.
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view cat = c.attribute("cat").value();
    if (cat == "tstruct") {
      listView = wyv::LowerCase(ChildText(c, "a20")) == "true";
    } else if (cat == "dc") {
      // Set before the check of dcs, because the field branch needs the flag even when the node
      // has no dcs group.
      grid = ChildText(c, "a6") == "True";
      if (!dcs) continue;
      pugi::xml_node e = dcs.append_child(c.name());
      e.append_attribute("cap") = ChildText(c, "a2").c_str();
      e.append_attribute("view") = "true";
      e.append_attribute("enable") = "true";
    } else if (cat == "field") {
      if (fields) {
        pugi::xml_node e = fields.append_child(c.name());
        e.append_attribute("cap") = ChildText(c, "a2").c_str();
        e.append_attribute("view") = "true";
        e.append_attribute("enable") = "true";
      }
      // Fields of a grid dc are not offered for conditions. With a plain dc holding name, followed
      // by a grid dc holding qty, the fields group receives both and tcfld only name.
      if (!grid && tcfld) tcfld.append_child(c.name());
    }
  }
  if (pugi::xml_node comps = Child(root, "comps")) LoadButtons(comps, Child(enode, "buttons"));
  if (listView) LoadListViewButtons(enode, transid);
}

void TVxProvider::LoadListViewButtons(pugi::xml_node enode, std::string_view transid) {
  Trace("Loading ListView buttons");
  TXMLDocumentRef def = GetStructure("lviews", transid, "", "", gf().username);
  if (pugi::xml_node comps = Child(def->document_element(), "comps"))
    LoadButtons(comps, Child(enode, "listviewbuttons"));
}

// Each button starts as viewable and enabled, so that loading the rights afterwards only has to
// switch things off. A node without the target group is left as it is.
void TVxProvider::LoadButtons(pugi::xml_node comps, pugi::xml_node target) {
  Trace("Loading buttons");
  if (!target) return;
  for (pugi::xml_node c = comps.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || std::string_view(c.attribute("cat").value()) != "btn")
      continue;
    pugi::xml_node e = target.append_child(c.name());
    const std::string_view caption = c.attribute("caption").value(), hint = c.attribute("hint").value();
    // The hint stands in for an empty caption; with neither, the control gets no cap attribute.
    if (!caption.empty()) e.append_attribute("cap") = std::string(caption).c_str();
    else if (!hint.empty()) e.append_attribute("cap") = std::string(hint).c_str();
    e.append_attribute("view") = "true";
    e.append_attribute("enable") = "true";
  }
}

void TVxProvider::LoadIviewDetails(pugi::xml_node enode, std::string_view ivname) {
  Trace("Loading Iview Details");
  TXMLDocumentRef def = GetStructure("iviews", ivname, "", "");
  const pugi::xml_node root = def->document_element();
  if (!root) return;
  if (pugi::xml_node comps = Child(root, "comps")) LoadButtons(comps, Child(enode, "buttons"));
}
