// TDBManager: the database manager of one request. It owns the session
// context (gf) and the connection list, opens the project's database in its
// dialect, runs transactions, numbers connections and records, stores large
// contents over rows numbered by "blobno", loads the application settings
// and rewrites queries for paging. Destroying it closes every connection it
// opened (no session of ours stays on the server) and frees what it owns.
// Thread rules: one manager per request, used on that request's thread only.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/uGeneralFunctions.h"
#include "data/uConnect.h"
#include "data/uXDS.h"

namespace wyv {
// True when a "major.minor[.patch]" version text is at least major.minor,
// comparing the parts as whole numbers.
bool VersionAtLeast(std::string_view version, int major, int minor);
// The ODBC login of an MS SQL connection. With winauth the process's own
// Windows (Kerberos) identity logs on to "master" and neither user nor
// password is sent; otherwise the SQL login on the user's database ("master"
// for the administration tool's vlxman mode).
OdbcLogin MsSqlOdbcLogin(const std::string& driver, const std::string& dbcon, const std::string& user,
                         const std::string& password, bool winauth, bool vlxman);
// The message a failed MS SQL logon raises, from the driver's message m.
std::string MsSqlConnectMessage(std::string m, bool winauth);
// The MS SQL statement with each column position of the order clause that
// its page statement numbers rows by, where the select list names no column
// (a "*" list), replaced by nameOf(position); a position nameOf answers ""
// for stays. The text comes back as the page rewrite reads it (line breaks
// as blanks, blanks collapsed) when something was named, else unchanged.
std::string NameOrderPositions(const std::string& sql, const std::function<std::string(int)>& nameOf);
}  // namespace wyv

class TDBManager {
 public:
  // libraryFolder: where "vxapps.xml" and the ".pwd" files live (the
  // library's folder); empty means the process's current directory.
  explicit TDBManager(std::string libraryFolder = {});
  ~TDBManager();
  TDBManager(const TDBManager&) = delete;
  TDBManager& operator=(const TDBManager&) = delete;

  // ---- configuration the caller sets before connecting
  // Password used when neither a coded password nor a ".pwd" file is given.
  // No built-in value; never traced.
  std::string DbFallbackPassword;
  // A connection node that arrives with the request is used only when this
  // is set and its host is in AllowedConnectionHosts; otherwise only
  // "vxapps.xml" is read.
  bool AllowRequestConnections = false;
  std::vector<std::string> AllowedConnectionHosts;
  // The session context's LocalProps came with the request (its "vxprops"
  // node) rather than from the library folder's "vxprops.xml". Its child
  // named like the PostgreSQL user (the schemas of the search path) is then
  // taken only when AllowRequestSearchPath is set: otherwise a caller would
  // choose which schemas every statement reads.
  bool LocalPropsFromRequest = false;
  bool AllowRequestSearchPath = false;
  // ODBC driver names (odbcinst.ini) of the dialects reached through ODBC.
  std::string OdbcDriverMsSql = "FreeTDS";
  std::string OdbcDriverOracle = "Oracle";
  std::string OdbcDriverAccess = "MDBTools";
  std::string AccessDataSource = "MarvoAccessDSN";

  // ---- state
  std::string ErrorStr;
  std::string dbpwd;
  std::string ErrorCode;
  std::unique_ptr<TPConnect> Connect;
  pConnection Connection = nullptr;
  bool remoteOpen = true;
  std::shared_ptr<pugi::xml_document> conXML;
  TGeneralFunctions* gf = nullptr;
  TDateTime ServerDateTime = 0.0;
  // MS SQL with Windows authentication: the process's Kerberos identity.
  bool MsWinAuth = false;
  bool SetDefaultValues = true;
  bool GetServerDT = true;
  bool ForRapidImport = false;
  std::string webAppCon;
  std::string LoginUser;
  // Called once, by the first ConnectToDatabase that queues its own reads
  // (TXDS::Prefetch), for the caller to queue the reads its request is
  // going to make, so that all go to the server in one round trip.
  std::function<void()> OnConnectReads;

  // The held session context; writing it frees an owned one and holds g
  // without owning it.
  TGeneralFunctions* mygf() const { return gf; }
  void mygf(TGeneralFunctions* g);

  // ---- connect and disconnect
  // Opens the project's connection. Answers true when a connection number
  // was taken; false for an empty name. Raises EVlxError with the reason.
  bool ConnectToDatabase(std::string ConnectionName);
  // Closes the named record's driver session; never raises.
  void Disconnect(std::string ConnectionName);
  // The caller's queued statements are the last on the named connection
  // before its Disconnect: a session that goes back to the pool may send
  // its reset with them (DbSession::ResetAhead). Never raises.
  void LastStatementsQueued(const std::string& ConnectionName) noexcept;
  // MariaDB server version as major.minor text read as a number (10.11 ->
  // 10.11); compare with MariadbVersionAtLeast, not as numbers.
  double GetMariadbVersion();
  bool MariadbVersionAtLeast(int major, int minor);

  // ---- transactions
  // Raises EVlxError "Invalid project name in StartTransaction." for an
  // unknown name; a failed begin raises in service mode (writes must not
  // run in autocommit without the caller knowing). Also raises
  // wyv::kTransactionEnded while a transaction begun here was lost and
  // neither committed nor rolled back: the writes before the loss are gone.
  void StartTransaction(const std::string& name);
  // Quiet when no transaction is open and none was begun here. When a
  // statement that succeeded made the server commit the transaction begun
  // here (MariaDB and Oracle refuse DDL inside one; a few other statements
  // commit too), writes the pending running number and succeeds. Raises
  // EXDSError wyv::kTransactionEnded when the transaction begun here was
  // ended by a failure (a deadlock, a lost connection, a reconnect) or is
  // in the aborted state; the server's refusal of the commit itself is
  // raised with the server's message. When the connection goes after the
  // commit was sent, the session settles what became of it (see
  // DbSession::Commit): success, the lost connection, or
  // wyv::kCommitOutcomeUnknown, which nothing here runs again.
  void Commit(const std::string& name);
  // Quiet for an unknown name. Raises EXDSError wyv::kCommittedByServer
  // when the server already committed the transaction begun here: its work
  // is kept, and a retry would do it twice. A rollback that fails on a lost
  // connection (which took the transaction along) is traced, not raised.
  void RollBack(const std::string& name);
  bool InTransaction();

  // ---- connection numbers and record ids
  bool OpenConnection();
  int GetOraConnectNo();
  int GetPgaConnectNo();
  int GetMsSqlConnectNo();
  int GetMySqlConnectNo();
  void CloseConnection(pConnection c);
  void SaveToConnectInfo(pConnection c);
  // The next record id of c as a 64-bit integer; advances and saves its
  // last number. Raises when no connection number was taken or when the
  // running number outgrows its digits.
  std::int64_t Gen_id(pConnection c);
  std::string Gen_idText(pConnection c);

  // ---- large objects over "blobno" rows (pieces of 30000 bytes)
  void WriteMemo(const std::string& fname, const std::string& table, const std::string& where,
                 const std::string& filename, bool Append = false);
  // The stream's content stored over the rows, as the file forms do.
  void WriteMemoStream(const std::string& fname, const std::string& table,
                       const std::string& where, std::string_view stm, bool isblob);
  void WriteBlob(const std::string& fname, const std::string& table, const std::string& where,
                 const std::string& filename, bool Append = false);
  void WriteBlobHuge(const std::string& fname, const std::string& table, const std::string& where,
                     const std::string& filename);
  void WriteCLOB(const std::string& Fieldnm, const std::string& Tablenm, const std::string& Whr,
                 const std::string& FieldVal);
  // Content text/bytes stored over rows: split in pieces and written.
  void WriteContent(const std::string& fname, const std::string& table, const std::string& where,
                    std::string_view content, bool isblob, bool Append = false);
  void ReadMemo(const std::string& fname, const std::string& table, const std::string& where,
                const std::string& filename);
  // Joins the rows into stm (replacing its content); raises on failure.
  // prmval holds the values of the condition's parameters (","-separated),
  // prmtype one letter per value ("c" text, "n" number, other: date).
  // lock: read the rows with the dialect's row lock (forupdate).
  void ReadMemoStream(const std::string& fname, const std::string& table,
                      const std::string& where, const std::string& prmval,
                      const std::string& prmtype, std::string& stm, bool lock = false);
  // prepared: the statement is one of the service's own fixed texts, kept
  // prepared on the session (TXDS::PrepareOnce).
  void ReadMemoStream(const std::string& fname, const std::string& table,
                      const std::string& where, std::string& stm, bool prepared = false);
  // The handle the four-argument ReadMemoStream reads with (for a caller
  // that queues the read ahead, TXDS::Prefetch).
  std::unique_ptr<TXDS> MemoReader(const std::string& fname, const std::string& table, const std::string& where,
                                   bool prepared = false);
  // The parameterised stream form under its platform name (six arguments
  // cannot be taken for the file form).
  void ReadMemo(const std::string& fname, const std::string& table, const std::string& where,
                const std::string& prmval, const std::string& prmtype, std::string& stm) {
    ReadMemoStream(fname, table, where, prmval, prmtype, stm);
  }
  void ReadBlob(const std::string& fname, const std::string& table, const std::string& where,
                const std::string& filename);
  void ReadBlobHuge(const std::string& fname, const std::string& table, const std::string& where,
                    const std::string& filename);

  // ---- settings, messages, error log, reconnect, paging
  void SetDefaults();
  std::string GetVorlixMsg(const std::string& ErrMsg);
  void update_errorlog(const std::string& sname, const std::string& errmsg);
  // Reopens the current connection; traces and answers false on failure.
  bool ReConnectToDatabase();
  // Raises EVlxError for a page size of 0 or less with paging asked for, or
  // a page below -1, and for MS SQL text without "order by". On MS SQL the
  // row numbering takes the last order clause without an " offset 0 rows"
  // that ends it (what an ordered derived table needs there), its column
  // positions named from the select list; a position the list does not name
  // (a "*" list) raises "Order by a column position needs a named select
  // list for SQL pagination. Please check the defined SQL" (see
  // wyv::NameOrderPositions).
  std::string ChangeSqlForPagination(const std::string& orgSql, bool findCount);

  // ---- server time, handles, small services
  TDateTime GetServerDateTime();
  // A new handle on the current connection, named "xds" + a serial; the
  // caller owns it. Raises when there is no connection.
  std::unique_ptr<TXDS> GetXDS();
  TXDS& GetXDS(TXDS& existing) { return existing; }
  // A handle (the given one closed, or a new one) with "select * from table
  // where where" set, not opened.
  std::unique_ptr<TXDS> GetData(const std::string& table, const std::string& where);
  TXDS& GetData(TXDS& x, const std::string& table, const std::string& where);
  std::string CreateSessionId();
  void CloseAllDS() {}

  // The plain password the current record's connector logs in with:
  // service_rule (Oracle, MySQL, MS SQL in service mode) takes the record's
  // coded "pwd", else the coded "<fileuser>.pwd" of the library folder (the
  // one chosen is left in dbpwd), else DbFallbackPassword;
  // pgrule (PostgreSQL) takes an all-digit "pwd" before the file; the
  // desktop rule the file before an all-digit "pwd". Raises for a coded
  // text that does not decode.
  std::string ResolvePassword(const std::string& fileuser, bool service_rule, bool pgrule);

  // The library folder the manager resolves bare file names against.
  const std::string& LibraryFolder() const { return folder_; }

 private:
  // The reads of the connect (server time, settings row, constraint probe)
  // queued to go in one round trip (TXDS::Prefetch).
  void PrefetchConnectReads();
  static constexpr const char* kConstraintProbe = "SELECT Constraint_Name FROM VXCONSTRAINTS where 1=2";
  void SetDialectWords(const std::string& dbtype);
  std::string PasswordFile(const std::string& user) const;
  std::string Decode(const std::string& coded) const;
  void OracleConnect();
  void MsSqlConnect();
  void MySqlConnect(bool mariadb);
  void AccessConnect();
  void PostGreConnect();
  void SetLowerCaseTableNameValue();
  void SetPgSearchPath(TXDS& x, const std::string& extra);
  bool SequenceOpenConnection(const char* opname);
  bool GateOpenConnection();
  bool Gateclose();
  bool GateOpen();
  int NextConnectNo();
  std::string PieceFileName();
  void Log(const std::string& tag, const std::string& msg);
  void Trace(std::string_view s);

  std::string folder_;
  std::unique_ptr<TGeneralFunctions> owned_gf_;
  std::unique_ptr<TXDS> cinfo, cilock, wcinfo, wtemp, wdt;
  std::string LoginDatabase;
  std::string LoginPassword;
  std::string pg_DbName, pg_SchemaName;
  std::vector<std::string> blobfiles;
  // The record whose transaction StartTransaction began and no Commit or
  // RollBack has ended yet, and whether its session was replaced since.
  pConnection txConn_ = nullptr;
  bool txReconnected_ = false;
  bool TransactionLost() const;
};
