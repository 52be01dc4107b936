// The small REST layer in place of DataSnap: a registry of server classes
// and their methods, the HTTP dispatcher that routes
// "/datasnap/rest/<Class>/<Method>[/<arg>...]" to a method, and session ids.
// The registry is built once and then only read, so it is shared by all
// threads; a dispatcher and a call belong to one request.
#pragma once

#include "common/uJsonTree.h"
#include "service/platform/uWebLayer.h"
#include "session/uAPILogging.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

// What a method takes: the body as a JSON object, or one text.
enum class TDSArgKind { JsonObject, Text };

// The argument of one call. Json is the body parsed as an object (an empty
// object for an empty body) for JSON methods; Text is the first path segment
// after the method name, or for a POST without one, the body text.
struct TDSCall {
  const TWebRequest& Request;
  std::vector<std::string> Args;  // percent-decoded path segments after the method
  std::string Text;
  JsonPtr Json;
  // Where bare file names of the call resolve (the library's folder).
  std::string LibraryFolder;
  // What the API log noted when the request arrived; the call hands it to
  // the request context it makes.
  const TAPIRequestRecord& ApiRecord;
};

// A method answers its one result value (a string node for text methods, an
// object for JSON methods). An exception it raises becomes HTTP 500 with
// {"error":message}.
using TDSMethodProc = std::function<JsonPtr(TDSCall&)>;

struct TDSMethod {
  std::string Name;
  TDSArgKind Kind;
  TDSMethodProc Proc;
};

// A server class: its name and methods. Method names are matched case-blind.
class TDSServerClass {
 public:
  explicit TDSServerClass(std::string name) : name_(std::move(name)) {}
  // Registers a method; a second method of the same name (case-blind)
  // replaces the first.
  void AddMethod(std::string name, TDSArgKind kind, TDSMethodProc proc);
  const TDSMethod* FindMethod(std::string_view name) const;
  const std::string& Name() const { return name_; }
  const std::vector<TDSMethod>& Methods() const { return methods_; }

 private:
  std::string name_;
  std::vector<TDSMethod> methods_;
};

// The server: its classes, found case-blind.
class TDSServer {
 public:
  void AddClass(TDSServerClass cls);
  const TDSServerClass* FindClass(std::string_view name) const;
  const std::vector<TDSServerClass>& Classes() const { return classes_; }

 private:
  std::vector<TDSServerClass> classes_;
};

// The HTTP face of the server. POST calls "update" + Method, PUT "accept" +
// Method, DELETE "cancel" + Method, GET the method itself. The answer is
// {"result":[VALUE]} unless OnFormatResult sets Handled, in which case
// ResultVal (which it may replace) is written alone. A pre-serialized VALUE
// (JsonNode::MakeSerialized) is moved into the response's ContentParts
// with the wrapper's text around it, not written again. An unknown class or
// method answers 404, a body that is not a JSON object 400, both with
// {"error":"..."}. The body is parsed once, here, and only for JSON methods
// (with the request element budget of JsonNode::Parse); a body over the
// budget is refused like a malformed one.
class TDSHTTPWebDispatcher {
 public:
  explicit TDSHTTPWebDispatcher(const TDSServer& server) : server_(server) {}

  std::string PathInfo = "/datasnap*";
  // Handed to every call (TDSCall::LibraryFolder).
  std::string LibraryFolder;
  // ResultArray is the array holding the method's result; ResultVal starts
  // as that array. Set Handled to write ResultVal in place of the wrapper.
  // Call is the call just made (its Json the body parsed once, for JSON
  // methods).
  std::function<void(const TDSCall& call, JsonPtr& resultVal, bool& handled)> OnFormatResult;

  // Answers false (not handled) for paths outside PathInfo. Record is the
  // request's API log record, handed to the call.
  bool Dispatch(TWebRequest& request, TWebResponse& response,
                const TAPIRequestRecord& record = TAPIRequestRecord{}) const;

 private:
  const TDSServer& server_;
};

// Session ids from a cryptographic random source.
class TDSSession {
 public:
  // 32 lower-case hexadecimal digits (128 random bits), so the id is safe in
  // file and table names. Raises std::runtime_error when the random source
  // fails.
  static std::string GenerateSessionId();
};

}  // namespace wyv
