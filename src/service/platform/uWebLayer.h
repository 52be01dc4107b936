// The small web-module layer of the service: request and response objects,
// actions, before/after dispatch events, a page producer with "<#tag>"
// replacement and a static-file dispatcher confined to its root folder.
// Everything here belongs to one request at a time; nothing is shared
// between threads except immutable settings.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/uVlxError.h"

namespace wyv {

// Raised for a failure of the web layer itself (e.g. a missing template).
class EWebError : public EVlxError {
 public:
  using EVlxError::EVlxError;
};

// One HTTP request as the web module sees it. The fields are plain values
// filled by whoever received the request; ServerVariable asks the host.
class TWebRequest {
 public:
  std::string Method;        // "GET", "POST", ...
  std::string PathInfo;      // percent-decoded path after the script name, "" or starting "/"
  std::string RawPathInfo;   // the same path still percent-encoded
  std::string ScriptName;    // the mount point, "" at the root
  std::string Query;
  std::string ContentType;
  std::string Content;       // the body, whole
  std::string RemoteAddr;    // "127.0.0.1", "::1", ...
  std::string Host;          // the Host header
  std::string ServerPort;    // decimal text
  // Reads a server variable of the host (e.g. "HTTP_USER_AGENT"); empty when
  // unknown. Not set in requests built by hand.
  std::function<std::string(std::string_view)> ServerVariable;

  // The path the module dispatches on, as sent: the default action tells ""
  // and "/" from every other path.
  const std::string& InternalPathInfo() const { return PathInfo; }
  const std::string& InternalScriptName() const { return ScriptName; }
  // A header by name (case-blind), through ServerVariable.
  std::string GetFieldByName(std::string_view name) const;
};

// The answer being built. StatusCode 200 and no content type until set.
class TWebResponse {
 public:
  int StatusCode = 200;
  std::string ContentType;
  std::string Content;
  // Further pieces of the body, after Content, in order: a large answer is
  // handed on as it was written, never joined into one more copy.
  std::vector<std::string> ContentParts;
  // The whole body (Content and the parts joined), for readers of a
  // response built here.
  std::string Body() const;
  std::size_t BodySize() const;
  std::vector<std::pair<std::string, std::string>> CustomHeaders;

  // Makes the answer a 302 redirect to Url.
  void SendRedirect(std::string url);
  // The reason text of StatusCode ("OK", "Not Found", ...).
  std::string ReasonPhrase() const;
  // A header line set by SetHeader or SendRedirect; empty when absent.
  std::string Header(std::string_view name) const;
  void SetHeader(std::string name, std::string value);
};

// An action: requests whose path equals PathInfo (case-blind; a trailing "*"
// matches any rest) go to OnAction, which leaves Handled true unless it
// declines.
struct TWebActionItem {
  std::string Name;
  std::string PathInfo;
  bool Default = false;
  bool Enabled = true;
  std::function<void(TWebRequest&, TWebResponse&, bool& handled)> OnAction;
};

// True when PathInfo matches Pattern the way actions and dispatchers match.
bool WebPathMatches(std::string_view pattern, std::string_view pathInfo);

// Fills "<#name params>" tags of an HTML template. The tag name goes to
// OnHTMLTag, compared by the handler; a tag the handler leaves alone becomes
// empty text. Content raises EWebError when the file cannot be read.
class TPageProducer {
 public:
  std::filesystem::path HTMLFile;
  std::function<void(std::string_view tag, std::string_view params, std::string& replaceText)>
      OnHTMLTag;

  std::string Content() const;
  // The replacement on a given template text.
  std::string ContentFromString(std::string_view html) const;
};

// Serves files below Root whose extension is in the MIME table, never below
// the excluded top folder ("templates"), never outside Root after resolving
// links. Answers false (not handled) for anything else.
class TWebFileDispatcher {
 public:
  // Root must exist; it is canonicalized here.
  explicit TWebFileDispatcher(const std::filesystem::path& root);

  // Called with the resolved file name before the file is read; may set
  // Handled to stop the dispatcher. The file may be missing at that point.
  std::function<void(const std::filesystem::path& fileName, TWebRequest&, TWebResponse&,
                     bool& handled)>
      BeforeDispatch;

  bool Dispatch(TWebRequest& request, TWebResponse& response) const;
  // The file a request path maps to, or empty when the path is refused
  // (outside the root, excluded folder, unknown extension, bad encoding).
  std::filesystem::path Resolve(std::string_view pathInfo) const;
  // The MIME type of an extension such as "html" ("" when not served).
  static std::string MimeType(std::string_view extension);
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Writes {"error":Message} as the answer with the given status.
void SetJsonError(TWebResponse& response, int status, std::string_view message);

// The web module: actions in order, then further dispatchers (each answers
// true when it handled the request), then the default action. BeforeDispatch
// runs first and may set Handled to stop dispatching; AfterDispatch runs last
// whatever happened. A failure inside dispatching answers 500 with
// {"error":message} ("Internal server error" for what is no std::exception);
// nothing escapes Dispatch.
class TWebModule {
 public:
  virtual ~TWebModule() = default;

  std::vector<TWebActionItem> Actions;
  std::vector<std::function<bool(TWebRequest&, TWebResponse&)>> Dispatchers;
  std::function<void(TWebRequest&, TWebResponse&, bool& handled)> BeforeDispatch;
  std::function<void(TWebRequest&, TWebResponse&, bool& handled)> AfterDispatch;

  void Dispatch(TWebRequest& request, TWebResponse& response);
  TWebActionItem* ActionByName(std::string_view name);
};

// Percent-decodes Text ("+" stays "+"). Answers false on a bad escape.
bool PercentDecode(std::string_view text, std::string& out);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string LowerAscii(std::string_view s);

}  // namespace wyv
