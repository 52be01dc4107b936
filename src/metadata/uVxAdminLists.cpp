// The paged administration lists: users, user groups and responsibilities,
// searched by name, group, responsibility, menu page or structure caption,
// and the page statement that the responsibility list runs through.
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "metadata/uVxAdminRules.h"
#include "metadata/uVxAdminText.h"
#include "metadata/uVxAdminUtil.h"

using wyv::admin::Command;

namespace {

std::string LowerFn(const TGeneralFunctions& g) { return g.SQLLower.empty() ? "lower" : g.SQLLower; }

// The view is copied into a string because pugixml needs a terminated text. An empty value still
// creates the element, so consumers find it in the row.
void AddText(pugi::xml_node n, const char* name, std::string_view v) {
  n.append_child(name).text() = std::string(v).c_str();
}

// A separator is written only once some text is present, so {"a", "b"} with ", " gives "a, b" and
// an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += sep;
    s += p;
  }
  return s;
}

// The active test of the lists: a null flag counts as "y".
std::string ActiveTest(const TGeneralFunctions& g, const std::string& lit) {
  // With the default functions and the literal 'y' this reads lower(coalesce(actflag,'y')) = 'y'.
  // The flag side is lower-cased, so the literal must be lower-case too; callers pass it through
  // LowerCase.
  return LowerFn(g) + "(" + (g.SqlNull.empty() ? std::string("coalesce") : g.SqlNull) +
         "(actflag,'y')) = " + lit;
}

// One page of a list ordered by the lower-cased key: page 1 first counts
// the whole list into pagination_totalrows; row gets the handle at each row.
// The root gets "totalrows" when the page holds a row and a count is known.
template <class F>
void PagedList(TDBManager& dbm, pugi::xml_node root, const std::string& table,
               const std::string& key, const std::string& cols, const std::string& W, F&& row) {
  TGeneralFunctions& g = *dbm.gf;
  const std::string order = " order by " + LowerFn(g) + "(" + key + ")";
  auto h = dbm.GetXDS();
  h->buffered(true);
  // Other pages reuse the total kept in pagination_totalrows, so page 1 has to be requested first
  // for each new search, or the total belongs to an earlier one.
  if (g.pagination_pageno == 1) {
    Command(*h, dbm.ChangeSqlForPagination("select " + key + " from " + table + " " + W + order, true));
    h->open();
    g.pagination_totalrows = h->fieldbyname("recno").AsInteger();
    h->close();
  }
  Command(*h, dbm.ChangeSqlForPagination("select " + cols + " from " + table + " " + W + order, false));
  h->open();
  bool any = false;
  for (; !h->eof(); h->next()) {
    any = true;
    // The row element is attached before the callback fills it. The handle is still open on the
    // list at that moment, so a callback that runs a query of its own needs a different handle.
    row(*h, root.append_child("row"));
  }
  h->close();
  if (any && g.pagination_totalrows > 0)
    root.append_attribute("totalrows") = std::to_string(g.pagination_totalrows).c_str();
}

}  // namespace

// The page number and size are taken from the shared settings at the time of the call, so they
// must be set before the statement is built.
std::string TVxProvider::GetPagedSql(const std::string& sql) const {
  return wyv::PagedSql(Con()->DbType, sql, gf().pagination_pageno, gf().pagination_pagesize);
}

// The literals of the first column of sql's rows, each once.
std::vector<std::string> TVxProvider::LookUpNames(const std::string& sql) {
  auto h = dbm->GetXDS();
  h->buffered(true);
  Command(*h, sql);
  h->open();
  wyv::QuotedNames names;
  // Taking the name from the first field lets callers pass a select on whatever column they need,
  // without naming it again.
  const std::string col = h->Fields().empty() ? std::string() : h->Fields()[0].FieldName;
  for (; !h->eof(); h->next()) names.Add(Lit(h->fieldbyname(col).value));
  h->close();
  return names.Items();
}

// The user-name criterion of the members of the groups that groupCondition
// selects; empty when no group or member is found.
std::string TVxProvider::UsersOfGroupsWhere(const std::string& groupCondition) {
  // Goes in two steps, from groups to their members. Groups found through lower(userroles) like
  // '%sales%' might be 'G1' and 'G2'; their members 'ann' and 'bob' then form the condition on
  // username. Each step returns early on an empty result, so InCondition is not called with an
  // empty list.
  const auto groups = LookUpNames("select groupname from vxusergroups where " + groupCondition);
  if (groups.empty()) return {};
  const auto users = LookUpNames("select username from VXUSERLEVELGROUPS where " +
                                 wyv::InCondition("usergroup", groups));
  if (users.empty()) return {};
  return " " + wyv::InCondition("username", users);
}

// The conditions on column (userroles) for every responsibility that may
// open a menu page (pages) or a structure whose caption matches an item of
// list; empty when nothing matches.
std::string TVxProvider::RespRolesCondition(std::string_view list, bool pages, const char* column) {
  // Works through three tables' worth of names. The item Order becomes lower(caption) like
  // '%order%'; the definitions found supply the sname values looked up in vxuseraccess; a
  // responsibility Buyer found there ends as lower(userroles) like '%buyer%'. The stype test keeps
  // a page and a structure of the same name apart.
  const std::string L = LowerFn(gf());
  std::vector<std::string> conds;
  for (const auto& i : wyv::ListItems(list))
    conds.push_back(L + "(caption) like " + Lit("%" + wyv::LowerCase(i) + "%"));
  if (conds.empty()) return {};
  const auto names = LookUpNames(std::string("select name from ") + (pages ? "vxpages" : "tstructs") +
                                 " where " + Joined(conds, " or "));
  if (names.empty()) return {};
  auto h = dbm->GetXDS();
  h->buffered(true);
  Command(*h, "select rname from vxuseraccess where " + wyv::InCondition("sname", names) +
             (pages ? " and stype = 'p'" : " and stype = 't'") + " order by " + L + "(rname)");
  h->open();
  std::vector<std::string> resp;
  // One responsibility may open several of the matching definitions; seen lets it contribute a
  // single condition.
  wyv::QuotedNames seen;
  for (; !h->eof(); h->next()) {
    const std::string r = h->fieldbyname("rname").value;
    if (seen.Add(Lit(r)))
      resp.push_back(L + "(" + column + ") like " + Lit("%" + wyv::LowerCase(r) + "%"));
  }
  h->close();
  return Joined(resp, " or ");
}

// The search arguments widen the list, since their criteria are joined with "or", while active
// narrows it with "and". Responsibilities, pages and structures are not stored with the user: they
// are first resolved to groups and then to the members of those groups.
TXMLDocumentRef TVxProvider::GetUsersList(std::string_view user, std::string_view roles,
                                          std::string_view active, std::string_view resp,
                                          std::string_view page, std::string_view strct) {
  const std::string L = LowerFn(gf());
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  auto conditions = [&](std::string_view list, const char* column) {
    std::vector<std::string> c;
    for (const auto& i : wyv::ListItems(list))
      c.push_back(L + "(" + column + ") like " + Lit("%" + wyv::LowerCase(i) + "%"));
    return Joined(c, " or ");
  };
  std::vector<std::string> criteria;
  // The user text is matched as one piece, whereas roles and resp are split into items that each
  // get their own pattern.
  if (!user.empty())
    criteria.push_back(L + "(username) like " + Lit("%" + wyv::LowerCase(user) + "%"));
  if (!roles.empty()) {
    const std::string c = conditions(roles, "usergroup");
    if (!c.empty()) {
      // Group membership is kept in VXUSERLEVELGROUPS, so the group patterns are turned into a
      // list of user names before they can serve as a criterion on vxusers.
      const auto names = LookUpNames("select username from VXUSERLEVELGROUPS where  " + c);
      if (!names.empty()) criteria.push_back(" " + wyv::InCondition("username", names));
    }
  }
  if (!resp.empty()) {
    const std::string c = conditions(resp, "userroles");
    if (!c.empty())
      if (std::string w = UsersOfGroupsWhere(c); !w.empty()) criteria.push_back(w);
  }
  // The flag picks the table that is searched for captions: true for vxpages, false for tstructs.
  for (const auto& [arg, pages] : {std::pair{page, true}, std::pair{strct, false}}) {
    if (arg.empty()) continue;
    const std::string c = RespRolesCondition(arg, pages, "userroles");
    if (!c.empty())
      if (std::string w = UsersOfGroupsWhere(c); !w.empty()) criteria.push_back(w);
  }
  const bool searched = !user.empty() || !roles.empty() || !resp.empty() || !page.empty() ||
                        !strct.empty();
  // A search that matched nothing must return an empty document. Going on without criteria would
  // list all users instead.
  if (searched && criteria.empty()) return doc;
  std::string W = " where ";
  // The parentheses are needed because "and" binds tighter than "or": without them the exclusion
  // of admin would apply to the last criterion alone.
  if (!criteria.empty()) W += "(" + Joined(criteria, " or ") + ") and ";
  W += L + "(username) <> " + Lit("admin");
  if (!active.empty()) W += " and " + ActiveTest(gf(), Lit(wyv::LowerCase(active)));
  Trace("Pagination page no " + std::to_string(gf().pagination_pageno));
  PagedList(*dbm, root, "vxusers", "username", "username,email,actflag", W,
            [&](TXDS& h, pugi::xml_node row) {
              const std::string name = h.fieldbyname("username").value;
              AddText(row, "users", name);
              AddText(row, "res", "");
              const std::string act = h.fieldbyname("actflag").value;
              // An empty flag is shown as "Y", in step with ActiveTest, which counts null as
              // active.
              AddText(row, "act", act.empty() ? "Y" : act);
              AddText(row, "email", h.fieldbyname("email").value);
              std::vector<std::string> groups;
              if (!name.empty()) {
                // The groups are read through q because h is still walking the list of users.
                q->close();
                q->SqlText("select usergroup from VXUSERLEVELGROUPS where username = :u");
                q->parambyname("u").AsString(name);
                for (q->open(); !q->eof(); q->next()) groups.push_back(q->fieldbyname("usergroup").value);
                q->close();
              }
              AddText(row, "roles", Joined(groups, ", "));
            });
  return doc;
}

// Follows the pattern of GetUsersList, but a group row holds its own userroles, so responsibility
// conditions apply to vxusergroups directly and no names have to be resolved first.
TXMLDocumentRef TVxProvider::GetRolesList(std::string_view roles, std::string_view active,
                                          std::string_view resp, std::string_view page,
                                          std::string_view strct) {
  const std::string L = LowerFn(gf());
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  std::vector<std::string> criteria;
  if (!roles.empty())
    criteria.push_back(L + "(groupname) like " + Lit("%" + wyv::LowerCase(roles) + "%"));
  if (!resp.empty()) {
    std::vector<std::string> c;
    for (const auto& i : wyv::ListItems(resp))
      c.push_back(L + "(userroles) like " + Lit("%" + wyv::LowerCase(i) + "%"));
    if (!c.empty()) criteria.push_back(Joined(c, " or "));
  }
  // The condition returned for pages or structures already tests userroles of the group, so it is
  // used as a criterion unchanged.
  for (const auto& [arg, pages] : {std::pair{page, true}, std::pair{strct, false}}) {
    if (arg.empty()) continue;
    if (std::string c = RespRolesCondition(arg, pages, "userroles"); !c.empty())
      criteria.push_back(c);
  }
  const bool searched = !roles.empty() || !resp.empty() || !page.empty() || !strct.empty();
  // As with users, a search without a match ends here, so it is not mistaken for a request for the
  // full list.
  if (searched && criteria.empty()) return doc;
  std::string W = " where ";
  if (!criteria.empty()) W += "(" + Joined(criteria, " or ") + ") and ";
  // The group "default" is kept out of the list. This fixed term also completes the clause when
  // there are no criteria, since the text before it ends in "where" or "and".
  W += L + "(groupname) <> " + Lit("default");
  if (!active.empty()) W += " and " + ActiveTest(gf(), Lit(wyv::LowerCase(active)));
  Trace("Pagination page no " + std::to_string(gf().pagination_pageno));
  PagedList(*dbm, root, "vxusergroups", "groupname", "groupname,userroles,actflag", W,
            [](TXDS& h, pugi::xml_node row) {
              AddText(row, "roles", h.fieldbyname("groupname").value);
              AddText(row, "res", h.fieldbyname("userroles").value);
              const std::string act = h.fieldbyname("actflag").value;
              AddText(row, "act", act.empty() ? "Y" : act);
            });
  return doc;
}

// One responsibility has many rows in vxuseraccess, so the paging runs over distinct names. A
// second statement then fetches the access rows of the names on the page, and the loop at the end
// folds them into one row element for each name.
TXMLDocumentRef TVxProvider::GetResponsibilityList(std::string_view resp, std::string_view active,
                                                   std::string_view page, std::string_view strct) {
  const std::string L = LowerFn(gf());
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  std::vector<std::string> criteria;
  if (!resp.empty()) criteria.push_back(L + "(rname) like " + Lit("%" + wyv::LowerCase(resp) + "%"));
  for (const auto& [arg, pages] : {std::pair{page, true}, std::pair{strct, false}}) {
    if (arg.empty()) continue;
    std::vector<std::string> c;
    for (const auto& i : wyv::ListItems(arg))
      c.push_back(L + "(caption) like " + Lit("%" + wyv::LowerCase(i) + "%"));
    // An argument without items or without matching captions adds no criterion; the test after the
    // loop then decides whether the whole search came up empty.
    if (c.empty()) continue;
    const auto names = LookUpNames(std::string("select name from ") +
                                   (pages ? "vxpages" : "tstructs") + " where " + Joined(c, " or "));
    if (names.empty()) continue;
    criteria.push_back(" (" + wyv::InCondition("sname", names) +
                       (pages ? " and stype = 'p')" : " and stype = 't')"));
  }
  if ((!resp.empty() || !page.empty() || !strct.empty()) && criteria.empty()) return doc;
  // No name is excluded here, so the clause may stay empty. The later additions therefore check
  // whether to begin with "where" or "and".
  std::string W;
  if (!criteria.empty()) W = " where (" + Joined(criteria, " or ") + ")";
  if (!active.empty())
    W += (W.empty() ? " where " : " and ") + ActiveTest(gf(), Lit(wyv::LowerCase(active)));
  Trace("Pagination page no " + std::to_string(gf().pagination_pageno));
  // The distinct names are ordered outside their derived table, which every
  // dialect accepts.
  const std::string names =
      "select rname from (select distinct rname from vxuseraccess " + W + ") d order by " + L +
      "(rname)";
  auto h = dbm->GetXDS();
  h->buffered(true);
  if (gf().pagination_pageno == 1) {
    Command(*h, dbm->ChangeSqlForPagination(names, true));
    h->open();
    gf().pagination_totalrows = h->fieldbyname("recno").AsInteger();
    h->close();
  }
  Command(*h, GetPagedSql(names));
  h->open();
  // The list starts with one literal so that the condition is valid even when the page holds no
  // names.
  std::vector<std::string> onPage{Lit("")};
  for (; !h->eof(); h->next()) onPage.push_back(Lit(h->fieldbyname("rname").value));
  h->close();
  const std::string in = wyv::InCondition("rname", onPage);
  // The loop below relies on this order: rows of one name must stand together, and within a name
  // type p comes before t. W is repeated so that rows outside the search or the active filter do
  // not come back in.
  Command(*h, "select rname,sname,actflag,stype from vxuseraccess " +
             (W.empty() ? " where " + in : W + " and " + in) + " order by " + L + "(rname)," + L +
             "(stype)," + L + "(sname)");
  h->open();
  if (gf().pagination_totalrows > 0)
    root.append_attribute("totalrows") = std::to_string(gf().pagination_totalrows).c_str();
  while (!h->eof()) {
    const std::string rname = h->fieldbyname("rname").value;
    // The flag is taken from the first row of the name and stands for the whole group.
    const std::string act = h->fieldbyname("actflag").value;
    pugi::xml_node row = root.append_child("row");
    AddText(row, "res", rname);
    wyv::QuotedNames pageNames, structNames;
    int examined = 0;
    for (; !h->eof() && h->fieldbyname("rname").value == rname; h->next()) {
      // Rows beyond the limit are skipped, not left unread: the loop has to run to the next name,
      // or the rest would open a second row element for the same one. The limit also bounds the
      // list given to InCondition.
      if (++examined > static_cast<int>(wyv::kInListMax)) continue;
      const std::string type = h->fieldbyname("stype").value;
      if (type == "p") pageNames.Add(Lit(h->fieldbyname("sname").value));
      else if (type == "t") structNames.Add(Lit(h->fieldbyname("sname").value));
    }
    std::vector<std::string> captions;
    // Only the first storage row of a definition carries its entry.
    const char* table = !pageNames.Empty() ? "vxpages" : !structNames.Empty() ? "tstructs" : nullptr;
    // Pages take precedence: structure captions are shown only when no page was found among the
    // examined rows. With neither, the "ar" element stays empty.
    if (table) {
      q->close();
      q->SqlText(std::string("select caption from ") + table + " where blobno = 1 and " +
                 wyv::InCondition("name", !pageNames.Empty() ? pageNames.Items() : structNames.Items()));
      // At most ten captions are collected for a row.
      for (q->open(); !q->eof() && captions.size() < 10; q->next())
        captions.push_back(q->fieldbyname("caption").value);
      q->close();
    }
    AddText(row, "ar", Joined(captions, ", "));
    AddText(row, "more", "yes");
    AddText(row, "act", act.empty() ? "Y" : act);
  }
  h->close();
  return doc;
}
