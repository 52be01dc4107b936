// The menu table's arrangement: one edit of a head's children (deleted,
// added, reordered) applied to vxpages, whose rows list the menu tree in
// pre-order with gap-free order numbers. Every walk reads the entries' own
// rows (blobno 1): continuation rows of a long definition share their
// entry's order number and level and move with it.
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "metadata/uVxAdminText.h"
#include "metadata/uVxAdminUtil.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// pugixml returns an empty text for an attribute that is not there, so a child without a name and
// one with an empty name are treated alike.
std::string Attr(pugi::xml_node n, const char* name) { return n.attribute(name).value(); }

// Text and comment nodes are left out, so positions in the result count menu entries only.
std::vector<pugi::xml_node> Elements(pugi::xml_node n) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) out.push_back(c);
  return out;
}

}  // namespace

// The steps run in a fixed order: entries no longer listed are deleted, unnamed ones are added,
// and the rest is moved last, against positions read after both changes. All of it happens inside
// one RunOwn call.
void TVxProvider::AlterMenu(pugi::xml_node xml) {
  if (!IsAdministrator()) throw EVlxError("Administrator rights are needed for AlterMenu");
  const std::string P = Attr(xml, "name");
  Trace("parent=" + P);
  // Entries added at the top level carry an empty parent rather than NULL,
  // so the root's children are found by both.
  const bool root = P == "vorlixroot";
  // This tail closes the bracket that the statements open before "parent", giving (parent =
  // :parent) for a head. The root form has no placeholder, which is why its parameter list is
  // empty.
  const std::string C = root ? " is null or parent = '')" : " = :parent)";
  const Params cp = root ? Params{} : Params{{"parent", P}};
  const std::vector<pugi::xml_node> children = Elements(xml);
  RunOwn(
      [&] {
        // Deleting: the head's entries that the node does not list.
        const std::vector<PageRow> rows = ReadPages(
            "select name,ordno from vxpages where blobno=1 and (parent" + C + " order by ordno", cp);
        for (const auto& r : rows) {
          // The inbox entry is kept even when the node does not list it.
          if (r.name == "inbox") continue;
          Trace("Checking " + r.name);
          bool listed = false;
          for (const auto& c : children)
            if (wyv::SameText(Attr(c, "name"), r.name)) listed = true;
          // The rows were read before the first deletion, so their order numbers may be outdated
          // by now. Passing the name is sound because DeleteMenuPage looks up the current position
          // itself.
          if (!listed) DeleteMenuPage(r.name);
        }
        // Adding: children without a name, before the next named one.
        for (std::size_t i = 0; i < children.size(); ++i) {
          if (!Attr(children[i], "name").empty()) continue;
          std::string S;
          for (std::size_t k = i + 1; k < children.size() && S.empty(); ++k)
            S = Attr(children[k], "name");
          // For the children A, new1, new2, B both new entries are placed before B, new1 first, so
          // they end up in the listed order. With no named child after it S is empty and the entry
          // becomes the last one.
          AddMenuPage(P, S, Attr(children[i], "target"), Attr(children[i], "url"));
        }
        // This leaves only the lambda; the deletions and additions made so far stand.
        if (Attr(xml, "move") != "True") return;
        const std::string R = "select name,ordno from vxpages where blobno=1 and (parent" + C +
                              " and name <> 'inbox' order by ordno";
        std::vector<PageRow> order = ReadPages(R, cp);
        std::size_t pos = 0;
        for (const auto& c : children) {
          if (pos >= order.size()) break;
          const std::string N = Attr(c, "name");
          Trace("Checking " + N);
          if (N.empty()) {
            // Placed by the adding step already.
            ++pos;
            continue;
          }
          // Stored A, B, C and wanted C, A, B: at position 0 C is moved to A's number, the list is
          // read again as C, A, B, and A and B then match without a move.
          if (!wyv::SameText(order[pos].name, N)) {
            Trace("Calling movemenu for  " + N);
            // False means that no entry has this name; the child is passed over and pos stays
            // where it is.
            if (!movemenu(N, order[pos].ordno)) continue;
            Trace("movemenu for  " + N + "Completed");
            order = ReadPages(R, cp);
            // Moving renumbers entries, so the position is found afresh by name in the list just
            // read.
            for (pos = 0; pos < order.size() && !wyv::SameText(order[pos].name, N); ++pos) {
            }
          }
          ++pos;
        }
      },
      true);
}

// In pre-order a subtree is the entry plus the following rows of a deeper level. With levels 1, 2,
// 2, 1 at numbers 3 to 6, deleting the entry at 3 gives S=3, E=5 and K=3; the entry at 6 then
// moves to 3. An unknown name changes nothing.
void TVxProvider::DeleteMenuPage(std::string_view name) {
  Trace("deleting " + std::string(name));
  const std::vector<PageRow> rows =
      ReadPages("select name,ordno,levelno from vxpages where blobno=1 order by ordno", {});
  std::size_t i = 0;
  while (i < rows.size() && !wyv::SameText(rows[i].name, name)) ++i;
  if (i == rows.size()) return;
  const int S = rows[i].ordno, L = rows[i].levelno;
  int E = S;
  for (++i; i < rows.size() && rows[i].levelno > L; ++i) E = rows[i].ordno;
  // The subtree's span of order numbers, however many storage rows it has.
  const int K = E - S + 1;
  Trace("sord=" + std::to_string(S) + " eord=" + std::to_string(E) + " cnt=" + std::to_string(K));
  // Deleting by order number, with no test on blobno, takes the continuation rows along.
  RunStatement("delete from vxpages where ordno>=" + std::to_string(S) +
                   " and ordno<=" + std::to_string(E),
               {});
  RunStatement("update vxpages set ordno=ordno-" + std::to_string(K) +
                   " where ordno>" + std::to_string(S),
               {});
}

void TVxProvider::AddMenuPage(std::string_view parent, std::string_view sibling,
                              std::string_view caption, std::string_view url) {
  const std::string P = parent == "vorlixroot" ? std::string() : std::string(parent);
  Trace("adding " + std::string(caption) + " under " + P + " at " + std::string(sibling));
  // "inbox" counts where a subtree ends: a head's last child goes before it
  // when it follows the head's subtree, not after it.
  const std::vector<PageRow> rows = ReadPages(
      "select name,caption,ordno,levelno from vxpages where blobno=1 order by ordno", {});
  // V is the level and O the order number of the new entry. V stays -1 until the parent has been
  // met; an empty table gives level 0 and number 1.
  int V = -1, O = 1;
  if (rows.empty()) {
    V = 0;
  } else {
    bool stopped = false;
    for (const auto& r : rows) {
      Trace("posn=" + std::to_string(r.ordno) + " level " + std::to_string(V) + " ono " +
            std::to_string(O) + " " + r.name + " parent=" + P);
      // The first row that is not deeper than the parent ends its subtree. For a parent of level 0
      // at 2 with one child at 3, the head at 4 stops the walk and the new entry gets number 4,
      // level 1.
      if (sibling.empty() && V >= 0 && V >= r.levelno) {
        O = r.ordno;
        V = V + 1;
        stopped = true;
        break;
      }
      if (!sibling.empty() && wyv::SameText(r.name, sibling)) {
        V = r.levelno;
        O = r.ordno;
        stopped = true;
        break;
      }
      // Set after the test above, so the parent's own row does not end its subtree.
      if (!P.empty() && wyv::SameText(r.name, P)) V = r.levelno;
    }
    if (!stopped) {
      if (V == -1) {
        // Last at the top: after the highest entry, wherever "inbox" stands.
        V = 0;
        const std::vector<PageRow> top =
            ReadPages("select max(ordno) ordno from vxpages", {});
        O = (top.empty() ? 0 : top.front().ordno) + 1;
      } else {
        // The parent's subtree reaches the end of the menu, so the new entry follows the last row.
        Trace(rows.back().caption + "level = " + std::to_string(V));
        V = V + 1;
        O = rows.back().ordno + 1;
      }
    }
  }
  Trace("level=" + std::to_string(V) + " ordno=" + std::to_string(O));
  const int N = GetNextPageNo();
  const bool page = !url.empty();
  const std::string name = (page ? "Page" : "Head") + std::to_string(N);
  // The shift must come before the insert, which then finds number O free.
  RunStatement("update vxpages set ordno=ordno+1 where ordno>=" + std::to_string(O), {});
  RunStatement(
      "insert into vxpages (name, caption, levelno, blobno, visible,pagetype, type, parent, ordno, "
      "updatedon, props) values (:name,:caption," +
          std::to_string(V) + ",1,'T','web',:type,:parent," + std::to_string(O) +
          ",:updatedon,:props)",
      {{"name", name},
       {"caption", std::string(caption)},
       {"type", page ? "p" : "h"},
       {"parent", P},
       {"updatedon", Now()},
       {"props", std::string(url)}});
  AddPageAccess(name);
}

// Heads and pages share one number series. It continues after the highest number in use, so gaps
// are not filled, and an empty table gives 1.
int TVxProvider::GetNextPageNo() {
  int best = 0;
  for (const auto& r : ReadPages("select name,caption from vxpages", {}))
    best = std::max(best, wyv::MenuNameNumber(r.name));
  return best + 1;
}

void TVxProvider::AddPageAccess(std::string_view name) {
  const std::string sname = wyv::Trim(name);
  for (int n = 1;; ++n) {
    const std::string role = TGeneralFunctions::GetNthString(gf().userroles, n);
    if (role.empty()) break;
    if (role == "default") continue;
    const std::string sql =
        "insert into vxuseraccess(rname,sname,stype,blobno) values (:rname,:sname,'p',1)";
    // A failed insert is traced and the loop goes on with the next role, so one refusal does not
    // stop the others or the adding of the entry.
    try {
      RunStatement(sql, {{"rname", role}, {"sname", sname}});
      Trace("Firing SQL " + sql + " <OK>");
    } catch (const std::exception& e) {
      q->close();
      Trace("Firing SQL " + sql + " <error> " + e.what());
    }
  }
}

// Moves the entry with its whole subtree so that it starts at order number T. False means that no
// such entry exists.
bool TVxProvider::movemenu(std::string_view name, int T) {
  const std::vector<PageRow> at = ReadPages(
      "select ordno,levelno from vxpages where name = :name and blobno=1", {{"name", std::string(name)}});
  if (at.empty()) {
    Trace("movemenu : no entry " + std::string(name));
    return false;
  }
  const int O = at.front().ordno, L = at.front().levelno;
  Trace("Parent LevelNo  " + std::to_string(L));
  Trace("Parent Ordno  " + std::to_string(O));
  const std::vector<PageRow> next =
      ReadPages("select min(ordno) ordno from vxpages where (levelno <= " + std::to_string(L) +
                    ") and (ordno > " + std::to_string(O) + ")",
                {});
  int E = next.empty() ? 0 : next.front().ordno;
  // With no later entry of the same or a higher level the block runs to the end of the menu;
  // 100000 is then its exclusive upper bound, so order numbers must stay below it.
  if (E == 0) E = 100000;
  Trace("Next Sible  " + std::to_string(E));
  const std::vector<PageRow> block =
      ReadPages("select ordno from vxpages where blobno=1 and (ordno >= " + std::to_string(O) +
                    ") and (ordno < " + std::to_string(E) + ")  order by ordno",
                {});
  for (const auto& r : block) {
    const std::string B = std::to_string(r.ordno), t = std::to_string(T);
    // Each pass parks one entry at 0, closes its gap, opens one at T and puts it there. Moving 5
    // and 6 to 2: after the first pass the child is back at 6, so the numbers read beforehand
    // still hold, and it goes to 3. This works for moves toward the front and needs number 0 to be
    // unused.
    RunStatement("update vxpages set ordno=0 where ordno=" + B, {});
    RunStatement("update vxpages set ordno=ordno-1 where ordno >=" + B, {});
    RunStatement("update vxpages set ordno=ordno+1 where ordno >=" + t, {});
    RunStatement("update vxpages set ordno= " + t + " where ordno = 0", {});
    ++T;
  }
  return true;
}
