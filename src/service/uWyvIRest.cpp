/*
 * Publishes the view operations over REST under fixed method names and forwards each call to a
 * view object. A TDSCall reaches the closure that JsonMethod or TextMethod made. The closure
 * builds a TWyvIViewREST, copies the call's folder and log record into it and runs the bound
 * member. An "update" member then makes its own TWyvIViewObj, runs Prepare on it and hands the
 * argument on, while EchoString and ReverseString answer by themselves. Apart from that path, a
 * static initializer registers the "WyvIView" interface description as the library loads.
 */
#include "service/uWyvIRest.h"

#include "service/uWyvIViewRestObj.h"

#include <vector>

using wyv::JsonNode;
using wyv::JsonPtr;
using wyv::TDSArgKind;
using wyv::TDSCall;

namespace {

// Splits UTF-8 into code points; a byte that starts no valid sequence
// counts as one character of its own, so nothing is lost.
std::vector<std::string_view> CodePoints(std::string_view s) {
  std::vector<std::string_view> out;
  // There are at most as many characters as bytes, so the vector never has to grow. The views
  // point into s, whose text must outlive them.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone picks the length: 0xC3 gives 2, 0xE2 gives 3, and a stray continuation
    // byte such as 0x85 gives 1.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text falls back to one byte, which also keeps s[i + k]
    // below in range.
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        // With E2 41 42 the second byte is no continuation, so E2 stands alone and 41 is read
        // afresh in the next round.
        len = 1;
        break;
      }
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

using JsonOp = JsonPtr (TWyvIViewREST::*)(const JsonPtr&) const;
using TextOp = std::string (TWyvIViewREST::*)(const std::string&) const;

// Each call gets its own instance, which lives for that call only.
wyv::TDSMethodProc JsonMethod(JsonOp op) {
  // op is captured by value, because the closure is stored in the server class and runs long after
  // JsonMethod has returned.
  return [op](TDSCall& call) {
    TWyvIViewREST rest;
    rest.LibraryFolder = call.LibraryFolder;
    rest.ApiRecord = call.ApiRecord;
    return (rest.*op)(call.Json);
  };
}
wyv::TDSMethodProc TextMethod(TextOp op) {
  return [op](TDSCall& call) {
    TWyvIViewREST rest;
    rest.LibraryFolder = call.LibraryFolder;
    rest.ApiRecord = call.ApiRecord;
    return JsonNode::MakeString((rest.*op)(call.Text));
  };
}

}  // namespace

void TWyvIViewREST::Register(wyv::TDSServer& server) {
  wyv::TDSServerClass cls(ClassName);
  // The argument kind and the adapter must agree: JsonObject goes with JsonMethod, which reads
  // call.Json, and Text with TextMethod, which reads call.Text.
  cls.AddMethod("updateGetIView", TDSArgKind::JsonObject, JsonMethod(&TWyvIViewREST::updateGetIView));
  cls.AddMethod("updateGetLView", TDSArgKind::JsonObject, JsonMethod(&TWyvIViewREST::updateGetLView));
  cls.AddMethod("updateGetParams", TDSArgKind::JsonObject, JsonMethod(&TWyvIViewREST::updateGetParams));
  cls.AddMethod("updateGetDependParamsValues", TDSArgKind::JsonObject,
                JsonMethod(&TWyvIViewREST::updateGetDependParamsValues));
  cls.AddMethod("updatePOSTAvailable", TDSArgKind::Text, TextMethod(&TWyvIViewREST::updatePOSTAvailable));
  cls.AddMethod("updateGetReportParams", TDSArgKind::JsonObject,
                JsonMethod(&TWyvIViewREST::updateGetReportParams));
  cls.AddMethod("updateGetReport", TDSArgKind::JsonObject, JsonMethod(&TWyvIViewREST::updateGetReport));
  cls.AddMethod("EchoString", TDSArgKind::Text, TextMethod(&TWyvIViewREST::EchoString));
  cls.AddMethod("ReverseString", TDSArgKind::Text, TextMethod(&TWyvIViewREST::ReverseString));
  // cls is moved away here, so every AddMethod has to come before this line.
  server.AddClass(std::move(cls));
}

wyv::TInvokableInterface TWyvIViewREST::WyvIViewInterface() {
  using K = wyv::TInvokeKind;
  wyv::TInvokableInterface i;
  i.Name = "WyvIView";
  // These names carry no "update" prefix, and the list is wider than the one in Register:
  // GetParamChoices, SaveAsExcel and the customize view operations appear only here.
  i.Operations = {{"GetIView", K::JsonObject, K::JsonObject},
                  {"GetLView", K::JsonObject, K::JsonObject},
                  {"GetParams", K::JsonObject, K::JsonObject},
                  {"GetDependParamsValues", K::JsonObject, K::JsonObject},
                  {"GetParamChoices", K::Text, K::WideText},
                  {"SaveAsExcel", K::Text, K::Text},
                  {"POSTAvailable", K::Text, K::Text},
                  {"SaveCustomizeView", K::Text, K::WideText},
                  {"DeleteCustomizeView", K::Text, K::WideText},
                  {"GetCustomizeViews", K::Text, K::WideText},
                  {"GetReportParams", K::JsonObject, K::JsonObject},
                  {"GetReport", K::JsonObject, K::JsonObject}};
  return i;
}

namespace {
// Registered while the library loads, before its first request.
[[maybe_unused]] const bool kWyvIViewRegistered = [] {
  // The constant exists for its initializer, whose side effect is this registration.
  wyv::InvRegistry().RegisterInterface(TWyvIViewREST::WyvIViewInterface());
  return true;
}();
}  // namespace

void TWyvIViewREST::Prepare(TWyvIViewObj& obj) const {
  obj.LibraryFolder = LibraryFolder;
  obj.ApiRecord = ApiRecord;
}

std::string TWyvIViewREST::EchoString(const std::string& value) const { return value; }

std::string TWyvIViewREST::ReverseString(const std::string& value) const {
  auto cps = CodePoints(value);
  std::string r;
  r.reserve(value.size());
  // Whole code points are appended back to front, so the bytes within each keep their order: "aé"
  // becomes "éa" and stays valid UTF-8.
  for (auto it = cps.rbegin(); it != cps.rend(); ++it) r.append(*it);
  return r;
}

std::string TWyvIViewREST::updatePOSTAvailable(const std::string& s) const {
  TWyvIViewObj obj;
  // Prepare goes before the operation here and in the methods below, since the new object does not
  // yet have the call's folder and log record.
  Prepare(obj);
  return obj.POSTAvailable(s);
}

JsonPtr TWyvIViewREST::updateGetIView(const JsonPtr& request) const {
  TWyvIViewObj obj;
  Prepare(obj);
  return obj.GetIView(request);
}
JsonPtr TWyvIViewREST::updateGetLView(const JsonPtr& request) const {
  TWyvIViewObj obj;
  Prepare(obj);
  return obj.GetLView(request);
}
JsonPtr TWyvIViewREST::updateGetParams(const JsonPtr& request) const {
  TWyvIViewObj obj;
  Prepare(obj);
  return obj.GetParams(request);
}
JsonPtr TWyvIViewREST::updateGetDependParamsValues(const JsonPtr& request) const {
  TWyvIViewObj obj;
  Prepare(obj);
  return obj.GetDependParamsValues(request);
}
JsonPtr TWyvIViewREST::updateGetReportParams(const JsonPtr& request) const {
  TWyvIViewObj obj;
  Prepare(obj);
  return obj.GetReportParams(request);
}
JsonPtr TWyvIViewREST::updateGetReport(const JsonPtr& request) const {
  TWyvIViewObj obj;
  Prepare(obj);
  return obj.GetReport(request);
}
