// Outside API calls against a loopback HTTPS server with its own test CA:
// method mapping, headers, basic authentication, body parameters, the query,
// time-out, redirects, and refusal of an untrusted certificate.
#include "business/uMarvoApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "business/uBusinessError.h"
#include "common/uJsonTree.h"
#include "uTlsTestServer.h"

namespace {

using wyv::EApiError;
using wyv::TApiCall;
using wyv::TApiClient;
using wyv::TApiOptions;
using wyvtest::HttpRequest;
using wyvtest::HttpResponse;

// Puts the request into plain text: method and target on the first line, one "name=value" line for
// each header, a blank line, then the body. The tests cut the answer at the first "\n\n" to get
// the body alone.
std::string EchoOf(const HttpRequest& rq) {
  std::string s = rq.method + " " + rq.target + "\n";
  for (const auto& [k, v] : rq.headers) s += k + "=" + v + "\n";
  return s + "\n" + rq.body;
}

class ApiCall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // a timed-out client leaves the server writing
    // The process id in the name keeps test processes that run side by side from overwriting each
    // other's CA file.
    caFile_ = ::testing::TempDir() + "h7_api_ca_" + std::to_string(getpid()) + ".pem";
    // The server comes before base_ because its port is known only once it exists. Handle reads
    // base_ for its redirects, so no request may be sent before SetUp ends.
    server_ = std::make_unique<wyvtest::TlsTestServer>(caFile_, [this](const HttpRequest& rq) {
      return Handle(rq);
    });
    base_ = "https://127.0.0.1:" + std::to_string(server_->port());
  }
  void TearDown() override { std::remove(caFile_.c_str()); }

  // Picks the answer by the path without its query; a target without '?' is taken whole, as find
  // then gives npos.
  HttpResponse Handle(const HttpRequest& rq) {
    HttpResponse rs;
    const std::string path = rq.target.substr(0, rq.target.find('?'));
    if (path == "/lines") {
      rs.body = "a\nb";
    } else if (path == "/missing") {
      rs.code = 404;
      rs.reason = "Not Found";
      rs.body = "{\"error\":\"no such thing\"}";
    } else if (path == "/slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      rs.body = "late";
    } else if (path == "/huge") {
      // 33,554,432 + 10 bytes, so the answer is just ten bytes over the 32 MB limit.
      rs.body.assign((32u << 20) + 10, 'x');
    } else if (path == "/jump-same") {
      rs.code = 302;
      rs.reason = "Found";
      rs.headers["Location"] = base_ + "/echo";
    } else if (path == "/jump-other") {
      rs.code = 307;
      rs.reason = "Temporary Redirect";
      // Same server and port under another host name, so the client sees a change of host while
      // the echo still shows what it sent.
      rs.headers["Location"] = "https://localhost:" + std::to_string(server_->port()) + "/echo";
    } else if (path.rfind("/hop/", 0) == 0) {
      // "/hop/N" sends on to "/hop/N-1"; "/hop/0" answers.
      const int n = std::stoi(path.substr(5));
      // Counts each request of the chain, the final "/hop/0" included: a start at "/hop/N"
      // followed to its end makes N + 1.
      ++hops_;
      if (n == 0) {
        rs.body = "arrived";
      } else {
        rs.code = 302;
        rs.reason = "Found";
        rs.headers["Location"] = base_ + "/hop/" + std::to_string(n - 1);
      }
    } else if (path == "/jump-file") {
      rs.code = 302;
      rs.reason = "Found";
      rs.headers["Location"] = "file:///etc/passwd";
    } else {
      // "/echo" has no branch of its own; each path not named above is echoed.
      rs.body = EchoOf(rq);
    }
    return rs;
  }

  // Builds a new client for each call and reads timeout_ at that moment, so a test sets timeout_
  // before calling.
  std::string Call(TApiCall c) {
    TApiClient client(c, TApiOptions{timeout_, caFile_, nullptr});
    return client.Perform();
  }
  TApiCall At(const std::string& path) {
    TApiCall c;
    c.UrlStr = base_ + path;
    return c;
  }

  std::string caFile_, base_, timeout_;
  std::atomic<int> hops_{0};
  // Declared last so that it is destroyed first, while base_ and hops_, which Handle uses, still
  // exist.
  std::unique_ptr<wyvtest::TlsTestServer> server_;
};

// Case does not matter for the given method, and what is not get, put or patch goes out as POST,
// "delete" and an empty method included.
TEST_F(ApiCall, MethodMapping) {
  struct Case { const char* given; const char* sent; };
  const std::vector<Case> cases = {{"GET", "GET"},    {"Get", "GET"},   {"get", "GET"},
                                   {"put", "PUT"},    {"PATCH", "PATCH"}, {"delete", "POST"},
                                   {"post", "POST"},  {"", "POST"}};
  for (const auto& c : cases) {
    TApiCall call = At("/echo");
    call.ServiceMethod = c.given;
    std::string answer = Call(call);
    EXPECT_EQ(answer.substr(0, answer.find(' ')), c.sent) << c.given;
  }
}

TEST_F(ApiCall, HeadersAcceptAndDefaultContentType) {
  TApiCall call = At("/echo");
  std::string plain = Call(call);
  EXPECT_NE(plain.find("content-type=application/json\n"), std::string::npos);
  EXPECT_NE(plain.find("accept=*/*\n"), std::string::npos);
  EXPECT_NE(plain.find("user-agent=Vorlix\n"), std::string::npos);

  // "contenttype" without a hyphen sets Content-Type and replaces the JSON default instead of
  // adding a second header. The quotes keep "a,b" together as one value, where a bare comma would
  // start the next header.
  call.HeaderStr = "contenttype=text/plain,X-Source=abc,accept=text/csv,\"X-List=a,b\"";
  std::string answer = Call(call);
  EXPECT_NE(answer.find("content-type=text/plain\n"), std::string::npos);
  EXPECT_EQ(answer.find("application/json"), std::string::npos);
  EXPECT_NE(answer.find("x-source=abc\n"), std::string::npos);
  EXPECT_NE(answer.find("accept=text/csv\n"), std::string::npos);
  EXPECT_NE(answer.find("x-list=a,b\n"), std::string::npos);
}

TEST_F(ApiCall, BasicAuthenticationBodyParamsAndQuery) {
  TApiCall call = At("/echo");
  // The blanks around the type are ignored, and a missing password still leaves the colon after
  // the user name.
  call.AuthStr = "Type= Basic Auth ,username=u";
  EXPECT_NE(Call(call).find("authorization=Basic dTo=\n"), std::string::npos);  // "u:"
  call.AuthStr = "Type=Bearer,username=u,password=p";
  EXPECT_EQ(Call(call).find("authorization="), std::string::npos);

  call = At("/echo");
  call.ReqStr = "{\"x\":1}";
  EXPECT_EQ(Call(call).substr(Call(call).find("\n\n") + 2), "{\"x\":1}");
  // ReqStr is still set here, yet the body is "a=1&b=2": body parameters win over it. The
  // contenttype item leaves the list and becomes the header.
  call.BodyParamStr = "a=1, b=2 contenttype=application/x-www-form-urlencoded";
  std::string answer = Call(call);
  EXPECT_EQ(answer.substr(answer.find("\n\n") + 2), "a=1&b=2");
  EXPECT_NE(answer.find("content-type=application/x-www-form-urlencoded\n"), std::string::npos);

  call = At("/echo");
  call.ServiceMethod = "get";
  // The blank becomes %20 and the two UTF-8 bytes become %C3%A9, but the %41 already escaped stays
  // as it is and does not turn into %2541.
  call.ParamStr = "a=1&b=x y&c=\xC3\xA9&d=%41";
  answer = Call(call);
  // A GET answer comes back with CRLF line ends, so the request line stops at '\r'; the first
  // blank would cut it after the method.
  EXPECT_EQ(answer.substr(0, answer.find('\r')), "GET /echo?a=1&b=x%20y&c=%C3%A9&d=%41");
}

TEST_F(ApiCall, GetAnswerComesBackAsCrLfLines) {
  TApiCall call = At("/lines");
  call.ServiceMethod = "get";
  // The last line gets a CRLF too, though the server sent none after "b"; the POST below returns
  // the same bytes unchanged.
  EXPECT_EQ(Call(call), "a\r\nb\r\n");
  call.ServiceMethod = "post";
  EXPECT_EQ(Call(call), "a\nb");
}

TEST_F(ApiCall, ErrorStatusKeepsStatusLineAndBody) {
  try {
    Call(At("/missing"));
    FAIL() << "no error";
  } catch (const EApiError& e) {
    EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(e.Body, "{\"error\":\"no such thing\"}");
  }
}

TEST_F(ApiCall, TimeOutFromTheSetting) {
  timeout_ = "300";
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Call(At("/slow")), EApiError);
  // The server waits 1500 ms before it answers, so ending under 1400 ms shows that the client gave
  // up by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  // A setting that is not a number fails the call, even though "/echo" answers without delay.
  timeout_ = "soon";
  EXPECT_THROW(Call(At("/echo")), EApiError);
}

TEST_F(ApiCall, RedirectsKeepCredentialsOnlyOnTheSameHost) {
  TApiCall call = At("/jump-same");
  call.ServiceMethod = "get";
  call.AuthStr = "Type=basic auth,username=u,password=p";
  call.HeaderStr = "X-Api-Key=k1,X-Plain=v";
  std::string same = Call(call);
  EXPECT_NE(same.find("GET /echo"), std::string::npos);
  EXPECT_NE(same.find("authorization=Basic"), std::string::npos);
  EXPECT_NE(same.find("x-api-key=k1"), std::string::npos);

  call.UrlStr = base_ + "/jump-other";
  std::string other = Call(call);
  EXPECT_NE(other.find("host=localhost:"), std::string::npos);
  EXPECT_EQ(other.find("authorization="), std::string::npos);
  EXPECT_EQ(other.find("x-api-key="), std::string::npos);
  // An ordinary header still travels to the other host; only the credentials are dropped.
  EXPECT_NE(other.find("x-plain=v"), std::string::npos);

  call.UrlStr = base_ + "/jump-file";
  EXPECT_THROW(Call(call), EApiError);
}

TEST_F(ApiCall, FifteenRedirectsAreFollowedAndTheSixteenthIsRefused) {
  TApiCall call = At("/hop/15");
  call.ServiceMethod = "get";
  EXPECT_NE(Call(call).find("arrived"), std::string::npos);
  // Fifteen redirects take sixteen requests, from "/hop/15" down to "/hop/0".
  EXPECT_EQ(hops_.load(), 16);
  hops_ = 0;
  call.UrlStr = base_ + "/hop/16";
  try {
    Call(call);
    FAIL() << "a sixteenth redirect was followed";
  } catch (const EApiError& e) {
    EXPECT_STREQ(e.what(), "Too many redirects");
  }
  // Again sixteen requests, "/hop/16" to "/hop/1": the sixteenth redirect points to "/hop/0",
  // which is never asked for.
  EXPECT_EQ(hops_.load(), 16);
}

TEST_F(ApiCall, HeaderLineBreaksAndHugeAnswersAreRefused) {
  TApiCall call = At("/echo");
  call.HeaderStr = "X-A=1\r\nX-Injected: 2";
  // The constructor itself throws, so the bad header is refused before Perform could send
  // anything.
  EXPECT_THROW(TApiClient(call, TApiOptions{}), EApiError);
  try {
    Call(At("/huge"));
    FAIL() << "no error";
  } catch (const EApiError& e) {
    EXPECT_STREQ(e.what(), "The answer is larger than 32 MB");
  }
}

TEST_F(ApiCall, UntrustedCertificateIsRefused) {
  TApiCall call = At("/echo");
  TApiClient noCa(call, TApiOptions{"", "", nullptr});
  EXPECT_THROW(noCa.Perform(), EApiError);

  std::string unused = ::testing::TempDir() + "h7_unused_ca.pem";
  wyvtest::TlsTestServer rogue(unused, [](const HttpRequest&) { return HttpResponse{}; }, true);
  call.UrlStr = "https://127.0.0.1:" + std::to_string(rogue.port()) + "/echo";
  // This client trusts the CA of the fixture's server, not that of the second one, so having a CA
  // file is not enough by itself.
  TApiClient withCa(call, TApiOptions{"", caFile_, nullptr});
  EXPECT_THROW(withCa.Perform(), EApiError);
}

TEST(ApiLists, SplitBodyParamsAndMasking) {
  // With true, blanks and tabs separate items as commas do, and a comma followed by a blank yields
  // no empty item. With false only commas count, so the blank stays in " b=2".
  EXPECT_EQ(wyv::SplitApiList("a=1, b=2\tc=3,\"d=x y,z\"", true),
            (std::vector<std::string>{"a=1", "b=2", "c=3", "d=x y,z"}));
  EXPECT_EQ(wyv::SplitApiList("a=1, b=2", false), (std::vector<std::string>{"a=1", " b=2"}));
  std::string ct;
  // A list holding nothing but the content type gives an empty body; the type comes back through
  // the pointer.
  EXPECT_EQ(wyv::GetBodyParams("contenttype=text/plain", &ct), "");
  EXPECT_EQ(ct, "text/plain");
  EXPECT_EQ(wyv::MaskApiList("Type=Basic Auth,username=u,password=p", ','),
            "Type=Basic Auth,username=u,password=****");
  EXPECT_EQ(wyv::MaskApiList("Authorization=Bearer x,X-Api-Key=k,Accept=a", ','),
            "Authorization=****,X-Api-Key=****,Accept=a");
  EXPECT_EQ(wyv::MaskApiList("q=1&access_token=abc&pwd=z", '&'), "q=1&access_token=****&pwd=****");
  // Names that end in a secret key of the session are masked as well.
  EXPECT_EQ(wyv::MaskApiList("X-Api-Password=p,userpwd=q,Seed=s,user=u", ','),
            "X-Api-Password=****,userpwd=****,Seed=****,user=u");
}

}  // namespace

namespace {

// Every failure of the system is an EVlxError, so that one handler of the
// system's own failures takes them all with their message.
TEST(Errors, EveryFailureOfTheSystemIsAnEVlxError) {
  // Returns the message of an EVlxError, or one of two fixed texts when something else or nothing
  // was thrown.
  auto caught = [](const std::function<void()>& raise) -> std::string {
    try {
      raise();
    } catch (const EVlxError& e) {
      return e.what();
    } catch (...) {
      return "not an EVlxError";
    }
    return "nothing raised";
  };
  EXPECT_EQ(caught([] { throw wyv::EApiError("HTTP/1.1 404 Not Found", "missing"); }),
            "HTTP/1.1 404 Not Found");
  EXPECT_EQ(caught([] { throw wyv::EBusinessError("Table x not found"); }), "Table x not found");
  // The parser words its own message, so the test only rules out the two fixed texts.
  const std::string json = caught([] { wyv::JsonNode::Parse("{\"a\":"); });
  EXPECT_NE(json, "not an EVlxError");
  EXPECT_NE(json, "nothing raised");
}

}  // namespace
