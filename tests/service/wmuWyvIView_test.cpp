// The web module and the REST layer, driven with hand-built requests: the
// "userauthkey" mark, routing, wrapping, the test pages, the redirect and
// the static files that must never be served.
#include "service/wmuWyvIView.h"

#include "service/platform/uDSRestServer.h"
#include "common/uVlxText.h"
#include "service/uWyvIRest.h"
#include "session/uAPILogging.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using wyv::TWebRequest;
using wyv::TWebResponse;

namespace {

// A private copy of the fixture web root, so that the proxy file written by
// the module never lands in the source tree.
class WebModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("wyv-h5-webroot-" + wyv::TDSSession::GenerateSessionId().substr(0, 12));
    fs::copy(fs::path(WYV_FIXTURES_DIR) / "service" / "webroot", root_, fs::copy_options::recursive);
    // The library file stands in for the .so whose age the proxy is compared with.
    libFile_ = root_ / "libfake.so";
    std::ofstream(libFile_) << "x";
    TWyvIViewREST::Register(server_);
    settings_.LibraryFolder = root_;
    settings_.LibraryFile = libFile_;
    settings_.Server = &server_;
    settings_.LogRequest = [this](const TWebRequest& rq, TWebResponse&) {
      logged_.push_back(rq.PathInfo);
      wyv::TAPIRequestRecord r;
      r.noted = true;
      r.url = rq.PathInfo;
      r.requeststring = rq.Content;
      return r;
    };
    module_ = std::make_unique<TWebModule1>(settings_);
  }
  void TearDown() override {
    module_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  TWebResponse Call(const std::string& method, const std::string& path, const std::string& body = "",
                    const std::string& remote = "127.0.0.1") {
    TWebRequest rq;
    rq.Method = method;
    rq.RawPathInfo = path;
    if (!wyv::PercentDecode(path, rq.PathInfo)) rq.PathInfo = path;  // the router sees the raw escape
    rq.Content = body;
    rq.RemoteAddr = remote;
    rq.Host = "example.test:8080";
    rq.ServerPort = "8080";
    TWebResponse rs;
    module_->Dispatch(rq, rs);
    return rs;
  }

  fs::path root_, libFile_;
  wyv::TDSServer server_;
  TWebModuleSettings settings_;
  std::unique_ptr<TWebModule1> module_;
  std::vector<std::string> logged_;
};

const std::string kRest = "/datasnap/rest/TWyvIViewREST/";

}  // namespace

TEST(IsCallFromNRP, MarksOnlyTheUserAuthKeyFormOfTheOperation) {
  struct Case {
    const char* body;
    const char* op;
    bool marked;
  } cases[] = {
      {R"({"getreport":{"userauthkey":"k"}})", "getreport", true},
      {R"({"getreport":{"a":1,"b":{},"userauthkey":"k"}})", "getreport", true},  // last pair
      {R"({"GetReport":{"userauthkey":"k"}})", "getreport", false},             // key case
      {R"({"getreport":{"a":1},"userauthkey":"k"})", "getreport", false},       // top level
      {R"({"getreport":{"UserAuthKey":"k"}})", "getreport", false},
      {R"({"getreport":"userauthkey"})", "getreport", false},
      {R"({"other":{"userauthkey":"k"},"getreport":{"userauthkey":"k"}})", "getreport", false},
      {R"([{"getreport":{"userauthkey":"k"}}])", "getreport", false},
      {"{}", "getreport", false},
      {"not json", "getreport", false},
      {"", "getreport", false},
      {R"({"":{"userauthkey":"k"}})", "", false},  // a path ending in "/"
  };
  for (const auto& c : cases) EXPECT_EQ(IsCallFromNRP(c.body, c.op), c.marked) << c.body;
  EXPECT_EQ(LastPathSegment("/datasnap/rest/TWyvIViewREST/GetReport"), "GetReport");
  EXPECT_EQ(LastPathSegment("/a/"), "");
  EXPECT_EQ(LastPathSegment("plain"), "plain");
}


// The view object's interface is in the process's registry once the
// library is loaded: nothing here registers it.
TEST(InvokeRegistry, WyvIViewIsRegisteredAtLoad) {
  std::optional<wyv::TInvokableInterface> i = wyv::InvRegistry().Find("wyviview");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->Name, "WyvIView");
  EXPECT_EQ(i->Namespace + i->WSDL + i->SOAPAction, "");
  auto kind = [](wyv::TInvokeKind k) {
    return k == wyv::TInvokeKind::JsonObject ? "object" : k == wyv::TInvokeKind::Text ? "text" : "wide text";
  };
  std::string ops;
  for (const auto& o : i->Operations) ops += o.Name + "(" + kind(o.Argument) + "):" + kind(o.Result) + ";";
  EXPECT_EQ(ops,
            "GetIView(object):object;GetLView(object):object;GetParams(object):object;"
            "GetDependParamsValues(object):object;GetParamChoices(text):wide text;SaveAsExcel(text):text;"
            "POSTAvailable(text):text;SaveCustomizeView(text):wide text;DeleteCustomizeView(text):wide text;"
            "GetCustomizeViews(text):wide text;GetReportParams(object):object;GetReport(object):object;");
  // A second registration of a name replaces the first; lookups from many
  // threads at once see one or the other, whole.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < 200; ++k) {
        wyv::TInvokableInterface x;
        x.Name = "WyvTestIntf";
        x.Operations.assign(static_cast<std::size_t>(t + 1), {"Op", wyv::TInvokeKind::Text, wyv::TInvokeKind::Text});
        wyv::InvRegistry().RegisterInterface(x);
        auto seen = wyv::InvRegistry().Find("wyvtestintf");
        ASSERT_TRUE(seen);
        ASSERT_GE(seen->Operations.size(), 1u);
        ASSERT_LE(seen->Operations.size(), 4u);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> names = wyv::InvRegistry().Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "WyvTestIntf"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "WyvIView"), 1);
  EXPECT_FALSE(wyv::InvRegistry().Find("NoSuchIntf"));
}
TEST_F(WebModuleTest, TextMethodsAnswerInsideTheResultWrapper) {
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    const char* answer;
  } cases[] = {
      {"GET", kRest + "ReverseString/abc", "", R"({"result":["cba"]})"},
      {"GET", kRest + "reversestring/h%C3%A9llo", "", "{\"result\":[\"oll\xc3\xa9h\"]}"},
      {"GET", kRest + "EchoString/abc", "", R"({"result":["abc"]})"},
      {"GET", kRest + "ECHOSTRING/a%2Fb%22", "", R"({"result":["a/b\""]})"},
      {"GET", "/DataSnap/REST/twyviviewrest/EchoString/x", "", R"({"result":["x"]})"},
      {"POST", kRest + "POSTAvailable", "anything at all", R"({"result":["true"]})"},
      {"POST", kRest + "postavailable/seg", "", R"({"result":["true"]})"},
  };
  for (const auto& c : cases) {
    auto rs = Call(c.method, c.path, c.body);
    EXPECT_EQ(rs.StatusCode, 200) << c.path;
    EXPECT_EQ(rs.Body(), c.answer) << c.path;
    EXPECT_EQ(rs.ContentType, "application/json");
  }
}

TEST_F(WebModuleTest, UserAuthKeyFormIsAnsweredBareAndEveryOtherFormWrapped) {
  auto bare = Call("POST", kRest + "GetReport", R"({"getreport":{"name":"r","userauthkey":"k"}})");
  auto wrapped = Call("POST", kRest + "GetReport", R"({"GetReport":{"name":"r","userauthkey":"k"}})");
  auto v = boost::json::parse(bare.Body());
  ASSERT_EQ(v.at("status"), "failed") << bare.Body();
  auto w = boost::json::parse(wrapped.Body());
  ASSERT_TRUE(w.as_object().contains("result")) << wrapped.Body();
  EXPECT_EQ(w.at("result").as_array().at(0), v);
  // The mark belongs to one request: the next one on the same module is wrapped.
  auto next = Call("POST", kRest + "GetIView", R"({"getiview":{"s":"x"}})");
  EXPECT_TRUE(boost::json::parse(next.Body()).as_object().contains("result"));
  EXPECT_EQ(logged_.size(), 3u);
}

TEST_F(WebModuleTest, UnknownClassesMethodsAndBadBodiesAnswerJsonErrors) {
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
  } cases[] = {
      {"POST", kRest + "SaveAsExcel", "{}", 404},      // unpublished operation
      {"POST", kRest + "GetParamChoices", "{}", 404},
      {"POST", kRest + "EchoString/abc", "", 404},     // text methods answer GET only
      {"GET", kRest + "GetIView", "", 404},            // view operations answer POST only
      {"GET", "/datasnap/rest/TOther/EchoString/a", "", 404},
      {"GET", "/datasnap/rest/TWyvIViewREST", "", 404},
      {"GET", "/datasnap/other", "", 404},
      {"POST", kRest + "GetIView", "{not json", 400},
      {"POST", kRest + "GetIView", "[1,2]", 400},
      {"GET", kRest + "EchoString/%zz", "", 400},
  };
  for (const auto& c : cases) {
    auto rs = Call(c.method, c.path, c.body);
    EXPECT_EQ(rs.StatusCode, c.status) << c.method << " " << c.path;
    auto v = boost::json::parse(rs.Body());
    EXPECT_TRUE(v.as_object().at("error").is_string()) << rs.Body();
  }
}

TEST_F(WebModuleTest, ViewOperationsAreRegisteredAndAnswerEnvelopes) {
  // The view and parameter operations check their keys before anything else.
  struct Case {
    const char* op;
    const char* answer;
  } cases[] = {
      {"GetIView", R"({"result":[{"error":"Sessionid not specified in call to webservice getIView"}]})"},
      {"GetLView", R"({"result":[{"error":"Sessionid not specified in call to webservice getLView"}]})"},
      {"GetReport",
       R"({"result":[{"status":"failed","result":"The 'token' is not specified in the getreport API request."}]})"},
      {"GetParams", R"({"result":[{"error":"Sessionid not specified in call to webservice GetParams"}]})"},
      {"GetDependParamsValues",
       R"({"result":[{"error":"Sessionid not specified in call to webservice GetDependParamsValues"}]})"},
      {"GetReportParams",
       R"({"result":[{"status":"failed","result":"The 'token' is not specified in the getreportparams API request."}]})"},
  };
  for (const auto& c : cases) {
    auto rs = Call("POST", kRest + c.op, "");
    EXPECT_EQ(rs.StatusCode, 200) << c.op;
    EXPECT_EQ(rs.Body(), c.answer) << c.op;
  }
}

// The record LogRequest answers travels with its request into the REST call,
// and no further: a request that was not logged sees an empty record.
TEST_F(WebModuleTest, EachCallGetsTheRecordOfItsOwnRequest) {
  wyv::TDSServerClass probe("TRecordProbe");
  probe.AddMethod("updateRecord", wyv::TDSArgKind::Text, [](wyv::TDSCall& call) {
    return wyv::JsonNode::MakeString(call.ApiRecord.url + "|" + call.ApiRecord.requeststring + "|" +
                                     (call.ApiRecord.noted ? "noted" : "not noted"));
  });
  server_.AddClass(std::move(probe));
  const std::string path = "/datasnap/rest/TRecordProbe/Record";
  EXPECT_EQ(Call("POST", path, "first").Body(), R"({"result":[")" + path + R"(|first|noted"]})");
  EXPECT_EQ(Call("POST", path, "second").Body(), R"({"result":[")" + path + R"(|second|noted"]})");
  settings_.LogRequest = nullptr;
  EXPECT_EQ(Call("POST", path, "third").Body(), R"({"result":["||not noted"]})");
}

// The call reads the whole body as JSON, whatever of it the log record
// parsed for its own text: a body whose logged head is JSON but which goes
// on past it with more than blanks is refused, and one that is whole JSON
// reaches the call as written.
TEST_F(WebModuleTest, CallsParseTheWholeBodyWhateverTheLogRecordParsed) {
  wyv::TDSServerClass probe("TBodyProbe");
  probe.AddMethod("updateBody", wyv::TDSArgKind::JsonObject,
                  [](wyv::TDSCall& call) { return wyv::JsonNode::MakeString(call.Json->ToString()); });
  server_.AddClass(std::move(probe));
  settings_.LogRequest = [](const TWebRequest& rq, TWebResponse&) {
    std::string_view content = rq.Content;
    content = content.substr(0, wyv::Utf8BytePrefix(content, wyv::kLoggedBodyBytes));
    return GetAPILogHandler().LogRequest(
        wyv::TAPIRequestInfo{rq.Method, rq.PathInfo, rq.Query, rq.RemoteAddr, rq.ContentType, std::string(content)});
  };
  const std::string path = "/datasnap/rest/TBodyProbe/Body";
  const std::string head = R"({"a":{"s":"x","n":1.50,"l":[true,null]}})";
  const std::string pad(wyv::kLoggedBodyBytes, ' ');
  struct Case {
    std::string body;
    int status;
    std::string answer;  // the call's view of the body, when it answers
  } cases[] = {
      {head, 200, head},
      {head + pad, 200, head},
      {head + pad + "x", 400, ""},
      {head + pad + R"({"b":2})", 400, ""},
      {"[1,2]", 400, ""},
  };
  for (const auto& c : cases) {
    auto rs = Call("POST", path, c.body);
    ASSERT_EQ(rs.StatusCode, c.status) << c.body.size() << " " << rs.Body().substr(0, 200);
    if (c.status != 200) continue;
    auto v = boost::json::parse(rs.Body());
    EXPECT_EQ(v.at("result").at(0).as_string(), c.answer);
  }
}

TEST_F(WebModuleTest, DefaultRouteShowsTheTestPageOrRedirects) {
  for (const char* path : {"", "/"}) {
    auto rs = Call("GET", path);
    EXPECT_EQ(rs.StatusCode, 200);
    EXPECT_EQ(rs.ContentType, "text/html; charset=utf-8");
    // Tags are case-blind, every value is escaped, an unknown tag is emptied.
    EXPECT_EQ(rs.Content,
              "<html>|8080|example.test:8080|TWyvIViewREST|false|/js/serverfunctions.js|"
              "<div><a href=\"/ServerFunctionInvoker\" target=\"_blank\">Server Functions</a></div>||</html>\n");
  }
  auto rs = Call("GET", "/x");
  EXPECT_EQ(rs.StatusCode, 302);
  EXPECT_EQ(rs.Header("Location"), "/");
  EXPECT_EQ(Call("GET", "/ReverseString").StatusCode, 200);
}

TEST_F(WebModuleTest, ServerFunctionInvokerIsForLoopbackCallersOnly) {
  for (const char* addr : {"127.0.0.1", "::1", "0:0:0:0:0:0:0:1"}) {
    auto rs = Call("GET", "/ServerFunctionInvoker", "", addr);
    EXPECT_EQ(rs.Content, "<html>invoker TWyvIViewREST</html>\n") << addr;
  }
  for (const char* addr : {"10.0.0.5", "127.0.0.2", "::ffff:127.0.0.1", ""}) {
    auto rs = Call("GET", "/ServerFunctionInvoker", "", addr);
    EXPECT_EQ(rs.StatusCode, 302) << addr;  // disabled: falls to the default route
    auto page = Call("GET", "/", "", addr);
    EXPECT_EQ(page.Content.find("ServerFunctionInvoker"), std::string::npos) << addr;
  }
}

TEST_F(WebModuleTest, StaticFilesOnlyBelowTheRootNeverTemplatesNeverOtherTypes) {
  fs::create_symlink(fs::temp_directory_path(), root_ / "css" / "out");
  fs::create_symlink(root_ / "vxapps.xml", root_ / "css" / "alias.css");  // a served name for a file that is not
  {
    std::ofstream(fs::temp_directory_path() / "wyv-h5-outside.html") << "outside";
  }
  auto ok = Call("GET", "/css/site.css");
  EXPECT_EQ(ok.StatusCode, 200);
  EXPECT_EQ(ok.ContentType, "text/css");  // kept: only JSON answers get the JSON type
  EXPECT_EQ(ok.Content, "body{}\n");
  EXPECT_EQ(Call("GET", "/page.HTML").StatusCode, 302);  // no such file on a case-sensitive disk
  EXPECT_EQ(Call("GET", "/page.html").Content, "<html>page</html>\n");
  const char* refused[] = {
      "/templates/ReverseString.html", "/Templates/ReverseString.html", "/TEMPLATES/ServerFunctionInvoker.html",
      "//templates/ReverseString.html", "/./templates/ReverseString.html", "/css/../templates/ReverseString.html",
      "/%2e%2e/%2e%2e/etc/passwd.html", "/../page.html", "/css/out/wyv-h5-outside.html", "/vxapps.xml",
      "/libfake.so", "/page.html%00.css", "/css\\..\\page.html", "/css/alias.css",
  };
  for (const char* p : refused) {
    auto rs = Call("GET", p);
    EXPECT_NE(rs.StatusCode, 200) << p;
    EXPECT_EQ(rs.Content.find("<#"), std::string::npos) << p;
    EXPECT_EQ(rs.Content.find("secret"), std::string::npos) << p;
    EXPECT_EQ(rs.Content.find("outside"), std::string::npos) << p;
  }
  fs::remove(fs::temp_directory_path() / "wyv-h5-outside.html");
}

TEST_F(WebModuleTest, ProxyFileIsWrittenWhenMissingOrOlderThanTheLibrary) {
  fs::path js = root_ / "js" / "serverfunctions.js";
  auto rs = Call("GET", "/js/serverfunctions.js");
  ASSERT_EQ(rs.StatusCode, 200);
  EXPECT_EQ(rs.ContentType, "text/javascript");
  EXPECT_NE(rs.Content.find("TWyvIViewREST.prototype.GetIView"), std::string::npos);
  EXPECT_NE(rs.Content.find("TWyvIViewREST.prototype.ReverseString"), std::string::npos);
  // Newer than the library: left alone.
  { std::ofstream(js) << "// mine"; }
  fs::last_write_time(libFile_, fs::last_write_time(js) - std::chrono::hours(1));
  EXPECT_EQ(Call("GET", "/js/serverfunctions.js").Content, "// mine");
  // Older than the library: written again.
  fs::last_write_time(libFile_, fs::last_write_time(js) + std::chrono::hours(1));
  EXPECT_NE(Call("GET", "/js/serverfunctions.js").Content.find("TWyvIViewREST"), std::string::npos);
}

TEST(TDSSession, SessionIdsAreRandomHexSafeForNames) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = wyv::TDSSession::GenerateSessionId();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

namespace {

TEST(WebLayerError, IsOneOfTheSystemsOwnFailures) {
  try {
    throw wyv::EWebError("Template not found");
  } catch (const EVlxError& e) {
    EXPECT_STREQ(e.what(), "Template not found");
  } catch (...) {
    ADD_FAILURE() << "not an EVlxError";
  }
}

}  // namespace
