// The database manager: object, connect and disconnect, transactions,
// connection numbers and record ids, server time and handles.
#include "data/uDBManager.h"
#include "common/uVlxText.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/uCodedPassword.h"
#include "common/uVlxConvert.h"
#include "data/uSessionPool.h"

namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point t0) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Empty text is not a number: "host:" stays whole in SplitHostPort, and an empty stored password
// does not pass for a coded one in ResolvePassword.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string BeforeBackslash(const std::string& s) {
  std::size_t p = s.find('\\');
  return p == std::string::npos ? s : s.substr(0, p);
}

// "host:port" or "host" of a "dbcon" value.
void SplitHostPort(const std::string& dbcon, std::string& host, std::string& port) {
  host = wyv::Trim(dbcon);
  port.clear();
  std::size_t p = host.rfind(':');
  // The port is split off only after a single colon followed by digits: "db1:5432" gives "db1" and
  // "5432". Text with several colons, or with a word after the colon, stays whole as the host and
  // leaves port empty.
  if (p != std::string::npos && host.find(':') == p && AllDigits(host.substr(p + 1))) {
    port = host.substr(p + 1);
    host.erase(p);
  }
}

// A schema name of the search path (from the connection's user name or the
// local properties), checked and quoted.
std::string QuoteIdent(const std::string& name) {
  // PostgreSQL folds unquoted names to lower case but takes quoted ones as written, so the name is
  // folded before it is quoted. The characters let through exclude the double quote, so a name
  // cannot end its own quoting.
  std::string n = wyv::LowerCase(wyv::Trim(name));
  if (n.empty()) throw EVlxError("Empty schema name");
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'))
      throw EVlxError("Invalid schema name " + name);
  return "\"" + n + "\"";
}

// Pads on the left and never cuts: "42" to width 5 gives "00042", and longer text is returned as
// it is.
std::string Pad0(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), '0') + s;
}

}  // namespace

TDBManager::TDBManager(std::string libraryFolder) : folder_(std::move(libraryFolder)) {
  if (folder_.empty()) {
    std::error_code ec;
    folder_ = std::filesystem::current_path(ec).string();
  }
  owned_gf_ = std::make_unique<TGeneralFunctions>();
  gf = owned_gf_.get();
  Connect = std::make_unique<TPConnect>(folder_);
  // Both callbacks capture this and are copied into each record that AddConnection makes, so no
  // record may outlive the manager; the destructor resets Connect for that reason.
  Connect->ServerDateTime = [this] { return GetServerDateTime(); };
  Connect->ReConnectToDatabase = [this] { return ReConnectToDatabase(); };
}

// The order matters: connection numbers are freed first, then the query handles made on the
// records go, then the sessions are released and the records removed. gf is used for tracing to
// the very end, so an object handed in through mygf must outlive the manager.
TDBManager::~TDBManager() {
  // Numbers of the table-guarded path are marked free while the statement
  // handle that writes the mark still exists.
  if (Connect)
    for (auto& c : Connect->Connections) CloseConnection(c.get());
  Trace("Destroying Default xds in db manager ");
  cinfo.reset();
  wtemp.reset();
  wdt.reset();
  wcinfo.reset();
  cilock.reset();
  Trace("Destroying connect object");
  try {
    while (Connect && !Connect->Connections.empty()) {
      pConnection c = Connect->Connections.front().get();
      std::string name = c->ConnectionName;
      Disconnect(name);
      Connect->RemoveConnection(name);
    }
  } catch (const std::exception& e) {
    Trace(std::string("Connect free error : ") + e.what());
  }
  // Whatever happened above, no driver session survives the manager.
  if (Connect)
    for (auto& c : Connect->Connections)
      if (c->db) c->db->Close();
  Connect.reset();
  Trace("Destroyed connect object");
  Trace("Destroying GF");
}

// From here on the caller owns the object in use. The early return keeps owned_gf_ from freeing
// the object that gf still points at when the same pointer is passed back. Handles made earlier
// were given the old pointer, so the exchange belongs before a connect.
void TDBManager::mygf(TGeneralFunctions* g) {
  if (g == gf) return;
  owned_gf_.reset();
  gf = g;
}

void TDBManager::Trace(std::string_view s) {
  if (gf && gf->DoDebug.Msg) gf->DoDebug.Msg(s);
}

void TDBManager::Log(const std::string& tag, const std::string& msg) {
  if (gf) gf->DoDebug.Log(gf->Vlx_logstr + "\\uDBManager\\" + tag + " - " + msg);
}

// ---------------------------------------------------------------- connect

void TDBManager::SetDialectWords(const std::string& t) {
  // Fills gf with the SQL words of one database type and wdt with its server-time query, so wdt
  // must exist already. It runs before the login and therefore sends nothing to the server. In
  // DbDateString the text :value is a placeholder that callers replace with a formatted date. An
  // unknown type changes nothing here; ConnectToDatabase throws for it afterwards.
  TGeneralFunctions& g = *gf;
  const std::string s101 = "select '" + std::string(101, ' ') + "'";
  if (t == "access") {
    g.currencytable = "\"currency\"";
    g.SQLLower = "lcase";
    g.forupdate = " for update ";
    g.SqlNull = "nvl";
    g.dbdateformat = "dd/mm/yyyy";
    g.DbDateString = "format(':value', 'dd/mm/yyyy hh:nn:ss')";
    wdt->CDS.CommandText = "Select now() as sdt from dual";
  } else if (t == "ms sql") {
    Trace("Setting db vars...");
    g.currencytable = "\"currency\"";
    g.SQLLower = "lower";
    g.forupdate = " with(holdlock,rowlock) ";
    g.SqlNull = "isnull";
    g.nullcds = "select lval from dual with(nolock)";
    g.dbdateformat = "mm/dd/yyyy";
    g.DbDateString = "CONVERT(VARCHAR(23), ':value', 101)";
    wdt->CDS.CommandText = "SELECT GETDATE()as [sdt]";
    Trace("Setting db vars ends...");
  } else if (t == "oracle") {
    g.currencytable = "currency";
    g.SQLLower = "lower";
    g.forupdate = " for update ";
    g.SqlNull = "nvl";
    g.nullcds = "select lpad(' ', 250, ' ') LVAL from dual";
    g.dbdateformat = "dd-mmm-yyyy";
    std::string ods = g.GetRegistry("oradatestring");
    if (!ods.empty()) {
      std::string q;
      // The format goes inside a quoted SQL literal, so each single quote is doubled: dd'mm
      // becomes dd''mm.
      for (char c : ods) {
        q += c;
        if (c == '\'') q += '\'';
      }
      g.DbDateString = "to_date(':value','" + q + "')";
    } else {
      g.DbDateString = "to_date(':value','dd/mm/yyyy hh24:mi:ss')";
    }
    wdt->CDS.CommandText = "Select sysdate as sdt from dual";
  } else if (t == "mysql" || t == "mariadb") {
    g.currencytable = "currency";
    g.SQLLower = "lower";
    g.forupdate = " for update ";
    g.SqlNull = "ifnull";
    g.nullcds = s101 + " as lval from dual";
    g.dbdateformat = "YYYY-MM-DD";
    g.DbDateString = "date_format(':value', '%Y-%m-%d %T')";
    wdt->CDS.CommandText = "Select sysdate() as sdt ";
  } else if (t == "postgre") {
    g.currencytable = "currency";
    g.SQLLower = "lower";
    g.forupdate = " for update ";
    g.SqlNull = "coalesce";
    g.nullcds = s101 + "::varchar(250) as lval";
    g.dbdateformat = "dd/mm/yyyy";
    g.DbDateString = "to_timestamp(':value','dd/mm/yyyy hh24:mi:ss')";
    wdt->CDS.CommandText = "Select now() as sdt ";
  }
}

// Gives three different answers: empty text when the name is refused or there is no regular file,
// "\x01" when the file holds nothing but blanks, and otherwise the trimmed content. Callers must
// turn the marker into empty text before they decode.
std::string TDBManager::PasswordFile(const std::string& user) const {
  // The name comes from the configuration's user name: only plain file-name
  // characters, and only inside the library folder.
  if (user.empty() || user == "." || user == "..") return {};
  // A backslash is refused as well, which is why the PostgreSQL and MySQL logins pass only the
  // part of the user name before it.
  for (char c : user)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) return {};
  std::filesystem::path p = std::filesystem::path(folder_) / (user + ".pwd");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return {};
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string t = wyv::Trim(s.str());
  return t.empty() ? std::string("\x01") : t;  // "\x01": the file exists but is empty
}

std::string TDBManager::Decode(const std::string& coded) const {
  return wyv::DecodeCodedPassword(coded);
}

// Chooses among the stored text, the user's password file and DbFallbackPassword, and decodes what
// it finds; the fallback itself is used undecoded. Connection must be set. The PostgreSQL rule
// takes digits in the stored text first and then the file; the service rule takes any stored text
// first and then the file; the last rule takes the file first.
std::string TDBManager::ResolvePassword(const std::string& fileuser, bool service_rule, bool pgrule) {
  const std::string& pword = Connection->PWord;
  if (gf->dbmflag == "vlxman") return pword;
  auto file = [&]() {
    std::string f = PasswordFile(fileuser);
    return f == "\x01" ? std::string() : f;
  };
  if (pgrule) {
    std::string pw = DbFallbackPassword;
    std::string T;
    if (AllDigits(pword)) {
      T = pword;
    } else if (!PasswordFile(fileuser).empty()) {
      // The fallback is cleared once a file exists, so an empty file means an empty password.
      // Under the service rule below, an empty file leads to the fallback instead.
      pw.clear();
      T = file();
    }
    if (!T.empty()) pw = Decode(T);
    return pw;
  }
  if (service_rule && gf->IsService) {
    // The coded "pwd" of vxapps.xml, then the user's password file: what a
    // request sent never picks the password of a configured project.
    dbpwd = pword;
    if (dbpwd.empty()) dbpwd = file();
    return dbpwd.empty() ? DbFallbackPassword : Decode(dbpwd);
  }
  std::string pw = DbFallbackPassword;
  std::string T;
  if (!PasswordFile(fileuser).empty()) {
    pw.clear();
    T = file();
  } else if (AllDigits(pword)) {
    T = pword;
  }
  if (!T.empty()) pw = Decode(T);
  return pw;
}

// Takes the login apart, then uses a pooled session or opens a new one. LoginUser, pg_DbName and
// pg_SchemaName keep their values afterwards, because SetPgSearchPath builds the schema list from
// them.
void TDBManager::PostGreConnect() {
  Trace("PostGreConnect starts...");
  pConnection c = Connection;
  if (c->ProjectName.empty()) throw EVlxError(ErrorStr = "Improper Project Name");
  if (c->DbName.empty()) throw EVlxError(ErrorStr = "Improper Database Name");
  LoginUser = c->ProjectName;
  LoginDatabase = c->DbName;
  LoginPassword = ResolvePassword(BeforeBackslash(LoginUser), false, true);
  // This shortens the lookup key of the record: one added as "sales\main" is found from now on as
  // "sales".
  c->ConnectionName = BeforeBackslash(c->ConnectionName);
  // The database and schema ride on the user name: user\database\schema.
  pg_DbName = LoginUser;
  pg_SchemaName.clear();
  std::size_t p = LoginUser.find('\\');
  if (p != std::string::npos) {
    pg_DbName = LoginUser.substr(p + 1);
    LoginUser.erase(p);
    std::size_t q = pg_DbName.find('\\');
    if (q != std::string::npos) {
      pg_SchemaName = pg_DbName.substr(q + 1);
      pg_DbName.erase(q);
    }
  } else if (pg_DbName != "postgres") {
    pg_DbName = "vorlixdb";
  }
  wyv::PgLogin l;
  SplitHostPort(LoginDatabase, l.host, l.port);
  l.user = LoginUser;
  l.password = LoginPassword;
  l.dbname = pg_DbName;
  // Literal values are written with doubled quotes only: backslashes must
  // stay plain characters. Date texts of the platform are day first
  // (dbdateformat "dd/mm/yyyy"); results still come back in the ISO form.
  // Both are the session's own from its start, so a pooled session's
  // reset keeps them.
  l.settings = {{"standard_conforming_strings", "on"}, {"datestyle", "ISO, DMY"}};
  auto t0 = Clock::now();
  try {
    // The key is made from all parts of the login, so a pooled session serves only an equal login.
    // It stays in the record because Disconnect needs it to give the session back. A null answer
    // from the pool means that a new connection is opened.
    c->PoolKey = wyv::SessionPoolKey("postgre", l.host, l.port, l.user, l.password, l.dbname);
    c->db = wyv::TakePooledSession(c->PoolKey);
    if (!c->db) c->db = wyv::ConnectPostgres(l);
  } catch (const std::exception& e) {
    Trace(std::string("Error in PostGreConnect. Error: ") + e.what());
    throw EVlxError(wyv::WithoutServerAddress(e.what(), l.host, l.port));
  }
  gf->dbtimetaken += ElapsedMs(t0);
  Trace("PostGreConnect ends...");
}

// Serves both MySQL and MariaDB. They differ in how the password is picked, in the message of a
// failed login and in the type the record carries afterwards.
void TDBManager::MySqlConnect(bool mariadb) {
  pConnection c = Connection;
  if (c->ProjectName.empty()) throw EVlxError(ErrorStr = "Improper Project Name");
  if (c->DbName.empty()) throw EVlxError(ErrorStr = "Improper Database Name");
  LoginUser = c->ProjectName;
  LoginDatabase = c->DbName;
  // The service rule is off only for MariaDB with ConnectRestDll set. When that also runs as a
  // service, the next block replaces the result: the password file alone counts there, then the
  // fallback, and the stored text is left out.
  LoginPassword = ResolvePassword(BeforeBackslash(LoginUser), !mariadb || !gf->ConnectRestDll, false);
  if (mariadb && gf->IsService && gf->ConnectRestDll) {
    dbpwd = PasswordFile(BeforeBackslash(LoginUser));
    if (dbpwd == "\x01") dbpwd.clear();
    LoginPassword = dbpwd.empty() ? DbFallbackPassword : Decode(dbpwd);
  }
  c->ConnectionName = BeforeBackslash(c->ConnectionName);
  wyv::MyLogin l;
  std::string port;
  SplitHostPort(LoginDatabase, l.host, port);
  l.port = port.empty() ? 0 : static_cast<unsigned>(std::stoul(port));
  std::size_t p = LoginUser.find('\\');
  // Without a backslash the user name is the database name too: "shop" logs in as shop to database
  // shop, and "app\shop" as app to shop. In "vlxman" mode the name is kept whole and no database
  // is chosen.
  if (gf->dbmflag == "vlxman" || p == std::string::npos) {
    l.user = LoginUser;
    l.dbname = gf->dbmflag == "vlxman" ? std::string() : LoginUser;
  } else {
    l.user = LoginUser.substr(0, p);
    l.dbname = LoginUser.substr(p + 1);
  }
  l.password = LoginPassword;
  auto t0 = Clock::now();
  try {
    c->PoolKey = wyv::SessionPoolKey("mysql", l.host, port, l.user, l.password, l.dbname);
    c->db = wyv::TakePooledSession(c->PoolKey);
    if (!c->db) c->db = wyv::ConnectMariaDb(l);
  } catch (const std::exception& e) {
    Trace(std::string("Error in MySqlConnect. Error: ") + e.what());
    if (mariadb)
      throw EVlxError(
          "Not able to connect specified MariaDB. Please check the connection properties and try "
          "again...");
    throw EVlxError(wyv::WithoutServerAddress(e.what(), l.host, port));
  }
  gf->dbtimetaken += ElapsedMs(t0);
  // Later branches on DbType, such as NextConnectNo and SaveToConnectInfo, then treat the record
  // as MySQL. gf->dbase was set before the login and still says "mariadb", which GetMySqlConnectNo
  // tests.
  if (mariadb) c->DbType = "mysql";
}

namespace wyv {

OdbcLogin MsSqlOdbcLogin(const std::string& driver, const std::string& dbcon, const std::string& user,
                         const std::string& password, bool winauth, bool vlxman) {
  std::string host, port;
  // Only puts the attributes together; the caller opens the connection. PORT is added only when
  // dbcon ends in a numeric port, so otherwise the driver decides.
  SplitHostPort(dbcon, host, port);
  OdbcLogin l;
  l.attrs = {{"DRIVER", driver}, {"SERVER", host}};
  if (!port.empty()) l.attrs.emplace_back("PORT", port);
  if (winauth) {
    // The process's own Windows (Kerberos) identity: no user, no password.
    char name[257] = {0};
    // One byte less than the zeroed buffer is offered, so even a name that is cut ends in a null;
    // on failure the name is empty text.
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    l.attrs.emplace_back("Trusted_Connection", "Yes");
    l.attrs.emplace_back("DATABASE", "master");
    l.attrs.emplace_back("APP", "Enterprise");
    l.attrs.emplace_back("WSID", name);
  } else {
    l.attrs.emplace_back("UID", user);
    l.attrs.emplace_back("PWD", password);
    l.attrs.emplace_back("DATABASE", vlxman ? std::string("master") : user);
  }
  l.attrs.emplace_back("ClientCharset", "UTF-8");
  return l;
}

std::string MsSqlConnectMessage(std::string m, bool winauth) {
  if (winauth) {
    // 21 is the length of the text compared, so only a message that begins with it is replaced.
    // Other messages of a Windows login pass unchanged, without the driver hint below.
    if (LowerCase(Trim(m)).substr(0, 21) == "login failed for user")
      m = "Current windows user does not have admin privilege. Alternately you may try with DB login "
          "credentials, if you have. Otherwise please contact your administrator.";
    return m;
  }
  std::string low = LowerCase(m);
  if (low.find("driver") != std::string::npos || low.find("provider") != std::string::npos)
    m += " - ODBC Driver for SQL Server needs to be installed in this system";
  return m;
}

}  // namespace wyv

// Success returns from inside the try; each failure, the missing project name included, is
// reworded by MsSqlConnectMessage and thrown as EVlxError. No PoolKey is set, and a session
// without one is never pooled.
void TDBManager::MsSqlConnect() {
  Trace("MsSqlConnect Starts.. ");
  pConnection c = Connection;
  LoginUser = c->ProjectName;
  LoginDatabase = c->DbName;
  std::string M;
  try {
    if (c->ProjectName.empty()) {
      ErrorStr = "Improper Project Name";
      Trace("MsSqlConnect error : " + ErrorStr);
      throw EVlxError(ErrorStr);
    }
    // Replaces whatever time-out AddConnection gave the record, and serves as the time-out of the
    // login as well.
    c->dbtimeout = 30;
    if (!MsWinAuth) LoginPassword = ResolvePassword(LoginUser, true, false);
    wyv::OdbcLogin l = wyv::MsSqlOdbcLogin(OdbcDriverMsSql, LoginDatabase, LoginUser,
                                           MsWinAuth ? std::string() : LoginPassword, MsWinAuth,
                                           gf->dbmflag == "vlxman");
    l.timeout = c->dbtimeout;
    Trace("MsSqlConnect connection starts...");
    auto t0 = Clock::now();
    c->db = wyv::ConnectOdbc(l);
    Trace("MsSqlConnect connection end...");
    gf->dbtimetaken += ElapsedMs(t0);
    return;
  } catch (const std::exception& e) {
    M = e.what();
  }
  Trace("Error in Ms Sql connection  : " + M);
  M = wyv::MsSqlConnectMessage(M, MsWinAuth);
  Trace("Error in Ms Sql connection  : " + M);
  throw EVlxError(M);
}

// Unlike the other logins this one does not throw: the outer catch leaves the message in ErrorStr.
// ConnectToDatabase then skips the server time and the connection number and throws that text
// itself.
void TDBManager::OracleConnect() {
  Trace("OracleConnect starts...");
  pConnection c = Connection;
  try {
    if (c->ProjectName.empty()) throw EVlxError(ErrorStr = "Improper Project Name");
    if (c->DbName.empty()) throw EVlxError(ErrorStr = "Improper Database Name");
    LoginUser = c->ProjectName;
    LoginDatabase = c->DbName;
    LoginPassword = ResolvePassword(LoginUser, true, false);
    wyv::OdbcLogin l;
    l.attrs = {{"DRIVER", OdbcDriverOracle}, {"DBQ", LoginDatabase}, {"UID", LoginUser},
               {"PWD", LoginPassword}};
    l.dbtype = "oracle";
    auto t0 = Clock::now();
    try {
      c->db = wyv::ConnectOdbc(l);
    } catch (const std::exception& e) {
      std::string m = wyv::Trim(e.what());
      Trace("Error in Oracle connection  : " + m);
      Log("OracleConnect", m);
      ErrorStr = m;
      // A failure of the Oracle client itself is told first. Then come two server codes with
      // clearer words: ORA-12154, a connect name that cannot be resolved, and ORA-01017, a refused
      // user or password. The outer catch puts the chosen text in ErrorStr in place of the raw
      // one.
      if (std::string client = wyv::OracleClientFailureMessage(e); !client.empty()) throw EVlxError(client);
      if (m.find("ORA-12154") != std::string::npos) throw EVlxError("Invalid Host String");
      if (m.find("ORA-01017") != std::string::npos) throw EVlxError("Invalid username/password");
      throw EVlxError(m);
    }
    gf->dbconnectiontime = ElapsedMs(t0);
    gf->dbtimetaken += gf->dbconnectiontime;
  } catch (const std::exception& e) {
    ErrorStr = e.what();
    Log("OracleConnect", ErrorStr);
    Trace("Error in OracleConnect. Error: " + ErrorStr);
  }
}

// The data source comes from AccessDataSource and not from the record's DbName. There is no catch
// here, so a driver error reaches the caller of ConnectToDatabase unchanged.
void TDBManager::AccessConnect() {
  pConnection c = Connection;
  if (c->ProjectName.empty()) throw EVlxError(ErrorStr = "Improper Project Name");
  wyv::OdbcLogin l;
  l.attrs = {{"DSN", AccessDataSource}};
  c->db = wyv::ConnectOdbc(l);
}

// Must run after the login, since it queries the server. It borrows wdt for one statement. A
// server value of "0" means that table names are case-sensitive; if the query fails, the flag
// keeps its former value.
void TDBManager::SetLowerCaseTableNameValue() {
  try {
    wdt->CDS.CommandText = "select @@global.lower_case_table_names as lowercasetablename";
    wdt->open();
    gf->lowercase_tablenames = !wdt->CDS.Eof() && wdt->CDS.FieldByName("lowercasetablename").value == "0";
    wdt->close();
  } catch (const std::exception& e) {
    Log("SetLowerCaseTableNameValue", e.what());
  }
  // Put back after a failure too, because GetServerDateTime opens wdt with whatever command text
  // it holds.
  wdt->CDS.CommandText = "Select sysdate() as sdt ";
}

// The steps build on each other: the record, then wdt on that record, then the dialect words that
// write into wdt, then the login, then the reads that need a session. The result is true only when
// a connection number was taken. False without an exception means an empty name, remoteOpen
// switched off, or a mode that takes no number.
bool TDBManager::ConnectToDatabase(std::string ConnectionName) {
  gf->dbtimetaken = 0;
  ErrorStr.clear();
  if (ConnectionName.empty()) return false;
  if (gf->exepath.empty()) gf->exepath = folder_;
  ConnectionName = wyv::Trim(ConnectionName);
  Trace("creating connection starts...");
  // Handed over at each connect, because AddConnection reads these settings from the list and not
  // from the manager.
  Connect->conXML = conXML;
  Connect->AllowRequestConnections = AllowRequestConnections;
  Connect->AllowedHosts = AllowedConnectionHosts;
  Connect->AddConnection(ConnectionName);
  Connection = Connect->Connection;
  if (!Connection) throw EVlxError("Error in getting connection. Please try later...");
  if (!Connection->HasDriver()) throw EVlxError("Improper Driver");
  gf->dbase = Connection->DbType;
  gf->schemaname = Connection->ProjectName;
  gf->connectionname = ConnectionName;
  Trace("creating connection end...");
  Trace("creating date xds...");
  wdt = std::make_unique<TXDS>("wdt", Connection, gf);
  wdt->buffered(true);
  wdt->PrepareOnce = true;  // its statements are the manager's own
  Trace("creating date xds end...");
  // A copy, because MySqlConnect rewrites the record's DbType for MariaDB.
  const std::string t = Connection->DbType;
  SetDialectWords(t);
  if (t == "access") AccessConnect();
  else if (t == "ms sql") MsSqlConnect();
  else if (t == "oracle") OracleConnect();
  else if (t == "mysql") { MySqlConnect(false); SetLowerCaseTableNameValue(); }
  else if (t == "mariadb") { MySqlConnect(true); SetLowerCaseTableNameValue(); }
  else if (t == "postgre") PostGreConnect();
  else throw EVlxError("Unknown database type " + t);
  Trace("db user : " + LoginUser);
  PrefetchConnectReads();
  if (ErrorStr.empty() && GetServerDT) ServerDateTime = GetServerDateTime();
  bool result = false;
  if (ErrorStr.empty() && remoteOpen) result = OpenConnection();
  // OracleConnect and OpenConnection report their failures through ErrorStr; here they become an
  // exception like those of the other logins.
  if (!ErrorStr.empty()) throw EVlxError(ErrorStr);
  if (SetDefaultValues) SetDefaults();
  return result;
}

// Call it only when no further statement follows on this connection: it starts the session's reset
// early. It does so only for a session that has a pool key while the pool limit is above zero. The
// method is noexcept, so the catch of everything keeps an exception from ending the process.
void TDBManager::LastStatementsQueued(const std::string& ConnectionName) noexcept {
  try {
    pConnection c = Connect ? Connect->GetConnectionRecord(wyv::Trim(ConnectionName)) : nullptr;
    if (c && c->db && !c->PoolKey.empty() && wyv::SessionPoolLimit() > 0) c->db->ResetAhead();
  } catch (...) {
    // Then the reset runs on its own at the release.
  }
}

// Releases the session but leaves the record in the list, with db null; RemoveConnection drops the
// record. Errors are traced and not thrown, so cleanup code such as the destructor can go on.
void TDBManager::Disconnect(std::string ConnectionName) {
  try {
    ConnectionName = wyv::Trim(ConnectionName);
    Connection = Connect ? Connect->GetConnectionRecord(ConnectionName) : nullptr;
    if (!Connection) return;
    // The transaction goes with its session. A pointer left here would make TransactionLost answer
    // true for a record without a session, and would dangle once the record is removed.
    if (Connection == txConn_) txConn_ = nullptr;
    Trace("Disconnecting from db " + ConnectionName);
    if (Connection->db) {
      Trace("Disconnecting...");
      // A session that can serve again goes back to the pool (when the
      // process keeps one); any other is closed.
      wyv::ReleaseSession(std::move(Connection->db), Connection->PoolKey);
      Trace("Disconnected...");
    } else {
      Trace("Not connected...");
    }
    Trace("Successfully disconnected from db " + ConnectionName);
  } catch (const std::exception& e) {
    Trace(std::string("Disconnect error : ") + e.what());
  }
}

// "10.6.12-MariaDB" is cut to "10.6.12" by the query and to 10.6 here; when no version can be read
// the answer is 1. As a decimal number 10.11 lies below 10.6, so tests of order go through
// MariadbVersionAtLeast.
double TDBManager::GetMariadbVersion() {
  std::string text = "1";
  try {
    TXDS q("versqry", Connection, gf);
    q.SqlText(" select substring(version(),1,locate('-',version())-1) as vers ");
    q.open();
    std::string v = q.eof() ? std::string() : q.fieldbyname("vers").value;
    std::size_t d = v.find('.');
    if (d != std::string::npos) {
      std::size_t e = v.find('.', d + 1);
      text = v.substr(0, d) + "." + v.substr(d + 1, std::min<std::size_t>(20, (e == std::string::npos ? v.size() : e) - d - 1));
    }
  } catch (const std::exception& e) {
    Log("GetMariadbVersion", e.what());
  }
  double out = 1;
  wyv::TryStrToFloat(text, out);
  return out;
}

// A failed query is logged and answers false, which makes GetMySqlConnectNo use the form of
// nextval that takes a quoted name.
bool TDBManager::MariadbVersionAtLeast(int major, int minor) {
  TXDS q("versqry", Connection, gf);
  q.SqlText(" select substring(version(),1,locate('-',version())-1) as vers ");
  try {
    q.open();
    return wyv::VersionAtLeast(q.eof() ? std::string() : q.fieldbyname("vers").value, major, minor);
  } catch (const std::exception& e) {
    Log("GetMariadbVersion", e.what());
    return false;
  }
}

namespace wyv {
bool VersionAtLeast(std::string_view version, int major, int minor) {
  // Compared as whole numbers: 10.11 is newer than 10.3.
  std::size_t d = version.find('.');
  // The minor part ends at the first character that is not a digit: "10.11.4" gives 10 and 11. A
  // missing minor part counts as 0, so "11" is at least 10.3 but not 11.1.
  int ma = 0, mi = 0;
  if (!TryStrToInt(version.substr(0, d), ma)) return false;
  if (d != std::string_view::npos) {
    std::string_view rest = version.substr(d + 1);
    std::size_t e = rest.find_first_not_of("0123456789");
    TryStrToInt(rest.substr(0, e), mi);
  }
  return ma > major || (ma == major && mi >= minor);
}
}  // namespace wyv

// ------------------------------------------------------------ transactions

bool TDBManager::InTransaction() {
  return Connection && Connection->db && Connection->db->InTransaction();
}

bool TDBManager::TransactionLost() const {
  // Asks about the connection on which StartTransaction last succeeded, which need not be the
  // current Connection that InTransaction looks at. A reconnect or a missing session counts as
  // lost, because the work was begun on a session that is gone.
  if (!txConn_) return false;
  return txReconnected_ || !txConn_->db || txConn_->db->TransactionLost();
}

void TDBManager::StartTransaction(const std::string& name) {
  Trace("Starting Transaction");
  Trace("Start Transaction Status : " + std::string(InTransaction() ? "-1" : "0"));
  Connection = Connect->GetConnectionRecord(name);
  if (!Connection) {
    ErrorStr = "Invalid project name in StartTransaction.";
    throw EVlxError(ErrorStr);
  }
  if (Connection == txConn_ && TransactionLost()) {
    // An inner writer would begin afresh and its commit would hide that the
    // outer writer's work is gone.
    Log("StartTransaction", wyv::kTransactionEnded);
    throw EXDSError(wyv::kTransactionEnded);
  }
  // In a service the first failure is raised. Elsewhere a connection failure is tried again after
  // a reconnect, at most kMaxReconnects times; any other failure is logged and the method returns
  // without a transaction, which InTransaction then shows.
  for (int reconnects = 0;; ++reconnects) {
    try {
      if (!Connection->db) throw EVlxError("Database connection not established");
      Connection->db->Begin();
      txConn_ = Connection;
      txReconnected_ = false;
      break;
    } catch (const std::exception& e) {
      Log("StartTransaction", e.what());
      // A writer that asked for a transaction must not write in autocommit.
      if (gf->IsService) wyv::RaiseXdsError(e);
      if (wyv::IsConnectionFailure(e) && reconnects < wyv::kMaxReconnects && ReConnectToDatabase())
        continue;
      break;
    }
  }
  Trace("End of Starting Transaction");
  Trace("Start Transaction Status : " + std::string(InTransaction() ? "-1" : "0"));
}

// There are three ways through. A lost transaction is rolled back and raised as an error. One that
// the server has already committed needs only its running number written. In the ordinary case a
// pending running number is written first and then committed together with the rest.
void TDBManager::Commit(const std::string& name) {
  Trace("Committing Transaction");
  Trace("Committing Transaction Status : " + std::string(InTransaction() ? "-1" : "0"));
  pConnection named = Connect ? Connect->GetConnectionRecord(name) : nullptr;
  if (named && named == txConn_) {
    // Read before txConn_ is cleared, since TransactionLost answers false without it.
    const bool lost = TransactionLost();
    txConn_ = nullptr;
    if (lost) {
      Log("Commit", wyv::kTransactionEnded);
      // What is left of it on the server (an aborted PostgreSQL
      // transaction) ends here, so that the connection can be used again.
      try {
        if (named->db && named->db->InTransaction()) named->db->Rollback();
      } catch (const std::exception& e) {
        Log("Commit", e.what());
      }
      throw EXDSError(wyv::kTransactionEnded);
    }
    if (named->db && named->db->TransactionCommitted()) {
      // The server kept the work at a statement that ended the transaction;
      // what came after ran on its own. Only the running number is left.
      Connection = named;
      Log("Commit", wyv::kCommittedByServer);
      try {
        // The reverse of the ordinary order below: the work is already kept, so the running number
        // cannot join it and is written by itself afterwards.
        named->db->Commit();
        if (named->LastNoPending) SaveToConnectInfo(named);
        named->LastNoPending = false;
      } catch (const std::exception& e) {
        Log("Commit", e.what());
        wyv::RaiseXdsError(e);
      }
      Trace("End of Committing Transaction");
      return;
    }
  }
  // This tests the connection that was current on entry, before the named one takes its place.
  // Oracle goes on even when no transaction is reported; for the other types a commit without an
  // open transaction is a silent no-op.
  if (!Connection || (wyv::LowerCase(Connection->DbType) != "oracle" && !InTransaction())) return;
  try {
    Connection = named;
    if (!Connection) {
      ErrorStr = "Invalid project name in DbAccess.SetProjectName.";
      throw EVlxError(ErrorStr);
    }
    // Written inside the transaction, so the running number and the rows that use its ids are kept
    // or lost together.
    if (Connection->LastNoPending && Connection->db && Connection->db->InTransaction()) {
      SaveToConnectInfo(Connection);
      Connection->LastNoPending = false;
    }
    if (Connection->db) Connection->db->Commit();
  } catch (const std::exception& e) {
    Log("Commit", e.what());
    Log("Commit", InTransaction() ? "-1" : "0");
    if (Connection && Connection->db && Connection->db->TransactionLost()) {
      try {
        Connection->db->Rollback();  // what the session still notes of it
      } catch (const std::exception& r) {
        Log("Commit", r.what());
      }
    }
    wyv::RaiseXdsError(e);
  }
  Trace("End of Committing Transaction");
  Trace("Committing Transaction Status : " + std::string(InTransaction() ? "-1" : "0"));
}

void TDBManager::RollBack(const std::string& name) {
  Trace("RollBack Transaction");
  Trace("RollBack Transaction Status : " + std::string(InTransaction() ? "-1" : "0"));
  // An unknown name is ignored. Otherwise the record becomes the current connection, and txConn_
  // is cleared before the outcome is known, so a throw further down leaves no stale transaction
  // noted.
  pConnection c = Connect ? Connect->GetConnectionRecord(name) : nullptr;
  if (!c) return;
  Connection = c;
  if (c == txConn_) {
    txConn_ = nullptr;
    if (c->db && c->db->TransactionCommitted()) {
      // Nothing is left to undo, and what was kept cannot be taken back: a
      // caller that would retry must not write the same work twice.
      c->db->Rollback();
      // The kept rows may carry ids from this transaction. The running number is therefore saved
      // although the caller asked to undo; otherwise a later session with the same connection
      // number could hand those ids out again.
      if (c->LastNoPending) SaveToConnectInfo(c);
      c->LastNoPending = false;
      Log("RollBack", wyv::kCommittedByServer);
      throw EXDSError(wyv::kCommittedByServer);
    }
  }
  if (InTransaction()) {
    try {
      Connection->db->Rollback();
    } catch (const std::exception& e) {
      // With the connection the server dropped the transaction: there is
      // nothing left to undo, and the caller's own failure is the news.
      if (!wyv::IsConnectionFailure(e)) throw;
      Trace(std::string("RollBack on a lost connection : ") + e.what());
    }
  } else if (Connection->db && Connection->db->TransactionLost()) {
    // The server ended the transaction itself (a deadlock, a killed
    // statement): the session only has to forget it, or it would refuse
    // the statements that may run outside a transaction only.
    try {
      Connection->db->Rollback();
    } catch (const std::exception& e) {
      Trace(std::string("RollBack of an ended transaction : ") + e.what());
    }
  }
  Trace("End of RollBack Transaction");
  Trace("RollBack Transaction Status : " + std::string(InTransaction() ? "-1" : "0"));
}

// ------------------------------------------- connection numbers and ids

namespace {
// Digits of the running number inside a record id, by the id layout.
int LastNoWidth(const TGeneralFunctions& g) {
  // Site and running number share 11 digits. With 999 sites the site takes 3, which leaves 8, and
  // one of these goes to the repeated digit that Gen_idText inserts, so the width is 7. With 99
  // sites it is 9.
  int lensite = static_cast<int>(std::to_string(g.MaxSiteNo).size());
  int lastdigits = 11 - lensite;
  return g.MaxSiteNo == 999 ? lastdigits - 1 : lastdigits;
}
// The largest number of w digits: 7 gives 9999999.
std::int64_t Pow10m1(int w) {
  std::int64_t v = 1;
  for (int i = 0; i < w; ++i) v *= 10;
  return v - 1;
}
}  // namespace

// PostgreSQL looks up unqualified names from left to right. User app, schema hr and extra "x1,x2"
// give "app","hr","x1","x2",public. Without a schema name the database name takes its place.
void TDBManager::SetPgSearchPath(TXDS& x, const std::string& extra) {
  // The user and schema come from the connection definition, the extra
  // schemas from the local properties (the library folder's vxprops.xml, or
  // the request's where the service settings allow it): each name is
  // checked and quoted, so none can add to the statement.
  std::string sql = "SET SEARCH_PATH TO " + QuoteIdent(LoginUser) + ",";
  if (!pg_SchemaName.empty()) {
    sql += QuoteIdent(pg_SchemaName) + ",";
  } else if (!pg_DbName.empty()) {
    sql += QuoteIdent(pg_DbName) + ",";
  }
  for (int k = 1; !extra.empty(); ++k) {
    std::string part = TGeneralFunctions::GetNthString(extra, k, ',');
    // The first empty piece ends the list, so in "a,,b" only a is added.
    if (wyv::Trim(part).empty()) break;
    sql += QuoteIdent(part) + ",";
  }
  sql += "public";
  x.SqlText(sql);
  x.execsql();
}

// The search path comes first, because the sequence is named without its schema. Like the other
// getters of this group it logs a failure and answers -1, on which SequenceOpenConnection stops.
int TDBManager::GetPgaConnectNo() {
  try {
    TXDS q("q4", Connection, gf);
    SetPgSearchPath(q, {});
    q.SqlText(" Select nextval('connectnoseq') ");
    q.open();
    return q.fieldbyname("nextval").AsInteger();
  } catch (const std::exception& e) {
    Log("GetPgaConnectNo", e.what());
    return -1;
  }
}

int TDBManager::GetOraConnectNo() {
  try {
    TXDS q("q4", Connection, gf);
    q.SqlText("select ConnectNoSeq.NextVal as cno from Dual");
    q.open();
    return q.fieldbyname("cno").AsInteger();
  } catch (const std::exception& e) {
    Log("GetOraConnectNo", e.what());
    return -1;
  }
}

int TDBManager::GetMsSqlConnectNo() {
  try {
    TXDS q("q4", Connection, gf);
    std::string r = q.StoredProcExec("GetNextVal", "", "n");  // "n=<value>~"
    // For "n=57~" the marks are found at 1 and 4, and the two characters between them are the
    // number.
    std::size_t eq = r.find('='), end = r.find('~');
    return wyv::StrToInt(r.substr(eq + 1, end - eq - 1));
  } catch (const std::exception& e) {
    Log("GetMsSqlConnectNo", e.what());
    return -1;
  }
}

int TDBManager::GetMySqlConnectNo() {
  try {
    TXDS q("q4", Connection, gf);
    // MariaDB has sequences of its own from 10.3 on, and there connectno is named as an object.
    // Older servers and MySQL call a function that takes the name as text.
    if (gf->dbase == "mariadb" && MariadbVersionAtLeast(10, 3))
      q.SqlText(" Select nextval(connectno) as cno ");
    else
      q.SqlText(" Select nextval('connectno') as cno ");
    q.open();
    return q.fieldbyname("cno").AsInteger();
  } catch (const std::exception& e) {
    Log("GetMySqlConnectNo", e.what());
    return -1;
  }
}

int TDBManager::NextConnectNo() {
  const std::string& t = Connection->DbType;
  if (t == "oracle") return GetOraConnectNo();
  if (t == "ms sql") return GetMsSqlConnectNo();
  if (t == "mysql") return GetMySqlConnectNo();
  return GetPgaConnectNo();
}

// The "vlxman" modes take no number and leave ErrorStr empty, so ConnectToDatabase returns false
// without throwing. The types listed here draw from a sequence or its stand-alone equivalent; the
// rest reserve a row of connectinfo.
bool TDBManager::OpenConnection() {
  if (gf->dbmflag == "vlxman" || gf->dbmflag == "vlxmandrop") return false;
  const std::string& t = Connection->DbType;
  if (t == "oracle") return SequenceOpenConnection("OracleOpenConnection");
  if (t == "ms sql") return SequenceOpenConnection("MsSqlOpenConnection");
  if (t == "mysql") return SequenceOpenConnection("MySqlOpenConnection");
  if (wyv::LowerCase(t) == "postgre") return SequenceOpenConnection("PostGreOpenConnection");
  return GateOpenConnection();
}

// Draws connection numbers until one still has running numbers to give. Its connectinfo row tells
// where to go on; a number seen for the first time gets a row that starts at 0. Failures are left
// in ErrorStr and answered with false.
bool TDBManager::SequenceOpenConnection(const char* opname) {
  const std::string& t = Connection->DbType;
  wcinfo = std::make_unique<TXDS>("q1", Connection, gf);
  wtemp = std::make_unique<TXDS>("q2", Connection, gf);
  cinfo = std::make_unique<TXDS>("q3", Connection, gf);
  int N = -1;
  std::int64_t L = 0;
  const bool om = t == "oracle" || t == "ms sql";
  std::int64_t limit = om ? static_cast<std::int64_t>(gf->MaxLastNo) : 999999999;
  // A number whose running number has no digits left in the id is used up.
  limit = std::min(limit, Pow10m1(LastNoWidth(*gf)));
  const int numlimit = om ? static_cast<int>(gf->MaxConnectNo) : 9999;
  int tries = 1;
  for (;;) {
    try {
      N = NextConnectNo();
      if (N == -1) break;
      // The number is bound as text, and PostgreSQL does not compare an integer with text by
      // itself, so the column is cast there.
      cinfo->SqlText(t == "postgre"
                         ? "SELECT lastnumber FROM CONNECTINFO WHERE CAST(CONNECTNO AS VARCHAR) = :cno"
                         : "SELECT lastnumber FROM CONNECTINFO WHERE CONNECTNO = :cno");
      cinfo->parambyname("cno").AsString(std::to_string(N));
      cinfo->open();
      if (cinfo->eof()) {
        cinfo->close();
        std::string tail = t == "oracle" ? ",0,sysdate)" : t == "ms sql" ? ",0,getdate())"
                           : t == "mysql" ? ",0,sysdate())" : ",0,now())";
        wtemp->SqlText("insert into connectinfo (connectno, lastnumber, lastupdated ) values (" +
                       std::to_string(N) + tail);
        wtemp->execsql();
        L = 0;
      } else {
        L = cinfo->fieldbyname("lastnumber").AsLargeInt();
        cinfo->close();
      }
      if (L < limit) break;
      // Bounds the search when number after number is used up: with numlimit 9999 it gives up
      // after the 10000th draw.
      if (tries > numlimit) {
        ErrorStr = "All connections are exhausted.";
        break;
      }
      ++tries;
    } catch (const std::exception& e) {
      Log(opname, e.what());
      if (N >= 0 && ErrorStr.empty()) ErrorStr = "Error in getting connection.";
      break;
    }
  }
  if (N < 0 && ErrorStr.empty()) ErrorStr = "Error in getting connection.";
  if (N >= 0 && ErrorStr.empty()) {
    // Set only on success, so a failed call leaves the record as it was: a new one keeps -1, which
    // Gen_idText refuses.
    Connection->LastNo = L;
    Connection->ConnectNo = N;
    gf->SesCount = N;
  }
  cinfo->close();
  wcinfo.reset();
  // Text left in ErrorStr by an earlier step counts as a failure too, here and in the tests above;
  // ConnectToDatabase clears it at its start.
  return ErrorStr.empty();
}

// Uses a table as a lock: only one session can create connecttemp, and the others fail until
// GateOpen drops it. There are 100 attempts without a pause between them. Once this has answered
// true, each way out must call GateOpen, or later sessions stay shut out.
bool TDBManager::Gateclose() {
  for (int i = 0; i < 100; ++i) {
    try {
      wtemp->SqlText("create table connecttemp (connecttempid integer)");
      wtemp->execsql();
      return true;
    } catch (const std::exception& e) {
      Log("GateClose", e.what());
    }
  }
  Trace("Unable to connect in GateClose.");
  return false;
}

bool TDBManager::GateOpen() {
  try {
    wtemp->SqlText("drop table connecttemp");
    wtemp->execsql();
  } catch (const std::exception& e) {
    Log("GateOpen", e.what());
  }
  return false;
}

// Reserves a number in connectinfo itself. A row that is marked free or has not been updated for
// more than a day is taken over with its running number; otherwise the highest number plus one is
// inserted. Access is guarded by the gate table, other types by the row lock of the select inside
// a transaction.
bool TDBManager::GateOpenConnection() {
  const std::string& t = Connection->DbType;
  wcinfo = std::make_unique<TXDS>("q1", Connection, gf);
  wtemp = std::make_unique<TXDS>("q2", Connection, gf);
  cinfo = std::make_unique<TXDS>("q3", Connection, gf);
  cinfo->buffered(true);
  cilock = std::make_unique<TXDS>("q4", Connection, gf);
  const bool access = t == "access";
  bool started = false;
  try {
    wcinfo->SqlText("select max(connectno) as cno from connectinfo");
    wcinfo->open();
    std::int64_t A = wcinfo->eof() ? 0 : wcinfo->fieldbyname("cno").AsLargeInt();
    wcinfo->close();
    if (access && !Gateclose()) {
      ErrorStr = "Failed in Gateclose";
      wcinfo.reset();
      cilock.reset();
      return false;
    }
    if (access)
      cilock->SqlText("select * from connectinfo where (active = :act) OR (now()-LASTUPDATED > 1)");
    else
      cilock->SqlText("select * from CONNECTINFO where connectno=(select MAX(connectno) from connectinfo where (ACTIVE = :act) OR (sysdate-LASTUPDATED > 1)) " + gf->forupdate);
    cilock->parambyname("act").AsString("F");
    // The lock needs a transaction. One that the caller already opened is used and left open;
    // started makes sure that only a transaction begun here is ended here.
    if (!InTransaction()) {
      StartTransaction(Connection->ConnectionName);
      started = true;
    }
    cilock->open();
    std::string D = TGeneralFunctions::FindAndReplace(gf->DbDateString, ":value",
                                            gf->ConvertToDBDateTime(t, GetServerDateTime()));
    std::int64_t B = 0, L = 0;
    if (!cilock->eof()) {
      B = cilock->fieldbyname("connectno").AsLargeInt();
      L = cilock->fieldbyname("lastnumber").AsLargeInt();
      if (static_cast<double>(L) > gf->MaxLastNo) L = 0;
      cilock->close();
      wtemp->SqlText("update connectinfo set lastupdated=" + D + ", lastnumber=" + std::to_string(L) +
                     ", active='T' where connectno = " + std::to_string(B));
      wtemp->execsql();
    } else {
      cilock->close();
      if (static_cast<double>(A) >= gf->MaxConnectNo) {
        // No number is left to add: the own transaction and the gate are given up before the
        // return.
        if (started) RollBack(Connection->ConnectionName);
        if (access) GateOpen();
        ErrorStr = "Connections exhausted";
        wcinfo.reset();
        cilock.reset();
        return false;
      }
      B = A + 1;
      L = 0;
      wtemp->SqlText("insert into connectinfo (connectno, lastnumber, lastupdated, active) values (" +
                     std::to_string(B) + ",0," + D + ",'T')");
      wtemp->execsql();
    }
    Connection->LastNo = L;
    Connection->ConnectNo = static_cast<int>(B);
    if (started) Commit(Connection->ConnectionName);
    // Opened only after the commit, so the next session finds the reserved row.
    if (access) GateOpen();
    gf->SesCount = static_cast<int>(B);
  } catch (const std::exception& e) {
    Log("OpenConnection", e.what());
    // A failure of this rollback is swallowed, so ErrorStr receives the error that came first.
    if (started) {
      try {
        RollBack(Connection->ConnectionName);
      } catch (const std::exception&) {
      }
    }
    if (access) GateOpen();
    ErrorStr = e.what();
    wcinfo.reset();
    cilock.reset();
    return false;
  }
  wcinfo.reset();
  cilock.reset();
  return true;
}

// Marks the number as free for GateOpenConnection to reuse. The sequence types return early, since
// they do not use the active mark. It needs wtemp and an open session, so the destructor calls it
// before it drops either.
void TDBManager::CloseConnection(pConnection c) {
  if (!c || gf->dbmflag == "vlxman" || gf->dbmflag == "vlxmandrop" || !wtemp) return;
  const std::string& t = c->DbType;
  if (t.empty() || t == "oracle" || t == "ms sql" || t == "mysql" || t == "postgre") return;
  if (!c->db || c->ConnectNo < 0) return;
  try {
    wtemp->SqlText("update connectinfo set active = 'F' where connectno = " + std::to_string(c->ConnectNo));
    wtemp->execsql();
  } catch (const std::exception& e) {
    Log("CloseConnection", e.what());
  }
}

// Writes the running number of c to its connectinfo row. Commit relies on the exception of a
// failed write: it must not go on to commit ids whose number was not stored.
void TDBManager::SaveToConnectInfo(pConnection c) {
  if (!wtemp) wtemp = std::make_unique<TXDS>("q2", c, gf);
  const std::string t = Connection ? Connection->DbType : c->DbType;
  const std::string lc = std::to_string(c->LastNo);
  const std::string cn = std::to_string(c->ConnectNo);
  auto run = [&](const std::string& sql, bool haslc) {
    wtemp->SqlText(sql);
    if (haslc) wtemp->parambyname("lc").AsString(lc);
    wtemp->parambyname("cn").AsString(cn);
    wtemp->execsql();
  };
  if (t == "oracle") {
    run("update connectinfo set lastnumber=:lc,lastupdated=sysdate where connectno = :cn", true);
  } else if (t == "ms sql") {
    run("update connectinfo set lastnumber=:lc,lastupdated=getdate() where connectno = :cn", true);
  } else if (t == "postgre") {
    run("update connectinfo set lastnumber= " + lc + ",lastupdated=now() WHERE CAST(CONNECTNO AS VARCHAR) = :cn", false);
  } else {
    const bool my = t == "mysql";
    // The three types above write once and pass an error on; MySQL and the table-guarded types get
    // up to 99 attempts, and the last failure is raised.
    for (int attempt = 1;; ++attempt) {
      try {
        if (my) {
          run("update connectinfo set lastnumber=:lc,lastupdated=sysdate() where connectno = :cn", true);
        } else {
          TDateTime T = GetServerDateTime();
          std::string d = TGeneralFunctions::FindAndReplace(gf->DbDateString, ":value", gf->ConvertToDBDateTime(t, T));
          run("update connectinfo set lastupdated=" + d + ",lastnumber=:lc where connectno = :cn", true);
        }
        return;
      } catch (const std::exception& e) {
        Log("SaveToConnectInfo", e.what());
        // The server ended the transaction the write belonged to (a
        // deadlock): its work is gone, and another attempt would run on its
        // own and let the commit answer success.
        if (c->db && c->db->TransactionLost()) throw EXDSError(wyv::kTransactionEnded);
        if (attempt >= 99) wyv::RaiseXdsError(e);
      }
    }
  }
}

// Joins site, connection number and running number into one id and then advances the running
// number. LastNo is thus the number the next id will use, and the value written to connectinfo is
// the first one not yet given out.
std::string TDBManager::Gen_idText(pConnection c) {
  if (!c || c->ConnectNo < 0) throw EVlxError("No connection number was taken for this session");
  const int width = LastNoWidth(*gf);
  if (c->LastNo > Pow10m1(width)) {
    // The running number has no digits left: take a fresh connection number.
    pConnection keep = Connection;
    // OpenConnection works on the current Connection, so c is put there for the call and the
    // former one is restored. Success alone is not enough: the new running number must fit the
    // width too.
    Connection = c;
    bool ok = OpenConnection();
    Connection = keep;
    if (!ok || c->LastNo > Pow10m1(width)) throw EVlxError("Record numbers of this connection are exhausted");
  }
  std::string S = std::to_string(c->SiteNo);
  // Padded to as many digits as the highest connection number has: with 9999, number 57 becomes
  // "0057".
  std::string C = Pad0(std::to_string(c->ConnectNo), wyv::FloatToStr(gf->MaxConnectNo).size());
  std::string L = std::to_string(c->LastNo);
  std::string id;
  if (gf->NewGen) {
    id = S + C + L;
  } else if (gf->MaxSiteNo == 999) {
    // The last digit of the connection number is repeated, with 1 in place of 0. Site 1, "0057"
    // and running number 42 at width 7 give "1", "0057", "7", "0000042", that is 1005770000042.
    // Without the repeated digit the other layout pads the running number wider.
    char K = C.back() == '0' ? '1' : C.back();
    id = S + C + K + Pad0(L, static_cast<std::size_t>(width));
  } else {
    id = S + C + Pad0(L, static_cast<std::size_t>(width));
  }
  c->LastNo += 1;
  // Inside a transaction the running number is written once, by the commit:
  // a row rewritten once per id within one transaction keeps every version
  // of it alive and makes each further write slower. A rollback undoes that
  // write either way; the next id or commit writes the number again.
  if (c->db && c->db->InTransaction()) {
    c->LastNoPending = true;
  } else {
    SaveToConnectInfo(c);
    c->LastNoPending = false;
  }
  return id;
}

// The running number has already advanced when the text is converted, so a value too large for 64
// bits throws with that number used up.
std::int64_t TDBManager::Gen_id(pConnection c) { return std::stoll(Gen_idText(c)); }

// ------------------------------------------ server time and handles

TDateTime TDBManager::GetServerDateTime() {
  // In a service the time stored at connect answers each later call without a query, so the time
  // stands still for the life of the manager's connection; 0.0 means that none is stored yet.
  if (gf->IsService && ServerDateTime != 0.0) return ServerDateTime;
  for (int attempt = 1;; ++attempt) {
    try {
      if (!wdt) throw EVlxError("Database connection not established");
      wdt->open();
      TDateTime v = wdt->CDS.FieldByName("sdt").AsDateTime();
      wdt->close();
      // The difference is in minutes and a TDateTime counts days: 330 minutes add 330 / 1440, or
      // 5.5 hours.
      if (gf->timezone_diff != 0) v = v + gf->timezone_diff / 1440.0;
      return v;
    } catch (const std::exception& e) {
      Log("GetServerDateTime", e.what());
      // The tenth failure is raised, or already the first one when RaiseErrOnDBReconnect is set.
      if (attempt >= 10 || gf->RaiseErrOnDBReconnect) wyv::RaiseXdsError(e);
    }
  }
}

// The new handle belongs to the caller and works on the connection that is current now; choosing
// another one later does not move it.
std::unique_ptr<TXDS> TDBManager::GetXDS() {
  std::string name = "xds";
  wyv::AppendFloat(name, gf->GenerateNumber());
  return std::make_unique<TXDS>(std::move(name), Connection, gf);
}

// Only sets the statement; the caller opens it. Table and condition go into the text as they
// stand, so values inside the condition must arrive quoted.
std::unique_ptr<TXDS> TDBManager::GetData(const std::string& table, const std::string& where) {
  auto x = GetXDS();
  x->SqlText("select * from " + table + " where " + where);
  return x;
}

TXDS& TDBManager::GetData(TXDS& x, const std::string& table, const std::string& where) {
  // The handle may still be open from its last use, so it is closed before it gets a new
  // statement.
  x.close();
  x.SqlText("select * from " + table + " where " + where);
  return x;
}

std::string TDBManager::CreateSessionId() {
  // The user name is followed by 17 digits of local program time down to the millisecond; the
  // database server's clock is not asked.
  return gf->username + wyv::FormatDateTime("yyyymmddhhnnsszzz", wyv::Now(), gf->ShortDateFormat);
}
