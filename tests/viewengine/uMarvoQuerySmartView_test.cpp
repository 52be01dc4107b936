// The SmartView completions of the XML head row and of the JSON-for-web
// result, for a host that leaves MobileWSFlag clear, on the real PostgreSQL
// and MariaDB test servers: the counts of a paged run, the final hidden
// state of each column and the group heads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "samplefixture.h"
#include "viewengine/uMarvoQuery.h"

namespace fs = std::filesystem;

namespace {

// A column of the definition: name, group heading, hidden.
struct ColDef {
  const char* name;
  // An empty text means no heading. Def reads the first character, so the pointer must not be
  // null.
  const char* group;
  bool hidden;
};

// Builds a one-query view whose columns use their name as query name, caption and element name
// alike, so each name must be a valid XML element name. iviewExtra goes inside the iview node and
// extraCols after the columns. Both are pasted in as markup and must be well formed.
std::string Def(const std::string& sql, const std::vector<ColDef>& cols, const std::string& iviewExtra,
                const std::string& extraCols = "") {
  std::string s = "<root><iview cat=\"iview\"><a0>sv</a0><a2>Smart</a2><a32>1</a32>" + iviewExtra +
                  "</iview><q1 cat=\"sql\"><a1>q1</a1><a2></a2><a4>ReportSQL</a4></q1>";
  for (const auto& c : cols) {
    s += std::string("<") + c.name + " cat=\"querycol\"><a1>q1</a1><a2>" + c.name + "</a2><a3>" + c.name +
         "</a3><a4>Character</a4><a5>0</a5><a17>80</a17>";
    if (c.hidden) s += "<a21>true</a21>";
    if (*c.group) s += std::string("<a61>1</a61><a62>") + c.group + "</a62>";
    s += std::string("</") + c.name + ">";
  }
  s += extraCols + "</root>";
  pugi::xml_document d;
  d.load_string(s.c_str());
  // The statement is set as node text after parsing, so a "<" or "&" in it is escaped when the
  // document is saved. Pasted into the string above, it would break the markup.
  d.document_element().child("q1").child("a2").text() = sql.c_str();
  std::ostringstream os;
  d.save(os, "", pugi::format_raw);
  return os.str();
}

// The heads as "sn,snno,ghead,en,enno[,hide]" texts.
std::vector<std::string> Heads(pugi::xml_node head) {
  // Heads come back in document order. The fifth part is added just where a "hide" attribute
  // exists, so "1,1,,2,1" also proves that the head has none, while the pivot heads end in ",true"
  // or ",false".
  std::vector<std::string> out;
  for (pugi::xml_node h : head.child("pivotghead").children("head")) {
    std::string s = std::string(h.child("sn").text().as_string()) + "," + h.attribute("snno").as_string() + "," +
                    h.child("ghead").text().as_string() + "," + h.child("en").text().as_string() + "," +
                    h.attribute("enno").as_string();
    if (auto a = h.attribute("hide")) s += std::string(",") + a.as_string();
    out.push_back(s);
  }
  return out;
}

// The sample's pivot view with its first column hidden.
const char* const kPivotView =
    "<root><iview cat=\"iview\"><a0>sv</a0><a2>Pivot</a2><a32>1</a32></iview><q1 cat=\"sql\"><a1>q1</a1>"
    "<a2>select region, month as pivot, qty, amount from eng_pivotsrc order by ord</a2><a4>ReportSQL</a4></q1>"
    "<region cat=\"querycol\"><a1>q1</a1><a2>region</a2><a3>Region</a3><a4>Character</a4><a5>0</a5><a17>80</a17>"
    "<a21>true</a21></region><pivot cat=\"querycol\"><a1>q1</a1><a2>pivot</a2><a3>Month</a3><a4>Character</a4>"
    "<a5>0</a5><a17>80</a17></pivot><qty cat=\"querycol\"><a1>q1</a1><a2>qty</a2><a3>Qty</a3><a4>Numeric</a4><a5>0</a5>"
    "<a17>80</a17></qty><amount cat=\"querycol\"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4>"
    "<a5>0</a5><a17>80</a17></amount></root>";

// Holds one manager, provider and engine per test. A test builds a definition, passes it to Run
// and reads the result through Head. The definition is handed over as XML, so no view has to be
// stored in the sample database.
class SmartView : public wyvtest::SampleEngineTest {
 protected:
  SmartView() : SampleEngineTest("sv") {}
  void SetUp() override {
    SampleEngineTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone. Without this
    // check the code below would go on to connect without a usable fixture.
    if (IsSkipped() || HasFatalFailure()) return;
    dbm = std::make_unique<TDBManager>(dir.string());
    dbm->gf->IsService = true;
    dbm->gf->MobileWSFlag = false;
    dbm->ConnectToDatabase("wyvdemo");
    dbm->gf->connectionname = "wyvdemo";
    dbm->gf->username = "demo";
    dbm->gf->StartPath = (dir / "MobileLog" / "demo").string();
    vx = std::make_unique<TVxProvider>(dbm.get());
    Fresh();
  }
  void TearDown() override {
    // The engine was built on the provider and the provider on the manager, so they go in the
    // reverse order, and before the base class takes down the sample environment.
    q.reset();
    vx.reset();
    dbm.reset();
    SampleEngineTest::TearDown();
  }
  // A new engine in the XML mode with SmartView on.
  void Fresh() {
    q = std::make_unique<TMarvoQuery>(vx.get());
    // SmartView is set before SetStringGrid, the call that settles the writers from the engine's
    // flags. A flag changed later needs another SetStringGrid call to count.
    q->SmartView = true;
    q->SetStringGrid(nullptr);
  }
  void Run(const std::string& def, bool paramsGiven = true) {
    // The parsed document must be in q->xml before SetQueryName, which loads the view from it. A
    // failed ASSERT leaves this helper but not the calling test, whose own checks then run on an
    // engine that has executed nothing.
    auto doc = std::make_shared<pugi::xml_document>();
    ASSERT_TRUE(doc->load_string(def.c_str()));
    q->xml = doc;
    q->dbm = dbm.get();
    q->SetQueryName("sv");
    q->ParamsGiven = paramsGiven;
    q->ExecuteQuery();
  }
  // SQL pagination on, page 1 of the given size, with the total counted.
  void PageOne(int size) {
    // These settings live in the manager, not in the engine, so they outlast a call of Fresh
    // within the same test.
    auto& g = *dbm->gf;
    g.IViewSQLPagination = true;
    g.pagination_pageno = 1;
    g.pagination_pagesize = size;
    g.DisplayTotRows = true;
  }
  pugi::xml_node Head() { return q->Data.document_element().child("headrow"); }
  // Rows(2) gives "select a, b from (select '1' as a, 'x' as b, 1 as o union all select '2' as a,
  // 'x' as b, 2 as o) t order by o". Sorting by the number o keeps '10' after '9', which the text
  // column a would not. With n below 1 the inner query is empty and the statement invalid.
  std::string Rows(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i)
      s += (i > 1 ? " union all " : "") + std::string("select '") + std::to_string(i) + "' as a, 'x' as b, " +
           std::to_string(i) + " as o";
    return "select a, b from (" + s + ") t order by o";
  }

  // Declared in the order of dependence, so plain destruction also releases the engine first and
  // the manager last.
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TVxProvider> vx;
  std::unique_ptr<TMarvoQuery> q;
};

TEST_P(SmartView, CountsOfAPagedRun) {
  // Four rows on a page of ten keep the counts apart: reccount, totalrows and datarows must say 4
  // and pagesize 10. Column b starts visible and is hidden by the expression of column x while
  // rows are written.
  PageOne(10);
  // qty is hidden during the run: the head row carries its final state
  Run(Def(Rows(4), {{"a", "", false}, {"b", "", false}}, "<a51>10</a51>",
          "<x cat=\"column\"><a2>x</a2><a3>x</a3><a4>Character</a4><a5>0</a5><a6>hidecolumn({b})</a6><a17>80</a17></x>"));
  pugi::xml_node h = Head();
  EXPECT_STREQ(h.attribute("reccount").as_string(), "4") << "the rows written, not the page size";
  EXPECT_STREQ(h.attribute("pagesize").as_string(), "10");
  EXPECT_STREQ(h.attribute("totalrows").as_string(), "4");
  EXPECT_STREQ(h.attribute("datarows").as_string(), "4");
  EXPECT_STREQ(h.child("a").attribute("hide").as_string(), "false");
  EXPECT_STREQ(h.child("b").attribute("hide").as_string(), "true");
  EXPECT_FALSE(h.child("pivotghead")) << "no fixed rows and no pivot";
}

TEST_P(SmartView, NoRowsOnPageOneSetsNoTotals) {
  PageOne(10);
  // The inner query yields the single row '1' and the outer condition asks for '2', so the
  // statement runs and returns nothing.
  Run(Def("select a, b from (" + std::string("select '1' as a, 'x' as b") + ") t where a = '2' order by a",
          {{"a", "", false}, {"b", "", false}}, "<a51>10</a51>"));
  pugi::xml_node h = Head();
  // This tests that the attribute exists, whatever its value. It shows that the completion ran, so
  // the absence of the two totals below is a result and not a step left out.
  EXPECT_TRUE(h.attribute("reccount"));
  EXPECT_FALSE(h.attribute("totalrows"));
  EXPECT_FALSE(h.attribute("datarows"));
}

TEST_P(SmartView, GroupHeadsWalkEveryColumn) {
  struct Case {
    const char* name;
    std::vector<ColDef> cols;
    // In each text sn and snno are the first column of the head, en is one past its last column
    // and enno is the last one. "2,2,  G,4,3" therefore covers columns 2 and 3, and the next head
    // starts at 4.
    std::vector<std::string> heads;
  };
  // (a plain group caption comes back from RePlaceCaption with two blanks
  // before it, as every caption without a field does)
  const Case cases[] = {
      {"a last column reached through a group",
       {{"c1", "", false}, {"c2", "G", false}, {"c3", "G", false}, {"c4", "H", false}},
       {"1,1,,2,1", "2,2,  G,4,3", "4,4,  H,5,4"}},
      {"a hidden ungrouped column counts",
       {{"c1", "G", false}, {"c2", "G", false}, {"c3", "", true}, {"c4", "", false}},
       {"1,1,  G,3,2", "3,3,,4,3", "4,4,,5,4"}},
      {"a group of hidden columns only",
       {{"c1", "", false}, {"c2", "H", true}, {"c3", "G", false}, {"c4", "G", false}},
       {"1,1,,2,1", "2,2,  H,3,2", "3,3,  G,5,4"}},
      {"a group is a run of adjacent columns",
       {{"c1", "G", false}, {"c2", "", false}, {"c3", "G", false}},
       {"1,1,  G,2,1", "2,2,,3,2", "3,3,  G,4,3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A run changes the engine's columns and result document, so every case starts on a new
    // engine. The manager and provider are shared.
    Fresh();
    std::string sql = "select 'a' as c1, 'b' as c2, 'c' as c3, 'd' as c4";
    Run(Def(sql, c.cols, "<a60>2</a60>"));
    EXPECT_EQ(Heads(Head()), c.heads);
  }
  // without any group heading the element goes
  Fresh();
  Run(Def("select 'a' as c1, 'b' as c2", {{"c1", "", false}, {"c2", "", true}}, "<a60>2</a60>"));
  EXPECT_FALSE(Head().child("pivotghead"));
  // a published API without its metadata leaves the head row as created
  Fresh();
  q->bIsPublishApi = true;
  Run(Def("select 'a' as c1, 'b' as c2", {{"c1", "G", false}, {"c2", "G", false}}, "<a60>2</a60>"));
  // No reccount means the completion did not run. The empty "pivotghead" is what column creation
  // left behind, in contrast to the run above, where the completion took the element away.
  EXPECT_FALSE(Head().attribute("reccount"));
  EXPECT_TRUE(Head().child("pivotghead"));
  EXPECT_FALSE(Head().child("pivotghead").first_child());
}

TEST_P(SmartView, PivotHeadsCarryHide) {
  Run(kPivotView);
  // Four defined columns plus qty and amount for each of the two months make eight. The check is
  // fatal because the loop below indexes Cols.
  ASSERT_EQ(q->Cols.size(), 8u);
  std::vector<std::string> heads = Heads(Head());
  ASSERT_FALSE(heads.empty());
  EXPECT_EQ(heads[0], "1,1,,2,1,true") << "the hidden first column has a head of its own";
  std::vector<std::string> want;
  for (int p = 1; p <= 4; ++p) {
    // Heads count columns from 1 and Cols from 0. Each of the four defined columns is expected to
    // have a head of its own, whose flag is the column's state after the run.
    bool hidden = q->Cols[static_cast<size_t>(p - 1)]->hidden;
    want.push_back(std::to_string(p) + "," + std::to_string(p) + ",," + std::to_string(p + 1) + "," +
                   std::to_string(p) + "," + (hidden ? "true" : "false"));
  }
  want.push_back("5,5,  Jan,7,6,false");
  want.push_back("7,7,  Feb,9,8,false");
  EXPECT_EQ(heads, want);
}

// A run in blocks of a hundred rows (its expression node sets
// "Vlx_PerfIview", outside service mode) is completed by the SmartView walk
// when its last block is written: the hidden first column has its own head
// and is counted in the group's head after it.
TEST_P(SmartView, TheLastBlockOfAContinuedRunCompletesTheHead) {
  // SetUp turned service mode on, and this run needs it off. The page size of 7 set next does not
  // cut the result: the whole join is expected at the end.
  dbm->gf->IsService = false;
  dbm->gf->pagination_pagesize = 7;
  // 25 times 10 ids give 250 joined rows: 100 from this call, 100 from the first CopyToGridCont
  // and 50 from the second. The definition is parsed as written, without Def, so "<=" has to be
  // spelled "&lt;=". The closing false leaves ParamsGiven off.
  Run("<root><iview cat=\"iview\"><a0>sv</a0><a2>Many rows</a2><a11>true</a11><a32>1</a32><a51>-1</a51>"
      "<a60>2</a60></iview><e1 cat=\"expr\"><a2><l0>Vlx_PerfIview := {t}</l0></a2><a4>expr</a4></e1>"
      "<q1 cat=\"sql\"><a1>q1</a1><a2>select a.engid * 1000 + b.engid as k, a.amount from eng_sales a, eng_sales b "
      "where a.engid &lt;= 25 and b.engid &lt;= 10 order by k</a2><a3></a3><a4>ReportSQL</a4></q1>"
      "<k cat=\"querycol\"><a1>q1</a1><a2>k</a2><a3>Key</a3><a4>Numeric</a4><a5>0</a5><a17>60</a17><a21>true</a21></k>"
      "<amount cat=\"querycol\"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4><a5>2</a5><a8>true</a8>"
      "<a17>90</a17><a61>1</a61><a62>G</a62></amount></root>",
      false);
  EXPECT_FALSE(Head().attribute("reccount")) << "no completion before the data ends";
  q->CopyToGridCont();
  EXPECT_FALSE(Head().attribute("reccount"));
  q->CopyToGridCont();
  EXPECT_EQ(q->Data.document_element().select_nodes("row").size(), 251u);
  EXPECT_TRUE(Head().attribute("reccount"));
  EXPECT_EQ(Heads(Head()), (std::vector<std::string>{"1,1,,2,1", "2,2,  G,3,2"}));
}

// The JSON-for-web result for a SmartView host: the head of a run whose
// column was hidden on the way, and the group heads, as the keys and texts
// of the answer.
class SmartViewWeb : public SmartView {
 protected:
  void SetUp() override {
    SmartView::SetUp();
    // If the base SetUp gave up early there is no provider, and FreshWeb would build an engine on
    // a null pointer.
    if (IsSkipped() || HasFatalFailure()) return;
    FreshWeb();
  }
  void FreshWeb(bool exportHidden = true) {
    // Replaces the XML engine that the base SetUp made. The flags come first, then InitJsonVars
    // creates the JSON result, and SetStringGrid comes last so that it sees every flag. structxml
    // is "yes" on a new engine and is emptied here.
    q = std::make_unique<TMarvoQuery>(vx.get());
    q->SmartView = true;
    q->ShowAsJsonForWeb = true;
    q->firsttime = "yes";
    q->structxml.clear();
    q->bExportHiddenColumn = exportHidden;
    q->InitJsonVars();
    q->SetStringGrid(nullptr);
  }
  wyv::JsonPtr WebHead() { return q->JsonData->Find("headrow"); }
  // Each head as its pairs "key:value", joined by ",".
  std::vector<std::string> WebHeads() {
    // The result is empty when "pivotghead" is absent, but a head row must exist because it is
    // used unchecked. Pairs are joined in stored order, so a comparison fixes the order of the
    // keys as well as their values.
    std::vector<std::string> out;
    wyv::JsonPtr pg = WebHead()->Find("pivotghead");
    if (!pg) return out;
    for (const auto& h : pg->Find("head")->Items()) {
      std::string s;
      for (const auto& [k, v] : h->Pairs()) s += (s.empty() ? "" : ",") + k + ":" + v->Text();
      out.push_back(s);
    }
    return out;
  }
};

TEST_P(SmartViewWeb, FinalHideOfEachColumn) {
  ASSERT_EQ(q->Family, TWriterFamily::JsonForWeb);
  Run(Def(Rows(3), {{"a", "", false}, {"b", "", false}}, "",
          "<x cat=\"column\"><a2>x</a2><a3>x</a3><a4>Character</a4><a5>0</a5><a6>hidecolumn({b})</a6><a17>80</a17></x>"));
  wyv::JsonPtr head = WebHead();
  ASSERT_TRUE(head);
  // Comparing the whole serialized entry pins the order of its pairs, with "@hide" written last,
  // once the final state is known.
  EXPECT_EQ(head->Find("b")->ToString(),
            "{\"#text\":\"b\",\"@width\":\"80\",\"@dec\":\"0\",\"@type\":\"c\",\"@freezecol\":\"F\","
            "\"@hide\":\"true\"}")
      << "hidden on the way: its final state, as the entry's last pair";
  EXPECT_EQ(head->Find("a")->Pairs().back().first, "@hide");
  EXPECT_EQ(head->Find("a")->Find("@hide")->Text(), "false");
  EXPECT_FALSE(head->Find("hide")) << "no plain \"hide\" pair: that is the mobile completion's";
  EXPECT_FALSE(head->Find("reccount"));
  EXPECT_FALSE(head->Find("pivotghead")) << "no fixed rows and no pivot";
  EXPECT_EQ(q->JsonData->Find("row")->SerializedCount(), 3u);
}

TEST_P(SmartViewWeb, GroupHeadsOfTheColumnsItCarries) {
  struct Case {
    const char* name;
    bool exportHidden;
    std::vector<ColDef> cols;
    std::vector<std::string> heads;
  };
  // A head without a heading has no "ghead" pair. In the third case c2 is not exported: sn and en
  // still count it, snno and enno do not. G thus joins c1 and c3 as sn 1, en 4 and snno 1, enno 2,
  // and c4 follows with sn 4 but snno 3.
  const Case cases[] = {
      {"plain headings without a pivot", true,
       {{"c1", "", false}, {"c2", "G", false}, {"c3", "G", false}, {"c4", "H", false}},
       {"sn:1,@snno:1,en:2,@enno:1", "sn:2,@snno:2,ghead:G,en:4,@enno:3", "sn:4,@snno:4,ghead:H,en:5,@enno:4"}},
      {"an exported hidden column stands like a shown one", true,
       {{"c1", "G", false}, {"c2", "G", true}, {"c3", "", false}},
       {"sn:1,@snno:1,ghead:G,en:3,@enno:2", "sn:3,@snno:3,en:4,@enno:3"}},
      {"a hidden column not exported is passed over", false,
       {{"c1", "G", false}, {"c2", "", true}, {"c3", "G", false}, {"c4", "", false}},
       {"sn:1,@snno:1,ghead:G,en:4,@enno:2", "sn:4,@snno:3,en:5,@enno:3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshWeb(c.exportHidden);
    Run(Def("select 'a' as c1, 'b' as c2, 'c' as c3, 'd' as c4", c.cols, "<a60>2</a60>"));
    EXPECT_EQ(WebHeads(), c.heads);
  }
  // without any group heading "pivotghead" goes
  FreshWeb();
  Run(Def("select 'a' as c1, 'b' as c2", {{"c1", "", false}, {"c2", "", false}}, "<a60>2</a60>"));
  EXPECT_FALSE(WebHead()->Find("pivotghead"));
  // a published API without its metadata has no head to complete
  FreshWeb();
  q->bIsPublishApi = true;
  Run(Def("select 'a' as c1, 'b' as c2", {{"c1", "G", false}, {"c2", "G", false}}, "<a60>2</a60>"));
  // The single pair is "row", so the answer has no "headrow". WebHeads must not be called here, as
  // it would use a null head.
  EXPECT_EQ(q->JsonData->PairCount(), 1u);
  EXPECT_TRUE(q->JsonData->Find("row"));
}

TEST_P(SmartViewWeb, PivotGroupsCarryTheirCaptions) {
  Run(kPivotView);
  ASSERT_EQ(q->Cols.size(), 8u);
  std::vector<std::string> want;
  for (int p = 1; p <= 4; ++p)
    want.push_back("sn:" + std::to_string(p) + ",@snno:" + std::to_string(p) + ",en:" + std::to_string(p + 1) +
                   ",@enno:" + std::to_string(p));
  // Group heads of a pivot differ from the single heads above: snno and enno have no "@", and the
  // caption keeps the two blanks in front.
  want.push_back("sn:5,snno:5,ghead:  Jan,en:7,enno:6");
  want.push_back("sn:7,snno:7,ghead:  Feb,en:9,enno:8");
  EXPECT_EQ(WebHeads(), want) << "hidden columns are heads of their own, groups take their replaced captions";
}

// GoogleTest instantiates each suite by its own name, so the derived fixture needs its own line
// and does not repeat the tests of SmartView. The parameter itself serves as the test name and may
// hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Db, SmartViewWeb, ::testing::Values("pg", "my"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

INSTANTIATE_TEST_SUITE_P(Db, SmartView, ::testing::Values("pg", "my"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
