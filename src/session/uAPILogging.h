// The API request and response log: one handler per process, reached through
// GetAPILogHandler. The web module notes each request before dispatch
// (LogRequest) and lets the handler set the response's content type
// (PrepareServerResponse); the request context writes one row to VxRequest
// when the project is connected and one to VxResponse when it closes.
//
// Tables (our own layout; the platform fixes none):
//   VxRequest (requestid varchar(60), sessionid varchar(100),
//              username varchar(100), project varchar(250),
//              servicename varchar(100), url varchar(2000), method varchar(10),
//              remoteaddr varchar(100), requesttime, requeststring text)
//   VxResponse(requestid varchar(60), responsetime, timetaken, status
//              varchar(20), response text, error text)
// Texts are cut to their column's size (in characters) before they are
// written; an answer is kept up to the setting "maxloggedanswerbytes".
// requestid is the session's NowString followed by a random part (NowString
// alone repeats across processes); texts are stored with every secret masked.
// Thread rules: the handler holds no per-request state and may be called
// from every worker thread at once. LogRequest answers the request's record;
// whoever received the request keeps it and hands it to the request context
// (the web module to the REST call, the call to the view object, the view
// object to TWyvCommonObj), so no record can reach another request.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/uDateTime.h"

class TDBManager;
class TXDS;

namespace wyv {

class JsonNode;

// The most of a request body the log record keeps (its head, cut on a
// character boundary, then masked).
constexpr std::size_t kLoggedBodyBytes = 64 * 1024;

// What a log row keeps of an answer (the API log's response, the call log's
// answer text), in its final form: the answer with its secrets masked
// (MaskSecrets) when its Total bytes (0: Text's own size) are at most Limit;
// else the head of Text masked and cut to Limit bytes on a character
// boundary, followed by " … [cut: N bytes in all]", N being Total. The
// marker comes last, so nothing is masked after it.
std::string LoggedAnswerText(std::string_view text, std::size_t total, std::size_t limit);
// The part of Answer an operation keeps for the log rows: the whole answer
// when it is at most Limit bytes, else its first Limit bytes (on a
// character boundary), which LoggedAnswerText then masks and cuts.
std::string LoggedAnswerHead(std::string_view answer, std::size_t limit);

// What the web module knows of a request when it arrives.
struct TAPIRequestInfo {
  std::string Method;
  std::string PathInfo;
  std::string Query;
  std::string RemoteAddr;
  std::string ContentType;
  std::string Content;
};

// The log record of one request; it belongs to that request alone.
struct TAPIRequestRecord {
  bool noted = false;       // LogRequest saw the request
  bool requestSaved = false;
  bool requestWritten = false;  // the server took the request row
  std::string requestid;    // set when the request row is written
  TDateTime starttime = 0;  // local time of arrival
  std::chrono::steady_clock::time_point startclock{};
  std::string method, url, remoteaddr;
  std::string requeststring;  // masked body
  // The body as LogRequest parsed it for its masked text (null when it is
  // no JSON) and the bytes it parsed: when those are the request's whole
  // body, the call takes this tree rather than parsing the same text again.
  std::shared_ptr<JsonNode> body;
  std::size_t bodyBytes = 0;
  // A row saved ahead (Ahead below) until TakeAheadRow, and whose save it is.
  std::shared_ptr<TXDS> aheadRow;
  const char* aheadStep = "";
};

// Who made the request, for the request row.
struct TAPIRequestContext {
  std::string sessionid, username, project, servicename;
  std::string requeststring;  // used when the web module noted no body
};

}  // namespace wyv

class IWebAPILogHandler {
 public:
  virtual ~IWebAPILogHandler() = default;
  // The record of Request: its arrival time and details (the body with its
  // secrets masked). Never raises: when the record cannot be made, one with
  // noted false and the arrival time only.
  virtual wyv::TAPIRequestRecord LogRequest(const wyv::TAPIRequestInfo& Request) noexcept = 0;
  // Sets ContentType to "application/json"; nothing else.
  virtual void PrepareServerResponse(std::string& ContentType) const = 0;
  // Writes the request row through dbm and sets Record.requestid. Never
  // raises: a failed write is traced on the session and the call goes on.
  // With Ahead the row goes with the session's next statement, in its round
  // trip (TXDS::PostAhead), and Record keeps it for TakeAheadRow.
  virtual void SaveRequestToDatabase(TDBManager& dbm, wyv::TAPIRequestRecord& Record,
                                     const wyv::TAPIRequestContext& Context, bool Ahead = false) noexcept = 0;
  // Writes the response row matching Record.requestid (a new id when no
  // request row was written: a published call refused before its user was
  // known records only its answer). The answer is kept as LoggedAnswerText
  // makes it of restApiResponse, responseBytes (0: its own size) and
  // maxResponseBytes. Never raises, as above.
  virtual void SaveResponseToDatabase(TDBManager& dbm, wyv::TAPIRequestRecord& Record,
                                      std::string_view restApiResponse, std::string_view restApiError,
                                      std::size_t responseBytes, std::size_t maxResponseBytes,
                                      bool Ahead = false) noexcept = 0;
  // What the server did with the row Record keeps from a save with Ahead:
  // a failure is traced as that save's own. Never raises; Record then keeps
  // no row.
  virtual void TakeAheadRow(TDBManager& dbm, wyv::TAPIRequestRecord& Record) noexcept = 0;
};

// The process-wide handler, created on first use (thread-safe).
IWebAPILogHandler& GetAPILogHandler();
