// The published-API front: how an outside caller proves itself (a token
// that matches a seed, and a user key) before GetReportParams or GetReport
// runs. No session: every call gets a new session id.
#include <sstream>
#include <string>

#include "common/uMasking.h"
#include "common/uDoDebug.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "service/platform/uDSRestServer.h"
#include "service/uWyvIViewRestObj.h"

// Checks run in a fixed order and the first failure throws, so nothing after it happens; GetReport
// catches the exception and turns its text into the failure answer. The request must already be in
// JsonObject, since each value is read from there under the pair named by Op. The steps share
// state through the object's session id and the general functions of WyvCommonObj, which GetReport
// goes on to use.
void TWyvIViewObj::PublishedApiFront(const std::string& Op) {
  auto requestText = [&] { return JsonObject ? wyv::MaskedJson(JsonObject)->ToString() : std::string(); };
  if (DayLogEnabled) WriteDayLog("Request payload : " + requestText());
  isVorlixPublishedApi = true;
  spath.clear();
  WriteDayLog("Validating the service parameters...");
  // Builds the error without throwing it, so each check below keeps its own visible throw.
  auto missing = [&](const char* key) {
    return EVlxError("The '" + std::string(key) + "' is not specified in the " + Op + " API request.");
  };
  const std::string token = wyv::Trim(GetJSONValue(JsonObject, Op, "token"));
  if (token.empty()) throw missing("token");
  const std::string seed = wyv::Trim(GetJSONValue(JsonObject, Op, "seed"));
  if (seed.empty()) throw missing("seed");
  // Stands before ConnectSessionRequest, so a mismatched pair ends the call before that step.
  if (!ValidateToken(token, seed))
    throw EVlxError("Authentication failed. Token and seed do not match. Please verify your credentials.");
  const std::string userKey = GetJSONValue(JsonObject, Op, "userauthkey");
  if (userKey.empty()) throw missing("userauthkey");
  const std::string project = GetJSONValue(JsonObject, Op, "project");
  if (project.empty()) throw missing("project");
  // Only presence is tested here; GetReport reads the name again and checks that the view exists.
  if (GetJSONValue(JsonObject, Op, "name").empty()) throw missing("name");
  ConnectSessionRequest(Op, project);
  if (Op == "getreport") {
    Trace("Executing getreport webservice");
    Trace(std::string(29, '-'));
    if (Tracing()) {
      Trace("Received JSON : " + requestText());
      Trace("Received XML (converted from JSON) : " + wyv::MaskedXmlText(XMLDoc->document_element()));
    }
  } else {
    Trace("Executing " + Op + " webservice");
    Trace(std::string(30, '-'));
    if (Tracing()) Trace("Received XML + " + requestText());
  }
  if (SessionId.empty()) SessionId = wyv::TDSSession::GenerateSessionId();
  TGeneralFunctions& g = WyvCommonObj->gf();
  g.SessionId = SessionId;
  const std::string user = WyvCommonObj->ValidateAppUser(userKey);
  // Any answer but "done" is itself the error text the caller gets.
  if (user != "done") throw EVlxError(user);
  g.ServiceName = Op;
}
