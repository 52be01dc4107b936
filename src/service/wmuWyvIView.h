// The web module of the service: every HTTP request passes its before and
// after events, its actions (the test pages and the default route), the REST
// dispatcher and the static-file dispatcher. One instance serves one request
// at a time; instances are cached and reused.
#pragma once

#include "common/uJsonTree.h"
#include "service/platform/uDSRestServer.h"
#include "service/platform/uWebLayer.h"
#include "session/uAPILogging.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// What every module instance shares: read-only after start-up.
struct TWebModuleSettings {
  std::filesystem::path LibraryFolder;  // the web root; templates live in "templates/"
  std::filesystem::path LibraryFile;    // the library itself, for the proxy file's age
  const wyv::TDSServer* Server = nullptr;
  // The API log handler's hooks. LogRequest runs for every request before
  // dispatch, must not raise, and answers the request's record, which the
  // module keeps for that request; PrepareServerResponse runs after dispatch.
  // Left empty, the module logs nothing and sets the JSON content type itself.
  std::function<wyv::TAPIRequestRecord(const wyv::TWebRequest&, wyv::TWebResponse&)> LogRequest;
  std::function<void(wyv::TWebResponse&)> PrepareServerResponse;
};

class TWebModule1 : public wyv::TWebModule {
 public:
  // Settings must outlive the module.
  explicit TWebModule1(const TWebModuleSettings& settings);
  TWebModule1(const TWebModule1&) = delete;
  TWebModule1& operator=(const TWebModule1&) = delete;

  // The mark of the request in progress: cleared by WebModuleBeforeDispatch,
  // set when a REST result is formatted (the only place that reads it), so
  // that a body is parsed once, on REST routes only.
  bool bCallFromNRP = false;
  // The API log record of the request in progress (set before dispatch,
  // handed to the REST call, cleared after dispatch).
  wyv::TAPIRequestRecord ApiRecord;
  wyv::TWebActionItem* FServerFunctionInvokerAction = nullptr;

  wyv::TDSHTTPWebDispatcher DSHTTPWebDispatcher1;
  wyv::TPageProducer ServerFunctionInvoker;
  wyv::TPageProducer ReverseString;
  wyv::TWebFileDispatcher WebFileDispatcher1;

  void WebModuleCreate();
  void WebModuleBeforeDispatch(wyv::TWebRequest& request, wyv::TWebResponse& response, bool& handled);
  void WebModuleAfterDispatch(wyv::TWebRequest& request, wyv::TWebResponse& response, bool& handled);
  void WebModuleDefaultAction(wyv::TWebRequest& request, wyv::TWebResponse& response, bool& handled);
  void DSHTTPWebDispatcher1FormatResult(wyv::JsonPtr& resultVal, bool& handled);
  void ServerFunctionInvokerHTMLTag(std::string_view tag, std::string_view tagParams, std::string& replaceText);
  void WebFileDispatcher1BeforeDispatch(const std::filesystem::path& fileName, wyv::TWebRequest& request,
                                        wyv::TWebResponse& response, bool& handled);
  // True when the request in progress comes from a loopback address.
  bool IsLoopbackClient() const;

  // Writes the JavaScript proxy of the REST classes to FileName, replacing
  // it atomically. Raises on a write failure.
  void GenerateProxy(const std::filesystem::path& fileName) const;
  // The one proxy file the service writes: "js/serverfunctions.js" of the
  // library folder (the page's "serverfunctionsjs" tag).
  std::filesystem::path ProxyFile() const;

 private:
  void ServePage(const wyv::TPageProducer& page, wyv::TWebResponse& response);

  const TWebModuleSettings& settings_;
  const wyv::TWebRequest* request_ = nullptr;  // the request in progress
};

// True when Body is a JSON object whose first pair is named OperationName
// exactly and holds an object with a "userauthkey" pair at any position.
// The text form parses Body (within the request element budget).
bool IsCallFromNRP(std::string_view body, std::string_view operationName);
bool IsCallFromNRP(const wyv::JsonPtr& body, std::string_view operationName);
// The text after the last "/" of Path (all of Path when it has none).
std::string LastPathSegment(std::string_view path);
// True for "127.0.0.1", "::1" and "0:0:0:0:0:0:0:1".
bool IsLoopbackAddress(std::string_view address);
