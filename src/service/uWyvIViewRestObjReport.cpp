// GetReport: the published-API form of GetIView. An outside caller proves
// itself with a token, a seed and a user key (PublishedApiFront), and gets
// the view's rows from the engine's JSON-for-web writers in the status
// envelope. The engine's answer goes under "result" as the tree it is, its
// "headrow" renamed "metadata" in place: no text round trip.
#include <memory>
#include <string>

#include "business/UMarvoEVAL.h"
#include "common/uDoDebug.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "metadata/uVxAccess.h"
#include "metadata/uVxProvider.h"
#include "service/uWyvIViewRestObj.h"
#include "viewengine/uMarvoQuery.h"

using wyv::JsonNode;
using wyv::JsonPtr;

JsonPtr TWyvIViewObj::GetReport(const JsonPtr& S) {
  WriteDayLog("");
  WriteDayLog("GetReport service is starting here...");
  const std::string op = "getreport";
  servicename = op;
  dbm = nullptr;
  bool failed = false;
  std::string text;  // the failure's message
  JsonPtr view;
  std::unique_ptr<TMarvoEVAL> parent;  // outlives the engine, which borrows it
  std::unique_ptr<TMarvoQuery> q;
  try {
    SetRequest(S && S->IsObject() ? S : JsonNode::MakeObject());
    RequireNoNul(JsonObject);
    PublishedApiFront(op);
    TGeneralFunctions& g = WyvCommonObj->gf();
    const std::string name = GetJSONValue(JsonObject, op, "name");
    WyvCommonObj->saverequest = wyv::LowerCase(GetJSONValue(JsonObject, op, "saverequest"));
    WyvCommonObj->savereponce = wyv::LowerCase(GetJSONValue(JsonObject, op, "saveresponce"));
    const std::string purpose = wyv::LowerCase(GetJSONValue(JsonObject, op, "purpose"));
    if (WyvCommonObj->saverequest == "true")
      WyvCommonObj->requeststring = wyv::MaskSecrets(JsonObject->ToString());
    curlang = GetJSONValue(JsonObject, op, "language");
    if (curlang.empty()) curlang = "english";
    WyvCommonObj->structname = name;
    if (curlang == "english") g.AppFontCharSet = "default";
    g.Applanguage = curlang;
    SetLanguageFont(curlang);
    if (!ViewExists(name, purpose)) throw EVlxError("The 'name' specified in the request is not valid.");
    // Access comes from the interactive view of the name, for a list view
    // too; existence was checked where the purpose says.
    if (wyv::HasDefaultRole(g.userroles)) {
      accxml = LoadXMLText("<root></root>");
    } else {
      WyvCommonObj->MakeInUserRoles();
      accxml = VxProvider->CheckStructureAccess("iviews", name);
      if (!accxml) throw EVlxError("User does not have access to this report...");
    }

    MatchCase = true;
    const bool paged = wyv::Trim(GetJSONValue(JsonObject, op, "sqlpagination")) == "true";
    if (paged) g.IViewSQLPagination = true;
    const bool metadata = wyv::Trim(GetJSONValue(JsonObject, op, "metadata")) == "true";
    const bool hidden = wyv::Trim(GetJSONValue(JsonObject, op, "fetchhidcol")) != "false";
    if (wyv::LowerCase(g.Applanguage) != "english") {
      g.AppFontCharSet = g.Applanguage;
      fontCDS = dbm->GetXDS();
      fontCDS->buffered(true);
      VxProvider->GetFontCDS("i" + name, *fontCDS);
    }
    q = std::make_unique<TMarvoQuery>(VxProvider);
    q->bIsPublishApi = true;
    q->bExportMetaData = metadata;
    q->bExportHiddenColumn = hidden;
    q->ShowAsJsonForWeb = true;
    q->InitJsonVars();
    q->SetStringGrid(nullptr);
    q->dbm = dbm;
    q->DirectView = false;
    TMarvoQuery* engine = q.get();
    q->parser->OnGetCell = [engine](const std::string& c, const std::string& rc, const std::string& rv) {
      return engine->GetCell(c, rc, rv);
    };
    q->parser->RegisterVar("username", "c", g.username);
    q->fontCDS = fontCDS.get();
    q->MaxAnswerBytes = MaxAnswerBytes();
    q->purpose = purpose;
    q->SetQueryName(name);
    q->DirectPrint = false;
    q->bPerfData = false;
    q->SmartView = true;
    q->firsttime = "yes";
    q->structxml.clear();

    RunView(*q, parent, paged);
    view = q->JsonData ? q->JsonData : JsonNode::MakeObject();
    // The engine and its fetched rows go before the answer is written.
    q.reset();
    parent.reset();
    if (metadata && view->IsObject()) view->Rename("headrow", "metadata");
  } catch (const std::exception& e) {
    failed = true;
    view.reset();
    text = e.what();
    NoteFailure(text, text);
  }
  q.reset();
  parent.reset();
  DropSelTables();
  fontCDS.reset();
  // The view goes under "result", the envelope's last pair, and the whole
  // answer is written once; the call log keeps the view's part of it.
  std::string answer;
  std::string_view viewText = text;
  if (!failed) {
    JsonPtr envelope = StatusResultJSON(false, "", "");
    const std::size_t before = envelope->ToString().size() - 3;  // less its empty result and "}"
    envelope->Set("result", view);
    view.reset();
    try {
      answer = AnswerText(envelope);
      viewText = std::string_view(answer).substr(before, answer.size() - before - 1);
      if (Tracing()) Trace("GetReport result :" + std::string(viewText));
    } catch (const std::exception& e) {
      failed = true;
      text = e.what();
      NoteFailure(text, text);
      viewText = text;
    }
  }
  if (failed) answer = StatusResultJSON(true, text, "")->ToString();
  TraceCompleted("GetReport");
  NoteAnswer(answer, viewText);
  CloseConnection();
  if (!close_err.empty()) return StatusResultJSON(true, close_err, "");
  return JsonNode::MakeSerialized(std::move(answer));
}
