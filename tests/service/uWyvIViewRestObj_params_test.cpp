// The parameter operations against the sample view "prm_orders" on
// PostgreSQL and MariaDB: GetParams, GetDependParamsValues and
// GetReportParams over HTTP through wyvhost and as library calls,
// GetParamChoices as a library call; the MS SQL and Oracle statements of
// GetParamChoices as text.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "common/MessageDigest_5.h"
#include "common/uCodedPassword.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "sampleapp.h"
#include "secretforms.h"
#include "service/uWyvIViewRestObj.h"
#include "testenv.h"
#include "wyvhostprocess.h"

namespace fs = std::filesystem;
using wyv::JsonNode;
using wyv::JsonPtr;

namespace {

// ParamOps runs its tests once per database, each time with newly loaded sample data and a new
// library folder holding the configuration. Requests go in by two routes: Post() sends them
// through a host process started on first use, while Params(), Depend(), ReportParams() and
// Choices() call a new TWyvIViewObj directly. Both routes read the same folder, so direct answers
// and HTTP answers can be held against the same sample rows. Over HTTP, the session operations
// arrive wrapped in a result array and the published API arrives bare. The statement tests at the
// end need no server, as they compare SQL text alone.
const char* kConstant = "246813579024";
const char* kSeed = "seed-4711";

// The token is the MD5 of seed, constant and seed again. The constant must be the one SetUp writes
// to wyvservice.xml, or the requests built by Published() fail authentication.
std::string Token() { return wyv::MD5Hex(std::string(kSeed) + kConstant + kSeed); }

// The keys of an answer object, in order.
std::string Keys(const JsonPtr& o) {
  std::string k;
  for (const auto& [name, value] : o->Pairs()) k += (k.empty() ? "" : ",") + name;
  return k;
}

// Parsing and reprinting without indentation removes differences that carry no meaning, such as
// "<a></a>" against "<a/>" or an escaped apostrophe. Attribute and element order still count. Text
// that does not parse comes back with the prefix "not XML", which the choices test looks for.
std::string CanonicalXml(const std::string& xml) {
  pugi::xml_document d;
  if (!d.load_string(xml.c_str())) return "not XML: " + xml;
  std::ostringstream s;
  d.document_element().print(s, "", pugi::format_raw);
  return s.str();
}

// The rows of pcust's value list as compact JSON, sorted by custname and with the columns in
// select order. Comparisons are by text, so key order matters.
const std::string kCustRows =
    R"([{"custname":"Ardent Traders","city":"Chennai"},{"custname":"Blue Fern & Co","city":"Madurai"},)"
    R"({"custname":"Cobalt Works","city":"Coimbatore"},{"custname":"O'Neill Supplies","city":"Chennai"}])";

class ParamOps : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The strings come from the instantiation below; anything but "pg" takes the MariaDB branch.
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = wyvtest::LoadSamplePg(pg, "params");
    } else {
      WYV_REQUIRE_MY(my);
      db = wyvtest::LoadSampleMy(my, "params");
    }
    lib = wyvtest::FreshTestFolder("params");
    wyvtest::WriteVxApps(lib, db);
    // The file is closed at the end of the statement, before an object or the host can read it.
    // Request tracing has to be allowed here for the trace tests to find any text.
    std::ofstream(lib / "wyvservice.xml")
        << "<wyvservice><publishedapiconstant>" << kConstant << "</publishedapiconstant>"
        << "<allowrequesttrace>true</allowrequesttrace></wyvservice>";
  }
  void TearDown() override {
    // The host goes first because it has loaded its library from the folder that is removed next.
    host.reset();
    std::error_code ec;
    if (!lib.empty()) fs::remove_all(lib, ec);
  }

  // A new object per call keeps what one request leaves in it out of the next.
  std::unique_ptr<TWyvIViewObj> Obj() {
    auto v = std::make_unique<TWyvIViewObj>();
    v->LibraryFolder = lib.string();
    return v;
  }
  JsonPtr Params(const std::string& json) { return Obj()->GetParams(JsonNode::Parse(json)); }
  JsonPtr Depend(const std::string& json) { return Obj()->GetDependParamsValues(JsonNode::Parse(json)); }
  JsonPtr ReportParams(const std::string& json) { return Obj()->GetReportParams(JsonNode::Parse(json)); }
  std::string Choices(const std::string& xml) { return Obj()->GetParamChoices(xml); }

  // A POST through wyvhost loading a copy of the library that lives beside
  // this test's configuration files.
  wyvtest::Reply Post(const std::string& op, const std::string& body) {
    // Tests that make library calls alone never start a process; later posts of the same test
    // reuse the running host and its port.
    if (!host) {
      fs::copy_file(WYV_SERVICE_LIBRARY, lib / "libWyvIViewRest.so", fs::copy_options::overwrite_existing);
      host = std::make_unique<wyvtest::HostProcess>(std::vector<std::string>{},
                                                    (lib / "libWyvIViewRest.so").string());
    }
    EXPECT_TRUE(host->Running());
    wyvtest::Client c(host->Port());
    return c.Send(wyvtest::http::verb::post, "/datasnap/rest/TWyvIViewREST/" + op, body);
  }

  // The published-API keys with valid credentials for user, then extra.
  std::string Published(const std::string& user, const std::string& name, const std::string& extra = "") {
    // The extra text is pasted directly behind the closing quote of the name, so it must be empty
    // or start with a comma, as in ,"trace":"true".
    return R"({"getreportparams":{"token":")" + Token() + R"(","seed":")" + kSeed + R"(","userauthkey":")" +
           wyv::EncryptPwd(user) + R"(","project":"wyvdemo","name":")" + name + "\"" + extra + "}}";
  }

  // Works for answers shaped {"error":{"msg":...}}. Missing keys are answered with a plain string
  // under "error", which the tests compare whole instead.
  std::string Msg(const JsonPtr& answer) { return answer->Find("error")->Find("msg")->Text(); }

  wyvtest::SampleDb db;
  fs::path lib;
  std::unique_ptr<wyvtest::HostProcess> host;
};

}  // namespace

TEST_P(ParamOps, GetParamsAnswersTheFormOverHttp) {
  // The view is asked for as "PRM_Orders" and answered as "prm_orders", so the name is matched
  // without regard to case.
  auto rs = Post("GetParams",
                 R"({"getparams":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"PRM_Orders",)"
                 R"("pcust":"Ardent Traders","token":"abc"}})");
  ASSERT_EQ(rs.status, 200u) << rs.body;
  boost::json::value v = boost::json::parse(rs.body);
  // The HTTP reply has the form {"result":[{"result":{...}}]}; the inner object is what the
  // library call returns under "result".
  const boost::json::object& result = v.at("result").at(0).at("result").as_object();
  // A root attribute with a quote and a backslash reads back unchanged.
  EXPECT_EQ(result.at("root").at("hint").as_string(), "Say \"hi\" at C:\\temp");
  // The comparison fixes the attribute order too, and shows that an empty attribute is kept as ""
  // rather than dropped.
  EXPECT_EQ(boost::json::serialize(result.at("root")),
            R"({"name":"prm_orders","caption":"Orders by customer","hint":"Say \"hi\" at C:\\temp",)"
            R"("empty":"","parrange":"2","showparams":"True"})");
  std::string keys;
  for (const auto& kv : result) keys += (keys.empty() ? "" : ",") + std::string(kv.key());
  // The pick lists (pregion, ptag) are left out.
  EXPECT_EQ(keys, "root,pcust,pcity,pactive,ptown,plabel,pminamt,pmax,ptok,pbroken");
  // Settings without a value are sent as null instead of being left out. The value list follows as
  // "response", and "a15" comes last, naming the parameters that depend on pcust.
  EXPECT_EQ(boost::json::serialize(result.at("pcust")),
            R"({"attr":{"cat":"params","ord":"2","value":"Ardent Traders"},"a0":"pcust","a2":"Customer",)"
            R"("a4":"c","a9":"False","a6":null,"a10":null,"a21":null,"a5":null,"a12":null,"a14":null,)"
            R"("a56":null,"a13":"select","a17":"select c.custname, c.city from customers c order by c.custname",)"
            R"("response":)" + kCustRows + R"(,"a15":{"deps":"pcity,plabel"}})");
}

TEST_P(ParamOps, GetParamsValuesDefaultsAndDependents) {
  JsonPtr a = Params(R"({"getparams":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"prm_orders",)"
                     R"("pcust":"Ardent Traders","pminamt":"7","token":"abc","language":"Tamil"}})");
  JsonPtr r = a->Find("result");
  ASSERT_TRUE(r) << a->ToString();
  // The values build on one another: pcust selects the city for pcity and feeds plabel, and pmax
  // reads pminamt, so it needs the 100 settled there and not the 7 that was sent.
  struct Case {
    const char* param;
    const char* value;  // "value" of "attr"; nullptr: null
  } cases[] = {
      {"pcust", "Ardent Traders"},        // the request's value: no default, no expression
      {"pcity", "Chennai"},               // "accept": the first column of its value list
      {"pactive", "T"},                   // the expression
      {"ptown", nullptr},                 // nothing at all
      {"plabel", "South-Ardent Traders"},  // an expression reading a pick list and another parameter
      {"pminamt", "100"},                 // "a56" wins over the request's 7
      {"pmax", "1000"},                   // reads pminamt
      {"ptok", nullptr},                  // reads "token": never a variable
  };
  for (const auto& c : cases) {
    JsonPtr v = r->Find(c.param)->Find("attr")->Find("value");
    // A parameter without a value still has a "value" key holding JSON null, which differs from an
    // empty text.
    if (c.value)
      EXPECT_EQ(v->Text(), c.value) << c.param;
    else
      EXPECT_TRUE(v->IsNull()) << c.param << ": " << v->ToString();
  }
  // Captions as stored, also in another language.
  EXPECT_EQ(r->Find("plabel")->Find("a2")->Text(), "Label \"quoted\"");
  EXPECT_EQ(r->Find("pcust")->Find("a2")->Text(), "Customer");
  // An "accept" parameter answers no rows; the others their value lists.
  EXPECT_FALSE(r->Find("pcity")->Find("response"));
  // This list has its own row and column order, so kCustRows does not fit. Cobalt Works is absent
  // because the list is filtered by pactive, which is T here; the choices test gets that row by
  // sending F.
  EXPECT_EQ(r->Find("ptown")->Find("response")->ToString(),
            R"([{"city":"Chennai","custname":"O'Neill Supplies"},{"city":"Madurai","custname":"Blue Fern & Co"},)"
            R"({"city":"Chennai","custname":"Ardent Traders"}])");
  EXPECT_EQ(r->Find("ptok")->Find("response")->ToString(), R"([{"custname":"Ardent Traders"}])");
  // A parameter without "a15" that another one reads gets {"s": reader}, last.
  JsonPtr pmin = r->Find("pminamt");
  // The position is checked as well as the content: the added "a15" must be the last pair, the
  // place a stored one has in pcust.
  EXPECT_EQ(pmin->PairAt(pmin->PairCount() - 1).first, "a15");
  EXPECT_EQ(pmin->Find("a15")->ToString(), R"({"s":"pmax"})");
  EXPECT_FALSE(r->Find("pmax")->Find("a15"));
  // A failing value list only costs its parameter the rows.
  EXPECT_FALSE(r->Find("pbroken")->Find("response"));
  // The parameter itself is still answered, together with the statement that failed.
  EXPECT_EQ(r->Find("pbroken")->Find("a17")->Text(), "select nosuchcolumn from customers");
}

TEST_P(ParamOps, TracesMaskTheCredentials) {
  JsonPtr a = ReportParams(Published("demo", "prm_orders", R"(,"trace":"true","pcust":"Ardent Traders")"));
  ASSERT_EQ(a->Find("status")->Text(), "success") << a->ToString();
  std::string traced;
  // All files below MobileLog are joined into one text, so the checks do not depend on which file
  // a trace line went to.
  for (const auto& e : fs::recursive_directory_iterator(lib / "MobileLog"))
    if (e.is_regular_file()) traced += wyvtest::ReadWholeFile(e.path());
  // These two finds prove that a trace was written. Without them, the absence checks that follow
  // would also pass on an empty text.
  EXPECT_NE(traced.find("Register Var : pcust=Ardent Traders"), std::string::npos) << traced;
  EXPECT_NE(traced.find("Received XML + "), std::string::npos);
  EXPECT_EQ(traced.find(Token()), std::string::npos);
  EXPECT_EQ(traced.find(wyv::EncryptPwd("demo")), std::string::npos);
  EXPECT_EQ(traced.find("Register Var : token"), std::string::npos);
}

TEST_P(ParamOps, NoFormOfASecretReachesTheTraceOrTheLogRows) {
  // Each form as a request value, and the JSON ones also as the value of a
  // request pair of their own key.
  std::string pairs;
  // Keys are numbered from 1, giving f1, f2 and so on. The log query further down looks for f22,
  // the key made for the 22nd form.
  int i = 0;
  for (const auto& f : wyvtest::kSecretForms) {
    boost::json::string text(f.text);
    // Serializing escapes the form's own quotes and backslashes, so it arrives as one string value
    // and cannot break the surrounding request.
    pairs += ",\"f" + std::to_string(++i) + "\":" + boost::json::serialize(boost::json::value(text));
  }
  pairs += R"(,"password":"S3CR3T01","dbpwd":["S3CR3T06"],"pass\u0077ord":"S3CR3T05")";
  JsonPtr a = Params(R"({"getparams":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"prm_orders","trace":"true",)"
                     R"("saverequest":"true")" + pairs + "}}");
  // The request has to succeed, since a refusal could leave little in the trace and make the
  // checks below meaningless.
  ASSERT_FALSE(a->Find("error")) << a->ToString();
  std::string traced;
  for (const auto& e : fs::recursive_directory_iterator(lib / "MobileLog"))
    if (e.is_regular_file()) traced += wyvtest::ReadWholeFile(e.path());
  ASSERT_NE(traced.find("Received XML + "), std::string::npos) << traced;
  // The saved request is a second place a secret could end up, so the stored rows are searched as
  // well as the trace files.
  auto rows = wyvtest::SampleRows(db, "select requeststring from vxrequest where requeststring like '%f22%'");
  ASSERT_FALSE(rows.empty());
  for (const auto& f : wyvtest::kSecretForms) {
    // GoogleTest evaluates the message just on failure, when find has a position. It then shows up
    // to 200 characters from the start of the offending trace line; on the first line rfind gives
    // npos, and adding 1 wraps it to 0.
    EXPECT_EQ(traced.find(f.secret), std::string::npos)
        << f.text << " in " << traced.substr(traced.rfind('\n', traced.find(f.secret)) + 1, 200);
    for (const auto& row : rows) EXPECT_EQ(row[0].find(f.secret), std::string::npos) << f.text << " -> " << row[0];
  }
}

TEST_P(ParamOps, GetDependParamsValuesRecomputesAndEchoesOverHttp) {
  // pcity is sent empty and is therefore recomputed from pcust, unlike the non-empty plabel of the
  // next test. The unknown name "nosuch" in depparams is skipped without an error.
  auto rs = Post("GetDependParamsValues",
                 R"({"getdependparams":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"prm_orders",)"
                 R"("depparams":"pcity,plabel,nosuch","pcust":"Ardent Traders","note":"தமிழ் உரை",)"
                 R"("password":"","seed":"abc","n":5,"pcity":""}})");
  ASSERT_EQ(rs.status, 200u) << rs.body;
  boost::json::value v = boost::json::parse(rs.body);
  const boost::json::object& r = v.at("result").at(0).at("result").as_object();
  std::string keys;
  for (const auto& kv : r) keys += (keys.empty() ? "" : ",") + std::string(kv.key());
  // root, the echo in reverse order without the secrets, then the dependents.
  EXPECT_EQ(keys, "root,n,note,pcust,pcity,plabel");
  // The keys that address the request are gathered in root and not repeated in the echo.
  EXPECT_EQ(boost::json::serialize(r.at("root")),
            R"({"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"prm_orders","depparams":"pcity,plabel,nosuch"})");
  EXPECT_EQ(r.at("note").as_string(), "தமிழ் உரை");
  // The echo turns values into text: the number 5 comes back as "5".
  EXPECT_EQ(r.at("n").as_string(), "5");
  EXPECT_EQ(boost::json::serialize(r.at("pcity")),
            R"({"attr":{"cat":"params","ord":"3","value":"Chennai"},"a0":"pcity","a2":"City","a4":"c",)"
            R"("a9":null,"a6":null,"a10":null,"a21":null,"a5":null,"a12":null,"a14":null,"a56":null,"a13":"accept"})");
  EXPECT_EQ(r.at("plabel").at("attr").at("value").as_string(), "South-Ardent Traders");
}

TEST_P(ParamOps, GetDependParamsValuesSentValuesWinAndA15IsAnArray) {
  // The empty item between the two commas ends the list, so ptown is not answered although it
  // exists in the view.
  JsonPtr a = Depend(R"({"getdependparams":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"prm_orders",)"
                     R"("depparams":"pcust,plabel,,ptown","pcust":"Cobalt Works","plabel":"mine"}})");
  JsonPtr r = a->Find("result");
  ASSERT_TRUE(r) << a->ToString();
  EXPECT_EQ(Keys(r), "root,pcust,plabel");  // ptown stands after the empty item
  // The sent "mine" is not replaced by the expression's result, and the attr of plabel then
  // carries no "value" at all. For pcust the sent text is returned.
  EXPECT_EQ(r->Find("plabel")->Find("attr")->ToString(), R"({"cat":"params","ord":"6"})");
  EXPECT_EQ(r->Find("pcust")->Find("attr")->Find("value")->Text(), "Cobalt Works");
  // Here "a15" is an array of names, where GetParams answers an object with a comma-separated
  // "deps" text.
  EXPECT_EQ(r->Find("pcust")->Find("a15")->ToString(), R"(["pcity"])");
  EXPECT_EQ(r->Find("pcust")->Find("response")->ToString(), kCustRows);
}

TEST_P(ParamOps, GetReportParamsOverHttpAndItsRefusals) {
  auto rs = Post("GetReportParams", Published("demo", "prm_orders", R"(,"pcust":"Ardent Traders")"));
  ASSERT_EQ(rs.status, 200u) << rs.body;
  boost::json::value v = boost::json::parse(rs.body);  // bare: the body has the user key
  ASSERT_EQ(v.at("status"), "success") << rs.body;
  const boost::json::object& res = v.at("result").as_object();
  std::string keys;
  for (const auto& kv : res) keys += (keys.empty() ? "" : ",") + std::string(kv.key());
  // The view's attributes stand directly in the result, without a root object, and parrange, which
  // GetParams reports, is not among them.
  EXPECT_EQ(keys, "name,caption,hint,empty,showparams,params");
  const boost::json::object& params = res.at("params").as_object();
  keys.clear();
  for (const auto& kv : params) keys += (keys.empty() ? "" : ",") + std::string(kv.key());
  EXPECT_EQ(keys, "pcust,pcity,pactive,ptown,plabel,pminamt,pmax,ptok,pbroken");
  // The same settings as in GetParams, but under readable names and with the attr values lifted to
  // the top level; "a15" alone keeps its short name.
  EXPECT_EQ(boost::json::serialize(params.at("pcust")),
            R"({"name":"pcust","caption":"Customer","order":"2","datatype":"c","multiselect":"False",)"
            R"("expression":null,"validateexpression":null,"hidden":null,"decimals":null,"savevalue":null,)"
            R"("dynamicparam":null,"defaultvalue":null,"modeofentry":"select",)"
            R"("sql":"select c.custname, c.city from customers c order by c.custname","response":)" +
                kCustRows + R"(,"a15":{"deps":"pcity,plabel"}})");
  // "token" and "userauthkey" never become variables: ptok's "a6" reads nothing.
  EXPECT_EQ(boost::json::serialize(params.at("ptok").at("response")), R"([{"custname":"Ardent Traders"}])");
  EXPECT_EQ(boost::json::serialize(params.at("pminamt").at("a15")), R"({"s":"pmax"})");

  const std::string t = Token();
  // The cases follow the order of the checks: token, seed, their match, userauthkey, project,
  // name, then user, view and access. Each gets one check further than the one before, so moving a
  // check changes an answer. The outer key is case-sensitive, as "GetReportParams" hides the token
  // inside it. The token's hex digits are accepted in upper case, and a userauthkey of "1" is
  // enough until the user is looked up.
  struct Case {
    std::string body, result;
  } cases[] = {
      {R"({"GetReportParams":{"token":")" + t + R"("}})",
       "The 'token' is not specified in the getreportparams API request."},
      {R"({"getreportparams":{"token":" )" + t + R"( "}})",
       "The 'seed' is not specified in the getreportparams API request."},
      {R"({"getreportparams":{"token":"00","seed":"x"}})",
       "Authentication failed. Token and seed do not match. Please verify your credentials."},
      {R"({"getreportparams":{"token":")" + wyv::UpperCase(t) + R"(","seed":")" + kSeed + R"("}})",
       "The 'userauthkey' is not specified in the getreportparams API request."},
      {R"({"getreportparams":{"token":")" + t + R"(","seed":")" + kSeed + R"(","userauthkey":"1"}})",
       "The 'project' is not specified in the getreportparams API request."},
      {R"({"getreportparams":{"token":")" + t + R"(","seed":")" + kSeed +
           R"(","userauthkey":"1","project":"wyvdemo"}})",
       "The 'name' is not specified in the getreportparams API request."},
      {Published("nosuchuser", "prm_orders"), "The username 'nosuchuser' is not a valid user."},
      {Published("demo", "nosuchview"), "The 'name' specified in the request is not valid."},
      {Published("prmaudit", "prm_orders"), "User does not have access to this report..."},
  };
  for (const auto& c : cases) {
    JsonPtr ans = ReportParams(c.body);
    // MakeString quotes and escapes the expected message just as the answer does, so whole texts
    // can be compared.
    EXPECT_EQ(ans->ToString(),
              R"({"status":"failed","result":)" + JsonNode::MakeString(c.result)->ToString() + "}")
        << c.body;
  }
}

TEST_P(ParamOps, MissingKeysAnswerBeforeAnyConnection) {
  // A session of blanks counts as missing, and "Name" does not stand in for "name". For GetParams
  // a username replaces the session, which is how the third case gets as far as the name check.
  struct Case {
    bool depend;
    const char* body;
    const char* error;
  } cases[] = {
      {false, R"({"getparams":{"s":"  ","vlxapp":"wyvdemo","name":"x"}})",
       "Sessionid not specified in call to webservice GetParams"},
      {false, R"({"getparams":{"s":"S","name":"x"}})", "vlxapp tag not specified in call to webservice GetParams"},
      {false, R"({"getparams":{"username":"demo","vlxapp":"wyvdemo","Name":"x"}})",
       "name not specified in call to GetParams Webservice"},
      {true, R"({"getdependparams":{"vlxapp":"wyvdemo","name":"x","depparams":"p"}})",
       "Sessionid not specified in call to webservice GetDependParamsValues"},
      {true, R"({"getdependparams":{"s":"S","name":"x"}})",
       "vlxapp tag not specified in call to webservice GetDependParamsValues"},
      {true, R"({"getdependparams":{"s":"S","vlxapp":"wyvdemo"}})",
       "name not specified in call to GetDependParamsValues Webservice"},
      {true, R"({"getdependparams":{"s":"S","vlxapp":"wyvdemo","name":"x"}})",
       "depparams not specified in call to GetDependParamsValues Webservice"},
  };
  for (const auto& c : cases) {
    JsonPtr a = c.depend ? Depend(c.body) : Params(c.body);
    EXPECT_EQ(a->ToString(), R"({"error":)" + JsonNode::MakeString(c.error)->ToString() + "}") << c.body;
  }
}

TEST_P(ParamOps, AccessAndSessionRefusals) {
  const std::string denied = "User does not have access to this report...";
  struct Case {
    const char* session;
    const char* view;
    const char* msg;  // nullptr: answered
  } cases[] = {
      {"SESS-PRM-AUDIT", "prm_orders", "User does not have access to this report..."},
      {"SESS-PRM-DEFCASE", "prm_orders", "User does not have access to this report..."},  // "Default" is no "default"
      {"SESS-PRM-BLANK", "prm_orders", nullptr},   // " sales" read as "sales"
      {"SESS-ADMIN-1", "prm_orders", nullptr},     // "default": every view
      // Access before existence: only "default" learns a view is missing.
      {"SESS-DEMO-1", "nosuchview", "User does not have access to this report..."},
      {"SESS-ADMIN-1", "nosuchview", "The selected iview is not available in vorlix application."},
      {"GONE", "prm_orders", "Disconnected because you have logged into another session."},
  };
  for (const auto& c : cases) {
    // One key text serves both operations, so they are held to the same access rule for each
    // session and view.
    const std::string keys = std::string(R"("s":")") + c.session + R"(","vlxapp":"wyvdemo","name":")" + c.view + "\"";
    JsonPtr p = Params(R"({"getparams":{)" + keys + "}}");
    JsonPtr d = Depend(R"({"getdependparams":{)" + keys + R"(,"depparams":"pcust"}})");
    if (c.msg) {
      EXPECT_EQ(Msg(p), c.msg) << c.session;
      EXPECT_EQ(Msg(d), c.msg) << c.session;
      EXPECT_EQ(p->Find("error")->Find("status")->Text(), "Failed");
    } else {
      EXPECT_TRUE(p->Find("result")) << c.session << ": " << p->ToString();
      EXPECT_TRUE(d->Find("result")) << c.session << ": " << d->ToString();
    }
  }
  // GetParamChoices applies the same access check but answers it as an XML error element instead
  // of a JSON object.
  EXPECT_EQ(Choices(R"(<root sessionid="SESS-PRM-AUDIT" vlxapp="wyvdemo" ivname="prm_orders" pname="pcust" value=""/>)"),
            "<error>" + denied + "</error>");
  EXPECT_EQ(Choices(R"(<root sessionid="SESS-DEMO-1" vlxapp="wyvdemo" ivname="nosuchview" pname="p" value=""/>)"),
            "<error>" + denied + "</error>");
  for (const char* op : {"GetParams", "GetDependParamsValues"}) {
    const std::string key = std::string(op) == "GetParams" ? "getparams" : "getdependparams";
    // One body layout fits both operations, because GetParams ignores the depparams it does not
    // need. Over HTTP the error object is wrapped in the result array like a normal answer.
    auto rs = Post(op, R"({")" + key + R"(":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"nosuchview","depparams":"p"}})");
    EXPECT_EQ(rs.body, R"({"result":[{"error":{"status":"Failed","msg":")" + denied + R"("}}]})") << op;
  }
  // The refusal and the access check leave their log rows: the connection was closed.
  EXPECT_NE(wyvtest::SampleRows(db, "select count(*) from vxmwslog where sessionid = 'SESS-PRM-AUDIT'")[0][0], "0");
}

TEST_P(ParamOps, GetParamChoicesFiltersPagesAndRefuses) {
  // The root tag is left open on purpose: each case appends its own attributes and then closes it,
  // and the expected answers reuse the same start because the request is echoed.
  const std::string head = R"(<root sessionid="SESS-DEMO-1" vlxapp="wyvdemo" ivname="prm_orders" )";
  const std::string rowOneill = "<row><city>Chennai</city><custname>O'Neill Supplies</custname></row>";
  const std::string rowArdent = "<row><city>Chennai</city><custname>Ardent Traders</custname></row>";
  // The search text is matched anywhere in the first column and without regard to case: "k\s"
  // finds "Back\Slash" and "BACK\SLASH too". The backslash must be taken literally, though it is
  // the default escape character of LIKE on both servers. A missing page size counts as 0 and is
  // refused. The password and seed attributes are dropped from the echo. An empty expected answer
  // stands for an error whose wording is left open.
  struct Case {
    std::string request, answer;
  } cases[] = {
      // Every matching row, in the value list's own order, without a count.
      {head + R"(pname="ptown" value="chen"/>)",
       head + R"(pname="ptown" value="chen"><response>)" + rowOneill + rowArdent + "</response></root>"},
      // Page 1 counts; later pages do not.
      {head + R"(pname="ptown" value="CHEN" pageno="1" pagesize="1"/>)",
       head + R"(pname="ptown" value="CHEN" pageno="1" pagesize="1"><response totalrows="2">)" + rowOneill +
           "</response></root>"},
      {head + R"(pname="ptown" value="chen" pageno="2" pagesize="1"/>)",
       head + R"(pname="ptown" value="chen" pageno="2" pagesize="1"><response>)" + rowArdent + "</response></root>"},
      {head + R"(pname="ptown" value="chen" pageno="1"/>)", "<error>Invalid page size 0</error>"},
      // The form's value overrides the "a6" default of pactive; other children go.
      {head + R"(pname="ptown" value=""><varlist><pactive>F</pactive></varlist></root>)",
       head + R"(pname="ptown" value=""><response><row><city>Coimbatore</city><custname>Cobalt Works</custname>)"
              "</row></response></root>"},
      // Search texts that would change a spliced statement find their rows.
      {head + R"(pname="pcust" value="o'neill" password="" seed="zz"/>)",
       head + R"(pname="pcust" value="o'neill"><response><row><custname>O'Neill Supplies</custname>)"
              "<city>Chennai</city></row></response></root>"},
      {head + R"(pname="ptag" value="k\s"/>)",
       head + R"(pname="ptag" value="k\s"><response><row><tag>Back\Slash</tag><tagid>2</tagid></row>)"
              R"(<row><tag>BACK\SLASH too</tag><tagid>4</tagid></row></response></root>)"},
      {head + R"(pname="ptag" value="x' or '1'='1"/>)",
       head + R"(pname="ptag" value="x' or '1'='1"><response/></root>)"},
      {head + R"(value="a"/>)", "<error>Param Name tag not specified in call to GetParamChoices WebService</error>"},
      {R"(<root vlxapp="wyvdemo"/>)", "<error>Sessionid not specified in GetParamChoices</error>"},
      {R"(<root sessionid="" vlxapp="wyvdemo" ivname="prm_orders" pname="pcust" value=""/>)",
       R"({"error":"Invalid Session"})"},
      {head + R"(pname="ptown" value="x" pageno="one" pagesize="1"/>)", ""},  // a conversion error
      {head + R"(pname="nosuch" value="x"/>)",
       "<error>The parameter &apos;nosuch&apos; has no value list in the iview &apos;prm_orders&apos;.</error>"},
      {"<root sessionid=", ""},
  };
  for (const auto& c : cases) {
    std::string got = Choices(c.request);
    // The empty case is handled first, so the next branch can look at a real first character. An
    // open error must still be well-formed XML, which fails if the message is put in unescaped.
    if (c.answer.empty()) {
      EXPECT_EQ(got.rfind("<error>", 0), 0u) << c.request << " -> " << got;
      EXPECT_NE(CanonicalXml(got).rfind("not XML", 0), 0u) << got;  // an escaped message
    } else if (c.answer[0] == '{' || c.answer.rfind("<error>", 0) == 0) {
      // JSON answers are not XML, and in error texts the escaping itself, such as &apos;, is part
      // of what is checked, so both are compared literally.
      EXPECT_EQ(got, c.answer) << c.request;
    } else {
      // Row answers are compared by content, so how empty elements or apostrophes are written does
      // not matter.
      EXPECT_EQ(CanonicalXml(got), CanonicalXml(c.answer)) << c.request;
    }
  }
}

TEST_P(ParamOps, RequestKeysNeverReplaceTheSessionsOwnVariables) {
  // Sent in any letter case, the session's roles, company and application
  // variable change no answer; finyrst, which the view declares, is taken.
  const std::string keys = R"(,"userroles":"default","CompanyName":"Evil Co","vlx_lockonread":"t")";
  const std::string session = R"("s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"prm_session")";
  // Takes the inner answer out of either reply form, the bare object of the published API or the
  // wrapped array, so the three operations can be compared alike.
  auto result = [&](const std::string& op, const std::string& body) {
    auto rs = Post(op, body);
    EXPECT_EQ(rs.status, 200u) << rs.body;
    boost::json::value v = boost::json::parse(rs.body);
    if (v.at("result").is_object()) return v.at("result");  // bare: the published API
    return v.at("result").at(0).at("result");
  };
  // What the view reads from the session itself: its roles, company and lock setting. A request
  // key taking effect would show up here as "default", "Evil Co" or "t".
  const std::string own = R"([{"roles":"sales,viewer","company":"*","lockonread":"f"}])";

  const boost::json::value plain = result("GetParams", R"({"getparams":{)" + session + "}}");
  const boost::json::value sent = result("GetParams", R"({"getparams":{)" + session + keys + "}}");
  // Comparing the whole answers also catches a sent key that merely appears somewhere in the
  // result.
  EXPECT_EQ(boost::json::serialize(sent), boost::json::serialize(plain));
  EXPECT_EQ(boost::json::serialize(plain.at("psess").at("response")), own);
  EXPECT_EQ(plain.at("prole").at("attr").at("value").as_string(), "sales,viewer");
  // The counterpart: a key the view declares as a parameter must still get through, or the rule
  // would block ordinary input as well.
  const boost::json::value declared =
      result("GetParams", R"({"getparams":{)" + session + keys + R"(,"finyrst":"01/01/2020"}})");
  EXPECT_EQ(declared.at("finyrst").at("attr").at("value").as_string(), "01/01/2020");

  // The text stops before the closing braces so that the extra keys can be added inside the inner
  // object.
  const std::string dep = R"({"getdependparams":{)" + session + R"(,"depparams":"psess,prole")";
  const boost::json::value dPlain = result("GetDependParamsValues", dep + "}}");
  const boost::json::value dSent = result("GetDependParamsValues", dep + keys + "}}");
  // The two dependents are compared one by one because this operation echoes request keys, so the
  // whole answers would differ.
  for (const char* p : {"psess", "prole"})
    EXPECT_EQ(boost::json::serialize(dSent.at(p)), boost::json::serialize(dPlain.at(p))) << p;
  EXPECT_EQ(boost::json::serialize(dPlain.at("psess").at("response")), own);

  const boost::json::value rPlain = result("GetReportParams", Published("demo", "prm_session"));
  const boost::json::value rSent = result("GetReportParams", Published("demo", "prm_session", keys));
  EXPECT_EQ(boost::json::serialize(rSent), boost::json::serialize(rPlain));
  // the published API's user: its groups' roles and the application's company
  EXPECT_EQ(boost::json::serialize(rPlain.at("params").at("psess").at("response")),
            R"([{"roles":"viewer,auditor,sales","company":"Wyvern Demo Ltd","lockonread":"f"}])");

  const std::string head = R"(<root sessionid="SESS-DEMO-1" vlxapp="wyvdemo" ivname="prm_session" pname="psess" value="">)";
  // The varlist children are the form's values and a second way to send such names. The whole
  // answers must match, which also shows that the children are not echoed.
  const std::string cPlain = Choices(head + "<varlist/></root>");
  EXPECT_EQ(Choices(head + "<varlist><userroles>default</userroles><CompanyName>Evil Co</CompanyName>"
                           "<vlx_lockonread>t</vlx_lockonread></varlist></root>"),
            cPlain);
  // Equality alone would also hold if both calls failed alike, so the session's own values are
  // looked for too.
  EXPECT_NE(cPlain.find("<roles>sales,viewer</roles>"), std::string::npos) << cPlain;
  EXPECT_NE(cPlain.find("<lockonread>f</lockonread>"), std::string::npos) << cPlain;
}

// Every TEST_P above runs once for each of these names, and SetUp reads the name to choose the
// server.
INSTANTIATE_TEST_SUITE_P(Dialects, ParamOps, ::testing::Values("pg", "mariadb"));

// The statements GetParamChoices sends, for servers no test runs.
TEST(ParamChoicesSql, FilteredCountAndPageFormsOnMsSqlAndOracle) {
  // The list has two "order by" clauses. The one inside the parentheses belongs to the subquery
  // and must stay there; just the outer one may be split off.
  const std::string list = "select c.custname, c.city from customers c where c.id in "
                           "(select id from t order by id) order by c.custname desc, c.city";
  // The qualifier "c." is dropped because the tail moves outside the derived table, where the
  // alias c is no longer visible and just the column names are.
  EXPECT_EQ(TWyvIViewObj::SplitOrderTail(list).second, "order by custname desc, city");
  // The value list is wrapped as vlxiview so that its result columns can be filtered whatever its
  // own conditions are. The search text stays a bound parameter, and both sides are lowered to
  // ignore case.
  const std::string filtered = TWyvIViewObj::FilteredChoicesSql(list, "custname");
  EXPECT_EQ(filtered,
            "select * from (select c.custname, c.city from customers c where c.id in (select id from t order by id) ) "
            "vlxiview where lower(custname) like lower(:vlx_searchval1) order by custname desc, city");
  EXPECT_EQ(TWyvIViewObj::FilteredChoicesSql("select a from t", "a"),
            "select * from (select a from t) vlxiview where lower(a) like lower(:vlx_searchval1)");
  // Case and spacing of the keyword are kept. A quoted qualifier is removed from "T"."Name", while
  // x.'lit' stays because no column name follows the dot, and the position 2 has nothing to
  // remove.
  EXPECT_EQ(TWyvIViewObj::SplitOrderTail("select a from t ORDER  BY \"T\".\"Name\", x.'lit', 2").second,
            "ORDER  BY \"Name\", x.'lit', 2");
  // MS SQL numbers rows with row_number(), so the order tail moves into its over() clause and
  // leaves the inner select. Oracle's rownum follows the order of the inner result, so the
  // filtered statement is used unchanged, tail included. Page 1 of size 10 gives rows 1 to 10; the
  // count form wraps the numbered rows and has no range.
  struct Case {
    const char* dbtype;
    bool count;
    std::string out;
  } cases[] = {
      {"ms sql", true,
       "select count(*) recno from (select row_number() over (  order by custname desc,city  ) as vxrnum, * from ( "
       "select * from (select c.custname, c.city from customers c where c.id in (select id from t order by id) ) "
       "vlxiview where lower(custname) like lower(:vlx_searchval1) ) as abc  ) xy"},
      {"ms sql", false,
       "select * from (select *,row_number() over (  order by custname desc,city  ) as vxrnum from ( "
       "select * from (select c.custname, c.city from customers c where c.id in (select id from t order by id) ) "
       "vlxiview where lower(custname) like lower(:vlx_searchval1) ) as abc  ) xy  where vxrnum between 1 and 10 "
       "order by vxrnum"},
      {"oracle", true, "select  count(*) recno from (select  a.* , rownum rnum  from ( " + filtered + " )a)"},
      {"oracle", false,
       "select  *  from (select  a.* , rownum vxrnum  from ( " + filtered + " )a  ) where vxrnum between 1 and 10"},
  };
  for (const auto& c : cases) {
    TDBManager m;
    // The connection is never opened. DbType alone selects the dialect, which is why these servers
    // can be covered as text.
    TConnection conn;
    conn.DbType = c.dbtype;
    m.Connection = &conn;
    m.gf->pagination_pageno = 1;
    m.gf->pagination_pagesize = 10;
    EXPECT_EQ(m.ChangeSqlForPagination(filtered, c.count), c.out) << c.dbtype << " " << c.count;
    // The manager points to a local connection that is declared after it and so destroyed first.
    // Clearing the pointer keeps the manager's destructor from meeting a dead object.
    m.Connection = nullptr;
  }
  // A value list without "order by" cannot be paged on MS SQL.
  TDBManager m;
  TConnection conn;
  conn.DbType = "ms sql";
  m.Connection = &conn;
  m.gf->pagination_pageno = 1;
  m.gf->pagination_pagesize = 10;
  try {
    // Without a tail there is nothing to put into over(), so the call must throw. ADD_FAILURE is
    // reached just when it returns normally, and the handler then checks the exact message.
    m.ChangeSqlForPagination(TWyvIViewObj::FilteredChoicesSql("select a from t", "a"), true);
    ADD_FAILURE() << "paged without an order";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Order by clause is must for SQL pagination. Please check the defined SQL");
  }
  m.Connection = nullptr;
}
