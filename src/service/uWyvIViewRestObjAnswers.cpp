// Answer envelopes and the JSON helpers the operations share. Every envelope
// is built on the JSON tree and written by its serializer, so any message
// (quotes, line breaks, control characters) still makes valid JSON.
#include <string>

#include "common/MessageDigest_5.h"
#include "common/uMasking.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "service/uWyvIViewRestObj.h"
#include "session/uAPILogging.h"
#include "viewengine/uMarvoQuery.h"

namespace {

using wyv::JsonNode;
using wyv::JsonPtr;

// Builds the JSON texts that the view operations answer with, and reads and tests the requests
// they take. A session request passes TakeSessionRequest first, which stores it and checks it, and
// ConnectSessionRequest may follow only when that returned an empty text. Finished trees become
// text through AnswerText or SetResultAnswer, while ErrorJSON and SessionRefusedJSON share one
// nested failure envelope. Several methods also leave the text in WyvCommonObj for the log, and
// skip that step while no such object exists.
JsonPtr FailedObject(const JsonPtr& msg) {
  JsonPtr inner = JsonNode::MakeObject();
  inner->AddString("status", "Failed");
  inner->Add("msg", msg);
  JsonPtr outer = JsonNode::MakeObject();
  outer->Add("error", inner);
  return outer;
}

// An object reads as empty, just like a missing key, so callers of GetJSONValue cannot tell the
// two apart. An array reads as "*" whatever it holds.
std::string ValueText(const JsonPtr& v) {
  switch (v->Kind()) {
    case wyv::JsonKind::Array:
      return "*";
    case wyv::JsonKind::Object:
      return {};
    default:
      return v->Text();
  }
}

}  // namespace

// The message "No access" gives {"error":{"status":"Failed","msg":"No access"}}. The common object
// keeps the bare message as the error and the whole envelope as the response.
std::string TWyvIViewObj::ErrorJSON(std::string_view Msg) {
  std::string answer = FailedObject(JsonNode::MakeString(Msg))->ToString();
  if (WyvCommonObj) {
    WyvCommonObj->restApiError = std::string(Msg);
    WyvCommonObj->restApiResponse = answer;
    WyvCommonObj->restApiResponseBytes = 0;
  }
  return answer;
}

// Walks the tree depth first and stops at the first hit. Object keys are tested as well as values,
// and a null pointer counts as holding none.
bool TWyvIViewObj::HoldsNul(const JsonPtr& Value) {
  if (!Value) return false;
  switch (Value->Kind()) {
    case wyv::JsonKind::String:
      return Value->Text().find('\0') != std::string::npos;
    case wyv::JsonKind::Array:
      for (const auto& e : Value->Items())
        if (HoldsNul(e)) return true;
      return false;
    case wyv::JsonKind::Object:
      for (const auto& [k, v] : Value->Pairs())
        if (k.find('\0') != std::string::npos || HoldsNul(v)) return true;
      return false;
    default:
      return false;
  }
}

namespace {
constexpr const char* kNulRefusal = "The request holds a NUL character";
}

// Lets callers skip building a masked copy of a large answer when nobody listens to the trace.
bool TWyvIViewObj::Tracing() const {
  TGeneralFunctions* g = gf();
  return g && g->DoDebug.Listening();
}

std::size_t TWyvIViewObj::MaxAnswerBytes() const {
  return WyvCommonObj ? WyvCommonObj->Settings.MaxAnswerBytes : TWyvServiceSettings{}.MaxAnswerBytes;
}

std::string TWyvIViewObj::AnswerText(const JsonPtr& Answer) const {
  const std::size_t limit = MaxAnswerBytes();
  // The rows' text is most of an answer: one that cannot fit is refused
  // before it is written.
  if (Answer->PreSerializedBytes() > limit) throw EVlxError(TMarvoQuery::AnswerTooLargeMessage(limit));
  std::string text;
  Answer->SerializeTo(text);
  // The finished text is measured too, so whatever the first figure does not count is still held
  // to the limit. A text of exactly the limit passes.
  if (text.size() > limit) throw EVlxError(TMarvoQuery::AnswerTooLargeMessage(limit));
  return text;
}

// Logged is noted on each call, Kept only when savereponce is exactly "true". The byte counts are
// those of the full texts, so a reader of the log can tell that a stored head was cut.
void TWyvIViewObj::NoteAnswer(std::string_view Logged, std::string_view Kept) {
  if (!WyvCommonObj) return;
  TWyvCommonObj& c = *WyvCommonObj;
  const std::size_t limit = c.Settings.MaxLoggedAnswerBytes;
  c.restApiResponse = wyv::LoggedAnswerHead(Logged, limit);
  c.restApiResponseBytes = Logged.size();
  if (c.savereponce == "true") {
    c.reponcestring = wyv::LoggedAnswerHead(Kept, limit);
    c.reponcestringBytes = Kept.size();
  }
}

void TWyvIViewObj::TraceCompleted(std::string_view Operation) {
  if (!dbm) return;
  Trace(std::string(Operation) + " webservice completed");
  Trace("");
  Trace("");
}

void TWyvIViewObj::SetResultAnswer(const JsonPtr& result, JsonPtr& answerObj, std::string& answer) {
  answerObj = JsonNode::MakeObject();
  answerObj->Add("result", result);
  // From here on JsonObject is the answer and no longer the request, so request keys have to be
  // read before this call.
  JsonObject = answerObj;
  answer = answerObj->ToString();
  // Masked by key: an answer may echo the request (its session id too).
  if (Tracing()) Trace("Result :" + wyv::MaskedJson(answerObj)->ToString());
}

// The returning form of the NUL test: an empty text means the request may go on. RequireNoNul is
// the throwing form of the same test.
std::string TWyvIViewObj::RefuseNulRequest(const JsonPtr& Request) {
  return HoldsNul(Request) ? ErrorJSON(kNulRefusal) : std::string();
}

void TWyvIViewObj::RequireNoNul(const JsonPtr& Request) {
  if (HoldsNul(Request)) throw EVlxError(kNulRefusal);
}

// An empty return means that Project and Name are filled and the connection may be opened; any
// other text is the finished refusal. A NUL character throws instead, so callers have to be ready
// for both ways out.
std::string TWyvIViewObj::TakeSessionRequest(const JsonPtr& Request, const std::string& InputLine,
                                             const char* Op, std::string_view Service, std::string& Project,
                                             std::string& Name) {
  WriteDayLog(InputLine);
  spath.clear();
  SetRequest(Request);
  // The test comes before the first key is read, so no value holding a NUL gets as far as the
  // connection or a query.
  RequireNoNul(JsonObject);
  WriteDayLog("Validating the service parameters...");
  return SessionKeysRefusal(Op, Service, Project, Name);
}

void TWyvIViewObj::ConnectSessionRequest(std::string_view Op, const std::string& Project) {
  tfile = GetJSONValue(JsonObject, Op, "trace");
  WriteDayLog("Validation completed for service parameters.");
  openConnect = false;
  WriteDayLog("Connecting the DB: " + Project);
  OpenConnection(Project);
  WriteDayLog("Connected the DB");
}

// Tests the keys in a fixed order and reports the first one missing; Project and Name are filled
// only as far as the tests got. A blank "s" is accepted when "username" has a value.
std::string TWyvIViewObj::SessionKeysRefusal(const char* Op, std::string_view Service, std::string& Project,
                                             std::string& Name) {
  const std::string service(Service);
  SessionId = wyv::Trim(GetJSONValue(JsonObject, Op, "s"));
  if (SessionId.empty() && GetJSONValue(JsonObject, Op, "username").empty())
    return MissingKeyJSON("Sessionid not specified in call to webservice " + service);
  Project = GetJSONValue(JsonObject, Op, "vlxapp");
  if (Project.empty()) return MissingKeyJSON("vlxapp tag not specified in call to webservice " + service);
  Name = GetJSONValue(JsonObject, Op, "name");
  if (Name.empty()) return MissingKeyJSON("name not specified in call to " + service + " Webservice");
  return {};
}

// A flat {"error":"text"}, unlike the nested envelope of ErrorJSON, and not noted in WyvCommonObj.
std::string TWyvIViewObj::MissingKeyJSON(std::string_view Text) {
  JsonPtr o = JsonNode::MakeObject();
  o->AddString("error", Text);
  return o->ToString();
}

bool TWyvIViewObj::IsRefusal(std::string_view CheckText) {
  // The prefix is nine characters long, and the two have to change together. The match is exact,
  // so a text with a blank after the brace is no refusal.
  return CheckText.substr(0, 9) == R"({"error":)";
}

// Puts the refusal of a session check into the common envelope: {"error":"Expired"} becomes
// {"error":{"status":"Failed","msg":"Expired"}}. A text that is no JSON object, or has no "error"
// key, becomes the message as a whole.
std::string TWyvIViewObj::SessionRefusedJSON(std::string_view CheckText) {
  JsonPtr msg;
  try {
    JsonPtr check = JsonNode::Parse(CheckText);
    if (check->IsObject()) msg = check->Find("error");
  } catch (const wyv::EJsonError&) {
  }
  if (!msg) msg = JsonNode::MakeString(CheckText);
  std::string answer = FailedObject(msg)->ToString();
  if (WyvCommonObj) {
    WyvCommonObj->restApiError = msg->IsString() ? msg->Text() : msg->ToString();
    WyvCommonObj->restApiResponse = answer;
    WyvCommonObj->restApiResponseBytes = 0;
  }
  return answer;
}

// Answers are the service's own texts and may carry many rows.
JsonPtr TWyvIViewObj::AnswerObject(std::string_view Text) {
  return JsonNode::Parse(Text, JsonNode::kNoElementBudget);
}

std::string TWyvIViewObj::ReplaceAll(std::string_view S, std::string_view Old,
                                     std::string_view New) {
  // An empty search text would match at every position without moving pos, and the loop would not
  // end.
  if (Old.empty()) return std::string(S);
  std::string out;
  out.reserve(S.size());
  std::size_t pos = 0;
  // The search goes on behind each match in the source, so inserted text is not searched again:
  // "aaa" with "aa" replaced by "b" gives "ba". Doubling backslashes relies on this.
  for (std::size_t hit; (hit = S.find(Old, pos)) != std::string_view::npos; pos = hit + Old.size()) {
    out.append(S.substr(pos, hit - pos));
    out.append(New);
  }
  out.append(S.substr(pos));
  return out;
}

std::string TWyvIViewObj::GetJSONValue(const JsonPtr& Request, std::string_view Op) {
  try {
    if (!Request || !Request->IsObject()) return {};
    JsonPtr v = Request->Find(Op);
    return v ? ValueText(v) : std::string();
  } catch (...) {
    return {};
  }
}

std::string TWyvIViewObj::GetJSONValue(const JsonPtr& Request, std::string_view Op,
                                       std::string_view Key, std::string_view Key2,
                                       std::string_view Key3, std::string_view Key4) {
  try {
    if (!Request || !Request->IsObject()) return {};
    JsonPtr v = Request->Find(Op);
    if (!v || !v->IsObject()) return {};
    v = v->Find(Key);
    for (std::string_view k : {Key2, Key3, Key4}) {
      if (k.empty()) break;  // the further keys end at the first empty one
      // A step that is missing or no object ends the walk with an empty text, so callers need no
      // tests of their own along the path.
      if (!v || !v->IsObject()) return {};
      v = v->Find(k);
    }
    return v ? ValueText(v) : std::string();
  } catch (...) {
    return {};
  }
}

std::string TWyvIViewObj::ReplaceLineBreaks(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (char c : S)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string TWyvIViewObj::FlattenNewLines(std::string_view S) {
  // The pair goes first so that it becomes one blank: "a\r\nb" gives "a b", where replacing the
  // single characters first would give two blanks.
  std::string s = ReplaceAll(S, "\r\n", " ");
  s = ReplaceAll(s, "\n", " ");
  s = ReplaceAll(s, "\r", " ");
  return ReplaceLineBreaks(s);
}

JsonPtr TWyvIViewObj::StatusResultJSON(bool Failed, std::string_view Text, std::string_view Kind) {
  JsonPtr o = JsonNode::MakeObject();
  o->AddString("status", Failed ? "failed" : "success");
  std::string flat = FlattenNewLines(Text);
  JsonPtr result;
  if (wyv::SameText(Kind, "jsonobject")) {
    try {
      result = JsonNode::Parse(flat, JsonNode::kNoElementBudget);
      // Valid JSON that is no object, such as an array or a number, is answered as a plain string,
      // the same as text that does not parse.
      if (!result->IsObject()) result.reset();
    } catch (const wyv::EJsonError&) {
    }
  }
  if (!result) result = JsonNode::MakeString(flat);
  o->Add("result", result);
  if (WyvCommonObj) {
    WyvCommonObj->restApiResponse = o->ToString();
    WyvCommonObj->restApiResponseBytes = 0;
    // The error keeps the text with its line breaks; only the answer is flattened.
    if (Failed) WyvCommonObj->restApiError = std::string(Text);
  }
  return o;
}

std::string TWyvIViewObj::RenameJSONKey(const JsonPtr& Obj, std::string_view OldKey,
                                        std::string_view NewKey) {
  // The rename works on a copy, so the caller's tree keeps its old key. Only a key at the top
  // level is renamed.
  JsonPtr copy = JsonNode::DeepCopy(Obj);
  if (copy->IsObject()) copy->Rename(OldKey, std::string(NewKey));
  return copy->ToString();
}

bool TWyvIViewObj::ValidateToken(std::string_view Token, std::string_view Seed) const {
  TWyvServiceSettings settings = TWyvServiceSettings::Load(LibraryFolderOrDefault());
  // Without the constant the digest would depend on the seed alone, so no token is accepted.
  if (settings.PublishedApiConstant.empty()) return false;
  // The constant stands between two copies of the seed: seed "7" and constant "abc" give the
  // digest of "7abc7".
  std::string text = std::string(Seed) + settings.PublishedApiConstant + std::string(Seed);
  return wyv::DigestEquals(Token, wyv::MD5Hex(text));
}
