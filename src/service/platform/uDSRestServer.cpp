/*
 * Turns an HTTP request into a call of a registered method and the method's result into a JSON
 * answer. Dispatch splits the path, finds the class, then the method by verb prefix plus name,
 * prepares the argument in the form the method's Kind asks for, runs it and fills the response.
 * The lookups hand back pointers into the registry's vectors, so registration has to be finished
 * before requests are dispatched. A bad path, a bad body or a std::exception from the method
 * becomes a JSON error with Dispatch still returning true.
 */
#include "service/platform/uDSRestServer.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace wyv {

void TDSServerClass::AddMethod(std::string name, TDSArgKind kind, TDSMethodProc proc) {
  for (auto& m : methods_)
    if (EqualsNoCase(m.Name, name)) {
      // The new entry takes over the old one's slot, and brings its own Kind and its own spelling
      // of the name.
      m = TDSMethod{std::move(name), kind, std::move(proc)};
      return;
    }
  // Growing the vector can move its elements, which invalidates pointers FindMethod returned
  // earlier.
  methods_.push_back(TDSMethod{std::move(name), kind, std::move(proc)});
}

const TDSMethod* TDSServerClass::FindMethod(std::string_view name) const {
  for (const auto& m : methods_)
    if (EqualsNoCase(m.Name, name)) return &m;
  return nullptr;
}

void TDSServer::AddClass(TDSServerClass cls) {
  for (auto& c : classes_)
    if (EqualsNoCase(c.Name(), cls.Name())) {
      // The whole class is replaced: methods of the old one are not merged into the new.
      c = std::move(cls);
      return;
    }
  classes_.push_back(std::move(cls));
}

const TDSServerClass* TDSServer::FindClass(std::string_view name) const {
  for (const auto& c : classes_)
    if (EqualsNoCase(c.Name(), name)) return &c;
  return nullptr;
}

namespace {
// Splits "/a/b/c" into its segments, keeping empty ones in the middle and at
// the end ("/x/" gives "x" and "").
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t pos = 0;
  for (;;) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) {
      // The rest is pushed even when empty, so the result has at least one segment: "" gives one
      // empty segment.
      out.push_back(path.substr(pos));
      return out;
    }
    out.push_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
}

// Tells two cases apart: "" means the method name is used as it stands, nullptr that the verb is
// not served. The comparison is case-sensitive.
const char* MethodPrefix(std::string_view httpMethod) {
  if (httpMethod == "POST") return "update";
  if (httpMethod == "PUT") return "accept";
  if (httpMethod == "DELETE") return "cancel";
  if (httpMethod == "GET" || httpMethod == "HEAD") return "";
  return nullptr;
}
}  // namespace

bool TDSHTTPWebDispatcher::Dispatch(TWebRequest& request, TWebResponse& response,
                                    const TAPIRequestRecord& record) const {
  // Route on the raw path, so that an encoded "/" inside an argument stays
  // part of the argument.
  if (!WebPathMatches(PathInfo, request.PathInfo)) return false;
  auto seg = Segments(request.RawPathInfo.empty() ? request.PathInfo : request.RawPathInfo);
  // The two fixed segments, the class and the method make four; arguments start at index 4.
  // "/datasnap/rest/T/M/7" gives five segments and the one argument "7".
  if (seg.size() < 4 || !EqualsNoCase(seg[0], "datasnap") || !EqualsNoCase(seg[1], "rest")) {
    SetJsonError(response, 404, "No REST service at this path");
    return true;
  }
  std::string className, methodName;
  if (!PercentDecode(seg[2], className) || !PercentDecode(seg[3], methodName)) {
    SetJsonError(response, 400, "Bad escape in the request path");
    return true;
  }
  const TDSServerClass* cls = server_.FindClass(className);
  if (!cls) {
    SetJsonError(response, 404, className + " class not found in the server class list");
    return true;
  }
  const char* prefix = MethodPrefix(request.Method);
  // A POST to ".../T/Items" looks for "updateItems" in T, a GET for "Items". An unserved verb
  // skips the lookup and ends in the same 404.
  const TDSMethod* method = prefix ? cls->FindMethod(std::string(prefix) + methodName) : nullptr;
  if (!method) {
    SetJsonError(response, 404,
                 cls->Name() + "." + (prefix ? prefix : "") + methodName +
                     " method not found in the server method list");
    return true;
  }

  // The initializers follow the field order of TDSCall. The request and the record are held by
  // reference, so the call must not outlive either.
  TDSCall call{request, {}, {}, nullptr, LibraryFolder, record};
  for (std::size_t i = 4; i < seg.size(); ++i) {
    std::string arg;
    if (!PercentDecode(seg[i], arg)) {
      SetJsonError(response, 400, "Bad escape in the request path");
      return true;
    }
    call.Args.push_back(std::move(arg));
  }
  // A path argument wins over the body. A trailing slash counts as one: ".../M/" has the argument
  // "", so the text is empty and a POST body is not used.
  if (method->Kind == TDSArgKind::Text) {
    if (!call.Args.empty())
      call.Text = call.Args.front();
    else if (request.Method == "POST")
      call.Text = request.Content;
  } else {
    if (request.Content.find_first_not_of(" \t\r\n") == std::string::npos) {
      // A blank body counts as no arguments, so the method gets an object rather than a null Json.
      call.Json = JsonNode::MakeObject();
    } else {
      try {
        // The log record parsed this very body already when it was whole.
        const bool parsed = record.body && record.bodyBytes == request.Content.size();
        call.Json = parsed ? record.body : JsonNode::Parse(request.Content);
      } catch (const std::exception& e) {
        SetJsonError(response, 400, std::string("The request body is not JSON: ") + e.what());
        return true;
      }
      // Valid JSON such as [1] parses but stops here, so a JSON method is always given an object.
      if (!call.Json->IsObject()) {
        SetJsonError(response, 400, "The request body is not a JSON object");
        return true;
      }
    }
  }

  JsonPtr value;
  try {
    // Only exceptions derived from std::exception are answered here; others pass on to the caller.
    value = method->Proc(call);
  } catch (const std::exception& e) {
    SetJsonError(response, 500, e.what());
    return true;
  }
  // A method without a result answers {"result":[null]}, and value can be dereferenced below.
  if (!value) value = JsonNode::MakeNull();

  auto resultArray = JsonNode::MakeArray();
  resultArray->Append(value);
  JsonPtr resultVal = resultArray;
  bool handled = false;
  // The hook may point resultVal elsewhere; value and resultArray keep their own references, so
  // the default answer still works when handled stays false. With handled set but resultVal null,
  // the default answer is written too.
  if (OnFormatResult) OnFormatResult(call, resultVal, handled);
  response.StatusCode = 200;
  response.ContentType = "application/json";
  response.Content.clear();
  response.ContentParts.clear();
  // An answer the method wrote already is handed on as it is, with the
  // wrapper's text around it: it is never written a second time.
  if (handled && resultVal && resultVal->IsSerialized()) {
    response.ContentParts.push_back(resultVal->TakeSerialized());
  } else if (handled && resultVal) {
    resultVal->SerializeTo(response.Content);
  } else if (value->IsSerialized()) {
    // Content goes out before ContentParts, so the opening text stands here and the closing text
    // is the last part.
    response.Content = "{\"result\":[";
    response.ContentParts.push_back(value->TakeSerialized());
    response.ContentParts.emplace_back("]}");
  } else {
    auto wrapper = JsonNode::MakeObject();
    wrapper->Add("result", resultArray);
    wrapper->SerializeTo(response.Content);
  }
  return true;
}

std::string TDSSession::GenerateSessionId() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 only on success; with any other result the buffer must not be used as an
  // id.
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("The random source failed to make a session id");
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "a7". The bytes are unsigned, so the shift cannot
    // give a negative index.
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0xF]);
  }
  return id;
}

}  // namespace wyv
