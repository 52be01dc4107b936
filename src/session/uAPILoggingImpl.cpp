#include "session/uAPILoggingImpl.h"

#include <cstdio>
#include <random>

#include "common/uDoDebug.h"
#include "common/uGeneralFunctions.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"

namespace {

// NowString is unique within one process only; several service processes
// may write one database, so a random part keeps their request ids apart.
std::string NewRequestId(TGeneralFunctions& gf) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[20];
  std::snprintf(buf, sizeof buf, "-%012llx",
                static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
  return gf.NowString() + buf;
}

std::string UrlOf(const wyv::TAPIRequestInfo& r) {
  return r.Query.empty() ? r.PathInfo : r.PathInfo + "?" + r.Query;
}

long long MillisSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

void TraceFailure(TDBManager& dbm, const char* what, const std::exception& e) noexcept {
  try {
    dbm.gf->DoDebug.Msg(std::string("Error in ") + what + " : " + e.what());
  } catch (...) {
  }
}

}  // namespace

wyv::TAPIRequestRecord TWebAPILogHandler::LogRequest(const wyv::TAPIRequestInfo& Request) noexcept {
  wyv::TAPIRequestRecord rec;
  rec.starttime = wyv::Now();
  rec.startclock = std::chrono::steady_clock::now();
  try {
    rec.method = Request.Method;
    rec.url = wyv::MaskSecrets(UrlOf(Request));
    rec.remoteaddr = Request.RemoteAddr;
    rec.requeststring = wyv::MaskSecrets(Request.Content);
    rec.noted = true;
  } catch (...) {
    rec.method.clear();
    rec.url.clear();
    rec.remoteaddr.clear();
    rec.requeststring.clear();
  }
  return rec;
}

void TWebAPILogHandler::PrepareServerResponse(std::string& ContentType) const {
  ContentType = "application/json";
}

void TWebAPILogHandler::SaveRequestToDatabase(TDBManager& dbm, wyv::TAPIRequestRecord& Record,
                                              const wyv::TAPIRequestContext& Context) noexcept {
  if (Record.requestSaved) return;
  try {
    TGeneralFunctions& gf = *dbm.gf;
    if (Record.requestid.empty()) Record.requestid = NewRequestId(gf);
    auto x = dbm.GetXDS();
    x->Append("vxrequest");
    x->Submit("requestid", Record.requestid, "c");
    x->Submit("sessionid", Context.sessionid, "c");
    x->Submit("username", Context.username, "c");
    x->Submit("project", Context.project, "c");
    x->Submit("servicename", Context.servicename, "c");
    x->Submit("url", Record.url, "c");
    x->Submit("method", Record.method, "c");
    x->Submit("remoteaddr", Record.remoteaddr, "c");
    x->Submit("requesttime", gf.DateTimeToStr(Record.starttime), "d");
    x->Submit("requeststring",
              wyv::MaskSecrets(Record.noted && !Record.requeststring.empty() ? Record.requeststring
                                                                              : Context.requeststring),
              "c");
    x->Post();
    Record.requestSaved = true;
  } catch (const std::exception& e) {
    TraceFailure(dbm, "SaveRequestToDatabase", e);
  }
}

void TWebAPILogHandler::SaveResponseToDatabase(TDBManager& dbm, wyv::TAPIRequestRecord& Record,
                                               std::string_view restApiResponse,
                                               std::string_view restApiError) noexcept {
  try {
    TGeneralFunctions& gf = *dbm.gf;
    if (Record.requestid.empty()) Record.requestid = NewRequestId(gf);
    auto x = dbm.GetXDS();
    x->Append("vxresponse");
    x->Submit("requestid", Record.requestid, "c");
    x->Submit("responsetime", gf.DateTimeToStr(wyv::Now()), "d");
    x->Submit("timetaken", std::to_string(MillisSince(Record.startclock)), "n");
    x->Submit("status", restApiError.empty() ? "success" : "failed", "c");
    x->Submit("response", wyv::MaskSecrets(restApiResponse), "c");
    x->Submit("error", wyv::MaskSecrets(restApiError), "c");
    x->Post();
  } catch (const std::exception& e) {
    TraceFailure(dbm, "SaveResponseToDatabase", e);
  }
}

IWebAPILogHandler& GetAPILogHandler() {
  static TWebAPILogHandler handler;
  return handler;
}
