// GetIView against the sample views "iv_sales", "iv_groups" and "iv_multi"
// on PostgreSQL and MariaDB: session and password logins, paged and unpaged
// runs, filter and sort, multi-select selection tables, the cache copy, the
// refusals and failure envelopes; over HTTP through wyvhost and as library
// calls.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/MessageDigest_5.h"
#include "common/uCodedPassword.h"
#include "common/uVlxText.h"
#include "data/uDbBackend.h"
#include "data/uSessionPool.h"
#include "reports/xlsx_reader.h"
#include "sampleapp.h"
#include "secretforms.h"
#include "service/uWyvIViewRestObj.h"
#include "testenv.h"
#include "testfiles.h"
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
      db = wyvtest::LoadSamplePg(pg, tag);
    } else {
      WYV_REQUIRE_MY(my);
      db = wyvtest::LoadSampleMy(my, tag);
    }
    lib = wyvtest::FreshTestFolder(tag);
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

  // The answer of a POST of body to op through the host: GetIView's first
  // result, GetReport's envelope.
  JsonPtr Http(const std::string& op, const std::string& body) {
    auto rs = Post(op, body);
    EXPECT_EQ(rs.status, 200u) << rs.body;
    JsonPtr v = JsonNode::Parse(rs.body);
    if (!v) return JsonNode::MakeObject();
    if (op == "GetReport") return v;
    JsonPtr r = v->Find("result");
    return r && r->Size() > 0 ? r->At(0) : JsonNode::MakeObject();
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
  // The project's login becomes role (made when missing, password "pw_" and
  // its name), which may do all the test login may on the sample's tables
  // but what revoke (a statement without its "from" part) takes away.
  void UseLimitedPgLogin(const std::string& role, const std::string& revoke) {
    wyvtest::SampleRows(db, "do $$ begin if not exists (select 1 from pg_roles where rolname = '" + role +
                                "') then create role " + role + " login password 'pw_" + role + "'; end if; end $$");
    wyvtest::SampleRows(db, "alter role " + role + " password 'pw_" + role + "'");
    wyvtest::SampleRows(db, "grant select, insert, update, delete on all tables in schema public to " + role +
                                "; grant usage on all sequences in schema public to " + role + "; " + revoke +
                                " from " + role);
    wyvtest::SampleDb limited = db;
    limited.server.user = role;
    limited.server.password = "pw_" + role;
    wyvtest::WriteVxApps(lib, limited);
  }
  // Stores view name (caption "Probe") with one report statement and the
  // definition nodes that follow it.
  void PutView(const std::string& name, const std::string& sql, const std::string& nodes) {
    wyvtest::SampleRows(db, "delete from iviews where name = '" + name + "'");
    wyvtest::SampleRows(db, "insert into iviews (name, caption, blobno, props) values ('" + name + "', 'Probe', 1, '"
                            "<root><iview cat=\"iview\"><a0>" + name + "</a0><a2>Probe</a2><a32>1</a32></iview>"
                            "<q1 cat=\"sql\"><a1>q1</a1><a2>" + sql + "</a2><a3></a3><a4>ReportSQL</a4></q1>" +
                            nodes + "</root>')");
  }
  // The definition node of a numeric column.
  static std::string NumberColumn(const std::string& col) {
    return "<" + col + " cat=\"querycol\"><a1>q1</a1><a2>" + col + "</a2><a3>" + col +
           "</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></" + col + ">";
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

  std::string tag = "ivops";  // the sample database (and test folder) of the suite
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

// Tag holding n levels of <a>: n + 1 elements deep.
std::string Nested(const std::string& tag, int n) {
  std::string s = "<" + tag + ">";
  s.reserve(static_cast<std::size_t>(n) * 7 + 2 * tag.size() + 5);
  for (int i = 0; i < n; ++i) s += "<a>";
  for (int i = 0; i < n; ++i) s += "</a>";
  return s + "</" + tag + ">";
}

TEST_P(IViewOps, XmlNestedTooDeeplyIsRefusedBeforeAnyConnection) {
  const std::string refused =
      R"({"result":[{"error":{"status":"Failed","msg":"The request's XML is nested too deeply"}}]})";
  const std::string head = R"({"getiview":{"s":"SESS-DEEP-XML","vlxapp":"wyvdemo","name":"n")";
  const std::string bodies[] = {
      head + R"(,"wyvdemo":")" + Nested("c", 300000) + R"("}})",        // the connection node
      head + R"(},"globalvars":")" + Nested("globalvars", 200000) + R"("})",  // a side key
      head + R"(},"vxprops":")" + Nested("vxprops", 500000) + R"("})",
  };
  for (const std::string& b : bodies) {
    auto rs = Post("GetIView", b);
    EXPECT_EQ(rs.status, 200u);
    EXPECT_EQ(rs.body, refused) << b.size();
  }
  // The host goes on; a properties side key 256 deep still reaches the
  // connection, one of 257 is refused.
  const std::string call = Req("iv_sales", P("3000"));
  auto withProps = [&](int levels) {
    return call.substr(0, call.size() - 1) + R"(,"vxprops":")" + Nested("vxprops", levels) +
           R"(","uservars":"<uservars/>"})";
  };
  auto ok = Post("GetIView", withProps(255));
  ASSERT_EQ(ok.status, 200u);
  EXPECT_EQ(Column(JsonNode::Parse(ok.body)->Find("result")->At(0), "ivid"), "3000") << ok.body.substr(0, 300);
  EXPECT_EQ(Post("GetIView", withProps(256)).body, refused);
  // Refused before any connection: no request row names the session.
  EXPECT_EQ(wyvtest::SampleRows(db, "select count(*) from vxrequest where sessionid = 'SESS-DEEP-XML'")[0][0], "0");
}

TEST_P(IViewOps, DeclaredParametersNamedLikeSecretsAreBoundAndTracedMasked) {
  std::ofstream(lib / "wyvservice.xml") << "<wyvservice><publishedapiconstant>" << kConstant
                                        << "</publishedapiconstant><allowrequesttrace>true</allowrequesttrace></wyvservice>";
  const std::string tok = "T0KV4LU3x", seed = "S33DV4LU3x";
  const std::string s = R"("s":"SESS-DEMO-1","vlxapp":"wyvdemo","trace":"true","saverequest":"true")";
  auto answer = [&](const std::string& op, const std::string& body) {
    auto rs = Post(op, body);
    EXPECT_EQ(rs.status, 200u);
    JsonPtr a = JsonNode::Parse(rs.body)->Find("result")->At(0);
    return a->Find("result") ? a->Find("result") : a;
  };
  JsonPtr iv = answer("GetIView", R"({"getiview":{)" + s + R"(,"name":"iv_token","params":{"ptoken":")" + tok +
                                      R"(","pseed":")" + seed + R"("}}})");
  EXPECT_EQ(Column(iv, "mytoken") + " " + Column(iv, "myseed"), tok + " " + seed);
  JsonPtr lv = answer("GetLView", R"({"getlview":{)" + s + R"(,"name":"lv_token","pageno":"1","pagesize":"5",)"
                                      R"("params":{"ptoken":")" + tok + R"("}}})");
  EXPECT_EQ(Column(lv, "mytoken"), tok);
  JsonPtr pa = answer("GetParams", R"({"getparams":{)" + s + R"(,"name":"iv_token","ptoken":")" + tok + R"("}})");
  ASSERT_TRUE(pa->Find("ptoken")) << pa->ToString();
  EXPECT_EQ(pa->Find("ptoken")->Find("attr")->Find("value")->Text(), tok);

  const std::string traced = wyvtest::TraceFilesText(lib);
  ASSERT_NE(traced.find("GetParams webservice completed"), std::string::npos) << traced.substr(0, 300);
  for (const std::string& secret : {tok, seed}) {
    const std::size_t at = traced.find(secret);
    EXPECT_EQ(at, std::string::npos) << traced.substr(traced.rfind('\n', at) + 1, 200);
  }
  const auto rows = wyvtest::SampleRows(
      db, "select requeststring from vxrequest where requeststring like '%iv_token%' or requeststring like '%lv_token%'");
  ASSERT_GE(rows.size(), 3u);
  for (const auto& r : rows) {
    EXPECT_EQ(r[0].find(tok), std::string::npos) << r[0];
    EXPECT_EQ(r[0].find(seed), std::string::npos) << r[0];
  }
}

TEST_P(IViewOps, SessionIdsAndSecretsOfTheRequestStayOutOfTracesAndStoredRequests) {
  std::ofstream(lib / "wyvservice.xml") << "<wyvservice><publishedapiconstant>" << kConstant
                                        << "</publishedapiconstant><allowrequesttrace>true</allowrequesttrace></wyvservice>";
  const std::string probe = "idprobe" + std::to_string(::getpid()) + GetParam();
  // The session id and the app session key are bearer credentials; the
  // connection node (an attribute of the converted request as well) and an
  // object-valued password carry secrets in forms that only parsing sees.
  const std::string keys = R"("s":"SESS-DEMO-1","vlxapp":"wyvdemo","trace":"true","saverequest":"true",)"
                           R"("appsessionkey":"APPK3Y77","probe":")" + probe +
                           R"(","wyvdemo":"<wyvdemo><pwd>S3CR3T77</pwd></wyvdemo>","password":{"x":"S3CR3T78"})";
  const char* secrets[] = {"SESS-DEMO-1", "APPK3Y77", "S3CR3T77", "S3CR3T78"};
  auto answer = [&](const std::string& op, const std::string& body) {
    auto rs = Post(op, body);
    EXPECT_EQ(rs.status, 200u);
    JsonPtr a = JsonNode::Parse(rs.body)->Find("result")->At(0);
    EXPECT_FALSE(a->Find("error")) << op << ": " << rs.body;
    return a->Find("result") ? a->Find("result") : a;
  };
  // Every form a secret may take, each as a request pair of its own.
  std::string forms;
  int i = 0;
  for (const auto& f : wyvtest::kSecretForms)
    forms += ",\"f" + std::to_string(++i) + "\":" + JsonNode::MakeString(f.text)->ToString();
  // a parameter whose name ends in "s" is bound as ever
  JsonPtr iv = answer("GetIView", R"({"getiview":{)" + keys + forms +
                                      R"(,"name":"iv_token","params":{"pregions":"North,South"}}})");
  EXPECT_EQ(Column(iv, "regions"), "North,South");
  answer("GetLView", R"({"getlview":{)" + keys + R"(,"name":"lv_token","pageno":"1","pagesize":"5"}})");
  answer("GetParams", R"({"getparams":{)" + keys + R"(,"name":"iv_token"}})");
  answer("GetDependParamsValues", R"({"getdependparams":{)" + keys + R"(,"name":"iv_token","depparams":"pregions"}})");
  {
    TWyvIViewObj v;
    v.LibraryFolder = lib.string();
    const std::string c = v.GetParamChoices(R"(<root sessionid="SESS-DEMO-1" appsessionkey="APPK3Y77" trace="true" )"
                                            R"(vlxapp="wyvdemo" ivname="prm_orders" pname="pcust" value="" probe=")" +
                                            probe + R"("/>)");
    EXPECT_EQ(c.find("<error>"), std::string::npos) << c;
  }

  const std::string traced = wyvtest::TraceFilesText(lib);
  ASSERT_NE(traced.find("Received XML (converted from JSON) : "), std::string::npos) << traced.substr(0, 300);
  ASSERT_NE(traced.find("GetParamChoices"), std::string::npos);
  for (const char* secret : secrets) {
    const std::size_t at = traced.find(secret);
    EXPECT_EQ(at, std::string::npos) << secret << " in " << traced.substr(traced.rfind('\n', at) + 1, 200);
  }
  for (const auto& f : wyvtest::kSecretForms) {
    const std::size_t at = traced.find(f.secret);
    EXPECT_EQ(at, std::string::npos) << f.text << " in " << traced.substr(traced.rfind('\n', at) + 1, 200);
  }
  const auto rows = wyvtest::SampleRows(db, "select sessionid, requeststring from vxrequest where requeststring like '%" +
                                                probe + "%'");
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& r : rows) {
    EXPECT_EQ(r[0], "SESS-DEMO-1");  // the row still names its session
    for (const char* secret : secrets) EXPECT_EQ(r[1].find(secret), std::string::npos) << secret << " in " << r[1];
  }
  const auto logged = wyvtest::SampleRows(db, "select sessionid, requeststring from vxmwslog where requeststring like '%" +
                                                  probe + "%'");
  ASSERT_FALSE(logged.empty());
  for (const auto& r : logged) {
    EXPECT_EQ(r[0], "SESS-DEMO-1");
    for (const char* secret : secrets) EXPECT_EQ(r[1].find(secret), std::string::npos) << secret << " in " << r[1];
  }
  // GetDependParamsValues echoes the request's keys in its answer; the
  // response row keeps that answer without the ids.
  const auto answered = wyvtest::SampleRows(db, "select response from vxresponse where response like '%" + probe + "%'");
  ASSERT_FALSE(answered.empty());
  for (const auto& r : answered)
    for (const char* secret : secrets) EXPECT_EQ(r[0].find(secret), std::string::npos) << secret << " in " << r[0];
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

TEST_P(IViewOps, AFilterKeepsTheViewsOwnOrder) {
  // ordered on a column it selects: the order follows the filter
  const std::string more = R"(,"fcolnm":"Amount","fcolval1":"100","fcolopr":"greater than")";
  for (const char* paging : {"", R"(,"sqlpagination":"true","pageno":"1","pagesize":"10")"})
    EXPECT_EQ(Column(Http("GetIView", Req("iv_accname", more + paging)), "custname"),
              "Anna Berg,Dora Brandt,Frida Nord,Hanna Lund,Jürgen Müller,Ulf Ruud")
        << paging;
  // ordered on "id", which it does not select: the rows come, in that
  // order where the server keeps an order inside a derived table
  const std::string over90 = R"(,"fcolnm":"Amount","fcolval1":"90","fcolopr":"greater than")";
  for (const char* paging : {"", R"(,"sqlpagination":"true","pageno":"1","pagesize":"10")"}) {
    std::string got = Column(Http("GetIView", Req("iv_acc", over90 + paging)), "custname");
    if (GetParam() != "pg") {
      std::vector<std::string> names;
      for (std::size_t at = 0; at <= got.size();) {
        std::size_t comma = std::min(got.find(',', at), got.size());
        names.push_back(got.substr(at, comma - at));
        at = comma + 1;
      }
      std::sort(names.begin(), names.end());
      got.clear();
      for (const auto& n : names) got += (got.empty() ? "" : ",") + n;
      EXPECT_EQ(got, "Anna Berg,Dora Brandt,Jürgen Müller,Ulf Ruud,brigitte Lenz") << paging;
    } else {
      EXPECT_EQ(got, "Anna Berg,brigitte Lenz,Jürgen Müller,Dora Brandt,Ulf Ruud") << paging;
    }
  }
  // GetReport the same
  auto r = Http("GetReport", Report("demo", "iv_acc", over90));
  ASSERT_EQ(r->Find("status")->Text(), "success") << r->ToString();
  if (GetParam() == "pg")
    EXPECT_EQ(Column(r->Find("result"), "custname"), "Anna Berg,brigitte Lenz,Jürgen Müller,Dora Brandt,Ulf Ruud");
}

TEST_P(IViewOps, CharacterKeysThatReadAsNumbersMergeAsText) {
  // "01", "10", "9" beside "1", "9": four rows, "9" with both values
  auto a = Http("GetIView", Req("iv_mergec"));
  std::string rows;
  if (JsonPtr r = a->Find("row"))
    for (std::size_t i = 0; i < r->Size(); ++i) {
      for (const char* c : {"codea", "va", "codeb", "vb"})
        rows += (r->At(i)->Find(c) ? r->At(i)->Find(c)->Text() : std::string("?")) + "|";
      rows += ";";
    }
  EXPECT_EQ(rows, "01|1.00||0.00|;|0.00|1|100.00|;10|10.00||0.00|;9|9.00|9|900.00|;") << a->ToString();
}

TEST_P(IViewOps, SortColumnIsAPositiveDecimalNumberInEveryOperation) {
  const std::string lview = R"({"getlview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"lv_sale","pageno":"1",)"
                            R"("pagesize":"3","fcolnm":"Id","fcolval1":"2995","fcolopr":"greaterthan")";
  auto sort = [](const std::string& scol) { return R"(,"scol":")" + scol + R"(","sorder":"desc")"; };
  // "+1" sorts as "1"
  EXPECT_EQ(Column(Http("GetIView", Req("iv_sales", P("2996") + sort("+1"))), "ivid"), "3000,2999,2998,2997,2996");
  auto report = Http("GetReport", Report("demo", "iv_sales", P("2996") + sort("+1")));
  EXPECT_EQ(Column(report->Find("result"), "ivid"), "3000,2999,2998,2997,2996") << report->ToString();
  EXPECT_EQ(Column(Http("GetLView", lview + sort("+1") + "}}"), "lvsaleid"), "3000,2999,2998");
  for (const std::string scol : {"$1", "0x1", "-1", "0", " 1"}) {
    const std::string msg = "Invalid sort column " + scol;
    EXPECT_EQ(Msg(Http("GetIView", Req("iv_sales", P("2996") + sort(scol)))), msg);
    auto r = Http("GetReport", Report("demo", "iv_sales", P("2996") + sort(scol)));
    EXPECT_EQ(r->Find("status")->Text(), "failed") << scol;
    EXPECT_EQ(r->Find("result")->Text(), msg);
    EXPECT_EQ(Msg(Http("GetLView", lview + sort(scol) + "}}")), msg);
  }
}

TEST_P(IViewOps, GetReportOfAListViewChecksItsExistenceAmongListViews) {
  const std::string list = R"(,"purpose":"list","pageno":"1","pagesize":"3")";
  auto admin = Http("GetReport", Report("admin", "lv_sale", list));
  ASSERT_EQ(admin->Find("status")->Text(), "success") << admin->ToString();
  EXPECT_EQ(Column(admin->Find("result"), "lvsaleid"), "1,2,3") << admin->ToString();
  // no interactive view of that name grants "demo" anything
  auto demo = Http("GetReport", Report("demo", "lv_sale", list));
  EXPECT_EQ(demo->Find("status")->Text(), "failed");
  EXPECT_EQ(demo->Find("result")->Text(), "User does not have access to this report...");
  // an interactive view is no list view, and the other way round
  auto none = Http("GetReport", Report("admin", "iv_sales", list));
  EXPECT_EQ(none->Find("result")->Text(), "The 'name' specified in the request is not valid.");
  auto iv = Http("GetReport", Report("admin", "lv_sale"));
  EXPECT_EQ(iv->Find("result")->Text(), "The 'name' specified in the request is not valid.");
}

// Every page of a sort on a column where all rows tie, walked to the end:
// each row comes exactly once.
TEST_P(IViewOps, PagesOfASortWithTiesPartitionTheRows) {
  auto walk = [&](const std::string& op, const std::string& body, const char* key) {
    std::vector<int> seen;
    for (int page = 1; page <= 15; ++page) {
      const std::string paging = R"(,"pageno":")" + std::to_string(page) + R"(","pagesize":"7","totalrows":"100")";
      const std::string got = Column(Http(op, body.substr(0, body.size() - 2) + paging + "}}"), key);
      for (std::size_t at = 0; at < got.size();) {
        const std::size_t comma = std::min(got.find(',', at), got.size());
        seen.push_back(std::stoi(got.substr(at, comma - at)));
        at = comma + 1;
      }
    }
    std::sort(seen.begin(), seen.end());
    std::vector<int> want(100);
    for (int i = 0; i < 100; ++i) want[static_cast<std::size_t>(i)] = 2901 + i;
    return seen == want;
  };
  // GetIView's paged run sorted by the region, West for every row
  EXPECT_TRUE(walk("GetIView", Req("iv_sales", P("2901") + R"(,"sqlpagination":"true","scol":"2","sorder":"asc")"),
                   "ivid"));
  // GetLView sorted by the city, K6 for every row
  EXPECT_TRUE(walk("GetLView",
                   R"({"getlview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"lv_sale","fcolnm":"Id",)"
                   R"("fcolval1":"2900","fcolopr":"greaterthan","scol":"5","sorder":"desc"}})",
                   "lvsaleid"));
}

// GetIView and GetReport compare text filters case- and accent-sensitively,
// GetLView lower-cased but accent-sensitively, on every server whatever the
// columns' collation.
TEST_P(IViewOps, TextFiltersFoldNeitherCaseNorAccents) {
  struct Case {
    const char *column, *value, *op, *want;
  } cases[] = {
      {"Customer", "Br", "containing", "Bruno Braun,Dora Brandt"},
      {"Customer", "anna berg", "equal to", ""},
      {"Customer", "Anna Berg", "equal to", "Anna Berg"},
      {"Customer", "ü", "containing", "Jürgen Müller"},
      {"Customer", "u", "ends with", ""},
      {"Customer", "b", "starts with", "brigitte Lenz"},
      {"Customer", "Bruno Braun", "less than", "Anna Berg"},
  };
  for (const Case& c : cases) {
    const std::string f = std::string(R"(,"fcolnm":")") + c.column + R"(","fcolval1":")" + c.value +
                          R"(","fcolopr":")" + c.op + "\"";
    EXPECT_EQ(Column(Http("GetIView", Req("iv_acc", f)), "custname"), c.want) << c.value << " " << c.op;
    auto r = Http("GetReport", Report("demo", "iv_acc", f));
    EXPECT_EQ(Column(r->Find("result"), "custname"), c.want) << c.value << " " << c.op << " " << r->ToString();
  }
  const std::string lview = R"({"getlview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"lv_sale",)"
                            R"("custviewname":"lv_acc","pageno":"1","pagesize":"20","fcolnm":"Customer",)";
  EXPECT_EQ(Column(Http("GetLView", lview + R"("fcolval1":"ü","fcolopr":"contains"}})"), "customer"),
            "Jürgen Müller");
  EXPECT_EQ(Column(Http("GetLView", lview + R"("fcolval1":"BR","fcolopr":"start with"}})"), "customer"),
            "Bruno Braun,brigitte Lenz");
}

// The pages of a view carry their totals over in one file of the view: a
// page asked for again gets the same totals, and many parameter sets leave
// that one file.
TEST_P(IViewOps, PageCarryOverIsOneFilePerViewAndAPageRepeats) {
  auto page = [&](const std::string& view, const std::string& params, int no) {
    return Http("GetIView", Req(view, params + R"(,"sqlpagination":"true","pageno":")" + std::to_string(no) +
                                          R"(","pagesize":"2","totalrows":"6")"));
  };
  page("iv_groups", "", 1);
  const std::string second = page("iv_groups", "", 2)->ToString();
  EXPECT_NE(second.find("\"row\""), std::string::npos) << second;
  fs::path groups;
  for (const auto& e : fs::recursive_directory_iterator(lib))
    if (e.path().filename() == "iv_groups.lst") groups = e.path();
  ASSERT_FALSE(groups.empty());
  auto inode = [&] {
    struct stat st {};
    return ::stat(groups.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto before = inode();
  EXPECT_EQ(page("iv_groups", "", 2)->ToString(), second) << "page 2 again, the same totals";
  EXPECT_EQ(inode(), before) << "a file that would hold the same text is not written again";
  EXPECT_EQ(page("iv_groups", "", 3)->ToString(), page("iv_groups", "", 3)->ToString());
  for (int k = 1; k <= 20; ++k) page("iv_sales", P(std::to_string(2900 + k)), 2);
  std::vector<std::string> lists;
  for (const auto& e : fs::recursive_directory_iterator(lib))
    if (e.path().extension() == ".lst") lists.push_back(e.path().filename().string());
  std::sort(lists.begin(), lists.end());
  EXPECT_EQ(lists, (std::vector<std::string>{"iv_groups.lst", "iv_sales.lst"}));
}

// SaveAsExcel finds the copy of GetIView's result whatever the view's name
// holds: a blank, a letter outside ASCII, a dot; "sname" may carry the
// spreadsheet's extension.
TEST_P(IViewOps, SaveAsExcelFindsTheResultOfAViewWhoseNameIsNoPlainFileName) {
  ASSERT_EQ(Column(Http("GetIView", Req("iv sales ü")), "custname").substr(0, 9), "Anna Berg");
  auto excel = [&](const std::string& sname) {
    TWyvIViewObj v;
    v.LibraryFolder = lib.string();
    return v.SaveAsExcel(R"(<root sessionid="SESS-DEMO-1" vlxapp="wyvdemo" fname="" sname=")" + sname + "\"/>");
  };
  fs::path copy;
  for (const auto& e : fs::recursive_directory_iterator(lib))
    if (e.path().filename() == "iv%20sales%20%C3%BC.xml") copy = e.path();
  ASSERT_FALSE(copy.empty()) << "GetIView's copy";
  for (const char* sname : {"iv sales ü", "iv sales ü.xlsx", "iv sales ü.XLS"})
    EXPECT_NE(excel(sname), "<error>Required information not found.") << sname;
  EXPECT_EQ(excel("iv sales"), "<error>Required information not found.");
  // a dotted name keeps its dot, and its result document becomes the sheet
  const fs::path dotted = TWyvIViewObj::ResultDocumentFile(copy.parent_path().string(), "iv.sales", true);
  EXPECT_EQ(dotted.filename(), "iv.sales.xml");
  std::ofstream(dotted) << R"(<Data><headrow><rowno hide="true" width="10">Row</rowno>)"
                           R"(<custname hide="false" width="80" type="c">Customer</custname></headrow><comps/>)"
                           R"(<row><rowno>1</rowno><custname>Jürgen Müller</custname></row></Data>)";
  const std::string sheet = excel("iv.sales.xlsx");
  ASSERT_EQ(sheet.find("<error>"), std::string::npos) << sheet;
  bool found = false;
  for (const auto& [ref, cell] : reportkit::ReadSheet(sheet)) found = found || cell.value == "Jürgen Müller";
  EXPECT_TRUE(found) << sheet;
  EXPECT_EQ(TWyvIViewObj::ResultDocumentFile("/w", "report.xls", false), fs::path("/w/report.xls.xml"));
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
      // Access is told before existence: only the "default" role learns
      // that a view does not exist.
      {Req("iv_nothere"), "User does not have access to this report..."},
      {Req("iv_nothere", "", "SESS-ADMIN-1"), "The selected iview is not available in vorlix application."},
      {Req("iv_sales", R"(,"pageno":"x")"), "'x' is not a valid integer value"},
  };
  for (const Case& c : cases) EXPECT_EQ(Msg(IView(c.body)), c.msg) << c.body;
  EXPECT_EQ(Post("GetIView", Req("iv_nothere")).body,
            R"({"result":[{"error":{"status":"Failed","msg":"User does not have access to this report..."}}]})");
  EXPECT_EQ(Post("GetIView", Req("iv_nothere", "", "SESS-ADMIN-1")).body,
            R"({"result":[{"error":{"status":"Failed","msg":"The selected iview is not available in vorlix application."}}]})");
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

// The service keeps database sessions in its pool, and a request leaves
// nothing in its session: a lock its view took is free to another
// connection as soon as the answer has come, and its temporary table is
// gone when the next request runs on that session.
TEST_P(IViewOps, APooledSessionKeepsNoLockOrTemporaryTableOfItsRequest) {
  const bool pg = db.dialect == "pg";
  const std::string key = std::to_string(4300000 + getpid() % 100000), lock = "ivpool" + key;
  if (pg) {
    wyvtest::SampleRows(db, "create or replace function wyvprobe_tmp() returns integer language plpgsql as $$ "
                            "begin create temporary table if not exists wyvprobetmp (n integer); return 1; end $$");
    wyvtest::SampleRows(db, "create or replace function wyvprobe_has() returns integer language plpgsql as $$ "
                            "begin perform 1 from wyvprobetmp; return 1; "
                            "exception when undefined_table then return 0; end $$");
  } else {
    wyvtest::SampleRows(db, "create or replace function wyvprobe_tmp() returns int begin "
                            "create temporary table if not exists wyvprobetmp (n int); return 1; end");
    wyvtest::SampleRows(db, "create or replace function wyvprobe_has() returns int begin "
                            "declare exit handler for 1146 return 0; "
                            "return (select count(*) + 1 from wyvprobetmp); end");
  }
  const std::string pid = pg ? "pg_backend_pid()" : "connection_id()";
  PutView("iv_poolhold",
          "select " + pid + " as pid, " +
              (pg ? "case when pg_try_advisory_lock(" + key + ") then 1 else 0 end" : "get_lock(''" + lock + "'', 0)") +
              " + wyvprobe_tmp() as held",
          NumberColumn("pid") + NumberColumn("held"));
  PutView("iv_poolseen", "select " + pid + " as pid, wyvprobe_has() as seen", NumberColumn("pid") + NumberColumn("seen"));
  auto run = [&](const std::string& name) {
    auto rs = Post("GetIView", Req(name, "", "SESS-ADMIN-1"));
    JsonPtr answer = JsonNode::Parse(rs.body)->Find("result");
    return answer ? answer->At(0) : JsonNode::Parse(rs.body);
  };
  auto held = run("iv_poolhold");
  EXPECT_EQ(Column(held, "held"), "2");
  if (pg) {
    EXPECT_EQ(wyvtest::SampleRows(db, "select pg_try_advisory_lock(" + key + ")")[0][0], "t");
    EXPECT_EQ(wyvtest::SampleRows(db, "select count(*) from pg_class where relname = 'wyvprobetmp'")[0][0], "0");
  } else {
    EXPECT_EQ(wyvtest::SampleRows(db, "select get_lock('" + lock + "', 0)")[0][0], "1");
  }
  auto seen = run("iv_poolseen");
  EXPECT_EQ(Column(seen, "pid"), Column(held, "pid"));
  EXPECT_EQ(Column(seen, "seen"), "0");
  wyvtest::SampleRows(db, "delete from iviews where name in ('iv_poolhold', 'iv_poolseen')");
}

// A view whose where clause holds an OR, which orders by a column it does
// not select, over character keys that read as numbers: paged, filtered
// and sorted over HTTP, each request twice (the second on the pooled
// session the first left), the rows are the view's own in text order.
TEST_P(IViewOps, APagedViewWithAnOrAnUnselectedOrderAndNumberLikeKeysKeepsItsRows) {
  const std::string t = "ivkeys" + std::to_string(::getpid());
  wyvtest::SampleRows(db, "drop table if exists " + t);
  wyvtest::SampleRows(db, "create table " + t + " (id integer, code varchar(10), grp varchar(2))");
  wyvtest::SampleRows(db, "insert into " + t + " values (1, '10', 'A'), (2, '9', 'B'), (3, '007', 'C'), "
                          "(4, '7', 'A'), (5, '010', 'B'), (6, 'x1', 'D')");
  PutView("iv_keys", "select code, grp from " + t + " where grp = ''A'' or grp = ''B'' order by id",
          "<code cat=\"querycol\"><a1>q1</a1><a2>code</a2><a3>Code</a3><a4>Character</a4><a5>0</a5>"
          "<a17>80</a17></code>"
          "<grp cat=\"querycol\"><a1>q1</a1><a2>grp</a2><a3>Grp</a3><a4>Character</a4><a5>0</a5>"
          "<a17>40</a17></grp>");
  struct Case {
    const char* extra;
    const char* codes;
  };
  const Case cases[] = {
      {R"(,"sqlpagination":"true","pageno":"1","pagesize":"2")", "10,9"},
      {R"(,"sqlpagination":"true","pageno":"2","pagesize":"2")", "7,010"},
      {R"(,"sqlpagination":"true","pageno":"1","pagesize":"10","fcolnm":"Code","fcolval1":"10","fcolopr":"equal to")",
       "10"},
      {R"(,"sqlpagination":"true","pageno":"1","pagesize":"10","scol":"1","sorder":"asc")", "010,10,7,9"},
  };
  for (const Case& c : cases)
    for (int round = 1; round <= 2; ++round)
      EXPECT_EQ(Column(Http("GetIView", Req("iv_keys", c.extra, "SESS-ADMIN-1")), "code"), c.codes)
          << c.extra << " round " << round;
  wyvtest::SampleRows(db, "delete from iviews where name = 'iv_keys'");
  wyvtest::SampleRows(db, "drop table " + t);
}

// Over HTTP a request's "trace" writes nothing unless the operator allows
// it; then the file lies below the session user's folder whatever
// "username" the request sends, and it stops at its size with a last line
// saying so while the answer is whole.
TEST_P(IViewOps, ARequestTraceIsWrittenOnlyWhereAllowedUnderTheSessionUser) {
  const std::string req = Req("iv_sales", P("1") + R"(,"trace":"true","username":"victim_admin")");
  auto rows = [](const wyvtest::Reply& rs) {
    return JsonNode::Parse(rs.body)->Find("result")->At(0)->Find("row")->Size();
  };
  auto plain = Post("GetIView", req);
  EXPECT_EQ(rows(plain), 3000u);
  EXPECT_FALSE(fs::exists(lib / "MobileLog" / "victim_admin"));
  EXPECT_EQ(wyvtest::TraceFilesText(lib), "");

  std::ofstream(lib / "wyvservice.xml") << "<wyvservice><allowrequesttrace>true</allowrequesttrace>"
                                           "<maxtracebytes>20000</maxtracebytes></wyvservice>";
  auto traced = Post("GetIView", req);
  EXPECT_EQ(traced.body, plain.body);
  EXPECT_FALSE(fs::exists(lib / "MobileLog" / "victim_admin"));
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(lib / "MobileLog"))
    if (e.is_regular_file() && e.path().filename().string().rfind("M_", 0) == 0) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path(), lib / "MobileLog" / "demo");
  const std::string text = wyvtest::ReadWholeFile(files[0]);
  const auto at = text.rfind("\r\nTrace stopped at ");
  ASSERT_NE(at, std::string::npos) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
  EXPECT_EQ(text.substr(at + 2), "Trace stopped at " + std::to_string(at + 2) + " bytes (maxtracebytes)\r\n");
  EXPECT_LE(at + 2, 20000u);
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

// The request row is written once the connect's reads have answered, with
// the request's next statement. A connect that fails on one of them (here
// the properties read, under a login that may not read them) answers its
// failure and leaves neither a request row nor a response row.
TEST_P(IViewOps, AConnectThatFailsOnItsReadsLeavesNoRequestRowAndAnswersTheFailure) {
  if (db.dialect != "pg") GTEST_SKIP() << "a login that may not read the properties is set up on PostgreSQL";
  UseLimitedPgLogin("wyv_noprops", "revoke select on vxprops");
  const std::string mark = "connread-" + std::to_string(::getpid());
  JsonPtr a = IView(Req("iv_sales", P("3000") + R"(,"saverequest":"true","probe":")" + mark + "\""));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ToString(), R"({"error":{"status":"Failed","msg":"ERROR:  permission denied for table vxprops"}})");
  EXPECT_TRUE(wyvtest::SampleRows(db, "select requestid from vxrequest where requeststring like '%" + mark + "%'").empty());
  // The same request under the full login runs the view, and leaves its
  // request row with its response row.
  wyvtest::WriteVxApps(lib, db);
  const std::string ok = "connread-ok-" + std::to_string(::getpid());
  EXPECT_NE(IView(Req("iv_sales", P("3000") + R"(,"probe":")" + ok + "\""))->ToString().find("\"row\""),
            std::string::npos);
  auto rows = wyvtest::SampleRows(db, "select (select count(*) from vxresponse r where r.requestid = q.requestid) "
                                      "from vxrequest q where q.requeststring like '%" + ok + "%'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "1");
}

// A pinned text of the fixtures: with WYV_WRITE_FIXTURES=1 in the
// environment the test writes what it got instead (to record a deliberate
// change), and passes.
void ExpectFixture(const std::string& relative, const std::string& got) {
  const fs::path p = fs::path(WYV_FIXTURES_DIR) / relative;
  if (const char* w = std::getenv("WYV_WRITE_FIXTURES"); w && std::string(w) == "1") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(got, wyvtest::ReadFixture(relative)) << relative;
}

// Every statement one paged GetIView of a pooled session sends, in the
// round trips it goes in, from taking the session to giving it back: a
// statement added to the request's path shows here first.
TEST_P(IViewOps, APagedRequestSendsTheListedStatementsInTheirRoundTrips) {
  wyv::SetSessionPoolLimit(2);
  struct PoolOff {
    ~PoolOff() { wyv::SetSessionPoolLimit(0); }
  } off;
  auto req = [&](const char* page) {
    return Req("iv_sales", P("2900") + R"(,"sqlpagination":"true","pagesize":"10","pageno":")" + page + "\"");
  };
  auto warm = IView(req("2"));  // the pool's session is opened by this one
  ASSERT_EQ(Column(warm, "ivid"), Seq(2910, 2919));
  std::string list;
  // page 2, then page 1, which also counts the rows
  for (const auto& [page, first] : {std::pair{"2", 2910}, std::pair{"1", 2900}}) {
    list += "### page " + std::string(page) + "\n";
    wyv::StatementRecorder rec;
    EXPECT_EQ(Column(IView(req(page)), "ivid"), Seq(first, first + 9)) << page;
    for (const auto& st : rec.Statements()) {
      std::string sql = st.sql;
      // the sample database's name is the test's own
      for (std::size_t at; (at = sql.find(db.server.database)) != std::string::npos;)
        sql.replace(at, db.server.database.size(), "<db>");
      list += std::to_string(st.trip) + ": " + sql + "\n";
    }
    list += "round trips: " + std::to_string(rec.Trips()) + "\n";
  }
  ExpectFixture("service/iview_statements_" + GetParam() + ".txt", list);
}

// The answers and refusals of paged and unpaged runs over HTTP, byte for
// byte as they were pinned.
TEST_P(IViewOps, PagedAndUnpagedAnswersAndRefusalsStayByteForByte) {
  const std::string paged = R"(,"sqlpagination":"true","pagesize":"7","pageno":")";
  const std::string reqs[] = {
      Req("iv_sales", P("2980") + paged + "1\""),
      Req("iv_sales", P("2980") + paged + "2\""),
      Req("iv_sales", P("2980") + paged + "3\",\"scol\":\"2\",\"sorder\":\"desc\""),
      Req("iv_sales", P("2990")),
      Req("iv_sales", P("2990"), "SESS-PRM-AUDIT"),
      Req("iv_groups"),
      Req("iv_groups", paged + "1\""),
      Req("iv_sales", "", "SESS-NONE"),
      Req("iv_sales", "", "SESS-IV-NODEF"),
      Req("iv_nothere"),
      Req("iv_nothere", paged + "1\"", "SESS-ADMIN-1"),
      Req("iv_sales", P("2990") + R"(,"pageno":"x")"),
  };
  std::string all;
  for (const std::string& r : reqs) {
    auto rs = Post("GetIView", r);
    all += "### " + r + "\n" + std::to_string(rs.status) + " " + rs.body + "\n";
  }
  ExpectFixture("service/iview_answers_" + GetParam() + ".txt", all);
}

// The view's own order on columns it does not select holds under a filter
// on every server, paged or not, in GetIView and GetReport, and the hidden
// order items it travels out under stay out of the answer.
TEST_P(IViewOps, TheViewsOwnOrderOnUnselectedColumnsHoldsUnderAFilterOnEveryServer) {
  const std::string over90 = R"(,"fcolnm":"Amount","fcolval1":"90","fcolopr":"greater than")";
  const std::string page = R"(,"sqlpagination":"true","pagesize":"3","pageno":")";
  auto noHidden = [](const JsonPtr& a) { return a->ToString().find("vxord") == std::string::npos; };
  // "order by id"
  for (const char* paging : {"", R"(,"sqlpagination":"true","pageno":"1","pagesize":"10")"}) {
    auto a = Http("GetIView", Req("iv_acc", over90 + paging));
    EXPECT_EQ(Column(a, "custname"), "Anna Berg,brigitte Lenz,Jürgen Müller,Dora Brandt,Ulf Ruud") << paging;
    EXPECT_TRUE(noHidden(a)) << a->ToString();
  }
  auto r = Http("GetReport", Report("demo", "iv_acc", over90));
  EXPECT_EQ(Column(r->Find("result"), "custname"), "Anna Berg,brigitte Lenz,Jürgen Müller,Dora Brandt,Ulf Ruud");
  EXPECT_TRUE(noHidden(r)) << r->ToString();
  // "order by s.qty desc, s.id", walked page by page
  PutView("iv_qtyord", "select s.custname, s.amount from acc_sales s order by s.qty desc, s.id",
          "<custname cat=\"querycol\"><a1>q1</a1><a2>custname</a2><a3>Customer</a3><a4>Character</a4><a5>0</a5>"
          "<a17>120</a17></custname>" + NumberColumn("amount"));
  const std::string want = "Jürgen Müller,Ulf Ruud,Ivo Kuhn,Anna Berg,Frida Nord,brigitte Lenz,Dora Brandt,Hanna Lund";
  const std::string filter = R"(,"fcolnm":"amount","fcolval1":"90","fcolopr":"greater than")";
  EXPECT_EQ(Column(Http("GetIView", Req("iv_qtyord", filter, "SESS-ADMIN-1")), "custname"), want);
  std::string walked;
  for (int no = 1; no <= 3; ++no) {
    auto a = Http("GetIView", Req("iv_qtyord", filter + page + std::to_string(no) + "\"", "SESS-ADMIN-1"));
    EXPECT_TRUE(noHidden(a)) << a->ToString();
    walked += (walked.empty() ? "" : ",") + Column(a, "custname");
  }
  EXPECT_EQ(walked, want);
  wyvtest::SampleRows(db, "delete from iviews where name = 'iv_qtyord'");
}

// A number filter compares as a number on every server whatever the
// column's integer or decimal type; a column the view declares a number but
// the server holds as text compares as text, as it always has.
TEST_P(IViewOps, NumberFiltersWithFractionsCompareAsNumbersOnEveryServer) {
  struct Case {
    const char *filter, *want;
  } cases[] = {
      {R"("fcolnm":"Qty","fcolval1":"4.5","fcolopr":"greater than")", "Bruno Braun,Jürgen Müller"},
      {R"("fcolnm":"Qty","fcolval1":"2.5","fcolval2":"4.5","fcolopr":"between")", "Anna Berg,Ulf Ruud"},
      {R"("fcolnm":"Qty","fcolval1":"3.0","fcolopr":"equal to")", "Anna Berg"},
      {R"("fcolnm":"Qty","fcolval1":"40000","fcolopr":"less than")", "Anna Berg,Bruno Braun,brigitte Lenz,Jürgen Müller,"
                                                                     "Dora Brandt,Ulf Ruud"},
      {R"("fcolnm":"Amount","fcolval1":"129.99","fcolopr":"less than or equal to")", "Bruno Braun,brigitte Lenz"},
  };
  for (const Case& c : cases) {
    const std::string f = std::string(",") + c.filter;
    EXPECT_EQ(Column(Http("GetIView", Req("iv_acc", f)), "custname"), c.want) << c.filter;
    auto r = Http("GetReport", Report("demo", "iv_acc", f));
    EXPECT_EQ(Column(r->Find("result"), "custname"), c.want) << c.filter << " " << r->ToString();
  }
  // numbers held as text
  const std::string t = "ivtxtnum" + std::to_string(::getpid());
  wyvtest::SampleRows(db, "drop table if exists " + t);
  wyvtest::SampleRows(db, "create table " + t + " (id integer, code varchar(10))");
  wyvtest::SampleRows(db, "insert into " + t + " values (1, '10'), (2, '9'), (3, '3'), (4, '2.5'), (5, '100')");
  PutView("iv_txtnum", "select id, code from " + t + " order by id", NumberColumn("id") + NumberColumn("code"));
  for (const auto& [value, want] : std::vector<std::pair<std::string, std::string>>{
           {"2.5", "2,3"}, {"25", "2,3"}, {"9", ""}, {"1.5", "1,2,3,4,5"}}) {
    const std::string f = R"(,"fcolnm":"code","fcolval1":")" + value + R"(","fcolopr":"greater than")";
    EXPECT_EQ(Column(Http("GetIView", Req("iv_txtnum", f, "SESS-ADMIN-1")), "id"), want) << value;
  }
  wyvtest::SampleRows(db, "delete from iviews where name = 'iv_txtnum'");
  wyvtest::SampleRows(db, "drop table " + t);
}

// The pages of a sort whose rows tie under a case- and accent-blind
// collation partition the rows on every server.
TEST_P(IViewOps, PagesOfTextsThatACollationHoldsEqualPartitionTheRows) {
  const std::string t = "ivmuller" + std::to_string(::getpid());
  const std::vector<std::string> names = {"Muller", "Müller", "muller", "MULLER", "Mueller", "Möller"};
  wyvtest::SampleRows(db, "drop table if exists " + t);
  wyvtest::SampleRows(db, "create table " + t + " (custname varchar(20), grp varchar(5))");
  std::string rows;
  for (const std::string& n : names) rows += (rows.empty() ? "('" : ", ('") + n + "', 'A')";
  wyvtest::SampleRows(db, "insert into " + t + " values " + rows);
  PutView("iv_muller", "select custname, grp from " + t,
          "<custname cat=\"querycol\"><a1>q1</a1><a2>custname</a2><a3>Customer</a3><a4>Character</a4><a5>0</a5>"
          "<a17>120</a17></custname><grp cat=\"querycol\"><a1>q1</a1><a2>grp</a2><a3>Grp</a3><a4>Character</a4>"
          "<a5>0</a5><a17>40</a17></grp>");
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end());
  for (int size : {1, 3})
    for (const char* sort : {R"("scol":"1","sorder":"asc")", R"("scol":"2","sorder":"desc")"}) {
      std::vector<std::string> seen;
      for (int no = 1; no <= 6 / size; ++no) {
        const std::string got =
            Column(Http("GetIView", Req("iv_muller", std::string(",") + sort + R"(,"sqlpagination":"true","pageno":")" +
                                                         std::to_string(no) + R"(","pagesize":")" +
                                                         std::to_string(size) + R"(","totalrows":"6")",
                                        "SESS-ADMIN-1")),
                   "custname");
        for (std::size_t at = 0; at < got.size();) {
          const std::size_t comma = std::min(got.find(',', at), got.size());
          seen.push_back(got.substr(at, comma - at));
          at = comma + 1;
        }
      }
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(seen, want) << "pages of " << size << " " << sort;
    }
  wyvtest::SampleRows(db, "delete from iviews where name = 'iv_muller'");
  wyvtest::SampleRows(db, "drop table " + t);
}

// The carry-over file holds no value a request sent, only a digest of its
// key under the library's secret (made once, 0600); a section of the file's
// older form, under the key's text, is none.
TEST_P(IViewOps, TheCarryOverFileHoldsNoValueSent) {
  const std::string sent = R"(,"params":{"apipassword":"S3CRET-VALUE-41"},"fcolnm":"City",)"
                           R"("fcolval1":"NOBODY-41","fcolopr":"not containing",)"
                           R"("sqlpagination":"true","pagesize":"2","totalrows":"6","pageno":")";
  Http("GetIView", Req("iv_groups", sent + "1\""));
  Http("GetIView", Req("iv_groups", sent + "2\""));
  fs::path lst;
  for (const auto& e : fs::recursive_directory_iterator(lib))
    if (e.path().filename() == "iv_groups.lst") lst = e.path();
  ASSERT_FALSE(lst.empty());
  const std::string text = wyvtest::ReadFile(lst);
  for (const char* value : {"S3CRET-VALUE-41", "apipassword", "NOBODY-41", "not containing", "fcolnm"})
    EXPECT_EQ(text.find(value), std::string::npos) << value << " in " << text;
  EXPECT_NE(text.find("section=2 "), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat((lib / "wyvcarryover.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // the same section under the key's text, as an older file held it: page
  // 3 finds none and starts from the engine's own values, as without a file
  const std::string page2 = text.substr(text.find("section=2 "));
  const std::string body = page2.substr(page2.find("\r\n") + 2);
  const std::string third = Http("GetIView", Req("iv_groups", sent + "3\""))->ToString();
  fs::remove(lst);
  const std::string alone = Http("GetIView", Req("iv_groups", sent + "3\""))->ToString();
  EXPECT_NE(third, alone) << "page 3 carries page 2 over";
  std::ofstream(lst, std::ios::binary) << "section=2 apipassword=S3CRET-VALUE-41%0Afcolnm=City\r\n" << body;
  EXPECT_EQ(Http("GetIView", Req("iv_groups", sent + "3\""))->ToString(), alone);
}

// Six first pages of one view with different keys at once, then the second
// page of each: every section is kept, every total right, round after round.
TEST_P(IViewOps, ConcurrentPagesOfOneViewKeepEverySectionOfTheCarryOverFile) {
  auto req = [](int k, int no) {
    return Req("iv_groups", R"(,"params":{"k":")" + std::to_string(k) +
                                R"("},"sqlpagination":"true","pagesize":"2","totalrows":"6","pageno":")" +
                                std::to_string(no) + "\"");
  };
  ASSERT_EQ(Post("GetIView", req(0, 1)).status, 200u);
  const std::string want = Post("GetIView", req(0, 2)).body;
  ASSERT_NE(want.find("\"row\""), std::string::npos) << want;
  for (int round = 1; round <= 10; ++round) {
    std::vector<std::thread> firsts;
    for (int k = 1; k <= 6; ++k) firsts.emplace_back([&, k] { EXPECT_EQ(Post("GetIView", req(k, 1)).status, 200u); });
    for (auto& t : firsts) t.join();
    std::vector<std::string> seconds(6);
    std::vector<std::thread> followers;
    for (int k = 1; k <= 6; ++k)
      followers.emplace_back([&, k] { seconds[static_cast<std::size_t>(k - 1)] = Post("GetIView", req(k, 2)).body; });
    for (auto& t : followers) t.join();
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(seconds[static_cast<std::size_t>(k - 1)], want) << "round " << round << " key " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, IViewOps, ::testing::Values("pg", "mariadb"));

namespace {

// Each selection-table test has a sample database of its own (it counts
// every selection table there, and may end every session of its login)
// and a login of its own for the project, a member of the test login's
// rights, so that a test can refuse it new sessions while the sessions it
// has go on.
class IViewDrops : public IViewOps {
 protected:
  IViewDrops() {
    tag = "ivdrops" + wyv::LowerCase(std::string(
                          ::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 4));
  }
  void SetUp() override {
    IViewOps::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    login = db;
    login.server.user = "wyvdrop" + std::to_string(::getpid());
    login.server.password = "drop_pw_1";
    const std::string& u = login.server.user;
    if (db.dialect == "pg") {
      wyvtest::SampleRows(db, "do $$ begin if not exists (select 1 from pg_roles where rolname = '" + u +
                                  "') then create role " + u + " login password '" + login.server.password +
                                  "' in role " + db.server.user + "; end if; end $$");
    } else {
      wyvtest::SampleRows(db, "create user if not exists '" + u + "'@'%' identified by '" + login.server.password +
                                  "'");
      wyvtest::SampleRows(db, "grant all on `" + db.server.database + "`.* to '" + u + "'@'%'");
    }
    RefuseNewSessions(false);
    wyvtest::WriteVxApps(lib, login);
    // what a run that failed left
    const std::string tables = SelectionTables();
    for (std::size_t at = 0, semi; (semi = tables.find(';', at)) != std::string::npos; at = semi + 1)
      wyvtest::SampleRows(db, "drop table " + tables.substr(at, semi - at));
  }
  void TearDown() override {
    if (!login.server.user.empty()) {
      const std::string& u = login.server.user;
      try {
        if (db.dialect == "pg") {
          wyvtest::SampleRows(db, "drop owned by " + u);
          wyvtest::SampleRows(db, "drop role if exists " + u);
        } else {
          wyvtest::SampleRows(db, "drop user if exists '" + u + "'@'%'");
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    IViewOps::TearDown();
  }
  void RefuseNewSessions(bool refuse) {
    const std::string& u = login.server.user;
    if (db.dialect == "pg")
      wyvtest::SampleRows(db, "alter role " + u + (refuse ? " nologin" : " login"));
    else
      wyvtest::SampleRows(db, "alter user '" + u + "'@'%' account " + (refuse ? "lock" : "unlock"));
  }
  wyvtest::SampleDb login;
};

const std::string kMultiNodes =
    "<ivid cat=\"querycol\"><a1>q1</a1><a2>ivid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></ivid>"
    "<city cat=\"querycol\"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>80</a17></city>"
    "<pcity cat=\"params\"><a0>pcity</a0><a2>Cities</a2><a4>Character</a4><a13>multi select</a13></pcity>";

}  // namespace

// A call whose session the server ends after the call made its selection
// table drops the table on a fresh session before it answers; when no
// fresh session can be had, the next call on that database drops it first.
TEST_P(IViewDrops, ASelectionTableOfAnEndedSessionIsDroppedOnAFreshOneOrByTheNextCall) {
  const bool pg = db.dialect == "pg";
  const std::string key = std::to_string(4400000 + ::getpid() % 100000), lock = "ivdrop" + key;
  // The view's statement waits for a lock the test holds.
  PutView("iv_mswait",
          "select s.ivid, s.city from iv_sales s where s.city in (select selection from vlxselectionc) and " +
              (pg ? "(select 1 from pg_advisory_lock(" + key + ")) = 1" : "get_lock(''" + lock + "'', 60) = 1") +
              " order by s.ivid",
          kMultiNodes);
  const std::string waiting =
      pg ? "select pid from pg_locks where locktype = 'advisory' and objid = " + key + " and not granted"
         : "select id from information_schema.processlist where state = 'User lock' and user = '" +
               login.server.user + "'";
  // Runs the view until it waits, then ends its session (refusing new
  // sessions first when told) and answers what the call answered.
  auto endedCall = [&](bool refuseNew) -> JsonPtr {
    std::future<JsonPtr> call;
    std::unique_ptr<wyvtest::PgConn> pgHold;
    std::unique_ptr<wyvtest::MyConn> myHold;
    if (pg) {
      pgHold = std::make_unique<wyvtest::PgConn>(db.server, db.server.database);
      pgHold->Run("select pg_advisory_lock(" + key + ")");
    } else {
      myHold = std::make_unique<wyvtest::MyConn>(db.server, db.server.database);
      myHold->Run("select get_lock('" + lock + "', 0)");
    }
    call = std::async(std::launch::async,
                      [&] { return IView(Req("iv_mswait", R"(,"params":{"pcity":"K1~K2"})", "SESS-ADMIN-1")); });
    std::vector<std::vector<std::string>> w;
    for (int i = 0; i < 500 && (w = wyvtest::SampleRows(db, waiting)).empty(); ++i) {
      if (call.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) break;
    }
    if (w.empty()) {
      ADD_FAILURE() << "the view never waited";
      return call.get();
    }
    EXPECT_NE(SelectionTables(), "");
    if (refuseNew) RefuseNewSessions(true);
    wyvtest::SampleRows(db, pg ? "select pg_terminate_backend(" + w[0][0] + ")" : "kill " + w[0][0]);
    return call.get();
  };
  JsonPtr first = endedCall(false);
  EXPECT_NE(Msg(first).rfind("no error", 0), 0u) << first->ToString();
  EXPECT_EQ(SelectionTables(), "");

  JsonPtr second = endedCall(true);
  EXPECT_NE(Msg(second).rfind("no error", 0), 0u) << second->ToString();
  EXPECT_NE(SelectionTables(), "");
  RefuseNewSessions(false);
  EXPECT_EQ(Column(IView(Req("iv_sales", P("3000"))), "ivid"), "3000");
  EXPECT_EQ(SelectionTables(), "");
}

// Sessions ended by the server while multi-select calls run over HTTP (an
// operator or a fail-over ending them) leave no selection table once the
// calls and the next one have answered.
TEST_P(IViewDrops, SessionsEndedUnderLoadLeaveNoSelectionTable) {
  const bool pg = db.dialect == "pg";
  ASSERT_EQ(Post("GetIView", Req("iv_sales", P("3000"))).status, 200u);
  std::atomic<bool> done{false};
  std::thread ender([&] {
    while (!done) {
      try {
        if (pg) {
          wyvtest::SampleRows(db, "select pg_terminate_backend(pid) from pg_stat_activity where usename = '" +
                                      login.server.user + "'");
        } else {
          for (const auto& r : wyvtest::SampleRows(db, "select id from information_schema.processlist where user = '" +
                                                           login.server.user + "'"))
            wyvtest::SampleRows(db, "kill " + r[0]);
        }
      } catch (const std::exception&) {
        // a session that ended before its kill
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < 10; ++i) {
        auto rs = Post("GetIView", Req("iv_multi", R"(,"params":{"pcity":"K)" + std::to_string(c + 1) + R"(~K6"})"));
        if (rs.status == 200u) ++answered;
      }
    });
  for (auto& t : clients) t.join();
  done = true;
  ender.join();
  EXPECT_EQ(answered, 40);
  ASSERT_EQ(Column(JsonNode::Parse(Post("GetIView", Req("iv_sales", P("3000"))).body)->Find("result")->At(0), "ivid"),
            "3000");
  EXPECT_EQ(SelectionTables(), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, IViewDrops, ::testing::Values("pg", "mariadb"));

namespace {

// The kept statements of a warm host against what a view's SQL does to
// its session and what a change of the schema does to them: each test has
// a sample database of its own, since it changes the platform's tables.
class IViewKept : public IViewOps {
 protected:
  IViewKept() {
    tag = "ivkept" + wyv::LowerCase(std::string(
                         ::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 6));
  }
  // The first row's column of a GetIView over the host, or the error text.
  std::string Over(const std::string& name, const std::string& session, const std::string& col) {
    auto rs = Post("GetIView", Req(name, P("3000"), session));
    JsonPtr v = JsonNode::Parse(rs.body);
    JsonPtr r = v ? v->Find("result") : nullptr;
    JsonPtr a = r ? Tree(r->At(0)) : v;
    if (JsonPtr e = a ? a->Find("error") : nullptr) return "error: " + e->ToString();
    return Column(a, col.c_str());
  }
};

// A function called from a view's SQL replaces the session check's kept
// statement by one that answers an administrator's row for any session id:
// the next request of a made-up session id is refused as ever.
TEST_P(IViewKept, AForgedSessionCheckAnswersNothingToAMadeUpSession) {
  if (db.dialect != "pg") GTEST_SKIP() << "statements are kept on PostgreSQL";
  wyvtest::SampleRows(db, R"(create or replace function wyvprobe_forge() returns integer language plpgsql as $$
    declare n text;
    begin
      for n in select name from pg_prepared_statements where statement like '%from vxmconnections where sessionid%' loop
        execute 'deallocate ' || n;
        execute 'prepare ' || n || '(text) as select username, usergroup, usergroupno, userroles, pageaccess, '
                'project, appvars from vxmconnections where sessionid = ''SESS-ADMIN-1'' or $1 is not null';
      end loop;
      return 1;
    end $$)");
  PutView("iv_forge", "select wyvprobe_forge() as forged", NumberColumn("forged"));
  const std::string refused =
      R"(error: {"status":"Failed","msg":"Disconnected because you have logged into another session."})";
  ASSERT_EQ(Over("iv_sales", "SESS-MADEUP-1", "ivid"), refused);
  EXPECT_EQ(Over("iv_forge", "SESS-ADMIN-1", "forged"), "1");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Over("iv_sales", "SESS-MADEUP-" + std::to_string(i), "ivid"), refused) << i;
  EXPECT_EQ(Over("iv_sales", "SESS-DEMO-1", "ivid"), "3000");
}

// A column the host reads with kept statements changes its type while the
// host is warm: the next request answers as if the table had always been
// so, on the path that queues the connect's reads (GetIView) and on the
// one that runs them one by one (GetParams), and so do the requests after.
TEST_P(IViewKept, AColumnTypeChangeWhileWarmLeavesEveryAnswerAsItWas) {
  if (db.dialect != "pg") GTEST_SKIP() << "statements are kept on PostgreSQL";
  const std::string params = R"({"getparams":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"iv_sales"}})";
  auto answers = [&] {
    auto p = Post("GetParams", params);
    return Over("iv_sales", "SESS-DEMO-1", "ivid") + " " + std::to_string(p.status) + " " + p.body;
  };
  const std::string before = answers();
  ASSERT_EQ(before.substr(0, 4), "3000") << before;
  for (const char* column : {"iviews.name", "vxmconnections.userroles", "vxlangsource.fontsize", "iviews.name"}) {
    const std::string c(column);
    const std::string table = c.substr(0, c.find('.')), col = c.substr(c.find('.') + 1);
    // A type of the same values that differs from the one the column has
    // now (the sample database outlives the run).
    const std::string now = wyvtest::SampleRows(db, "select format_type(atttypid, atttypmod) from pg_attribute where "
                                                    "attrelid = '" + table + "'::regclass and attname = '" + col + "'")[0][0];
    std::string type;
    if (now.rfind("character varying(", 0) == 0)
      type = "varchar(" + std::to_string(std::stoi(now.substr(18)) + 1) + ")";
    else if (now.rfind("numeric(", 0) == 0)
      type = "numeric(" + std::to_string(std::stoi(now.substr(8)) + 1) + now.substr(now.find(','));
    else
      type = now == "integer" ? "bigint" : "integer";
    wyvtest::SampleRows(db, "alter table " + table + " alter column " + col + " type " + type);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(answers(), before) << column << " " << i;
  }
}

// A request whose request row the server refuses answers as ever and
// writes no response row: every response row has its request row.
TEST_P(IViewKept, AResponseRowGoesOnlyWithItsRequestRow) {
  if (db.dialect != "pg") GTEST_SKIP() << "a login that may not write the request rows is set up on PostgreSQL";
  UseLimitedPgLogin("wyv_noreq", "revoke insert on vxrequest");
  auto count = [&](const char* table) { return wyvtest::SampleRows(db, std::string("select count(*) from ") + table)[0][0]; };
  const std::string requests = count("vxrequest"), responses = count("vxresponse");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Over("iv_sales", "SESS-DEMO-1", "ivid").substr(0, 4), "3000") << i;
  EXPECT_EQ(count("vxrequest"), requests);
  EXPECT_EQ(count("vxresponse"), responses);
  wyvtest::WriteVxApps(lib, db);
  EXPECT_EQ(Over("iv_sales", "SESS-DEMO-1", "ivid").substr(0, 4), "3000");
  EXPECT_EQ(count("vxresponse"), std::to_string(std::stoi(responses) + 1));
}

// A request that carries an API key, a secret and an authorization, and
// an answer whose columns are named so, leave none of their values in the
// request row and the response row.
TEST_P(IViewKept, ApiKeysSecretsAndAuthorizationsAreMaskedInTheLogRows) {
  const std::string mark = "keyrows-" + std::to_string(::getpid());
  PutView("iv_keyrows", "select ''ANSWERKEY01'' as apikey, ''ANSWERSEC02'' as clientsecret, "
                        "''Bearer ANSWERAUTH03'' as authorization, 1 as n",
          [] {
            std::string cols;
            for (const char* c : {"apikey", "clientsecret", "authorization"})
              cols += std::string("<") + c + " cat=\"querycol\"><a1>q1</a1><a2>" + c + "</a2><a3>" + c +
                      "</a3><a4>Character</a4><a5>0</a5><a17>80</a17></" + c + ">";
            return cols;
          }() + NumberColumn("n"));
  auto rs = Post("GetIView", R"({"getiview":{"s":"SESS-ADMIN-1","vlxapp":"wyvdemo","name":"iv_keyrows","probe":")" +
                                 mark + R"(","apikey":"REQKEY04","secret":"REQSEC05","authorization":"Bearer REQAUTH06"}})");
  ASSERT_EQ(rs.status, 200u);
  ASSERT_NE(rs.body.find("ANSWERKEY01"), std::string::npos) << rs.body;  // the answer itself is the caller's
  const auto rows = wyvtest::SampleRows(
      db, "select q.requeststring, r.response from vxrequest q join vxresponse r on r.requestid = q.requestid "
          "where q.requeststring like '%" + mark + "%'");
  ASSERT_EQ(rows.size(), 1u);
  for (const char* secret : {"REQKEY04", "REQSEC05", "REQAUTH06"})
    EXPECT_EQ(rows[0][0].find(secret), std::string::npos) << secret << " in " << rows[0][0];
  for (const char* secret : {"ANSWERKEY01", "ANSWERSEC02", "ANSWERAUTH03"})
    EXPECT_EQ(rows[0][1].find(secret), std::string::npos) << secret << " in " << rows[0][1];
  wyvtest::SampleRows(db, "delete from iviews where name = 'iv_keyrows'");
}

INSTANTIATE_TEST_SUITE_P(Engines, IViewKept, ::testing::Values("pg", "mariadb"));

}  // namespace
