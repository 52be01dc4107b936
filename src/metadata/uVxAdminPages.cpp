// The page access filter and the lists of what a user may open: stored
// structures of one kind, the menu pages in level order and the workflow
// structures, overall and under one menu head.
#include <unordered_set>

#include "common/uVlxText.h"
#include "metadata/uVxAccess.h"
#include "metadata/uVxAdminText.h"
#include "metadata/uVxAdminUtil.h"
#include "metadata/uVxDialect.h"

using wyv::admin::Put;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The trailing space matters, since callers append the condition directly. levelno and ordno are
// not selected, so rows read with this list keep their default values there.
constexpr const char* kPageCols = "select name,caption,type,visible,img,parent from vxpages ";

}  // namespace

std::string TVxProvider::RoleMarks(Params& params) const {
  // Each role is bound: a role text holding quotes or backslashes selects
  // nothing more than its own rows.
  std::vector<std::string> roles = wyv::RoleItems(gf().userroles);
  // Without roles one empty role is used, because an empty IN list would not be valid SQL.
  if (roles.empty()) roles.emplace_back();
  std::string marks;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    // Two roles give the text ":r0,:r1" and two entries in params. Values already in params, such
    // as head, stay, so other parameters must not use names of this form.
    const std::string n = "r" + std::to_string(i);
    marks += (i ? ",:" : ":") + n;
    params.emplace_back(n, roles[i]);
  }
  return marks;
}

// Copies the whole result into a vector and closes x, so a caller may run the next query while
// still holding the rows. Any earlier result open on x is dropped by the first close.
std::vector<TVxProvider::PageRow> TVxProvider::ReadPages(const std::string& sql,
                                                         const Params& params) {
  std::vector<PageRow> rows;
  x->close();
  x->SqlText(sql);
  for (const auto& [n, v] : params) x->parambyname(n).AsString(v);
  x->open();
  struct Col {
    const char* name;
    std::string PageRow::*text;
  };
  static const Col cols[] = {{"name", &PageRow::name},         {"caption", &PageRow::caption},
                             {"type", &PageRow::type},         {"visible", &PageRow::visible},
                             {"img", &PageRow::img},           {"parent", &PageRow::parent},
                             {"pagetype", &PageRow::pagetype}, {"props", &PageRow::props},
                             {"category", &PageRow::category}};
  // Queries select different columns, so only those present in the result are read, and the other
  // members keep their defaults. Names are compared in lower case because databases differ in how
  // they report them, but the reported name is used for reading.
  std::vector<std::pair<std::string PageRow::*, std::string>> present;
  bool hasLevel = false, hasOrd = false;
  for (const auto& f : x->Fields()) {
    const std::string n = wyv::LowerCase(f.FieldName);
    for (const auto& c : cols)
      if (n == c.name) present.emplace_back(c.text, f.FieldName);
    hasLevel = hasLevel || n == "levelno";
    hasOrd = hasOrd || n == "ordno";
  }
  for (; !x->eof(); x->next()) {
    PageRow r;
    for (const auto& [member, field] : present) r.*member = x->fieldbyname(field).value;
    if (hasLevel) r.levelno = x->fieldbyname("levelno").AsInteger();
    if (hasOrd) r.ordno = x->fieldbyname("ordno").AsInteger();
    rows.push_back(std::move(r));
  }
  x->close();
  return rows;
}

// Sorting by level first puts heads ahead of their pages, unlike the tree queries, which sort by
// ordno. Non-administrators get their accessible pages plus the direct parents of those; higher
// ancestors are not looked up here.
std::vector<TVxProvider::PageRow> TVxProvider::ReadPageOrder() {
  const std::string order = "order by levelno , ordno";
  if (IsAdministrator()) return ReadPages(std::string(kPageCols) + "where blobno=1 " + order, {});
  Params params;
  const std::string marks = RoleMarks(params);
  const std::vector<PageRow> access = ReadPages(
      std::string(kPageCols) +
          "where blobno=1 and name in (SELECT SNAME FROM VXUSERACCESS WHERE RNAME IN (" + marks +
          ") and stype = 'p' ) " + order,
      params);
  if (access.empty()) throw EVlxError(wyv::admin::kNoRoles);
  wyv::QuotedNames names;
  for (const auto& r : access) {
    names.Add(Lit(r.name));
    names.Add(Lit(r.parent));
  }
  if (names.Empty()) throw EVlxError(wyv::admin::kNoRoles);
  // The names are already quoted literals, so this second read binds nothing.
  return ReadPages(std::string(kPageCols) + "where blobno=1 and " +
                       wyv::InCondition("name", names.Items()) + " " + order,
                   {});
}

TXMLDocumentRef TVxProvider::GetPageOrderXML() {
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  for (const auto& r : ReadPageOrder()) {
    // The name is used as the element name, so a page whose name is not valid XML is traced and
    // passed over while the rest are still listed.
    if (!wyv::IsXmlName(r.name)) {
      Trace("Invalid element name : " + r.name);
      continue;
    }
    pugi::xml_node e = root.append_child(r.name.c_str());
    e.text() = r.caption.c_str();
    e.append_attribute("group") = wyv::admin::GroupOf(r.type);
    e.append_attribute("img") = r.img.c_str();
    e.append_attribute("visible") = r.visible.c_str();
    e.append_attribute("parent") = r.parent.c_str();
  }
  return doc;
}

namespace {

// Adds one entry per row (name, caption) of the open handle.
void ListRows(TXDS& x, pugi::xml_node root, const std::function<void(std::string_view)>& trace,
              bool withName) {
  // The caller opens the handle and this function closes it after the last row. The result must
  // have the columns name and caption.
  for (; !x.eof(); x.next()) {
    const std::string name = x.fieldbyname("name").value;
    std::string caption = x.fieldbyname("caption").value;
    if (!wyv::IsXmlName(name)) {
      if (trace) trace("Invalid element name : " + name);
      continue;
    }
    // With the flag set, "Leave Form" for the structure leave reads "Leave Form(leave)", which
    // tells equal captions apart.
    if (withName) caption += "(" + name + ")";
    root.append_child(name.c_str()).text() = caption.c_str();
  }
  x.close();
}

}  // namespace

TXMLDocumentRef TVxProvider::GetAllStructures(std::string_view sname) {
  if (sname == "vxpages") return GetPageOrderXML();
  // A table name cannot be bound as a parameter and goes straight into the SQL, so it must pass
  // this test before the statement is built.
  if (!wyv::IsSqlIdentifier(sname)) throw EVlxError("Invalid table name : " + std::string(sname));
  const std::string code(1, wyv::AccessKindLetter(sname));
  const std::string lower = gf().SQLLower.empty() ? std::string("lower") : gf().SQLLower;
  std::string sql = "select name,caption from " + std::string(sname) + " where blobno=1";
  Params params;
  if (!IsAdministrator()) {
    const std::string marks = RoleMarks(params);
    // The column or expression compared with the access rows. For prints it is sname without its
    // first character, so "tabc" is looked up as "abc"; the databases differ only in the name and
    // form of the substring function.
    std::string key = "name";
    if (wyv::LowerCase(sname) == "prints") {
      // A print belongs to the structure whose whole id follows the "t".
      const std::string db = DbType();
      key = db == "ms sql" ? "substring(sname,2,len(sname))"
            : db == "access" ? "mid(sname,2)"
                             : "substr(sname,2)";
    }
    sql += " and " + key + " in (SELECT SNAME FROM VXUSERACCESS WHERE STYPE = '" + code +
           "' AND RNAME IN (" + marks + "))";
  }
  sql += " order by " + lower + "(caption)";
  auto doc = wyv::admin::NewRoot();
  x->close();
  x->SqlText(sql);
  for (const auto& [n, v] : params) x->parambyname(n).AsString(v);
  x->open();
  ListRows(*x, doc->document_element(), gf().DoDebug.Msg, false);
  return doc;
}

// Lists the structures whose workflow flag is 't', in caption order. Non-administrators see those
// their roles open with access type 't'.
TXMLDocumentRef TVxProvider::GetAllWorkFlowTStructs() {
  const std::string lower = gf().SQLLower.empty() ? std::string("lower") : gf().SQLLower;
  std::string sql = "select name,caption from tstructs where blobno=1 and " + lower +
                    "(workflow) = 't'";
  Params params;
  if (!IsAdministrator())
    sql += " and name in (SELECT SNAME FROM VXUSERACCESS WHERE STYPE = 't' AND RNAME IN (" +
           RoleMarks(params) + "))";
  sql += " order by " + lower + "(caption)";
  auto doc = wyv::admin::NewRoot();
  x->close();
  x->SqlText(sql);
  for (const auto& [n, v] : params) x->parambyname(n).AsString(v);
  x->open();
  ListRows(*x, doc->document_element(), gf().DoDebug.Msg, false);
  return doc;
}

// Goes from the head to its structures step by step: the pages ordered after the head, cut at the
// next head, then the structure names held in their page types, and last those structures that
// have a workflow and are open to the user.
TXMLDocumentRef TVxProvider::GetModuleWiseTStruct(std::string_view head) {
  const std::string lower = gf().SQLLower.empty() ? std::string("lower") : gf().SQLLower;
  const bool admin = IsAdministrator();
  Params params{{"head", std::string(head)}};
  std::string sql =
      "select name,parent,levelno from vxpages where ordno > (select ordno from vxpages where "
      "name = :head and blobno=1) and blobno=1 ";
  if (!admin)
    sql += "and name in (SELECT SNAME FROM VXUSERACCESS WHERE RNAME IN (" + RoleMarks(params) +
           ") and stype = 'p' ) ";
  sql += "order by ordno ,levelno ";
  const std::vector<PageRow> rows = ReadPages(sql, params);
  if (rows.empty()) throw EVlxError(wyv::admin::kNoRoles);
  wyv::QuotedNames first;
  // Rows run on past the head's own part, and a level 0 row after the first one starts another
  // head. Levels 1, 2, 1, 0, 1 give the first three rows.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i].levelno == 0) break;
    first.Add(Lit(rows[i].name));
    // The head itself is left out, so that only what lies below it is looked up.
    if (rows[i].parent != head) first.Add(Lit(rows[i].parent));
  }
  if (first.Empty()) throw EVlxError(wyv::admin::kNoRoles);
  wyv::QuotedNames pages;
  for (const auto& r : ReadPages("select name from vxpages where blobno=1 and " +
                                     wyv::InCondition("name", first.Items()) +
                                     " order by ordno ,levelno ",
                                 {}))
    pages.Add(Lit(r.name));
  const std::string db = DbType();
  const std::string sub = db == "ms sql" ? "substring" : db == "access" ? "mid" : "substr";
  wyv::QuotedNames structs;
  // A page that opens a structure has a type of "t" followed by the structure name: "tleave" gives
  // "leave" once the first character is cut off.
  for (const auto& r : ReadPages("select pagetype from vxpages where " + sub +
                                     "(pagetype,1,1) = 't' and " +
                                     wyv::InCondition("name", pages.Items()),
                                 {}))
    structs.Add(Lit(r.pagetype.substr(r.pagetype.empty() ? 0 : 1)));
  auto doc = wyv::admin::NewRoot();
  // No page under the head opens a structure, so the empty document is the answer and no condition
  // is built from an empty list.
  if (structs.Empty()) return doc;
  sql = "select name,caption from tstructs where blobno=1 and " + lower + "(workflow) = 't'";
  // The last statement has role markers but no :head, so it needs a parameter list of its own
  // rather than params.
  Params tparams;
  if (!admin)
    sql += " and name in (SELECT SNAME FROM VXUSERACCESS WHERE STYPE = 't' AND RNAME IN (" +
           RoleMarks(tparams) + "))";
  sql += " and " + wyv::InCondition("name", structs.Items()) + " order by " + lower + "(caption)";
  x->close();
  x->SqlText(sql);
  for (const auto& [n, v] : tparams) x->parambyname(n).AsString(v);
  x->open();
  ListRows(*x, doc->document_element(), gf().DoDebug.Msg, true);
  return doc;
}
