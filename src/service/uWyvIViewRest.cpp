// The library's main block and its three exports. The host loads the
// library, calls GetExtensionVersion once (which starts the worker pool),
// HttpExtensionProc for every request and TerminateExtension before it
// unloads the library.
#include "service/platform/uIsapiApplication.h"
#include "service/platform/uVxExtension.h"
#include "service/uWyvIRest.h"
#include "service/wmuWyvIView.h"
#include "common/uVlxText.h"
#include "data/uSessionPool.h"
#include "reports/uVxfastRun.h"
#include "session/uAPILogging.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#define WYV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Everything the loaded library keeps between requests: the REST server's
// registry, the settings the web modules read, and the application with its
// pool and module cache. Created by GetExtensionVersion, freed by
// TerminateExtension.
struct TLibraryState {
  wyv::TDSServer Server;
  TWebModuleSettings ModuleSettings;
  std::unique_ptr<wyv::TIsapiApplication> Application;
};

std::mutex gStateMutex;
std::shared_ptr<TLibraryState> gState;

std::filesystem::path LibraryFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryFile), &info) && info.dli_fname) {
    std::error_code ec;
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return p;
  }
  return {};
}

std::size_t SettingFromEnv(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  return (end && *end == '\0') ? static_cast<std::size_t>(n) : fallback;
}

// Sets the module class and builds the REST server: what the platform's
// application object did when the library was loaded.
std::shared_ptr<TLibraryState> LibraryMain() {
  auto state = std::make_shared<TLibraryState>();
  // Every evaluator made from here on designs report templates.
  SetDefaultReportDesigner(wyv::MakeReportDesigner);
  TWyvIViewREST::Register(state->Server);
  state->ModuleSettings.LibraryFile = LibraryFile();
  state->ModuleSettings.LibraryFolder = state->ModuleSettings.LibraryFile.parent_path();
  state->ModuleSettings.Server = &state->Server;
  state->ModuleSettings.LogRequest = [](const wyv::TWebRequest& rq, wyv::TWebResponse&) {
    // The log keeps the head of a body only: a request is a few KB, and a
    // large body must not be copied (and masked) whole for its log row.
    std::string_view content = rq.Content;
    content = content.substr(0, wyv::Utf8BytePrefix(content, wyv::kLoggedBodyBytes));
    return GetAPILogHandler().LogRequest(wyv::TAPIRequestInfo{rq.Method, rq.PathInfo, rq.Query, rq.RemoteAddr,
                                                              rq.ContentType, std::string(content)});
  };
  state->ModuleSettings.PrepareServerResponse = [](wyv::TWebResponse& rs) {
    GetAPILogHandler().PrepareServerResponse(rs.ContentType);
  };
  wyv::TIsapiSettings pool;
  pool.Workers = SettingFromEnv("WYVIVIEW_WORKERS", 32);
  pool.QueueLimit = SettingFromEnv("WYVIVIEW_QUEUE_LIMIT", 4096);
  // Database sessions are kept open between requests: a request then pays
  // no new login. One idle session per worker is enough.
  wyv::SetSessionPoolLimit(SettingFromEnv("WYVIVIEW_DB_POOL", pool.Workers));
  const TWebModuleSettings* settings = &state->ModuleSettings;
  state->Application = std::make_unique<wyv::TIsapiApplication>(
      pool, [settings] { return std::make_unique<TWebModule1>(*settings); });
  return state;
}

// Nothing of ours outlives the application: no session store, no scheduler,
// no idle database session.
void LibraryTerminate() {
  wyv::SetSessionPoolLimit(0);
}

}  // namespace

WYV_EXPORT int GetExtensionVersion(VxExtVersion* ver) {
  try {
    std::lock_guard lock(gStateMutex);
    if (!gState) gState = LibraryMain();
    if (ver) {
      ver->version = (1u << 16) | 0u;
      std::strncpy(ver->description, "WyvIViewRest", sizeof ver->description - 1);
      ver->description[sizeof ver->description - 1] = '\0';
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

WYV_EXPORT uint32_t HttpExtensionProc(VxECB* ecb) {
  std::shared_ptr<TLibraryState> state;
  {
    std::lock_guard lock(gStateMutex);
    state = gState;
  }
  if (!state || !ecb) return VX_HSE_STATUS_ERROR;
  try {
    return state->Application->HttpExtensionProc(ecb);
  } catch (...) {
    return VX_HSE_STATUS_ERROR;
  }
}

WYV_EXPORT int TerminateExtension(uint32_t) {
  std::shared_ptr<TLibraryState> state;
  {
    std::lock_guard lock(gStateMutex);
    state.swap(gState);
  }
  // The pool lets running and queued requests finish before it stops. The
  // application itself goes with the last reference: a HttpExtensionProc
  // that took the state just before the swap may still be calling it (and
  // is answered 503).
  if (state) state->Application->Stop();
  LibraryTerminate();
  return 1;
}
