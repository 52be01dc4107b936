// The request context: manager, connection, trace file and close.
// The session, password and user-key checks are in uWyvCommonObjLogin.cpp.
#include "session/uWyvCommonObj.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/uXmlFileCache.h"
#include "common/uMasking.h"
#include "common/uRedis.h"
#include "common/uFileUtils.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uVxAccess.h"
#include "metadata/uVxProvider.h"

namespace fs = std::filesystem;

namespace {

// "dd_mm_yyyy_hhnnsszzz" of the trace file name.
std::string TraceStamp(TDateTime t) {
  wyv::TDateParts p = wyv::DecodeDateTime(t);
  char b[32];
  std::snprintf(b, sizeof b, "%02d_%02d_%04d_%02d%02d%02d%03d", p.day, p.month, p.year, p.hour,
                p.minute, p.second, p.msec);
  return b;
}

// Moves child `name` of parent into a document of its own (nullptr: none).
TXMLDocumentRef TakeChild(pugi::xml_node parent, const char* name) {
  pugi::xml_node n = parent.child(name);
  if (!n) return nullptr;
  auto doc = std::make_shared<pugi::xml_document>();
  doc->append_copy(n);
  parent.remove_child(n);
  return doc;
}

bool RedisHostAllowed(const TWyvServiceSettings& s, const std::string& server) {
  try {
    return s.HostAllowed(wyv::ParseRedisHost(server).host);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TWyvCommonObj::TWyvCommonObj() : TWyvCommonObj(wyv::TAPIRequestRecord{}) {}

TWyvCommonObj::TWyvCommonObj(wyv::TAPIRequestRecord Record)
    : ApiRecord(std::move(Record)), fStartClock(std::chrono::steady_clock::now()), fCalledOn(wyv::Now()) {
  if (ApiRecord.starttime == 0) {
    ApiRecord.starttime = fCalledOn;
    ApiRecord.startclock = fStartClock;
  }
}

TWyvCommonObj::~TWyvCommonObj() {
  try {
    VxProvider.reset();
  } catch (...) {
  }
  try {
    dbm.reset();
  } catch (...) {
  }
}

TGeneralFunctions& TWyvCommonObj::gf() const {
  if (!dbm) throw EVlxError("The request context has no database manager");
  return *dbm->gf;
}

std::string TWyvCommonObj::Folder() const {
  std::string f = LibraryFolder.empty() ? wyv::DefaultLibraryFolder() : LibraryFolder;
  if (!f.empty() && f.back() != '/') f += '/';
  return f;
}

std::string TWyvCommonObj::RootAttr(const char* name) const {
  if (!XMLDoc) return {};
  return XMLDoc->document_element().attribute(name).value();
}

std::string TWyvCommonObj::ReplaceSepcialCharsInJSON(std::string_view cond) {
  static const std::pair<std::string_view, std::string_view> kWords[] = {
      {"&perc;", "%"}, {"&equalto;", "="}, {"&gt;", ">"},  {"&lt;", "<"},
      {"&amp;", "&"},  {"&apos;", "'"},    {"&quot;", "\""}};
  std::string s(cond);
  // Every word starts with '&': a text without one has none to replace.
  if (cond.find('&') == std::string_view::npos) return s;
  for (const auto& [from, to] : kWords) s = TGeneralFunctions::FindAndReplace(s, from, to);
  return s;
}

bool TWyvCommonObj::HasDefaultRole(std::string_view roles) { return wyv::HasDefaultRole(roles); }

void TWyvCommonObj::MakeInUserRoles() {
  TGeneralFunctions& g = gf();
  g.inuserroles = wyv::QuotedRoleList(g.userroles);
}

TDBManager& TWyvCommonObj::CreateDbManager(const std::string& db) {
  const std::string folder = Folder();
  Settings = TWyvServiceSettings::Load(folder);
  // The connection list writes an empty "vxapps.xml" when there is none;
  // whether the service was configured, and for which projects, is decided
  // by the file read here.
  wyv::TParsedXmlFile apps = wyv::ParsedXmlFile(folder + "vxapps.xml");
  fAppsFile = apps.doc && apps.result ? std::move(apps.doc) : nullptr;
  dbm = std::make_unique<TDBManager>(folder);
  TGeneralFunctions& g = gf();
  g.IsService = true;
  g.DoDebug.isservice = true;
  g.exepath = folder;
  g.DoDebug.basedir = folder;
  // The session's own date format; the process-wide one is never touched.
  g.SetDateFormat('/', "dd/mm/yyyy");
  // The application's key text of AES-stored values is a service setting.
  g.AESKeyText = Settings.AESKeyText;
  dbm->DbFallbackPassword = Settings.DbFallbackPassword;
  dbm->remoteOpen = openConnect;
  g.connectionname = db;
  g.AppName = db;
  g.ServiceName = servicename;

  g.username = RootAttr("username");
  g.Applanguage = RootAttr("lang");
  if (std::string sid = RootAttr("sessionid"); !sid.empty()) g.SessionId = sid;
  appsessionkey = RootAttr("appsessionkey");
  g.trace_servicesql = Settings.AllowRequestTrace && RootAttr("tracesql") == "true";

  std::string redisserver = wyv::Trim(RootAttr("redisserver"));
  if (!redisserver.empty() && Settings.AllowRequestRedis && RedisHostAllowed(Settings, redisserver)) {
    std::string port = wyv::Trim(RootAttr("redisportno"));
    bool numeric = !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
    g.WebRedisHost = numeric ? redisserver + ":" + port : redisserver;
    g.WebRedisPwd = RootAttr("redispwd");
  }
  return *dbm;
}

// From the input root, taken and removed: "auth_path" and "timediff" of
// "globalvars", "vxrules", "vxvalerrorcode", "vlx_rconn", the connection
// node named like the project (one with a "rowno" attribute is a data row,
// not a connection, and is skipped) and "vxprops".
void TWyvCommonObj::TakeInputNodes(const std::string& db, pugi::xml_node& conNode,
                                   pugi::xml_node& propsNode) {
  TGeneralFunctions& g = gf();
  pugi::xml_node root = XMLDoc ? XMLDoc->document_element() : pugi::xml_node();
  if (!root) return;
  if (pugi::xml_node gv = root.child("globalvars")) {
    if (pugi::xml_node ap = gv.child("auth_path")) gv.remove_child(ap);
    if (pugi::xml_node td = gv.child("timediff")) {
      std::string t = wyv::Trim(td.text().get());
      try {
        g.timezone_diff = t.empty() ? 0 : std::stoi(t);
      } catch (const std::exception&) {
        g.DoDebug.Msg("Invalid timediff in globalvars : " + t);
      }
      gv.remove_child(td);
    }
  }
  fRules = std::make_shared<pugi::xml_document>();
  pugi::xml_node holder = fRules->append_child("rules");
  if (pugi::xml_node r = root.child("vxrules")) {
    g.VxRuleNode = holder.append_copy(r);
    root.remove_child(r);
  }
  if (pugi::xml_node v = root.child("vxvalerrorcode")) {
    g.VxValErrMsgs = holder.append_copy(v);
    root.remove_child(v);
  }
  if ((fRemoteConn = TakeChild(root, "vlx_rconn"))) g.WebAppConXML = fRemoteConn;
  for (pugi::xml_node n = root.child(db.c_str()); n; n = n.next_sibling(db.c_str())) {
    if (n.attribute("rowno")) continue;
    auto doc = std::make_shared<pugi::xml_document>();
    conNode = doc->append_copy(n);
    root.remove_child(n);
    fConnDoc = doc;
    break;
  }
  if ((fLocalProps = TakeChild(root, "vxprops"))) propsNode = fLocalProps->document_element();
}

void TWyvCommonObj::ConnectToDB(const std::string& db) {
  TGeneralFunctions& g = gf();
  g.DoDebug.Msg(">>ConnectToDB starts...");
  pugi::xml_node conNode, propsNode;
  TakeInputNodes(db, conNode, propsNode);

  if (std::string pwd = RootAttr("dbpwd"); !pwd.empty()) {
    if (Settings.AllowRequestDbPwd)
      dbm->dbpwd = pwd;
    else
      g.DoDebug.Msg("dbpwd of the request ignored: not allowed by the service settings");
  }
  bool requestConnection = false;
  if (conNode) {
    if (Settings.AllowRequestConnection) {
      requestConnection = true;
      dbm->conXML = fConnDoc;
      dbm->AllowRequestConnections = true;
      dbm->AllowedConnectionHosts = Settings.AllowedHosts;
    } else {
      g.DoDebug.Msg("Connection node of the request ignored: not allowed by the service settings");
    }
  }
  if (!requestConnection) {
    if (!fAppsFile) throw EVlxError("Connection parameters file not found");
    if (!fAppsFile->document_element().child(db.c_str())) throw EVlxError("Specified project not available");
  }
  const bool fromRequest = static_cast<bool>(propsNode);
  if (!propsNode) {
    fs::path props = fs::path(Folder()) / "vxprops.xml";
    auto doc = std::make_shared<pugi::xml_document>();
    if (requestConnection || !doc->load_file(props.c_str()) ||
        !doc->document_element())
      throw EVlxError("Local properties node (vxprops) not specified in INPUT XML");
    fLocalProps = doc;
    propsNode = doc->document_element();
  }
  g.VxProps = fLocalProps;
  g.LocalProps = propsNode;
  dbm->LocalPropsFromRequest = fromRequest;
  dbm->AllowRequestSearchPath = Settings.AllowRequestSearchPath;

  const bool logged = enableAPILogging && !isVorlixPublishedAPI;
  try {
    dbm->ConnectToDatabase(db);
  } catch (const std::exception&) {
    g.DoDebug.Msg("Error in Connecting to project " + db);
    throw;
  }
  connection = dbm->Connection;
  if (!VxProvider) VxProvider = std::make_unique<TVxProvider>(dbm.get());
  // The request row is written once the connect's reads have answered:
  // it goes with the session's next statement, in its round trip (its own
  // transaction still), and a connect that failed leaves none.
  if (logged) SaveRequestRow(true);
  g.DoDebug.Msg("ConnectToDB ends.");
}

void TWyvCommonObj::SaveRequestRow(bool Ahead) {
  if (!dbm || !(connection || (Ahead && dbm->Connection))) return;
  TGeneralFunctions& g = gf();
  wyv::TAPIRequestContext c;
  c.sessionid = g.SessionId;
  c.username = g.username;
  c.project = g.AppName;
  c.servicename = servicename;
  // The body the web module noted is the one the row keeps: the input
  // document's masked text is made only for a request it did not note.
  const bool bodyNoted = ApiRecord.noted && !ApiRecord.requeststring.empty();
  if (XMLDoc && !bodyNoted && !ApiRecord.requestSaved) c.requeststring = wyv::MaskedXmlText(*XMLDoc);
  GetAPILogHandler().SaveRequestToDatabase(*dbm, ApiRecord, c, Ahead);
}

void TWyvCommonObj::CreateLogFile() {
  if (tfile != "true" || !dbm || !Settings.AllowRequestTrace) return;
  TGeneralFunctions& g = gf();
  g.DoDebug.maxbytes = Settings.MaxTraceBytes;
  g.DoDebug.SetActive(true);
  // The file is named and made once the caller is accepted (the session,
  // password or user key check), after the user the check accepted: until
  // then the lines wait in memory, so a refused call writes nothing, and
  // no name the request chose ("username") ever names a folder.
  g.DoDebug.Hold();
  fTraceStamp = TraceStamp(wyv::Now());
  // Which build answered: the library's file and its version line.
  std::string lib = TGeneralFunctions::GetRealExeName();
  g.DoDebug.Msg(lib + " " + g.GetVersion(lib));
}

void TWyvCommonObj::ReleaseTrace(const std::string& user) {
  TDoDebug& d = gf().DoDebug;
  if (!d.Holding()) return;
  fs::path folder = fs::path(Folder()) / "MobileLog";
  if (!user.empty()) folder /= wyv::SafePathComponent(user);
  d.filename = (folder / ("M_" + fTraceStamp + ".txt")).string();
  d.ReleaseHeld();
}

void TWyvCommonObj::WriteCallLog() {
  TGeneralFunctions& g = gf();
  auto ms = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
  };
  auto x = dbm->GetXDS();
  x->PrepareOnce = true;
  x->Append("vxmwslog");
  // Texts are cut to their columns (varchar 100, 100, 250, 50, 100, 200),
  // so that a value the caller chose cannot lose the row.
  using wyv::Utf8Head;
  x->Submit("sessionid", Utf8Head(g.SessionId, 100), "c");
  x->Submit("username", Utf8Head(g.username, 100), "c");
  x->Submit("calledon", g.DateTimeToStr(fCalledOn), "d");
  x->Submit("callfinished", g.DateTimeToStr(wyv::Now()), "d");
  x->Submit("structname", Utf8Head(structname, 250), "c");
  x->Submit("recordid", Utf8Head(recordid, 50), "c");
  x->Submit("servicename", Utf8Head(servicename, 100), "c");
  x->Submit("serviceresult", Utf8Head(serviceresult, 199), "c");
  x->Submit("timetaken", std::to_string(ms(fStartClock)), "n");
  x->Submit("dbtimetaken", std::to_string(g.dbtimetaken), "n");
  x->Submit("db_conntime", std::to_string(g.dbconnectiontime), "n");
  if (saverequest == "true") {
    std::string text = wyv::MaskedRequestText(requeststring);
    if (g.trace_servicesql && !g.sql_query.empty()) text += "\r\n" + wyv::MaskSecrets(g.sql_query);
    x->Submit("requeststring", text, "c");
  }
  if (savereponce == "true")
    x->Submit("reponcestring",
              wyv::LoggedAnswerText(reponcestring, reponcestringBytes, Settings.MaxLoggedAnswerBytes), "c");
  x->Post();
}

// Lines the trace kept in memory (the sink's writelog) are the call's error
// log: written to a new "Errorslog/<user or session>/E_<time>.txt" under the
// library folder, secrets masked, then forgotten. A log that cannot be
// written never fails the call.
void TWyvCommonObj::SaveTraceToErrorLog() noexcept {
  try {
    TGeneralFunctions& g = gf();
    TStringList& lines = g.DoDebug.tracefile;
    if (lines.Empty()) return;
    std::string text;
    for (const auto& line : lines) text += wyv::MaskSecrets(line) + "\r\n";
    lines.Clear();
    std::string name = !g.username.empty() ? g.username : g.SessionId;
    fs::path folder = fs::path(Folder()) / "Errorslog";
    if (!name.empty()) folder /= wyv::SafePathComponent(name);
    fs::create_directories(folder);
    // A second call of the user in the same millisecond gets a name of its
    // own rather than writing into (or over) the first one's log.
    wyv::WriteNewFile(folder / ("E_" + TraceStamp(wyv::Now()) + ".txt"), text);
  } catch (const std::exception& e) {
    try {
      if (dbm) gf().DoDebug.Msg(std::string("Error in SaveTraceToErrorLog : ") + e.what());
    } catch (...) {
    }
  }
}

void TWyvCommonObj::CloseProject() noexcept {
  auto fail = [this](const char* step, const std::exception& e) {
    if (!close_err.empty()) close_err += " ";
    close_err += e.what();
    try {
      if (dbm) gf().DoDebug.Msg(std::string("Error in CloseProject (") + step + ") : " + e.what());
    } catch (...) {
    }
  };
  // Whatever the operation left open is rolled back first: the log rows go
  // into a transaction of their own (autocommit), never into one that the
  // close would end or the server has already aborted.
  try {
    if (dbm && connection) dbm->RollBack(connection->ConnectionName);
  } catch (const std::exception& e) {
    fail("rollback", e);
  }
  try {
    IWebAPILogHandler& h = GetAPILogHandler();
    // A request row a failed connect queued: one still unsent stays unsent
    // (the session drops its queue as it is released).
    if (!connection) ApiRecord.aheadRow.reset();
    // The request row, sent by now with the request's statements.
    if (dbm && ApiRecord.aheadRow) h.TakeAheadRow(*dbm, ApiRecord);
    const bool callLog = dbm && connection && gf().MobileWSFlag;
    // The response row goes with the call-log row, in one round trip where
    // the session can send them so; each is still its own transaction. A
    // request whose row the server did not take has none: every response
    // row has its request row.
    const bool requestLogged = isVorlixPublishedAPI || ApiRecord.requestWritten;
    if (enableAPILogging && dbm && connection && requestLogged)
      h.SaveResponseToDatabase(*dbm, ApiRecord, restApiResponse, restApiError, restApiResponseBytes,
                               Settings.MaxLoggedAnswerBytes, callLog);
    std::exception_ptr callLogFailed;
    // Nothing follows the log rows on the connection, unless the
    // transaction checks are removed after them: the pool's reset may go
    // with the rows.
    if (dbm && connection && !(VxProvider && gf().GenMapTrans)) dbm->LastStatementsQueued(connection->ConnectionName);
    try {
      if (callLog) WriteCallLog();
    } catch (...) {
      callLogFailed = std::current_exception();
    }
    if (dbm) h.TakeAheadRow(*dbm, ApiRecord);
    if (callLogFailed) std::rethrow_exception(callLogFailed);
  } catch (const std::exception& e) {
    fail("call log", e);
  }
  ApiRecord.aheadRow.reset();
  if (dbm) SaveTraceToErrorLog();
  try {
    if (dbm) {
      gf().AppVars.reset();
      if (VxProvider && gf().GenMapTrans) VxProvider->DeleteFromTransCheck();
    }
    VxProvider.reset();
  } catch (const std::exception& e) {
    fail("provider", e);
  }
  try {
    dbm.reset();
  } catch (const std::exception& e) {
    fail("manager", e);
  }
  connection = nullptr;
}
