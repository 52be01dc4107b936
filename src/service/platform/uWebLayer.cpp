/*
 * Carries a request through a web module to a finished response, and holds the text helpers,
 * template filling and static file serving that handlers draw on. Dispatch passes one request and
 * one response by reference through hooks, actions and dispatchers until a handled flag is set,
 * and turns an exception into a 500 answer. The file dispatcher maps a decoded path to a file
 * below its canonical root and declines by returning false, so that a later handler can still
 * answer. Names, paths and extensions compare without regard to ASCII case.
 */
#include "service/platform/uWebLayer.h"

#include "common/uJsonTree.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace wyv {

namespace fs = std::filesystem;

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Folds only A to Z, whatever the locale; bytes of multi-byte UTF-8 characters must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". After a false return, out holds
// only the part decoded before the bad escape.
bool PercentDecode(std::string_view text, std::string& out) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Both hex digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it, while
    // "%41" passes and gives 4 * 16 + 1 = 65, "A".
    if (i + 2 >= text.size()) return false;
    int h = hex(text[i + 1]), l = hex(text[i + 2]);
    if (h < 0 || l < 0) return false;
    out.push_back(static_cast<char>(h * 16 + l));
    i += 2;
  }
  return true;
}

// ---- request and response ----

std::string TWebRequest::GetFieldByName(std::string_view name) const {
  // Calling an empty std::function would throw, so a request without a host answers as if the
  // header were absent.
  if (!ServerVariable) return {};
  std::string var = "HTTP_";
  for (char c : name) {
    if (c == '-') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    var.push_back(c);
  }
  return ServerVariable(var);
}

// Sets only the status and the Location header; a body or content type already in the response
// stays.
void TWebResponse::SendRedirect(std::string url) {
  StatusCode = 302;
  SetHeader("Location", std::move(url));
}

std::string TWebResponse::Body() const {
  std::string b;
  b.reserve(BodySize());
  b += Content;
  for (const auto& p : ContentParts) b += p;
  return b;
}

std::size_t TWebResponse::BodySize() const {
  std::size_t n = Content.size();
  for (const auto& p : ContentParts) n += p.size();
  return n;
}

std::string TWebResponse::ReasonPhrase() const {
  switch (StatusCode) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string TWebResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : CustomHeaders)
    if (EqualsNoCase(k, name)) return v;
  return {};
}

// Replaces the value of the first header with an equal name, keeping its position and original
// spelling; otherwise appends. Setting "location" after "Location" therefore leaves one line.
void TWebResponse::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : CustomHeaders)
    if (EqualsNoCase(k, name)) {
      v = std::move(value);
      return;
    }
  CustomHeaders.emplace_back(std::move(name), std::move(value));
}

void SetJsonError(TWebResponse& response, int status, std::string_view message) {
  auto o = JsonNode::MakeObject();
  o->AddString("error", message);
  response.StatusCode = status;
  response.ContentType = "application/json";
  // The body is Content plus ContentParts, so both are emptied or old pieces would follow the
  // JSON. CustomHeaders are kept.
  response.Content.clear();
  response.ContentParts.clear();
  o->SerializeTo(response.Content);
}

// ---- actions and module ----

bool WebPathMatches(std::string_view pattern, std::string_view pathInfo) {
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return pathInfo.size() >= pattern.size() && EqualsNoCase(pathInfo.substr(0, pattern.size()), pattern);
  }
  return EqualsNoCase(pattern, pathInfo);
}

// The first match wins. The pointer goes into the Actions vector, so adding or removing actions
// can invalidate it.
TWebActionItem* TWebModule::ActionByName(std::string_view name) {
  for (auto& a : Actions)
    if (EqualsNoCase(a.Name, name)) return &a;
  return nullptr;
}

void TWebModule::Dispatch(TWebRequest& request, TWebResponse& response) {
  try {
    bool handled = false;
    if (BeforeDispatch) BeforeDispatch(request, response, handled);
    // Taken after BeforeDispatch, so a path changed by that hook is the one matched. The view
    // refers to the request's own string, which a handler that declines must leave unchanged.
    std::string_view path = request.InternalPathInfo();
    // An empty path is matched as "/", so an action whose PathInfo is empty never matches here and
    // is reached only as the default.
    std::string_view matchPath = path.empty() ? std::string_view("/") : path;
    for (auto& a : Actions) {
      if (handled) break;
      if (!a.Enabled || !a.OnAction || !WebPathMatches(a.PathInfo, matchPath)) continue;
      // Set before the call, so a handler that does nothing with the flag has accepted. One that
      // clears it declines, and the search goes on with the next matching action.
      handled = true;
      a.OnAction(request, response, handled);
    }
    for (auto& d : Dispatchers) {
      if (handled) break;
      handled = d(request, response);
    }
    if (!handled) {
      for (auto& a : Actions)
        if (a.Default && a.Enabled && a.OnAction) {
          handled = true;
          a.OnAction(request, response, handled);
          // Only the first usable default action is tried; if it declines, the answer is 404.
          break;
        }
    }
    if (!handled) {
      response.StatusCode = 404;
      response.ContentType = "text/plain";
      response.Content = "Not found";
    }
  } catch (const std::exception& e) {
    // Starts afresh so that headers and body pieces written before the failure don't go out with
    // the error.
    response = TWebResponse();
    SetJsonError(response, 500, e.what());
  } catch (...) {
    response = TWebResponse();
    SetJsonError(response, 500, "Internal server error");
  }
  // Has its own try block, so the hook also runs after a failed dispatch, and its own exception
  // leaves the response as it stands by then. Its handled flag is ignored.
  try {
    bool handled = false;
    if (AfterDispatch) AfterDispatch(request, response, handled);
  } catch (...) {
  }
}

// ---- page producer ----

std::string TPageProducer::Content() const {
  std::ifstream in(HTMLFile, std::ios::binary);
  // Names only the file, not its folder: Dispatch puts the text of an escaping exception into the
  // answer.
  if (!in) throw EWebError("Cannot read the page template " + HTMLFile.filename().string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ContentFromString(ss.str());
}

std::string TPageProducer::ContentFromString(std::string_view html) const {
  std::string out;
  out.reserve(html.size() + 256);
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = html.find("<#", pos);
    if (open == std::string_view::npos) break;
    // A tag ends at the first ">", so parameters cannot contain one. An unclosed tag ends the loop
    // and is copied unchanged with the rest of the text.
    std::size_t close = html.find('>', open + 2);
    if (close == std::string_view::npos) break;
    out.append(html.substr(pos, open - pos));
    // In "a<#x y=1>b", open is 1 and close is 8, so inner is the 5 characters "x y=1", giving the
    // name "x" and the parameters "y=1".
    std::string_view inner = html.substr(open + 2, close - open - 2);
    std::size_t nameEnd = 0;
    while (nameEnd < inner.size() && inner[nameEnd] != ' ' && inner[nameEnd] != '\t' &&
           inner[nameEnd] != '\r' && inner[nameEnd] != '\n')
      ++nameEnd;
    std::string_view name = inner.substr(0, nameEnd);
    std::string_view params = nameEnd < inner.size() ? inner.substr(nameEnd + 1) : std::string_view();
    std::string replace;
    if (OnHTMLTag) OnHTMLTag(name, params, replace);
    // Scanning resumes after the tag in the source text, so tags inside a replacement are not
    // expanded.
    out += replace;
    pos = close + 1;
  }
  out.append(html.substr(pos));
  return out;
}

// ---- file dispatcher ----

TWebFileDispatcher::TWebFileDispatcher(const fs::path& root) {
  std::error_code ec;
  // Resolves links and makes the root absolute; UnderRoot compares path components only, so both
  // sides need this form.
  root_ = fs::canonical(root, ec);
  if (ec) throw EWebError("The web root folder does not exist: " + root.string());
}

std::string TWebFileDispatcher::MimeType(std::string_view extension) {
  static const std::pair<const char*, const char*> kTable[] = {
      {"css", "text/css"},   {"js", "text/javascript"}, {"png", "image/x-png"},
      {"htm", "text/html"},  {"html", "text/html"},     {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"}, {"jpe", "image/jpeg"},    {"gif", "image/gif"},
  };
  for (const auto& [ext, type] : kTable)
    if (EqualsNoCase(extension, ext)) return type;
  return {};
}

namespace {
// Below /srv/www, /srv/www/css/a.css gives "css/a.css" and passes. /srv/x starts with "..", and
// the root itself gives "."; both are refused.
bool UnderRoot(const fs::path& root, const fs::path& resolved) {
  fs::path rel = resolved.lexically_relative(root);
  if (rel.empty() || rel.is_absolute()) return false;
  auto first = rel.begin();
  if (first == rel.end() || *first == ".." || *first == ".") return false;
  return !EqualsNoCase(first->string(), "templates");
}
}  // namespace

// Checks the path twice: first as text, component by component, then again after links are
// resolved, since a link can lead to another folder or file type. Empty components are skipped, so
// "//a.css" equals "/a.css".
fs::path TWebFileDispatcher::Resolve(std::string_view pathInfo) const {
  if (pathInfo.find('\0') != std::string_view::npos || pathInfo.find('\\') != std::string_view::npos)
    return {};
  fs::path rel;
  std::string last;
  std::size_t pos = 0;
  while (pos <= pathInfo.size()) {
    std::size_t next = pathInfo.find('/', pos);
    if (next == std::string_view::npos) next = pathInfo.size();
    std::string_view comp = pathInfo.substr(pos, next - pos);
    pos = next + 1;
    if (comp.empty()) continue;
    if (comp == "." || comp == "..") return {};
    if (rel.empty() && EqualsNoCase(comp, "templates")) return {};
    rel /= std::string(comp);
    last = std::string(comp);
  }
  if (rel.empty()) return {};
  std::size_t dot = last.rfind('.');
  if (dot == std::string::npos || MimeType(std::string_view(last).substr(dot + 1)).empty()) return {};
  std::error_code ec;
  // The weak form accepts a file that doesn't exist yet, which lets BeforeDispatch create it.
  fs::path resolved = fs::weakly_canonical(root_ / rel, ec);
  if (ec || !UnderRoot(root_, resolved)) return {};
  // A link may end at a file of a type that is never served.
  std::string ext = resolved.extension().string();
  // The size test also keeps substr(1) from throwing on an empty extension.
  if (ext.size() < 2 || MimeType(std::string_view(ext).substr(1)).empty()) return {};
  return resolved;
}

bool TWebFileDispatcher::Dispatch(TWebRequest& request, TWebResponse& response) const {
  if (request.Method != "GET" && request.Method != "HEAD") return false;
  fs::path file = Resolve(request.PathInfo);
  if (file.empty()) return false;
  if (BeforeDispatch) {
    bool handled = false;
    BeforeDispatch(file, request, response, handled);
    if (handled) return true;
    file = Resolve(request.PathInfo);  // the hook may have written the file
    if (file.empty()) return false;
  }
  std::error_code ec;
  // A directory with a served extension, or a missing file, is declined here; the error code
  // overload reports failure without throwing.
  if (!fs::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  response.StatusCode = 200;
  response.Content = ss.str();
  // Resolve returned a path whose extension has at least two characters and a known type, so
  // substr(1) is valid and the type is not empty.
  response.ContentType = MimeType(file.extension().string().substr(1));
  return true;
}

}  // namespace wyv
