// wyvhost: the web server of the view service. It loads the service library,
// accepts HTTP/1.1 connections, reads each request whole (within a body-size
// limit), hands it to the library through the extension control block and
// writes the answer when the library says it is done with the request.
#include "service/platform/uVxExtension.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <dlfcn.h>
#include <limits.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

struct HostOptions {
  std::string Library;
  std::string ListenHost = "127.0.0.1";
  unsigned short ListenPort = 8080;
  std::string ScriptName;
  unsigned Threads = 0;  // 0: half the processors, at least 2
  std::size_t Workers = 32;
  std::size_t Queue = 4096;
  // This service's requests are a few KB; a body is held whole while it is
  // served, so the caps below bound what clients can make the host hold.
  std::uint64_t MaxBody = 4u << 20;
  // Body bytes held over all connections, and by one client address (0: an
  // eighth of MaxInflight). A body counts by the bytes it has delivered, so
  // a slow client holds only what it has sent.
  std::uint64_t MaxInflight = 256u << 20;
  std::uint64_t MaxInflightPerAddress = 0;
  std::size_t MaxConnections = 0;          // 0: the descriptor limit less kReservedFds
  std::size_t MaxPerAddress = 0;           // 0: a quarter of MaxConnections
  unsigned HeaderTimeout = 10;     // seconds to receive a request's header
  unsigned ReadTimeout = 30;       // seconds a body's next bytes (or an answer's write) may take
  unsigned BodyTimeout = 30;       // seconds to receive one request's whole body
  unsigned KeepAliveTimeout = 60;  // seconds an idle connection stays open
  unsigned ShutdownGrace = 60;     // seconds to let requests in flight finish
  bool LogRequests = false;        // a line for each request handed to the library
};

// Descriptors kept for the library's files and database connections.
constexpr std::size_t kReservedFds = 256;

const char* kUsage =
    "Usage: wyvhost --lib <path of libWyvIViewRest.so> [options]\n"
    "Serves the view service over HTTP.\n"
    "  --lib PATH               the service library to load (required)\n"
    "  --listen HOST:PORT       address to listen on (default 127.0.0.1:8080;\n"
    "                           [::1]:PORT for IPv6, port 0 picks a free port)\n"
    "  --script-name PATH       mount point of the service, e.g. /wyv (default: the root)\n"
    "  --threads N              network threads (default: half the processors)\n"
    "  --workers N              requests run at once by the library (default 32)\n"
    "  --queue N                requests waiting for a worker before 503 (default 4096)\n"
    "  --max-body BYTES         largest request body accepted (default 4194304)\n"
    "  --max-inflight BYTES     request body bytes held at once over all connections,\n"
    "                           counted as they arrive; a request over it gets 503\n"
    "                           (default 268435456)\n"
    "  --max-inflight-per-address BYTES\n"
    "                           request body bytes one client address may hold at\n"
    "                           once (default: an eighth of --max-inflight)\n"
    "  --max-connections N      open connections at once (default: the descriptor\n"
    "                           limit less 256)\n"
    "  --max-per-address N      open connections of one client address (default: a\n"
    "                           quarter of --max-connections); over a cap the oldest\n"
    "                           connection waiting for a request is closed first\n"
    "  --header-timeout S       time to receive a request's header (default 10)\n"
    "  --read-timeout SECONDS   time a request body's next bytes may take to come, and\n"
    "                           an answer's write to be taken (default 30)\n"
    "  --body-timeout SECONDS   time to receive a request's whole body, whatever its\n"
    "                           pace (default 30)\n"
    "  --keepalive-timeout S    time a kept-alive connection waits for the first byte\n"
    "                           of its next request (default 60)\n"
    "  --shutdown-grace S       time requests in flight get on SIGTERM/SIGINT (default 60)\n"
    "  --log-requests           print \"wyvhost request N in\" as the Nth request goes to the library\n"
    "  --help                   this text\n"
    "Once listening it prints \"wyvhost listening on http://HOST:PORT\".\n";

bool ParseNumber(const std::string& s, std::uint64_t& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (errno || !end || *end || s[0] == '-') return false;
  out = v;
  return true;
}

// Answers an error text, empty when the options are good.
std::string ParseOptions(int argc, char** argv, HostOptions& o, bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      help = true;
      return {};
    }
    if (a == "--log-requests") {
      o.LogRequests = true;
      continue;
    }
    if (i + 1 >= argc) return "missing value after " + a;
    std::string v = argv[++i];
    std::uint64_t n = 0;
    auto number = [&](auto& field, std::uint64_t min) -> std::string {
      if (!ParseNumber(v, n) || n < min) return "bad number for " + a + ": " + v;
      field = static_cast<std::remove_reference_t<decltype(field)>>(n);
      return {};
    };
    std::string err;
    if (a == "--lib") {
      o.Library = v;
    } else if (a == "--listen") {
      std::size_t colon = v.rfind(':');
      if (colon == std::string::npos) return "--listen needs HOST:PORT";
      std::string host = v.substr(0, colon);
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      if (!ParseNumber(v.substr(colon + 1), n) || n > 65535) return "bad port in --listen: " + v;
      o.ListenHost = host;
      o.ListenPort = static_cast<unsigned short>(n);
    } else if (a == "--script-name") {
      while (!v.empty() && v.back() == '/') v.pop_back();
      if (!v.empty() && v.front() != '/') v.insert(v.begin(), '/');
      o.ScriptName = v;
    } else if (a == "--threads") {
      err = number(o.Threads, 1);
    } else if (a == "--workers") {
      err = number(o.Workers, 1);
    } else if (a == "--queue") {
      err = number(o.Queue, 0);
    } else if (a == "--max-body") {
      err = number(o.MaxBody, 0);
    } else if (a == "--max-inflight") {
      err = number(o.MaxInflight, 1);
    } else if (a == "--max-inflight-per-address") {
      err = number(o.MaxInflightPerAddress, 1);
    } else if (a == "--max-connections") {
      err = number(o.MaxConnections, 1);
    } else if (a == "--max-per-address") {
      err = number(o.MaxPerAddress, 1);
    } else if (a == "--header-timeout") {
      err = number(o.HeaderTimeout, 1);
    } else if (a == "--read-timeout") {
      err = number(o.ReadTimeout, 1);
    } else if (a == "--body-timeout") {
      err = number(o.BodyTimeout, 1);
    } else if (a == "--keepalive-timeout") {
      err = number(o.KeepAliveTimeout, 1);
    } else if (a == "--shutdown-grace") {
      err = number(o.ShutdownGrace, 0);
    } else {
      return "unknown option " + a;
    }
    if (!err.empty()) return err;
  }
  if (o.Library.empty()) return "--lib is required";
  return {};
}

// The loaded library and its entry points.
struct Extension {
  void* handle = nullptr;
  VxGetExtensionVersionFn GetExtensionVersion = nullptr;
  VxHttpExtensionProcFn HttpExtensionProc = nullptr;
  VxTerminateExtensionFn TerminateExtension = nullptr;
};

class Server;
class Session;

// A request body held in a string that grows with the bytes delivered.
// Beast's string body reserves the declared Content-Length at the first
// body byte, so a client that declares a large body and sends one byte
// would make the host hold all of it.
struct RequestBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& b) { return b.size(); }
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& b) : body_(b) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The body of an answer as the library writes it: each large piece kept as
// it came, in one copy, small ones gathered, so that a large answer is
// never joined or grown by copying.
struct AnswerBody {
  static constexpr std::size_t kGather = std::size_t(64) << 10;
  std::vector<std::string> parts;
  std::size_t bytes = 0;
  void Append(const char* data, std::size_t n) {
    if (n == 0) return;
    if (!parts.empty() && parts.back().size() < kGather && n < kGather) {
      // A gathering piece that must grow takes room for as much again, so
      // that the few small pieces of an answer after it do not move it.
      std::string& last = parts.back();
      const std::size_t need = last.size() + n;
      if (last.capacity() < need) last.reserve(std::max(need, std::min(kGather, 2 * need)));
      last.append(data, n);
    } else
      parts.emplace_back(data, n);
    bytes += n;
  }
  void Assign(std::string text) {
    parts.clear();
    bytes = text.size();
    parts.push_back(std::move(text));
  }
};

// An answer on its way out: the status line with the headers, then the
// body's pieces, each sent from where it lies.
struct Outgoing {
  std::string head;
  AnswerBody body;
  bool withBody = true;
  std::size_t Size() const { return head.size() + (withBody ? body.bytes : 0); }
  // The buffers of what is left after the first Sent bytes.
  std::vector<net::const_buffer> From(std::size_t sent) const {
    std::vector<net::const_buffer> out;
    auto add = [&](const std::string& s) {
      if (sent >= s.size()) {
        sent -= s.size();
        return;
      }
      out.emplace_back(s.data() + sent, s.size() - sent);
      sent = 0;
    };
    add(head);
    if (withBody)
      for (const auto& p : body.parts) add(p);
    return out;
  }
};

// Answers from this size on leave the allocator's free lists to the system
// once they are sent: the workers' arenas would keep them otherwise.
constexpr std::size_t kTrimAfter = std::size_t(16) << 20;

// One request handed to the library. It owns every text the control block
// points at, and collects the answer until the library is done.
struct Pending {
  VxECB ecb{};
  http::request<RequestBody> request;
  std::string method, pathInfo, query, scriptName, contentType;
  std::string remoteAddr, serverPort;
  // The answer.
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  AnswerBody body;
  std::function<void()> onDone;  // posts the answer to the connection's strand
};

std::string HeaderVariable(const Pending& p, std::string_view name) {
  // HTTP_USER_AGENT names the header User-Agent.
  std::string_view want = name.substr(5);
  for (const auto& f : p.request) {
    std::string_view fname = f.name_string();
    if (fname.size() != want.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < fname.size() && same; ++i) {
      char c = fname[i] == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(fname[i])));
      same = c == want[i];
    }
    if (same) return std::string(f.value());
  }
  return {};
}

int GetServerVariable(void* conn, const char* name, char* buf, uint32_t* size) {
  auto* p = static_cast<Pending*>(conn);
  if (!name || !size) return 0;
  std::string_view n = name;
  std::string value;
  bool known = true;
  if (n == "REMOTE_ADDR") value = p->remoteAddr;
  else if (n == "SERVER_PORT") value = p->serverPort;
  else if (n == "REQUEST_METHOD") value = p->method;
  else if (n == "QUERY_STRING") value = p->query;
  else if (n == "PATH_INFO") value = p->pathInfo;
  else if (n == "SCRIPT_NAME") value = p->scriptName;
  else if (n == "CONTENT_TYPE") value = p->contentType;
  else if (n == "CONTENT_LENGTH") value = std::to_string(p->request.body().size());
  else if (n == "SERVER_NAME") {
    value = std::string(p->request[http::field::host]);
    if (auto c = value.rfind(':'); c != std::string::npos && value.find(']') == std::string::npos) value.resize(c);
  } else if (n.rfind("HTTP_", 0) == 0) value = HeaderVariable(*p, n);
  else known = false;
  if (!known) {
    *size = 0;
    return 0;
  }
  uint32_t need = static_cast<uint32_t>(value.size() + 1);
  if (!buf || *size < need) {
    *size = need;
    return 0;
  }
  std::memcpy(buf, value.c_str(), need);
  *size = need;
  return 1;
}

int WriteClient(void* conn, const void* buf, uint64_t* size) {
  auto* p = static_cast<Pending*>(conn);
  if (!size) return 0;
  if (*size && buf) p->body.Append(static_cast<const char*>(buf), static_cast<std::size_t>(*size));
  return 1;
}

int ReadClient(void*, void*, uint64_t* size) {
  if (size) *size = 0;
  return 1;
}

int ServerSupport(void* conn, uint32_t request, const char* arg1, const char* arg2) {
  auto* p = static_cast<Pending*>(conn);
  switch (request) {
    case VX_REQ_SEND_RESPONSE_HEADER: {
      p->status = arg1 ? static_cast<unsigned>(std::atoi(arg1)) : 200;
      if (p->status < 100 || p->status > 999) p->status = 500;
      std::string_view h = arg2 ? arg2 : "";
      while (!h.empty()) {
        std::size_t eol = h.find("\r\n");
        std::string_view line = h.substr(0, eol);
        h = eol == std::string_view::npos ? std::string_view() : h.substr(eol + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        p->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
      return 1;
    }
    case VX_REQ_SEND_URL_REDIRECT:
      p->status = 302;
      p->headers.emplace_back("Location", arg1 ? arg1 : "/");
      return 1;
    case VX_REQ_DONE_WITH_SESSION:
      if (p->onDone) {
        auto done = std::move(p->onDone);
        done();
      }
      return 1;
    default: return 0;
  }
}

class Server {
 public:
  // One event loop per network thread: a connection stays on the loop that
  // accepted it, so the loops never hand work to each other.
  Server(unsigned threads, const HostOptions& o, const Extension& ext) : options_(o), ext_(ext) {
    for (unsigned i = 0; i < threads; ++i) {
      loops_.push_back(std::make_unique<net::io_context>(1));
      guards_.emplace_back(loops_.back()->get_executor());
    }
    acceptor_.emplace(*loops_.front());
  }
  net::io_context& MainLoop() { return *loops_.front(); }
  // Runs every loop (the first on the calling thread) until Stop.
  void Run() {
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < loops_.size(); ++i) threads.emplace_back([this, i] { loops_[i]->run(); });
    loops_.front()->run();
    for (auto& t : threads) t.join();
  }
  void Stop() {
    for (auto& l : loops_) l->stop();
  }

  // Binds and listens; answers the port bound (for port 0).
  unsigned short Listen() {
    auto addr = net::ip::make_address(options_.ListenHost);
    tcp::endpoint ep(addr, options_.ListenPort);
    acceptor_->open(ep.protocol());
    acceptor_->set_option(net::socket_base::reuse_address(true));
    acceptor_->bind(ep);
    acceptor_->listen(net::socket_base::max_listen_connections);
    return acceptor_->local_endpoint().port();
  }
  void Accept();
  void StopAccepting() {
    net::post(acceptor_->get_executor(), [this] {
      beast::error_code ec;
      acceptor_->close(ec);
    });
  }

  const HostOptions& Options() const { return options_; }
  const Extension& Ext() const { return ext_; }
  // Requests read and not yet answered (including the write).
  std::atomic<long> Active{0};
  // Counts the requests handed to the library; with --log-requests each one
  // is printed, so a caller can tell when its request is inside the host.
  void NoteRequestIn() {
    long n = ++handedIn_;
    if (!options_.LogRequests) return;
    std::lock_guard lock(printMutex_);
    std::cout << "wyvhost request " << n << " in" << std::endl;
  }
  std::atomic<bool> Stopping{false};

  // Open connections, for the total and per-address caps. A connection is
  // idle while it waits for (or reads) a request header; over a cap, the
  // one idle the longest is closed to make room, and a new connection is
  // refused only when none is idle.
  bool Admit(const std::shared_ptr<Session>& s, const std::string& address);
  void Forget(Session* s);
  // The order in which connections became idle (never 0).
  std::uint64_t NextIdleTick() { return ++idleCounter_; }
  // Body bytes held by requests in flight, in total and per client
  // address. A request of Address that holds Held bytes and has now
  // Delivered: Held becomes Delivered, or, when that does not fit under
  // either cap, 0 (the request gives up what it held, in the same step, so
  // that no other request is refused for bytes about to go).
  bool ReserveBody(const std::string& address, std::uint64_t& held, std::uint64_t delivered) {
    std::lock_guard lock(budgetMutex_);
    std::uint64_t& mine = inflightOf_[address];
    std::uint64_t more = delivered - held;
    bool fits = inflight_ + more <= options_.MaxInflight && mine + more <= options_.MaxInflightPerAddress;
    if (fits) {
      inflight_ += more;
      mine += more;
      held = delivered;
    } else {
      inflight_ -= held;
      mine -= held;
      held = 0;
    }
    if (mine == 0) inflightOf_.erase(address);
    return fits;
  }
  void ReleaseBody(const std::string& address, std::uint64_t bytes) {
    std::lock_guard lock(budgetMutex_);
    inflight_ -= bytes;
    auto it = inflightOf_.find(address);
    if (it != inflightOf_.end() && (it->second -= bytes) == 0) inflightOf_.erase(it);
  }

 private:
  // The registry is declared before the loops and so outlives them: a
  // session freed with its loop at exit still leaves it.
  struct Conn {
    std::weak_ptr<Session> session;
    std::string address;
  };
  // The idle connection waiting longest, of Address when given; null if none.
  Session* OldestIdle(const std::string* address);
  void Evict(Session* key);

  std::mutex connMutex_;
  std::unordered_map<Session*, Conn> conns_;
  std::unordered_map<std::string, std::size_t> perAddress_;
  std::atomic<std::uint64_t> idleCounter_{0};
  std::mutex budgetMutex_;
  std::uint64_t inflight_ = 0;
  std::unordered_map<std::string, std::uint64_t> inflightOf_;

  HostOptions options_;
  Extension ext_;
  std::atomic<long> handedIn_{0};
  std::mutex printMutex_;
  std::vector<std::unique_ptr<net::io_context>> loops_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
  std::optional<tcp::acceptor> acceptor_;
  std::size_t nextLoop_ = 0;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}
  ~Session() {
    ReleaseBody();
    server_.Forget(this);
  }

  // The client's address, known before Start.
  const std::string& RemoteAddress() {
    if (remoteAddr_.empty()) {
      beast::error_code ec;
      auto remote = stream_.socket().remote_endpoint(ec);
      if (!ec) {
        auto a = remote.address();
        if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
        remoteAddr_ = a.to_string();
      }
    }
    return remoteAddr_;
  }

  void Start() {
    beast::error_code ec;
    auto local = stream_.socket().local_endpoint(ec);
    if (!ec) serverPort_ = std::to_string(local.port());
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
  }

  // Closes the connection to make room for a new one, unless a request has
  // begun on it meanwhile. Runs on the connection's own loop.
  void Evict() {
    std::lock_guard lock(handoff_);
    if (idle_) Close();
  }
  // When it became idle (Server::NextIdleTick), 0 while a request is read
  // or served. Read by the accepting thread under the registry's lock; the
  // session leaves the registry before it is destroyed.
  std::uint64_t IdleSince() const { return idleSince_.load(std::memory_order_relaxed); }
  void ArrivedIdle(std::uint64_t tick) { idleSince_.store(tick, std::memory_order_relaxed); }
  net::any_io_executor Executor() { return stream_.get_executor(); }

 private:
  void SetIdle(bool idle) {
    if (idle == idle_ && (!idle || idleSince_.load(std::memory_order_relaxed))) return;
    idle_ = idle;
    idleSince_.store(idle ? server_.NextIdleTick() : 0, std::memory_order_relaxed);
  }

  // The header, from its first byte, gets the header time-out.
  void ReadHeader() {
    SetIdle(true);
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(server_.Options().MaxBody);
    stream_.expires_after(std::chrono::seconds(server_.Options().HeaderTimeout));
    if (buffer_.size() > 0) {
      // A header read with the bytes before it is parsed at once, without a
      // turn of the loop.
      if (beast::error_code ec = ParseBuffered()) return OnReadError(ec);
      if (parser_->is_header_done()) return OnHeader({});
    }
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  // A kept-alive connection waits up to the keep-alive time for the first
  // byte of its next request; that byte starts the header's time.
  void WaitNext() {
    if (server_.Stopping) return Close();
    if (buffer_.size() > 0) return ReadHeader();
    SetIdle(true);
    stream_.expires_after(std::chrono::seconds(server_.Options().KeepAliveTimeout));
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->Close();
      self->buffer_.commit(n);
      self->ReadHeader();
    });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    SetIdle(false);
    auto& req = parser_->get();
    auto len = parser_->content_length();
    if (len && *len > server_.Options().MaxBody)
      return SendError(http::status::payload_too_large, "The request body is too large");
    // A declared body that could never fit under the address's share is
    // refused at once; any other counts as its bytes come (HoldDelivered).
    if (len && *len > server_.Options().MaxInflightPerAddress)
      return SendError(http::status::service_unavailable, "The server is busy; try again later");
    bodyDeadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(server_.Options().BodyTimeout);
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      stream_.expires_at(bodyDeadline_);
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code e, std::size_t) {
        if (e) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReleaseBody() {
    if (reserved_) server_.ReleaseBody(remoteAddr_, reserved_);
    reserved_ = 0;
  }

  // Counts the body bytes delivered so far against the budget; false (and
  // nothing held) when they do not fit.
  bool HoldDelivered() {
    std::uint64_t delivered = parser_->get().body().size();
    return delivered <= reserved_ || server_.ReserveBody(remoteAddr_, reserved_, delivered);
  }

  // The body comes piece by piece, each within the read time-out and all of
  // it by the body deadline, so a client that trickles bytes is cut off.
  void ReadBody() {
    if (!HoldDelivered()) return SendError(http::status::service_unavailable, "The server is busy; try again later");
    if (parser_->is_done()) return OnRead({});
    if (buffer_.size() > 0) {
      const std::size_t before = buffer_.size();
      if (beast::error_code ec = ParseBuffered()) return OnReadError(ec);
      if (buffer_.size() < before) return ReadBody();
    }
    stream_.expires_at(
        std::min(bodyDeadline_, std::chrono::steady_clock::now() + std::chrono::seconds(server_.Options().ReadTimeout)));
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->OnReadError(ec);
      self->ReadBody();
    });
  }

  // Gives the parser what the buffer holds already, as a read would before
  // it waits for more: up to the end of the header while that is being
  // read, else up to the end of the message. Bytes that do not yet make a
  // whole piece stay in the buffer.
  beast::error_code ParseBuffered() {
    beast::error_code ec;
    while (buffer_.size() > 0 && !parser_->is_done()) {
      const bool header = !parser_->is_header_done();
      const std::size_t n = parser_->put(buffer_.data(), ec);
      buffer_.consume(n);
      if (ec == http::error::need_more) return {};
      if (ec || n == 0 || (header && parser_->is_header_done())) return ec;
    }
    return ec;
  }

  void OnReadError(beast::error_code ec) {
    if (ec == http::error::body_limit)
      return SendError(http::status::payload_too_large, "The request body is too large");
    if (ec == http::error::header_limit)
      return SendError(http::status::request_header_fields_too_large, "The request header is too large");
    if (ec.category() == beast::http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return SendError(http::status::bad_request, "Malformed request");
    Close();  // end of stream, timeout, reset: nothing to answer
  }

  void OnRead(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    auto p = std::make_shared<Pending>();
    p->request = parser_->release();
    keepAlive_ = p->request.keep_alive();
    head_ = p->request.method() == http::verb::head;
    version_ = p->request.version();
    std::string_view target = p->request.target();
    std::string_view path = target, query;
    if (auto q = target.find('?'); q != std::string_view::npos) {
      path = target.substr(0, q);
      query = target.substr(q + 1);
    }
    if (path.empty() || path.front() != '/')
      return SendError(http::status::bad_request, "The request target must be a path");
    const std::string& script = server_.Options().ScriptName;
    if (!script.empty()) {
      if (path.substr(0, script.size()) != script ||
          (path.size() > script.size() && path[script.size()] != '/'))
        return SendError(http::status::not_found, "Not found");
      path.remove_prefix(script.size());
    }
    p->method = std::string(p->request.method_string());
    p->pathInfo = std::string(path);
    p->query = std::string(query);
    p->scriptName = script;
    p->contentType = std::string(p->request[http::field::content_type]);
    p->remoteAddr = remoteAddr_;
    p->serverPort = serverPort_;

    VxECB& e = p->ecb;
    e.size = sizeof(VxECB);
    e.conn = p.get();
    e.method = p->method.c_str();
    e.query = p->query.c_str();
    e.path_info = p->pathInfo.c_str();
    e.script_name = p->scriptName.c_str();
    e.content_type = p->contentType.c_str();
    e.total_bytes = p->request.body().size();
    e.available = e.total_bytes;
    e.data = reinterpret_cast<const unsigned char*>(p->request.body().data());
    e.get_server_variable = &GetServerVariable;
    e.write_client = &WriteClient;
    e.read_client = &ReadClient;
    e.server_support = &ServerSupport;

    stream_.expires_never();  // the library takes the time it needs
    ++server_.Active;
    // The library's thread that says it is done sends the answer's bytes
    // itself (a plain non-blocking send: no read or write of this connection
    // is pending, and no stream state is touched), so the client has its
    // answer without waiting for a network thread to wake. When all of it
    // went on a connection kept open, with no byte of a next request read
    // yet, that thread also starts the wait for the next request (nothing
    // else of the connection runs meanwhile but an eviction, which waits
    // for it); whatever did not fit, or a connection to close, goes on in
    // the connection's own loop.
    p->onDone = [self = shared_from_this(), p] {
      auto out = self->Serialize(*p);
      std::vector<iovec> iov;
      for (const auto& b : out->From(0)) {
        if (iov.size() == IOV_MAX) break;
        iov.push_back(iovec{const_cast<void*>(b.data()), b.size()});
      }
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = iov.size();
      ssize_t n = ::sendmsg(self->stream_.socket().native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
      if (sent >= out->Size() && self->keepAliveAnswer_) {
        std::lock_guard lock(self->handoff_);
        if (self->buffer_.size() == 0 && !self->server_.Stopping) return self->Finish(std::move(out), sent);
      }
      net::post(self->stream_.get_executor(), [self, out, sent] { self->Finish(out, sent); });
    };
    uint32_t rc = server_.Ext().HttpExtensionProc(&e);
    server_.NoteRequestIn();
    if (rc != VX_HSE_STATUS_PENDING) {
      if (rc == VX_HSE_STATUS_ERROR && p->status == 0) {
        p->status = 500;
        p->body.Assign("{\"error\":\"The service failed to answer\"}");
        p->headers.emplace_back("Content-Type", "application/json");
      }
      p->onDone = nullptr;
      Finish(Serialize(*p), 0);
    }
  }

  // The answer as HTTP/1.x: the status line and headers as one text, the
  // body's pieces moved along as they are. Header lines come from the
  // library; the framing headers are the host's own.
  std::shared_ptr<Outgoing> Serialize(Pending& p) {
    keepAliveAnswer_ = keepAlive_ && !server_.Stopping;
    unsigned status = p.status ? p.status : 200;
    auto answer = std::make_shared<Outgoing>();
    std::string& out = answer->head;
    out.reserve(256);
    out += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
    out += reason.empty() ? std::string_view("Status") : reason;
    out += "\r\n";
    for (const auto& [k, v] : p.headers) {
      if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Connection") ||
          beast::iequals(k, "Transfer-Encoding"))
        continue;
      out += k;
      out += ": ";
      out += v;
      out += "\r\n";
    }
    out += "Server: wyvhost\r\nContent-Length: ";
    out += std::to_string(p.body.bytes);
    out += "\r\n";
    if (!keepAliveAnswer_)
      out += "Connection: close\r\n";
    else if (version_ == 10)
      out += "Connection: keep-alive\r\n";
    out += "\r\n";
    answer->body = std::move(p.body);
    answer->withBody = !head_;
    return answer;
  }

  // Writes what the first send left over, then reads the next request. A
  // large answer's memory goes back to the system once it is sent.
  void Finish(std::shared_ptr<Outgoing> answer, std::size_t sent) {
    bool keep = keepAliveAnswer_;
    auto done = [self = shared_from_this(), keep](std::shared_ptr<Outgoing> a, beast::error_code ec) {
      const bool large = a->body.bytes > kTrimAfter;
      a.reset();
      if (large) malloc_trim(0);
      --self->server_.Active;
      self->ReleaseBody();
      if (ec || !keep) return self->Close();
      self->WaitNext();
    };
    if (sent >= answer->Size()) return done(std::move(answer), {});
    stream_.expires_after(std::chrono::seconds(server_.Options().ReadTimeout));
    auto buffers = answer->From(sent);
    net::async_write(stream_, buffers, [answer = std::move(answer), done](beast::error_code ec, std::size_t) mutable {
      done(std::move(answer), ec);
    });
  }

  void SendError(http::status status, std::string_view message) {
    auto res = std::make_shared<http::response<http::string_body>>(status, version_ ? version_ : 11);
    res->set(http::field::server, "wyvhost");
    res->set(http::field::content_type, "application/json");
    res->body() = "{\"error\":\"" + std::string(message) + "\"}";
    res->keep_alive(false);
    res->prepare_payload();
    ++server_.Active;
    Write(res, false);
  }

  void Write(std::shared_ptr<http::response<http::string_body>> res, bool mayKeep) {
    bool keep = mayKeep && res->keep_alive();
    stream_.expires_after(std::chrono::seconds(server_.Options().ReadTimeout));
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep](beast::error_code ec, std::size_t) {
      --self->server_.Active;
      self->ReleaseBody();
      if (ec || !keep) return self->Close();
      self->WaitNext();
    });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  Server& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<RequestBody>> parser_;
  std::string remoteAddr_, serverPort_;
  bool keepAlive_ = false;
  bool idle_ = true;
  // Held by an eviction, and by the library's thread while it starts the
  // wait for the next request (onDone).
  std::mutex handoff_;
  std::atomic<std::uint64_t> idleSince_{0};
  std::uint64_t reserved_ = 0;  // body bytes counted against --max-inflight
  std::chrono::steady_clock::time_point bodyDeadline_{};
  bool keepAliveAnswer_ = false;
  bool head_ = false;
  unsigned version_ = 11;
};

void Server::Accept() {
  net::io_context& loop = *loops_[nextLoop_++ % loops_.size()];
  acceptor_->async_accept(loop, [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor_->is_open()) return;
      // Out of descriptors and the like: try again shortly.
      auto t = std::make_shared<net::steady_timer>(MainLoop(), std::chrono::milliseconds(50));
      t->async_wait([this, t](beast::error_code) { Accept(); });
      return;
    }
    beast::error_code nd;
    socket.set_option(tcp::no_delay(true), nd);
    auto session = std::make_shared<Session>(std::move(socket), *this);
    if (Admit(session, session->RemoteAddress())) session->Start();
    Accept();
  });
}

Session* Server::OldestIdle(const std::string* address) {
  Session* best = nullptr;
  std::uint64_t since = 0;
  for (auto& [key, c] : conns_) {
    std::uint64_t idle = key->IdleSince();
    if (!idle || (address && c.address != *address)) continue;
    if (!best || idle < since) {
      best = key;
      since = idle;
    }
  }
  return best;
}

void Server::Evict(Session* key) {
  auto it = conns_.find(key);
  if (it == conns_.end()) return;
  // The handler owns the only reference taken here: the session may end on
  // its own loop, never in here with the registry locked.
  if (auto s = it->second.session.lock()) {
    auto executor = s->Executor();
    net::post(executor, [s = std::move(s)] { s->Evict(); });
  }
  if (--perAddress_[it->second.address] == 0) perAddress_.erase(it->second.address);
  conns_.erase(it);
}

bool Server::Admit(const std::shared_ptr<Session>& s, const std::string& address) {
  std::lock_guard lock(connMutex_);
  auto it = perAddress_.find(address);
  if (it != perAddress_.end() && it->second >= options_.MaxPerAddress) {
    Session* old = OldestIdle(&address);
    if (!old) return false;
    Evict(old);
  }
  if (conns_.size() >= options_.MaxConnections) {
    Session* old = OldestIdle(nullptr);
    if (!old) return false;
    Evict(old);
  }
  // A new connection is idle from its arrival.
  s->ArrivedIdle(NextIdleTick());
  conns_[s.get()] = Conn{s, address};
  ++perAddress_[address];
  return true;
}

void Server::Forget(Session* s) {
  std::lock_guard lock(connMutex_);
  auto it = conns_.find(s);
  if (it == conns_.end()) return;
  if (--perAddress_[it->second.address] == 0) perAddress_.erase(it->second.address);
  conns_.erase(it);
}

bool LoadExtension(const std::string& path, Extension& ext) {
  ext.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!ext.handle) {
    std::cerr << "wyvhost: cannot load " << path << ": " << dlerror() << "\n";
    return false;
  }
  ext.GetExtensionVersion = reinterpret_cast<VxGetExtensionVersionFn>(dlsym(ext.handle, "GetExtensionVersion"));
  ext.HttpExtensionProc = reinterpret_cast<VxHttpExtensionProcFn>(dlsym(ext.handle, "HttpExtensionProc"));
  ext.TerminateExtension = reinterpret_cast<VxTerminateExtensionFn>(dlsym(ext.handle, "TerminateExtension"));
  if (!ext.GetExtensionVersion || !ext.HttpExtensionProc || !ext.TerminateExtension) {
    std::cerr << "wyvhost: " << path << " is not a service library (entry points missing)\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  HostOptions opt;
  bool help = false;
  std::string err = ParseOptions(argc, argv, opt, help);
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  if (!err.empty()) {
    std::cerr << "wyvhost: " << err << "\n" << kUsage;
    return 2;
  }
  // Connections need descriptors: the soft limit goes up to the hard one,
  // and the connection caps leave some for the library.
  rlimit fds{};
  if (getrlimit(RLIMIT_NOFILE, &fds) == 0) {
    if (fds.rlim_cur < fds.rlim_max) {
      rlimit raised = fds;
      raised.rlim_cur = fds.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(fds.rlim_cur, 1u << 20) : fds.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) fds = raised;
    }
  }
  if (opt.MaxConnections == 0) {
    std::size_t limit = fds.rlim_cur == RLIM_INFINITY ? (1u << 20) : static_cast<std::size_t>(fds.rlim_cur);
    opt.MaxConnections = limit > kReservedFds + 16 ? limit - kReservedFds : 16;
  }
  if (opt.MaxPerAddress == 0) opt.MaxPerAddress = std::max<std::size_t>(1, opt.MaxConnections / 4);
  if (opt.MaxInflightPerAddress == 0) opt.MaxInflightPerAddress = std::max<std::uint64_t>(1, opt.MaxInflight / 8);

  // Blocks from 256 KiB on (an answer's pieces, a result's rows) are mapped
  // and unmapped on their own, whatever sizes were freed before: with the
  // allocator's sliding threshold they would land in the workers' arenas,
  // which keep the high-water mark of every large answer.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  // The library reads its pool size when it starts, before any thread runs.
  setenv("WYVIVIEW_WORKERS", std::to_string(opt.Workers).c_str(), 1);
  setenv("WYVIVIEW_QUEUE_LIMIT", std::to_string(opt.Queue).c_str(), 1);

  Extension ext;
  if (!LoadExtension(opt.Library, ext)) return 1;
  VxExtVersion ver{};
  if (!ext.GetExtensionVersion(&ver)) {
    std::cerr << "wyvhost: the library refused to start\n";
    return 1;
  }

  unsigned threads = opt.Threads;
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency() / 2);
  Server server(threads, opt, ext);
  net::io_context& ioc = server.MainLoop();
  unsigned short port = 0;
  try {
    port = server.Listen();
  } catch (const std::exception& e) {
    std::cerr << "wyvhost: cannot listen on " << opt.ListenHost << ":" << opt.ListenPort << ": " << e.what()
              << "\n";
    ext.TerminateExtension(VX_HSE_TERM_MUST_UNLOAD);
    return 1;
  }
  server.Accept();
  std::string shownHost = opt.ListenHost.find(':') != std::string::npos ? "[" + opt.ListenHost + "]" : opt.ListenHost;
  std::cout << "wyvhost listening on http://" << shownHost << ":" << port << opt.ScriptName << std::endl;

  // Shutdown: stop accepting, let requests in flight finish (up to the
  // grace time), then stop the library and the network threads.
  net::signal_set signals(ioc, SIGINT, SIGTERM);
  auto deadline = std::make_shared<std::chrono::steady_clock::time_point>();
  auto poll = std::make_shared<net::steady_timer>(ioc);
  std::function<void()> waitIdle = [&] {
    if (server.Active == 0 || std::chrono::steady_clock::now() >= *deadline) {
      server.Stop();
      return;
    }
    poll->expires_after(std::chrono::milliseconds(20));
    poll->async_wait([&](beast::error_code) { waitIdle(); });
  };
  signals.async_wait([&](beast::error_code ec, int) {
    if (ec) return;
    std::cout << "wyvhost stopping" << std::endl;
    server.Stopping = true;
    server.StopAccepting();
    *deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.ShutdownGrace);
    waitIdle();
  });

  server.Run();

  // The pool finishes what it still holds before TerminateExtension returns;
  // that wait is bounded by what is left of the grace time (and a second
  // more), so a request that never ends cannot keep the host from stopping.
  // The process then ends at once, without unloading a library whose
  // threads are still running.
  auto terminated = std::make_shared<std::promise<void>>();
  auto finished = terminated->get_future();
  std::thread([terminate = ext.TerminateExtension, terminated] {
    terminate(VX_HSE_TERM_MUST_UNLOAD);
    terminated->set_value();
  }).detach();
  auto waitUntil = std::max(*deadline, std::chrono::steady_clock::now()) + std::chrono::seconds(1);
  if (finished.wait_until(waitUntil) != std::future_status::ready) {
    std::cerr << "wyvhost: requests still running after the grace time; stopping without them" << std::endl;
    std::cout << "wyvhost gave up on requests still running" << std::endl;
    std::_Exit(1);
  }
  dlclose(ext.handle);
  std::cout << "wyvhost stopped" << std::endl;
  return 0;
}
