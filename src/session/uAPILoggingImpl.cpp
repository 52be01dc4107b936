/*
 * Stores one vxrequest row and one vxresponse row for an API call, joined by a shared requestid.
 * LogRequest first notes the masked request in a record without needing a database; the two save
 * methods later turn that record into rows. With Ahead set, a save only queues its row and leaves
 * the handle in the record's single aheadRow slot, so TakeAheadRow must collect it before the next
 * queued save. The handler holds no state, and standard exceptions while saving are traced rather
 * than passed on.
 */
#include "session/uAPILoggingImpl.h"

#include <cstdio>
#include <random>

#include "common/uDoDebug.h"
#include "common/uGeneralFunctions.h"
#include "common/uMasking.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"

namespace {

// NowString is unique within one process only; several service processes
// may write one database, so a random part keeps their request ids apart.
std::string NewRequestId(TGeneralFunctions& gf) {
  // One generator per thread, seeded on that thread's first call, so drawing a number needs no
  // lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[20];
  // The mask keeps 48 bits, which is at most 12 hex digits, and the padding makes it exactly 12:
  // 0xabc gives "-000000000abc". With the terminator that is 14 bytes, within buf.
  std::snprintf(buf, sizeof buf, "-%012llx",
                static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
  return gf.NowString() + buf;
}

std::string UrlOf(const wyv::TAPIRequestInfo& r) {
  return r.Query.empty() ? r.PathInfo : r.PathInfo + "?" + r.Query;
}

// Measured on the steady clock, so a change of system time cannot distort it; fractions are
// dropped, 1999.9 ms giving 1999.
long long MillisSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

constexpr const char* kRequestStep = "SaveRequestToDatabase";

// Called from the handlers of noexcept methods, where an escaping exception would end the process;
// hence the catch-all.
void TraceFailure(TDBManager& dbm, const char* what, const std::exception& e) noexcept {
  try {
    dbm.gf->DoDebug.Msg(std::string("Error in ") + what + " : " + wyv::MaskSecrets(e.what()));
  } catch (...) {
  }
}

}  // namespace

wyv::TAPIRequestRecord TWebAPILogHandler::LogRequest(const wyv::TAPIRequestInfo& Request) noexcept {
  wyv::TAPIRequestRecord rec;
  // Both times are taken outside the try, so they survive a failure below. TWyvCommonObj replaces
  // them only when starttime is 0.
  rec.starttime = wyv::Now();
  rec.startclock = std::chrono::steady_clock::now();
  try {
    rec.method = Request.Method;
    rec.url = wyv::MaskSecrets(UrlOf(Request));
    rec.remoteaddr = Request.RemoteAddr;
    // Masked by key when the head parses (a body that was cut does not, and
    // is masked as text).
    std::string_view body = Request.Content;
    body = body.substr(0, wyv::Utf8BytePrefix(body, wyv::kLoggedBodyBytes));
    rec.requeststring = wyv::MaskedRequestText(body, &rec.body);
    // Counts the body after the cut, not the size the client sent.
    rec.bodyBytes = body.size();
    // Set last, so it vouches for every field above; without it SaveRequestRow supplies the input
    // document's text instead.
    rec.noted = true;
  } catch (...) {
    rec.method.clear();
    rec.url.clear();
    rec.remoteaddr.clear();
    rec.requeststring.clear();
    rec.body.reset();
    rec.bodyBytes = 0;
  }
  return rec;
}

void TWebAPILogHandler::PrepareServerResponse(std::string& ContentType) const {
  ContentType = "application/json";
}

void TWebAPILogHandler::SaveRequestToDatabase(TDBManager& dbm, wyv::TAPIRequestRecord& Record,
                                              const wyv::TAPIRequestContext& Context, bool Ahead) noexcept {
  if (Record.requestSaved) return;
  try {
    TGeneralFunctions& gf = *dbm.gf;
    // Whichever save runs first makes the id, and the other reuses it.
    if (Record.requestid.empty()) Record.requestid = NewRequestId(gf);
    auto x = dbm.GetXDS();
    x->PrepareOnce = true;
    x->Append("vxrequest");
    // Values the caller chose are cut to their columns: an overlong one must
    // not lose the row.
    using wyv::Utf8Head;
    x->Submit("requestid", Record.requestid, "c");
    x->Submit("sessionid", Utf8Head(Context.sessionid, 100), "c");
    x->Submit("username", Utf8Head(Context.username, 100), "c");
    x->Submit("project", Utf8Head(Context.project, 250), "c");
    x->Submit("servicename", Utf8Head(Context.servicename, 100), "c");
    x->Submit("url", Utf8Head(Record.url, 2000), "c");
    x->Submit("method", Utf8Head(Record.method, 10), "c");
    x->Submit("remoteaddr", Utf8Head(Record.remoteaddr, 100), "c");
    x->Submit("requesttime", gf.DateTimeToStr(Record.starttime), "d");
    x->Submit("requeststring",
              wyv::MaskSecrets(Record.noted && !Record.requeststring.empty() ? Record.requeststring
                                                                              : Context.requeststring),
              "c");
    if (!Ahead) {
      x->Post();
      Record.requestWritten = true;
    } else {
      x->PostAhead();
      Record.aheadRow = std::move(x);
      Record.aheadStep = kRequestStep;
    }
    // Means posted or queued, not stored: requestWritten tells that, and CloseProject checks it
    // before writing a response row. After an exception this stays false, so another call can try
    // again.
    Record.requestSaved = true;
  } catch (const std::exception& e) {
    TraceFailure(dbm, "SaveRequestToDatabase", e);
  }
}

void TWebAPILogHandler::SaveResponseToDatabase(TDBManager& dbm, wyv::TAPIRequestRecord& Record,
                                               std::string_view restApiResponse, std::string_view restApiError,
                                               std::size_t responseBytes, std::size_t maxResponseBytes,
                                               bool Ahead) noexcept {
  try {
    TGeneralFunctions& gf = *dbm.gf;
    if (Record.requestid.empty()) Record.requestid = NewRequestId(gf);
    auto x = dbm.GetXDS();
    x->PrepareOnce = true;
    x->Append("vxresponse");
    x->Submit("requestid", Record.requestid, "c");
    x->Submit("responsetime", gf.DateTimeToStr(wyv::Now()), "d");
    x->Submit("timetaken", std::to_string(MillisSince(Record.startclock)), "n");
    x->Submit("status", restApiError.empty() ? "success" : "failed", "c");
    x->Submit("response", wyv::LoggedAnswerText(restApiResponse, responseBytes, maxResponseBytes), "c");
    x->Submit("error", wyv::MaskSecrets(restApiError), "c");
    if (!Ahead) {
      x->Post();
      return;
    }
    x->PostAhead();
    Record.aheadRow = std::move(x);
    Record.aheadStep = "SaveResponseToDatabase";
  } catch (const std::exception& e) {
    TraceFailure(dbm, "SaveResponseToDatabase", e);
  }
}

void TWebAPILogHandler::TakeAheadRow(TDBManager& dbm, wyv::TAPIRequestRecord& Record) noexcept {
  const std::shared_ptr<TXDS> x = std::move(Record.aheadRow);
  Record.aheadRow.reset();
  if (!x) return;
  try {
    x->TakePost();
    // Compares characters, not pointers. Reached only when TakePost did not throw.
    if (std::string_view(Record.aheadStep) == kRequestStep) Record.requestWritten = true;
  } catch (const std::exception& e) {
    TraceFailure(dbm, Record.aheadStep, e);
  }
}

namespace wyv {

std::string LoggedAnswerHead(std::string_view answer, std::size_t limit) {
  if (answer.size() <= limit) return std::string(answer);
  return std::string(answer.substr(0, Utf8BytePrefix(answer, limit)));
}

std::string LoggedAnswerText(std::string_view text, std::size_t total, std::size_t limit) {
  // A total of 0 means text is the whole answer: 300 bytes with total 0 counts as 300. A 1000-byte
  // head with total 50000 and limit 1000 gets the cut note.
  if (total < text.size()) total = text.size();
  if (total <= limit) return MaskSecrets(text);
  // A secret cut at the end is masked to the end of the head.
  std::string head = MaskSecrets(text.substr(0, Utf8BytePrefix(text, limit)));
  // Masking can change the length, so the head is cut again; the note then comes on top of limit.
  head.resize(Utf8BytePrefix(head, limit));
  return head + " \xE2\x80\xA6 [cut: " + std::to_string(total) + " bytes in all]";
}

}  // namespace wyv

IWebAPILogHandler& GetAPILogHandler() {
  static TWebAPILogHandler handler;
  return handler;
}
