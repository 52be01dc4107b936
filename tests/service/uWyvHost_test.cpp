// End to end over real HTTP: the host is started on a free loopback port
// with the built library, and the tests talk to it as clients do.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// A wyvhost process started for the tests and stopped with SIGTERM.
class HostProcess {
 public:
  explicit HostProcess(std::vector<std::string> extra) {
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args = {WYV_HOST_PATH, "--lib", WYV_SERVICE_LIBRARY, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
    char line[512];
    while (out_ && fgets(line, sizeof line, out_)) {
      std::string l = line;
      auto at = l.find("listening on http://127.0.0.1:");
      if (at != std::string::npos) {
        port_ = static_cast<unsigned short>(std::stoi(l.substr(at + 30)));
        break;
      }
    }
  }
  ~HostProcess() {
    if (pid_ > 0 && !stopped_) Stop();
    if (out_) fclose(out_);
  }
  unsigned short Port() const { return port_; }
  bool Running() const { return pid_ > 0 && port_ != 0; }

  // SIGTERM, then the exit status and what the host printed while stopping.
  int Stop(std::string* printed = nullptr) {
    stopped_ = true;
    kill(pid_, SIGTERM);
    std::string text;
    char line[512];
    while (out_ && fgets(line, sizeof line, out_)) text += line;
    int status = 0;
    waitpid(pid_, &status, 0);
    if (printed) *printed = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  unsigned short port_ = 0;
  bool stopped_ = false;
};

struct Reply {
  unsigned status = 0;
  std::string body;
  std::string contentType;
  std::string location;
};

// One request on a kept-alive connection.
class Client {
 public:
  explicit Client(unsigned short port) : socket_(ioc_) {
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }
  Reply Send(http::verb verb, const std::string& target, const std::string& body = "") {
    http::request<http::string_body> rq(verb, target, 11);
    rq.set(http::field::host, "127.0.0.1");
    rq.keep_alive(true);
    if (verb != http::verb::get) {
      rq.body() = body;
      rq.prepare_payload();
    }
    http::write(socket_, rq);
    http::response<http::string_body> rs;
    http::read(socket_, buffer_, rs);
    return {rs.result_int(), rs.body(), std::string(rs[http::field::content_type]),
            std::string(rs[http::field::location])};
  }

 private:
  net::io_context ioc_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// Writes Bytes on a fresh connection and answers what came back before the
// host closed it (or the wait ran out). With HangUp, closes right after
// writing without reading.
std::string RawExchange(unsigned short port, const std::string& bytes, bool hangUp = false) {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(s, net::buffer(bytes));
  if (hangUp) return {};
  timeval tv{5, 0};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

const std::string kRest = "/datasnap/rest/TWyvIViewREST/";

class WyvHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = new HostProcess({"--max-body", "4096", "--read-timeout", "3"}); }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(host_ && host_->Running()) << "wyvhost did not start"; }
  static unsigned short Port() { return host_->Port(); }
  static HostProcess* host_;
};
HostProcess* WyvHostTest::host_ = nullptr;

}  // namespace

TEST(ServiceLibrary, ExportsExactlyTheThreeEntryPoints) {
  std::string cmd = std::string("nm -D --defined-only ") + WYV_SERVICE_LIBRARY;
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), &pclose);
  ASSERT_TRUE(p);
  std::set<std::string> names;
  char line[1024];
  while (fgets(line, sizeof line, p.get())) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    auto sp = l.rfind(' ');
    if (sp != std::string::npos) names.insert(l.substr(sp + 1));
  }
  EXPECT_EQ(names, (std::set<std::string>{"GetExtensionVersion", "HttpExtensionProc", "TerminateExtension"}));
}

TEST_F(WyvHostTest, TextOperationsAnswerOverOneKeptAliveConnection) {
  Client c(Port());
  struct Case {
    http::verb verb;
    std::string target, body, answer;
  } cases[] = {
      {http::verb::get, kRest + "ReverseString/abc", "", R"({"result":["cba"]})"},
      {http::verb::get, kRest + "EchoString/abc", "", R"({"result":["abc"]})"},
      {http::verb::post, kRest + "POSTAvailable", "whatever, not even JSON", R"({"result":["true"]})"},
      {http::verb::post, kRest + "POSTAvailable", "", R"({"result":["true"]})"},
  };
  for (const auto& k : cases) {
    Reply r = c.Send(k.verb, k.target, k.body);
    EXPECT_EQ(r.status, 200u) << k.target;
    EXPECT_EQ(r.body, k.answer) << k.target;
    EXPECT_EQ(r.contentType, "application/json");
  }
}

TEST_F(WyvHostTest, UserAuthKeyBodyIsAnsweredBareOtherwiseWrapped) {
  Client c(Port());
  Reply bare = c.Send(http::verb::post, kRest + "GetReport", R"({"getreport":{"project":"p","userauthkey":"1"}})");
  Reply upper = c.Send(http::verb::post, kRest + "GetReport", R"({"GetReport":{"project":"p","userauthkey":"1"}})");
  Reply top = c.Send(http::verb::post, kRest + "GetReport", R"({"getreport":{"project":"p"},"userauthkey":"1"})");
  auto b = boost::json::parse(bare.body);
  EXPECT_TRUE(b.as_object().contains("error")) << bare.body;
  for (const Reply* r : {&upper, &top}) {
    auto w = boost::json::parse(r->body);
    ASSERT_TRUE(w.as_object().contains("result")) << r->body;
    EXPECT_EQ(w.at("result").at(0), b);
  }
}

TEST_F(WyvHostTest, RoutesPagesRedirectsAndUnknownMethods) {
  Client c(Port());
  Reply page = c.Send(http::verb::get, "/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("TWyvIViewREST"), std::string::npos);
  EXPECT_EQ(page.body.find("<#"), std::string::npos);
  EXPECT_NE(page.body.find("/ServerFunctionInvoker"), std::string::npos);  // we are a loopback caller
  EXPECT_EQ(c.Send(http::verb::get, "/ServerFunctionInvoker").status, 200u);
  Reply redirect = c.Send(http::verb::get, "/x");
  EXPECT_EQ(redirect.status, 302u);
  EXPECT_EQ(redirect.location, "/");
  Reply css = c.Send(http::verb::get, "/css/main.css");
  EXPECT_EQ(css.status, 200u);
  EXPECT_EQ(css.contentType, "text/css");
  for (auto [verb, target] : {std::pair{http::verb::post, kRest + "SaveAsExcel"},
                              std::pair{http::verb::post, kRest + "EchoString/abc"},
                              std::pair{http::verb::get, std::string("/datasnap/rest/TNoSuchClass/EchoString/a")}}) {
    Reply r = c.Send(verb, target, "{}");
    EXPECT_EQ(r.status, 404u) << target;
    EXPECT_TRUE(boost::json::parse(r.body).at("error").is_string()) << r.body;
  }
}

TEST_F(WyvHostTest, TemplatesAndPathsOutsideTheRootAreNeverServed) {
  // Raw request lines, so that no client library tidies the dots away.
  for (const char* target : {"/templates/ReverseString.html", "/../templates/ReverseString.html",
                             "/css/../templates/ServerFunctionInvoker.html", "/%2e%2e/%2e%2e/etc/hostname.html",
                             "/..%2ftemplates%2fReverseString.html", "/Templates/ReverseString.html",
                             "/libWyvIViewRest.so"}) {
    std::string got = RawExchange(Port(), std::string("GET ") + target +
                                              " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << target << "\n" << got;
    EXPECT_EQ(got.find("<#"), std::string::npos) << target;
  }
}

TEST_F(WyvHostTest, SurvivesMalformedRequestsOverLimitBodiesAndHangUps) {
  std::string bad = RawExchange(Port(), "GARBAGE LINE\r\n\r\n");
  EXPECT_NE(bad.find("HTTP/1.1 400"), std::string::npos) << bad;
  std::string badVersion = RawExchange(Port(), "GET / HTTP/9.x\r\n\r\n");
  EXPECT_NE(badVersion.find(" 400 "), std::string::npos) << badVersion;

  std::string big(8192, 'x');
  std::string over = RawExchange(Port(), "POST " + kRest + "POSTAvailable HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                             std::to_string(big.size()) + "\r\n\r\n" + big);
  EXPECT_NE(over.find("HTTP/1.1 413"), std::string::npos) << over;
  // Chunked, so the size is known only while reading.
  std::string chunked = RawExchange(Port(), "POST " + kRest + "POSTAvailable HTTP/1.1\r\nHost: x\r\n"
                                                "Transfer-Encoding: chunked\r\n\r\n2000\r\n" + big + "\r\n0\r\n\r\n");
  EXPECT_NE(chunked.find("HTTP/1.1 413"), std::string::npos) << chunked;

  // Hang up in the middle of a body, and in the middle of the header.
  RawExchange(Port(), "POST " + kRest + "POSTAvailable HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\nabc", true);
  RawExchange(Port(), "GET / HTTP/1.1\r\nHost: x\r\nX-Half", true);

  Client c(Port());
  EXPECT_EQ(c.Send(http::verb::get, kRest + "ReverseString/ok").body, R"({"result":["ko"]})");
}

TEST_F(WyvHostTest, FramingOfHeadHttp10AndConnectionClose) {
  const std::string echo = kRest + "EchoString/abc";
  std::string head = RawExchange(Port(), "HEAD " + echo + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: 18\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");  // no body follows
  // HTTP/1.0 without keep-alive: answered, then closed by the host.
  std::string old = RawExchange(Port(), "GET " + echo + " HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << old;
  EXPECT_NE(old.find("Connection: close\r\n"), std::string::npos) << old;
  EXPECT_EQ(old.substr(old.size() - 18), R"({"result":["abc"]})");
  // Two requests in one write, answered in order on the same connection.
  std::string two = RawExchange(Port(), "GET " + kRest + "EchoString/1 HTTP/1.1\r\nHost: x\r\n\r\n"
                                        "GET " + kRest + "EchoString/2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto first = two.find(R"({"result":["1"]})");
  auto second = two.find(R"({"result":["2"]})");
  EXPECT_NE(first, std::string::npos) << two;
  EXPECT_NE(second, std::string::npos) << two;
  EXPECT_LT(first, second);
}

TEST_F(WyvHostTest, StallingClientIsCutOffAndOthersGoOn) {
  // Sends half a header and then nothing: the read timeout (3 s here) closes it.
  auto start = std::chrono::steady_clock::now();
  std::string got = RawExchange(Port(), "GET / HTTP/1.1\r\nHost: x\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(got.find("200 OK"), std::string::npos);
  Client c(Port());
  EXPECT_EQ(c.Send(http::verb::get, kRest + "EchoString/x").status, 200u);
}

TEST_F(WyvHostTest, ManyClientsAtOnceAllGetTheirOwnAnswers) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 48; ++t)
    threads.emplace_back([t, &good] {
      try {
        Client c(Port());
        for (int i = 0; i < 25; ++i) {
          std::string v = std::to_string(t) + "-" + std::to_string(i);
          Reply r = c.Send(http::verb::get, kRest + "EchoString/" + v);
          if (r.body == R"({"result":[")" + v + R"("]})") ++good;
        }
      } catch (const std::exception&) {
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 48 * 25);
}

TEST(WyvHost, ScriptNameMountsTheServiceAndShutdownIsGraceful) {
  HostProcess host({"--script-name", "/wyv"});
  ASSERT_TRUE(host.Running());
  {
    Client c(host.Port());
    EXPECT_EQ(c.Send(http::verb::get, "/wyv/datasnap/rest/TWyvIViewREST/EchoString/a").body, R"({"result":["a"]})");
    Reply r = c.Send(http::verb::get, "/wyv/x");
    EXPECT_EQ(r.status, 302u);
    EXPECT_EQ(r.location, "/wyv/");
    EXPECT_EQ(c.Send(http::verb::get, "/elsewhere").status, 404u);
  }
  std::string printed;
  EXPECT_EQ(host.Stop(&printed), 0);
  EXPECT_NE(printed.find("wyvhost stopped"), std::string::npos) << printed;
}

TEST(WyvHost, HelpListsTheOptions) {
  std::string cmd = std::string(WYV_HOST_PATH) + " --help";
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), &pclose);
  std::string text;
  char buf[512];
  while (fgets(buf, sizeof buf, p.get())) text += buf;
  for (const char* opt : {"--lib", "--listen", "--max-body", "--script-name", "--threads", "--workers", "--queue"})
    EXPECT_NE(text.find(opt), std::string::npos) << opt;
}
