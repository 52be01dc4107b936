// GetIView against the sample views "iv_sales", "iv_groups" and "iv_multi"
// on PostgreSQL and MariaDB: session and password logins, paged and unpaged
// runs, filter and sort, multi-select selection tables, the cache copy, the
// refusals and failure envelopes; over HTTP through wyvhost and as library
// calls.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/MessageDigest_5.h"
#include "common/uCodedPassword.h"
#include "common/uVlxText.h"
#include "sampleapp.h"
#include "service/uWyvIViewRestObj.h"
#include "testenv.h"
#include "wyvhostprocess.h"

namespace fs = std::filesystem;
using wyv::JsonNode;
using wyv::JsonPtr;

namespace {

const char* kConstant = "246813579024";
const char* kSeed = "seed-4711";

// A GetReport request of user for view name with extra keys, its token
// made from the seed (or the given one).
std::string Report(const std::string& user, const std::string& name, const std::string& extra = "",
                   std::string token = "") {
  if (token.empty()) token = wyv::MD5Hex(std::string(kSeed) + kConstant + kSeed);
  return R"({"getreport":{"token":")" + token + R"(","seed":")" + kSeed + R"(","userauthkey":")" +
         wyv::EncryptPwd(user) + R"(","project":"wyvdemo","name":")" + name + "\"" + extra + "}}";
}

class IViewOps : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = wyvtest::LoadSamplePg(pg, "ivops");
    } else {
      WYV_REQUIRE_MY(my);
      db = wyvtest::LoadSampleMy(my, "ivops");
    }
    lib = wyvtest::FreshTestFolder("ivops");
    wyvtest::WriteVxApps(lib, db);
    std::ofstream(lib / "wyvservice.xml")
        << "<wyvservice><publishedapiconstant>" << kConstant << "</publishedapiconstant></wyvservice>";
  }
  void TearDown() override {
    host.reset();
    std::error_code ec;
    if (!lib.empty()) fs::remove_all(lib, ec);
  }

  // The answers as trees (a view's answer comes back as its text).
  static JsonPtr Tree(const JsonPtr& answer) {
    return answer && answer->IsSerialized() ? JsonNode::Parse(answer->ToString(), JsonNode::kNoElementBudget) : answer;
  }
  JsonPtr GetReport(const std::string& json) {
    TWyvIViewObj v;
    v.LibraryFolder = lib.string();
    return Tree(v.GetReport(JsonNode::Parse(json)));
  }
  JsonPtr IView(const std::string& json) {
    TWyvIViewObj v;
    v.LibraryFolder = lib.string();
    return Tree(v.GetIView(JsonNode::Parse(json)));
  }
  // A GetIView request of the demo session for view name with extra keys.
  static std::string Req(const std::string& name, const std::string& extra = "",
                         const std::string& session = "SESS-DEMO-1") {
    return R"({"getiview":{"s":")" + session + R"(","vlxapp":"wyvdemo","name":")" + name + "\"" + extra + "}}";
  }

  wyvtest::Reply Post(const std::string& op, const std::string& body) {
    if (!host) {
      fs::copy_file(WYV_SERVICE_LIBRARY, lib / "libWyvIViewRest.so", fs::copy_options::overwrite_existing);
      host = std::make_unique<wyvtest::HostProcess>(std::vector<std::string>{},
                                                    (lib / "libWyvIViewRest.so").string());
    }
    EXPECT_TRUE(host->Running());
    wyvtest::Client c(host->Port());
    return c.Send(wyvtest::http::verb::post, "/datasnap/rest/TWyvIViewREST/" + op, body);
  }

  // The values of one column of the data rows (rows without a row type).
  static std::string Column(const JsonPtr& answer, const char* col) {
    std::string out;
    const JsonPtr rows = answer ? answer->Find("row") : nullptr;
    if (!rows) return "no rows: " + (answer ? answer->ToString() : std::string("null"));
    for (std::size_t i = 0; i < rows->Size(); ++i) {
      const JsonPtr r = rows->At(i);
      if (JsonPtr t = r->Find("vxrowtype"); t && !t->Text().empty()) continue;
      JsonPtr v = r->Find(col);
      out += (out.empty() ? "" : ",") + (v ? v->Text() : std::string("?"));
    }
    return out;
  }
  static std::string Msg(const JsonPtr& answer) {
    JsonPtr e = answer ? answer->Find("error") : nullptr;
    if (!e) return "no error: " + (answer ? answer->ToString() : std::string("null"));
    if (e->IsObject()) return e->Find("msg")->Text();
    return e->Text();
  }
  // A published-API user of its own group with the given roles and no
  // access rows (the sample's user lists stay as they are).
  void AddUser(const std::string& name, const std::string& roles) {
    wyvtest::SampleRows(db, "delete from vxuserlevelgroups where username = '" + name + "'");
    wyvtest::SampleRows(db, "delete from vxusers where username = '" + name + "'");
    wyvtest::SampleRows(db, "delete from vxusergroups where groupname = '" + name + "'");
    wyvtest::SampleRows(db, "insert into vxusergroups (groupno, groupname, userroles, actflag) values (45, '" +
                                name + "', '" + roles + "', 'T')");
    wyvtest::SampleRows(db, "insert into vxusers (username, password, usergroup, groupno, build, tools, workflow, "
                            "actflag, email, exportstruct, importstruct, manage, isfirsttime, pwdexpdays, logintry) "
                            "values ('" + name + "', '7683c94941d084d43ac5ddc63b60d3dc', '" + name +
                                "', 0, 'F', 'F', 'F', 'T', '', 'F', 'F', 'F', 'F', 0, 0)");
    wyvtest::SampleRows(db, "insert into vxuserlevelgroups (username, usergroup, startdate, enddate) values ('" +
                                name + "', '" + name + "', null, null)");
  }
  // The selection tables left in the sample database.
  std::string SelectionTables() {
    const std::string sql =
        db.dialect == "pg"
            ? "select table_name from information_schema.tables where table_name like 'ms%' order by 1"
            : "select table_name from information_schema.tables where table_schema = database() and "
              "table_name like 'ms%' order by 1";
    std::string out;
    for (const auto& r : wyvtest::SampleRows(db, sql)) out += r[0] + ";";
    return out;
  }

  wyvtest::SampleDb db;
  fs::path lib;
  std::unique_ptr<wyvtest::HostProcess> host;
};

// The params of iv_sales: pmin as given (empty: its default), pmax sent
// empty so that its hidden value is computed.
std::string P(const std::string& pmin) { return R"(,"params":{"pmin":")" + pmin + R"(","pmax":""})"; }

std::string Seq(int from, int to, int step = 1) {
  std::string s;
  for (int i = from; i <= to; i += step) s += (s.empty() ? "" : ",") + std::to_string(i);
  return s;
}

}  // namespace

TEST(IViewCaptions, PlaceholdersAreFilledInOnePass) {
  auto value = [](const std::string& n) -> std::string {
    if (n == "fromdate") return "01/04/2024";
    if (n == "todate") return "31/03/2025";
    if (n == "t") return "10:30";
    if (n == "self") return ":self";
    return "";
  };
  const std::pair<const char*, const char*> cases[] = {
      {"Sales from :fromdate to :todate", "Sales from 01/04/2024 to 31/03/2025"},
      {"Date: :fromdate", "Date fromdate"},        // a lone colon takes every later colon
      {"At :t and :t", "At 10:30 and 10:30"},      // an inserted ":30" is not scanned again
      {"Loop :self", "Loop :self"},                // a value naming itself cannot loop
      {":unknown x", " x"},
      {"no placeholder", "no placeholder"},
      {"ends:", "ends"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TWyvIViewObj::SubstituteCaption(in, value), want) << in;
}

TEST(IViewCaptions, SelectionTableDdlPerDialect) {
  struct Case {
    const char *db, *type, *col;
  } cases[] = {
      {"ms sql", "n", "numeric(16)"},   {"ms sql", "d", "datetime"},    {"ms sql", "c", "varchar(600)"},
      {"mariadb", "d", "datetime"},     {"postgre", "d", "date"},       {"postgre", "character", "varchar(600)"},
      {"oracle", "c", "varchar2(600)"}, {"oracle", "d", "date"},        {"oracle", "n", "numeric(16)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TWyvIViewObj::SelectionTableDDL(c.db, "ms0123456789abcdef4", c.type),
              std::string("create table ms0123456789abcdef4 (selection ") + c.col + " primary key)")
        << c.db << " " << c.type;
}

TEST(IViewCaptions, CachedRowsGiveOnePage) {
  std::string xml = "<data><comps/><headrow totalrows=\"x\" tmptotalrows=\"25\"/>";
  for (int i = 0; i < 25; ++i) xml += "<row><n>" + std::to_string(i) + "</n></row>";
  xml += "</data>";
  pugi::xml_document cached, empty;
  cached.load_string(xml.c_str());
  empty.load_string("<data><comps/><headrow/></data>");
  struct Case {
    int pageno, pagesize;
    const char *rows, *reccount, *totalrows;
  } cases[] = {
      {2, 10, "10,11,12,13,14,15,16,17,18,19", "10", "x"},
      {3, 10, "20,21,22,23,24", "5", "x"},
      {1, 3, "0,1,2", "3", "25"},
      {2, 0, "", "0", "x"},
      {0, 10, "", "0", "x"},
  };
  TWyvIViewObj v;
  for (const Case& c : cases) {
    TXMLDocumentRef page = v.LoadCachedRows(cached, c.pageno, c.pagesize);
    pugi::xml_node root = page->document_element();
    EXPECT_STREQ(root.first_child().name(), "comps");
    std::string rows;
    for (pugi::xml_node r = root.child("row"); r; r = r.next_sibling("row"))
      rows += (rows.empty() ? "" : ",") + std::string(r.child("n").text().get());
    EXPECT_EQ(rows, c.rows) << c.pageno;
    EXPECT_STREQ(root.child("headrow").attribute("reccount").value(), c.reccount) << c.pageno;
    EXPECT_STREQ(root.child("headrow").attribute("totalrows").value(), c.totalrows) << c.pageno;
  }
  pugi::xml_node h = v.LoadCachedRows(empty, 1, 10)->document_element().child("headrow");
  EXPECT_FALSE(h.attribute("reccount"));
  EXPECT_FALSE(h.attribute("totalrows"));
}

TEST(IViewCaptions, ComponentAccessRemovesOnlyHiddenComponents) {
  pugi::xml_document def, acc;
  def.load_string(R"(<comps><a/><b/><c/></comps>)");
  acc.load_string(R"(<root><comps><a a="h"/><b a="d"/><c/><zz a="h"/></comps></root>)");
  TWyvIViewObj::ApplyCompAccess(&acc, def.document_element());
  std::string left;
  for (pugi::xml_node c = def.document_element().first_child(); c; c = c.next_sibling()) left += c.name();
  EXPECT_EQ(left, "bc");
}

TEST_P(IViewOps, SessionCallOverHttpAnswersTheHeadRowAndRows) {
  auto rs = Post("GetIView", Req("iv_sales", P("2991")));
  ASSERT_EQ(rs.status, 200u) << rs.body;
  boost::json::value v = boost::json::parse(rs.body);
  const boost::json::object& a = v.at("result").at(0).as_object();
  ASSERT_TRUE(a.contains("headrow")) << rs.body;
  EXPECT_EQ(a.at("headrow").at("amount").at("amount").as_string(), "Amount");
  const boost::json::array& rows = a.at("row").as_array();
  ASSERT_EQ(rows.size(), 10u) << rs.body;
  EXPECT_EQ(rows[0].at("ivid").as_string(), "2991");
  EXPECT_EQ(rows[0].at("dbl").as_string(), "5982.00");  // the column expression
  EXPECT_EQ(rows[9].at("ivid").as_string(), "3000");
}

TEST_P(IViewOps, PasswordLoginRunsTheViewAndAViewNameInAnotherCase) {
  const std::string seed = "s-17";
  const std::string pwd = wyv::MD5Hex(seed + wyv::MD5Hex("demo123"));
  auto a = IView(R"({"getiview":{"username":"demo","password":")" + pwd + R"(","seed":")" + seed +
                 R"(","vlxapp":"wyvdemo","name":"IV_Sales","params":{"pmin":"2998","pmax":""}}})");
  EXPECT_EQ(Column(a, "ivid"), "2998,2999,3000");
  auto wrong = IView(R"({"getiview":{"username":"demo","password":"bad","seed":"s","vlxapp":"wyvdemo",)"
                     R"("name":"iv_sales"}})");
  EXPECT_NE(Msg(wrong).find("no error"), 0u) << wrong->ToString();
}

TEST_P(IViewOps, ParameterDefaultsAndHiddenComputedValues) {
  // pmin defaults to 1 and pmax is pmin + 2999: every row; pmin sent moves both.
  EXPECT_TRUE(Column(IView(Req("iv_sales", P(""))), "ivid") == Seq(1, 3000));
  EXPECT_TRUE(Column(IView(Req("iv_sales", P("2990"))), "ivid") == Seq(2990, 3000));
  // a number sent as "0" counts as not sent
  EXPECT_EQ(Column(IView(Req("iv_sales", R"(,"params":{"pmin":"0","pmax":"3"})")), "ivid"), "1,2,3");
  // an undeclared name is no variable of the run
  EXPECT_EQ(Column(IView(Req("iv_sales", R"(,"params":{"pmin":"2999","pmax":"","username":"x"})")), "ivid"), "2999,3000");
}

TEST_P(IViewOps, FilterAndSortGiveTheSameRowsOnBothEngines) {
  struct Case {
    const char* attrs;
    const char* want;
  } cases[] = {
      {R"("fcolnm":"Amount","fcolval1":"2995","fcolopr":"greater than")", "2996,2997,2998,2999,3000"},
      {R"("fcolnm":"Id","fcolval1":"10","fcolval2":"12","fcolopr":"between")", "10,11,12"},
      {R"("fcolnm":"City,Id","fcolval1":"K6,2997","fcolopr":"equal to,greater than")", "2998,2999,3000"},
      // the view's own order on a qualified column stays under a filter
      {R"("fcolnm":"Region","fcolval1":"West","fcolopr":"equal to","scol":"")", nullptr},
      {R"("fcolnm":"Id","fcolval1":"2996","fcolopr":"greater than","scol":"1","sorder":"desc")",
       "3000,2999,2998,2997"},
  };
  for (const Case& c : cases) {
    auto a = IView(Req("iv_sales", P("") + "," + c.attrs));
    if (c.want)
      EXPECT_EQ(Column(a, "ivid"), c.want) << c.attrs;
    else
      EXPECT_TRUE(Column(a, "ivid") == Seq(1501, 3000)) << c.attrs;
  }
  auto bad = IView(Req("iv_sales", P("") + R"(,"fcolnm":"Nope","fcolval1":"1","fcolopr":"equal to")"));
  EXPECT_NE(Msg(bad).find("Nope"), std::string::npos) << Msg(bad);
}

TEST_P(IViewOps, PagedRunAnswersThePageAndTheTotalOnPageOne) {
  auto p2 = IView(Req("iv_sales", P("") + R"(,"sqlpagination":"true","pageno":"2","pagesize":"10")"));
  EXPECT_EQ(Column(p2, "ivid"), Seq(11, 20));
  auto p1 = IView(Req("iv_sales", P("") + R"(,"sqlpagination":"true","pageno":"1","pagesize":"10",)"
                                  R"("fcolnm":"Region","fcolval1":"West","fcolopr":"equal to")"));
  EXPECT_EQ(Column(p1, "ivid"), Seq(1501, 1510));
  ASSERT_TRUE(p1->Find("headrow")) << p1->ToString();
  ASSERT_TRUE(p1->Find("headrow")->Find("totalrows")) << p1->ToString();
  EXPECT_EQ(p1->Find("headrow")->Find("totalrows")->Text(), "1500");
}

TEST_P(IViewOps, UnpagedRunWritesTheCacheCopy) {
  auto a = IView(Req("iv_groups"));
  EXPECT_EQ(Column(a, "ivid"), "500,1000,1500,2000,2500,3000");
  // the cache folder is the session's StartPath; find the file wherever it is
  fs::path found;
  for (const auto& e : fs::recursive_directory_iterator(lib))
    if (e.path().filename() == "iv_groups.xml") found = e.path();
  ASSERT_FALSE(found.empty()) << "no cache file under " << lib;
  pugi::xml_document d;
  ASSERT_TRUE(d.load_file(found.c_str()));
  pugi::xml_node root = d.document_element();
  EXPECT_STREQ(root.name(), "data");
  EXPECT_STREQ(root.first_child().name(), "comps");
  std::string kinds;
  for (pugi::xml_node r = root.child("row"); r; r = r.next_sibling("row"))
    if (std::string t = r.child("vxrowtype").text().get(); t == "stot" || t == "gtot") kinds += t + ";";
  // the JSON run writes its subtotal rows into the XML result: two regions, six cities
  EXPECT_EQ(kinds, "stot;stot;stot;stot;stot;stot;stot;stot;");
}

TEST_P(IViewOps, MultiSelectTablesAreFilledAndLeftNoneBehind) {
  auto a = IView(Req("iv_multi", R"(,"params":{"pcity":"K1~K6~K1"})"));
  EXPECT_EQ(Column(a, "ivid"), "250,500,2750,3000");
  EXPECT_EQ(SelectionTables(), "");
  // a value with a quote and a comma is one value, bound, not spliced
  auto q = IView(Req("iv_multi", R"(,"params":{"pcity":"O'Neil, x~K2"})"));
  EXPECT_EQ(Column(q, "ivid"), "750,1000");
  // two concurrent calls of one session use two tables
  auto f1 = std::async(std::launch::async, [&] { return IView(Req("iv_multi", R"(,"params":{"pcity":"K3"})")); });
  auto f2 = std::async(std::launch::async, [&] { return IView(Req("iv_multi", R"(,"params":{"pcity":"K4"})")); });
  EXPECT_EQ(Column(f1.get(), "ivid"), "1250,1500");
  EXPECT_EQ(Column(f2.get(), "ivid"), "1750,2000");
  EXPECT_EQ(SelectionTables(), "");
  // a failing run drops its table too
  auto bad = IView(Req("iv_multi", R"(,"params":{"pcity":"K3"},"fcolnm":"Id","fcolval1":"1","fcolopr":"equal to","scol":"x","sorder":"asc")"));
  EXPECT_NE(Msg(bad).find("no error"), 0u);
  EXPECT_EQ(SelectionTables(), "");
}

TEST_P(IViewOps, RefusalsAndFailureEnvelopes) {
  struct Case {
    std::string body, msg;
  } cases[] = {
      {R"({"getiview":{"vlxapp":"wyvdemo","name":"iv_sales"}})",
       "Sessionid not specified in call to webservice getIView"},
      {R"({"getiview":{"s":"SESS-DEMO-1","name":"iv_sales"}})", "vlxapp tag not specified in call to webservice getIView"},
      {R"({"getiview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo"}})", "name not specified in call to getIView Webservice"},
      {Req("iv_sales", "", "SESS-NONE"), "Disconnected because you have logged into another session."},
      {Req("iv_sales", "", "SESS-IV-NODEF"), "User does not have access to this report..."},
      {Req("iv_sales", "", "SESS-PRM-DEFCASE"), "User does not have access to this report..."},
      {Req("iv_nothere"), "The selected iview is not available in vorlix application."},
      {Req("iv_sales", R"(,"pageno":"x")"), "'x' is not a valid integer value"},
  };
  for (const Case& c : cases) EXPECT_EQ(Msg(IView(c.body)), c.msg) << c.body;
  // the viewer role alone reaches the view; the admin's "default" role every view
  EXPECT_EQ(Column(IView(Req("iv_sales", P("3000"), "SESS-PRM-AUDIT")), "ivid"), "3000");
  EXPECT_EQ(Column(IView(Req("iv_sales", P("3000"), "SESS-ADMIN-1")), "ivid"), "3000");
}

TEST_P(IViewOps, FailingSqlRollsBackAndAnswersTheEnvelope) {
  // request text sent for a number is bound as a number, never spliced
  EXPECT_EQ(Column(IView(Req("iv_sales", P("3000 or 1=1"))), "ivid"), "") ;
  auto a = IView(Req("iv_broken"));
  EXPECT_NE(Msg(a).find("iv_nosuchtable"), std::string::npos) << a->ToString();
  // the next call of the session works
  EXPECT_EQ(Column(IView(Req("iv_sales", P("3000"))), "ivid"), "3000");
}

TEST_P(IViewOps, GetReportAnswersThePageWithMetadataInTheStatusEnvelope) {
  auto rs = Post("GetReport", Report("demo", "iv_sales",
                                     R"(,"metadata":"true","sqlpagination":"true","pageno":"2","pagesize":"10",)"
                                     R"("params":{"pmin":"","pmax":""})"));
  ASSERT_EQ(rs.status, 200u) << rs.body;
  boost::json::value v = boost::json::parse(rs.body);
  // the published API answers the bare envelope
  const boost::json::object& env = v.as_object();
  EXPECT_EQ(env.at("status").as_string(), "success") << rs.body;
  const boost::json::object& r = env.at("result").as_object();
  std::string keys;
  for (const auto& kv : r) keys += std::string(kv.key()) + ";";
  EXPECT_EQ(keys, "reporthf;metadata;row;") << rs.body;
  ASSERT_EQ(r.at("row").as_array().size(), 10u) << rs.body;
  EXPECT_EQ(r.at("row").at(0).at("ivid").as_string(), "11");
}

TEST_P(IViewOps, GetReportRowsHiddenColumnsAndRefusals) {
  auto plain = GetReport(Report("demo", "iv_sales", R"(,"params":{"pmin":"2999","pmax":""})"));
  ASSERT_EQ(plain->Find("status")->Text(), "success") << plain->ToString();
  JsonPtr res = plain->Find("result");
  EXPECT_EQ(res->PairCount(), 1u) << res->ToString();
  EXPECT_EQ(Column(res, "ivid"), "2999,3000");
  // a column the request hides is marked hidden, and left out without hidden columns
  auto meta = GetReport(Report("demo", "iv_sales", R"(,"metadata":"true","params":{"pmin":"3000","pmax":"","vxhiddencolumn":"city"})"));
  EXPECT_EQ(meta->Find("result")->Find("metadata")->Find("city")->Find("hide")->Text(), "true") << meta->ToString();
  auto hid = GetReport(Report("demo", "iv_sales", R"(,"fetchhidcol":"false","params":{"pmin":"3000","pmax":"","vxhiddencolumn":"city"})"));
  JsonPtr row = hid->Find("result")->Find("row")->At(0);
  EXPECT_FALSE(row->Find("city")) << row->ToString();
  EXPECT_TRUE(row->Find("region")) << row->ToString();
  auto hidPaged = GetReport(Report("demo", "iv_sales", R"(,"fetchhidcol":"false","sqlpagination":"true","pageno":"1","pagesize":"5",)"
                                                        R"("params":{"pmin":"","pmax":"","vxhiddencolumn":"city"})"));
  row = hidPaged->Find("result")->Find("row")->At(0);
  EXPECT_FALSE(row->Find("city")) << row->ToString();

  // the view's own filter expression drops rows whether or not the answer
  // carries the metadata, paged or not
  struct Filtered {
    const char* extra;
    const char* want;
  } filtered[] = {
      {"", "2997,2998,2999,3000"},
      {R"(,"metadata":"true")", "2997,2998,2999,3000"},
      {R"(,"sqlpagination":"true","pageno":"1","pagesize":"20")", "2997,2998,2999,3000"},
  };
  for (const Filtered& f : filtered) {
    auto a = GetReport(Report("demo", "iv_top", f.extra));
    ASSERT_EQ(a->Find("status")->Text(), "success") << a->ToString();
    EXPECT_EQ(Column(a->Find("result"), "ivid"), f.want) << f.extra;
  }

  AddUser("ivnodef", "nodefault");
  AddUser("ivdefcase", "Default");
  struct Case {
    std::string body, msg;
  } cases[] = {
      {Report("demo", "iv_sales", "", "00112233445566778899aabbccddeeff"),
       "Authentication failed. Token and seed do not match. Please verify your credentials."},
      {Report("prmaudit", "iv_groups"), "User does not have access to this report..."},
      // neither a role holding "default" nor "Default" opens a view
      {Report("ivnodef", "iv_sales"), "User does not have access to this report..."},
      {Report("ivdefcase", "iv_sales"), "User does not have access to this report..."},
      {Report("demo", "iv_nothere"), "The 'name' specified in the request is not valid."},
      {Report("demo", "iv_broken"), ""},
  };
  for (const Case& c : cases) {
    auto a = GetReport(c.body);
    EXPECT_EQ(a->Find("status")->Text(), "failed") << c.body;
    if (!c.msg.empty()) EXPECT_EQ(a->Find("result")->Text(), c.msg) << c.body;
  }
}

TEST_P(IViewOps, DecorationHeaderFooterAccessAndCaptionsInTheResults) {
  // paged: the header and footer members in "headrow"
  auto p = IView(Req("iv_sales", P("2990") + R"(,"sqlpagination":"true","pageno":"1","pagesize":"5")"));
  JsonPtr head = p->Find("headrow");
  ASSERT_TRUE(head && head->Find("header")) << p->ToString();
  EXPECT_EQ(head->Find("hideprojname")->Text(), "@true");
  EXPECT_EQ(head->Find("header")->Find("h1")->ToString(),
            R"({"font":"@clBlack,10,Arial,T","header_aline":"@center","text":"Sales list"})");
  EXPECT_EQ(head->Find("header")->Find("h2")->Find("font")->Text(), "@clBlack,8,Arial,T");
  EXPECT_EQ(head->Find("footer")->Find("f2")->ToString(), R"({"font":"@clBlack,6,Arial,F","text":"Wyvern Demo"})");

  // unpaged, the viewer role: the cache copy's components without the hidden
  // one, "sname" on New, the parameters in the caption, header and footer
  auto a = IView(Req("iv_sales", P("2990"), "SESS-PRM-AUDIT"));
  EXPECT_EQ(Column(a, "ivid"), Seq(2990, 3000));
  fs::path found;
  for (const auto& e : fs::recursive_directory_iterator(lib))
    if (e.path().filename() == "iv_sales.xml") found = e.path();
  ASSERT_FALSE(found.empty());
  pugi::xml_document d;
  ASSERT_TRUE(d.load_file(found.c_str()));
  pugi::xml_node comps = d.document_element().first_child();
  EXPECT_FALSE(comps.child("c3")) << "hidden by the access document";
  EXPECT_TRUE(comps.child("c2"));
  EXPECT_STREQ(comps.child("c1").attribute("sname").value(), "iv_sale");
  EXPECT_STREQ(comps.child("t1").attribute("caption").value(), "From 2990 to 5989");
  EXPECT_STREQ(comps.child("header").child("h1").text().get(), "Sales list");
  // the task menu: enabled tasks only, the declared action as an action
  std::string menu;
  for (pugi::xml_node t = comps.child("c4").first_child(); t; t = t.next_sibling())
    menu += std::string(t.attribute("caption").value()) + "/" + t.attribute("task").value() + "/" +
            t.attribute("action").value() + ";";
  EXPECT_EQ(menu, "Find/Find/;Print/Print/;Preview/Preview/;Params/Params/;Save As/Save As/;To XL/To XL/;approve//approve;");
  EXPECT_STREQ(comps.child("footer").child("f1").attribute("footer_aline").value(), "left");
}

TEST_P(IViewOps, ASecondLanguageAnswersItsCaptions) {
  auto a = IView(Req("iv_sales", P("3000") + R"(,"language":"tamil")", "SESS-TAMIL-1"));
  ASSERT_TRUE(a->Find("headrow")) << a->ToString();
  // the stored caption stays, the language's caption comes beside it
  JsonPtr amount = a->Find("headrow")->Find("amount");
  EXPECT_EQ(amount->Find("amount")->Text(), "Amount") << amount->ToString();
  ASSERT_TRUE(amount->Find("caption_french")) << amount->ToString();
  EXPECT_EQ(amount->Find("caption_french")->Text(), "Amount (ta)") << amount->ToString();
}

// The log row of a view call over HTTP carries what the web module noted of
// its request: method, address and the request text it received.
TEST_P(IViewOps, LogRowsOfViewCallsCarryTheNotedRequest) {
  const std::string mark = "ivlog-" + std::to_string(::getpid());
  const std::string save = R"(,"saverequest":"true","probe":")" + mark + "\"";
  ASSERT_EQ(Post("GetIView", Req("iv_sales", P("3000") + save)).status, 200u);
  ASSERT_EQ(Post("GetReport", Report("demo", "iv_sales", R"(,"params":{"pmin":"3000","pmax":""})" + save)).status,
            200u);
  auto rows = wyvtest::SampleRows(db, "select method, url, remoteaddr from vxrequest where requeststring like '%" +
                                          mark + "%' order by url");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "/datasnap/rest/TWyvIViewREST/GetIView");
  EXPECT_EQ(rows[1][1], "/datasnap/rest/TWyvIViewREST/GetReport");
  for (const auto& r : rows) {
    EXPECT_EQ(r[0], "POST") << r[1];
    EXPECT_FALSE(r[2].empty()) << r[1];
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, IViewOps, ::testing::Values("pg", "mariadb"));
