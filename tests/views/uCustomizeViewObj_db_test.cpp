// Customized list views built and stored on the PostgreSQL and MariaDB test
// servers: the SQL they run, the rows, both stored documents, and what is
// refused without storing anything.
#include <gtest/gtest.h>

#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "viewengine/uMarvoQuery.h"
#include "views/UCustomizeViewObj.h"
#include "views_testkit.h"

namespace {

using viewkit::OnServers;
using viewkit::ParseXml;
using viewkit::Raw;

// Compared character for character, so its uneven blanks matter. With op "=", the value
// "Acme;Bolt" splits at the semicolon and becomes in('acme','bolt') against the lowered column,
// while the numeric 100 goes in unquoted. The conditions land after {viewfilter}, which stays in
// the text, and customer precedes amount although the request lists them the other way round.
const std::string kStoredSql =
    "select a1.invoiceid recordid,a1.wkid,a1.app_desc,a1.cancel ,a1.cancelremarks , a1.customer, a1.amount from "
    "invoice a1 where a1.transid='inv' {viewfilter}   AND ( lower(a1.customer) in('acme','bolt') and a1.amount > "
    "100 ) order by amount desc";

// The request: two conditions (the second one named freely), a sort, a
// no-repeat column and one subtotal.
std::string Request(const std::string& cvname) {
  // The tests derive their variants by replacing exact pieces of this text, so a change to its
  // spacing, quoting or attribute order must be carried into their search strings. The name is
  // inserted without XML escaping and must not contain markup characters.
  return "<root vlxapp=\"wyvdemo\" name=\"inv\" sessionid=\"SESS-ADMIN-1\">"
         "<customizeview name=\"" + cvname + "\" save=\"true\" new=\"t\"><conditions>"
         "<column>amount, customer</column><norepeat>customer</norepeat>"
         "<cond orderby=\"amount\" ordtype=\"desc\" status=\"on\">"
         "<c1 fcaption=\"Customer\" op=\"=\" v1=\"Acme;Bolt\" ftype=\"c\" fname=\"customer\"/>"
         "<x op=\"&gt;\" v1=\"100\" ftype=\"N\" fname=\"amount\" lopr=\"and\"/>"
         "<subtotals><st1><a1>customer</a1><a12>customer</a12><a4>Customer</a4><a5>Total</a5><a13>1</a13>"
         "<a18>False</a18></st1></subtotals>"
         "</cond></conditions></customizeview></root>";
}

// Names come back in document order, which the tests compare too. With cat given, an element
// lacking that attribute is left out, because pugixml reads a missing attribute as an empty
// string; text and comment nodes never count.
std::vector<std::string> ElementNames(pugi::xml_node n, const char* cat = nullptr) {
  std::vector<std::string> out;
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element && (!cat || std::string_view(c.attribute("cat").value()) == cat))
      out.emplace_back(c.name());
  return out;
}

std::vector<std::string> AttrNames(pugi::xml_node n) {
  std::vector<std::string> out;
  for (pugi::xml_attribute a : n.attributes()) out.emplace_back(a.name());
  return out;
}

// Fixture run once per server. A test calls Build with a request, then checks the SQL, the rows
// and the stored documents through obj and the base's r and db. The view name cv ties together
// what a test stores, counts and removes.
class CustomViews : public OnServers {
 protected:
  void SetUp() override {
    OnServers::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here before r is used.
    if (IsSkipped() || HasFatalFailure()) return;
    viewkit::StoreInvDefinitions(db, *r->p);
    // The run suffix and the test name keep the rows of different runs and tests apart.
    cv = "My open " + viewkit::RunSuffix() + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The suffix stands before the test name, so the cut to 60 characters takes from the end of
    // the test name first.
    cv = cv.substr(0, 60);
  }
  void TearDown() override {
    // cv is still empty when SetUp stopped early, and then there is nothing to delete. Deleting by
    // name alone also removes views a test saved under a user of its own.
    if (r && !cv.empty()) {
      try {
        for (const char* t : {"lviews", "vxcustomviews"})
          Rows(std::string("delete from ") + t + " where name = " + viewkit::Quote(cv));
      } catch (const std::exception&) {
        // Cleaning up is a courtesy to later runs.
      }
    }
    // Reached even when a delete throws, since the handler above swallows the exception.
    OnServers::TearDown();
  }
  // Builds (and, as the request says, stores) the view; the object stays for
  // the checks.
  TCustomizeViewObj& Build(const std::string& requestXml) {
    // Each call replaces the previous object, so a reference returned by an earlier Build is
    // dangling afterwards. A refused request leaves by exception from one of the steps below, and
    // the tests catch it around this call.
    obj = std::make_unique<TCustomizeViewObj>(r->p.get());
    obj->Init();
    obj->InputXml = ParseXml(requestXml);
    obj->SetQueryName("inv");
    obj->Save();
    return *obj;
  }
  // The record ids of the engine's data rows after a run.
  std::vector<std::string> RunRecordIds() {
    // Needs a Build first, as it runs the query that obj holds. Each row element is taken, without
    // the vxrowtype filter that the stored view's run needs once subtotals are in force.
    obj->Marvoquery->ParamsGiven = true;
    obj->Marvoquery->ExecuteQuery();
    std::vector<std::string> ids;
    for (pugi::xml_node row : obj->Marvoquery->Data.document_element().children("row"))
      ids.emplace_back(row.child("recordid").text().get());
    return ids;
  }
  // Counts across users, so a second row under another username would show up as 2 and not stay
  // hidden.
  size_t StoredCount(const char* table) {
    return Rows(std::string("select name from ") + table + " where name = " + viewkit::Quote(cv)).size();
  }
  // A loaded document kept for the test's life, so its nodes stay valid.
  TXMLDocumentRef Keep(TXMLDocumentRef d) {
    // A pugi::xml_node is a bare handle that does not own its document. Without this copy, a node
    // taken from a temporary GetStructure result could point into a document already freed at the
    // end of the statement.
    kept.push_back(d);
    return d;
  }
  std::string cv;
  std::unique_ptr<TCustomizeViewObj> obj;
  // Holds the documents behind nodes that tests use after the loading statement; entries are only
  // added, through Keep.
  std::vector<TXMLDocumentRef> kept;
};

TEST_P(CustomViews, BuildsRunsAndStoresBothDocuments) {
  TCustomizeViewObj& o = Build(Request(cv));
  EXPECT_EQ(o.SqlText(), kStoredSql);
  // Invoice 2 is dropped by the conditions: the test without conditions, sorted the same way, gets
  // 3, 1, 2.
  EXPECT_EQ(RunRecordIds(), (std::vector<std::string>{"3", "1"}));

  auto rows = Rows("select username, transid from lviews where name = " + viewkit::Quote(cv));
  // Fatal, because the next line indexes rows[0].
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"admin", "inv"}));
  TXMLDocumentRef lv = r->p->GetStructure("lviews", cv, cv, "", "admin", "inv");
  pugi::xml_node root = lv->document_element();
  EXPECT_EQ(root.child("row1").child("a2").text().get(), kStoredSql);
  // Column order follows the list view, customer before amount, and not the request's "amount,
  // customer". The recordid and wkstatus columns are kept although the request names neither.
  EXPECT_EQ(ElementNames(root, "querycol"), (std::vector<std::string>{"customer", "amount", "recordid", "wkstatus"}));
  // The a13 flag carries the no-repeat choice: true for the column listed in norepeat, false for
  // the other one.
  EXPECT_STREQ(root.child("customer").child("a13").text().get(), "true");
  EXPECT_STREQ(root.child("amount").child("a13").text().get(), "false");
  EXPECT_STREQ(root.child("st1").attribute("cat").value(), "subtotals");
  EXPECT_STREQ(root.child("st1").child("a1").text().get(), "customer");

  ASSERT_EQ(StoredCount("vxcustomviews"), 1u);
  TXMLDocumentRef cd = r->p->GetStructure("vxcustomviews", cv, cv, "", "admin", "inv");
  pugi::xml_node conds = cd->document_element().child("conditions");
  // The stored order is fixed as cond, norepeat, column, although the request puts column first
  // and cond last.
  EXPECT_EQ(ElementNames(conds), (std::vector<std::string>{"cond", "norepeat", "column"}));
  EXPECT_STREQ(conds.child("column").text().get(), "amount, customer");
  EXPECT_STREQ(conds.child("norepeat").text().get(), "customer");
  pugi::xml_node cond = conds.child("cond");
  EXPECT_EQ(AttrNames(cond), (std::vector<std::string>{"name", "type", "orderby", "orderbycap", "groupbycap",
                                                       "groupby", "ordtype", "status"}));
  std::vector<std::pair<std::string, std::string>> values;
  for (pugi::xml_attribute a : cond.attributes()) values.emplace_back(a.name(), a.value());
  // The request supplies only orderby, ordtype and status. The view's name, type "c", the caption
  // "Amount" and the two blank group attributes are added when the document is stored.
  EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{{"name", cv},
                                                                      {"type", "c"},
                                                                      {"orderby", "amount"},
                                                                      {"orderbycap", "Amount"},
                                                                      {"groupbycap", ""},
                                                                      {"groupby", ""},
                                                                      {"ordtype", "desc"},
                                                                      {"status", "on"}}));
  // The condition sent as <x> is stored as c2: the name follows its position, not the request.
  EXPECT_EQ(ElementNames(cond), (std::vector<std::string>{"c1", "c2", "subtotals"}));
  // Both conditions carry the full set in this order, even where the request left some out: c1
  // came without v2 and lopr, and x without fcaption and v2.
  const std::vector<std::string> seven = {"fcaption", "op", "v1", "v2", "ftype", "fname", "lopr"};
  EXPECT_EQ(AttrNames(cond.child("c1")), seven);
  EXPECT_EQ(AttrNames(cond.child("c2")), seven);
  EXPECT_STREQ(cond.child("c2").attribute("lopr").value(), "and");
  pugi::xml_node st = cond.child("subtotals").child("st1");
  // The request's st1 had no attributes. Both are added on storing, with totalontop taking its
  // value from a18, which also stays as an element.
  EXPECT_EQ(AttrNames(st), (std::vector<std::string>{"cat", "totalontop"}));
  EXPECT_STREQ(st.attribute("totalontop").value(), "False");
  EXPECT_EQ(ElementNames(st), (std::vector<std::string>{"a1", "a12", "a4", "a5", "a13", "a18"}));

  // the stored view runs again in a fresh engine (as the service runs it),
  // its subtotal now in force: the data rows are those of the view
  r->gf->MobileWSFlag = true;
  // Set up by hand with no TCustomizeViewObj involved, so the result depends only on what was
  // stored under cv.
  TMarvoQuery q(r->p.get());
  q.dbm = r->dbm.get();
  q.purpose = "list";
  q.tname = "inv";
  q.SetQueryName(cv);
  q.ParamsGiven = true;
  q.ExecuteQuery();
  std::vector<std::string> ids;
  // Rows with a non-empty vxrowtype are passed over, leaving the data rows. A row without that
  // child counts as data, since pugixml gives an empty string for missing text.
  for (pugi::xml_node row : q.Data.document_element().children("row"))
    if (!*row.child("vxrowtype").text().get()) ids.emplace_back(row.child("recordid").text().get());
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "1"}));
}

TEST_P(CustomViews, SaveFlagsAndASecondSaveOfTheSameName) {
  // not asked to store: the same view runs, nothing is stored
  std::string req = Request(cv);
  TCustomizeViewObj& o = Build(viewkit::FindReplaceAll(req, "save=\"true\"", "save=\"false\""));
  // Checked before the next Build, which destroys the object that o refers to.
  EXPECT_EQ(o.SqlText(), kStoredSql);
  EXPECT_EQ(RunRecordIds(), (std::vector<std::string>{"3", "1"}));
  EXPECT_EQ(StoredCount("lviews"), 0u);
  EXPECT_EQ(StoredCount("vxcustomviews"), 0u);

  // Upper-case "TRUE" and mixed-case "On" must work like the lower-case forms; the view is stored
  // for the first time here.
  Build(viewkit::FindReplaceAll(viewkit::FindReplaceAll(req, "save=\"true\"", "save=\"TRUE\""), "status=\"on\"",
                                "status=\"On\""));
  EXPECT_EQ(StoredCount("lviews"), 1u);
  // again, with blank lists: the stored texts stay; still one row each
  std::string again = viewkit::FindReplaceAll(req, "<column>amount, customer</column>", "<column> </column>");
  again = viewkit::FindReplaceAll(again, "<norepeat>customer</norepeat>", "<norepeat></norepeat>");
  // One list holds a single blank and the other nothing at all, so both kinds of blank are covered
  // by this save over an existing view.
  Build(again);
  EXPECT_EQ(StoredCount("lviews"), 1u);
  EXPECT_EQ(StoredCount("vxcustomviews"), 1u);
  pugi::xml_node conds =
      Keep(r->p->GetStructure("vxcustomviews", cv, cv, "", "admin", "inv"))->document_element().child("conditions");
  EXPECT_STREQ(conds.child("column").text().get(), "amount, customer");
  EXPECT_STREQ(conds.child("norepeat").text().get(), "customer");
  // The second save replaces the conditions and does not append to them; otherwise c1 and c2 would
  // be followed by more.
  EXPECT_EQ(ElementNames(conds.child("cond")), (std::vector<std::string>{"c1", "c2", "subtotals"}));
}

TEST_P(CustomViews, RefusedRequestsStoreNothing) {
  const std::string req = Request(cv);
  struct Case {
    std::string from, to, msg;
  };
  // Each case makes one edit to a valid request that asks to be saved, so the refusal has a single
  // cause. "1O0" contains the letter O. The three subtotal names are already elements of the list
  // view's document: row1 holds the SQL, iview is a section of its own and customer is a column.
  const std::vector<Case> cases = {
      {"v1=\"100\"", "v1=\"1O0\"", "Incorrect numeric value has been entered for search value."},
      {"op=\"&gt;\"", "op=\"like\"", "Incorrect operator has been entered for search condition."},
      {"lopr=\"and\"", "lopr=\"xor\"", "Incorrect logical operator has been entered for search condition."},
      {"orderby=\"amount\"", "orderby=\"amount;drop\"", "Incorrect sort field or order has been entered."},
      {"ordtype=\"desc\"", "ordtype=\"desc; drop table lviews\"", "Incorrect sort field or order has been entered."},
      {"<st1>", "<row1>", "Incorrect subtotal name has been entered."},
      {"<st1>", "<iview>", "Incorrect subtotal name has been entered."},
      {"<st1>", "<customer>", "Incorrect subtotal name has been entered."},
      {"<customizeview ", "<other ", "Customize view not specified"},
  };
  for (const Case& c : cases) {
    std::string text = viewkit::FindReplaceAll(req, c.from, c.to);
    // Renaming only the opening tag would leave malformed XML, and the test would then hit the
    // parser and not the name check. For "<row1>", substr(1) gives "row1>", so the closing tag
    // becomes "</row1>".
    if (c.to == "<row1>" || c.to == "<iview>" || c.to == "<customer>") {
      std::string close = "</" + c.to.substr(1);
      text = viewkit::FindReplaceAll(text, "</st1>", close);
    }
    if (c.to == "<other ") text = viewkit::FindReplaceAll(text, "</customizeview>", "</other>");
    // Only EVlxError is caught; another exception type ends the test as a failure.
    try {
      Build(text);
      ADD_FAILURE() << "accepted " << c.to;
    } catch (const EVlxError& e) {
      EXPECT_EQ(std::string(e.what()), c.msg) << c.to;
    }
    // All cases share cv, so a row left behind by one case would also fail the cases after it.
    EXPECT_EQ(StoredCount("lviews"), 0u) << c.to;
    EXPECT_EQ(StoredCount("vxcustomviews"), 0u) << c.to;
  }
  // A refusal must not leave a transaction open on the connection either.
  EXPECT_FALSE(r->dbm->InTransaction());
}

TEST_P(CustomViews, AListViewWithoutTheMarkerCannotBeCustomized) {
  // the user's own copy of "inv" whose SQL has no {viewfilter}
  const std::string user = "nomark" + viewkit::RunSuffix();
  auto copy = viewkit::StoredInvListView();
  pugi::xml_node a2 = copy->document_element().child("row1").child("a2");
  a2.text().set(viewkit::FindReplaceAll(a2.text().get(), "{viewfilter}", "").c_str());
  // Saved under a user of its own, so the shared "inv" definition keeps its marker for the other
  // tests. The username set next makes Build pick up this copy.
  r->p->SetStructure("lviews", "inv", "Invoices", user, *copy, false);
  r->gf->username = user;
  try {
    Build(Request(cv));
    ADD_FAILURE() << "customized";
  } catch (const EVlxError& e) {
    EXPECT_STREQ(e.what(), "The list view's SQL has no {viewfilter} marker; it cannot be customized.");
  }
  EXPECT_EQ(StoredCount("lviews"), 0u);
  EXPECT_EQ(StoredCount("vxcustomviews"), 0u);
  // TearDown deletes by the name cv and would miss this row, which is named "inv".
  Rows("delete from lviews where username = " + viewkit::Quote(user));
}

TEST_P(CustomViews, ASubtotalOfTheSameNameIsRewrittenInPlace) {
  const std::string user = "subtot" + viewkit::RunSuffix();
  auto copy = viewkit::StoredInvListView();
  // Placed directly after iview and given a different a1, so the checks can tell a rewrite from a
  // second st1 added at the end: the position must stay and "postdate" must turn into "customer".
  pugi::xml_node old = copy->document_element().insert_child_after("st1", copy->document_element().child("iview"));
  old.append_attribute("cat") = "subtotals";
  old.append_child("a1").text().set("postdate");
  r->p->SetStructure("lviews", "inv", "Invoices", user, *copy, false);
  r->gf->username = user;
  Build(Request(cv));
  pugi::xml_node root = Keep(r->p->GetStructure("lviews", cv, cv, "", user, "inv"))->document_element();
  // A single st1 is expected; appending without looking for the old one would give two.
  EXPECT_EQ(ElementNames(root, "subtotals"), std::vector<std::string>{"st1"});
  EXPECT_EQ(std::string(root.child("iview").next_sibling().name()), "st1") << "kept its place";
  EXPECT_STREQ(root.child("st1").child("a1").text().get(), "customer");
  EXPECT_STREQ(root.child("st1").attribute("totalontop").value(), "False");
  // the stored conditions keep their own subtotal element
  pugi::xml_node stored = Keep(r->p->GetStructure("vxcustomviews", cv, cv, "", user, "inv"))
                              ->document_element()
                              .child("conditions")
                              .child("cond")
                              .child("subtotals");
  EXPECT_STREQ(stored.child("st1").child("a1").text().get(), "customer");
  Rows("delete from lviews where username = " + viewkit::Quote(user));
}

TEST_P(CustomViews, AConditionOnAnotherTablesFieldJoinsItsTable) {
  std::string req = viewkit::FindReplaceAll(Request(cv), "save=\"true\"", "save=\"false\"");
  // With amount gone from the list, qty is named only by the condition, yet the expected select
  // list includes a2.qty.
  req = viewkit::FindReplaceAll(req, "<column>amount, customer</column>", "<column>customer</column>");
  req = viewkit::FindReplaceAll(req, "<c1 fcaption=\"Customer\" op=\"=\" v1=\"Acme;Bolt\" ftype=\"c\" fname=\"customer\"/>",
                                "");
  // The remaining condition is now the first, so its lopr is dropped along with the field change.
  req = viewkit::FindReplaceAll(req, "<x op=\"&gt;\" v1=\"100\" ftype=\"N\" fname=\"amount\" lopr=\"and\"/>",
                                "<x op=\"&gt;\" v1=\"4\" ftype=\"N\" fname=\"qty\"/>");
  // A blank sort field falls back to the list view's own order, postdate descending.
  req = viewkit::FindReplaceAll(req, "orderby=\"amount\" ordtype=\"desc\"", "orderby=\"\" ordtype=\"\"");
  TCustomizeViewObj& o = Build(req);
  EXPECT_EQ(o.SqlText(),
            "select a1.invoiceid recordid,a1.wkid,a1.app_desc,a1.cancel ,a1.cancelremarks , a1.customer, a2.qty from "
            "invoice a1 left outer join invoicedtl a2 on a1.invoiceid=a2.invoiceid where a1.transid='inv' "
            "{viewfilter}   AND a2.qty > 4 order by a1.postdate desc ");
  // The join gives one row per matching detail line, so invoice 1 appears twice, for two lines
  // with qty above 4.
  EXPECT_EQ(RunRecordIds(), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(StoredCount("lviews"), 0u);
}

TEST_P(CustomViews, NoNoRepeatListClearsAStoredNoRepeatColumn) {
  const std::string user = "norep" + viewkit::RunSuffix();
  auto copy = viewkit::StoredInvListView();
  pugi::xml_node amount = copy->document_element().child("amount");
  // Starts the flag at true, so the expected false has to come from the build and not from the
  // list view as it was.
  amount.child("a13").text().set("true");
  amount.child("a59").text().set("Amount");
  r->p->SetStructure("lviews", "inv", "Invoices", user, *copy, false);
  r->gf->username = user;
  std::string req = viewkit::FindReplaceAll(Request(cv), "save=\"true\"", "save=\"false\"");
  TCustomizeViewObj& o = Build(viewkit::FindReplaceAll(req, "<norepeat>customer</norepeat>", "<norepeat/>"));
  // Read from the engine's document in memory, because this request stores nothing.
  for (const char* col : {"customer", "amount"})
    EXPECT_STREQ(o.Marvoquery->xml->document_element().child(col).child("a13").text().get(), "false") << col;
  Rows("delete from lviews where username = " + viewkit::Quote(user));
}

TEST_P(CustomViews, OnlySubtotalsUnderCond) {
  // no conditions: the list SQL keeps its filter and takes the sort only
  std::string req = Request(cv);
  req = viewkit::FindReplaceAll(req, "<c1 fcaption=\"Customer\" op=\"=\" v1=\"Acme;Bolt\" ftype=\"c\" fname=\"customer\"/>",
                                "");
  req = viewkit::FindReplaceAll(req, "<x op=\"&gt;\" v1=\"100\" ftype=\"N\" fname=\"amount\" lopr=\"and\"/>", "");
  // Leaves the subtotal without an a13, for the last two checks.
  req = viewkit::FindReplaceAll(req, "<a13>1</a13>", "");
  TCustomizeViewObj& o = Build(req);
  // The run of blanks before "order by" is where the conditions would have gone; no dangling AND
  // may remain.
  EXPECT_EQ(o.SqlText(),
            "select a1.invoiceid recordid,a1.wkid,a1.app_desc,a1.cancel ,a1.cancelremarks , a1.customer, a1.amount from "
            "invoice a1 where a1.transid='inv' {viewfilter}    order by amount desc");
  EXPECT_EQ(RunRecordIds(), (std::vector<std::string>{"3", "1", "2"}));
  pugi::xml_node cond =
      Keep(r->p->GetStructure("vxcustomviews", cv, cv, "", "admin", "inv"))->document_element().child("conditions").child("cond");
  EXPECT_EQ(ElementNames(cond), std::vector<std::string>{"subtotals"});
  EXPECT_STREQ(cond.child("subtotals").child("st1").child("a13").text().get(), "");
  // The text check above would also pass for a missing element, since pugixml returns an empty
  // string for both, so the node itself is tested here.
  EXPECT_TRUE(cond.child("subtotals").child("st1").child("a13")) << "written, empty";
}

TEST_P(CustomViews, MissingListsAndConditionsReadAsEmpty) {
  // no "norepeat" and no "cond": no conditions, sort or subtotals; the
  // list view's own order stays
  const std::string only =
      "<root vlxapp=\"wyvdemo\" name=\"inv\" sessionid=\"SESS-ADMIN-1\"><customizeview name=\"" + cv +
      "\" save=\"true\"><conditions><column>customer</column></conditions></customizeview></root>";
  TCustomizeViewObj& o = Build(only);
  EXPECT_EQ(o.SqlText(),
            "select a1.invoiceid recordid,a1.wkid,a1.app_desc,a1.cancel ,a1.cancelremarks , a1.customer from invoice "
            "a1 where a1.transid='inv' {viewfilter}    order by a1.postdate desc ");
  // Date order gives 3, 2, 1 while amount order gives 3, 1, 2, so this result shows which sort was
  // applied.
  EXPECT_EQ(RunRecordIds(), (std::vector<std::string>{"3", "2", "1"}));
  pugi::xml_node root = Keep(r->p->GetStructure("lviews", cv, cv, "", "admin", "inv"))->document_element();
  EXPECT_TRUE(ElementNames(root, "subtotals").empty());
  // Lower-cased first, so the check does not depend on how the stored flag is capitalized.
  EXPECT_EQ(wyv::LowerCase(root.child("customer").child("a13").text().get()), "false") << "no no-repeat column";
  // and without "column" either, the request is still read
  const std::string none = viewkit::FindReplaceAll(only, "<column>customer</column>", "");
  // Leaves an empty conditions element. Only the absence of an exception is checked, and with save
  // off the view stored above is not touched.
  EXPECT_NO_THROW(Build(viewkit::FindReplaceAll(none, "save=\"true\"", "save=\"false\"")));
}

TEST_P(CustomViews, ValuesStayTextInTheSql) {
  // a Greek value survives into the stored document and the SQL; a quote
  // and backslash stay inside the literal
  std::string req = viewkit::FindReplaceAll(Request(cv), "v1=\"Acme;Bolt\"", "v1=\"αθήνα;x\\' or 1=1 -- \"");
  TCustomizeViewObj& o = Build(req);
  EXPECT_NE(o.SqlText().find("'αθήνα'"), std::string::npos) << o.SqlText();
  // No customer matches either value. Had the quote ended its literal, the text behind it would
  // have become part of the statement, giving an error or other rows.
  EXPECT_EQ(RunRecordIds(), std::vector<std::string>{});
  pugi::xml_node c1 = Keep(r->p->GetStructure("vxcustomviews", cv, cv, "", "admin", "inv"))
                          ->document_element()
                          .child("conditions")
                          .child("cond")
                          .child("c1");
  // The stored condition keeps the value as typed, unsplit and without SQL escaping.
  EXPECT_EQ(std::string(c1.attribute("v1").value()), "αθήνα;x\\' or 1=1 -- ");
  const std::string stored =
      Keep(r->p->GetStructure("lviews", cv, cv, "", "admin", "inv"))->document_element().child("row1").child("a2").text().get();
  EXPECT_NE(stored.find("'αθήνα'"), std::string::npos) << stored;
}

// The string is the test parameter that picks the server, so each test above runs once on each of
// the two.
INSTANTIATE_TEST_SUITE_P(Servers, CustomViews, ::testing::Values("pg", "mariadb"));

}  // namespace
