// Roles and the items they may open: the role item tree, its checks, and
// the rewrite of a role's grants.
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "metadata/uVxAdminText.h"
#include "metadata/uVxAdminUtil.h"

using wyv::admin::Child;
using wyv::admin::Put;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The first element named exactly name in start's own subtree (start
// itself first), depth first in document order.
pugi::xml_node FindTreeNode(pugi::xml_node start, std::string_view name) {
  if (!start) return {};
  if (name == start.name()) return start;
  for (pugi::xml_node c = start.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (pugi::xml_node f = FindTreeNode(c, name)) return f;
  }
  return {};
}

// An item to grant. The lower-case name serves comparisons, while the name as given is what gets
// stored; code is the stype value: "t", "i" or "p".
struct Item {
  std::string name, lname;  // as given, lower case
  std::string code;
};

// The items of an AddRoles input: its children other than the group
// markers, typed by their "parent".
std::vector<Item> ItemsOf(pugi::xml_node enode) {
  std::vector<Item> items;
  for (pugi::xml_node c = enode.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string t = wyv::LowerCase(c.text().get());
    // Group markers are recognised by their text, not by their element name.
    if (t == "tstructs" || t == "iviews" || t == "pages") continue;
    const std::string p = wyv::LowerCase(c.attribute("parent").value());
    // A parent of "Tstructs" gives "t" and "IViews" gives "i". Anything else, a missing parent
    // included, counts as a page.
    items.push_back({c.name(), wyv::LowerCase(c.name()), p == "tstructs" ? "t" : p == "iviews" ? "i" : "p"});
  }
  return items;
}

// Both arguments must already be in lower case, since they are compared as they come.
bool RoleItemListed(const std::vector<Item>& items, std::string_view name, std::string_view code) {
  for (const auto& i : items)
    if (i.lname == name && i.code == code) return true;
  return false;
}

}  // namespace

// Fills one group of the role tree. For the role "default" everything is checked; for other roles
// the items start unchecked, and LoadAccess can then mark the granted ones.
void TVxProvider::LoadItems(pugi::xml_node mNode, std::string_view sName, std::string_view sRole) {
  if (!mNode) return;
  const bool all = sRole == "default";
  // Pages come from vxpages and may nest, while other structures form a flat list under the group.
  if (sName == "pages") {
    if (all) Put(mNode, "checked", "true");
    LoadPageTree(mNode, sRole);
    return;
  }
  TXMLDocumentRef list = GetAllStructures(sName);
  if (all) Put(mNode, "checked", "true");
  for (pugi::xml_node d = list->document_element().first_child(); d; d = d.next_sibling()) {
    if (d.type() != pugi::node_element) continue;
    pugi::xml_node e = mNode.append_child(d.name());
    e.append_attribute("checked") = all ? "true" : "false";
    e.append_attribute("cap") = d.text().get();
  }
}

// Builds the page tree in one pass over the rows, so a parent has to come before its children in
// ordno, levelno order.
void TVxProvider::LoadPageTree(pugi::xml_node mNode, std::string_view sRole) {
  const std::vector<PageRow> rows = ReadPages(
      "select name,caption,type,visible,img,parent,levelno,pagetype from vxpages where blobno=1 "
      "and name <> 'inbox' order by ordno ,levelno ",
      {});
  for (const auto& r : rows) {
    // pugixml does not check element names, so a bad one is traced and left out here, and the rest
    // of the tree still loads.
    if (!wyv::IsXmlName(r.name)) {
      Trace("Invalid element name : " + r.name);
      continue;
    }
    pugi::xml_node under = mNode;
    // Level 0 pages go directly under the group even if they name a parent. A deeper page whose
    // parent is empty or not yet in the tree lands there too.
    if (r.levelno != 0)
      if (pugi::xml_node p = r.parent.empty() ? pugi::xml_node() : FindTreeNode(mNode, r.parent))
        under = p;
    pugi::xml_node e = under.append_child(r.name.c_str());
    if (r.type == "h") e.append_attribute("type") = "parent";
    e.append_attribute("parent") = r.parent.c_str();
    e.append_attribute("checked") = sRole == "default" ? "true" : "false";
    e.append_attribute("cap") = r.caption.c_str();
    e.append_attribute("sname") = r.pagetype.c_str();
  }
}

// Marks the role's granted items in a tree that is already filled. It only checks nodes it finds,
// so LoadItems must run first, and a grant without a matching node is passed over.
void TVxProvider::LoadAccess(pugi::xml_node mNode, std::string_view sRole) {
  Trace("Executing LoadAccess");
  auto h = dbm->GetXDS();
  h->SqlText("select sname,stype from vxuseraccess where rname = :rname order by stype");
  h->parambyname("rname").AsString(sRole);
  h->open();
  const pugi::xml_node tstructs = Child(mNode, "Tstructs"), iviews = Child(mNode, "Iviews"),
                       pages = Child(mNode, "Pages");
  // A role without grants gets its groups unchecked; the items below keep the marks they have.
  if (h->eof()) {
    for (pugi::xml_node g : {tstructs, iviews, pages})
      if (g) Put(g, "checked", "false");
    h->close();
    return;
  }
  std::string current;
  pugi::xml_node group;
  for (; !h->eof(); h->next()) {
    const std::string type = h->fieldbyname("stype").value;
    // An "l" row accompanies a "t" grant of the same sname, as AddRoles shows, and has no node of
    // its own in the tree.
    if (type == "l") continue;
    const std::string sname = h->fieldbyname("sname").value;
    // The rows are sorted by stype, so each group is chosen and checked once, when its type first
    // appears. An unknown type gives a null group, and its rows are skipped below.
    if (type != current) {
      group = type == "t" ? tstructs : type == "p" ? pages : type == "i" ? iviews : pugi::xml_node();
      if (group) Put(group, "checked", "true");
      current = type;
    }
    if (!group) continue;
    pugi::xml_node item;
    // Tstructs and iviews are direct children of their group, but a page can sit at any depth and
    // needs the tree search.
    if (type == "t" || type == "i") item = Child(group, sname);
    else if (type == "p") item = FindTreeNode(group, sname);
    if (item) Put(item, "checked", "true");
  }
  h->close();
}

// Makes the grants of each listed role match the items in enode: those not listed are revoked, the
// others updated or inserted. Returns "success", the first failure's message, or the refusal for a
// caller who is no administrator. If the role attribute is empty, nothing is done and the answer
// is empty.
std::string TVxProvider::AddRoles(pugi::xml_node enode) {
  if (!IsAdministrator()) return "Administrator rights are needed for AddRoles";
  const std::string roles = std::string(enode.attribute("role").value()) + ",";
  const std::string act = enode.attribute("act").value();
  const std::vector<Item> items = ItemsOf(enode);
  const std::string lower = gf().SQLLower.empty() ? std::string("lower") : gf().SQLLower;
  std::string result, firstFailure;
  bool failed = false;
  for (int k = 1;; ++k) {
    const std::string role = TGeneralFunctions::GetNthString(roles, k);
    // The first empty name ends the loop, so no role after it is handled.
    if (role.empty()) break;
    const std::string lrole = wyv::LowerCase(role);
    try {
      // Each role has its own RunOwn call, so a failure in one does not stop the roles after it.
      RunOwn(
          [&] {
            Trace("Deleting Roles");
            // The grants are collected in full and the query closed before the first delete, so
            // rows are not removed under an open cursor.
            std::vector<std::pair<std::string, std::string>> held;
            {
              auto h = dbm->GetXDS();
              h->SqlText("select rname,sname,stype from vxuseraccess where " + lower +
                         "(rname) = :rname");
              h->parambyname("rname").AsString(lrole);
              for (h->open(); !h->eof(); h->next()) {
                // One accessor per handle: each value is copied before the next lookup.
                std::string sname = h->fieldbyname("sname").value;
                held.emplace_back(std::move(sname), h->fieldbyname("stype").value);
              }
              h->close();
            }
            // Revoked with the same case-blind role test that selected the rows.
            const std::string revoke =
                lower + "(rname) = :rname and sname = :sname and stype = :stype";
            for (const auto& [sname, stype] : held) {
              // An "l" row is never judged by itself; it goes only with its "t" grant. If a role
              // holds t/sales, l/sales and i/stock and the input lists just the iview stock, then
              // t/sales goes, l/sales follows it, and i/stock stays.
              if (stype == "l" ||
                  RoleItemListed(items, wyv::LowerCase(sname), wyv::LowerCase(stype)))
                continue;
              Trace("deleting record sname = " + sname + " stype=" + stype);
              Trace("Where contition : " + revoke);
              RunStatement("delete from vxuseraccess where " + revoke,
                           {{"rname", lrole}, {"sname", sname}, {"stype", stype}});
              if (stype == "t")
                RunStatement("delete from vxuseraccess where " + revoke,
                             {{"rname", lrole}, {"sname", sname}, {"stype", "l"}});
            }
            Trace("Adding Roles");
            const std::string find =
                lower + "(rname) = :rname and " + lower + "(sname) = :sname and stype = :stype";
            for (const auto& item : items) {
              const std::string now = Now();
              const Params key = {{"rname", lrole}, {"sname", item.lname}, {"stype", item.code}};
              auto h = dbm->GetXDS();
              h->SqlText("select stype from vxuseraccess where " + find);
              for (const auto& [n, v] : key) h->parambyname(n).AsString(v);
              h->open();
              const bool found = !h->eof();
              h->close();
              // The new values use parameter names of their own, because the update both sets and
              // tests rname and sname, and one name could not carry two values.
              Params values = {{"rn", role}, {"sn", item.name}, {"af", act}, {"up", now}};
              if (found) {
                values.insert(values.end(), key.begin(), key.end());
                // Besides the flag and the time, this rewrites the role and item names in the case
                // now given, as the row was found regardless of case.
                RunStatement("update vxuseraccess set rname = :rn, sname = :sn, actflag = :af, "
                             "updatedon = :up where " + find,
                             values);
              } else {
                values.emplace_back("st", item.code);
                RunStatement("insert into vxuseraccess (rname,sname,stype,actflag,updatedon) "
                             "values (:rn,:sn,:st,:af,:up)",
                             values);
              }
              Trace("Where contition : " + find);
            }
          },
          true);
      result = "success";
    } catch (const std::exception& e) {
      Trace(std::string("Error Message : ") + e.what());
      if (!failed) firstFailure = e.what();
      failed = true;
    }
  }
  x->close();
  // One failed role makes the whole answer a failure message, even when other roles were saved.
  return failed ? firstFailure : result;
}

// A role exists here as long as it has an access row, so one whose last grant was revoked is no
// longer found.
bool TVxProvider::RoleExists(std::string_view rName) {
  const std::string lower = gf().SQLLower.empty() ? std::string("lower") : gf().SQLLower;
  // The dataset x is shared by the provider's methods: a result still open on it is closed here,
  // and it is left closed for the next user.
  x->close();
  x->SqlText("select distinct rname from vxuseraccess where " + lower + "(rname) = :rname");
  x->parambyname("rname").AsString(wyv::LowerCase(rName));
  x->open();
  const bool found = !x->eof();
  x->close();
  return found;
}
