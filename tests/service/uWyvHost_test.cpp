// End to end over real HTTP: the host is started on a free loopback port
// with the built library, and the tests talk to it as clients do.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "wyvhostprocess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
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

using wyvtest::Client;
using wyvtest::HostProcess;
using wyvtest::Reply;

// Writes Bytes on a fresh connection and answers what came back before the
// host closed it (or the wait ran out). With HangUp, closes right after
// writing without reading.
std::string RawExchange(unsigned short port, const std::string& bytes, bool hangUp = false, long waitSeconds = 5,
                        const std::string& address = "127.0.0.1") {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address(address), port));
  net::write(s, net::buffer(bytes));
  if (hangUp) return {};
  timeval tv{waitSeconds, 0};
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

// A connection that sends nothing (or what it is told), from a chosen
// loopback address.
class RawConn {
 public:
  explicit RawConn(unsigned short port, const std::string& from = "127.0.0.1", long waitSeconds = 5) : s_(ioc_) {
    s_.open(tcp::v4());
    s_.bind(tcp::endpoint(net::ip::make_address(from), 0));
    s_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    timeval tv{waitSeconds, 0};
    setsockopt(s_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void Write(const std::string& bytes, bool mayBeClosed = false) {
    beast::error_code ec;
    net::write(s_, net::buffer(bytes), ec);
    if (ec && !mayBeClosed) throw beast::system_error(ec);
  }
  // Reads until the host closes or the wait runs out; true when it closed.
  bool ReadToClose(std::string* got = nullptr) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(s_.native_handle(), buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
      if (got) got->append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads one whole answer (status line to the end of its body).
  std::string ReadAnswer() {
    http::response<http::string_body> rs;
    beast::flat_buffer b;
    http::read(s_, b, rs);
    return std::to_string(rs.result_int()) + " " + rs.body();
  }
  // Reads up to the end of one answer's header (an interim 100 Continue).
  std::string ReadHead() {
    std::string got;
    char c;
    while (got.find("\r\n\r\n") == std::string::npos && ::recv(s_.native_handle(), &c, 1, 0) == 1) got += c;
    return got;
  }
  int Handle() { return s_.native_handle(); }
  // True when the host has closed the connection (without waiting).
  bool ClosedNow() {
    char c;
    ssize_t n = ::recv(s_.native_handle(), &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  // True when the host has answered or closed (without waiting).
  bool AnsweredNow() {
    char c;
    return ::recv(s_.native_handle(), &c, 1, MSG_DONTWAIT | MSG_PEEK) > 0 || ClosedNow();
  }

 private:
  net::io_context ioc_;
  tcp::socket s_;
};

std::string Post(const std::string& target, const std::string& body, bool close = true) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

// {"getiview":{"p":[[],[],...]}} of exactly Bytes bytes: the cheapest text
// for the most tree nodes.
std::string ManyEmptyArrays(std::size_t bytes) {
  std::string head = R"({"getiview":{"p":[)", tail = "]}}";
  std::string body = head;
  body.reserve(bytes);
  while (body.size() + 3 + tail.size() <= bytes) body += body.size() == head.size() ? "[]" : ",[]";
  body.append(bytes - body.size() - tail.size(), ' ');
  return body + tail;
}

class WyvHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new HostProcess({"--max-body", "4096", "--read-timeout", "3", "--header-timeout", "3"});
  }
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

// The same sources make two deliverables: the x86-64 library and its x86
// twin, each named as its hosts load it.
TEST(ServiceLibrary, IsBuiltForTheTargetArchitecture) {
  const std::string lib = WYV_SERVICE_LIBRARY;
  std::string cmd = "file -b " + lib;
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), &pclose);
  ASSERT_TRUE(p);
  std::string kind;
  char buf[512];
  while (fgets(buf, sizeof buf, p.get())) kind += buf;
  const bool x86 = sizeof(void*) == 4;
  const std::string name = x86 ? "libWyvIViewRESTful.so" : "libWyvIViewRest.so";
  EXPECT_EQ(lib.substr(lib.size() - std::min(lib.size(), name.size())), name);
  EXPECT_EQ(kind.rfind(x86 ? "ELF 32-bit LSB shared object, Intel 80386"
                           : "ELF 64-bit LSB shared object, x86-64",
                       0),
            0u)
      << kind;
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
  EXPECT_EQ(b.at("status"), "failed") << bare.body;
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
  // A body of a given length, a chunked one and one without, all in one
  // write: each body ends where its framing says, and the next request
  // starts right after it.
  std::string three = RawExchange(
      Port(), "POST " + kRest + "POSTAvailable HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"
              "POST " + kRest + "POSTAvailable HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
              "2\r\n{}\r\n3\r\nabc\r\n0\r\n\r\n"
              "GET " + kRest + "EchoString/3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::vector<std::size_t> answers;
  for (auto at = three.find("HTTP/1.1 200 OK\r\n"); at != std::string::npos; at = three.find("HTTP/1.1 200 OK\r\n", at + 1))
    answers.push_back(at);
  ASSERT_EQ(answers.size(), 3u) << three;
  EXPECT_NE(three.find(R"({"result":["true"]})", answers[0]), std::string::npos) << three;
  EXPECT_LT(three.find(R"({"result":["true"]})", answers[1]), answers[2]) << three;
  EXPECT_EQ(three.substr(three.size() - 16), R"({"result":["3"]})") << three;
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

namespace {

// A copy of the library in a folder of its own whose page template is a
// FIFO: a request for "/" holds its worker inside the template read until
// the test opens the FIFO's other end, so a test can keep workers busy over
// real HTTP without any hook in the service.
class HeldPageLibrary {
 public:
  HeldPageLibrary() {
    dir_ = std::filesystem::temp_directory_path() / ("wyv-h15-held-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "templates");
    std::filesystem::copy_file(WYV_SERVICE_LIBRARY, Library());
    fifo_ = (dir_ / "templates" / "ReverseString.html").string();
    ok_ = mkfifo(fifo_.c_str(), 0600) == 0;
  }
  ~HeldPageLibrary() {
    ReleaseAll();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool Ok() const { return ok_; }
  std::string Library() const { return (dir_ / "libWyvIViewRest.so").string(); }

  // Waits (at most 10 s) until a worker has opened the template, and keeps
  // it reading. Answers false when none did.
  bool WaitForReader() {
    for (int i = 0; i < 1000 && writer_ < 0; ++i) {
      writer_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO while nobody reads
      if (writer_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return writer_ >= 0;
  }
  // Lets the held worker finish: the template is Text.
  void Release(const std::string& text) {
    if (writer_ < 0) return;
    [[maybe_unused]] auto n = write(writer_, text.data(), text.size());
    close(writer_);
    writer_ = -1;
  }
  // Frees any worker still waiting to open or read the template.
  void ReleaseAll() {
    Release("");
    int fd = open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }

 private:
  std::filesystem::path dir_;
  std::string fifo_;
  int writer_ = -1;
  bool ok_ = false;
};

std::string Get(const std::string& target, bool close = true) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

bool ConnectionRefused(unsigned short port) {
  net::io_context ioc;
  tcp::socket s(ioc);
  beast::error_code ec;
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  return ec == net::error::connection_refused;
}

}  // namespace

TEST(WyvHost, BusyWorkersQueueRequestsAnd503OnlyWhenTheQueueIsFull) {
  HeldPageLibrary lib;
  ASSERT_TRUE(lib.Ok());
  struct Case {
    const char* queue;
    const char* secondAnswer;  // the answer to a request made while the one worker is held
  } cases[] = {
      {"0", "HTTP/1.1 503 Service Unavailable\r\n"},  // no waiting room: refused at once
      {"1", "HTTP/1.1 200 OK\r\n"},                   // waits, and is answered once the worker is free
  };
  for (const auto& k : cases) {
    HostProcess host({"--workers", "1", "--queue", k.queue}, lib.Library());
    ASSERT_TRUE(host.Running());
    auto held = std::async(std::launch::async, [&] { return RawExchange(host.Port(), Get("/"), false, 20); });
    ASSERT_TRUE(lib.WaitForReader()) << "the held request never reached a worker";
    auto second = std::async(std::launch::async, [&] {
      return RawExchange(host.Port(), Get(kRest + "EchoString/second"), false, 20);
    });
    if (std::string(k.queue) == "0") {
      std::string refused = second.get();  // answered while the worker is still held
      EXPECT_EQ(refused.rfind(k.secondAnswer, 0), 0u) << refused;
      EXPECT_NE(refused.find(R"({"error":)"), std::string::npos) << refused;
    } else {
      EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
          << "a queued request was answered while the only worker was held";
    }
    lib.Release("<html><#classname></html>");
    std::string page = held.get();
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("<html>TWyvIViewREST</html>"), std::string::npos) << page;
    if (std::string(k.queue) != "0") {
      std::string queued = second.get();
      EXPECT_EQ(queued.rfind(k.secondAnswer, 0), 0u) << queued;
      EXPECT_NE(queued.find(R"({"result":["second"]})"), std::string::npos) << queued;
    }
    lib.ReleaseAll();
    EXPECT_EQ(host.Stop(), 0);
  }
}

TEST(WyvHost, ShutdownStopsAcceptingAndFinishesRunningAndQueuedRequests) {
  HeldPageLibrary lib;
  ASSERT_TRUE(lib.Ok());
  HostProcess host({"--workers", "1", "--queue", "4", "--shutdown-grace", "20", "--log-requests"},
                   lib.Library());
  ASSERT_TRUE(host.Running());
  const unsigned short port = host.Port();
  auto running = std::async(std::launch::async, [&] { return RawExchange(port, Get("/"), false, 20); });
  ASSERT_TRUE(lib.WaitForReader());
  auto queued = std::async(std::launch::async, [&] {
    return RawExchange(port, Get(kRest + "EchoString/queued"), false, 20);
  });
  // The queued request must be inside the host before the signal: the host
  // says so as it hands the second request to the library, where it waits
  // behind the only worker, which is held.
  ASSERT_TRUE(host.WaitForLine("wyvhost request 2 in", 10));
  EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  auto stopped = std::async(std::launch::async, [&] {
    std::string printed;
    int rc = host.Stop(&printed);
    return std::make_pair(rc, printed);
  });
  // New connections are refused while the held request is still running.
  bool refused = false;
  for (int i = 0; i < 500 && !refused; ++i) {
    refused = ConnectionRefused(port);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the host stopped with a request still running";
  lib.Release("<html><#classname></html>");
  std::string page = running.get();
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("<html>TWyvIViewREST</html>"), std::string::npos) << page;
  EXPECT_NE(page.find("Connection: close\r\n"), std::string::npos) << page;
  std::string echo = queued.get();
  EXPECT_NE(echo.find(R"({"result":["queued"]})"), std::string::npos) << echo;
  auto [rc, printed] = stopped.get();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(printed.find("wyvhost stopped"), std::string::npos) << printed;
}

TEST(WyvHost, ARequestThatOutlivesTheGraceTimeDoesNotKeepTheHostFromStopping) {
  HeldPageLibrary lib;
  ASSERT_TRUE(lib.Ok());
  HostProcess host({"--workers", "1", "--shutdown-grace", "1"}, lib.Library());
  ASSERT_TRUE(host.Running());
  auto held = std::async(std::launch::async, [&] { return RawExchange(host.Port(), Get("/"), false, 20); });
  ASSERT_TRUE(lib.WaitForReader());
  auto start = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, [&] {
    std::string printed;
    int rc = host.Stop(&printed);
    return std::make_pair(rc, printed);
  });
  // One second of grace and one more for the library: well inside ten.
  bool inTime = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  lib.ReleaseAll();  // frees the worker whatever happened, so nothing waits forever
  ASSERT_TRUE(inTime) << "the host waited beyond its grace time";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  auto [rc, printed] = stopped.get();
  EXPECT_EQ(rc, 1);
  EXPECT_NE(printed.find("gave up on requests still running"), std::string::npos) << printed;
  EXPECT_EQ(held.get().find("200 OK"), std::string::npos);  // its connection went with the host
}

namespace {
// An IPv4 address of this machine other than loopback, or "" when it has none.
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && std::string(text).rfind("127.", 0) != 0)
      found = text;
  }
  freeifaddrs(list);
  return found;
}
}  // namespace

TEST(WyvHost, ServerFunctionInvokerIsRefusedToACallerOffLoopback) {
  std::string address = NonLoopbackAddress();
  if (address.empty()) GTEST_SKIP() << "this machine has no address other than loopback";
  HostProcess host({"--listen", address + ":0"});
  ASSERT_TRUE(host.Running());
  // Connected to the machine's own outside address, the caller is that address.
  std::string invoker = RawExchange(host.Port(), Get("/ServerFunctionInvoker"), false, 5, address);
  EXPECT_EQ(invoker.rfind("HTTP/1.1 302 Found\r\n", 0), 0u) << invoker;
  EXPECT_NE(invoker.find("Location: /\r\n"), std::string::npos) << invoker;
  std::string page = RawExchange(host.Port(), Get("/"), false, 5, address);
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("TWyvIViewREST"), std::string::npos) << page;
  EXPECT_EQ(page.find("ServerFunctionInvoker"), std::string::npos) << page;
}

TEST(WyvHost, HelpListsTheOptions) {
  std::string cmd = std::string(WYV_HOST_PATH) + " --help";
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), &pclose);
  std::string text;
  char buf[512];
  while (fgets(buf, sizeof buf, p.get())) text += buf;
  EXPECT_NE(text.find("--workers N              requests run at once by the library (default 32)"), std::string::npos);
  for (const char* opt : {"--lib", "--listen", "--max-body", "--script-name", "--threads", "--workers", "--queue",
                          "--read-timeout", "--body-timeout", "--keepalive-timeout", "--shutdown-grace", "--max-inflight",
                          "--max-inflight-per-address",
                          "--max-connections", "--max-per-address", "--header-timeout", "--log-requests"})
    EXPECT_NE(text.find(opt), std::string::npos) << opt;
}

TEST(WyvHost, BodiesOfManySmallElementsAreRefusedWithoutTakingTheMachine) {
  // All 32 bodies come from one address: its share is the whole budget here.
  HostProcess host({"--max-inflight-per-address", "268435456"});
  ASSERT_TRUE(host.Running());
  // Settle the host's idle size with one request of each kind.
  EXPECT_EQ(RawExchange(host.Port(), Get(kRest + "EchoString/a")).find("200 OK") != std::string::npos, true);
  long idle = host.StatusKb("VmHWM");
  ASSERT_GT(idle, 0);
  const std::size_t kBody = 4u << 20;  // the default --max-body
  const std::string body = ManyEmptyArrays(kBody);
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 32; ++i)
    answers.push_back(std::async(std::launch::async, [&] {
      return RawExchange(host.Port(), Post(kRest + "GetIView", body), false, 60);
    }));
  for (auto& a : answers) {
    std::string got = a.get();
    ASSERT_EQ(got.rfind("HTTP/1.1 400 ", 0), 0u) << got.substr(0, 300);
    auto text = got.substr(got.find("\r\n\r\n") + 4);
    EXPECT_TRUE(boost::json::parse(text).at("error").is_string()) << text;
    EXPECT_NE(text.find("elements"), std::string::npos) << text;
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  long peak = host.StatusKb("VmHWM");
  // A sanitizer's own allocator and shadow memory make the high-water mark
  // say nothing about the host's use.
  EXPECT_LT(peak - idle, static_cast<long>(5 * 32 * kBody / 1024)) << "idle " << idle << " kB, peak " << peak << " kB";
#endif
  // A static file carrying such a body is served; the body is not looked at.
  std::string css = RawExchange(host.Port(), "GET /css/main.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(css.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << css.substr(0, 300);
  EXPECT_NE(css.find("Content-Type: text/css"), std::string::npos);
}

// The head of a POST whose body of Length bytes is still to come; with
// Continue the host says 100 Continue once it has taken the header.
std::string PostHead(std::size_t length, bool expectContinue = true) {
  return "POST " + kRest + "POSTAvailable HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
         (expectContinue ? "\r\nExpect: 100-continue" : "") + "\r\nConnection: close\r\n\r\n";
}

const std::string kAvailable = R"(200 {"result":["true"]})";

TEST(WyvHost, BodyBytesInFlightOverTheCapAnswer503) {
  HostProcess host({"--max-body", "8000", "--max-inflight", "10000", "--max-inflight-per-address", "7000"});
  ASSERT_TRUE(host.Running());
  // A declared body holds nothing until its bytes come: A declares 6000,
  // has its header taken and then sends 5000.
  std::unique_ptr<RawConn> a;
  auto startA = [&] {
    a = std::make_unique<RawConn>(host.Port(), "127.0.0.2");
    a->Write(PostHead(6000));
    EXPECT_EQ(a->ReadHead().rfind("HTTP/1.1 100 Continue", 0), 0u);
    a->Write(std::string(5000, 'x'));
  };
  startA();
  // 6000 bytes from another address, posted again until the answer has
  // Status: the host counts A's bytes once it has read them, and gives a
  // finished body's back once its answer is written, which may be just
  // after the client has read it. Whichever body's bytes arrive second
  // goes over the cap: when that was A's (the host refused A while B held
  // its bytes), A starts again.
  auto postUntil = [&](const std::string& status, bool keepA) {
    std::string got;
    // Bounded by time, not by tries: on a busy machine the host may take a
    // while to read A's bytes, while each try here is quick.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.rfind("HTTP/1.1 " + status + " ", 0) != 0 && std::chrono::steady_clock::now() < until) {
      if (keepA && a->AnsweredNow()) startA();
      RawConn b(host.Port(), "127.0.0.3");
      b.Write(Post(kRest + "POSTAvailable", std::string(6000, 'y')), true);
      got.clear();
      b.ReadToClose(&got);
    }
    return got;
  };
  // Once the host has read them, 6000 more do not fit.
  const std::string refused = postUntil("503", true);
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 ", 0), 0u) << refused;
  EXPECT_NE(refused.find(R"({"error":"The server is busy; try again later"})"), std::string::npos) << refused;
  // Small requests still fit, and A's finishes; then there is room again.
  EXPECT_NE(RawExchange(host.Port(), Post(kRest + "POSTAvailable", "{}")).find(R"({"result":["true"]})"),
            std::string::npos);
  a->Write(std::string(1000, 'x'));
  EXPECT_EQ(a->ReadAnswer(), kAvailable);
  const std::string served = postUntil("200", false);
  EXPECT_NE(served.find(R"({"result":["true"]})"), std::string::npos) << served;
  // A body declared larger than one address may hold is refused at its header.
  RawConn c(host.Port(), "127.0.0.4");
  c.Write(PostHead(7001));
  EXPECT_EQ(c.ReadAnswer(), R"(503 {"error":"The server is busy; try again later"})");
}

// Slow bodies from one address (each declaring a large body, having it
// taken and sending a byte) hold only the bytes they sent: every POST from
// another address is still served. That address's bodies together stop at
// its share of the budget, and a body that trickles is cut at its deadline.
TEST(WyvHost, SlowBodiesOfOneAddressCannotStarveTheOthers) {
  HostProcess host({"--max-body", "65536", "--max-inflight", "1048576", "--read-timeout", "30"});
  ASSERT_TRUE(host.Running());
  std::vector<std::unique_ptr<RawConn>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawConn>(host.Port(), "127.0.0.2"));
    slow.back()->Write(PostHead(65536));
    ASSERT_EQ(slow.back()->ReadHead().rfind("HTTP/1.1 100 Continue", 0), 0u) << i;
    slow.back()->Write("x");
  }
  // Each answer's bytes are released once the host has written it, which
  // may be just after the client has read it: small bodies keep a few such
  // in their address's share.
  const std::string body(8000, 'v');
  for (int i = 0; i < 20; ++i) {
    RawConn other(host.Port(), "127.0.0.1");
    other.Write(Post(kRest + "POSTAvailable", body));
    EXPECT_EQ(other.ReadAnswer(), kAvailable) << i;
  }
  // Three more bodies of 62000 bytes from the slow address send 60000 each:
  // its share is 131072 bytes, so whichever goes over it is refused, only
  // that one, and the other two still fit once whole.
  std::vector<std::unique_ptr<RawConn>> fast;
  for (int i = 0; i < 3; ++i) {
    fast.push_back(std::make_unique<RawConn>(host.Port(), "127.0.0.2", 10));
    // The refused one may be closed before all of it is written.
    fast.back()->Write(PostHead(62000, false) + std::string(60000, 'f'), true);
  }
  std::vector<pollfd> fds;
  for (auto& f : fast) fds.push_back({f->Handle(), POLLIN, 0});
  ASSERT_EQ(poll(fds.data(), fds.size(), 10000), 1);
  for (std::size_t i = 0; i < fast.size(); ++i) {
    if (!(fds[i].revents & POLLIN)) continue;
    EXPECT_EQ(fast[i]->ReadAnswer(), R"(503 {"error":"The server is busy; try again later"})");
    fast.erase(fast.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  ASSERT_EQ(fast.size(), 2u);
  for (int i = 0; i < 5; ++i) {
    RawConn other(host.Port(), "127.0.0.1");
    other.Write(Post(kRest + "POSTAvailable", body));
    EXPECT_EQ(other.ReadAnswer(), kAvailable) << i;
  }
  for (auto& f : fast) {
    f->Write(std::string(2000, 'f'));
    EXPECT_EQ(f->ReadAnswer(), kAvailable);
  }
}

TEST(WyvHost, ABodyMustArriveWithinItsDeadlineWhateverItsPace) {
  HostProcess host({"--body-timeout", "2", "--read-timeout", "30"});
  ASSERT_TRUE(host.Running());
  // One byte every 100 ms never waits long enough for the read time-out;
  // only the body deadline can close the connection before its 1000 bytes.
  RawConn trickle(host.Port(), "127.0.0.2");
  trickle.Write(PostHead(1000, false));
  int sent = 0;
  bool closed = false;
  while (sent < 1000 && !closed) {
    trickle.Write("x");
    ++sent;
    pollfd p{trickle.Handle(), POLLIN, 0};
    closed = poll(&p, 1, 100) == 1 && trickle.ClosedNow();
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(sent, 1000);
  RawConn other(host.Port(), "127.0.0.1");
  other.Write(Post(kRest + "POSTAvailable", std::string(1000, 'o')));
  EXPECT_EQ(other.ReadAnswer(), kAvailable);
}

TEST(WyvHost, SilentConnectionsOfOneAddressCannotCrowdOutOthers) {
  HostProcess host({"--max-per-address", "50"});
  ASSERT_TRUE(host.Running());
  std::vector<std::unique_ptr<RawConn>> silent;
  for (int i = 0; i < 50; ++i) silent.push_back(std::make_unique<RawConn>(host.Port()));
  // Every one of them is open and counted: a request on one more proves it.
  {
    RawConn other(host.Port(), "127.0.0.2");
    other.Write(Get(kRest + "EchoString/other"));
    EXPECT_EQ(other.ReadAnswer(), R"(200 {"result":["other"]})");
  }
  // The 51st from 127.0.0.1 takes the place of the one silent longest.
  RawConn extra(host.Port());
  extra.Write(Get(kRest + "EchoString/extra"));
  EXPECT_EQ(extra.ReadAnswer(), R"(200 {"result":["extra"]})");
  EXPECT_TRUE(silent.front()->ReadToClose());
  for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(silent[i]->ClosedNow()) << i;
}

TEST(WyvHost, HeaderTimeOutClosesSilentAndStalledKeptAliveConnections) {
  HostProcess host({"--header-timeout", "1", "--read-timeout", "30", "--keepalive-timeout", "30"});
  ASSERT_TRUE(host.Running());
  // A kept-alive connection that sends nothing waits for the keep-alive time.
  RawConn idle(host.Port(), "127.0.0.1", 3);
  idle.Write(Get(kRest + "EchoString/i", false));
  EXPECT_EQ(idle.ReadAnswer(), R"(200 {"result":["i"]})");
  // Both are waited on for at most 3 s; only the header time-out can close
  // them that soon.
  RawConn silent(host.Port(), "127.0.0.1", 3);
  RawConn kept(host.Port(), "127.0.0.1", 3);
  kept.Write(Get(kRest + "EchoString/k", false));
  EXPECT_EQ(kept.ReadAnswer(), R"(200 {"result":["k"]})");
  kept.Write("G");
  EXPECT_TRUE(silent.ReadToClose());
  EXPECT_TRUE(kept.ReadToClose());
  // Past the header time-out, the idle one is still open and still served.
  EXPECT_FALSE(idle.ClosedNow());
  idle.Write(Get(kRest + "EchoString/j"));
  EXPECT_EQ(idle.ReadAnswer(), R"(200 {"result":["j"]})");
}

TEST(WyvHost, OnlyThePagesOwnProxyFileIsEverWritten) {
  namespace fs = std::filesystem;
  HostProcess host({});
  ASSERT_TRUE(host.Running());
  const fs::path lib = fs::path(WYV_SERVICE_LIBRARY).parent_path();
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(lib)) names.insert(e.path().string());
    return names;
  };
  const auto before = listing();
  const char* folders[] = {"/a/b", "/css", "/JS", "/js/sub", "/x%2fy", "/templates2/q"};
  for (int i = 0; i < 300; ++i) {
    std::string path = std::string(folders[i % 6]) + "/n" + std::to_string(i) + "/serverfunctions.js";
    if (i % 2) path = std::string(folders[i % 6]) + "/ServerFunctions.js";
    std::string got = RawExchange(host.Port(), Get(path));
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), std::string::npos) << path;
  }
  EXPECT_EQ(listing(), before);
  // The page's own file is made, in the one folder the service creates.
  std::string proxy = RawExchange(host.Port(), Get("/js/serverfunctions.js"));
  EXPECT_EQ(proxy.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << proxy.substr(0, 200);
  EXPECT_NE(proxy.find("TWyvIViewREST.prototype.GetIView"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(lib / "js" / "serverfunctions.js"));
}

TEST_F(WyvHostTest, ARequestHoldingANulIsRefusedBeforeAnyKeyCheck) {
  Client c(Port());
  const char* bodies[] = {
      R"({"getiview":{"s":"SESS-ADMIN-1\u0000zzz","vlxapp":"wyvdemo","name":"custlist"}})",
      R"({"getiview":{"s":"SESS-ADMIN-1","vlxapp":"wyvdemo","na\u0000me":"custlist"}})",
      R"({"getiview":{"s":"SESS-ADMIN-1","params":{"p":["x","\u0000"]}}})",
      R"({"getiview":{},"vxprops":"<a>\u0000</a>"})",
  };
  for (const char* op : {"GetIView", "GetLView", "GetParams", "GetDependParamsValues"})
    for (const char* body : bodies) {
      Reply r = c.Send(http::verb::post, kRest + op, body);
      EXPECT_EQ(r.status, 200u);
      EXPECT_EQ(r.body, R"({"result":[{"error":{"status":"Failed","msg":"The request holds a NUL character"}}]})")
          << op << " " << body;
    }
  // The published-API operations answer their status envelope.
  for (const char* op : {"GetReport", "GetReportParams"})
    for (const char* body : bodies) {
      Reply r = c.Send(http::verb::post, kRest + op, body);
      EXPECT_EQ(r.body, R"({"result":[{"status":"failed","result":"The request holds a NUL character"}]})")
          << op << " " << body;
    }
  Reply published = c.Send(http::verb::post, kRest + "GetReportParams",
                           R"({"getreportparams":{"token":"t\u0000","seed":"1","project":"wyvdemo"}})");
  EXPECT_EQ(published.body, R"({"result":[{"status":"failed","result":"The request holds a NUL character"}]})");
}

TEST(WyvHost, OverTheTotalCapTheOldestIdleGoesAndANewOneIsRefusedOnlyWhenNoneIsIdle) {
  HostProcess host({"--max-connections", "4", "--max-per-address", "100", "--max-body", "1000"});
  ASSERT_TRUE(host.Running());
  // Busy: a request whose header the host has taken (it said 100 Continue)
  // and whose body is still to come. Idle: waiting for a request.
  const std::string body(500, 'x');
  auto makeBusy = [&](RawConn& c) {
    c.Write("POST " + kRest + "POSTAvailable HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n"
            "Expect: 100-continue\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.ReadHead().rfind("HTTP/1.1 100 Continue", 0), 0u);
  };
  auto finish = [&](RawConn& c) {
    c.Write(body);
    std::string answer;
    c.ReadToClose(&answer);
    EXPECT_NE(answer.find(R"({"result":["true"]})"), std::string::npos) << answer;
  };
  RawConn busy1(host.Port()), busy2(host.Port());
  makeBusy(busy1);
  makeBusy(busy2);
  RawConn idle1(host.Port(), "127.0.0.2");
  RawConn idle2(host.Port(), "127.0.0.3");
  // A new connection, from any address, takes the place of the one idle longest.
  RawConn third(host.Port(), "127.0.0.4");
  third.Write(Get(kRest + "EchoString/3", false));
  EXPECT_EQ(third.ReadAnswer(), R"(200 {"result":["3"]})");
  EXPECT_TRUE(idle1.ReadToClose());
  EXPECT_FALSE(idle2.ClosedNow());
  RawConn fourth(host.Port(), "127.0.0.5");
  EXPECT_TRUE(idle2.ReadToClose());
  // All four busy: a new one is refused, and none of them is touched.
  makeBusy(third);
  makeBusy(fourth);
  RawConn refused(host.Port(), "127.0.0.6");
  std::string got;
  EXPECT_TRUE(refused.ReadToClose(&got));
  EXPECT_EQ(got, "");
  for (RawConn* c : {&busy1, &busy2, &third, &fourth}) finish(*c);
}
