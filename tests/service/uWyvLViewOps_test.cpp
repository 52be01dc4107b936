// GetLView over HTTP against the sample list views "lv_sale", "lv_citysum"
// and the customized view "lv_mine" on PostgreSQL and MariaDB: paging and
// its counts, every filter operator, the sort, grouped statements, the
// column selection and text, the refusals and failure envelopes; and the
// MS SQL sort as the statement text the engine sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/MessageDigest_5.h"
#include "common/uVlxText.h"
#include "data/recordingsession.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "sampleapp.h"
#include "service/uWyvIViewFilter.h"
#include "service/uWyvIViewRestObj.h"
#include "structure/uStructDef.h"
#include "testenv.h"
#include "viewengine/uMarvoQuery.h"
#include "wyvhostprocess.h"

namespace fs = std::filesystem;
using wyv::JsonNode;
using wyv::JsonPtr;

namespace {

// SetUp loads the sample database and makes a library folder for each test. The service host
// starts with the first LView call, serves the rest of the test and is dropped in TearDown. The
// parameter "pg" chooses PostgreSQL; another value takes the MariaDB branch.
class LViewOps : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = wyvtest::LoadSamplePg(pg, "lvops");
    } else {
      WYV_REQUIRE_MY(my);
      db = wyvtest::LoadSampleMy(my, "lvops");
    }
    lib = wyvtest::FreshTestFolder("lvops");
    wyvtest::WriteVxApps(lib, db);
  }
  // The host goes first, because its library lies in the folder deleted next. The error code keeps
  // a failed deletion from throwing, and an empty lib means that SetUp stopped before making the
  // folder.
  void TearDown() override {
    host.reset();
    std::error_code ec;
    if (!lib.empty()) fs::remove_all(lib, ec);
  }

  // A GetLView request of the demo session for structure name with extra keys.
  static std::string Req(const std::string& name, const std::string& extra,
                         const std::string& session = "SESS-DEMO-1") {
    // extra is pasted in right after the name, so it has to be empty or start with a comma.
    // Neither it nor the name is escaped for JSON.
    return R"({"getlview":{"s":")" + session + R"(","vlxapp":"wyvdemo","name":")" + name + "\"" + extra + "}}";
  }
  static std::string Page(int pageno, int pagesize) {
    return R"(,"pageno":")" + std::to_string(pageno) + R"(","pagesize":")" + std::to_string(pagesize) + "\"";
  }

  // The answer object of a POST to GetLView through the host.
  JsonPtr LView(const std::string& body) {
    // The host starts late, so a test can still change the folder before its first request, as the
    // trace test does. It runs a copy of the service library that lies beside the files
    // WriteVxApps wrote.
    if (!host) {
      fs::copy_file(WYV_SERVICE_LIBRARY, lib / "libWyvIViewRest.so", fs::copy_options::overwrite_existing);
      host = std::make_unique<wyvtest::HostProcess>(std::vector<std::string>{},
                                                    (lib / "libWyvIViewRest.so").string());
    }
    EXPECT_TRUE(host->Running());
    wyvtest::Client c(host->Port());
    auto rs = c.Send(wyvtest::http::verb::post, "/datasnap/rest/TWyvIViewREST/GetLView", body);
    EXPECT_EQ(rs.status, 200u) << rs.body;
    JsonPtr v = JsonNode::Parse(rs.body);
    JsonPtr r = v ? v->Find("result") : nullptr;
    // A malformed answer is recorded with ADD_FAILURE, because the ASSERT macros can't be used in
    // a function that returns a value. The empty object lets the caller go on to Find without a
    // null pointer.
    if (!r || r->Size() == 0) {
      ADD_FAILURE() << rs.body;
      return JsonNode::MakeObject();
    }
    return r->At(0);
  }

  // Joins one column of the answered rows with commas, so a page is compared as one string such as
  // "1,2,3". A row without the column gives "?", an empty row list gives "", and an answer without
  // rows gives its own text, which then shows up in the failure.
  static std::string Column(const JsonPtr& answer, const char* col) {
    std::string out;
    const JsonPtr rows = answer ? answer->Find("row") : nullptr;
    if (!rows) return "no rows: " + (answer ? answer->ToString() : std::string("null"));
    for (std::size_t i = 0; i < rows->Size(); ++i) {
      JsonPtr v = rows->At(i)->Find(col);
      out += (out.empty() ? "" : ",") + (v ? v->Text() : std::string("?"));
    }
    return out;
  }
  // The "-" tells a key that is absent from one that is empty; the paging test uses it to check
  // that no count was sent.
  static std::string Head(const JsonPtr& answer, const char* key) {
    JsonPtr h = answer ? answer->Find("headrow") : nullptr;
    JsonPtr v = h ? h->Find(key) : nullptr;
    return v ? v->Text() : "-";
  }
  // An error has two shapes: a plain text for a missing request key, and an object with status and
  // msg for later failures. Both yield the message, while an answer without an error yields its
  // own text for the failure report.
  static std::string Msg(const JsonPtr& answer) {
    JsonPtr e = answer ? answer->Find("error") : nullptr;
    if (!e) return "no error: " + (answer ? answer->ToString() : std::string("null"));
    if (e->IsObject()) return e->Find("msg")->Text();
    return e->Text();
  }

  wyvtest::SampleDb db;
  fs::path lib;
  std::unique_ptr<wyvtest::HostProcess> host;
};

// Both ends are included: Seq(11, 14) gives "11,12,13,14". A negative step counts down. step must
// not be 0, which would take the descending loop and not move.
std::string Seq(int from, int to, int step = 1) {
  std::string s;
  if (step > 0)
    for (int i = from; i <= to; i += step) s += (s.empty() ? "" : ",") + std::to_string(i);
  else
    for (int i = from; i >= to; i += step) s += (s.empty() ? "" : ",") + std::to_string(i);
  return s;
}

}  // namespace

TEST_P(LViewOps, PageOneCountsAndLaterPagesDoNot) {
  auto p1 = LView(Req("lv_sale", Page(1, 10)));
  EXPECT_EQ(Column(p1, "lvsaleid"), Seq(1, 10));
  EXPECT_EQ(Head(p1, "totalrows"), "3000");
  EXPECT_EQ(Head(p1, "datarows"), "3000");
  EXPECT_EQ(Head(p1, "pagesize"), "-") << "no SQL pagination of the interactive kind";
  EXPECT_EQ(Column(p1, "status"), "Open,Open,Open,Open,Open,Open,Open,Open,Open,Open")
      << "a literal with capitals keeps them";
  EXPECT_EQ(Column(p1, "region"), "East,East,East,East,East,East,East,East,East,East");

  auto p2 = LView(Req("lv_sale", Page(2, 10)));
  EXPECT_EQ(Column(p2, "lvsaleid"), Seq(11, 20));
  EXPECT_EQ(Head(p2, "totalrows"), "-") << "nothing counts on a later page";
  EXPECT_EQ(Head(p2, "datarows"), "-");
  EXPECT_EQ(Head(p2, "pagesize"), "-");

  // a page size of 0 or below answers every row, and page 1 counts them
  for (int size : {0, -1}) {
    auto all = LView(Req("lv_sale", Page(1, size)));
    EXPECT_EQ(Column(all, "lvsaleid"), Seq(1, 3000)) << size;
    EXPECT_EQ(Head(all, "totalrows"), "3000") << size;
  }
}

TEST_P(LViewOps, EachOperatorSelectsItsRows) {
  // The expected ids follow from how the sample repeats: five customers take turns, so one of them
  // has 3000 / 5 = 600 sales, the amount is twice the id, and the cities K1 to K6 take 500 ids
  // each. So Amount 100 to 106 is ids 50 to 53, and City <> K1 starts at 501 and leaves 2,500.
  // Dates are day first: 05/01/2025 to 06/01/2025 is two days in January with 20 sales.
  struct Case {
    const char *col, *v1, *v2, *op;
    std::string page;  // the first page of 5 rows
    const char* total;
  } cases[] = {
      {"Customer", "o'B", "", "contains", "5,10,15,20,25", "600"},  // a value holding a quote
      {"Customer", "E", "", "not contains", "2,3,7,8,12", "1200"},
      {"Customer", "CAR", "", "start with", "3,8,13,18,23", "600"},
      {"customer", "rao", "", "end with", "4,9,14,19,24", "600"},  // the column name (a2) names it too
      {"Doc No", "SO-0010", "so-0012", "between", "10,11,12", "3"},
      {"Amount", "100", "106", "between", "50,51,52,53", "4"},
      {"Date", "05/01/2025", "06/01/2025", "between", Seq(41, 45), "20"},
      {"Id", "2997", "", "greaterthan", "2998,2999,3000", "3"},
      {"Id", "2998", "", "greaterthan equal", "2998,2999,3000", "3"},
      {"Id", "3", "", "lessthan", "1,2", "2"},
      {"Id", "2", "", "lessthan equal", "1,2", "2"},
      {"Id", "7", "", "=", "7", "1"},
      {"City", "k1", "", "<>", Seq(501, 505), "2500"},
      {"Amount", "5", "", "<", "1,2", "2"},
      {"Amount", "4", "", "<=", "1,2", "2"},
      {"Amount", "5996", "", ">", "2999,3000", "2"},
      {"Amount", "5996", "", ">=", "2998,2999,3000", "3"},
      {"Amount", "many", "", "<", "", "0"},  // not a number: compared with -9999999999
      {"Status", "OPEN", "", "=", Seq(1, 5), "3000"},      // the literal 'Open' compared lower-cased
      {"Region", "West", "", "=", Seq(1501, 1505), "1500"},  // a sub-query with its own where
  };
  for (const Case& c : cases) {
    const std::string f = std::string(R"(,"fcolnm":")") + c.col + R"(","fcolval1":")" + c.v1 +
                          R"(","fcolval2":")" + c.v2 + R"(","fcolopr":")" + c.op + "\"";
    auto a = LView(Req("lv_sale", Page(1, 5) + f));
    EXPECT_EQ(Column(a, "lvsaleid"), c.page) << c.col << " " << c.op << " " << a->ToString().substr(0, 300);
    EXPECT_EQ(Head(a, "totalrows"), c.total) << c.col << " " << c.op;
  }
  // the quote reached the rows as a value, not as SQL
  auto q = LView(Req("lv_sale", Page(1, 2) + R"(,"fcolnm":"Customer","fcolval1":"O'Brien","fcolopr":"=")"));
  EXPECT_EQ(Column(q, "customer"), "O'Brien,O'Brien");
}

TEST_P(LViewOps, SortByColumnPosition) {
  auto d = LView(Req("lv_sale", Page(1, 3) + R"(,"scol":"2","sorder":"desc")"));
  EXPECT_EQ(Column(d, "lvsaleid"), "3000,2999,2998");
  // K1 has the ids 1 to 500. Descending in pages of three, page 1 would be 500 to 498 and page 2
  // is 497 to 495, so the filter and the sort come before the paging.
  auto f = LView(Req("lv_sale", Page(2, 3) + R"(,"fcolnm":"City","fcolval1":"K1","fcolopr":"=","scol":"1","sorder":"DESC")"));
  EXPECT_EQ(Column(f, "lvsaleid"), "497,496,495") << "the direction is read in any case";
  auto blank = LView(Req("lv_sale", Page(1, 3) + R"(,"scol":"1","sorder":"")"));
  EXPECT_EQ(Column(blank, "lvsaleid"), "1,2,3");
}

TEST_P(LViewOps, GroupedStatementIsFilteredOnItsAliases) {
  // pmaxqty is sent empty, yet the totals cover the whole sample: K1 has 2 + 4 + ... + 1000 =
  // 250,500.
  const std::string all = R"(,"params":{"pqty":"1","pmaxqty":""})";
  auto a = LView(Req("lv_citysum", Page(1, 10) + all));
  EXPECT_EQ(Column(a, "city"), "K1,K2,K3,K4,K5,K6") << "the own order tail, unqualified outside";
  EXPECT_EQ(Column(a, "total"), "250500.00,750500.00,1250500.00,1750500.00,2250500.00,2750500.00");
  // The condition has to sit outside the grouping, as Total is a sum. K4 with 1,750,500 falls
  // below 2,000,000, so K5 and K6 remain, and the descending sort puts K6 first.
  auto f = LView(Req("lv_citysum", Page(1, 10) + all +
                                       R"(,"fcolnm":"Total","fcolval1":"2000000","fcolopr":"greaterthan","scol":"3","sorder":"desc")"));
  EXPECT_EQ(Column(f, "city"), "K6,K5");
  EXPECT_EQ(Head(f, "totalrows"), "2");

  // a declared parameter bound; the hidden one computed by its statement,
  // whatever the request sends for it; an undeclared one is no variable
  auto seven = LView(Req("lv_citysum", Page(1, 10) + R"(,"params":{"pqty":"7","pmaxqty":"1","username":"x"})"));
  std::string want;
  // The counts are read from the table itself, ordered by city like the view's rows, so the two
  // lists can be compared place by place. r[1] is the count.
  for (const auto& r : wyvtest::SampleRows(db, "select city, count(*) from lvsale where qty = 7 group by city order by city"))
    want += (want.empty() ? "" : ",") + r[1];
  EXPECT_EQ(Column(seven, "cnt"), want) << seven->ToString().substr(0, 300);
  EXPECT_EQ(Column(seven, "who"), "demo,demo,demo,demo,demo,demo") << "the session user stays the user";
}

TEST_P(LViewOps, FieldListRestrictsTheColumnsAndTextListFillsEachRow) {
  auto a = LView(Req("lv_sale", Page(1, 2) + R"(,"vxfldlist":"docno,amount","vxtxtlist":"Sold to :customer , :city")"));
  std::string head;
  JsonPtr h = a->Find("headrow");
  ASSERT_TRUE(h) << a->ToString();
  for (std::size_t i = 0; i < h->PairCount(); ++i)
    if (h->PairAt(i).second->IsObject()) head += h->PairAt(i).first + ";";
  EXPECT_EQ(head, "rowno;vxrowtype;vlx__font;lvsaleid;recordid;docno;amount;")
      << "the structure's record id and recordid come along";
  JsonPtr row = a->Find("row")->At(0);
  std::string keys;
  for (std::size_t i = 0; i < row->PairCount(); ++i) keys += row->PairAt(i).first + ";";
  EXPECT_EQ(keys, "rowno;lvsaleid;recordid;docno;amount;vxtxtlist;");
  // The text can use customer and city although vxfldlist left them out of the row. The space
  // after ":customer" in the template is dropped, so the comma follows the name directly.
  EXPECT_EQ(Column(a, "vxtxtlist"), "Sold to Ann Lee, K1,Sold to Bob Marsh, K1");
  // only commas separate the names: " amount" names no column
  auto b = LView(Req("lv_sale", Page(1, 1) + R"(,"vxfldlist":"docno, amount")"));
  EXPECT_FALSE(b->Find("headrow")->Find("amount")) << b->ToString();
  EXPECT_TRUE(b->Find("headrow")->Find("docno")) << b->ToString();
}

TEST_P(LViewOps, CustomizedViewRunsByItsName) {
  auto mine = LView(Req("lv_sale", Page(1, 3) + R"(,"custviewname":"lv_mine")"));
  EXPECT_EQ(Column(mine, "lvsaleid"), "3000,2999,2998");
  EXPECT_EQ(Head(mine, "totalrows"), "500");
  EXPECT_FALSE(mine->Find("headrow")->Find("customer"));
  // the structure's own name, in any case, runs the list view itself
  auto self = LView(Req("lv_sale", Page(1, 3) + R"(,"custviewname":"LV_Sale")"));
  EXPECT_EQ(Column(self, "lvsaleid"), "1,2,3");
  // a name the user keeps no view under answers the failure envelope
  auto none = LView(Req("lv_sale", Page(1, 3) + R"(,"custviewname":"lv_other")"));
  EXPECT_EQ(Msg(none), "Parent List View not found for the structure [lv_other]. Please check structure definition");
  // another user's customized view is not the admin's
  auto admin = LView(Req("lv_sale", Page(1, 3) + R"(,"custviewname":"lv_mine")", "SESS-ADMIN-1"));
  EXPECT_EQ(Msg(admin), "Parent List View not found for the structure [lv_mine]. Please check structure definition");
}

TEST_P(LViewOps, AFilterOnAViewWhoseWhereHoldsAnOrNarrowsEveryRow) {
  // lv_west lists the cities K5 and K6: 1,000 sales, 200 of them Ann Lee's.
  auto all = LView(Req("lv_sale", Page(1, 3) + R"(,"custviewname":"lv_west")"));
  EXPECT_EQ(Head(all, "totalrows"), "1000");
  // Without brackets, "a or b and filter" would bind the filter to b alone. One city's 500 sales
  // would then come back whole, with 100 of Ann Lee's from the other, 600 in place of 200. K5
  // starts at id 2001, and one sale in five is hers: 2001, 2006, 2011.
  auto ann = LView(Req("lv_sale", Page(1, 3) + R"(,"custviewname":"lv_west","fcolnm":"Customer","fcolval1":"Ann Lee","fcolopr":"=")"));
  EXPECT_EQ(Head(ann, "totalrows"), "200") << ann->ToString().substr(0, 300);
  EXPECT_EQ(Column(ann, "lvsaleid"), "2001,2006,2011");
  EXPECT_EQ(Column(ann, "customer"), "Ann Lee,Ann Lee,Ann Lee");
}

// The form of "lv_sale" filters its list views with "and s.amount > 100";
// the form of "lv_citysum" with a text made from the parameter "pqty".
TEST_P(LViewOps, TheFormsViewFilterNarrowsTheListUnlessItCarriesARequestValue) {
  // The amount is twice the id, so "s.amount > 100" begins at id 51 and leaves 3000 - 50 = 2,950
  // sales.
  auto big = LView(Req("lv_sale", Page(1, 3) + R"(,"custviewname":"lv_big")"));
  EXPECT_EQ(Column(big, "lvsaleid"), "51,52,53") << big->ToString().substr(0, 300);
  EXPECT_EQ(Head(big, "totalrows"), "2950");
  auto under = LView(Req("lv_sale", Page(1, 20) + R"(,"custviewname":"lv_big","fcolnm":"Id","fcolval1":"55","fcolopr":"lessthan")"));
  EXPECT_EQ(Column(under, "lvsaleid"), "51,52,53,54");
  // a view filter that reads a value of the request, and a request value
  // that is no plain name, never reach the statement
  auto cityq = LView(Req("lv_citysum", Page(1, 10) + R"(,"custviewname":"lv_cityq","params":{"pqty":"7"})"));
  EXPECT_EQ(Msg(cityq), "Invalid SQL");
  // Each value would change the statement if it were pasted in: the first brings its own from and
  // comments out the rest, the second adds a condition, the third a sub-query. The s.docno sent
  // after the loop passes, so a table prefix still counts as a plain name.
  for (const char* pcol : {"s.docno from lvsale s where 1 = 0 --", "1 = 1 or s.docno", "(select 1)"}) {
    auto pick = LView(Req("lv_sale", Page(1, 2) + R"(,"custviewname":"lv_pick","params":{"pcol":")" + pcol + "\"}"));
    EXPECT_EQ(Msg(pick), "Invalid SQL") << pcol;
  }
  auto docno = LView(Req("lv_sale", Page(1, 2) + R"(,"custviewname":"lv_pick","params":{"pcol":"s.docno"})"));
  EXPECT_EQ(Column(docno, "picked"), "SO-0001,SO-0002") << docno->ToString().substr(0, 300);
}

TEST_P(LViewOps, RefusalsAndFailureEnvelopes) {
  // The order of the cases matters: the loop expects the plain error text for the first three, the
  // ones with a missing key, and the Failed object for the rest. A new case of a missing key
  // belongs among them, and the bound 3 in the loop must grow with it.
  struct Case {
    std::string body, msg;
  } cases[] = {
      {R"({"getlview":{"vlxapp":"wyvdemo","name":"lv_sale"}})", "Sessionid not specified in call to webservice getLView"},
      {R"({"getlview":{"s":"SESS-DEMO-1","name":"lv_sale"}})", "vlxapp tag not specified in call to webservice getLView"},
      {R"({"getlview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo"}})", "name not specified in call to getLView Webservice"},
      {Req("lv_sale", Page(1, 5), "SESS-NONE"), "Disconnected because you have logged into another session."},
      {Req("lv_sale", Page(1, 5), "SESS-IV-NODEF"), "User does not have access to this structure..."},
      {Req("lv_sale", Page(1, 5), "SESS-PRM-DEFCASE"), "User does not have access to this structure..."},
      {Req("lv_nolist", Page(1, 5), "SESS-ADMIN-1"),
       "Parent List View not found for the structure [lv_nolist]. Please check structure definition"},
      {Req("lv_sale", R"(,"pageno":"x","pagesize":"5")"), "'x' is not a valid integer value"},
      {Req("lv_sale", R"(,"pageno":"1")"), "'' is not a valid integer value"},
      {Req("lv_sale", Page(1, 5) + R"(,"scol":"x")"), "Invalid sort column x"},
      {Req("lv_sale", Page(1, 5) + R"(,"scol":"1; drop table lvsale")"), "Invalid sort column 1; drop table lvsale"},
      {Req("lv_sale", Page(1, 5) + R"(,"scol":"1","sorder":"up")"), "Invalid sort order up"},
      {Req("lv_sale", Page(1, 5) + R"(,"fcolnm":"Nope","fcolval1":"1","fcolopr":"=")"),
       "The filter column Nope is not a column of this view"},
      {Req("lv_sale", Page(1, 5) + R"(,"fcolnm":"Id","fcolval1":"1","fcolopr":"like")"), "Invalid filter operator like"},
  };
  // The key checks answer a plain error text; every later failure the
  // Failed/msg object.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    JsonPtr a = LView(c.body);
    EXPECT_EQ(Msg(a), c.msg) << c.body;
    // The whole answer is rebuilt and compared as text, so a stray key beside the error would fail
    // too, and status has to come before msg.
    JsonPtr plain = JsonNode::MakeObject();
    if (i < 3) {
      plain->Add("error", JsonNode::MakeString(c.msg));
    } else {
      JsonPtr e = JsonNode::MakeObject();
      e->Add("status", JsonNode::MakeString("Failed"));
      e->Add("msg", JsonNode::MakeString(c.msg));
      plain->Add("error", e);
    }
    EXPECT_EQ(a->ToString(), plain->ToString()) << c.body;
  }
  // the admin's "default" role reaches every structure without a grant row
  EXPECT_EQ(Column(LView(Req("lv_sale", Page(3, 2), "SESS-ADMIN-1")), "lvsaleid"), "5,6");
  // and the session still works after the failures
  EXPECT_EQ(Column(LView(Req("lv_sale", Page(1, 1))), "lvsaleid"), "1");
}

TEST_P(LViewOps, PasswordLoginIsTracedMasked) {
  // Comes before the first LView call, so the host starts with tracing already allowed.
  wyvtest::AllowRequestTrace(lib);
  const std::string seed = "s-42";
  // The login sends no clear password: the MD5 of the password is put after the seed and hashed
  // again, so the value depends on the seed sent along.
  const std::string pwd = wyv::MD5Hex(seed + wyv::MD5Hex("demo123"));
  auto a = LView(R"({"getlview":{"username":"demo","password":")" + pwd + R"(","seed":")" + seed +
                 R"(","vlxapp":"wyvdemo","name":"lv_sale","trace":"true","pageno":"1","pagesize":"2"}})");
  EXPECT_EQ(Column(a, "lvsaleid"), "1,2");
  const std::string traced = wyvtest::TraceFilesText(lib);
  // The trace has to hold the request first; on an empty trace the search for the password below
  // would succeed without proving anything.
  ASSERT_NE(traced.find("Received XML : "), std::string::npos) << traced.substr(0, 500);
  EXPECT_NE(traced.find("GetLView webservice completed"), std::string::npos);
  EXPECT_EQ(traced.find(pwd), std::string::npos) << "the password is masked";
}

TEST_P(LViewOps, ASecondLanguageAnswersTheListCaptions) {
  auto a = LView(Req("lv_sale", Page(1, 1), "SESS-TAMIL-1"));
  JsonPtr amount = a->Find("headrow") ? a->Find("headrow")->Find("amount") : nullptr;
  ASSERT_TRUE(amount) << a->ToString();
  // The column's head entry holds its first caption under the column's own name, and the second
  // language's caption under caption_french.
  EXPECT_EQ(amount->Find("amount")->Text(), "Amount");
  ASSERT_TRUE(amount->Find("caption_french")) << amount->ToString();
  EXPECT_EQ(amount->Find("caption_french")->Text(), "Amount (ta)");
  EXPECT_EQ(Column(a, "lvsaleid"), "1");
}

// A number filter with a fraction on an integer column compares as a
// number on every server.
TEST_P(LViewOps, ANumberFilterWithAFractionOnAnIntegerColumnComparesAsANumber) {
  // The fractions show whether a value is rounded on the way: 2.5 to 3.5 holds just the quantity
  // 3, while rounding to 3 and 4 would let in 4, and cutting to 2 and 3 would let in 2.
  struct Case {
    const char *filter, *where;
  } cases[] = {
      {R"(,"fcolnm":"Qty","fcolval1":"6.5","fcolopr":"greaterthan")", "qty > 6.5"},
      {R"(,"fcolnm":"Qty","fcolval1":"2.5","fcolval2":"3.5","fcolopr":"between")", "qty between 2.5 and 3.5"},
      {R"(,"fcolnm":"Id","fcolval1":"40000","fcolopr":"<")", "lvsaleid < 40000"},
      {R"(,"fcolnm":"Amount","fcolval1":"1250.25","fcolopr":">=")", "amount >= 1250.25"},
  };
  for (const Case& c : cases) {
    std::string want;
    for (const auto& r : wyvtest::SampleRows(db, std::string("select lvsaleid from lvsale where ") + c.where +
                                                     " order by lvsaleid limit 5"))
      want += (want.empty() ? "" : ",") + r[0];
    ASSERT_FALSE(want.empty()) << c.where;
    EXPECT_EQ(Column(LView(Req("lv_sale", Page(1, 5) + c.filter)), "lvsaleid"), want) << c.filter;
  }
}

// A grouped list view ordered by what it does not select keeps that order
// outside the derived table its filter wraps it in, page by page, and the
// hidden order items stay out of the rows.
TEST_P(LViewOps, AGroupedListViewKeepsItsOwnOrderUnderAFilterAndPaging) {
  // The delete at the end is skipped when an ASSERT ends the test early, so a row left behind is
  // removed before the insert.
  wyvtest::SampleRows(db, "delete from lviews where name = 'lv_qtysum'");
  // s.city at the end of the stored order settles ties, so the expected order is fixed. The row
  // belongs to the user demo and to the structure lv_citysum, which the requests below have to
  // match.
  wyvtest::SampleRows(
      db, "insert into lviews (name, caption, blobno, props, username, transid) values ('lv_qtysum', 'By quantity', 1, "
          "'<root><iview cat=\"iview\"><a0>lv_qtysum</a0><a2>By quantity</a2><a32>1</a32><a3>lv_citysum</a3></iview>"
          "<q1 cat=\"sql\"><a1>q1</a1><a2>select s.city, count(*) as cnt, sum(s.amount) as total from lvsale s "
          "group by s.city order by sum(s.qty) desc, max(s.amount), s.city</a2><a3></a3><a4>ReportSQL</a4></q1>"
          "<city cat=\"querycol\"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>60</a17></city>"
          "<cnt cat=\"querycol\"><a1>q1</a1><a2>cnt</a2><a3>Sales</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></cnt>"
          "</root>', 'demo', 'lv_citysum')");
  // The expected order comes from the grouped statement run directly, with K3 taken out before the
  // grouping. As the filter is on the grouping column, that removes the same group.
  std::vector<std::string> cities;
  for (const auto& r : wyvtest::SampleRows(db, "select s.city from lvsale s where s.city <> 'K3' group by s.city "
                                               "order by sum(s.qty) desc, max(s.amount), s.city"))
    cities.push_back(r[0]);
  ASSERT_EQ(cities.size(), 5u);
  const std::string view = R"(,"custviewname":"lv_qtysum","fcolnm":"City","fcolval1":"k3","fcolopr":"<>")";
  std::string walked;
  // Five cities at three a page make two pages; joined, they must repeat the whole order with no
  // city lost or doubled at the page break.
  for (int no = 1; no <= 2; ++no) {
    auto a = LView(Req("lv_citysum", Page(no, 3) + view));
    EXPECT_EQ(a->ToString().find("vxord"), std::string::npos) << a->ToString();
    walked += (walked.empty() ? "" : ",") + Column(a, "city");
  }
  std::string want;
  for (const auto& c : cities) want += (want.empty() ? "" : ",") + c;
  EXPECT_EQ(walked, want);
  wyvtest::SampleRows(db, "delete from lviews where name = 'lv_qtysum'");
}

INSTANTIATE_TEST_SUITE_P(Engines, LViewOps, ::testing::Values("pg", "mariadb"));

// ------------------------------------------------------------ MS SQL text

namespace {

// A list-view engine on a connection that records what it is sent.
struct MsSqlEngine {
  // Declared first so that it is destroyed last: the session held by m keeps a pointer to it. In
  // the same way m outlives vx, and vx outlives q, which are built on them.
  std::vector<dbkit::Sent> sent;
  TDBManager m;
  std::unique_ptr<TVxProvider> vx;
  std::unique_ptr<TMarvoQuery> q;
  MsSqlEngine(const std::string& definition, const std::string& structure) {
    auto rec = std::make_unique<TConnection>();
    rec->DbType = "ms sql";
    rec->Driver = "ado";
    rec->db = std::make_unique<dbkit::RecordingSession>(&sent);
    // The pointer has to be taken before the next line, where rec gives up the connection to
    // Connections and is left empty.
    m.Connection = rec.get();
    m.Connect->Connections.push_back(std::move(rec));
    m.gf->IsService = true;
    m.gf->MobileWSFlag = true;
    vx = std::make_unique<TVxProvider>(&m);
    q = std::make_unique<TMarvoQuery>(vx.get());
    q->ShowAsJson = true;
    q->InitJsonVars();
    q->SetStringGrid(nullptr);
    q->dbm = &m;
    q->purpose = "list";
    q->xml = std::make_shared<pugi::xml_document>();
    q->xml->load_string(definition.c_str());
    q->SetQueryName("lv_ms");
    if (!structure.empty()) q->sDef = std::make_unique<TStructDef>(vx.get(), "lv_ms", "", "", structure);
  }
  // The report statement as the engine sent it.
  std::string ReportSql() const {
    // The engine may send other statements as well, so the report is known by its table. A
    // definition used here has to write "from sale" in just that way, or the result stays empty.
    for (const auto& s : sent)
      if (s.sql.find("from sale") != std::string::npos) return s.sql;
    return "";
  }
};

// The statement under q1 and the querycol entries have to fit: one entry for each selected column.
// DocNo differs in case from docno in the statement, and its caption "Doc No" is what the filter
// test names.
const char* kMsDef =
    "<root><iview cat=\"iview\"><a0>lv_ms</a0><a2>MS list</a2><a32>1</a32><a3>lv_ms</a3></iview>"
    "<q1 cat=\"sql\"><a1>q1</a1><a2>select s.saleid, s.docno, s.amount from sale s order by s.saleid</a2><a4>ReportSQL</a4></q1>"
    "<saleid cat=\"querycol\"><a1>q1</a1><a2>saleid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></saleid>"
    "<docno cat=\"querycol\"><a1>q1</a1><a2>DocNo</a2><a3>Doc No</a3><a4>Character</a4><a5>0</a5><a17>80</a17></docno>"
    "<amount cat=\"querycol\"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4><a5>2</a5><a17>80</a17></amount>"
    "</root>";

}  // namespace

TEST(LViewMsSql, SortColumnThreeOrdersByTheSecondColumnAsTheStatementWritesIt) {
  MsSqlEngine e(kMsDef, "");
  TWyvIViewObj v;
  v.loadstruct = "lv_ms";
  wyv::TIViewFilterRequest r;
  r.scol = "3";
  r.sorder = "desc";
  // Rewrites the statement in the loaded definition, so it has to run before ExecuteQuery. The
  // stored order by s.saleid gives way to the requested one, and saleid returns behind it among
  // the columns for ties.
  v.ApplyListViewFilter(*e.q, r);
  e.q->ExecuteQuery();
  // the other columns after it, so that tied rows keep one order
  EXPECT_EQ(e.ReportSql(), "select s.saleid, s.docno, s.amount from sale s   order by s.docno  desc, saleid, amount");
  // the definition the engine runs holds the rewritten statement
  EXPECT_EQ(TMarvoQuery::SqlTextOf(e.q->xml->document_element().child("q1")),
            "select s.saleid, s.docno, s.amount from sale s   order by s.docno  desc, saleid, amount");
}

// SQL Server numbers rows by no column position: a position of a "*" list
// becomes the name of the view's column at that place.
TEST(LViewMsSql, APageOfAStarListOrderedByPositionIsNumberedByTheColumnsName) {
  const std::string def =
      "<root><iview cat=\"iview\"><a0>lv_ms</a0><a2>MS list</a2><a32>1</a32><a3>lv_ms</a3></iview>"
      "<q1 cat=\"sql\"><a1>q1</a1><a2>select * from sale s order by 2 desc</a2><a4>ReportSQL</a4></q1>"
      "<saleid cat=\"querycol\"><a1>q1</a1><a2>saleid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></saleid>"
      "<docno cat=\"querycol\"><a1>q1</a1><a2>DocNo</a2><a3>Doc No</a3><a4>Character</a4><a5>0</a5><a17>80</a17></docno>"
      "</root>";
  // The two passes must reach the same text by different ways: the list view with its purpose set,
  // and the other kind with the purpose cleared and IViewSQLPagination on.
  for (const bool list : {true, false}) {
    MsSqlEngine e(def, "");
    if (!list) {
      e.q->purpose.clear();
      e.m.gf->IViewSQLPagination = true;
    }
    // Page 2 of ten rows runs from (2 - 1) * 10 + 1 = 11 to 2 * 10 = 20, the bounds in the
    // statement.
    e.m.gf->pagination_pageno = 2;
    e.m.gf->pagination_pagesize = 10;
    // The order moves from the inner select into row_number(), since SQL Server takes no plain
    // order by inside a derived table. Position 2 becomes docno, the second querycol entry, and
    // the outer order by vxrnum puts the page in sequence.
    e.q->ExecuteQuery();
    EXPECT_EQ(e.ReportSql(),
              "select * from (select *,row_number() over (  order by docno  desc ) as vxrnum from ( select * from sale s "
              ") as abc  ) xy  where vxrnum between 11 and 20 order by vxrnum")
        << list;
  }
}

TEST(LViewMsSql, FilterValuesAreBound) {
  MsSqlEngine e(kMsDef, "");
  TWyvIViewObj v;
  v.loadstruct = "lv_ms";
  wyv::TIViewFilterRequest r;
  r.fcolnm = "Doc No";
  // Lower-cased and with "%" added for "start with", this becomes the parameter a'1%. The quote
  // would break the statement if the value were written into its text.
  r.fcolval1 = "A'1";
  r.fcolopr = "start with";
  v.ApplyListViewFilter(*e.q, r);
  e.q->ExecuteQuery();
  const std::string sql = e.ReportSql();
  EXPECT_NE(sql.find("where lower(s.docno) like ?"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("a'1"), std::string::npos) << sql;
  bool bound = false;
  for (const auto& s : e.sent)
    if (s.sql == sql)
      for (const auto& p : s.params) bound = bound || p.text == "a'1%";
  EXPECT_TRUE(bound) << "the value goes in as a parameter";
}

// The form's view filter reaches the statement as written when it reads no
// value of the request; every other placeholder value only as a plain name.
TEST(LViewMsSql, TheFormsViewFilterFillsItsPlaceholderAsWrittenUnlessItReadsTheRequest) {
  const std::string def =
      "<root><iview cat=\"iview\"><a0>lv_ms</a0><a2>MS list</a2><a32>1</a32><a3>lv_ms</a3></iview>"
      "<q1 cat=\"sql\"><a1>q1</a1><a2>select s.saleid from sale s where {viewfilter} &gt; 0</a2><a4>ReportSQL</a4></q1>"
      "<saleid cat=\"querycol\"><a1>q1</a1><a2>saleid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></saleid>"
      "</root>";
  // Builds a form whose field viewfilter has expr as its expression. In an expression braces hold
  // literal text, so {s.amount} has the value s.amount, and {1 = 1 or s.} + pcol joins a literal
  // and a variable.
  auto form = [](const std::string& expr) {
    return "<lv_ms><lv_ms cat=\"tstruct\"><a2>MS</a2></lv_ms><dc1 cat=\"dc\"><a2>Sale</a2><a3>sale</a3></dc1>"
           "<viewfilter cat=\"field\"><a2>View filter</a2><xml_datatype>Character</xml_datatype><a13>" +
           expr + "</a13><a17>1</a17></viewfilter></lv_ms>";
  };
  {
    MsSqlEngine e(def, form("{s.amount}"));
    TWyvIViewObj v;
    v.loadstruct = "lv_ms";
    v.ApplyListViewFilter(*e.q, {});
    EXPECT_EQ(e.q->parser->GetVarValue("viewfilter"), "s.amount");
    EXPECT_EQ(e.q->ParentParser, e.q->parser.get()) << "the engine's evaluator becomes the parent";
    e.q->ExecuteQuery();
    EXPECT_EQ(e.ReportSql(), "select s.saleid from sale s where s.amount > 0  ");
  }
  {
    // This text is more than a plain name. It passes because it comes from the form alone and
    // reads no request value.
    MsSqlEngine e(def, form("{1 = 1 or s.amount}"));
    TWyvIViewObj v;
    v.loadstruct = "lv_ms";
    v.ApplyListViewFilter(*e.q, {});
    e.q->ExecuteQuery();
    EXPECT_EQ(e.ReportSql(), "select s.saleid from sale s where 1 = 1 or s.amount > 0  ");
  }
  // the same text made from a value of the request stays out
  for (const bool fromRequest : {true, false}) {
    MsSqlEngine e(def, form("{1 = 1 or s.} + pcol"));
    // Both passes give pcol the same value and so build the same filter text; they differ in
    // whether it was registered as a request value, and that mark alone decides.
    if (fromRequest)
      e.q->parser->RegisterRequestVar("pcol", "c", "amount");
    else
      e.q->parser->RegisterVar("pcol", "c", "amount");
    TWyvIViewObj v;
    v.loadstruct = "lv_ms";
    v.ApplyListViewFilter(*e.q, {});
    // The variable is filled in both passes; the refusal comes later, when ExecuteQuery puts it
    // into the statement.
    EXPECT_EQ(e.q->parser->GetVarValue("viewfilter"), "1 = 1 or s.amount");
    try {
      e.q->ExecuteQuery();
      EXPECT_FALSE(fromRequest) << "a request value in a condition";
      EXPECT_EQ(e.ReportSql(), "select s.saleid from sale s where 1 = 1 or s.amount > 0  ");
    } catch (const std::exception& x) {
      EXPECT_TRUE(fromRequest) << x.what();
      EXPECT_STREQ(x.what(), "Invalid SQL");
    }
  }
  {
    MsSqlEngine e(def, form(""));  // no expression: no variable
    TWyvIViewObj v;
    v.loadstruct = "lv_ms";
    v.ApplyListViewFilter(*e.q, {});
    EXPECT_EQ(e.q->parser->VarIndex("viewfilter"), -1);
  }
}

// Placeholders are filled left to right: an inserted value is not read for
// placeholders again, and a request value copied to the parent evaluator
// stays a request value there.
TEST(LViewMsSql, PlaceholdersAreFilledOnceAndRequestValuesKeepTheirMark) {
  const std::string def =
      "<root><iview cat=\"iview\"><a0>lv_ms</a0><a2>MS list</a2><a32>1</a32><a3>lv_ms</a3></iview>"
      "<q1 cat=\"sql\"><a1>q1</a1><a2>select s.saleid, {pcol} from sale s where 1 = 1 {viewfilter}</a2><a4>ReportSQL</a4></q1>"
      "<saleid cat=\"querycol\"><a1>q1</a1><a2>saleid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></saleid>"
      "</root>";
  {
    MsSqlEngine e(def, "");
    TMarvoEVAL parent(e.vx.get(), e.m);
    e.q->ParentParser = &parent;
    e.q->parser->RegisterVar("pcol", "c", "s.docno");
    // The filter text itself holds {pcol}. Were the inserted text read again, s.docno would stand
    // between the quotes in the sent statement, which has to keep {pcol} as written.
    e.q->parser->RegisterVar("viewfilter", "c", "and s.docno <> '{pcol}'");
    e.q->StoredViewFilter = "and s.docno <> '{pcol}'";
    e.q->ExecuteQuery();
    EXPECT_EQ(e.ReportSql(), "select s.saleid, s.docno from sale s where 1 = 1 and s.docno <> '{pcol}'");
  }
  {
    MsSqlEngine e(def, "");
    TMarvoEVAL parent(e.vx.get(), e.m);
    e.q->ParentParser = &parent;
    e.q->parser->RegisterRequestVar("pcol", "c", "s.docno");
    // Whether the statement runs doesn't matter here: no viewfilter is registered, and the check
    // is on what was copied to parent, so an exception is let go.
    try {
      e.q->ExecuteQuery();
    } catch (const std::exception&) {
    }
    const int i = parent.VarIndex("pcol");
    // A missing variable gives -1, which must not reach RequestVar as an index.
    ASSERT_GE(i, 0);
    EXPECT_TRUE(parent.RequestVar(i));
  }
}
