// The menu table's arrangement, its heads and sections and the menu trees,
// through the provider on the real PostgreSQL and MariaDB servers, on menu M.
#include "adminfixture.h"

#include <fstream>

#include "common/uVlxText.h"

namespace {

using admintest::Names;
using admintest::Raw;
using admintest::Shape;
namespace fs = std::filesystem;

// Fixture for the menu tests. Node builds the arrangement handed to AlterMenu, Row reads one entry
// back, and MenuRows gives the whole menu in order as name and level pairs.
class AdminMenuDb : public admintest::AdminDb {
 protected:
  // Each child is a name, then optionally a target and a url, and must have at least the name. The
  // node returned lives in d, so d has to outlive its use.
  pugi::xml_node Node(pugi::xml_document& d, const char* head,
                      std::vector<std::vector<const char*>> children, bool move = false) {
    pugi::xml_node n = d.append_child("menu");
    n.append_attribute("name") = head;
    if (move) n.append_attribute("move") = "True";
    for (const auto& c : children) {
      pugi::xml_node e = n.append_child("item");
      // An empty name leaves the attribute out, which marks an entry that does not exist yet. Its
      // target then serves as the caption.
      if (c[0][0]) e.append_attribute("name") = c[0];
      if (c.size() > 1) e.append_attribute("target") = c[1];
      if (c.size() > 2) e.append_attribute("url") = c[2];
    }
    return n;
  }
  // Reads the row with blobno 1 only, as a definition can take several rows. The values are joined
  // with a bar, and a missing entry gives a text of its own, so it cannot be taken for empty
  // columns.
  std::string Row(const std::string& name, const std::string& cols) {
    auto r = Run("select " + cols + " from vxpages where name = '" + name + "' and blobno = 1");
    if (r.empty()) return "<none>";
    std::string s;
    for (std::size_t i = 0; i < r[0].size(); ++i) s += (i ? "|" : "") + r[0][i];
    return s;
  }
};

TEST_P(AdminMenuDb, AddsAPageBeforeItsNextSiblingWithAccessRows) {
  // The rename makes 11 the highest page number in use, so the page added below must become
  // Page12.
  Run("update vxpages set name = 'Page11' where name = 'K2'; update vxpages set parent = 'K' "
      "where name = 'Page11'");
  gf->userroles = "default,sales,viewer";
  pugi::xml_document d;
  // The new entry stands between A and B. It has to go behind A1, which belongs to A, and in front
  // of B: H, A and A1 hold numbers 1 to 3, so it gets 4.
  p->AlterMenu(Node(d, "H", {{"A"}, {"", "Orders", "orders2.aspx"}, {"B"}}));
  EXPECT_EQ(MenuRows(), "H:0 A:1 A1:2 Page12:1 B:1 inbox:0 K:0 K1:1 Page11:1");
  EXPECT_EQ(Row("Page12", "ordno, levelno, caption, type, pagetype, visible, parent, props"),
            "4|1|Orders|p|web|T|H|orders2.aspx");
  // The new page is granted to the session's roles so that the user who added it can see it. The
  // role default gets no row.
  EXPECT_EQ(Run("select rname, stype from vxuseraccess where sname = 'Page12' order by rname"),
            (std::vector<std::vector<std::string>>{{"sales", "p"}, {"viewer", "p"}}));
  EXPECT_FALSE(dbm->InTransaction());
}

TEST_P(AdminMenuDb, RemovesWhatTheNodeDoesNotList) {
  // A's definition takes two rows too: its sub-entries still go with it.
  Run("insert into vxpages (name, caption, blobno, type, parent, ordno, levelno, visible) values "
      "('A', 'Orders', 2, 'h', 'H', 2, 1, 'T')");
  pugi::xml_document d;
  // A is not listed, so it goes together with its child A1. The entries left are numbered again
  // without gaps: H, B, inbox, K, K1 and K2 take 1 to 6.
  p->AlterMenu(Node(d, "H", {{"B"}}));
  EXPECT_EQ(MenuRows(), "H:0 B:1 inbox:0 K:0 K1:1 K2:1");
  EXPECT_EQ(Row("K2", "ordno"), "6");
  EXPECT_EQ(Run("select count(*) from vxpages where name = 'A1'")[0][0], "0");
  // The root's node without inbox keeps inbox.
  pugi::xml_document r;
  // H is not listed and takes B with it, whereas inbox is kept although it is not listed either.
  p->AlterMenu(Node(r, "vorlixroot", {{"K"}}));
  EXPECT_EQ(MenuRows(), "inbox:0 K:0 K1:1 K2:1");
}

TEST_P(AdminMenuDb, AddsAHeadLastUnderTheRoot) {
  pugi::xml_document d;
  // An entry added under the root becomes a head with a name beginning with Head. The eight
  // entries present take the numbers 1 to 8, so it gets 9 at level 0, with an empty parent.
  p->AlterMenu(Node(d, "vorlixroot", {{"H"}, {"K"}, {"", "Reports"}}));
  EXPECT_EQ(MenuRows(), "H:0 A:1 A1:2 B:1 inbox:0 K:0 K1:1 K2:1 Head1:0");
  EXPECT_EQ(Row("Head1", "ordno, levelno, type, parent"), "9|0|h|");
  // Added at the top, it is one of the root's children from then on.
  pugi::xml_document again;
  // Head1 is left out of the node this time and is removed, which shows that it was stored as a
  // child of the root.
  p->AlterMenu(Node(again, "vorlixroot", {{"H"}, {"K"}}));
  EXPECT_EQ(MenuRows(), "H:0 A:1 A1:2 B:1 inbox:0 K:0 K1:1 K2:1");
  // A new last child of a head goes right after the head's subtree.
  pugi::xml_document last;
  p->AlterMenu(Node(last, "H", {{"A"}, {"B"}, {"", "More", "more.aspx"}}));
  EXPECT_EQ(MenuRows(), "H:0 A:1 A1:2 B:1 Page1:1 inbox:0 K:0 K1:1 K2:1");
}

TEST_P(AdminMenuDb, MovesEntriesWithTheirSubtrees) {
  // Gives B a second storage row, so the move has to treat two rows with the same name as one
  // entry.
  Run("insert into vxpages (name, caption, blobno, props, type, parent, ordno, levelno, visible, "
      "pagetype) values ('B', 'Order site', 2, 'x', 'p', 'H', 4, 1, 'T', 'web')");
  pugi::xml_document d;
  // With the move flag the children take the order of the node. A goes behind B and brings A1
  // along.
  p->AlterMenu(Node(d, "H", {{"B"}, {"A"}}, true));
  EXPECT_EQ(MenuRows(), "H:0 B:1 A:1 A1:2 inbox:0 K:0 K1:1 K2:1");
  // A name without a row is passed over.
  pugi::xml_document none;
  p->AlterMenu(Node(none, "K", {{"Nowhere"}, {"K2"}, {"K1"}}, true));
  EXPECT_EQ(MenuRows(), "H:0 B:1 A:1 A1:2 inbox:0 K:0 K2:1 K1:1");
  EXPECT_NE(std::find(trace.begin(), trace.end(), "movemenu : no entry Nowhere"), trace.end());
}

TEST_P(AdminMenuDb, NextPageNumber) {
  // Page and Head names share one count, whatever their case, so HEAD12 gives the next number, 13.
  // PageX has no number and HP4 another prefix, and neither may disturb the search.
  Run("delete from vxpages; insert into vxpages (name, caption, blobno, ordno, levelno, type) "
      "values ('Page7','a',1,1,0,'h'), ('HEAD12','b',1,2,0,'h'), ('page 3','c',1,3,0,'h'), "
      "('Page0','d',1,4,0,'h'), ('PageX','e',1,5,0,'h'), ('HP4','f',1,6,0,'h')");
  pugi::xml_document d;
  // All six existing entries are listed, since an entry left out would be removed by this call.
  p->AlterMenu(Node(d, "vorlixroot",
                    {{"Page7"}, {"HEAD12"}, {"page 3"}, {"Page0"}, {"PageX"}, {"HP4"}, {"", "N"}}));
  EXPECT_EQ(Row("Head13", "ordno, levelno"), "7|0");
  // On an empty table the first entry is number 1 at the top.
  Run("delete from vxpages");
  pugi::xml_document e;
  p->AlterMenu(Node(e, "vorlixroot", {{"", "First"}}));
  EXPECT_EQ(Row("Head1", "ordno, levelno"), "1|0");
}

TEST_P(AdminMenuDb, AFailedArrangementLeavesTheMenuAsItWas) {
  pugi::xml_document d;
  // The caption is longer than the database accepts, so adding the entry fails in the middle of
  // the arrangement.
  const std::string caption(400, 'c');
  EXPECT_ANY_THROW(p->AlterMenu(Node(d, "H", {{"A"}, {"", caption.c_str(), "x.aspx"}})));
  EXPECT_FALSE(dbm->InTransaction());
  // The menu must be as before and the transaction closed. The eight entries take nine rows,
  // because A1 has two storage rows.
  EXPECT_EQ(MenuRows(), "H:0 A:1 A1:2 B:1 inbox:0 K:0 K1:1 K2:1");
  EXPECT_EQ(Run("select count(*) from vxpages")[0][0], "9");
}

TEST_P(AdminMenuDb, ASavedPageDefinitionKeepsItsMenuColumns) {
  // These columns are set on the row itself and do not occur in the XML saved below. If
  // SetStructure wrote the rows anew without carrying them over, they would be lost.
  Run("update vxpages set category = 'p1', intview = 't', websubtype = 'htmlpage' where name = "
      "'B'");
  pugi::xml_document d;
  d.load_string("<root><html>x</html></root>");
  p->SetStructure("vxpages", "B", "Order site", d, false);
  EXPECT_EQ(Row("B", "category, intview, webenable, websubtype, ordno, levelno, parent, pagetype"),
            "p1|t|t|htmlpage|4|1|H|web");
}

// ------------------------------------------------------ heads and sections

TEST_P(AdminMenuDb, MenuHeadsAndSections) {
  Run("insert into vxpages (name, caption, blobno, type, parent, ordno, levelno, visible) values "
      "('K3', 'Pop', 1, 's', 'K', 9, 1, 'T')");
  // Without a caption the answer lists the three entries of level 0. K, which was just given a
  // child of type s, has call 2, and the other two have 3.
  auto d = p->MenuHeadInfo("wyvdemo", "", "2");
  EXPECT_EQ(Raw(d->document_element()),
            "<root><H group=\"true\" img=\"h.png\" visible=\"T\" parent=\"\" call=\"3\" "
            "wname=\"\">Sales</H><inbox group=\"false\" img=\"\" visible=\"T\" parent=\"\" "
            "call=\"3\" wname=\"\">Inbox</inbox><K group=\"true\" img=\"\" visible=\"T\" "
            "parent=\"\" call=\"2\" wname=\"\">Reports</K></root>");
  fs::create_directories(dir / "Vorlix" / "wyvdemo");
  // A home.html in the project's folder below Vorlix is what fills wname for the chosen head. In
  // the call before this the file did not exist and the attribute was empty.
  std::ofstream(dir / "Vorlix" / "wyvdemo" / "home.html") << "<html/>";
  auto s = p->MenuHeadInfo("wyvdemo", "Sales", "2");
  EXPECT_STREQ(s->document_element().child("H").attribute("wname").value(), "home.html");
  // The entries come level by level and not in menu order, so A1 stands behind B although it
  // belongs to A.
  EXPECT_EQ(Names(s->document_element().child("slevel")), "H,A,B,A1");
  EXPECT_FALSE(s->document_element().child("slevel").child("A").attribute("call"));
  // This project name leads out of the Vorlix folder, and wname stays empty.
  EXPECT_STREQ(p->MenuHeadInfo("../wyvdemo", "", "")
                   ->document_element()
                   .child("H")
                   .attribute("wname")
                   .value(),
               "");
  // With 3 the answer has the element tlevel, which holds just the direct children of the head.
  auto t = p->MenuHeadInfo("wyvdemo", "Sales", "3");
  EXPECT_EQ(Names(t->document_element().child("tlevel")), "A,B");
  // Parents match as whole names.
  Run("delete from vxpages; insert into vxpages (name, caption, blobno, type, parent, ordno, "
      "levelno) values ('Head12','Big',1,'h',null,1,0), ('X','x',1,'p','Head12',2,1), "
      "('Head1','Small',1,'h',null,3,0), ('Y','y',1,'p','Head1',4,1)");
  // Head1 is the beginning of Head12, so a comparison by part of the name could mix the two heads.
  // Only X belongs to Head12, and Y must not appear.
  EXPECT_EQ(Names(p->MenuHeadInfo("wyvdemo", "Big", "2")->document_element().child("slevel")),
            "Head12,X");
}

TEST_P(AdminMenuDb, SectionsOfOneHead) {
  // Two heads, P and Q. P has the children P1 and P2, and P1 has P11 and P12. The page types
  // differ so that each way of making a target is met.
  Run("delete from vxpages; insert into vxpages (name, caption, blobno, type, parent, ordno, "
      "levelno, visible, pagetype, props) values "
      "('P','P',1,'h',null,1,0,'T',null,null), ('P1','P1',1,'p','P',2,1,'T','tsorder',null),"
      "('P11','P11',1,'p','P1',3,2,'T','web','a.aspx'), ('P12','P12',1,'p','P1',4,2,'T',null,null),"
      "('P2','P2',1,'p','P',5,1,'T',null,null), ('Q','Q',1,'h',null,6,0,'T',null,null)");
  // The children of P become parent elements and the grandchildren child elements. The type
  // tsorder gives the address of structure sorder, the type web gives the props, and no type gives
  // an empty target.
  auto d = p->GetMultiLevelMenuInfo("P", "0");
  EXPECT_EQ(Raw(d->document_element()),
            "<root max=\"2\"><parent target=\"tstruct.aspx?transid=sorder\" name=\"P1\" img=\"\">"
            "<child target=\"a.aspx\" name=\"P11\" img=\"\"/><child target=\"\" name=\"P12\" "
            "img=\"\"/></parent><parent target=\"\" name=\"P2\" img=\"\"/></root>");
  // Without a head the heads themselves are listed, each with its own name as the target.
  EXPECT_EQ(Raw(p->GetMultiLevelMenuInfo("", "0")->document_element()),
            "<root max=\"0\"><parent target=\"P\" name=\"P\" img=\"\"/><parent target=\"Q\" "
            "name=\"Q\" img=\"\"/></root>");
  // The level is converted to a number, and a text that is not one raises the conversion error.
  EXPECT_THROW(p->GetMultiLevelMenuInfo("P", "x"), EConvertError);

  // Under a head of level 1 with a later sibling, a user holding every page
  // gets the section an unrestricted user gets.
  Run("delete from vxpages; insert into vxpages (name, caption, blobno, type, parent, ordno, "
      "levelno, visible) values ('T','T',1,'h',null,1,0,'T'), ('S1','S1',1,'h','T',2,1,'T'),"
      "('S11','S11',1,'p','S1',3,2,'T'), ('S12','S12',1,'p','S1',4,2,'T'),"
      "('S2','S2',1,'h','T',5,1,'T'), ('S21','S21',1,'p','S2',6,2,'T')");
  // The section of S1 has to end where its sibling S2 begins, so S2 and S21 are not in it. The
  // result is kept for comparison with the restricted user below.
  const std::string all = Raw(p->GetMultiLevelMenuInfo("S1", "1")->document_element());
  EXPECT_EQ(all, "<root max=\"2\"><parent target=\"\" name=\"S11\" img=\"\"/><parent "
                 "target=\"\" name=\"S12\" img=\"\"/></root>");
  Grant({{"sales", "T", "p"}, {"sales", "S1", "p"}, {"sales", "S11", "p"}, {"sales", "S12", "p"},
         {"sales", "S2", "p"}, {"sales", "S21", "p"}});
  gf->userroles = "sales";
  EXPECT_EQ(Raw(p->GetMultiLevelMenuInfo("S1", "1")->document_element()), all);
}

// ------------------------------------------------------------- menu trees

TEST_P(AdminMenuDb, WebMenuTree) {
  auto d = p->MultiLevelMenuXML("", "");
  pugi::xml_node root = d->document_element();
  // K1 and inbox are missing from this tree. K1 is marked as not visible, and the arranging tree
  // in a later test still shows it.
  EXPECT_EQ(Shape(root), "parent:H(child:A(child:A1) child:B) parent:K(child:K2)");
  EXPECT_STREQ(root.attribute("max").value(), "2");
  pugi::xml_node h = root.child("parent");
  EXPECT_STREQ(h.child("child").child("child").attribute("target").value(),
               "tstruct.aspx?transid=sorder");
  pugi::xml_node b = h.child("child").next_sibling("child");
  EXPECT_STREQ(b.attribute("target").value(), "orders.aspx");
  EXPECT_STREQ(b.attribute("url").value(), "orders.aspx");
  EXPECT_EQ(Raw(h.child("icon")), "<icon><text>fa</text><addClass>big|x</addClass></icon>");

  // The session's language is written Tamil and the stored one tamil, and the entry h stands for
  // page H, so both are matched without regard to case.
  gf->Applanguage = "Tamil";
  Run("insert into vxlanguage (sname, dispname, compname, compcaption) values "
      "('menu', 'tamil', 'h', 'Sales (ta)')");
  auto t = p->MultiLevelMenuXML("", "");
  EXPECT_STREQ(t->document_element().child("parent").attribute("name").value(), "Sales (ta)");
  EXPECT_EQ(Shape(t->document_element()), Shape(root));
  // A restricted user in the same language gets the pages and their
  // parents; a page whose parent is not in the list is left out.
  Grant({{"sales", "A1", "p"}, {"sales", "B", "p"}, {"sales", "K2", "p"}});
  gf->userroles = "sales";
  auto r = p->MultiLevelMenuXML("", "");
  // Only A1, B and K2 are granted. H, A and K come in as their parents, so the tree has the same
  // shape as the unrestricted one.
  EXPECT_EQ(Shape(r->document_element()), "parent:H(child:A(child:A1) child:B) parent:K(child:K2)");
  EXPECT_STREQ(r->document_element().child("parent").attribute("name").value(), "Sales (ta)");
  Run("delete from vxuseraccess where sname <> 'A1'");
  // With A1 as the only grant, A is fetched as its parent, but H is not. The missing parent is
  // written to the trace, and the call still returns a tree.
  EXPECT_EQ(Shape(p->MultiLevelMenuXML("", "")->document_element()), "child:A");
  EXPECT_NE(std::find(trace.begin(), trace.end(), "Parent not found 1"), trace.end());
  // Without a language the pages are joined back by name: A1's second
  // storage row does not list it twice.
  gf->Applanguage.clear();
  Grant({{"sales", "A", "p"}, {"sales", "H", "p"}});
  EXPECT_EQ(Shape(p->MultiLevelMenuXML("", "")->document_element()), "parent:H(child:A(child:A1))");

  Run("delete from vxpages");
  gf->userroles = "default";
  // With no pages at all max is -1, as 0 already stands for a menu with heads only.
  EXPECT_EQ(Raw(p->MultiLevelMenuXML("", "")->document_element()), "<root max=\"-1\"/>");
}

TEST_P(AdminMenuDb, AMissingWebFlagColumnIsAdded) {
  Run("alter table vxpages drop column webenable");
  std::string before;
  try {
    before = Shape(p->MultiLevelMenuXML("", "")->document_element());
  } catch (...) {
    if (!p->FieldFound("webenable", "vxpages")) Run("alter table vxpages add webenable varchar(1)");
    throw;
  }
  EXPECT_TRUE(p->FieldFound("webenable", "vxpages"));
  // The tree has the full shape, so entries count as enabled for the web once the column has been
  // added.
  EXPECT_EQ(before, "parent:H(child:A(child:A1) child:B) parent:K(child:K2)");
}

TEST_P(AdminMenuDb, ManyAccessiblePagesComeBackOnceEach) {
  std::string pages = "delete from vxpages; insert into vxpages (name, caption, blobno, type, "
                      "parent, ordno, levelno, visible) values ('Z','Z',1,'h',null,1,0,'T')";
  std::string grants = "insert into vxuseraccess (rname, sname, stype, blobno) values ";
  // Z holds order number 1, so the pages start at 2. Z itself is not granted and can only appear
  // as the parent of the 1200 pages.
  for (int i = 0; i < 1200; ++i) {
    const std::string n = "Z" + std::to_string(i);
    pages += ",('" + n + "','" + n + "',1,'p','Z'," + std::to_string(i + 2) + ",1,'T')";
    grants += std::string(i ? "," : "") + "('sales','" + n + "','p',1)";
  }
  Run(pages);
  Run(grants);
  gf->userroles = "sales";
  // Pages are collected in different ways with and without a language, so both ways must give each
  // page once and Z once.
  for (const char* language : {"", "tamil"}) {
    gf->Applanguage = language;
    auto d = p->MultiLevelMenuXML("", "");
    pugi::xml_node z = d->document_element().child("parent");
    std::size_t n = 0;
    for (pugi::xml_node c = z.child("child"); c; c = c.next_sibling("child")) ++n;
    EXPECT_EQ(n, 1200u) << language;
    EXPECT_FALSE(z.next_sibling("parent")) << language;
  }
  std::size_t listed = 0;
  for (pugi::xml_node c : p->GetPageOrderXML()->document_element().children()) listed += !c.empty();
  // The 1200 pages and their head Z.
  EXPECT_EQ(listed, 1201u);
}

TEST_P(AdminMenuDb, FilteredTreeAndArrangingTree) {
  Grant({{"sales", "A1", "p"}});
  gf->userroles = "sales";
  // Here the ancestors are followed up to the head, so a grant for A1 alone gives the full path
  // through A and H, unlike MultiLevelMenuXML.
  EXPECT_EQ(Shape(p->MultiLevelFilterMenuXML()->document_element()), "parent:H(child:A(child:A1))");
  gf->userroles = "default";
  // The page access p1 drops B, whose category is p2, and keeps A with P1, so case does not
  // matter. H and K, which are given no category here, stay too.
  gf->pageaccess = "p1";
  Run("update vxpages set category = 'p2' where name = 'B'; update vxpages set category = 'P1' "
      "where name = 'A'");
  EXPECT_EQ(Shape(p->MultiLevelFilterMenuXML()->document_element()),
            "parent:H(child:A(child:A1)) parent:K(child:K2)");
  // The tree for arranging is not narrowed by page access or visibility: B is back, and K1 is
  // listed with its visible flag F, so hidden entries can be moved as well.
  auto a = p->MenuXMLForArrangeMenu("", "");
  EXPECT_EQ(Shape(a->document_element()),
            "parent:H(child:A(child:A1) child:B) parent:K(child:K1 child:K2)");
  pugi::xml_node k1 = a->document_element().child("parent").next_sibling("parent").child("child");
  EXPECT_STREQ(k1.attribute("visible").value(), "F");
}

INSTANTIATE_TEST_SUITE_P(Dialects, AdminMenuDb, ::testing::Values("pg", "mariadb"));

}  // namespace
