// The menu as a user sees it: the top-level heads and head sections, the
// nested menu trees of the web client, the filtered tree and the tree for
// arranging the menu.
#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "metadata/uVxAdminText.h"
#include "metadata/uVxAdminUtil.h"
#include "metadata/uVxStructFiles.h"

namespace fs = std::filesystem;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;


// The user's page-access categories: the whole text when it has no comma,
// else its items up to the first empty one.
std::vector<std::string> Categories(const std::string& pageaccess) {
  // The list is empty for a user without categories. A text with no comma, such as "hr", is
  // returned as it stands, and "hr,sales" gives two items.
  std::vector<std::string> out;
  if (pageaccess.empty()) return out;
  if (pageaccess.find(',') == std::string::npos) return {pageaccess};
  for (int k = 1;; ++k) {
    std::string item = TGeneralFunctions::GetNthString(pageaccess, k);
    if (item.empty()) break;
    out.push_back(std::move(item));
  }
  return out;
}

// A row is excluded only when the user has categories and the row has one that is not among them.
// With "hr,sales" a row of category "stock" is excluded, one of "Sales" is kept if SameText
// ignores case, and a row without a category is kept for everyone.
bool CategoryExcluded(const std::string& pageaccess, const std::vector<std::string>& list,
                      std::string_view category) {
  if (pageaccess.empty() || category.empty()) return false;
  for (const auto& c : list)
    if (wyv::SameText(c, category)) return false;
  return true;
}

// The statement text must be set on x before this call, because parameters are looked up by name
// in that statement.
void BindAll(TXDS& x, const Params& params) {
  for (const auto& [n, v] : params) x.parambyname(n).AsString(v);
}

}  // namespace

// ------------------------------------------------------------ menu heads

TXMLDocumentRef TVxProvider::MenuHeadInfo(std::string_view appname, std::string_view mname,
                                          std::string_view level) {
  // The rows come sorted by level and then by order number, so a parent on a lower level is seen
  // before its children. The one-pass collection further down relies on this. For a user whose
  // roles open no page this call throws instead of returning an empty list.
  const std::vector<PageRow> rows = ReadPageOrder();
  std::string home;
  // The application name becomes part of a path, so it must pass the file name test first. The
  // error_code overload keeps a failing file lookup from throwing; home then stays empty and is
  // written as an empty wname.
  if (wyv::IsSafeFileName(appname)) {
    std::error_code ec;
    const fs::path file =
        fs::path(dbm->LibraryFolder()) / "Vorlix" / std::string(appname) / "home.html";
    if (fs::is_regular_file(file, ec)) home = "home.html";
  }
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  // The page name becomes the element name, so a name that is not valid XML is traced and left
  // out. The caller then gets a null node and must test it before adding attributes.
  auto add = [&](pugi::xml_node under, const PageRow& r) -> pugi::xml_node {
    if (!wyv::IsXmlName(r.name)) {
      Trace("Invalid element name : " + r.name);
      return {};
    }
    pugi::xml_node e = under.append_child(r.name.c_str());
    e.text() = r.caption.c_str();
    e.append_attribute("group") = wyv::admin::GroupOf(r.type);
    e.append_attribute("img") = r.img.c_str();
    e.append_attribute("visible") = r.visible.c_str();
    e.append_attribute("parent") = r.parent.c_str();
    return e;
  };
  for (const auto& r : rows) {
    if (!r.parent.empty() || (r.type != "h" && r.type != "p")) continue;
    if (pugi::xml_node e = add(root, r)) {
      // This value is a placeholder. The attribute has to exist before the next loop, since
      // assigning to an absent pugixml attribute does nothing.
      e.append_attribute("call") = "1";
      e.append_attribute("wname") = home.c_str();
    }
  }
  // Each head gets call 2 when some row of type "s" names it as parent, else 3. This runs before
  // the slevel or tlevel section is appended, so the loop meets heads only.
  for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling()) {
    const bool pop = std::any_of(rows.begin(), rows.end(), [&](const PageRow& r) {
      return r.parent == e.name() && r.type == "s";
    });
    e.attribute("call") = pop ? "2" : "3";
  }
  if (mname.empty()) return doc;
  // Holds the names whose children are wanted. The lambda refuses an empty parent, so top-level
  // rows never count as children.
  std::unordered_set<std::string> taken;
  auto inTaken = [&](const std::string& parent) { return !parent.empty() && taken.count(parent); };
  // Level 2 lists the rows whose caption is mname and everything below them. If h1 matches, p3
  // with parent h1 is taken, and then p9 with parent p3, all in one pass because parents come
  // first.
  if (level == "2") {
    pugi::xml_node section = root.append_child("slevel");
    for (const auto& r : rows) {
      if (r.caption != mname && !inTaken(r.parent)) continue;
      // The name is recorded even when add rejects it as an element name, so its children are
      // still listed.
      taken.insert(r.name);
      if (pugi::xml_node e = add(section, r)) e.append_attribute("wname") = home.c_str();
    }
  } else if (level == "3") {
    pugi::xml_node section = root.append_child("tlevel");
    Trace("Level " + std::string(level));
    for (const auto& r : rows) {
      // Level 3 takes only caption matches into the set, so the section holds their direct
      // children and goes no deeper. The matched row itself is not listed unless its own parent
      // matched too.
      if (r.caption == mname) taken.insert(r.name);
      if (!inTaken(r.parent)) continue;
      if (pugi::xml_node e = add(section, r)) {
        e.append_attribute("call") = "";
        e.append_attribute("wname") = "";
      }
    }
  }
  return doc;
}

// With an empty head this lists the level 0 heads, otherwise the pages that follow the given head.
// Non-administrators take two reads: one finds the pages their roles open, the second fetches
// those pages again together with their parents. One pass over the ordered rows then nests them by
// level.
TXMLDocumentRef TVxProvider::GetMultiLevelMenuInfo(std::string_view head, std::string_view level) {
  const std::string& pageaccess = gf().pageaccess;
  Trace("Page Access Category : " + pageaccess);
  const std::vector<std::string> cats = Categories(pageaccess);
  const int A = wyv::StrToInt(level);
  const bool admin = IsAdministrator();
  const std::string cols =
      "select name,caption,type,visible,img,parent,levelno,category,pagetype,props from vxpages ";
  const std::string order = "order by ordno ,levelno ";
  Params params;
  std::vector<PageRow> rows;
  // RoleMarks also appends the role values to params, so this text and params have to be used
  // together in the first read. Administrators get no restriction and no role parameters.
  const std::string access =
      admin ? std::string()
            : "and name in (SELECT SNAME FROM VXUSERACCESS WHERE RNAME IN (" + RoleMarks(params) +
                  ") and stype = 'p' ) ";
  // Bound only when the statement below really contains :head.
  if (!head.empty()) params.emplace_back("head", std::string(head));
  // The head variant reads every page ordered after the head, up to the end of the table. The loop
  // below decides where the head's own part ends.
  const std::string first =
      head.empty() ? cols + "where levelno = 0 and type = 'h' and blobno=1 " + access + order
                   : cols + "where ordno > (select ordno from vxpages where name = :head and "
                            "blobno=1) and blobno=1 " + access + order;
  rows = ReadPages(first, params);
  if (!admin) {
    if (rows.empty()) throw EVlxError(wyv::admin::kNoRoles);
    wyv::QuotedNames names;
    for (const auto& r : rows) {
      names.Add(Lit(r.name));
      // The head's own name is not added through its children. Read back as a level 0 row, it
      // would end the loop below at once when level is 0.
      if (head.empty() || r.parent != head) names.Add(Lit(r.parent));
    }
    if (names.Empty()) throw EVlxError(wyv::admin::kNoRoles);
    rows = ReadPages(cols + "where blobno=1 and " + wyv::InCondition("name", names.Items()) + " " +
                         order,
                     {});
  }
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  // B is the level of the last placed row, E its element, and C1 and C2 are the elements that take
  // further children. M collects the deepest level placed.
  int B = 1, M = 0;
  pugi::xml_node E, C1, C2;
  auto grandparent = [](pugi::xml_node e) { return e ? e.parent().parent() : pugi::xml_node(); };
  for (const auto& r : rows) {
    // Skipped rows leave B, E and the current parents as they were, so nesting continues from the
    // last row placed.
    if (CategoryExcluded(pageaccess, cats, wyv::LowerCase(r.category)) || r.visible == "F" ||
        r.name == "inbox")
      continue;
    const int e = r.levelno;
    pugi::xml_node placed;
    if (head.empty()) {
      if (e == 0) {
        placed = C1 = root.append_child("parent");
      } else if (e == 1) {
        if (C1) placed = C2 = C1.append_child("child");
      } else {
        // A drop in level means the last nested head has ended, so the parent goes back to the
        // grandparent of the last element. With a at level 1, head X at 2 and P at 3, a following
        // level 2 row has 2 < 3 and goes to P's grandparent, which is a.
        if (e < B) C2 = grandparent(E);
        if (C2) {
          placed = C2.append_child("child");
          if (r.type == "h") C2 = placed;
        }
      }
    } else {
      // Level 0 or 1 says at which level the next sibling head is expected. Any other level skips
      // all rows and leaves a root whose max is 0.
      const int stop = A == 0 ? 0 : A == 1 ? 1 : -1;
      if (stop < 0) continue;
      // Rows follow the head in order, so a row back at the stop level that passed the filter
      // above belongs to the next head and ends the pass.
      if (e == stop) break;
      if (r.parent == head) {
        placed = C1 = root.append_child("parent");
      } else if (e > stop + 1) {
        // The same climb as in the branch without a head, but here C1 is the running parent. A row
        // of type "h" becomes a nested parent element and takes the rows after it.
        if (e < B) C1 = grandparent(E);
        if (C1) {
          if (r.type == "h") placed = C1 = C1.append_child("parent");
          else placed = C1.append_child("child");
        }
      }
    }
    // A row that no rule places changes nothing.
    if (!placed) continue;
    E = placed;
    // Only pages of type "web" hand their props on as a URL. Without a head the target is simply
    // the page name.
    const std::string url = r.pagetype == "web" ? r.props : std::string();
    E.append_attribute("target") =
        (head.empty() ? r.name : wyv::MenuTarget(r.pagetype, url, true)).c_str();
    E.append_attribute("name") = r.caption.c_str();
    E.append_attribute("img") = r.img.c_str();
    B = e;
    M = std::max(M, e);
  }
  root.append_attribute("max") = std::to_string(M).c_str();
  return doc;
}

// ------------------------------------------------------------ menu trees

TXMLDocumentRef TVxProvider::MultiLevelMenuXML(std::string_view headname,
                                               std::string_view headlevel) {
  // A given level selects the view for one head, or the list of heads if headname is empty.
  // Without a level the whole nested tree is built.
  if (!headlevel.empty()) return GetMultiLevelMenuInfo(headname, headlevel);
  return MenuTree(MenuKind::Web);
}

TXMLDocumentRef TVxProvider::MenuXMLForArrangeMenu(std::string_view headname,
                                                   std::string_view headlevel) {
  if (!headlevel.empty()) return GetMultiLevelMenuInfo(headname, headlevel);
  return MenuTree(MenuKind::Arrange);
}

// Builds one statement from three choices (administrator or not, language or not, web or
// arranging), reads it through the shared handle x and feeds the rows in menu order to the tree
// builder.
TXMLDocumentRef TVxProvider::MenuTree(MenuKind kind) {
  const TGeneralFunctions& g = gf();
  const std::string L = g.SQLLower.empty() ? std::string("lower") : g.SQLLower;
  const std::string N = g.SqlNull.empty() ? std::string("coalesce") : g.SqlNull;
  const bool lang = !g.Applanguage.empty();
  const bool admin = IsAdministrator();
  // Null counts as 't' for webenable and as 's' for pagetype, so pages where these were never set
  // stay in the menu.
  const std::string web = L + "(" + N + "(webenable,'t')) ='t' and " + L + "(" + N +
                          "(pagetype,'s')) <> 'stem'";
  const std::string langWeb = L + "(" + N + "(webenable,'t')) ='t' and " + L + "(" + N +
                              "(a.pagetype,'s')) <> 'stem'";
  const std::string caption = DbType() == "access"
                                  ? "iif(b.compcaption is null, a.caption, b.compcaption)"
                                  : "(case when b.compcaption is null then a.caption else "
                                    "b.compcaption end)";
  // The outer join keeps pages that have no translation. The language column is lowered here, so
  // the bound value has to be lower case as well.
  const std::string join = " from vxpages a left outer join vxlanguage b on " + L +
                           "(b.dispname) = :lang and " + L + "(a.name) = " + L + "(b.compname) ";
  const std::string plain = "select name,caption,type,visible,img,parent,levelno,props,pagetype,"
                            "intview,icon from vxpages where blobno=1 ";
  // Without a language the arranging tree shows every entry; the web tree
  // leaves out what is switched off for the web.
  const bool filter = lang || kind == MenuKind::Web;
  Params params;
  if (lang) params.emplace_back("lang", wyv::LowerCase(g.Applanguage));

  std::string sql;
  if (admin) {
    if (lang)
      sql = "select a.name,a.caption,a.type,a.visible,a.img,a.parent,a.levelno,a.props,a.pagetype, "
            "a.icon, " + caption + " as compcaption,a.intview" + join + "where a.blobno=1 and " +
            langWeb + " order by a.ordno ,a.levelno ";
    else
      sql = plain + (filter ? "and " + web + " " : std::string()) + " order by ordno ,levelno ";
  } else {
    // The access query has no :lang marker, so it gets a copy of the parameters without it, plus
    // the roles. params keeps the language for the final statement.
    Params access = params;
    access.erase(std::remove_if(access.begin(), access.end(),
                                [](const auto& p) { return p.first == "lang"; }),
                 access.end());
    const std::string marks = RoleMarks(access);
    const std::string accessSql = plain + (filter ? "and " + web + " " : std::string()) +
                                  "and name in (SELECT SNAME FROM VXUSERACCESS WHERE RNAME IN (" +
                                  marks + ") and stype = 'p' ) order by ordno ,levelno ";
    x->close();
    x->SqlText(accessSql);
    BindAll(*x, access);
    // A failed open may mean that vxpages has no webenable column yet. If the column exists the
    // error has another cause and goes on to the caller; otherwise the column is created and the
    // query tried once more.
    try {
      x->open();
    } catch (const std::exception&) {
      x->close();
      if (FieldFound("webenable", "vxpages")) throw;
      CreateField("vxpages", "webenable", "c", 1, 0);
      x->SqlText(accessSql);
      BindAll(*x, access);
      x->open();
    }
    if (x->eof()) {
      x->close();
      throw EVlxError(wyv::admin::kNoRoles);
    }
    // The parent goes in beside each page, so that an accessible page still has its head in the
    // tree even if the roles do not list that head.
    wyv::QuotedNames names;
    for (; !x->eof(); x->next()) {
      names.Add(Lit(x->fieldbyname("name").value));
      names.Add(Lit(x->fieldbyname("parent").value));
      names.EndRow();
    }
    x->close();
    const std::vector<std::string> chunks = names.Chunks();
    if (chunks.empty()) throw EVlxError(wyv::admin::kNoRoles);
    std::string blocks;
    // Each chunk of names gets its own select with its own IN list, and the selects are joined by
    // a union. Every block carries ordno and levelno because the outer select sorts the combined
    // rows by them.
    for (const auto& chunk : chunks) {
      std::string block;
      if (lang)
        block = " select a.name,a.caption,a.type,a.visible,a.img,a.parent,a.ordno,a.levelno,"
                "a.props,a.pagetype,a.icon , " + caption + " as compcaption,a.intview" + join +
                "where a.blobno=1 and " + langWeb + " and name in  ( " + chunk + " ) ";
      else if (kind == MenuKind::Web)
        block = "select name,caption,type,visible,img,parent,ordno,levelno,pagetype,intview,icon "
                "from vxpages where blobno=1 and " + web + " and name in ( " + chunk + " ) ";
      else
        block = " select name,caption,type,visible,img,parent,ordno,levelno,props,pagetype,"
                "intview,icon from vxpages where blobno=1 and name in ( " + chunk + " ) ";
      if (!blocks.empty()) blocks += (!lang && kind == MenuKind::Web) ? " Union " : " Union all ";
      blocks += block;
    }
    // The blocks for the web tree leave out props, so the result is joined back to vxpages by name
    // to fetch it.
    if (!lang && kind == MenuKind::Web)
      sql = "select * from (select b.name,b.caption,b.type,b.visible,b.img,b.parent,b.ordno,"
            "b.levelno,b.props,b.pagetype,b.intview,b.icon from ( " + blocks +
            ") a , vxpages b where a.name = b.name and b.blobno=1) c order by ordno, levelno";
    else if (lang)
      sql = "select * from (" + blocks + ") a  order by a.ordno ,a.levelno ";
    else
      sql = "select * from (" + blocks + ") a  order by ordno, levelno";
  }

  if (!x->Active()) {
    x->close();
    x->SqlText(sql);
    BindAll(*x, params);
    // Administrators run no access query, so for them this is the first statement that can fail
    // for want of the webenable column. It is handled as above, with a single retry.
    try {
      x->open();
    } catch (const std::exception& e) {
      x->close();
      Trace(std::string("Error : ") + e.what());
      if (FieldFound("webenable", "vxpages")) throw;
      CreateField("vxpages", "webenable", "c", 1, 0);
      x->SqlText(sql);
      BindAll(*x, params);
      x->open();
    }
  }
  auto doc = wyv::admin::NewRoot();
  wyv::MenuTreeBuilder tree(doc->document_element(),
                            kind == MenuKind::Web ? wyv::MenuTreeKind::Web
                                                  : wyv::MenuTreeKind::Arrange,
                            g.DoDebug.Msg);
  wyv::MenuRow row;
  // Pairs a column name with the member that receives it. The row object is reused, and the loop
  // overwrites each listed member for every record.
  struct Col {
    const char* name;
    std::string wyv::MenuRow::*text;
  };
  static const Col cols[] = {{"name", &wyv::MenuRow::name},       {"caption", &wyv::MenuRow::caption},
                             {"type", &wyv::MenuRow::type},       {"visible", &wyv::MenuRow::visible},
                             {"img", &wyv::MenuRow::img},         {"parent", &wyv::MenuRow::parent},
                             {"props", &wyv::MenuRow::props},     {"pagetype", &wyv::MenuRow::pagetype},
                             {"intview", &wyv::MenuRow::intview}, {"icon", &wyv::MenuRow::icon}};
  try {
    for (; !x->eof(); x->next()) {
      for (const auto& c : cols) row.*(c.text) = x->fieldbyname(c.name).value;
      if (lang) {
        // The SQL replaces a null translation by the page caption. This test also covers a
        // translation stored as empty text, where the plain caption stays.
        const std::string& translated = x->fieldbyname("compcaption").value;
        if (!translated.empty()) row.caption = translated;
      }
      row.levelno = x->fieldbyname("levelno").AsInteger();
      tree.Add(row);
    }
  } catch (...) {
    // x is shared with the provider's other methods, so it is closed before the error goes on.
    x->close();
    throw;
  }
  x->close();
  tree.Finish();
  return doc;
}

// Administrators get every page, including those of type "stem". For others the accessible pages
// are read, then widened to their ancestors, and the category filter is applied last, while the
// tree is filled.
TXMLDocumentRef TVxProvider::MultiLevelFilterMenuXML() {
  const TGeneralFunctions& g = gf();
  const std::string& pageaccess = g.pageaccess;
  Trace("Page Access Category : " + pageaccess);
  const std::vector<std::string> cats = Categories(pageaccess);
  const std::string L = g.SQLLower.empty() ? std::string("lower") : g.SQLLower;
  const std::string N = g.SqlNull.empty() ? std::string("coalesce") : g.SqlNull;
  const std::string cols =
      "select name,caption,type,visible,img,parent,levelno,pagetype,props,category from vxpages ";
  const std::string stem = L + "(" + N + "(pagetype,'s')) <> 'stem'";
  std::vector<PageRow> rows;
  if (IsAdministrator()) {
    rows = ReadPages(cols + "where blobno=1 order by ordno ,levelno ", {});
  } else {
    Params params;
    // ReadPages takes params by reference, so the role values that RoleMarks adds while the SQL
    // argument is being built are there when it binds them.
    rows = ReadPages(cols + "where blobno=1 and " + stem +
                         " and name in (SELECT SNAME FROM VXUSERACCESS WHERE RNAME IN (" +
                         RoleMarks(params) + ") and stype = 'p' ) order by ordno ,levelno ",
                     params);
    if (rows.empty()) throw EVlxError(wyv::admin::kNoRoles);
    wyv::QuotedNames names;
    for (const auto& r : rows) {
      names.Add(Lit(r.name));
      names.Add(Lit(r.parent));
    }
    if (names.Empty()) throw EVlxError(wyv::admin::kNoRoles);
    // Every ancestor of an accessible page comes in, one level a round.
    for (;;) {
      // Names only grow. For p under c under h, the set starts as p and c, this read brings c's
      // parent h, and the next one reads all three. The round that adds nothing new leaves the
      // full set in rows.
      rows = ReadPages(cols + "where blobno=1 and " + stem + " and " +
                           wyv::InCondition("name", names.Items()) + " order by ordno ,levelno ",
                       {});
      bool added = false;
      for (const auto& r : rows) {
        // Add stands before the "or" on purpose of evaluation order: the other way round, a true
        // flag would skip the call and lose the name.
        added = names.Add(Lit(r.name)) || added;
        added = names.Add(Lit(r.parent)) || added;
      }
      if (!added) break;
    }
  }
  auto doc = wyv::admin::NewRoot();
  wyv::MenuTreeBuilder tree(doc->document_element(), wyv::MenuTreeKind::Filter, g.DoDebug.Msg);
  wyv::MenuRow row;
  for (const auto& r : rows) {
    // Excluding a page here does not exclude its children, since each row is judged by its own
    // category.
    if (CategoryExcluded(pageaccess, cats, wyv::LowerCase(r.category))) continue;
    row.name = r.name;
    row.caption = r.caption;
    row.type = r.type;
    row.visible = r.visible;
    row.img = r.img;
    row.parent = r.parent;
    row.props = r.props;
    row.pagetype = r.pagetype;
    row.levelno = r.levelno;
    tree.Add(row);
  }
  Trace("Step 4");
  tree.Finish();
  return doc;
}
