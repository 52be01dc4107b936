// The extension application: takes each request the host hands over, queues
// it in the worker pool and runs it through a cached web module, then writes
// the answer back through the host's callbacks. One per loaded library.
#pragma once

#include "service/platform/uVxExtension.h"
#include "service/platform/uWebLayer.h"
#include "service/platform/uWorkerPool.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace wyv {

struct TIsapiSettings {
  std::size_t Workers = 32;       // requests running at once (and modules cached)
  std::size_t QueueLimit = 4096;  // requests waiting for a worker before 503
};

class TIsapiApplication {
 public:
  using ModuleFactory = std::function<std::unique_ptr<TWebModule>()>;

  // Starts the worker pool. ModuleFactory makes a web module whenever the
  // cache has none free; it is called from worker threads.
  TIsapiApplication(const TIsapiSettings& settings, ModuleFactory factory);
  // Stops (see Stop).
  ~TIsapiApplication();

  // Lets queued and running requests finish, then stops the workers; a
  // request that arrives meanwhile or later is answered 503. Safe while other
  // threads still call HttpExtensionProc; idempotent.
  void Stop();

  // Queues the request and answers VX_HSE_STATUS_PENDING; when the queue is
  // full, answers 503 at once and returns VX_HSE_STATUS_SUCCESS. Thread-safe.
  uint32_t HttpExtensionProc(VxECB* ecb);

  // Runs one request on the calling thread, through a cached module, and
  // writes the answer through the ECB's callbacks (but does not say "done").
  // Never raises: whatever the module throws is answered 500.
  void RunRequest(VxECB* ecb);

  // Builds the module's request from the host's control block; answers false
  // when the path has a bad percent escape.
  static bool RequestFromECB(VxECB* ecb, TWebRequest& request);
  // Sends status, headers and body through the control block.
  static void WriteResponse(VxECB* ecb, const TWebRequest& request, const TWebResponse& response);

 private:
  std::unique_ptr<TWebModule> AcquireModule();
  void ReleaseModule(std::unique_ptr<TWebModule> module);

  TIsapiSettings settings_;
  ModuleFactory factory_;
  std::mutex cacheMutex_;
  std::vector<std::unique_ptr<TWebModule>> cache_;
  std::unique_ptr<TWorkerPool> pool_;  // last: stopped first, while the cache still exists
};

}  // namespace wyv
