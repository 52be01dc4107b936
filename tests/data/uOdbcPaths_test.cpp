// The Oracle and Access paths, which no test server runs: stored procedure
// calls and the lost-session recovery checked on the statements sent, and
// the connect failures of a client that cannot be loaded, on unixODBC's own
// diagnostics. With them the row locate of a buffered dataset.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <gnu/libc-version.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>

#include "data/uDBManager.h"
#include "recordingsession.h"
#include "testenv.h"

namespace {

using dbkit::RecordingSession;
using dbkit::Sent;

struct Rig {
  TGeneralFunctions gf;
  TConnection c;
  std::vector<Sent> sent;
  RecordingSession* session;
  std::unique_ptr<TXDS> x;
  Rig(const char* dbtype, const char* driver) {
    c.DbType = dbtype;
    c.Driver = driver;
    c.ProjectName = "scott";
    auto s = std::make_unique<RecordingSession>(&sent);
    session = s.get();
    c.db = std::move(s);
    x = std::make_unique<TXDS>("t", &c, &gf);
  }
};

TEST(OdbcPaths, StoredProceduresAreOneCallEscape) {
  struct Case {
    const char* dbtype;
    const char* driver;
    bool lowercase;
    const char* name;
    const char* invars;
    const char* outvars;
    const char* call;     // the statement sent
    const char* answer;   // StoredProcExec's result
    std::size_t outputs;  // output parameters bound
  } cases[] = {
      {"oracle", "dbx", false, "get_Next", "7~abc", "n,m", "{call GET_NEXT(?,?,?,?)}", "n=out1~m=out2~", 2},
      {"oracle", "dbx", false, "pkg.touch", "7", "", "{call PKG.TOUCH(?)}", "", 0},
      {"oracle", "dbx", true, "Get_Next", "", "n", "{call get_next(?)}", "n=out1~", 1},
      {"oracle", "dbx", false, "refresh_all", "", "", "{call REFRESH_ALL}", "", 0},
      {"access", "ado", false, "qAppend_Item", "7~abc", "", "{call qAppend_Item(?,?)}", "", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.call);
    Rig r(k.dbtype, k.driver);
    r.gf.lowercase_tablenames = k.lowercase;
    EXPECT_EQ(r.x->StoredProcExec(k.name, k.invars, k.outvars), k.answer);
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0].sql, k.call);
    std::vector<std::string> bound;
    for (const auto& p : r.sent[0].params) bound.push_back(p.text);
    std::vector<std::string> ins;
    for (int i = 1; !TGeneralFunctions::GetNthString(k.invars, i, '~').empty(); ++i)
      ins.push_back(TGeneralFunctions::GetNthString(k.invars, i, '~'));
    EXPECT_EQ(bound, ins) << "the inputs, bound in order";
    EXPECT_EQ(r.session->calledOutputs, k.outputs);
  }
  // An output value comes back as the procedure set it, null as empty.
  Rig o("oracle", "dbx");
  o.session->callOutputs = {"Ann's", ""};
  EXPECT_EQ(o.x->StoredProcExec("who", "1", "name,note"), "name=Ann's~note=~");
  // Access queries have inputs only: output names fail before anything runs.
  Rig a("access", "ado");
  std::vector<std::string> trace;
  a.gf.DoDebug.Msg = [&](std::string_view s) { trace.emplace_back(s); };
  try {
    a.x->StoredProcExec("qTotals", "1", "total");
    FAIL() << "an Access query answered an output";
  } catch (const EXDSError& e) {
    EXPECT_STREQ(e.what(), "Access queries have no output parameters");
  }
  EXPECT_TRUE(a.sent.empty());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "Error in stored procedure : qTotals"), trace.end());
  EXPECT_THROW(a.x->StoredProcExec("q1) ; drop table t", "1", ""), EXDSError);
  EXPECT_TRUE(a.sent.empty());
}

// A lost Oracle session under a buffered read in the service reconnects and
// then ends the user's longest idle session on the new connection.
TEST(OdbcPaths, LostOracleSessionKillsAnInactiveSessionOnTheNewConnection) {
  Rig r("oracle", "dbx");
  r.c.ProjectName = "o'brien";
  r.gf.IsService = true;
  std::deque<std::vector<Sent>> logs;  // what each new connection was sent
  RecordingSession* next = nullptr;
  bool idleSession = true, failKill = false;
  r.c.ReConnectToDatabase = [&] {
    auto s = std::make_unique<RecordingSession>(&logs.emplace_back());
    next = s.get();
    next->answer = [&](const std::string& sql) {
      wyv::RowSet rs;
      if (sql.rfind("SELECT s.sid", 0) == 0) {
        rs.SetColumns({{"SID", wyv::ColType::Integer, 4}, {"SERIAL#", wyv::ColType::Integer, 4}});
        if (idleSession) {
          rs.BeginRow();
          rs.AddValue("137", false);
          rs.AddValue("24071", false);
        }
      }
      return rs;
    };
    if (failKill) next->failExecs = 1;
    r.c.db = std::move(s);
    return true;
  };
  const std::string select =
      "SELECT s.sid,s.serial# FROM v$session s, v$process p WHERE s.username = 'O''BRIEN' AND p.addr(+) = "
      "s.paddr and status = 'INACTIVE'ORDER BY s.last_call_et";
  auto lose = [&](bool quiet) {
    r.session->failQueries = 1;
    r.session->failText = "ORA-03114: not connected to ORACLE, no new operations allowed";
    r.x->QuietOnLostOracleSession = quiet;
    r.x->buffered(true);
    r.x->CDS.CommandText = "select n from t";
    r.x->open();
  };
  lose(true);
  EXPECT_TRUE(r.gf.ServiceReconnected);
  ASSERT_EQ(logs.size(), 1u);
  ASSERT_EQ(logs.back().size(), 2u);
  EXPECT_EQ(logs.back()[0].sql, select);
  EXPECT_EQ(logs.back()[1].sql, "ALTER SYSTEM KILL SESSION '137,24071' IMMEDIATE");
  EXPECT_TRUE(logs.back()[0].params.empty());
  // No idle session: nothing to kill.
  r.session = next;
  idleSession = false;
  lose(true);
  ASSERT_EQ(logs.size(), 2u);
  ASSERT_EQ(logs.back().size(), 1u);
  EXPECT_EQ(logs.back()[0].sql, select);
  // A kill the server refuses changes nothing of the recovery; a caller
  // that does not read ServiceReconnected still gets the first error.
  r.session = next;
  idleSession = true;
  failKill = true;
  r.gf.ServiceReconnected = false;
  try {
    lose(false);
    FAIL() << "an empty answer";
  } catch (const EXDSError& e) {
    EXPECT_STREQ(e.what(), "ORA-03114: not connected to ORACLE, no new operations allowed");
  }
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs.back().size(), 2u) << "the kill was tried";
  EXPECT_FALSE(r.gf.ServiceReconnected);
  // The next statement runs on the new connection.
  next->answer = nullptr;
  next->rows = 1;
  r.x->open();
  EXPECT_EQ(r.x->CDS.RecordCount(), 1);
}

TEST(OdbcPaths, ClientFailuresOfAnOracleConnect) {
  struct Case {
    const char* state;
    const char* message;
    const char* answer;
  } cases[] = {
      {"01000", "[unixODBC][Driver Manager]Can't open lib 'Oracle' : file not found",
       "OCI.dll library may be missing from the system path"},
      {"IM002", "[unixODBC][Driver Manager]Data source name not found and no default driver specified",
       "OCI.dll library may be missing from the system path"},
      {"IM003", "[unixODBC][Driver Manager]Specified driver could not be loaded",
       "OCI.dll library may be missing from the system path"},
      {"IM004", "[unixODBC][Driver Manager]Driver's SQLAllocHandle on SQL_HANDLE_HENV failed",
       "OCI.dll not compatible with your oracle client"},
      {"HY000", "[Oracle][ODBC][Ora]ORA-12154: TNS:could not resolve the connect identifier specified", ""},
      {"28000", "[Oracle][ODBC][Ora]ORA-01017: invalid username/password; logon denied", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wyv::OracleClientFailureMessage(wyv::DbError(c.message, c.state)), c.answer) << c.message;

  // The same through the manager, on what unixODBC itself reports for a
  // driver that is not there and for a library that loads but is no driver.
  namespace fs = std::filesystem;
  fs::path lib = wyvtest::FreshTestFolder("oci");
  std::ofstream(lib / "vxapps.xml") << "<connections><ora><dbuser>scott</dbuser><db>oracle</db><version>"
                                       "</version><dbcon>orahost/XE</dbcon><driver>dbx</driver><pwd></pwd></ora>"
                                       "</connections>";
  Dl_info libc{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &libc), 0);
  struct Connect {
    std::string driver;
    const char* message;
  } connects[] = {
      {"WyvNoSuchOracleDriver", "OCI.dll library may be missing from the system path"},
      {(lib / "libsqora.so.19.1").string(), "OCI.dll library may be missing from the system path"},
      {libc.dli_fname, "OCI.dll not compatible with your oracle client"},
  };
  for (const auto& k : connects) {
    TDBManager m(lib.string());
    m.gf->IsService = true;
    m.DbFallbackPassword = "tiger";
    m.OdbcDriverOracle = k.driver;
    try {
      m.ConnectToDatabase("ora");
      ADD_FAILURE() << "connected through " << k.driver;
    } catch (const EVlxError& e) {
      EXPECT_STREQ(e.what(), k.message) << k.driver;
    }
  }
  fs::remove_all(lib);
}

// QueryLocate walks the rows from the first: true on the first match,
// false and past the last row without one.
TEST(OdbcPaths, QueryLocateFindsTheRowByNumber) {
  Rig r("oracle", "dbx");
  r.session->answer = [](const std::string&) {
    wyv::RowSet rs;
    rs.SetColumns({{"CODE", wyv::ColType::String, 10}, {"QTY", wyv::ColType::String, 10}});
    for (auto [code, qty] : {std::pair{"a", "10"}, {"b", "2.50"}, {"c", ""}, {"d", "2.5"}}) {
      rs.BeginRow();
      rs.AddValue(code, false);
      rs.AddValue(qty, *qty == 0);
    }
    return rs;
  };
  r.x->buffered(true);
  r.x->CDS.CommandText = "select code, qty from items";
  r.x->open();
  TXClientDataSet& q = r.x->CDS;
  q.Next();
  q.Next();
  q.Next();
  EXPECT_TRUE(TGeneralFunctions::QueryLocate(q, "qty", 2.5));
  EXPECT_EQ(q.FieldByName("code").AsString(), "b") << "the first match, counted from the first row";
  EXPECT_TRUE(TGeneralFunctions::QueryLocate(q, "QTY", 0));
  EXPECT_EQ(q.FieldByName("code").AsString(), "c") << "an empty value reads as 0";
  EXPECT_FALSE(TGeneralFunctions::QueryLocate(q, "qty", 3));
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.RecNo(), 5);
  EXPECT_THROW(TGeneralFunctions::QueryLocate(q, "nosuch", 1), EXDSError);
}

}  // namespace
