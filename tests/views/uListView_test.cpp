// The list-view builder on documents alone: toolbar and default tasks of
// the shared view, columns, hyperlinks, and the select-item removal of the
// store's user-copy update.
#include <gtest/gtest.h>

#include "common/uVlxError.h"
#include "views/uListView.h"
#include "views_testkit.h"

namespace {

using viewkit::ParseXml;
using viewkit::Raw;

// Text and comment nodes are skipped and document order is kept, so comparing the result checks
// the order of the nodes as well as their presence.
std::vector<std::string> ChildNames(pugi::xml_node n) {
  std::vector<std::string> out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) out.emplace_back(c.name());
  return out;
}

struct Builder {
  TXMLDocumentRef doc;
  TXMLDocumentRef org;
  TListView lv;
  // doc and lv.xml are the same document, so tests read the builder's results from doc. org is
  // stored because orgNode merely points into it. Without orgXml, orgNode stays null, which stands
  // for a view without a structure. Init is left to the test, which may set more fields first.
  explicit Builder(const std::string& uname, const std::string& orgXml = "") {
    doc = viewkit::FixtureXml("inv_lview.xml");
    lv.xml = doc;
    lv.name = "inv";
    lv.caption = "Invoices";
    lv.uname = uname;
    lv.ptable = "invoice";
    if (!orgXml.empty()) {
      org = ParseXml(orgXml);
      lv.orgNode = org->document_element();
    }
  }
};

TEST(ListViewToolbar, SharedViewWithoutStructureGetsTheUnconditionalButtons) {
  Builder b("all");
  b.lv.Init();
  pugi::xml_node comps = b.doc->document_element().child("comps");
  ASSERT_TRUE(comps);
  EXPECT_STREQ(comps.attribute("cat").value(), "comps");
  EXPECT_STREQ(comps.attribute("LocalNum").value(), "9");
  // The attribute is not a count of the buttons present: it is 8 although just btn2, btn4 and btn6
  // were added.
  EXPECT_STREQ(comps.attribute("btn").value(), "8");
  EXPECT_EQ(ChildNames(comps), (std::vector<std::string>{"btn2", "btn4", "btn6", "x__head"}));
  EXPECT_EQ(Raw(comps.child("btn2")),
            "<btn2 caption=\"\" flat=\"True\" hint=\"Find\" img=\"find.bmp\" position=\"Left\" "
            "sname=\"\" container=\"\" action=\"\" task=\"find\" def=\"right\" cat=\"btn\" "
            "parent=\"btnPanel\" tlhw=\"7,1,20,20\" font=\"Tahoma,8,clWindowText,ffff\"/>");
  EXPECT_EQ(Raw(comps.child("x__head")),
            "<x__head caption=\"Invoices\" cat=\"txt\" parent=\"PnlButton\" align=\"none\" "
            "def=\"left\" tlhw=\"7,5,24,75\" font=\"Tahoma,12,clWindowText,tfff\"/>");
  // The tasks are copied from the structure, so without one the node is not created.
  EXPECT_FALSE(b.doc->document_element().child("dtasks"));
}

TEST(ListViewToolbar, StructureComponentsDecideTheRecordButtonsAndTheHeadingFont) {
  // x1 can be recognized by its hint and x2 by its task, since their other attribute holds a
  // meaningless word. Together they add btn3 and btn7 to the three unconditional buttons. "Print"
  // with a capital also shows that letter case does not matter.
  Builder b("all",
            "<inv><comps><x1 hint=\"remove\" task=\"x\"/><x2 hint=\"n\" task=\"Print\"/>"
            "<x__headtext font=\"Arial,14,clRed,tfff\"/></comps><dtasks>New,Find</dtasks></inv>");
  b.lv.Init();
  pugi::xml_node comps = b.doc->document_element().child("comps");
  EXPECT_EQ(ChildNames(comps), (std::vector<std::string>{"btn2", "btn3", "btn4", "btn6", "btn7", "x__head"}));
  EXPECT_STREQ(comps.child("btn7").attribute("hint").value(), "Delete");
  EXPECT_STREQ(comps.child("btn7").attribute("task").value(), "delete");
  // The heading takes its font from the structure's x__headtext in place of the built-in Tahoma.
  EXPECT_STREQ(comps.child("x__head").attribute("font").value(), "Arial,14,clRed,tfff");
  EXPECT_STREQ(b.doc->document_element().child("dtasks").text().get(), "New,Find");
  EXPECT_STREQ(b.doc->document_element().child("dtasks").attribute("cat").value(), "dtasks");
  // A second Init keeps the toolbar and reuses the tasks node.
  b.lv.Init();
  int comp = 0, dtasks = 0;
  for (pugi::xml_node c : b.doc->document_element().children()) {
    comp += std::string_view(c.name()) == "comps";
    dtasks += std::string_view(c.name()) == "dtasks";
  }
  EXPECT_EQ(comp, 1);
  EXPECT_EQ(dtasks, 1);

  // An x__headtext with an empty font counts as having none, so the heading falls back to the
  // default font.
  Builder e("all", "<inv><comps><x__headtext font=\"\"/></comps></inv>");
  e.lv.Init();
  EXPECT_STREQ(e.doc->document_element().child("comps").child("x__head").attribute("font").value(),
               "Tahoma,12,clWindowText,tfff");
}

TEST(ListViewToolbar, ThePlainPanelOfAViewThatIsNoListView) {
  Builder b("all", "<inv><dtasks>kept out</dtasks></inv>");
  // The flag must be cleared before Init, which chooses the panel. The plain panel has all six
  // buttons whatever the structure holds.
  b.lv.ForListView = false;
  b.lv.Init();
  pugi::xml_node comps = b.doc->document_element().child("comps");
  EXPECT_STREQ(comps.attribute("btn").value(), "6");
  EXPECT_EQ(ChildNames(comps), (std::vector<std::string>{"btn1", "btn2", "btn3", "btn4", "btn5", "btn6", "x__head"}));
  EXPECT_EQ(Raw(comps.child("btn1")),
            "<btn1 caption=\"\" hint=\"Print\" img=\"print.bmp\" position=\"Left\" flat=\"True\" "
            "sname=\"\" container=\"\" action=\"\" task=\"print\" def=\"right\" cat=\"btn\" "
            "parent=\"btnPanel\" tlhw=\"7,1,20,20\" font=\"Tahoma,8,clWindowText,ffff\"/>");
  EXPECT_STREQ(comps.child("x__head").attribute("parent").value(), "pnlButton");
  pugi::xml_node d = b.doc->document_element().child("dtasks");
  // The node has to exist even though it is empty, which a bare text check could not tell from a
  // missing node.
  ASSERT_TRUE(d);
  EXPECT_STREQ(d.text().get(), "") << "the plain panel does not copy the structure's tasks";
}

TEST(ListViewBuilder, TheViewNode) {
  Builder b("");
  // block is set before ViewDefaultProperties, which writes it as an attribute of the iview node
  // it appends at the end of the root.
  b.lv.block = "Month";
  b.lv.Init();
  b.lv.ViewDefaultProperties("invoice");
  pugi::xml_node iv = b.doc->document_element().last_child();
  EXPECT_STREQ(iv.name(), "iview");
  EXPECT_STREQ(iv.attribute("block").value(), "Month");
  // Two names meet in one node: the text is the view name, the attribute the primary table passed
  // in.
  EXPECT_EQ(Raw(iv.child("a3")), "<a3 ptable=\"invoice\">inv</a3>");
  EXPECT_STREQ(iv.child("a55").text().get(), "select row");
  EXPECT_STREQ(iv.child("a15").text().get(), "IView");
  EXPECT_STREQ(iv.child("a11").text().get(), "false");
  EXPECT_STREQ(iv.child("a43").text().get(), "[Tahoma,9,clBlack,,True,False,False,False]");
}

TEST(ListViewToolbar, PersonalViewGetsNoToolbar) {
  Builder b("");
  // An empty uname means a personal view, and the toolbar belongs to the shared one.
  b.lv.Init();
  EXPECT_FALSE(b.doc->document_element().child("comps"));
}

TEST(ListViewBuilder, ColumnLinksOpenTheRecordOncePerTextColumn) {
  Builder b("");
  b.lv.Init();
  // The first result is ignored on purpose. Running GetXML twice would double the links if it did
  // not clear or recognize those already there.
  b.lv.GetXML();
  TXMLDocumentRef d = b.lv.GetXML();
  EXPECT_EQ(d.get(), b.doc.get()) << "the caller's document itself";
  pugi::xml_node hl = d->document_element().child("hyperlinks");
  EXPECT_EQ(ChildNames(hl), (std::vector<std::string>{"hl__customer", "hl__postdate"}));
  // The target is "t" followed by the view name, so inv gives tinv. The parameter hands the row's
  // recordid over as invoiceid.
  EXPECT_EQ(Raw(hl.child("hl__customer")),
            "<hl__customer sname=\"tinv\" source=\"customer\" pop=\"false\"><p1 n=\"invoiceid\" v=\":recordid\"/></hl__customer>");
}

TEST(ListViewBuilder, StructureLinksLoseTheirSourcePrefix) {
  // The first three characters of a source are cut off: "fldcustomer" becomes "customer" and "dc1"
  // becomes empty. h2, whose source is empty from the start, is not taken over at all.
  Builder b("", "<inv><hyperlinks><h1 source=\"dc1\" sname=\"x\"/><h2 source=\"\"/>"
                "<h3 source=\"fldcustomer\"/></hyperlinks></inv>");
  b.lv.source = "customer";
  b.lv.Init();
  pugi::xml_node hl = b.lv.GetXML()->document_element().child("hyperlinks");
  // Setting source adds selfhyp for that column. customer then already has a link, so no
  // hl__customer follows, while postdate still gets its own.
  EXPECT_EQ(ChildNames(hl), (std::vector<std::string>{"h1", "h3", "selfhyp", "hl__postdate"}));
  EXPECT_STREQ(hl.child("h1").attribute("source").value(), "");
  EXPECT_STREQ(hl.child("h3").attribute("source").value(), "customer");
  EXPECT_EQ(Raw(hl.child("selfhyp")),
            "<selfhyp sname=\"tinv\" source=\"customer\" pop=\"false\"><p1 n=\"invoiceid\" v=\":recordid\"/></selfhyp>");
}

TEST(ListViewBuilder, ColumnsResetAndTheRecordIdColumns) {
  Builder b("");
  TStringList none;
  // flist is a pointer to the caller's list, which must live as long as the builder uses it. With
  // an empty list even customer goes, although the statement selects it.
  b.lv.flist = &none;
  b.lv.Init();
  b.lv.ColumnsReset("select a1.customer from invoice a1");
  for (pugi::xml_node c : b.doc->document_element().children())
    EXPECT_STRNE(c.attribute("cat").value(), "querycol") << c.name();
  // The workflow column is added in either case. Without a wflow mark in the structure it is
  // hidden, with a21 at "true", and with wflow="T" it is shown.
  b.lv.RecordidCol();
  pugi::xml_node rec = b.doc->document_element().child("recordid");
  EXPECT_STREQ(rec.child("a17").text().get(), "120");
  EXPECT_STREQ(rec.child("a21").text().get(), "true");
  pugi::xml_node wk = b.doc->document_element().child("wkstatus");
  EXPECT_STREQ(wk.child("a2").text().get(), "app_desc");
  EXPECT_STREQ(wk.child("a3").text().get(), "Workflow Status");
  EXPECT_STREQ(wk.child("a21").text().get(), "true");

  Builder w("", "<inv wflow=\"T\"/>");
  w.lv.Init();
  w.lv.RecordidCol();
  EXPECT_STREQ(w.doc->document_element().child("wkstatus").child("a21").text().get(), "false");
}

TEST(ListViewBuilder, ColumnsResetCutsOnlyAtALowerCaseWhere) {
  TStringList keep;
  keep.Add("customer");
  keep.Add("amount");
  // A column stays if it is in the list and its name occurs in the statement before the where
  // clause. amount occurs just in the condition. Lower-case "where" cuts that part away, so amount
  // goes. Upper-case "WHERE" is not recognized, so the name is still found and the column stays.
  for (const auto& [sql, stays] : std::vector<std::pair<std::string, bool>>{
           {"select a1.customer from invoice a1 where a1.amount > 0", false},
           {"select a1.customer from invoice a1 WHERE a1.amount > 0", true}}) {
    Builder b("");
    b.lv.flist = &keep;
    b.lv.Init();
    b.lv.ColumnsReset(sql);
    EXPECT_TRUE(b.doc->document_element().child("customer"));
    EXPECT_EQ(static_cast<bool>(b.doc->document_element().child("amount")), stays) << sql;
    // postdate is neither in the list nor in the statement, so it goes in both cases.
    EXPECT_FALSE(b.doc->document_element().child("postdate"));
  }
}

TEST(ListViewBuilder, ColumnPropertiesOnNewAndExistingColumns) {
  Builder b("");
  b.lv.Init();
  // The type decides two properties: Numeric is stored as n and aligned Right. The last argument
  // is compared exactly, so "true" in lower case does not hide the column.
  b.lv.ViewDefaultColProperties("qty", "Qty", "Numeric", "60", "2", "invoicedtl", "True", "true");
  pugi::xml_node q = b.doc->document_element().child("qty");
  EXPECT_STREQ(q.attribute("cat").value(), "querycol");
  EXPECT_STREQ(q.child("a4").text().get(), "n");
  EXPECT_STREQ(q.child("a14").text().get(), "Right");
  EXPECT_STREQ(q.child("a10").text().get(), "True");
  EXPECT_STREQ(q.child("a17").text().get(), "60");
  EXPECT_STREQ(q.child("a21").text().get(), "False") << "only \"True\" hides";
  // An existing column keeps its width.
  b.lv.ViewDefaultColProperties("qty", "Quantity", "Character", "99", "0", "invoicedtl", "", "True");
  EXPECT_STREQ(q.child("a17").text().get(), "60");
  EXPECT_STREQ(q.child("a3").text().get(), "Quantity");
  EXPECT_STREQ(q.child("a21").text().get(), "True");
  b.lv.ViewDefaultSqlProperties("select 1");
  // The statement lives in one row1 node, so a second call replaces the text of the first.
  b.lv.ViewDefaultSqlProperties("select 2");
  EXPECT_STREQ(b.doc->document_element().child("row1").child("a2").text().get(), "select 2");
  b.lv.ViewDefaultParamProperties("p1", "From", "d", 3);
  EXPECT_STREQ(b.doc->document_element().child("p1").attribute("ord").value(), "3");
  // The task is not an argument: parameters are assigned to Task1 by default.
  EXPECT_STREQ(b.doc->document_element().child("p1").child("a1").text().get(), "Task1");
}

TEST(ListViewBuilder, CallsOutOfOrderAreRefused) {
  // This view has no document, so Init itself is refused, and the other calls are refused because
  // no Init has succeeded.
  TListView lv;
  EXPECT_THROW(lv.Init(), EVlxError);
  EXPECT_THROW(lv.GetXML(), EVlxError);
  EXPECT_THROW(lv.Save(), EVlxError);
  EXPECT_THROW(lv.RecordidCol(), EVlxError);
}

TEST(SelectItemRemoval, TheWholeItemOfTheColumnGoes) {
  // An item goes by the name it yields: its alias, or else the part after the dot. Whole names are
  // compared without regard to case, so region takes a1.Region but not a1.regionid. Commas inside
  // parentheses do not split items, which keeps the coalesce item whole and named r. Text after
  // "from" is left alone, even where a string repeats the item. The first item stays even when its
  // name matches, because the cut includes the comma before the item.
  struct Case {
    const char* sql;
    const char* column;
    const char* want;
  } cases[] = {
      {"select a1.x, a1.region from t a1", "region", "select a1.x from t a1"},
      {"select a1.x, a3.custname as custid, a1.y from t a1", "custid", "select a1.x, a1.y from t a1"},
      {"select a1.x, a1.regionid, a1.region from t a1", "region", "select a1.x, a1.regionid from t a1"},
      {"select a1.x, a1.regionid from t a1", "region", "select a1.x, a1.regionid from t a1"},
      {"select a1.x, cast(a1.notes as text) as notes from t", "notes", "select a1.x from t"},
      {"select a1.x, coalesce(a1.a, a1.region) r from t", "region", "select a1.x, coalesce(a1.a, a1.region) r from t"},
      {"select a1.x, a1.Region from t where a1.region = 'x, a1.region'", "region",
       "select a1.x from t where a1.region = 'x, a1.region'"},
      {"select a1.region, a1.x from t", "region", "select a1.region, a1.x from t"},
      {"", "region", ""},
  };
  // The statement is added to the message because all cases share this one check and a failure
  // would not otherwise show which it was.
  for (const Case& c : cases) EXPECT_EQ(wyv::RemoveSelectItem(c.sql, c.column), c.want) << c.sql;
}

}  // namespace
