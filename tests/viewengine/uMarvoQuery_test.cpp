// The view engine against the sample application's views ("eng_..." in
// sample/common/20_engine_views.sql) on the real PostgreSQL and MariaDB test
// servers, driving a recording writer family: every writer call is noted
// with the engine state the writers read (values, totals, levels).
#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "sampleapp.h"
#include "samplefixture.h"
#include "viewengine/uMarvoQuery.h"

namespace fs = std::filesystem;

namespace {

// Joins the half-open range [from, to) with bars; a negative "to" means the end and a larger one
// is cut to the count. Empty values stay visible: "7", "", "", "8", "9" become "7|||8|9".
std::string Join(const TStringList& l, int from = 0, int to = -1) {
  std::string s;
  if (to < 0) to = l.Count();
  for (int i = from; i < to && i < l.Count(); ++i) {
    if (i > from) s += "|";
    s += l[i];
  }
  return s;
}

// One request: manager, provider and engine on one sample database.
struct Request {
  // Owns everything one request needs, so a test can hold several at once, as separate pages or
  // separate users. gf is borrowed from the manager and ends with it.
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TVxProvider> vx;
  std::unique_ptr<TMarvoQuery> q;
  std::unique_ptr<TMarvoEVAL> parent;
  TGeneralFunctions* gf = nullptr;
  std::vector<std::string> ev;  // the writer calls, in order
  // Lines the engine sends to the debug hook, kept in order for the tests that look for a message.
  std::vector<std::string> trace;

  // The debug hook and the recording writers capture this, so a Request must stay at its address.
  // Engine::New therefore hands it out through a unique_ptr.
  Request(const fs::path& lib, const fs::path& work, const std::string& user = "demo") {
    dbm = std::make_unique<TDBManager>(lib.string());
    dbm->gf->IsService = true;
    dbm->gf->MobileWSFlag = true;
    dbm->ConnectToDatabase("wyvdemo");
    gf = dbm->gf;
    gf->connectionname = "wyvdemo";
    gf->username = user;
    gf->AppName = "wyvdemo";
    gf->StartPath = (work / "MobileLog" / user).string();
    gf->DoDebug.Msg = [this](std::string_view m) { trace.emplace_back(m); };
    vx = std::make_unique<TVxProvider>(dbm.get());
    q = std::make_unique<TMarvoQuery>(vx.get());
    // ShowAsJson has no effect until SetStringGrid picks the writer family from it. The recording
    // writers are installed after that choice.
    q->ShowAsJson = true;
    q->InitJsonVars();
    q->SetStringGrid(nullptr);
    Record();
  }
  ~Request() {
    // The engine goes first because it holds plain pointers to the parent evaluator, the provider
    // and the manager. Each of the others is likewise released before what it was built on.
    q.reset();
    parent.reset();
    vx.reset();
    dbm.reset();
  }

  void Record() {
    // Each writer turns the engine's state into text at the moment of the call, since NewValues
    // and the totals change from row to row. The texts start with a fixed word, such as "row " or
    // "foot1 ", which the tests use to pick events out.
    TMarvoWriters w;
    w.CallCreateColumns = [this] { ev.push_back("create " + std::to_string(q->Cols.size())); };
    w.CallPrintFirstHeading = [this] { ev.push_back("first"); };
    w.CallCopyNewValues = [this] { ev.push_back("row " + Join(q->NewValues)); };
    w.CallDisplayGrandTotal = [this] { ev.push_back("gtot " + Join(q->Grandtotals)); };
    w.CallAddCol = [this] { ev.push_back("addcol " + q->Cols.back()->columnname); };
    w.CallDisplayFooter = [this](int l) {
      ev.push_back("foot" + std::to_string(l) + " " + Join(q->TotalsList[static_cast<size_t>(l)]));
    };
    w.CallDisplayHeader = [this](int l) { ev.push_back("head" + std::to_string(l)); };
    w.CallDispAdvLine = [this](pugi::xml_node) { ev.push_back("adv"); };
    q->SetWriters(w);
  }

  // Loads the view and runs it with the request's values placed as the
  // hosts of the service place them.
  void Run(const std::string& view, const std::vector<std::pair<std::string, std::string>>& params = {},
           std::function<void(TMarvoQuery&)> before = {}) {
    // The order counts: the view is loaded first, then the request's values are registered, then
    // the evaluator is copied so that the copy holds them too.
    q->dbm = dbm.get();
    q->parser->RegisterVar("username", "c", gf->username);
    q->SetQueryName(view);
    // The type follows from the first character alone: "1" is registered as a number, "C1" and an
    // empty text as characters. The cast is needed because isdigit is undefined for a negative
    // char.
    for (auto& [n, v] : params) q->parser->RegisterRequestVar(n, v.empty() || !isdigit(static_cast<unsigned char>(v[0])) ? "c" : "n", v);
    // as the hosts do: a second evaluator holding a copy of the parameters
    parent = std::make_unique<TMarvoEVAL>(*vx);
    parent->Assign(q->parser.get());
    q->ParentParser = parent.get();
    q->ParamsGiven = true;
    // This hook runs after the view is loaded and the parameters are copied. A variable it
    // registers reaches the engine's own evaluator but not the parent copy.
    if (before) before(*q);
    q->ExecuteQuery();
  }

  std::vector<std::string> Rows() const {
    // Cuts the four characters of "row " and keeps the joined values, one text per written row.
    std::vector<std::string> r;
    for (auto& e : ev)
      if (e.rfind("row ", 0) == 0) r.push_back(e.substr(4));
    return r;
  }
  std::vector<std::string> Without(const std::string& prefix) const {
    // Keeps the order of the remaining events, so a test can check the whole sequence of headers
    // and footers without listing its rows.
    std::vector<std::string> r;
    for (auto& e : ev)
      if (e.rfind(prefix, 0) != 0) r.push_back(e);
    return r;
  }
  std::string Var(const std::string& n) { return q->parser->GetVarValue(n); }
};

class Engine : public wyvtest::SampleEngineTest {
 protected:
  Engine() : SampleEngineTest("ve") {}
  // The sample directory serves both as library and as work folder. Requests made for the same
  // user in one test therefore share a StartPath, and with it the files the engine keeps there.
  std::unique_ptr<Request> New(const std::string& user = "demo") { return std::make_unique<Request>(dir, dir, user); }
};

std::string TestName(const ::testing::TestParamInfo<std::string>& i) { return i.param; }

// ------------------------------------------------------------------ object and loading

TEST_P(Engine, CreationDefaultsAndFamilies) {
  auto r = New();
  // A bare engine, without the JSON flags that Request sets, so the values below are those of the
  // constructor.
  TMarvoQuery q(r->vx.get());
  EXPECT_EQ(q.Family, TWriterFamily::Xml);
  EXPECT_EQ(q.pagesize, -1);
  EXPECT_EQ(q.pageno, 1);
  EXPECT_EQ(q.pivot, -1);
  EXPECT_TRUE(q.bPerfData);
  EXPECT_EQ(q.structxml, "yes");
  EXPECT_TRUE(q.bExportHiddenColumn);
  EXPECT_EQ(std::string(q.Data.document_element().name()), "data");
  // The evaluator reads the totals through pointers into the engine, so it sees each change at
  // once and must not outlive the engine.
  EXPECT_EQ(q.parser->GrandTotals, &q.Grandtotals);
  EXPECT_EQ(q.parser->TotalsList, &q.TotalsList);
  EXPECT_TRUE(q.parser->OnGetLedgerDetails && q.parser->OnGetRCell && q.parser->OnHidecolumn &&
              q.parser->onActivateTotal);
  q.ShowAsJson = true;
  EXPECT_EQ(q.Family, TWriterFamily::Xml) << "a flag alone changes nothing";
  q.SetStringGrid(nullptr);
  EXPECT_EQ(q.Family, TWriterFamily::Json);
  q.ShowAsJsonForWeb = true;
  q.SetStringGrid(nullptr);
  EXPECT_EQ(q.Family, TWriterFamily::Json) << "JSON wins over JSON for web";
  q.ShowAsHtml = true;
  q.SetStringGrid(nullptr);
  EXPECT_EQ(q.Family, TWriterFamily::Html);
  // the host keeps the JSON result after the engine is gone
  wyv::JsonPtr kept;
  {
    TMarvoQuery q2(r->vx.get());
    q2.InitJsonVars();
    q2.JsonData->AddString("x", "1");
    // JsonPtr shares ownership. This copy keeps the result alive when q2 goes at the end of the
    // block.
    kept = q2.JsonData;
  }
  EXPECT_EQ(kept->ToString(), "{\"x\":\"1\"}");
}

TEST_P(Engine, LoadsInteractiveAndListViews) {
  auto r = New();
  r->q->SetQueryName("eng_groups");
  auto& q = *r->q;
  EXPECT_EQ(q.XSQLs.size(), 1u);
  EXPECT_EQ(q.XTotals.size(), 2u);
  EXPECT_EQ(q.QueryMasterName, "eng_groups");
  EXPECT_EQ(q.QueryCaption, "Sales by region and city");
  EXPECT_TRUE(q.GTotal);
  EXPECT_EQ(q.pagesize, -1);
  EXPECT_EQ(Join(q.TotCols), "2|3");
  EXPECT_EQ(std::string(q.cnode.attribute("cat").as_string()), "comps");
  ASSERT_EQ(q.Cols.size(), 5u);
  EXPECT_TRUE(q.Cols[4]->RunningTotal);

  // the list view restricted to the fields asked for
  auto l = New();
  // Purpose and field list have to be in place before SetQueryName, which loads the view and picks
  // its columns.
  l->q->purpose = "list";
  l->q->VxFldList = std::make_unique<TStringList>();
  l->q->VxFldList->Add("region");
  l->q->VxFldList->Add("amount");
  l->q->VxTxtList = std::make_unique<TStringList>();
  l->q->SetQueryName("eng_list");
  std::vector<std::string> names;
  for (auto& c : l->q->Cols) names.push_back(c->columnname + ":" + std::to_string(c->columnno));
  // Two fields were asked for, and recordid and app_desc come along with them. Column numbers run
  // from 1 over the columns taken.
  EXPECT_EQ(names, (std::vector<std::string>{"recordid:1", "region:2", "amount:3", "app_desc:4"}));
  EXPECT_TRUE(l->q->rowseparator);

  auto none = New();
  none->q->purpose = "list";
  try {
    none->q->SetQueryName("eng_nolist");
    // FAIL returns from the test and throws nothing, so the handler below does not mistake it for
    // the expected exception.
    FAIL() << "no list view";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Parent List View not found for the structure [eng_nolist]. Please check structure definition");
  }
  auto missing = New();
  EXPECT_THROW(missing->q->SetQueryName("eng_not_stored"), EVlxError);
}

// Outside the service a list view takes the name and caption of the stored
// row the load found: asked by caption or in another case, the view then
// carries the stored ones. The service keeps what it asked by, and an
// interactive view keeps its name everywhere.
TEST_P(Engine, OutsideTheServiceAListViewTakesTheStoredNameAndCaption) {
  struct Case {
    bool service;
    const char* purpose;
    const char* name;
    const char* caption;
    const char* wantName;
    const char* wantCaption;
  } cases[] = {
      {false, "list", "ENG_LIST", "Asked", "eng_list", "Sales list"},
      {false, "list", "", "Sales list", "eng_list", "Sales list"},
      {true, "list", "ENG_LIST", "Asked", "ENG_LIST", "Asked"},
      {true, "list", "", "Sales list", "", "Sales list"},
      {false, "", "ENG_GROUPS", "Asked", "ENG_GROUPS", "Asked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service ? "service " : "library host ") + c.purpose + " " + c.name + "/" +
                 c.caption);
    auto r = New();
    r->gf->IsService = c.service;
    r->q->purpose = c.purpose;
    // Name and caption are both passed, and the cases with an empty name have to be found by
    // caption.
    r->q->Open(c.name, c.caption);
    EXPECT_EQ(r->q->QueryName(), c.wantName);
    EXPECT_EQ(r->q->fQueryCaption, c.wantCaption);
  }
}

// Outside the service the page size comes from the user's page-size file,
// then the view, then the application's setting, then 500; the service
// reads only the view's.
TEST_P(Engine, PageSizeRulesOfTheDesktopAndTheService) {
  auto r = New();
  // The user's file is looked up as Params, then the connection name, then the view's name
  // followed by "pagesize.txt". For the view pv its key is "pvpagesize".
  const fs::path params = dir / "vorlix" / "Params" / "wyvdemo";
  fs::create_directories(params);
  const fs::path file = params / "pvpagesize.txt";
  pugi::xml_document props;
  pugi::xml_node app = props.append_child("app");
  struct Case {
    bool service;
    const char* a51;  // nullptr: no a51 element
    const char* file;  // nullptr: no page-size file
    const char* appsetting;
    // The expected sizes show the order of the sources. "All" gives 0, and an empty value falls
    // through to the view's 10. An a51 that is absent or -1 gives 0 even when the file says 25. In
    // the service an empty a51 leaves the default of -1, although the application's setting is 40.
    int pagesize;
  } cases[] = {
      {false, "10", "pvpagesize=25\r\nother=3", "", 25},
      {false, "10", "pvpagesize=All", "", 0},
      {false, "10", "pvpagesize=", "", 10},
      {false, "10", nullptr, "", 10},
      {false, "", nullptr, "40", 40},
      {false, "", nullptr, "", 500},
      {false, nullptr, "pvpagesize=25", "", 0},
      {false, "-1", "pvpagesize=25", "", 0},
      {true, "10", "pvpagesize=25", "", 10},
      {true, "", "pvpagesize=25", "40", -1},
      {true, "-1", nullptr, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service ? "service" : "desktop") + " a51=" + (c.a51 ? c.a51 : "(none)") +
                 " file=" + (c.file ? c.file : "(none)"));
    fs::remove_all(file);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the engine reads it. Binary mode keeps the "\r\n" as given.
    if (c.file) std::ofstream(file, std::ios::binary) << c.file;
    app.remove_children();
    if (*c.appsetting) app.append_child("pagesize").text() = c.appsetting;
    r->gf->IsService = c.service;
    r->gf->VorlixPath = (dir / "vorlix").string();
    r->gf->LocalProps = app;
    auto doc = std::make_shared<pugi::xml_document>();
    // A null a51 leaves the element out and an empty text writes an empty element. The engine
    // treats the two differently: 0 against 500 on the desktop without other settings.
    std::string def = "<root><iview cat=\"iview\"><a0>pv</a0>" +
                      (c.a51 ? std::string("<a51>") + c.a51 + "</a51>" : std::string()) +
                      "</iview><q1 cat=\"sql\"><a1>q1</a1><a2>select 1 as a</a2><a4>ReportSQL</a4></q1>"
                      "<a cat=\"querycol\"><a1>q1</a1><a2>a</a2><a3>A</a3><a4>Character</a4><a5>0</a5>"
                      "<a17>80</a17></a></root>";
    ASSERT_TRUE(doc->load_string(def.c_str()));
    TMarvoQuery q(r->vx.get());
    q.xml = doc;
    q.SetQueryName("pv");
    EXPECT_EQ(q.pagesize, c.pagesize);
  }
  // A page-size file that cannot be read is traced and the view's size
  // stands.
  fs::remove_all(file);
  // A directory under the file's name exists but cannot be opened as a file, which brings about
  // the read error on purpose.
  fs::create_directories(file);
  r->gf->IsService = false;
  r->gf->LocalProps = app;
  r->trace.clear();
  auto doc = std::make_shared<pugi::xml_document>();
  ASSERT_TRUE(doc->load_string("<root><iview cat=\"iview\"><a0>pv</a0><a51>10</a51></iview></root>"));
  TMarvoQuery q(r->vx.get());
  q.xml = doc;
  q.SetQueryName("pv");
  EXPECT_EQ(q.pagesize, 10);
  EXPECT_NE(std::find(r->trace.begin(), r->trace.end(),
                      "Error in reading the page size : Cannot open file \"" + file.string() + "\""),
            r->trace.end());
  // LocalProps is a handle into the local document props, which is destroyed before the request.
  // Clearing it keeps the manager from holding a dead node.
  r->gf->LocalProps = pugi::xml_node();
  r->gf->IsService = true;
}

TEST_P(Engine, ColumnRecordsAndVariables) {
  auto r = New();
  r->q->SetQueryName("eng_basic");
  auto& q = *r->q;
  pColData amount = q.GetColData("amount");
  ASSERT_TRUE(amount);
  EXPECT_EQ(amount->datatype, "n");
  EXPECT_EQ(amount->decimals, 2);
  EXPECT_EQ(amount->fontname, "Tahoma");
  EXPECT_EQ(amount->fontsize, 9);
  EXPECT_TRUE(amount->fontbold);
  EXPECT_FALSE(amount->fontitalic);
  EXPECT_TRUE(amount->displaytotal);
  EXPECT_EQ(amount->QuerySQLName, "q1");
  EXPECT_EQ(amount->columnno, 4);
  // VIndex is the slot of the column's variable in the evaluator, so looking up the slot's name
  // must lead back to the column.
  EXPECT_EQ(q.parser->VarName(amount->VIndex), "amount");
  EXPECT_GE(q.parser->VarIndex("tot3amount"), 0);
  EXPECT_GE(q.parser->VarIndex("groupamount"), 0);
  pColData dbl = q.GetColData("dbl");
  ASSERT_TRUE(dbl);
  // A calculated column is told from a queried one by these two: it has an expression id and no
  // query name.
  EXPECT_GE(dbl->exprid, 0);
  EXPECT_TRUE(dbl->QuerySQLName.empty());
  EXPECT_EQ(q.GetColData("note")->displayexprn >= 0, true);
  // Names are matched without regard to case and numbers count from 1. An unknown name gives -1.
  EXPECT_EQ(q.GetColNo("CITY"), 3);
  EXPECT_EQ(q.GetColNo("nosuch"), -1);
  EXPECT_FALSE(q.bPerfData) << "the service never takes the fast XML path";
}

// Loading the columns again empties their variables in place, as
// registering them again would; a slot that no longer holds the column's
// variable (the evaluator was filled anew) is not touched, the column
// registers its variable afresh.
TEST_P(Engine, ColumnsLoadedAgainKeepTheirVariablesByName) {
  auto r = New();
  r->q->SetQueryName("eng_basic");
  auto& q = *r->q;
  // Asks the evaluator which variable now sits in the slot each column remembers. A stale slot
  // shows up as another variable's name.
  auto slotsOf = [&] {
    std::vector<std::string> names;
    for (const char* col : {"city", "amount"}) names.push_back(q.parser->VarName(q.GetColData(col)->VIndex));
    return names;
  };
  const std::vector<std::string> want{"city", "amount"};
  ASSERT_EQ(slotsOf(), want);
  // Filled with 7 first, so that the zeros and the empty text expected after the reload prove that
  // the variables were cleared.
  for (const char* v : {"amount", "groupamount", "totamount", "tot3amount", "tot10city"}) q.parser->RegisterVar(v, "n", "7");
  q.FillColNames();
  EXPECT_EQ(slotsOf(), want);
  // emptied: a number reads 0
  for (const auto& [v, empty] : std::vector<std::pair<std::string, std::string>>{
           {"amount", "0"}, {"groupamount", "0"}, {"totamount", "0"}, {"tot3amount", "0"}, {"tot10city", ""}})
    EXPECT_EQ(r->Var(v), empty) << v;

  // Every slot the columns held now holds another variable.
  TMarvoEVAL other(*r->vx);
  // As many variables as the evaluator held, so every slot remembered by a column now belongs to
  // some "other" variable. The final loop needs at least 40 of them.
  for (int i = 0; i < q.parser->VarCount(); ++i) other.RegisterVar("other" + std::to_string(i), "c", "kept");
  q.parser->Assign(&other);
  q.FillColNames();
  EXPECT_EQ(slotsOf(), want);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(r->Var("other" + std::to_string(i)), "kept") << i;
}

TEST_P(Engine, CaptionsFromTheLanguageDataset) {
  auto r = New();
  auto fcds = r->dbm->GetXDS();
  // A select of constants stands for the language table. It has one row, so amount finds a caption
  // and city does not.
  fcds->buffered(true);
  fcds->CDS.CommandText = "select 'amount' as compname, 'Betrag' as compcaption";
  fcds->open();
  r->gf->AppFontCharSet = "1";
  // The engine gets a plain pointer to the dataset, and it must be set before SetQueryName because
  // the captions are applied while the columns load.
  r->q->fontCDS = fcds.get();
  r->q->SetQueryName("eng_basic");
  EXPECT_EQ(r->q->GetColData("amount")->ColumnHeading, "Betrag");
  EXPECT_EQ(r->q->GetColData("amount")->langcaption, "Amount");
  EXPECT_EQ(r->q->GetColData("city")->ColumnHeading, "City") << "no caption in the language: the stored one";
  // The dataset is declared after the request and would be destroyed first, so the engine that
  // points to it is released here.
  r->q.reset();
}

// ------------------------------------------------------------------ parameters and execution

TEST_P(Engine, PagesCountsAndColumnValues) {
  auto r = New();
  r->gf->IViewSQLPagination = true;
  r->gf->pagination_pageno = 1;
  r->gf->pagination_pagesize = 50;
  r->Run("eng_basic", {{"minamt", "1"}});
  // The count covers the 120 matching rows, while the page reads 50 of them.
  EXPECT_EQ(r->gf->pagination_totalrows, 120);
  EXPECT_EQ(r->q->TotRecCount, 120);
  EXPECT_EQ(r->q->actualrows, 50);
  auto rows = r->Rows();
  ASSERT_EQ(rows.size(), 50u);
  // engid, region, city, amount, saledate, dbl, note, isodate, isotime: values
  // read in the session's formats, the ISO texts of a date and a time included
  EXPECT_EQ(rows[0], "1|North|C1|1.00|02/01/2026|2.00|North-C1|02/01/2026|02/01/2026 10:30:00");
  EXPECT_EQ(r->ev.front(), "create 9");
  EXPECT_EQ(r->ev[1], "first");
  // Amounts equal the row numbers, so the first page sums to 50 * 51 / 2 = 1275. The variable
  // already holds it although no total line is due yet.
  EXPECT_EQ(r->Var("totamount"), "1275") << "the grand total so far";
  EXPECT_TRUE(std::none_of(r->ev.begin(), r->ev.end(), [](auto& e) { return e.rfind("gtot", 0) == 0; }))
      << "no grand total before the last page";

  auto p3 = New();
  p3->gf->IViewSQLPagination = true;
  p3->gf->pagination_pageno = 3;
  p3->gf->pagination_pagesize = 50;
  // A later page relies on the total counted for page 1, which the caller hands back. With 120
  // rows and pages of 50, page 3 starts at row 101, has 20 rows and is the last.
  p3->gf->pagination_totalrows = 120;
  p3->Run("eng_basic", {{"minamt", "1"}});
  EXPECT_EQ(p3->Rows().size(), 20u);
  EXPECT_EQ(p3->Rows()[0].substr(0, 3), "101");
  EXPECT_EQ(p3->gf->pagination_totalrows, 120) << "no count on later pages";
  ASSERT_FALSE(p3->ev.empty());
  EXPECT_EQ(p3->ev.back().substr(0, 4), "gtot") << "the last page writes the grand total";

  // "username" is the session's user; a request value never replaces it
  auto u = New();
  u->Run("eng_basic", {{"minamt", "119"}});
  EXPECT_EQ(u->Rows().size(), 2u);
  // Rows 119 and 120 remain. Their ids and amounts sum to 239 and the doubled column to 478;
  // columns without a total stay empty.
  EXPECT_EQ(u->ev.back(), "gtot 239|||239||478|||");
}

// A trace that takes lines gets the run's lines that are built from its
// values: the view read, each parameter bound, the times taken.
TEST_P(Engine, ATracedRunWritesTheLinesBuiltFromItsValues) {
  auto r = New();
  r->Run("eng_basic", {{"minamt", "1"}});
  // Matches the start of a line, since the rest, such as the time taken, differs from run to run.
  auto has = [&](const std::string& start) {
    return std::any_of(r->trace.begin(), r->trace.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(has(">>Reading defintion - eng_basic"));
  EXPECT_TRUE(has("minamt(n)=1"));
  EXPECT_TRUE(has("Time elapsed = "));
  EXPECT_TRUE(has("Total Time elapsed = "));
}

TEST_P(Engine, PlaceholdersAreCheckedAndFilledWhateverTheirCase) {
  auto r = New();
  r->Run("eng_dyn", {{"region", "South"}});
  EXPECT_EQ(r->Rows().size(), 60u);
  EXPECT_EQ(r->Rows()[0], "61|61.00");
  // One text holds a semicolon, one holds quotes and one a blank. Each must end the run with the
  // same message before any row is delivered.
  for (std::string bad : {"x;drop", "North' or '1'='1", "a b"}) {
    auto b = New();
    try {
      b->Run("eng_dyn", {{"region", bad}});
      // ADD_FAILURE records the failure and lets the loop go on to the next value, where FAIL
      // would leave the test.
      ADD_FAILURE() << bad;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Invalid SQL") << bad;
    }
  }
}

TEST_P(Engine, PlaceholderOfAColumnRenamesTheColumn) {
  auto r = New();
  // The value goes into the statement with its table name, while the column takes the part after
  // the dot. Its heading and its entry in ColNames must change along with it, or lookups by name
  // would miss it.
  r->Run("eng_dyncol", {{"valcol", "eng_sales.amount"}});
  EXPECT_EQ(r->Rows(), (std::vector<std::string>{"1|1.00", "2|2.00"}));
  pColData c = r->q->Cols[1].get();
  EXPECT_EQ(c->columnname, "amount");
  EXPECT_EQ(c->ColumnHeading, "amount");
  EXPECT_EQ(r->q->ColNames[1], "amount");
}

TEST_P(Engine, ListViewWithoutSqlPaginationIsPagedByItsPageSize) {
  auto r = New();
  // The purpose decides which view SetQueryName loads, so it is set before Run. IViewSQLPagination
  // is not switched on here, yet page 1 must still stop at 50 rows and report all 120.
  r->q->purpose = "list";
  r->gf->pagination_pageno = 1;
  r->gf->pagination_pagesize = 50;
  r->Run("eng_list");
  EXPECT_EQ(r->Rows().size(), 50u);
  EXPECT_EQ(r->gf->pagination_totalrows, 120);
  // no page size: every row, also on a later page
  auto all = New();
  all->q->purpose = "list";
  all->gf->pagination_pageno = 2;
  all->gf->pagination_pagesize = 0;
  all->Run("eng_list");
  EXPECT_EQ(all->Rows().size(), 120u);
  EXPECT_EQ(all->gf->pagination_totalrows, 0) << "a later page counts nothing";
  // a page size of 0 or below on page 1: every row, and their number counted
  for (int size : {0, -5}) {
    auto one = New();
    one->q->purpose = "list";
    one->gf->pagination_pageno = 1;
    one->gf->pagination_pagesize = size;
    one->Run("eng_list");
    EXPECT_EQ(one->Rows().size(), 120u) << size;
    EXPECT_EQ(one->gf->pagination_totalrows, 120) << size;
  }
}

TEST_P(Engine, ProceedStatusStopsTheRunWithItsText) {
  for (auto [status, stops] : std::vector<std::pair<std::string, bool>>{{"T", false}, {"t", false}, {"Not allowed now", true}}) {
    auto r = New();
    try {
      // The status is registered through the hook, after loading and before execution. "T" in
      // either case lets the run go on; another text ends it and becomes the exception's message.
      r->Run("eng_filter", {}, [&](TMarvoQuery& q) { q.parser->RegisterVar("ProceedStatus", "c", status); });
      EXPECT_FALSE(stops) << status;
    } catch (const std::exception& e) {
      EXPECT_TRUE(stops) << status;
      EXPECT_EQ(std::string(e.what()), status);
    }
  }
}

TEST_P(Engine, UsernameParameterIsTheSessionUser) {
  // the view leaves out the rows of the city named like the user: C6 is 101..120
  auto r = New("C6");
  r->Run("eng_filter", {{"username", "C1"}});
  // Without the C6 rows the view has none left to show. Had the request's C1 been bound instead,
  // the 20 rows of C6 would appear.
  EXPECT_TRUE(r->Rows().empty()) << "bound to the session's user, not to the request's value";
}

TEST_P(Engine, ExpressionNodesEventScriptAndHyperlinkColumns) {
  auto r = New();
  r->Run("eng_expr");
  EXPECT_EQ(r->Rows(), (std::vector<std::string>{"1|1.00|16|", "2|2.00|17|"}));
  EXPECT_EQ(r->q->ExprSetList.Strings(), (std::vector<std::string>{"{beforestartreport}", "x := 1"}));
  EXPECT_EQ(r->q->GetColData("amount")->HlinkColNo, 3);
}

TEST_P(Engine, CellLookupsInTheResultSoFar) {
  auto r = New();
  auto& q = *r->q;
  q.ShowAsJsonForWeb = true;
  // JsonData is made anew for the JSON-for-web mode, the view is loaded, and StartRows has to come
  // before the first AppendRow.
  q.InitJsonVars();
  q.SetQueryName("res_text");  // a view whose columns call getrcell and getcell
  q.StartRows();
  int rowno = 0;
  auto row = [&](const char* a, const char* b, bool sub) {
    auto o = wyv::JsonNode::MakeObject();
    o->AddString("city", a);
    o->AddString("amount", b);
    if (sub) o->AddString("vxrowtype", "stot");
    q.AppendRow(o, ++rowno);
  };
  row("C1", "1,200.50", false);
  row("C1", "99", true);
  row(" c2 ", "30", false);
  // The number comes back without its thousands separator, so an expression can calculate with it.
  EXPECT_EQ(q.GetRCell("amount", 1), "1200.50");
  // The row number counts data rows from 1: the subtotal row with 99 is passed over, and row 2 is
  // the one holding 30. Numbers outside the range give an empty text.
  EXPECT_EQ(q.GetRCell("amount", 2), "30") << "subtotal rows are not counted";
  EXPECT_EQ(q.GetRCell("amount", 3), "");
  EXPECT_EQ(q.GetRCell("amount", 0), "");
  // The stored city is " c2 ", so the comparison ignores blanks at the ends as well as case.
  EXPECT_EQ(q.GetCell("amount", "City", "C2"), "30") << "JSON for web compares without case";
  // With the flag off the same lookups read the XML document instead, so the rows are supplied
  // there. The grand total row has the same city and must not be counted as data.
  q.ShowAsJsonForWeb = false;
  q.Data.load_string("<data><headrow/><row><rowno>1</rowno><vxrowtype/><city>C1</city><amount>5</amount></row>"
                     "<row><rowno>2</rowno><vxrowtype>gtot</vxrowtype><city>C1</city><amount>9</amount></row></data>");
  EXPECT_EQ(q.GetRCell("amount", 1), "5");
  EXPECT_EQ(q.GetCell("amount", "city", "C1"), "5");
  EXPECT_EQ(q.GetCell("amount", "city", "c1"), "") << "the XML result compares with case";
}

TEST_P(Engine, CopyTablesAndSubtotalExpressionBlocks) {
  auto r = New();
  auto& q = *r->q;
  q.SetQueryName("eng_merge");
  // A variable named after the table with "_ID" lists its key columns. "ka, kb" turns into two
  // bound conditions, while eng_b has no such variable and falls back to its own ID column
  // compared with 0.
  q.parser->RegisterVar("eng_a_ID", "c", "ka, kb");
  q.CopyRecordId("ENG_A,eng_b");
  ASSERT_EQ(q.CopyTables.size(), 2u);
  EXPECT_EQ(q.CopyTables[0]->CDS.CommandText, "SELECT * FROM ENG_A WHERE KA = :v1 AND KB = :v2");
  EXPECT_EQ(q.CopyTables[1]->CDS.CommandText, "SELECT * FROM ENG_B WHERE eng_bID = 0");
  q.CopyRecordId("ENG_A");
  EXPECT_EQ(q.CopyTables.size(), 2u) << "the copy tables of an earlier run are kept";
  q.parser->RegisterVar("other_ID", "c", "nosuch");
  try {
    // The key column named by the variable does not exist in the table, which must be reported by
    // name.
    q.CopyRecordId("other");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "nosuch defined in CopyRecordId is improper");
  }

  pugi::xml_document d;
  // Lines outside the header and footer marks run with the header call, so "h" sets a and b, and c
  // stays empty until "f". The node also has header lines but no footer lines, which is what the
  // two display calls at the end compare.
  d.load_string("<st><adv><expr>a := 1\n&lt;header&gt;\nb := 2\n&lt;/header&gt;\n&lt;footer&gt;\nc := 3\n&lt;/footer&gt;</expr>"
                "<header><l1><amount>5</amount></l1></header></adv></st>");
  // XTotal is a handle into d, so the document must live as long as the engine uses the level.
  q.XTotal = d.first_child();
  q.EvalAdvExpressions("h");
  EXPECT_EQ(r->Var("a"), "1");
  EXPECT_EQ(r->Var("b"), "2");
  EXPECT_EQ(r->Var("c"), "");
  q.EvalAdvExpressions("f");
  EXPECT_EQ(r->Var("c"), "3");
  r->ev.clear();
  q.DispAdvHeader();
  q.DispAdvFooter();
  EXPECT_EQ(r->ev, std::vector<std::string>{"adv"}) << "a level without footer lines writes none";
}

TEST_P(Engine, AFailingStatementStopsTheRunWithItsMessage) {
  auto r = New();
  try {
    r->Run("eng_filter", {}, [](TMarvoQuery& q) {
      // With this flag the given text is executed in place of the view's statement.
      q.filtered_sql = true;
      q.filtered_sqltext = "select nosuchcolumn from eng_sales";
    });
    FAIL() << "the statement cannot run";
  } catch (const std::exception& e) {
    // The servers word the error differently, so just the column name is looked for.
    EXPECT_NE(std::string(e.what()).find("nosuchcolumn"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(std::any_of(r->trace.begin(), r->trace.end(),
                          [](auto& t) { return t.rfind("Exception on Show Iview :", 0) == 0; }));
  EXPECT_TRUE(r->Rows().empty());
}

TEST_P(Engine, SavedParametersAndDrillDownSelections) {
  auto r = New();
  auto& q = *r->q;
  q.SetQueryName("eng_multisel");
  // Saved parameters lie below StartPath in Params, then the connection name, then the user name,
  // in a file named after the view.
  fs::path f = fs::path(r->gf->StartPath) / "Params" / "wyvdemo" / "demo";
  fs::create_directories(f);
  // The stream is a temporary and is closed at the end of the statement, before LoadSavedParams
  // opens the file.
  std::ofstream(f / "eng_multisel.xml") << "<root><p param=\"pcity\" value=\"C3\" datatype=\"Character\"/>"
                                           "<s seltable=\"t1,t2\"/></root>";
  EXPECT_TRUE(q.LoadSavedParams());
  EXPECT_EQ(r->Var("pcity"), "C3");
  EXPECT_EQ(r->gf->selectTable, "t1,t2");
  r->gf->selectTable.clear();
  // A selection table is named by the parameter, the word "selection" and the session count. Any
  // left from an earlier run is dropped first, because the first lookup must find none.
  std::string table = "pcityselection" + std::to_string(r->gf->SesCount);
  wyvtest::SampleRows(db, "drop table if exists " + table);
  q.GetMultiSelectParamTableForDrillDownIviews();
  EXPECT_EQ(r->gf->selectTable, "");
  wyvtest::SampleRows(db, "create table " + table + " (city varchar(20))");
  q.GetMultiSelectParamTableForDrillDownIviews();
  EXPECT_EQ(r->gf->selectTable, table);
  wyvtest::SampleRows(db, "drop table " + table);
  // A name that leads out of the folder is refused with false instead of being opened.
  q.fQueryName = "../x";
  EXPECT_FALSE(q.LoadSavedParams());
}

TEST_P(Engine, FilterExpressionDropsRows) {
  auto r = New();
  r->Run("eng_filter");
  ASSERT_EQ(r->Rows().size(), 20u);
  EXPECT_EQ(r->Rows()[0], "101|101.00");
  // filterreccount counts the rows that passed the filter and RecordNo the rows read, so 100 of
  // the 120 were dropped.
  EXPECT_EQ(r->q->filterreccount, 20);
  EXPECT_EQ(r->q->RecordNo, 120);
}

TEST_P(Engine, MultiSelectMarkersUseTheSelectionTablesAndDropThem) {
  auto r = New();
  std::string table = "pcityselection" + std::to_string(r->gf->SesCount);
  wyvtest::SampleRows(db, "drop table if exists " + table);
  wyvtest::SampleRows(db, "create table " + table + " (city varchar(20))");
  wyvtest::SampleRows(db, "insert into " + table + " values ('C2'), ('C5')");
  // Registers the table for the run. The engine takes the list over into selTables and empties
  // this one, so a later run does not use it again.
  r->gf->selectTable = table;
  r->Run("eng_multisel");
  // Two cities of 20 rows each; C2 begins at row 21.
  EXPECT_EQ(r->Rows().size(), 40u);
  EXPECT_EQ(r->Rows()[0], "21|C2");
  EXPECT_EQ(r->q->selTables, table);
  EXPECT_TRUE(r->gf->selectTable.empty());
  // a name the session did not create for its selections is never dropped
  r->q->selTables = table + ",eng_a";
  // Destroying the engine drops the selection tables. eng_a was added to its list by hand and must
  // survive, because its name does not fit the session's own tables.
  r->q.reset();
  EXPECT_FALSE(r->vx->TableFound(table));
  EXPECT_TRUE(r->vx->TableFound("eng_a"));
}

// ------------------------------------------------------------------ groups and totals

TEST_P(Engine, TwoLevelsSubtotalsRunningTotalsAndGrandTotal) {
  auto r = New();
  r->Run("eng_groups");
  auto ev = r->ev;
  // rows 1..20 are C1, 21..40 C2, 41..60 C3 (North), 61..120 South
  auto it = std::find(ev.begin(), ev.end(), "row 20|North|C1|20.00|210.00");
  ASSERT_NE(it, ev.end());
  // city closes (footer of level 1 with its totals), then its header opens
  EXPECT_EQ(*(it + 1), "foot1 210|||210|210");
  EXPECT_EQ(*(it + 2), "head1");
  EXPECT_EQ(*(it + 3), "row 21|North|C2|21.00|21.00") << "the running total restarts";
  auto north = std::find(ev.begin(), ev.end(), "row 60|North|C3|60.00|1010.00");
  ASSERT_NE(north, ev.end());
  EXPECT_EQ(*(north + 1), "foot1 1010|||1010|1010");
  // At a change of region the inner level closes first: C3 with 1010, then North with 210 + 610 +
  // 1010 = 1830. The headers open the other way round, outer before inner.
  EXPECT_EQ(*(north + 2), "foot0 1830|||1830|1830");
  EXPECT_EQ(*(north + 3), "head0");
  EXPECT_EQ(*(north + 4), "head1");
  // the end: the last city and region, then the grand total
  ASSERT_GE(ev.size(), 4u);
  // The end of the data closes both levels without opening new ones. North's 1830 and South's 5430
  // add up to the grand total of 7260.
  EXPECT_EQ(ev[ev.size() - 3], "foot1 2210|||2210|2210");
  EXPECT_EQ(ev[ev.size() - 2], "foot0 5430|||5430|5430");
  EXPECT_EQ(ev.back(), "gtot 7260|||7260|7260") << "the running column totals its rows' own values";
  // a line-space level adds its empty row to the XML document
  int empties = 0;
  // The recording writers add nothing to Data, so the rows found here are the engine's own. Six
  // cities give five breaks, and the last footer, written at the end of the data, adds none.
  for (auto row : r->q->Data.document_element().children("row"))
    if (std::string(row.child("rowno").text().as_string()).size()) ++empties;
  EXPECT_EQ(empties, 5) << "one per city footer written at a break";
}

TEST_P(Engine, InactiveLevelAndActivateTotalCallback) {
  auto r = New();
  r->q->SetQueryName("eng_groups");
  // Switches level 1 off through the expression hook before the run. Run loads the view again, and
  // the setting has to survive that.
  ASSERT_TRUE(r->q->parser->Evaluate("activatetotal({1}, {F})")) << r->q->parser->ErrorMsg;
  r->Run("eng_groups");
  for (auto& e : r->ev) EXPECT_TRUE(e.rfind("foot1", 0) != 0 && e != "head1") << e;
  auto foot0 = std::count_if(r->ev.begin(), r->ev.end(), [](auto& e) { return e.rfind("foot0", 0) == 0; });
  // a change of the inactive level's key still closes the active levels outside it
  EXPECT_EQ(foot0, 6);
  r->q->parser->Evaluate("hidecolumn({city})");
  EXPECT_TRUE(r->q->GetColData("city")->hidden);
  // A name without a column must pass without an exception.
  r->q->parser->Evaluate("hidecolumn({nosuch})");
}

TEST_P(Engine, GroupQueryGivesOneRowPerGroup) {
  auto r = New();
  std::vector<std::string> labels;
  r->Run("eng_grpq", {}, [&](TMarvoQuery& q) {
    // The recording writer is copied before its slot is overwritten. The new one calls it first,
    // so the events stay the same, and then reads label while the group's values are still
    // current.
    auto rows = q.Writers.CallCopyNewValues;
    q.Writers.CallCopyNewValues = [&, rows] {
      rows();
      labels.push_back(q.parser->GetVarValue("label"));
    };
  });
  EXPECT_EQ(r->Rows(), (std::vector<std::string>{"1|North|1830|a, b", "2|South|5430|a, b"}));
  // the variables of the group's last row come back whole, commas included
  EXPECT_EQ(labels, (std::vector<std::string>{"a, b", "a, b"}));
}

TEST_P(Engine, LastGroupWithoutKeyGetsItsSubtotal) {
  auto r = New();
  r->Run("eng_blankkey");
  // The break writes the first subtotal and opens the next group, whose key is blank. The end of
  // the data must still close that group, hence two footers but one header.
  EXPECT_EQ(r->Without("row "), (std::vector<std::string>{"create 3", "first", "foot0 1055||1055", "head0",
                                                            "foot0 1155||1155"}));
}

TEST_P(Engine, MergeOfTwoReportSqlsOnNumericKeys) {
  auto r = New();
  r->Run("eng_merge");
  // Keys found on one side have zeros on the other, as key 1 and key 3 show, and key 2 is joined
  // into one row. Key 10 comes after 9 because keys compare as numbers; as text it would come
  // before 2.
  EXPECT_EQ(r->Rows(), (std::vector<std::string>{"1|10.00|0|0.00", "2|20.00|2|2.00", "0|0.00|3|3.00",
                                                  "4|40.00|0|0.00", "9|90.00|9|9.00", "10|100.00|10|1.00"}));
}

TEST_P(Engine, PivotColumnsPerValueWithTotals) {
  auto r = New();
  r->Run("eng_pivot");
  auto& q = *r->q;
  ASSERT_EQ(q.Cols.size(), 8u);
  // Columns added by the pivot follow the four defined ones. The number in these two names is the
  // column's index in Cols, which keeps the names of repeated measures apart.
  EXPECT_EQ(q.Cols[4]->columnname, "p_v_4_qty");
  EXPECT_EQ(q.Cols[7]->columnname, "p_v_7_amount");
  EXPECT_EQ(q.Cols[4]->groupheading, "Jan");
  EXPECT_EQ(q.Cols[6]->groupno, 2);
  EXPECT_EQ(q.rfixedrow, 2);
  // the output row is rewritten after every database row of its key
  EXPECT_EQ(r->Rows(), (std::vector<std::string>{"N|Jan|10|100|10|100", "N|Feb|15|150|10|100|5|50",
                                                  "S|Jan|1|10|1|10||"}));
  EXPECT_EQ(r->ev.back(), "gtot ||16|160|11|110|5|50");
}

TEST_P(Engine, EmptyResultWritesNoRowAndNoTotal) {
  auto r = New();
  r->Run("eng_basic", {{"minamt", "100000"}});
  EXPECT_TRUE(r->Rows().empty());
  // Creating the columns is allowed; a first heading, a total or a footer would show up here and
  // fail the test.
  EXPECT_EQ(r->Without("create"), std::vector<std::string>{});
}

TEST_P(Engine, DurationsAddLeftToRight) {
  auto r = New();
  r->Run("eng_time");
  ASSERT_EQ(r->Rows().size(), 2u);
  // The values are hours and minutes. The last one fits 90 - 45 + 30 = 75 minutes taken in order,
  // written 1.15; joining the last two first would leave 0.15.
  EXPECT_EQ(r->Rows()[0], "1|1.30|0.45|0.30|1.15");
}

TEST_P(Engine, PrimarySqlOnlyFromTheViewAndOnlyForOneSql) {
  // Returns the columns the view's own statement delivers, but for a single row, so the row count
  // tells which statement ran.
  const std::string other = "select engid, region, city, amount, saledate, cast(saledate as char(10)) as isodate, "
                            "'' as isotime from eng_sales where engid = 7";
  auto r = New();
  // Registered directly in the evaluator, the variable replaces the statement. The same name sent
  // as a request value is ignored below, and so is it in a view with two statements, which keeps
  // its 6 merged rows.
  r->Run("eng_basic", {{"minamt", "1"}}, [&](TMarvoQuery& q) { q.parser->RegisterVar("Vlx_primarysql", "c", other); });
  EXPECT_EQ(r->Rows().size(), 1u);
  auto req = New();
  req->Run("eng_basic", {{"minamt", "1"}, {"Vlx_primarysql", other}});
  EXPECT_EQ(req->Rows().size(), 120u) << "a request value never replaces the report SQL";
  auto two = New();
  two->Run("eng_merge", {}, [&](TMarvoQuery& q) { q.parser->RegisterVar("Vlx_primarysql", "c", other); });
  EXPECT_EQ(two->Rows().size(), 6u);
}

TEST_P(Engine, DisplayColumnsOfPublishedCalls) {
  auto r = New();
  r->Run("eng_filter", {}, [](TMarvoQuery& q) {
    q.bIsPublishApi = true;
    // The hidden column is matched without regard to case. Captions come as pairs of name and
    // caption split by a bar, the pairs parted by commas.
    q.parser->RegisterVar("vxhiddencolumn", "c", "ENGID");
    q.parser->RegisterVar("vlxdynamiccaption", "c", "amount|Value,engid|Number");
  });
  EXPECT_TRUE(r->q->GetColData("engid")->hidden);
  EXPECT_EQ(r->q->GetColData("engid")->ColumnHeading, "Number");
  EXPECT_EQ(r->q->GetColData("amount")->ColumnHeading, "Value");
  EXPECT_FALSE(r->q->GetColData("amount")->hidden);
}

// ------------------------------------------------------------------ page carry-over

TEST_P(Engine, PagesCarryTotalsAndRowNumberOver) {
  // Each page is a new request, so nothing but the file below the shared StartPath can carry
  // values from one to the next. The key tells apart runs of the same view with different
  // parameters.
  auto page = [&](int no, const std::string& key) {
    auto r = New();
    r->gf->IViewSQLPagination = true;
    r->gf->pagination_pageno = no;
    r->gf->pagination_pagesize = 50;
    if (no > 1) r->gf->pagination_totalrows = 120;
    r->q->CarryOverKey = key;
    r->Run("eng_groups");
    return r;
  };
  auto p1 = page(1, "params=a");
  // DbRow is the number the next page starts with, one past the 50 rows written.
  EXPECT_EQ(p1->q->DbRow, 51);
  // a concurrent run of the same view with other parameters keeps its own file
  auto other = page(2, "params=b");
  EXPECT_EQ(other->Rows()[0], "51|North|C3|51.00|51.00") << "no carry-over of another request";
  auto p2 = page(2, "params=a");
  auto rows = p2->Rows();
  ASSERT_EQ(rows.size(), 50u);
  // C3 began on page 1 with rows 41 to 50, which sum to 455; adding 51 gives 506. The run with the
  // other key above started again at 51.
  EXPECT_EQ(rows[0], "51|North|C3|51.00|506.00") << "the running total goes on from page 1";
  EXPECT_EQ(p2->q->DbRow, 101);
  EXPECT_TRUE(std::none_of(p2->ev.begin(), p2->ev.end(), [](auto& e) { return e.rfind("gtot", 0) == 0; }));
  auto p3 = page(3, "params=a");
  // Page 3 reads 20 rows, yet its total covers all 120, so the sums of both earlier pages were
  // carried along.
  EXPECT_EQ(p3->ev.back(), "gtot 7260|||7260|7260");
}

TEST_P(Engine, CarryOverFileKeepsEveryValue) {
  auto r = New();
  r->q->SetQueryName("eng_groups");
  auto& q = *r->q;
  q.CarryOverKey = "k";
  // Builds one list per level; TotalsList must not be indexed before this.
  q.InitTotalsList();
  q.TotalsList[0].Clear();
  q.TotalsList[0].SetCommaText("1,2,3,4,5");
  // Commas, an empty value, blanks, quotes and a line break would each upset a plain
  // comma-separated line, so the file has to quote or escape them.
  const std::vector<std::string> old = {"a,b", "", "x y", "say \"hi\"", "two\nlines"};
  q.OldValues.Clear();
  for (auto& v : old) q.OldValues.Add(v);
  q.Grandtotals.Clear();
  for (auto v : {"7", "", "", "8", "9"}) q.Grandtotals.Add(v);
  q.RunningGrpValue = "North, East";
  q.DbRow = 77;
  r->gf->pagination_pageno = 1;  // written after page 1, for page 2
  q.StoreSubTotals();
  std::string file = q.CarryOverFile();
  EXPECT_EQ(fs::path(file).parent_path(), fs::path(r->gf->StartPath));
  EXPECT_EQ(fs::path(file).filename(), "eng_groups.lst");
  // the folder with or without a separator at its end is joined as a path joins it
  const std::string own = r->gf->StartPath;
  for (const std::string& folder : {own, own + "/"}) {
    r->gf->StartPath = folder;
    EXPECT_EQ(q.CarryOverFile(), (fs::path(folder) / "eng_groups.lst").string());
  }
  r->gf->StartPath = own;
  // Everything stored is wiped first, so the values checked below can come just from the file.
  q.OldValues.Clear();
  q.Grandtotals.Clear();
  q.TotalsList[0].Clear();
  q.RunningGrpValue.clear();
  q.DbRow = 0;
  r->gf->pagination_pageno = 2;
  q.RestoreSubTotals();
  EXPECT_EQ(q.OldValues.Strings(), old);
  EXPECT_EQ(Join(q.TotalsList[0]), "1|2|3|4|5");
  EXPECT_EQ(Join(q.Grandtotals), "7|||8|9");
  EXPECT_EQ(q.RunningGrpValue, "North, East");
  EXPECT_EQ(q.DbRow, 77);
  // the DbRow a page restores for key, from start when nothing is restored
  auto restored = [&](const std::string& key, int pageno, int start) {
    q.CarryOverKey = key;
    q.DbRow = start;
    r->gf->pagination_pageno = pageno;
    q.RestoreSubTotals();
    return q.DbRow;
  };
  // a key whose line would end early, in a file of several requests
  const std::string key = "pmin=1\nname=100% \r\nsection=2 x";
  q.CarryOverKey = key;
  q.DbRow = 12;
  r->gf->pagination_pageno = 1;
  q.StoreSubTotals();
  // Both keys are stored under page 1 in the same file and must each give back their own row
  // number, 12 and 77.
  EXPECT_EQ(restored(key, 2, 0), 12);
  EXPECT_EQ(restored("k", 2, 0), 77);
  EXPECT_EQ(restored("k", 3, 5), 5) << "another page than the next one restores nothing";
  // a first page of a report drops its own sections and restores nothing
  q.firsttime = "yes";
  // With firsttime set, this call deletes the sections of "k" and leaves DbRow at 5. The section
  // of the other key remains, so the file does too.
  EXPECT_EQ(restored("k", 2, 5), 5);
  EXPECT_TRUE(fs::exists(file)) << "another request's section stays";
  // Removes the last section, and an empty file is deleted with it.
  restored(key, 2, 5);
  EXPECT_FALSE(fs::exists(file));
  // a view name that is not a path stays one file name below the folder
  TMarvoQuery z(r->vx.get());
  // Set directly, past SetQueryName, because no such view could be loaded.
  z.fQueryName = "../../x/y";
  EXPECT_EQ(fs::path(z.CarryOverFile()).parent_path(), fs::path(r->gf->StartPath));
}

// One file per view, whatever the requests: it keeps the last sixteen pages
// stored, each page storing over its own earlier self.
TEST_P(Engine, CarryOverFileKeepsTheLastSixteenPagesOfOneView) {
  auto r = New();
  r->q->SetQueryName("eng_groups");
  auto& q = *r->q;
  q.InitTotalsList();
  for (int k = 1; k <= 20; ++k) {
    q.CarryOverKey = "pmin=" + std::to_string(k);
    q.DbRow = k;
    r->gf->pagination_pageno = 1;
    q.StoreSubTotals();
    // If a repeated store took a second place, 20 keys would fill 40 places and fewer than sixteen
    // keys would be left.
    q.StoreSubTotals();  // again: the same section
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(r->gf->StartPath)) files += e.path().extension() == ".lst";
  EXPECT_EQ(files, 1u);
  r->gf->pagination_pageno = 2;
  for (int k = 1; k <= 20; ++k) {
    q.CarryOverKey = "pmin=" + std::to_string(k);
    q.DbRow = 0;
    q.RestoreSubTotals();
    // Of 20 keys the sixteen stored last are kept, so 1 to 4 restore nothing and 5 to 20 give
    // their own number.
    EXPECT_EQ(q.DbRow, k > 4 ? k : 0) << k;
  }
}

// Requests of one session storing their pages of one view at once keep
// every section: each change of the file takes its turn.
TEST_P(Engine, PagesStoredAtOnceKeepEverySection) {
  std::vector<std::unique_ptr<Request>> rs;
  // Six sections stay below the sixteen the file keeps, so a lost one can come just from writers
  // overwriting each other.
  for (int k = 0; k < 6; ++k) {
    rs.push_back(New());
    rs.back()->q->SetQueryName("eng_groups");
    rs.back()->q->InitTotalsList();
    rs.back()->q->CarryOverKey = "k=" + std::to_string(k);
    rs.back()->gf->pagination_pageno = 1;
  }
  std::vector<std::thread> ts;
  for (auto& r : rs)
    ts.emplace_back([&r] {
      for (int i = 1; i <= 40; ++i) {
        r->q->DbRow = i;
        r->q->StoreSubTotals();
      }
    });
  // Every thread must have finished before the engines are read and used again from here.
  for (auto& t : ts) t.join();
  for (auto& r : rs) {
    r->q->DbRow = 0;
    r->gf->pagination_pageno = 2;
    r->q->RestoreSubTotals();
    EXPECT_EQ(r->q->DbRow, 40) << r->q->CarryOverKey;
  }
}

// A page stores over what another request stored after the page's own
// restore read the file: the other's section stays.
TEST_P(Engine, APageStoresOverWhatAnotherStoredSinceItRestored) {
  std::vector<std::unique_ptr<Request>> rs;
  for (int k = 0; k < 2; ++k) {
    rs.push_back(New());
    rs.back()->q->SetQueryName("eng_groups");
    rs.back()->q->InitTotalsList();
    rs.back()->q->CarryOverKey = "k=" + std::to_string(k);
    rs.back()->gf->pagination_pageno = 1;
    rs.back()->q->DbRow = 10 + k;
    rs.back()->q->StoreSubTotals();
    rs.back()->gf->pagination_pageno = 2;
  }
  TMarvoQuery& a = *rs[0]->q;
  TMarvoQuery& b = *rs[1]->q;
  a.RestoreSubTotals();
  b.RestoreSubTotals();
  EXPECT_EQ(a.DbRow, 10);
  EXPECT_EQ(b.DbRow, 11);
  // b stores first, then a, whose last reading of the file is older than b's change. If a wrote
  // back what it had read, b's 21 would fall back to 11.
  b.DbRow = 21;
  b.StoreSubTotals();
  a.DbRow = 20;
  a.StoreSubTotals();
  for (int k = 0; k < 2; ++k) {
    rs[k]->gf->pagination_pageno = 3;
    rs[k]->q->DbRow = 0;
    rs[k]->q->RestoreSubTotals();
    // Stored while page 2 was current, these sections are read as page 3: 20 for a and 21 for b.
    EXPECT_EQ(rs[k]->q->DbRow, 20 + k) << k;
  }
}

TEST_P(Engine, TotalCaptionColour) {
  auto r = New();
  pugi::xml_document d;
  d.load_string("<st><a4 fcolor=' clRed '>H</a4><a5>F</a5></st>");
  r->q->XTotal = d.first_child();
  // The colour belongs to the header's caption and is trimmed of its blanks. The footer's caption
  // has no such attribute and gives an empty text.
  EXPECT_EQ(r->q->GetTotalCaptionColor("h"), "[TC clRed TC]");
  EXPECT_EQ(r->q->GetTotalCaptionColor("f"), "");
}

TEST_P(Engine, LedgerNarrationOfAVoucher) {
  if (GetParam() != "pg") GTEST_SKIP() << "the voucher tables are a PostgreSQL fixture";
  auto r = New();
  std::string out;
  const std::string narr =
      "Goods sold to the trader on credit as agreed in the meeting of the sales team last week";
  // Zero dates and an empty cheque number leave their fields blank. The narration is broken at
  // blanks with "~" as line mark, and the entries listed are the voucher's other accounts, not the
  // cash account asked from.
  r->q->GetLedgerDetails("R-1", TDateTime(0), "", TDateTime(0), "City Bank", narr, 100, "CASH", out);
  EXPECT_EQ(out,
            "Ref. No: R-1             Ref Dt.:~Chq. No:                 Chq Dt.: Bank :City Bank~"
            "Goods sold to the trader on credit as agreed in the meeting of ~the sales team last week~"
            "~Sales 400 cr~O'Brien Traders 100 cr");
  std::string none;
  r->q->GetLedgerDetails("", TDateTime(0), "", TDateTime(0), "", "No other lines", 101, "cash", none);
  EXPECT_EQ(none, "") << "a voucher without other accounts answers without its narration";
  // the expression function reaches the engine through its hook
  ASSERT_TRUE(r->q->parser->Evaluate("getledgerdetails({x}, {}, {}, {}, {}, {n}, 100, {Sales})"))
      << r->q->parser->ErrorMsg;
  // Seen from Sales, the same voucher shows the other side: Cash with 500, the sum of the credits
  // 400 and 100.
  EXPECT_NE(r->q->parser->Value.find("~Cash 500 DB"), std::string::npos) << r->q->parser->Value;
}

// ------------------------------------------------------------------ helpers without a database

TEST(EngineText, TimeArithmetic) {
  // A value without a separator counts as minutes, so "2" and "3" give 0.05. With one it is hours
  // and minutes: 1.30 and 0.45 are 90 + 45 = 135 minutes, or 2.15. Both "." and ":" are read, "."
  // is written, empty texts count as zero, and a division by zero gives an empty text.
  struct Case {
    const char *a, *b, *op, *want;
  } cases[] = {{"2", "3", "+", "0.05"},     {"1.30", "0.45", "+", "2.15"}, {"0.30", "1.30", "-", "-1.00"},
               {"1.00", "30", "+", "1.30"}, {"1:30", "0:30", "+", "2.00"}, {"1.00", "0", "/", ""},
               {"", "", "+", "0.00"}};
  for (auto& c : cases) EXPECT_EQ(TMarvoQuery::TimeArith(c.a, c.b, c.op), c.want) << c.a << c.op << c.b;
  EXPECT_THROW(TMarvoQuery::TimeArith("1.x", "1", "+"), EConvertError);
}

TEST(EngineText, ColonNamesAndDynamicFilter) {
  auto l = TMarvoQuery::ExtractColonNames("a :one, :two) and :three");
  // A name runs up to the next blank, so a comma or bracket right behind it stays attached.
  EXPECT_EQ(Join(l), "one,|two)|three");
  // Just the braces and their content go, in either spelling, and the blanks around them remain.
  EXPECT_EQ(TMarvoQuery::ReplaceDynamicFilter("select 1 {dynamicfilter x} from t {DynamicFilter2}"), "select 1  from t ");
  // The closing brace stands before the opening one, so the placeholder has no end and must be
  // reported.
  EXPECT_THROW(TMarvoQuery::ReplaceDynamicFilter("} select {dynamicfilter"), EXDSError);
}

INSTANTIATE_TEST_SUITE_P(Db, Engine, ::testing::Values("pg", "mariadb"), TestName);

}  // namespace
