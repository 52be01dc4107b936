/*
 * Wires one web module to the service and answers its requests. The constructor registers the
 * pages, the default route, the two dispatchers and the callbacks that tie them back to this
 * object. For each request the before event must run first: it stores the request pointer that the
 * page tags and the loopback test read, and resets the state left by the previous request. REST
 * results then pass through the format callback, which may unwrap them, and static files pass
 * through a callback that refreshes the JavaScript proxy. The after event fills in a missing
 * content type and drops the request pointer.
 */
#include "service/wmuWyvIView.h"

#include "service/uWyvIRest.h"

#include "common/uFileUtils.h"
#include "common/uHtmlEscape.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;
using wyv::JsonNode;
using wyv::JsonPtr;
using wyv::TWebRequest;
using wyv::TWebResponse;

// Parses the text and leaves the decision to the tree overload. Text that does not parse counts as
// unmarked rather than as an error.
bool IsCallFromNRP(std::string_view body, std::string_view operationName) {
  if (body.empty() || operationName.empty()) return false;
  JsonPtr v;
  try {
    v = JsonNode::Parse(body);
  } catch (const std::exception&) {
    return false;
  }
  return IsCallFromNRP(v, operationName);
}

// Only the first pair counts, and its name is compared with case. With operationName "getview",
// {"getview":{"a":1,"userauthkey":"k"}} gives true, while the same pair placed second gives false.
bool IsCallFromNRP(const JsonPtr& v, std::string_view operationName) {
  if (!v || operationName.empty()) return false;
  if (!v->IsObject() || v->PairCount() == 0) return false;
  const auto& first = v->PairAt(0);
  if (first.first != operationName || !first.second->IsObject()) return false;
  return first.second->IndexOf("userauthkey") != std::string::npos;
}

// "/datasnap/rest/C/GetView" gives "GetView". A path ending in "/" gives an empty string, which
// IsCallFromNRP answers with false.
std::string LastPathSegment(std::string_view path) {
  std::size_t p = path.rfind('/');
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

bool IsLoopbackAddress(std::string_view a) { return a == "127.0.0.1" || a == "::1" || a == "0:0:0:0:0:0:0:1"; }

// The callbacks below capture this, so the object must stay at one address while they can run.
// settings.Server is dereferenced here and must already be set.
TWebModule1::TWebModule1(const TWebModuleSettings& settings)
    : DSHTTPWebDispatcher1(*settings.Server), WebFileDispatcher1(settings.LibraryFolder), settings_(settings) {
  ServerFunctionInvoker.HTMLFile = settings.LibraryFolder / "templates" / "ServerFunctionInvoker.html";
  ReverseString.HTMLFile = settings.LibraryFolder / "templates" / "ReverseString.html";
  auto tags = [this](std::string_view tag, std::string_view params, std::string& text) {
    ServerFunctionInvokerHTMLTag(tag, params, text);
  };
  ServerFunctionInvoker.OnHTMLTag = tags;
  ReverseString.OnHTMLTag = tags;
  DSHTTPWebDispatcher1.LibraryFolder = settings.LibraryFolder.string();
  DSHTTPWebDispatcher1.OnFormatResult = [this](const wyv::TDSCall& call, JsonPtr& v, bool& h) {
    // The mark, from the body the dispatcher parsed for a JSON method; a
    // text method's body is parsed for the mark alone.
    try {
      // The path segment is lower-cased but the body's pair name is not, so a call to "GetView" is
      // marked only when its body starts with the pair "getview".
      std::string operationName = wyv::LowerAscii(LastPathSegment(call.Request.PathInfo));
      bCallFromNRP = call.Json ? IsCallFromNRP(call.Json, operationName)
                               : IsCallFromNRP(call.Request.Content, operationName);
    } catch (...) {
      bCallFromNRP = false;
    }
    DSHTTPWebDispatcher1FormatResult(v, h);
  };
  WebFileDispatcher1.BeforeDispatch = [this](const fs::path& f, TWebRequest& rq, TWebResponse& rs, bool& h) {
    WebFileDispatcher1BeforeDispatch(f, rq, rs, h);
  };

  Actions.push_back({"ReverseStringAction", "/ReverseString", false, true,
                     [this](TWebRequest&, TWebResponse& rs, bool&) { ServePage(ReverseString, rs); }});
  Actions.push_back({"ServerFunctionInvokerAction", "/ServerFunctionInvoker", false, true,
                     [this](TWebRequest&, TWebResponse& rs, bool&) { ServePage(ServerFunctionInvoker, rs); }});
  Actions.push_back({"DefaultAction", "/", true, true,
                     [this](TWebRequest& rq, TWebResponse& rs, bool& h) { WebModuleDefaultAction(rq, rs, h); }});
  // ApiRecord is read when the dispatcher runs, not when it is registered, so the call gets the
  // record the before event has just stored.
  Dispatchers.push_back([this](TWebRequest& rq, TWebResponse& rs) {
    return DSHTTPWebDispatcher1.Dispatch(rq, rs, ApiRecord);
  });
  Dispatchers.push_back([this](TWebRequest& rq, TWebResponse& rs) {
    return WebFileDispatcher1.Dispatch(rq, rs);
  });
  BeforeDispatch = [this](TWebRequest& rq, TWebResponse& rs, bool& h) { WebModuleBeforeDispatch(rq, rs, h); };
  AfterDispatch = [this](TWebRequest& rq, TWebResponse& rs, bool& h) { WebModuleAfterDispatch(rq, rs, h); };
  // Has to follow the registrations above, because it looks up an action by its name.
  WebModuleCreate();
}

void TWebModule1::WebModuleCreate() { FServerFunctionInvokerAction = ActionByName("ServerFunctionInvokerAction"); }

void TWebModule1::WebModuleBeforeDispatch(TWebRequest& request, TWebResponse& response, bool&) {
  // Set before anything else, since IsLoopbackClient below reads it and answers false without a
  // request.
  request_ = &request;
  bCallFromNRP = false;
  ApiRecord = wyv::TAPIRequestRecord{};
  if (settings_.LogRequest) {
    // A hook that raises leaves the empty record in place and the request goes on.
    try {
      ApiRecord = settings_.LogRequest(request, response);
    } catch (...) {
    }
  }
  // Decided anew for each request because the instance is reused: a remote client after a local
  // one must find the page disabled again.
  if (FServerFunctionInvokerAction) FServerFunctionInvokerAction->Enabled = IsLoopbackClient();
}

void TWebModule1::WebModuleAfterDispatch(TWebRequest&, TWebResponse& response, bool& handled) {
  // Static files and pages keep the type they were given.
  if (response.ContentType.empty()) {
    if (settings_.PrepareServerResponse)
      settings_.PrepareServerResponse(response);
    else
      response.ContentType = "application/json";
  }
  handled = true;
  // The request belongs to the caller, so the pointer must not outlive its dispatch.
  request_ = nullptr;
  ApiRecord = wyv::TAPIRequestRecord{};
}

// Serves the page for an empty path or "/" and redirects the rest to the root. With script name
// "/app", a request for "/foo" is sent to "/app/".
void TWebModule1::WebModuleDefaultAction(TWebRequest& request, TWebResponse& response, bool&) {
  const std::string& path = request.InternalPathInfo();
  if (!path.empty() && path != "/") {
    response.SendRedirect(request.InternalScriptName() + "/");
    return;
  }
  ServePage(ReverseString, response);
}

void TWebModule1::ServePage(const wyv::TPageProducer& page, TWebResponse& response) {
  response.Content = page.Content();
  response.ContentType = "text/html; charset=utf-8";
}

// For a marked call the answer becomes the array's first element: [{"a":1}] turns into {"a":1},
// and further elements are dropped. An empty array, or a result that is no array, stays as it is
// and handled is left untouched.
void TWebModule1::DSHTTPWebDispatcher1FormatResult(JsonPtr& resultVal, bool& handled) {
  if (!bCallFromNRP || !resultVal || !resultVal->IsArray() || resultVal->Size() == 0) return;
  // Taken out before resultVal is reassigned, as that assignment can release the array holding it.
  JsonPtr element = resultVal->RemoveAt(0);
  resultVal = std::move(element);
  handled = true;
}

bool TWebModule1::IsLoopbackClient() const { return request_ && IsLoopbackAddress(request_->RemoteAddr); }

// Tag names match in any case. An unknown tag, or a call outside a request, leaves replaceText as
// it came.
void TWebModule1::ServerFunctionInvokerHTMLTag(std::string_view tag, std::string_view, std::string& replaceText) {
  if (!request_) return;
  const TWebRequest& rq = *request_;
  // Every value is escaped: the host name comes from the client.
  if (wyv::EqualsNoCase(tag, "urlpath")) {
    replaceText = wyv::HtmlEscape(rq.InternalScriptName());
  } else if (wyv::EqualsNoCase(tag, "port")) {
    replaceText = wyv::HtmlEscape(rq.ServerPort);
  } else if (wyv::EqualsNoCase(tag, "host")) {
    replaceText = wyv::HtmlEscape(rq.Host);
  } else if (wyv::EqualsNoCase(tag, "classname")) {
    replaceText = TWyvIViewREST::ClassName;
  } else if (wyv::EqualsNoCase(tag, "loginrequired")) {
    replaceText = "false";
  } else if (wyv::EqualsNoCase(tag, "serverfunctionsjs")) {
    replaceText = wyv::HtmlEscape(rq.InternalScriptName() + "/js/serverfunctions.js");
  } else if (wyv::EqualsNoCase(tag, "servertime")) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The formatted time takes 19 characters and a terminator, so 32 bytes are enough.
    char buf[32];
    std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
    replaceText = buf;
  } else if (wyv::EqualsNoCase(tag, "serverfunctioninvoker")) {
    // The same test that enables the page's action, so the link shows only to clients who can open
    // it.
    if (IsLoopbackClient())
      replaceText = "<div><a href=\"" + wyv::HtmlEscape(rq.InternalScriptName() + "/ServerFunctionInvoker") +
                    "\" target=\"_blank\">Server Functions</a></div>";
    else
      replaceText.clear();
  }
}

void TWebModule1::WebFileDispatcher1BeforeDispatch(const fs::path& fileName, TWebRequest&, TWebResponse&,
                                                   bool& handled) {
  // Stays false on every path, so the dispatcher still serves the file itself after a refresh.
  handled = false;
  // The cheap name test comes first and spares other static files the path resolution in
  // ProxyFile.
  if (!wyv::EqualsNoCase(fileName.filename().string(), "serverfunctions.js")) return;
  // Only the page's own proxy file is ever written: a request naming a file
  // of that name elsewhere gets that file, if it exists, as any static file.
  if (fileName != ProxyFile()) return;
  std::error_code ec;
  // An existing proxy is rewritten only when the library is newer: a library of 11:00 replaces a
  // proxy of 10:05, while equal times keep it. If either time cannot be read, the existing file
  // stays.
  if (fs::exists(fileName, ec)) {
    auto fileTime = fs::last_write_time(fileName, ec);
    if (ec) return;
    auto libTime = fs::last_write_time(settings_.LibraryFile, ec);
    if (ec || libTime <= fileTime) return;
  }
  try {
    GenerateProxy(fileName);
  } catch (const std::exception&) {
    // Served as it is (or not found) when it cannot be written.
  }
}

// Builds the whole script in memory and writes it in one step at the end. A GET call puts its
// argument into the URL as one encoded segment; a POST call sends it as the body.
void TWebModule1::GenerateProxy(const fs::path& fileName) const {
  std::string js =
      "// REST proxy of the view service, written by the service itself.\n"
      "// Each class is a constructor taking the service's base URL.\n";
  for (const auto& cls : settings_.Server->Classes()) {
    std::string c = cls.Name();
    js += "function " + c + "(baseUrl) { this.baseUrl = baseUrl || ''; }\n";
    js += c + ".prototype.call = function (verb, method, arg) {\n"
          "  var url = this.baseUrl + '/datasnap/rest/" + c + "/' + method;\n"
          "  var init = { method: verb };\n"
          "  if (verb === 'GET') { if (arg !== undefined) url += '/' + encodeURIComponent(arg); }\n"
          "  else { init.body = typeof arg === 'string' ? arg : JSON.stringify(arg);\n"
          "         init.headers = { 'Content-Type': 'application/json' }; }\n"
          "  return fetch(url, init).then(function (r) { return r.json(); });\n"
          "};\n";
    for (const auto& m : cls.Methods()) {
      // The prefix "update" selects POST and its six characters are cut from the public name:
      // "updateGetView" becomes GetView by POST, while "GetView" stays as named and uses GET.
      bool post = m.Name.rfind("update", 0) == 0;
      std::string name = post ? m.Name.substr(6) : m.Name;
      js += c + ".prototype." + name + " = function (arg) { return this.call('" + (post ? "POST" : "GET") +
            "', '" + name + "', arg); };\n";
    }
  }
  // "js/" is the one folder the service creates below its library folder.
  std::error_code ec;
  // The error code is not examined: an existing folder is no error, and a folder that could not be
  // made shows up when the file is written.
  fs::create_directory(fileName.parent_path(), ec);
  wyv::WriteFileAside(fileName, js);
}

fs::path TWebModule1::ProxyFile() const {
  std::error_code ec;
  // The weak form also resolves a path whose last parts do not exist yet, as before the first
  // write. If resolving fails, the plain joined path is used.
  fs::path p = fs::weakly_canonical(settings_.LibraryFolder / "js" / "serverfunctions.js", ec);
  return ec ? settings_.LibraryFolder / "js" / "serverfunctions.js" : p;
}
