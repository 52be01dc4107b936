// The list-view store: personal and shared saves, the shared save's update
// of every user copy, removal, and the mirror into the view tables.
#include <filesystem>
#include <sstream>

#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "metadata/uVxSqlKind.h"
#include "metadata/uVxStructFiles.h"
#include "views/uIViewTables.h"
#include "views/uListView.h"

namespace {

// format_raw adds no indentation or line breaks of its own, so two results can be compared as text
// to tell whether a node's content changed.
std::string RawXml(pugi::xml_node n) {
  std::ostringstream s;
  n.print(s, "", pugi::format_raw);
  return s.str();
}

// Columns the builder itself adds; the structure has no field of their names.
bool IsBuilderColumn(std::string_view n) { return n == "recordid" || n == "wkstatus"; }

bool IsWordChar(char c) {
  // Bytes from 0x80 up count as word characters, so a name with UTF-8 letters stays one word. The
  // cast is needed because char may be signed, which would make those bytes negative.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '#' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when the select item core yields the column name.
bool ItemYields(std::string_view core, std::string_view name) {
  if (wyv::SameText(core, name)) return true;
  // An item no longer than the name has no room for a separator before it. Leaving here also keeps
  // the subtraction and the index below within core.
  if (core.size() <= name.size()) return false;
  std::string_view tail = core.substr(core.size() - name.size());
  if (!wyv::SameText(tail, name)) return false;
  const char before = core[core.size() - name.size() - 1];
  if (before == '.') {
    // alias.name: the qualifier is one word
    std::string_view q = core.substr(0, core.size() - name.size() - 1);
    // With the name qty, "t.qty" passes, while "a+t.qty" fails on the '+': that item is an
    // expression that merely ends in the column.
    for (char c : q)
      if (!IsWordChar(c)) return false;
    return !q.empty();
  }
  return IsBlank(before);  // "<expr> name" or "<expr> as name"
}

}  // namespace

namespace wyv {

std::string RemoveSelectItem(std::string_view sql, std::string_view name) {
  if (name.empty()) return std::string(sql);
  std::size_t end = FindOuterKeyword(sql, "from");
  if (end == std::string_view::npos) end = sql.size();
  // Top-level commas of the select list.
  std::vector<std::size_t> commas;
  // Commas inside parentheses separate arguments, not select items: in "a, nvl(b, 0) c" only the
  // comma after a is collected, so the call stays whole.
  int depth = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = sql[i];
    // Quoted text is jumped over, so its commas and parentheses do not count. A doubled quote
    // closes the literal and reopens it at once, so 'it''s' is passed correctly. If no closing
    // quote comes before end, the scan stops and the commas found so far are used.
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t close = sql.find(c, i + 1);
      if (close == std::string_view::npos || close >= end) break;
      i = close;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      commas.push_back(i);
    }
  }
  for (std::size_t k = 0; k < commas.size(); ++k) {
    const std::size_t start = commas[k] + 1;
    const std::size_t stop = k + 1 < commas.size() ? commas[k + 1] : end;
    std::size_t a = start, b = stop;
    while (a < b && IsBlank(sql[a])) ++a;
    while (b > a && IsBlank(sql[b - 1])) --b;
    if (a == b || !ItemYields(sql.substr(a, b - a), name)) continue;
    // The comma and the item go; the blanks after the item stay, so that
    // the next item or the "from" keeps its separation.
    std::string out(sql.substr(0, commas[k]));
    // Taking qty out of "select a.id, a.qty, a.amt from t" joins "select a.id" to ", a.amt from
    // t": the next item brings its own comma.
    out.append(sql.substr(b));
    return out;
  }
  return std::string(sql);
}

}  // namespace wyv

void TListView::DeleteCacheFiles(const std::vector<std::string>& users) const {
  const TGeneralFunctions& gf = Vlx->gf();
  for (const std::string& u : users) {
    auto f = wyv::StructureFile(gf.StartPath, gf.AppName, name + ".lviews." + u);
    if (!f) continue;
    // The error_code overload does not throw, so a file that cannot be deleted neither stops the
    // loop nor replaces the exception Save is about to rethrow.
    std::error_code ec;
    std::filesystem::remove(*f, ec);
  }
}

void TListView::Save() {
  RequireInit("Save");
  if (!Vlx) throw EVlxError("The list view " + name + " has no provider to be stored through");
  // Runs ahead of both branches, so the personal and the shared definition are each stored with
  // completed links.
  SetHyperlinks(enode);
  TGeneralFunctions& gf = Vlx->gf();
  if (uname != "all") {
    Vlx->SetStructure("lviews", name, caption, gf.username, *xml, false);
    return;
  }
  TDBManager& dbm = *Vlx->dbm;
  const std::string con = dbm.Connection->ConnectionName;
  // A transaction that is already open belongs to the caller: the work joins it, and its commit or
  // rollback is left to the caller.
  const bool own = !dbm.InTransaction();
  std::vector<std::string> rewritten;
  if (own) dbm.StartTransaction(con);
  try {
    UpdateUserViews(rewritten);
    Vlx->SetStructure("lviews", name, "", uname, name, *xml, false);
    if (own) dbm.Commit(con);
  } catch (...) {
    if (own) dbm.RollBack(con);
    DeleteCacheFiles(rewritten);
    throw;
  }
  rewritten.push_back("all");
  rewritten.push_back(gf.username);
  DeleteCacheFiles(rewritten);
}

void TListView::UpdateUserViews(std::vector<std::string>& cacheFiles) {
  TGeneralFunctions& gf = Vlx->gf();
  const std::string L = gf.SQLLower.empty() ? "lower" : gf.SQLLower;
  // The names are gathered first and the dataset is closed, so the loop below reads and stores
  // definitions without this query still open on lviews.
  std::vector<std::string> users;
  {
    auto ds = Vlx->dbm->GetXDS();
    ds->SqlText("select distinct username from lviews where " + L + "(name) = " + L +
                "(:name) and username <> :alluser order by username");
    ds->parambyname("name").AsString(wyv::LowerCase(name));
    ds->parambyname("alluser").AsString("all");
    ds->open();
    for (; !ds->eof(); ds->next()) users.push_back(ds->fieldbyname("username").AsString());
    ds->close();
  }
  for (const std::string& user : users) {
    TXMLDocumentRef copy = Vlx->GetStructure("lviews", name, caption, "", user);
    const std::string before = RawXml(copy->document_element());
    RemoveDroppedCols(*copy);
    SetHyperlinks(copy->document_element());
    // A copy that neither lost a column nor had its links altered is not stored again, and its
    // user does not enter cacheFiles.
    if (RawXml(copy->document_element()) == before) continue;
    Vlx->SetStructure("lviews", name, caption, user, *copy, false);
    cacheFiles.push_back(user);
  }
}

void TListView::RemoveDroppedCols(pugi::xml_document& copy) {
  if (!orgNode) return;  // nothing to judge the columns by: every column stays
  pugi::xml_node root = copy.document_element();
  pugi::xml_node row1 = root.child("row1");
  std::string sql = row1 ? row1.child("a2").text().get() : "";
  // The nodes are collected before any is removed, since removing the current node would break the
  // walk over its siblings.
  std::vector<pugi::xml_node> cols;
  for (pugi::xml_node c = root.last_child(); c; c = c.previous_sibling())
    if (c.type() == pugi::node_element && std::string_view(c.attribute("cat").value()) == "querycol")
      cols.push_back(c);
  for (pugi::xml_node c : cols) {
    const std::string colName = c.name();
    if (IsBuilderColumn(colName) || orgNode.child(colName.c_str())) continue;
    root.remove_child(root.child(colName.c_str()));
    sql = wyv::RemoveSelectItem(sql, colName);
  }
  if (row1) {
    pugi::xml_node a2 = row1.child("a2");
    if (!a2) a2 = row1.append_child("a2");
    // An empty statement leaves a2 without children instead of giving it an empty text node.
    if (sql.empty()) {
      a2.remove_children();
    } else {
      a2.text().set(sql.c_str());
    }
  }
}

void TListView::Remove() {
  if (!Vlx) throw EVlxError("The list view " + name + " has no provider to be removed through");
  TGeneralFunctions& gf = Vlx->gf();
  const std::string L = gf.SQLLower.empty() ? "lower" : gf.SQLLower;
  auto ds = Vlx->dbm->GetXDS();
  // Both sides are lowered, so rows that spell the name in another case are deleted too.
  ds->SqlText("delete from lviews where " + L + "(name) = " + L + "(:name)");
  ds->parambyname("name").AsString(wyv::LowerCase(name));
  if (gf.RemoteLogin) {
    ds->open();
  } else {
    ds->execsql();
  }
  ds->close();
  DeleteCacheFiles({gf.username, "all"});
}

void TListView::SaveIntoTable() {
  RequireInit("SaveIntoTable");
  TIViewTables t(Vlx);
  t.enode = enode;
  t.InsertIntoIViewTables();
}
