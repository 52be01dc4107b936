// TWyvCommonObj: the request context of one service call. It creates the
// database manager, connects the request to its project, turns the trace on,
// validates the session, the password or the published-API user key, loads
// the user's roles and application variables, and closes the project with
// its log rows.
//
// Call order: construct; set tfile, XMLDoc, openConnect, spath, servicename,
// ValidateSessionAppKey, isVorlixPublishedAPI, enableAPILogging (and
// LibraryFolder); CreateDbManager; set the manager's session flags;
// ConnectToDB; CreateLogFile; the session check; the operation; CloseProject.
//
// Ownership: the context owns the manager, the provider and the documents it
// takes from the input document; callers borrow dbm, VxProvider and
// connection until CloseProject. Thread rules: one context per call, used on
// one thread; nothing is shared with other calls.
#pragma once

#include <pugixml.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/uGeneralFunctions.h"
#include "data/uConnect.h"
#include "session/uAPILogging.h"
#include "session/uWyvServiceSettings.h"

class TDBManager;
class TXDS;
class TVxProvider;

class TWyvCommonObj {
 public:
  // Create: an empty request context. Needs no manager, so the request
  // document can be built (ReplaceSepcialCharsInJSON) before connecting.
  // Record is what the API log noted when the request arrived; without one
  // (a context made outside a web request) the call's rows carry only what
  // the context itself knows, from the time it was made.
  TWyvCommonObj();
  explicit TWyvCommonObj(wyv::TAPIRequestRecord Record);
  // Frees what CloseProject has not freed; never raises.
  ~TWyvCommonObj();
  TWyvCommonObj(const TWyvCommonObj&) = delete;
  TWyvCommonObj& operator=(const TWyvCommonObj&) = delete;

  // ---- set before connecting ----
  std::string tfile;                   // "true" turns the call's trace on
  TXMLDocumentRef XMLDoc;              // the input document (root "root")
  bool openConnect = false;            // the manager's remoteOpen
  std::string spath;                   // script path; empty: the library folder
  std::string servicename;
  bool ValidateSessionAppKey = false;
  bool isVorlixPublishedAPI = false;
  bool enableAPILogging = true;
  bool GenerateSessionAppKey = false;  // set before closing
  // Folder where bare file names resolve ("vxapps.xml", "vxprops.xml",
  // "wyvservice.xml", "MobileLog"); empty: the library's own folder.
  std::string LibraryFolder;

  // ---- read or set by the operations ----
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TVxProvider> VxProvider;
  pConnection connection = nullptr;
  std::string close_err;
  std::string saverequest, savereponce;  // "true" adds the texts to the call-log row
  std::string requeststring, reponcestring;
  std::string structname;
  std::string recordid;
  std::string serviceresult;  // first 199 characters of a failure
  std::string restApiResponse, restApiError;
  // When reponcestring or restApiResponse holds only the head of a large
  // answer (wyv::LoggedAnswerHead), the whole answer's bytes; 0: the text
  // is the whole answer.
  std::size_t reponcestringBytes = 0, restApiResponseBytes = 0;
  std::string appsessionkey;
  // The service settings read by CreateDbManager.
  TWyvServiceSettings Settings;
  // This call's API log record (handed in at creation).
  wyv::TAPIRequestRecord ApiRecord;

  // Creates the manager for project db (service mode, date format
  // dd/mm/yyyy with "/") and takes the session defaults from the input
  // root: "username", "lang", "sessionid", "appsessionkey", "tracesql", and
  // the Redis keys when the settings allow them. Raises EVlxError when the
  // settings file is broken.
  TDBManager& CreateDbManager(const std::string& db);
  // Connects to project db (see the .cpp for what is taken from the input
  // document). Raises "Connection parameters file not found", "Specified
  // project not available", "Local properties node (vxprops) not specified
  // in INPUT XML", or the manager's connect failure (after tracing "Error in
  // Connecting to project " + db). On success sets connection and
  // VxProvider and writes the API request row.
  void ConnectToDB(const std::string& db);
  // Turns the trace on when tfile is "true" and the settings allow a
  // request to (allowrequesttrace), capped at maxtracebytes. Its lines are
  // held until the session, password or user key check accepts the caller;
  // the file is then MobileLog/<accepted user>/M_dd_mm_yyyy_hhnnsszzz.txt
  // under the library folder (the time is the call's start).
  void CreateLogFile();
  // The session or password check. Answers {"error":"MESSAGE"} when it
  // refuses, any other text (never starting {"error":) when it accepts.
  std::string ValidateSessionForMob();
  // The handle the session check reads the session row with (the session
  // context's SessionId bound); needs the manager.
  std::unique_ptr<TXDS> SessionRowReader();
  // inuserroles := userroles, each role quoted for SQL, comma-separated.
  void MakeInUserRoles();
  // The published-API user check of a coded user key: "done", or the
  // message why the user is refused.
  std::string ValidateAppUser(const std::string& key);
  // The entity words of the request turned back, in this order and
  // case-sensitively: &perc; &equalto; &gt; &lt; &amp; &apos; &quot;.
  static std::string ReplaceSepcialCharsInJSON(std::string_view cond);
  // True when the comma list roles holds the role "default" as an item.
  static bool HasDefaultRole(std::string_view roles);
  // Rolls back any transaction the operation left open, then writes the API
  // response row and the call-log row, saves the trace lines
  // kept in memory to the error log ("Errorslog"), frees the application
  // variables, the provider and the manager. Failures go to close_err (a
  // failed error-log write is only traced); never raises.
  void CloseProject() noexcept;

  // The manager's session context; raises EVlxError before CreateDbManager.
  TGeneralFunctions& gf() const;

 private:
  std::string Folder() const;
  std::string RootAttr(const char* name) const;
  void TakeInputNodes(const std::string& db, pugi::xml_node& conNode, pugi::xml_node& propsNode);
  // Ahead: the row goes with the connect's own reads (SaveRequestToDatabase).
  void SaveRequestRow(bool Ahead = false);
  // Password check of the session user against "vxusers"; "" when it
  // passes, else the message.
  std::string ValidatePassword(const std::string& user, const std::string& password,
                               const std::string& seed);
  // Loads groups, roles, app variables and the working folder of an active
  // user; "" or the refusal message.
  std::string LoadUser(const std::string& name);
  void LoadAppVarsFromText(std::string_view lines);
  void LoadAppVarsFromProps();
  void ApplyAppVars();
  std::string SessionRedisCheck();
  void WriteCallLog();
  void SaveTraceToErrorLog() noexcept;
  // Names the held trace after User (the accepted one) and writes it.
  void ReleaseTrace(const std::string& user);

  // Documents taken out of the input document; gf points into them.
  TXMLDocumentRef fLocalProps, fRules, fRemoteConn, fConnDoc;
  std::chrono::steady_clock::time_point fStartClock;
  TDateTime fCalledOn = 0;
  std::shared_ptr<const pugi::xml_document> fAppsFile;  // "vxapps.xml" as the request found it
  std::string fTraceStamp;  // the trace file's time, taken by CreateLogFile
};
