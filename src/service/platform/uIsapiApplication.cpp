/*
 * Takes requests from the host's control block, runs them on a pool of workers and answers through
 * the host's callbacks. HttpExtensionProc queues the request and returns at once; on a worker,
 * RunRequest fills a TWebRequest, borrows a web module, lets it dispatch and writes the response.
 * Idle modules are kept for later requests in a cache that the workers share under cacheMutex_.
 * The control block has to stay valid until the done notification, because the worker reads and
 * writes through it.
 */
#include "service/platform/uIsapiApplication.h"

#include "service/platform/uDSRestServer.h"

#include "data/uSessionPool.h"

#include <string>

namespace wyv {

TIsapiApplication::TIsapiApplication(const TIsapiSettings& settings, ModuleFactory factory)
    : settings_(settings), factory_(std::move(factory)) {
  // Set before the pool is built, since this count is both the number of workers and the limit of
  // the module cache.
  if (settings_.Workers == 0) settings_.Workers = 1;
  pool_ = std::make_unique<TWorkerPool>(settings_.Workers, settings_.QueueLimit);
}

// Stops the pool while the cache and the factory still exist, because queued jobs reach them
// through this object.
TIsapiApplication::~TIsapiApplication() { Stop(); }

void TIsapiApplication::Stop() { pool_->Stop(); }

std::unique_ptr<TWebModule> TIsapiApplication::AcquireModule() {
  {
    std::lock_guard lock(cacheMutex_);
    if (!cache_.empty()) {
      auto m = std::move(cache_.back());
      cache_.pop_back();
      return m;
    }
  }
  // Runs outside the lock, so a slow construction does not hold up other workers; the factory may
  // therefore be called by several threads at once.
  return factory_();
}

void TIsapiApplication::ReleaseModule(std::unique_ptr<TWebModule> module) {
  std::lock_guard lock(cacheMutex_);
  // A module beyond the limit is not kept and is destroyed with the parameter.
  if (cache_.size() < settings_.Workers) cache_.push_back(std::move(module));
}

namespace {
std::string Variable(VxECB* ecb, const char* name) {
  if (!ecb->get_server_variable) return {};
  char buf[512];
  uint32_t size = sizeof buf;
  if (ecb->get_server_variable(ecb->conn, name, buf, &size)) return std::string(buf);
  // After a failed first try, size is read as the length needed: 2000 leads to a second call with
  // 2000 bytes. An unchanged 512, or more than 1 MiB, gives an empty string.
  if (size <= sizeof buf || size > (1u << 20)) return {};
  std::string big(size, '\0');
  if (!ecb->get_server_variable(ecb->conn, name, big.data(), &size)) return {};
  // Cuts at the first zero byte, so the terminator and unused space do not become part of the
  // value.
  big.resize(big.find('\0') == std::string::npos ? big.size() : big.find('\0'));
  return big;
}

std::string Safe(const char* s) { return s ? std::string(s) : std::string(); }

// Header values never carry a line break, so nothing can be injected.
std::string HeaderValue(std::string_view v) {
  std::string r;
  r.reserve(v.size());
  for (char c : v)
    if (c != '\r' && c != '\n') r.push_back(c);
  return r;
}

void Answer(VxECB* ecb, int status, std::string_view message) {
  TWebRequest rq;
  TWebResponse rs;
  SetJsonError(rs, status, message);
  TIsapiApplication::WriteResponse(ecb, rq, rs);
}
}  // namespace

bool TIsapiApplication::RequestFromECB(VxECB* ecb, TWebRequest& rq) {
  rq.Method = Safe(ecb->method);
  rq.RawPathInfo = Safe(ecb->path_info);
  rq.ScriptName = Safe(ecb->script_name);
  rq.Query = Safe(ecb->query);
  rq.ContentType = Safe(ecb->content_type);
  // Copied by length, so zero bytes inside the body are kept.
  if (ecb->data && ecb->available) rq.Content.assign(reinterpret_cast<const char*>(ecb->data), ecb->available);
  rq.RemoteAddr = Variable(ecb, "REMOTE_ADDR");
  rq.Host = Variable(ecb, "HTTP_HOST");
  rq.ServerPort = Variable(ecb, "SERVER_PORT");
  // The lambda holds the raw control block pointer and must not be called once the request is
  // done.
  rq.ServerVariable = [ecb](std::string_view name) { return Variable(ecb, std::string(name).c_str()); };
  // A path with an encoded zero byte ("%00") is refused in the same way as a broken escape.
  return PercentDecode(rq.RawPathInfo, rq.PathInfo) && rq.PathInfo.find('\0') == std::string::npos;
}

void TIsapiApplication::WriteResponse(VxECB* ecb, const TWebRequest&, const TWebResponse& rs) {
  ecb->http_status = static_cast<uint32_t>(rs.StatusCode);
  std::string status = std::to_string(rs.StatusCode) + " " + rs.ReasonPhrase();
  std::string headers;
  if (!rs.ContentType.empty()) headers += "Content-Type: " + HeaderValue(rs.ContentType) + "\r\n";
  for (const auto& [k, v] : rs.CustomHeaders) headers += HeaderValue(k) + ": " + HeaderValue(v) + "\r\n";
  if (ecb->server_support)
    ecb->server_support(ecb->conn, VX_REQ_SEND_RESPONSE_HEADER, status.c_str(), headers.c_str());
  if (!ecb->write_client) return;
  // The body goes in its pieces, in order: the host keeps them as they come.
  auto write = [&](const std::string& piece) {
    if (piece.empty()) return;
    uint64_t size = piece.size();
    ecb->write_client(ecb->conn, piece.data(), &size);
  };
  write(rs.Content);
  for (const auto& p : rs.ContentParts) write(p);
}

void TIsapiApplication::RunRequest(VxECB* ecb) {
  try {
    TWebRequest rq;
    if (!RequestFromECB(ecb, rq)) {
      Answer(ecb, 400, "Bad escape in the request path");
      return;
    }
    TWebResponse rs;
    auto module = AcquireModule();
    module->Dispatch(rq, rs);
    // Reached only when Dispatch returned normally; after an exception the module is destroyed
    // instead of being reused. Releasing before the write frees it while the answer is still going
    // out.
    ReleaseModule(std::move(module));
    WriteResponse(ecb, rq, rs);
  } catch (...) {
    // Whatever a module or its factory raised, the client gets an answer.
    try {
      // Building this answer can itself throw, for example for lack of memory, and the inner catch
      // keeps that from leaving the job.
      Answer(ecb, 500, "Internal server error");
    } catch (...) {
    }
  }
}

uint32_t TIsapiApplication::HttpExtensionProc(VxECB* ecb) {
  if (!ecb) return VX_HSE_STATUS_ERROR;
  bool queued = pool_->TrySubmit([this, ecb] {
    // The answer need not wait for the reset of the database sessions the
    // request releases: the pool checks each before it serves again.
    DeferredReleases releases;
    // "done" goes out on every way out of the request: without it the host
    // keeps the connection and its client waits for its time-out.
    struct DoneGuard {
      VxECB* ecb;
      ~DoneGuard() {
        if (ecb->server_support) ecb->server_support(ecb->conn, VX_REQ_DONE_WITH_SESSION, nullptr, nullptr);
      }
    } done{ecb};
    // On the way out, done is destroyed before releases, being declared later, so the host is
    // notified first. The control block must not be touched after that.
    RunRequest(ecb);
  });
  if (queued) return VX_HSE_STATUS_PENDING;
  // The job was not accepted, so the calling thread answers and returns success: the request is
  // complete and no done notification follows.
  Answer(ecb, 503, "The service is busy; try again later");
  return VX_HSE_STATUS_SUCCESS;
}

}  // namespace wyv
