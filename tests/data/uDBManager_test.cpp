// The database manager and TXDS on the real PostgreSQL and MariaDB servers:
// connect through "vxapps.xml", read and write rows, transactions, record
// ids, large contents, settings, paging and constraint messages.
#include "data/uDBManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "common/uCodedPassword.h"
#include "data/uDbBackend.h"
#include "data/uSessionPool.h"
#include "cutrelay.h"
#include "dbtestkit.h"

namespace {

class DbTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const bool pg = GetParam() == "pg";
    auto env = wyvtest::ReadServer(pg ? "PG" : "MY");
    if (!env) {
      if (wyvtest::UnderCI()) FAIL() << "server not started";
      GTEST_SKIP() << "server not started; run scripts/test.sh";
    }
    db_ = dbkit::Load(*env, GetParam());
    lib_ = dbkit::LibDir(db_);
    m_ = dbkit::Connect(lib_);
  }
  bool Pg() const { return GetParam() == "pg"; }
  std::string Code(const std::string& s) const { return dbkit::Tag() + "-" + s; }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    return wyvtest::SampleRows(db_, sql);
  }
  wyvtest::SampleDb db_;
  std::filesystem::path lib_;
  std::unique_ptr<TDBManager> m_;
};

// The session pool on for one test; off again, with its usual idle time,
// after it.
struct PoolOn {
  PoolOn() { wyv::SetSessionPoolLimit(4); }
  ~PoolOn() {
    wyv::SetSessionPoolIdleTime(std::chrono::seconds(wyv::kIdleSeconds));
    wyv::SetSessionPoolLimit(0);
  }
};

// The one value of a query, named v.
std::string One(TDBManager& m, const std::string& sql) {
  auto x = m.GetXDS();
  x->SqlText(sql);
  x->open();
  return x->fieldbyname("v").value;
}

void Exec(TDBManager& m, const std::string& sql) {
  auto x = m.GetXDS();
  x->SqlText(sql);
  x->execsql();
}

INSTANTIATE_TEST_SUITE_P(Engines, DbTest, ::testing::Values("pg", "mariadb"),
                         [](const auto& i) { return i.param; });

TEST_P(DbTest, ConnectsAndLeavesNoSessionBehind) {
  EXPECT_EQ(m_->Connection->DbType, Pg() ? "postgre" : "mysql");
  EXPECT_EQ(m_->gf->dbase, Pg() ? "postgre" : "mariadb");
  auto x = m_->GetXDS();
  x->SqlText(Pg() ? "select pg_backend_pid() as id" : "select connection_id() as id");
  x->open();
  std::string id = x->fieldbyname("id").value;
  x.reset();
  std::string probe = Pg() ? "select count(*) from pg_stat_activity where pid = " + id
                           : "select count(*) from information_schema.processlist where id = " + id;
  EXPECT_EQ(Rows(probe)[0][0], "1");
  m_.reset();
  for (int i = 0; i < 50 && Rows(probe)[0][0] != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Rows(probe)[0][0], "0");
}

// With the session pool on, a closed manager's session serves the next
// connect of the same login, and nothing its last user left survives: no
// temporary table, no session setting, no variable; the manager's own
// session settings are set again. A session inside a transaction is closed,
// and one the server dropped while idle is replaced by a new connect.
TEST_P(DbTest, PooledSessionsServeAgainWithNothingOfTheirLastUser) {
  PoolOn on;
  m_.reset();
  wyv::DrainSessionPool();
  const std::string idSql = Pg() ? "select pg_backend_pid() as v" : "select connection_id() as v";
  auto m = dbkit::Connect(lib_);
  const std::string first = One(*m, idSql);
  Exec(*m, "create temporary table pooltmp (n integer)");
  Exec(*m, Pg() ? "set application_name = 'lastuser'" : "set @poolv = 5");
  // the manager's own fixed statement, prepared once on the session
  const std::string fixed = "select count(*) as v from vxprops where name = :name";
  auto runFixed = [&] {
    auto x = m->GetXDS();
    x->PrepareOnce = true;
    x->SqlText(fixed);
    x->parambyname("name").AsString("app");
    x->open();
    return x->fieldbyname("v").value;
  };
  const std::string fixedCount = runFixed();
  if (Pg()) {
    Exec(*m, "set datestyle = 'SQL, MDY'");
    Exec(*m, "set standard_conforming_strings = off");
  }
  m.reset();
  EXPECT_EQ(wyv::IdleSessionCount(), 1u);

  m = dbkit::Connect(lib_);
  EXPECT_EQ(wyv::IdleSessionCount(), 0u);
  EXPECT_EQ(One(*m, idSql), first);
  EXPECT_ANY_THROW(One(*m, "select count(*) as v from pooltmp"));
  if (Pg()) {
    EXPECT_EQ(One(*m, "select current_setting('application_name') as v"), "wyv");
    EXPECT_EQ(One(*m, "select current_setting('DateStyle') as v"), "ISO, DMY");
    EXPECT_EQ(One(*m, "select current_setting('standard_conforming_strings') as v"), "on");
    // the session's prepared statement outlived the reset and runs as it is
    EXPECT_EQ(One(*m, "select count(*) as v from pg_prepared_statements where statement like '%vxprops where name%'"),
              "1");
    wyv::StatementRecorder rec;
    EXPECT_EQ(runFixed(), fixedCount);
    ASSERT_EQ(rec.Statements().size(), 1u);
    EXPECT_EQ(rec.Statements()[0].sql, "execute: select count(*) as v from vxprops where name = $1");
  } else {
    EXPECT_EQ(One(*m, "select coalesce(@poolv, 'none') as v"), "none");
    EXPECT_EQ(One(*m, "select @@character_set_client as v"), "utf8mb4");
  }

  // inside a transaction: closed, not kept
  m->StartTransaction("wyvtest");
  m.reset();
  EXPECT_EQ(wyv::IdleSessionCount(), 0u);
  m = dbkit::Connect(lib_);
  const std::string third = One(*m, idSql);
  EXPECT_NE(third, first);

  // dropped by the server while idle: the next connect opens a new one
  m.reset();
  ASSERT_EQ(wyv::IdleSessionCount(), 1u);
  Rows(Pg() ? "select pg_terminate_backend(" + third + ")" : "kill " + third);
  const std::string probe = Pg() ? "select count(*) from pg_stat_activity where pid = " + third
                                 : "select count(*) from information_schema.processlist where id = " + third;
  for (int i = 0; i < 50 && Rows(probe)[0][0] != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  m = dbkit::Connect(lib_);
  EXPECT_NE(One(*m, idSql), third);
  EXPECT_EQ(wyv::IdleSessionCount(), 0u);

  // switched off: what it holds is closed, and nothing more is kept
  m.reset();
  wyv::SetSessionPoolLimit(0);
  EXPECT_EQ(wyv::IdleSessionCount(), 0u);
  m = dbkit::Connect(lib_);
  m.reset();
  EXPECT_EQ(wyv::IdleSessionCount(), 0u);
}

// A released session forgets its user at once: its locks are free to
// another connection and its temporary table is gone before anyone takes
// it again; an idle session is closed when its idle time is up even though
// no further pool call comes.
TEST_P(DbTest, ReleasedSessionsHoldNothingAndIdleOnesCloseOnTheirOwn) {
  PoolOn on;
  m_.reset();
  wyv::DrainSessionPool();
  const std::string lock = Code("poollock"), table = "pooltl_" + dbkit::Tag();
  const std::string key = std::to_string(4200000 + ::getpid() % 100000);
  if (!Pg()) Rows("create table if not exists " + table + " (n integer)");
  auto m = dbkit::Connect(lib_);
  const std::string id = One(*m, Pg() ? "select pg_backend_pid() as v" : "select connection_id() as v");
  if (Pg()) {
    EXPECT_EQ(One(*m, "select case when pg_try_advisory_lock(" + key + ") then 1 else 0 end as v"), "1");
    Exec(*m, "create temporary table pooltmp (n integer)");
  } else {
    EXPECT_EQ(One(*m, "select get_lock('" + lock + "', 0) as v"), "1");
    Exec(*m, "lock tables " + table + " write");
  }
  m.reset();
  ASSERT_EQ(wyv::IdleSessionCount(), 1u);
  if (Pg()) {
    EXPECT_EQ(Rows("select pg_try_advisory_lock(" + key + ")")[0][0], "t");
    EXPECT_EQ(Rows("select count(*) from pg_class where relname = 'pooltmp' and relpersistence = 't'")[0][0], "0");
  } else {
    EXPECT_EQ(Rows("select get_lock('" + lock + "', 0)")[0][0], "1");
    // a write to the table its session had locked goes through at once
    EXPECT_EQ(Rows("set statement lock_wait_timeout = 1 for insert into " + table + " values (1)").size(), 0u);
    Rows("drop table " + table);
  }

  // no call of the pool from here on: the timer closes the idle session
  wyv::SetSessionPoolIdleTime(std::chrono::milliseconds(100));
  const std::string probe = Pg() ? "select count(*) from pg_stat_activity where pid = " + id
                                 : "select count(*) from information_schema.processlist where id = " + id;
  for (int i = 0; i < 250 && (wyv::IdleSessionCount() != 0 || Rows(probe)[0][0] != "0"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(wyv::IdleSessionCount(), 0u);
  EXPECT_EQ(Rows(probe)[0][0], "0");
}

TEST_P(DbTest, ReadsRowsAsPlatformTextAndReusesParameters) {
  auto w = m_->GetXDS();
  for (int i = 1; i <= 3; ++i) {
    w->Submit("code", Code("r" + std::to_string(i)), "c");
    w->Submit("name", "Row " + std::to_string(i), "c");
    w->Submit("qty", i == 1 ? "1500" : "12.5", "n");
    w->Submit("made", "05/03/2024", "d");
    w->AddOrEdit("xdsitems", "code = '" + Code("r" + std::to_string(i)) + "'");
  }
  auto x = m_->GetXDS();
  x->SqlText("select code, name, qty, made, note from xdsitems where code = :c");
  for (int i = 1; i <= 3; ++i) {
    x->parambyname("c").AsString(Code("r" + std::to_string(i)));
    x->open();
    ASSERT_FALSE(x->eof());
    EXPECT_EQ(x->fieldbyname("NAME").AsString(), "Row " + std::to_string(i));
    EXPECT_EQ(x->fieldbyname("qty").value, i == 1 ? "1500" : "12.5");
    EXPECT_EQ(x->fieldbyname("made").value, "05/03/2024");
    EXPECT_EQ(x->fieldbyname("made").DataType, ftDate);
    EXPECT_TRUE(x->fieldbyname("note").IsNull);
    EXPECT_EQ(x->fieldbyname("note").value, "");
    EXPECT_EQ(x->GetFieldType("qty"), "n");
    EXPECT_EQ(x->findfield("nosuch"), nullptr);
    EXPECT_THROW(x->fieldbyname("nosuch"), EXDSError);
    x->next();
    EXPECT_TRUE(x->eof());
    x->close();
  }
  // Repeated column names are told apart as the platform's datasets do.
  x->SqlText("select 1 as code, 2 as code, 3 as Code");
  x->open();
  EXPECT_EQ(x->fieldbyname("code").value, "1");
  EXPECT_EQ(x->fieldbyname("code_1").value, "2");
  EXPECT_EQ(x->fieldbyname("code").value, "1");
  EXPECT_EQ(x->fieldbyname("Code_2").value, "3");
  x->close();
  // A buffered handle reads the same rows from memory.
  auto b = m_->GetXDS();
  b->buffered(true);
  b->CDS.CommandText = "select code from xdsitems where code like :p order by code";
  b->AssignParam(0, dbkit::Tag() + "-r%", "c");
  b->open();
  EXPECT_EQ(b->CDS.RecordCount(), 3);
  EXPECT_EQ(b->CDS.FieldByName("code").value, Code("r1"));
  b->CDS.Next();
  EXPECT_EQ(b->CDS.FieldByName("code").value, Code("r2"));
}

// A buffered read tells a null from an empty text and from a value, for
// texts taken as they come and for values it writes as the platform's text.
TEST_P(DbTest, ABufferedReadKeepsANullApartFromAnEmptyText) {
  auto w = m_->GetXDS();
  w->Submit("code", Code("n1"), "c");
  w->Submit("name", "Row n1", "c");
  w->AddOrEdit("xdsitems", "code = '" + Code("n1") + "'");
  auto b = m_->GetXDS();
  b->buffered(true);
  b->CDS.CommandText = "select note, '' as blank, name, qty, made from xdsitems where code = :c";
  b->AssignParam(0, Code("n1"), "c");
  b->open();
  ASSERT_EQ(b->CDS.RecordCount(), 1);
  struct Case {
    const char* column;
    bool isnull;
    const char* value;
  };
  for (const Case& c : {Case{"note", true, ""}, Case{"blank", false, ""}, Case{"name", false, "Row n1"},
                        Case{"qty", true, ""}, Case{"made", true, ""}}) {
    const TXField& f = b->CDS.FieldByName(c.column);
    EXPECT_EQ(f.IsNull, c.isnull) << c.column;
    EXPECT_EQ(f.value, c.value) << c.column;
  }
}

TEST_P(DbTest, DateParameterTakesTheDialectsDateFunction) {
  auto w = m_->GetXDS();
  w->Submit("code", Code("d1"), "c");
  w->Submit("made", "17/08/2023", "d");
  w->AddOrEdit("xdsitems", "code = '" + Code("d1") + "'");
  auto x = m_->GetXDS();
  x->SqlText("select code from xdsitems where made = :fromdate and code like :p");
  x->AssignParam(0, "17/08/2023", "d");
  x->AssignParam(1, dbkit::Tag() + "%", "c");
  EXPECT_NE(x->SqlText().find(Pg() ? "to_timestamp(:fromdate," : "date_format(:fromdate,"), std::string::npos)
      << x->SqlText();
  x->AssignParam(0, "17/08/2023", "d");  // a second binding wraps nothing again
  EXPECT_EQ(x->SqlText().find("to_timestamp(to_timestamp"), std::string::npos);
  x->open();
  ASSERT_FALSE(x->eof());
  EXPECT_EQ(x->fieldbyname("code").value, Code("d1"));
  x->close();
  EXPECT_EQ(x->vlx_dateparams, ",");
  if (Pg()) {
    // A date bound as the platform's day-first text reads as that day.
    x->SqlText("select code from xdsitems where made = :d and code = :c");
    x->parambyname("d").AsDate(wyv::EncodeDate(2023, 8, 17));
    x->parambyname("c").AsString(Code("d1"));
    x->open();
    EXPECT_FALSE(x->eof());
  }
}

TEST_P(DbTest, FailingStatementInsideTransactionRollsBackToItsSavepoint) {
  m_->StartTransaction("wyvtest");
  EXPECT_TRUE(m_->InTransaction());
  auto x = m_->GetXDS();
  x->Submit("code", Code("t1"), "c");
  x->insert("xdsitems");
  x->SqlText("select * from no_such_table");
  try {
    x->open();
    FAIL() << "no error";
  } catch (const EXDSError& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos);
  }
  // On PostgreSQL the transaction is still usable and keeps the first row.
  x->SqlText("select count(*) as n from xdsitems where code = :c");
  x->parambyname("c").AsString(Code("t1"));
  x->open();
  EXPECT_EQ(x->fieldbyname("n").value, "1");
  x->close();
  m_->Commit("wyvtest");
  EXPECT_FALSE(m_->InTransaction());
  EXPECT_EQ(Rows("select count(*) from xdsitems where code = '" + Code("t1") + "'")[0][0], "1");
  // A rollback undoes the rows of the transaction.
  m_->StartTransaction("wyvtest");
  x->Submit("code", Code("t2"), "c");
  x->insert("xdsitems");
  m_->RollBack("wyvtest");
  EXPECT_EQ(Rows("select count(*) from xdsitems where code = '" + Code("t2") + "'")[0][0], "0");
}

// The server ends the transaction under a failing statement: PostgreSQL
// aborts it when a statement fails without a savepoint, MariaDB rolls it back
// whole when it picks it as a deadlock's victim. The commit must not answer
// success: the row written before the failure is gone. A rollback instead
// leaves the session outside any transaction, so the statements that run
// only outside one (a selection table's drop on MariaDB) run again.
TEST_P(DbTest, ATransactionTheServerEndedIsOverForCommitAndRollback) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::string tag = commit ? "c" : "r";
    auto x = m_->GetXDS();
    m_->StartTransaction("wyvtest");
    x->Submit("code", Code("lost" + tag), "c");
    x->insert("xdsitems");
    if (Pg()) {
      EXPECT_THROW(m_->Connection->db->Exec("select 1/0", {}), wyv::DbError);
    } else {
      // Two rows; a second session takes the second, writes many rows (the
      // heavier transaction, which the server keeps) and then waits for the
      // first, which this session holds; asking for the second closes the
      // cycle.
      for (const std::string& k : {"dla" + tag, "dlb" + tag}) {
        wyvtest::MyConn(db_.server, db_.server.database)
            .Run("insert into xdsitems (code, qty) values ('" + Code(k) + "', 1)");
      }
      x->SqlText("update xdsitems set qty = 2 where code = '" + Code("dla" + tag) + "'");
      x->execsql();
      wyvtest::MyConn other(db_.server, db_.server.database);
      other.Run("start transaction");
      for (int i = 0; i < 30; ++i)
        other.Run("insert into xdsitems (code, qty) values ('" + Code("dlh" + tag + std::to_string(i)) + "', 1)");
      other.Run("update xdsitems set qty = 3 where code = '" + Code("dlb" + tag) + "'");
      std::string otherError;
      std::thread waiter([&] {
        try {
          other.Run("update xdsitems set qty = 3 where code = '" + Code("dla" + tag) + "'");
        } catch (const std::exception& e) {
          otherError = e.what();
        }
      });
      x->SqlText("update xdsitems set qty = 2 where code = '" + Code("dlb" + tag) + "'");
      try {
        x->execsql();
        ADD_FAILURE() << "no deadlock";
      } catch (const EXDSError& e) {
        EXPECT_EQ(e.errcode, 1213) << e.what();
      }
      waiter.join();
      EXPECT_EQ(otherError, "");
      other.Run("rollback");
    }
    if (commit) {
      try {
        m_->Commit("wyvtest");
        FAIL() << "the commit answered success";
      } catch (const EXDSError& e) {
        EXPECT_STREQ(e.what(), "The transaction was ended by the server");
      }
    } else {
      m_->RollBack("wyvtest");
      const std::string t = "xdsended" + std::to_string(::getpid());
      EXPECT_NO_THROW(m_->Connection->db->Exec("create table " + t + " (a int)", {}));
      EXPECT_NO_THROW(m_->Connection->db->Exec("drop table " + t, {}));
    }
    EXPECT_FALSE(m_->InTransaction());
    EXPECT_EQ(Rows("select count(*) from xdsitems where code = '" + Code("lost" + tag) + "'")[0][0], "0");
    // The connection is usable again, and a transaction without failures
    // commits as before.
    m_->StartTransaction("wyvtest");
    x->Submit("code", Code("kept" + tag), "c");
    x->insert("xdsitems");
    m_->Commit("wyvtest");
    EXPECT_EQ(Rows("select count(*) from xdsitems where code = '" + Code("kept" + tag) + "'")[0][0], "1");
    // Nothing begun: the commit stays quiet.
    m_->Commit("wyvtest");
    x->DeleteRecord("xdsitems", "code like '" + dbkit::Tag() + "-%'");
  }
}

// MariaDB commits an open transaction before any DDL: the session refuses
// DDL while a transaction begun here is open, so that the rollback still
// takes back what came before. A statement the rule does not know that
// commits all the same makes the rollback raise (the work is kept), and the
// commit writes the running number and succeeds.
TEST_P(DbTest, StatementsThatWouldEndTheTransactionAreRefusedOrReported) {
  if (Pg()) GTEST_SKIP() << "PostgreSQL's DDL is part of the transaction";
  const std::string table = "xdsddl" + dbkit::Tag();
  auto count = [&](const std::string& code) {
    return Rows("select count(*) from xdsitems where code = '" + Code(code) + "'")[0][0];
  };
  auto x = m_->GetXDS();
  m_->StartTransaction("wyvtest");
  x->Submit("code", Code("ddl"), "c");
  x->insert("xdsitems");
  x->SqlText("create table " + table + " (n integer)");
  try {
    x->execsql();
    FAIL() << "the create ran";
  } catch (const EXDSError& e) {
    EXPECT_STREQ(e.what(), "create ends the open transaction on mysql; it runs only outside a transaction");
  }
  // A temporary table ends nothing.
  x->SqlText("create temporary table " + table + " (n integer)");
  x->execsql();
  x->SqlText("drop temporary table " + table);
  x->execsql();
  EXPECT_TRUE(m_->InTransaction());
  m_->RollBack("wyvtest");
  EXPECT_EQ(count("ddl"), "0");
  EXPECT_EQ(Rows("select count(*) from information_schema.tables where table_name = '" + table + "'")[0][0], "0");
  // Outside a transaction the DDL runs.
  x->SqlText("create table " + table + " (n integer)");
  x->execsql();
  x->SqlText("drop table " + table);
  x->execsql();

  // A procedure that commits inside commits ours too: the rollback says so
  // and keeps the row; a retry would write it twice.
  wyvtest::MyConn(db_.server, db_.server.database)
      .Run("create procedure if not exists xds_commits() begin commit; end");
  pConnection c = m_->Connection;
  const std::string read = "select lastnumber from connectinfo where connectno = " + std::to_string(c->ConnectNo);
  m_->StartTransaction("wyvtest");
  m_->Gen_idText(c);
  x->Submit("code", Code("kept"), "c");
  x->insert("xdsitems");
  x->SqlText("call xds_commits()");
  x->execsql();
  try {
    m_->RollBack("wyvtest");
    FAIL() << "the rollback answered success";
  } catch (const EXDSError& e) {
    EXPECT_STREQ(e.what(), wyv::kCommittedByServer);
  }
  EXPECT_EQ(count("kept"), "1");
  EXPECT_EQ(Rows(read)[0][0], std::to_string(c->LastNo)) << "the running number was not written";
  // The commit of such a transaction succeeds and writes the number.
  m_->StartTransaction("wyvtest");
  m_->Gen_idText(c);
  x->Submit("code", Code("kept2"), "c");
  x->insert("xdsitems");
  x->SqlText("call xds_commits()");
  x->execsql();
  m_->Commit("wyvtest");
  EXPECT_EQ(count("kept2"), "1");
  EXPECT_EQ(Rows(read)[0][0], std::to_string(c->LastNo));
  EXPECT_FALSE(m_->InTransaction());
  m_->RollBack("wyvtest");  // nothing open: quiet
  x->DeleteRecord("xdsitems", "code like '" + dbkit::Tag() + "-%'");
}

// Every statement the server ends a transaction with, plain or inside an
// executable comment, is refused inside one before it runs (the rollback
// then takes back what came before), and runs outside one.
TEST_P(DbTest, EveryStatementThatWouldCommitIsRefusedInsideATransactionAndRunsOutside) {
  if (Pg()) GTEST_SKIP() << "MariaDB's implicit commits";
  const std::string t = "xdsend" + dbkit::Tag();
  const std::string u = "'xdsu" + dbkit::Tag() + "'@'127.0.0.1'";
  Rows("create table if not exists " + t + " (n integer)");
  struct Case {
    std::string sql;
    std::string word;
    std::string after;  // run outside, after the statement: what undoes it
  };
  const Case cases[] = {
      {"lock tables " + t + " write", "lock tables", "unlock tables"},
      {"unlock tables", "unlock tables", ""},
      {"begin", "begin", "rollback"},
      {"start transaction", "start transaction", "rollback"},
      {"set autocommit = 1", "set autocommit", ""},
      {"set @@session.autocommit = 1", "set autocommit", ""},
      {"create user " + u + " identified by 'xds_pw_1'", "create", ""},
      {"grant select on " + t + " to " + u, "grant", ""},
      {"revoke select on " + t + " from " + u, "revoke", ""},
      {"set password for " + u + " = password('xds_pw_2')", "set password", ""},
      {"drop user " + u, "drop", ""},
      {"analyze table " + t, "analyze table", ""},
      {"check table " + t, "check table", ""},
      {"optimize table " + t, "optimize table", ""},
      {"repair table " + t, "repair table", ""},
      {"flush tables " + t, "flush", ""},
      {"load index into cache " + t, "load index", ""},
      {"cache index " + t + " in default", "cache index", ""},
      {"/*!40101 create table " + t + "c (n integer) */", "create", ""},
      {"/*M!100100 alter table " + t + "c add m integer */", "alter", ""},
      {"/*!40000 lock tables " + t + " write */", "lock tables", "unlock tables"},
      {"/*!40101 drop table " + t + "c */", "drop", ""},
  };
  auto x = m_->GetXDS();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    m_->StartTransaction("wyvtest");
    x->Submit("code", Code("end"), "c");
    x->insert("xdsitems");
    x->SqlText(c.sql);
    try {
      x->execsql();
      ADD_FAILURE() << "ran inside the transaction";
    } catch (const EXDSError& e) {
      EXPECT_EQ(e.what(), c.word + " ends the open transaction on mysql; it runs only outside a transaction");
    }
    EXPECT_TRUE(m_->InTransaction());
    m_->RollBack("wyvtest");
    EXPECT_EQ(Rows("select count(*) from xdsitems where code = '" + Code("end") + "'")[0][0], "0");
    // Outside a transaction it runs.
    x->SqlText(c.sql);
    EXPECT_NO_THROW(x->execsql());
    if (!c.after.empty()) m_->Connection->db->Exec(c.after, {});
  }
  EXPECT_EQ(Rows("select count(*) from information_schema.tables where table_name = '" + t + "c'")[0][0], "0");
  Rows("drop table " + t);
}

// The running number written by the commit loses a deadlock: the server
// rolled the whole transaction back, so the commit raises instead of writing
// the number again on its own and answering success.
// The connection goes under an open transaction (an operator's kill): the
// rollback leaves the session outside any transaction, so a statement that
// runs only outside one fails for the lost connection (which the caller
// mends on a fresh one), not for the transaction the server already ended.
TEST_P(DbTest, ARollbackAfterTheConnectionWentLeavesNoTransactionBehind) {
  if (Pg()) GTEST_SKIP() << "MariaDB's statements that end a transaction";
  const std::string id = One(*m_, "select connection_id() as v");
  auto x = m_->GetXDS();
  m_->StartTransaction("wyvtest");
  x->Submit("code", Code("gone"), "c");
  x->insert("xdsitems");
  // Killed while a bound statement waits for a row another session holds:
  // the client learns it from the lost reply, and the server status it
  // keeps shows no transaction.
  wyvtest::MyConn(db_.server, db_.server.database)
      .Run("insert into xdsitems (code, qty) values ('" + Code("held") + "', 1)");
  wyvtest::MyConn holder(db_.server, db_.server.database);
  holder.Run("start transaction");
  holder.Run("update xdsitems set qty = 5 where code = '" + Code("held") + "'");
  std::thread killer([&] {
    wyvtest::MyConn other(db_.server, db_.server.database);
    for (int i = 0; i < 2000; ++i) {
      const std::string n = other.Run("select count(*) from information_schema.processlist where id = " + id +
                                      " and info like 'update xdsitems%'")[0][0];
      if (n != "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    other.Run("kill " + id);
  });
  x->SqlText("update xdsitems set qty = 2 where code = :c");
  x->parambyname("c").AsString(Code("held"));
  EXPECT_THROW(x->execsql(), std::exception);
  killer.join();
  // The lost connection took the transaction along: the rollback says so in
  // the trace, not by raising.
  EXPECT_NO_THROW(m_->RollBack("wyvtest"));
  try {
    m_->Connection->db->Exec("drop table xdsgone" + id, {});
    ADD_FAILURE() << "the drop ran on a killed connection";
  } catch (const std::exception& e) {
    EXPECT_TRUE(wyv::IsConnectionFailure(e)) << e.what();
  }
  holder.Run("rollback");
  EXPECT_EQ(Rows("select count(*) from xdsitems where code like '" + Code("gone") + "%'")[0][0], "0");
  Rows("delete from xdsitems where code = '" + Code("held") + "'");
}

TEST_P(DbTest, ACommitWhoseRunningNumberLosesADeadlockRaises) {
  if (Pg()) GTEST_SKIP() << "MariaDB's deadlock victim";
  pConnection c = m_->Connection;
  const std::string cno = std::to_string(c->ConnectNo);
  wyvtest::MyConn(db_.server, db_.server.database)
      .Run("insert into xdsitems (code, qty) values ('" + Code("dv") + "', 1)");
  auto x = m_->GetXDS();
  m_->StartTransaction("wyvtest");
  m_->Gen_idText(c);
  x->Submit("code", Code("saved"), "c");
  x->insert("xdsitems");
  x->SqlText("update xdsitems set qty = 2 where code = '" + Code("dv") + "'");
  x->execsql();
  // Another session holds the number's row, writes many rows (the heavier
  // transaction, which the server keeps) and waits for the row this one
  // holds; the commit's write of the number closes the cycle.
  wyvtest::MyConn other(db_.server, db_.server.database);
  other.Run("start transaction");
  other.Run("select lastnumber from connectinfo where connectno = " + cno + " for update");
  for (int i = 0; i < 30; ++i)
    other.Run("insert into xdsitems (code, qty) values ('" + Code("dvh" + std::to_string(i)) + "', 1)");
  std::string otherError;
  std::thread waiter([&] {
    try {
      other.Run("update xdsitems set qty = 3 where code = '" + Code("dv") + "'");
    } catch (const std::exception& e) {
      otherError = e.what();
    }
    other.Run("rollback");
  });
  std::string error = "the commit answered success";
  try {
    m_->Commit("wyvtest");
  } catch (const EXDSError& e) {
    error = e.what();
  }
  waiter.join();
  EXPECT_EQ(error, "The transaction was ended by the server");
  EXPECT_EQ(otherError, "");
  EXPECT_FALSE(m_->InTransaction());
  EXPECT_EQ(Rows("select count(*) from xdsitems where code = '" + Code("saved") + "'")[0][0], "0");
  // The connection serves the next transaction.
  m_->StartTransaction("wyvtest");
  x->Submit("code", Code("next"), "c");
  x->insert("xdsitems");
  m_->Commit("wyvtest");
  EXPECT_EQ(Rows("select count(*) from xdsitems where code = '" + Code("next") + "'")[0][0], "1");
  x->DeleteRecord("xdsitems", "code like '" + dbkit::Tag() + "-%'");
}

// The connection is cut right after the client's COMMIT, so that its
// answer is lost (or right before it, so that the server never gets it).
// PostgreSQL tells on a connection of its own what became of the
// transaction: success when it was committed, the lost connection when it
// was not, and the host's retry after either saves once. MariaDB cannot
// tell: the commit says so, and it is no lost connection to run again.
TEST_P(DbTest, ACommitWhoseAnswerIsLostIsResolvedOrSaysItsOutcomeIsUnknown) {
  using Cut = wyvtest::CutRelay::Cut;
  wyvtest::CutRelay relay(db_.server.port);
  wyvtest::SampleDb via = db_;
  via.server.host = "127.0.0.1";
  via.server.port = relay.Port();
  const auto lib = dbkit::LibDir(via, "-relay");
  struct Outcome {
    int attempts = 0;
    std::string first, last;  // the failure of the first attempt, the answer of the last
    std::string firstState;
  };
  // A host's save of an order and its three lines, run again once after a
  // lost connection; clash: the commit fails on a deferred unique key.
  auto save = [&](const std::string& k, Cut cut, bool clash) {
    auto m = dbkit::Connect(lib);
    Outcome o;
    for (o.attempts = 1;; ++o.attempts) {
      m->StartTransaction("wyvtest");
      try {
        auto x = m->GetXDS();
        for (const std::string& code : {k, k + "-1", k + "-2", k + "-3"}) {
          x->Submit("code", Code(code), "c");
          x->insert("xdsitems");
        }
        for (int i = 0; clash && i < 2; ++i) {
          x->Submit("k", Code(k + std::to_string(i)), "c");
          x->Submit("v", Code(k), "c");
          x->insert("xdsdeferred");
        }
        if (o.attempts == 1) relay.Arm(cut);
        m->Commit("wyvtest");
        o.last = "saved";
        return o;
      } catch (const std::exception& e) {
        m->RollBack("wyvtest");  // quiet after a lost connection
        if (o.attempts == 1) {
          o.first = e.what();
          if (const auto* d = dynamic_cast<const wyv::DbError*>(&e)) o.firstState = d->sqlstate;
        }
        o.last = e.what();
        if (o.attempts > 1 || !wyv::IsConnectionFailure(e)) return o;
        EXPECT_TRUE(m->ReConnectToDatabase());
      }
    }
  };
  auto stored = [&](const std::string& k) {
    return Rows("select count(*) from xdsitems where code like '" + Code(k) + "%'")[0][0];
  };
  const int before = relay.Cuts();
  if (Pg()) {
    // Committed, the answer lost: success, and no second save.
    Outcome o = save("lc", Cut::AfterAnswer, false);
    EXPECT_EQ(o.attempts, 1) << o.first;
    EXPECT_EQ(o.last, "saved");
    EXPECT_EQ(stored("lc"), "4");
    // Never received: the failure, and the retry saves once.
    o = save("ln", Cut::BeforeSending, false);
    EXPECT_EQ(o.attempts, 2);
    EXPECT_EQ(o.firstState, "08006") << o.first;
    EXPECT_EQ(o.last, "saved");
    EXPECT_EQ(stored("ln"), "4");
    // Never received, and the server still holds the session open: the
    // library ends that session's server process, then answers the failure.
    o = save("lh", Cut::HoldingTheServer, false);
    EXPECT_EQ(o.attempts, 2);
    EXPECT_EQ(o.firstState, "08006") << o.first;
    EXPECT_EQ(o.last, "saved");
    EXPECT_EQ(stored("lh"), "4");
    // Refused by the server, the answer lost: the failure, nothing stored.
    o = save("lr", Cut::AfterAnswer, true);
    EXPECT_EQ(o.firstState, "08006") << o.first;
    EXPECT_NE(o.last.find("xdsdeferred_v"), std::string::npos) << o.last;
    EXPECT_EQ(stored("lr"), "0");
  } else {
    for (const Cut cut : {Cut::AfterAnswer, Cut::BeforeSending}) {
      const std::string k = cut == Cut::AfterAnswer ? "lc" : "ln";
      const Outcome o = save(k, cut, false);
      EXPECT_EQ(o.attempts, 1);
      EXPECT_EQ(o.first, wyv::kCommitOutcomeUnknown);
      EXPECT_EQ(o.firstState, wyv::kCommitOutcomeUnknownState);
      // Whatever the server did, the host was not led to save again.
      EXPECT_EQ(stored(k), cut == Cut::AfterAnswer ? "4" : "0");
    }
  }
  EXPECT_EQ(relay.Cuts() - before, Pg() ? 4 : 2);
  Rows("delete from xdsitems where code like '" + dbkit::Tag() + "-%'");
  if (Pg()) Rows("delete from xdsdeferred where k like '" + dbkit::Tag() + "-%'");
}

TEST_P(DbTest, ACommitTheServerRefusesRaisesItsMessage) {
  if (!Pg()) GTEST_SKIP() << "MariaDB checks every constraint at once";
  auto x = m_->GetXDS();
  m_->StartTransaction("wyvtest");
  for (const char* k : {"d1", "d2"}) {
    x->Submit("k", Code(k), "c");
    x->Submit("v", Code("same"), "c");
    x->insert("xdsdeferred");
  }
  try {
    m_->Commit("wyvtest");
    FAIL() << "the deferred constraint did not fire";
  } catch (const EXDSError& e) {
    EXPECT_NE(std::string(e.what()).find("xdsdeferred_v"), std::string::npos) << e.what();
    EXPECT_EQ(e.sqlstate, "23505");
  }
  EXPECT_FALSE(m_->InTransaction());
  EXPECT_EQ(Rows("select count(*) from xdsdeferred where k like '" + dbkit::Tag() + "-%'")[0][0], "0");
}

TEST_P(DbTest, RowWritingKeepsQuotesAndRefusesWritesWithoutCondition) {
  const std::string text = "O'Brien's \"best\" \\ price: 5";
  auto x = m_->GetXDS();
  x->Submit("code", Code("q1"), "c");
  x->Submit("name", text, "c");
  x->Submit("qty", "3", "n");
  x->AddOrEdit("xdsitems", "code = '" + Code("q1") + "'");
  // Values are bound on both servers: none of them travels in the statement.
  EXPECT_NE(x->LastWriteSql.find("values (:code,:name,:qty)"), std::string::npos) << x->LastWriteSql;
  EXPECT_EQ(Rows("select name from xdsitems where code = '" + Code("q1") + "'")[0][0], text);
  x->Submit("name", text + "!", "c");
  x->AddOrEdit("xdsitems", "code = '" + Code("q1") + "'");
  EXPECT_EQ(x->LastWriteSql.rfind("update xdsitems set", 0), 0u) << x->LastWriteSql;
  EXPECT_EQ(Rows("select name, qty from xdsitems where code = '" + Code("q1") + "'")[0][0], text + "!");
  x->Submit("name", "everyone", "c");
  EXPECT_THROW(x->update("xdsitems", "  "), EXDSError);
  EXPECT_THROW(x->DeleteRecord("xdsitems", ""), EXDSError);
  EXPECT_THROW(x->Submit("name; drop table x", "v", "c"), EXDSError);
  x->ClearEdit();
  x->Submit("qty", "1); delete from xdsitems; --", "n");
  EXPECT_THROW(x->update("xdsitems", "code = '" + Code("q1") + "'"), std::exception);
  x->ClearEdit();
  x->DeleteRecord("xdsitems", "code = '" + Code("q1") + "'");
  EXPECT_FALSE(x->FindRecord("xdsitems", "code = '" + Code("q1") + "'"));
}

TEST_P(DbTest, EmptyTextsAndBlankNumbersStoreWhatTheyAlwaysStored) {
  const std::string code = Code("e1");
  auto x = m_->GetXDS();
  x->Submit("code", code, "c");
  x->Submit("name", "", "c");
  x->Submit("qty", " ", "n");
  x->insert("xdsitems");
  const std::string read = "select coalesce(name, '<null>'), qty from xdsitems where code = '" + code + "'";
  auto row = Rows(read)[0];
  EXPECT_EQ(row[0], "<null>");  // an empty text is null in an insert
  EXPECT_EQ(std::stod(row[1]), 0.0);
  x->Submit("name", "", "c");
  x->update("xdsitems", "code = '" + code + "'");
  // ... and '' in an update on PostgreSQL, as its literal form wrote it.
  EXPECT_EQ(Rows(read)[0][0], Pg() ? "" : "<null>");
  if (Pg()) {
    // libpq would cut a text at a NUL: such a value is refused, not cut.
    x->Submit("name", std::string("cut\0here", 8), "c");
    EXPECT_THROW(x->update("xdsitems", "code = '" + code + "'"), std::exception);
    x->ClearEdit();
    EXPECT_EQ(Rows(read)[0][0], "");
  }
  x->DeleteRecord("xdsitems", "code = '" + code + "'");
}

TEST_P(DbTest, ConnectionNumberAndRecordIdsFollowTheLayout) {
  pConnection c = m_->Connection;
  ASSERT_GT(c->ConnectNo, 0);
  EXPECT_EQ(m_->gf->SesCount, c->ConnectNo);
  EXPECT_EQ(c->SiteNo, 1);
  auto row = Rows("select lastnumber from connectinfo where connectno = " + std::to_string(c->ConnectNo));
  ASSERT_EQ(row.size(), 1u);
  std::int64_t last = c->LastNo;
  std::string id = m_->Gen_idText(c);
  std::string C = std::to_string(c->ConnectNo);
  C = std::string(4 - C.size(), '0') + C;
  char K = C.back() == '0' ? '1' : C.back();
  std::string L = std::to_string(last);
  EXPECT_EQ(id, "1" + C + K + std::string(7 - L.size(), '0') + L);
  EXPECT_EQ(m_->Gen_id(c), std::stoll(id) + 1);
  EXPECT_EQ(Rows("select lastnumber from connectinfo where connectno = " + std::to_string(c->ConnectNo))[0][0],
            std::to_string(last + 2));
}

// Inside a transaction the running number reaches connectinfo with the
// commit; a rolled-back transaction's numbers are never handed out again.
TEST_P(DbTest, RunningNumberOfATransactionIsWrittenByItsCommit) {
  pConnection c = m_->Connection;
  const std::string read = "select lastnumber from connectinfo where connectno = " + std::to_string(c->ConnectNo);
  const std::int64_t start = c->LastNo;
  m_->StartTransaction("wyvtest");
  const std::string a = m_->Gen_idText(c), b = m_->Gen_idText(c);
  EXPECT_NE(a, b);
  m_->Commit("wyvtest");
  EXPECT_EQ(Rows(read)[0][0], std::to_string(start + 2));
  m_->StartTransaction("wyvtest");
  const std::string lost = m_->Gen_idText(c);
  m_->RollBack("wyvtest");
  EXPECT_NE(m_->Gen_idText(c), lost);
  EXPECT_EQ(Rows(read)[0][0], std::to_string(start + 4));
}

TEST_P(DbTest, ARunningNumberThatOutgrowsItsDigitsTakesANewConnectionNumber) {
  pConnection c = m_->Connection;
  int old = c->ConnectNo;
  c->LastNo = 10000000;  // eight digits: no room in the id
  std::string id = m_->Gen_idText(c);
  EXPECT_NE(c->ConnectNo, old);
  EXPECT_EQ(id.size(), 13u) << id;
  EXPECT_LT(c->LastNo, 10000000);
}

TEST_P(DbTest, RecordIdsAreUniqueAcrossConcurrentManagers) {
  std::vector<std::int64_t> ids[2];
  std::string err[2];
  auto work = [&](int k) {
    try {
      auto m = dbkit::Connect(lib_);
      for (int i = 0; i < 40; ++i) ids[k].push_back(m->Gen_id(m->Connection));
    } catch (const std::exception& e) {
      err[k] = e.what();
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  ASSERT_EQ(err[0], "");
  ASSERT_EQ(err[1], "");
  std::set<std::int64_t> all(ids[0].begin(), ids[0].end());
  all.insert(ids[1].begin(), ids[1].end());
  EXPECT_EQ(all.size(), 80u);
}

TEST_P(DbTest, LargeContentRoundTripsOverBlobnoRows) {
  const std::string key = "name = '" + Code("big") + "' or name = '" + Code("big") + "x'";
  auto x = m_->GetXDS();
  x->SqlText("delete from xdsblobs where name like '" + dbkit::Tag() + "%'");
  x->execsql();
  x->Submit("name", Code("big"), "c");
  x->Submit("caption", "Caption", "c");
  x->Submit("made", "05/03/2024 10:20:30", "d");
  x->Submit("blobno", "1", "n");
  x->insert("xdsblobs");
  // A neighbour row that the "or" in the condition must not reach.
  x->Submit("name", Code("other"), "c");
  x->Submit("blobno", "1", "n");
  x->insert("xdsblobs");
  std::string bytes(65000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) % 256);
  m_->WriteMemoStream("img", "xdsblobs", key, bytes, true);
  auto n = Rows("select blobno, caption from xdsblobs where name = '" + Code("big") + "' order by blobno");
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[2][0], "3");
  EXPECT_EQ(n[2][1], "Caption");
  std::string file = (lib_ / "blob.out").string();
  m_->ReadBlob("img", "xdsblobs", key, file);
  std::string back = wyvtest::ReadWholeFile(file);
  EXPECT_EQ(back.size(), bytes.size());
  EXPECT_TRUE(back == bytes);
  // Text with multi-byte characters and blanks at the cuts comes back whole.
  std::string text;
  while (text.size() < 140000) text += " ünï €  ";
  m_->WriteMemoStream("props", "xdsblobs", key, text, false);
  EXPECT_EQ(Rows("select count(*) from xdsblobs where name = '" + Code("big") + "'")[0][0], "5");
  std::string read;
  m_->ReadMemoStream("props", "xdsblobs", key, read);
  EXPECT_TRUE(read == text);
  // Rewritten as two pieces: rows 3 to 5 go.
  m_->WriteMemoStream("props", "xdsblobs", key, text.substr(0, 45000), false);
  EXPECT_EQ(Rows("select count(*) from xdsblobs where name = '" + Code("big") + "'")[0][0], "2");
  m_->ReadMemoStream("props", "xdsblobs", key, read);
  EXPECT_TRUE(read == text.substr(0, 45000));
  EXPECT_EQ(Rows("select count(*) from xdsblobs where name = '" + Code("other") + "'")[0][0], "1");
  // A row made without a piece number becomes piece 1 of its content.
  const std::string fresh = "name = '" + Code("fresh") + "'";
  x->Submit("name", Code("fresh"), "c");
  x->Submit("caption", "New", "c");
  x->insert("xdsblobs");
  m_->WriteMemoStream("props", "xdsblobs", fresh, text.substr(0, 45000), false);
  EXPECT_EQ(Rows("select blobno, caption from xdsblobs where " + fresh + " order by blobno"),
            (std::vector<std::vector<std::string>>{{"1", "New"}, {"2", "New"}}));
  m_->ReadMemoStream("props", "xdsblobs", fresh, read);
  EXPECT_TRUE(read == text.substr(0, 45000));
}

TEST_P(DbTest, SettingsLoadIntoTheSessionContext) {
  TGeneralFunctions& g = *m_->gf;
  ASSERT_TRUE(g.AppXML);
  EXPECT_STREQ(g.AppXML->document_element().name(), "root");
  EXPECT_STREQ(g.GlobalProps.name(), "global");
  EXPECT_EQ(g._MainCurr, "EUR");
  EXPECT_TRUE(g.Millions);
  EXPECT_TRUE(g.PostAutoGen);
  EXPECT_EQ(g.SiteNo, 1);
  EXPECT_EQ(g.pwdmaxlogintry, 5);
  EXPECT_EQ(g.OraErrFrom, 20000);
  EXPECT_TRUE(g.VxConstraintExist);
  EXPECT_EQ(g.GlobalSerialNo, 1);
  EXPECT_EQ(g.MaxLastNo, 99999999);
  EXPECT_EQ(wyv::DateToStr(g.finyrst, g.ShortDateFormat), "01/04/2025");
}

TEST_P(DbTest, SettingsReadOnALostConnectionRaisesInTheService) {
  auto x = m_->GetXDS();
  x->SqlText(Pg() ? "select pg_backend_pid() as id" : "select connection_id() as id");
  x->open();
  const std::string id = x->fieldbyname("id").value;
  x->close();
  Rows(Pg() ? "select pg_terminate_backend(" + id + ", 10000)" : "kill " + id);
  m_->gf->SiteNo = 0;
  try {
    m_->SetDefaults();
    FAIL() << "the service went on with default settings";
  } catch (const EXDSError& e) {
    EXPECT_TRUE(wyv::IsConnectionFailure(e)) << e.what() << " " << e.sqlstate << " " << e.errcode;
  }
}

// The schemas of the PostgreSQL search path: the connection's user name
// ("user\database\schema") and the local properties' child named like the
// user, taken from a request's "vxprops" only when the settings allow it.
TEST_P(DbTest, SearchPathFromTheUserNameAndTheLocalProperties) {
  if (!Pg()) GTEST_SKIP() << "search paths are PostgreSQL's";
  auto searchPath = [](TDBManager& m) {
    auto x = m.GetXDS();
    x->SqlText("show search_path");
    x->open();
    return x->fieldbyname("search_path").value;
  };
  const std::string user = db_.server.user;
  auto connect = [&](const std::filesystem::path& lib, const std::string& extra, bool fromRequest,
                     bool allow) {
    auto m = std::make_unique<TDBManager>(lib.string());
    m->gf->IsService = true;
    auto doc = std::make_shared<pugi::xml_document>();
    doc->load_string(("<vxprops><" + user + ">" + extra + "</" + user + "></vxprops>").c_str());
    m->gf->VxProps = doc;
    m->gf->LocalProps = doc->document_element();
    m->LocalPropsFromRequest = fromRequest;
    m->AllowRequestSearchPath = allow;
    m->ConnectToDatabase("wyvtest");
    return m;
  };
  const std::string base = user + ", " + db_.server.database + ", public";
  const std::string widened = user + ", " + db_.server.database + ", sales, stock, public";
  const struct {
    bool fromRequest, allow;
    std::string path;
  } cases[] = {
      {false, false, widened},  // the library folder's vxprops.xml
      {true, false, base},      // the request's: ignored by default
      {true, true, widened},    // ... unless the settings allow it
  };
  for (const auto& c : cases) {
    auto m = connect(lib_, "sales,stock", c.fromRequest, c.allow);
    EXPECT_EQ(searchPath(*m), c.path) << c.fromRequest << c.allow;
  }
  // A name that is not a plain identifier is refused, not written into SQL.
  try {
    connect(lib_, "sales;drop table xdsnums", false, false);
    FAIL() << "a bad schema name was taken";
  } catch (const EVlxError& e) {
    EXPECT_STREQ(e.what(), "Invalid schema name sales;drop table xdsnums");
  }
  EXPECT_EQ(Rows("select count(*) from xdsnums where n = 1")[0][0], "1");
  // The user name "user\database\schema" puts the schema before public.
  auto lib = dbkit::LibDir(db_, "-schema");
  std::string apps = "<connections>" + wyvtest::SampleConnectionNode(db_, "wyvtest") + "</connections>";
  const std::string dbuser = "<dbuser>" + user + "\\" + db_.server.database;
  apps.replace(apps.find(dbuser), dbuser.size(), dbuser + "\\Sales");
  std::ofstream(lib / "vxapps.xml", std::ios::binary | std::ios::trunc) << apps;
  auto m = connect(lib, "", false, false);
  EXPECT_EQ(searchPath(*m), user + ", sales, public");
  m.reset();
  std::filesystem::remove_all(lib);
}

TEST_P(DbTest, SettingsSplitOverRowsLoad) {
  auto env = wyvtest::ReadServer(Pg() ? "PG" : "MY");
  auto db = dbkit::Load(*env, GetParam(), "datasplit");
  auto lib = dbkit::LibDir(db, "split");
  {
    auto m = dbkit::Connect(lib, false);
    std::string doc =
        "<root><global><company>Split Ltd</company></global><props><envvar><siteno>7</siteno>"
        "<currency>INR</currency></envvar></props><pad>" + std::string(70000, 'x') + "</pad></root>";
    m->WriteMemoStream("props", "vxprops", m->gf->SQLLower + "(name)='app'", doc, false);
  }
  EXPECT_EQ(wyvtest::SampleRows(db, "select count(*) from vxprops where name = 'app'")[0][0], "3");
  auto m = dbkit::Connect(lib, false);
  EXPECT_EQ(m->gf->_MainCurr, "INR");
  EXPECT_EQ(m->gf->SiteNo, 7);
  EXPECT_EQ(m->gf->GetGlobalProperty("company"), "Split Ltd");
}

TEST_P(DbTest, UpperCaseTableNamesReachTheTables) {
  // MariaDB runs with case-sensitive table names here: the handle lower-cases them.
  EXPECT_EQ(m_->gf->lowercase_tablenames, !Pg());
  auto x = m_->GetXDS();
  x->SqlText("select count(*) as n from XDSNUMS where n <= 10");
  x->open();
  EXPECT_EQ(x->fieldbyname("n").value, "10");
  x->SqlText("UPDATE XDSNUMS set n = n where n = 0");
  EXPECT_NO_THROW(x->execsql());
}

TEST_P(DbTest, PageThreeOfTwentyFiveRows) {
  TGeneralFunctions& g = *m_->gf;
  g.pagination_pageno = 3;
  g.pagination_pagesize = 25;
  auto x = m_->GetXDS();
  x->SqlText(m_->ChangeSqlForPagination("select n from xdsnums order by n;", false));
  x->open();
  std::vector<int> got;
  for (; !x->eof(); x->next()) got.push_back(x->fieldbyname("n").AsInteger());
  ASSERT_EQ(got.size(), 25u);
  EXPECT_EQ(got.front(), 51);
  EXPECT_EQ(got.back(), 75);
  x->SqlText(m_->ChangeSqlForPagination("select n from xdsnums order by n", true));
  x->open();
  EXPECT_EQ(x->fieldbyname("recno").value, "100");
  // A statement with its own LIMIT is paged inside it.
  x->SqlText(m_->ChangeSqlForPagination("select n from xdsnums order by n limit 60", false));
  x->open();
  got.clear();
  for (; !x->eof(); x->next()) got.push_back(x->fieldbyname("n").AsInteger());
  EXPECT_EQ(got.size(), 10u);
}

TEST_P(DbTest, StoredProceduresAnswerTheirOutputsInOrder) {
  auto x = m_->GetXDS();
  EXPECT_EQ(x->StoredProcExec("xds_add", "2~3", "s,p"), "s=5~p=6~");
  if (Pg()) {
    EXPECT_EQ(x->StoredProcExec("xds_add", "4~5", ""), "");
  }
  EXPECT_THROW(x->StoredProcExec("xds_add; drop table x", "1~2", "s"), EXDSError);
}

TEST_P(DbTest, ServerTimeIsReadOncePerServiceRequest) {
  // Every statement is traced: count the server-time reads.
  int reads = 0;
  m_->gf->DoDebug.Msg = [&](std::string_view line) {
    if (line.find(" as sdt") != std::string_view::npos) ++reads;
  };
  TDateTime a = m_->GetServerDateTime();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(static_cast<double>(m_->GetServerDateTime()), static_cast<double>(a));
  EXPECT_EQ(reads, 0) << "read again although the request had its time";
  EXPECT_GT(static_cast<double>(a), 45000.0);  // a date after 2023
  // Outside the service every call asks the server.
  m_->gf->IsService = false;
  m_->GetServerDateTime();
  m_->GetServerDateTime();
  EXPECT_EQ(reads, 2);
}

TEST_P(DbTest, ConstraintViolationsMapToTheirMessages) {
  auto x = m_->GetXDS();
  x->Submit("code", Code("c1"), "c");
  x->Submit("qty", "-1", "n");
  try {
    x->insert("xdsitems");
    FAIL() << "the check constraint did not fire";
  } catch (const EXDSError& e) {
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    EXPECT_EQ(m_->GetVorlixMsg(e.what()), "Quantity cannot be negative.") << e.what();
  }
  EXPECT_EQ(m_->GetVorlixMsg("something else entirely"), "something else entirely");
  m_->update_errorlog("xdsitems", "it's a test " + dbkit::Tag());
  EXPECT_EQ(Rows("select count(*) from vxerrorlog where errmsg = 'it''s a test " + dbkit::Tag() + "'")[0][0], "1");
}

// Inside a transaction a failed statement of a handle with savepoints
// leaves the transaction usable; one without them ends it on PostgreSQL,
// and the commit says so. A row write that BeforePost mends is tried again
// under its savepoint either way.
TEST_P(DbTest, SavepointsKeepTheTransactionUsableWhereAFailureIsRecovered) {
  auto seed = m_->GetXDS();
  seed->Submit("code", Code("sp1"), "c");
  seed->Submit("qty", "1", "n");
  seed->insert("xdsitems");
  struct Case {
    bool savepoints, mend;
    bool usable;  // the transaction commits the second row afterwards
  } cases[] = {{true, false, true}, {false, false, !Pg()}, {false, true, true}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string second = Code("sp2_" + std::to_string(++n));
    auto x = m_->GetXDS();
    x->Savepoints = c.savepoints;
    m_->StartTransaction("wyvtest");
    bool raised = false;
    int attempts = 0;
    x->Submit("code", Code("sp1"), "c");  // taken
    x->Submit("qty", "1", "n");
    if (c.mend) {
      x->BeforePost = [&](TXDS& d) {
        if (++attempts == 2) d.Submit("code", second, "c");
      };
    }
    try {
      x->insert("xdsitems");
    } catch (const EXDSError&) {
      raised = true;
    }
    x->BeforePost = nullptr;
    EXPECT_EQ(raised, !c.mend) << n;
    try {
      if (!c.mend) {
        x->Submit("code", second, "c");
        x->Submit("qty", "1", "n");
        x->insert("xdsitems");
      }
      m_->Commit("wyvtest");
    } catch (const std::exception&) {
      m_->RollBack("wyvtest");
    }
    EXPECT_EQ(Rows("select count(*) from xdsitems where code = '" + second + "'")[0][0], c.usable ? "1" : "0") << n;
  }
}

TEST_P(DbTest, ServerFailuresKeepTheirStateAndCode) {
  auto x = m_->GetXDS();
  for (int i = 0; i < 2; ++i) {
    x->Submit("code", Code("dup"), "c");
    x->Submit("qty", "1", "n");
    if (i == 0) {
      x->insert("xdsitems");
      continue;
    }
    try {
      x->insert("xdsitems");
      FAIL() << "the duplicate went in";
    } catch (const EXDSError& e) {
      if (Pg()) {
        EXPECT_EQ(e.sqlstate, "23505") << e.what();
      } else {
        EXPECT_EQ(e.sqlstate, "23000") << e.what();
        EXPECT_EQ(e.errcode, 1062) << e.what();
      }
    }
  }
  // Inside a transaction the savepoint's rollback does not hide the code.
  m_->StartTransaction("wyvtest");
  x->SqlText("select nosuchcolumn from xdsitems");
  try {
    x->open();
    FAIL();
  } catch (const EXDSError& e) {
    if (Pg()) {
      EXPECT_EQ(e.sqlstate, "42703");
    } else {
      EXPECT_EQ(e.errcode, 1054);
    }
  }
  m_->RollBack("wyvtest");
  x->DeleteRecord("xdsitems", "code = '" + Code("dup") + "'");
}

// The table-guarded numbering that Access and the other kinds take, run on
// MariaDB: a gate table serializes the sessions and rows are marked active.
TEST(DbGate, TableGuardedConnectionNumbers) {
  WYV_REQUIRE_MY(my);
  auto db = dbkit::Load(my, "mariadb", "gate");
  auto lib = dbkit::LibDir(db, "-gate");
  wyvtest::MyConn sql(db.server, db.server.database);
  auto rows = [&](const std::string& q) { return wyvtest::SampleRows(db, q); };
  sql.Run("select get_lock('xdsgate', 60)");
  sql.Run("drop table if exists connecttemp");
  sql.Run("delete from connectinfo");
  auto manager = [&] {
    auto m = dbkit::Connect(lib, false);
    m->Connection->DbType = "access";
    // The literal date the gate path writes, in a form this server reads.
    m->gf->DbDateString = "str_to_date(':value', '%d/%m/%Y %H:%i:%s')";
    return m;
  };
  {
    auto m = manager();
    ASSERT_TRUE(m->OpenConnection()) << m->ErrorStr;
    EXPECT_EQ(m->Connection->ConnectNo, 1);
    EXPECT_EQ(m->gf->SesCount, 1);
    EXPECT_EQ(rows("select connectno, lastnumber, active from connectinfo"),
              (std::vector<std::vector<std::string>>{{"1", "0", "T"}}));
    EXPECT_EQ(rows("select count(*) from information_schema.tables where table_schema = database() "
                   "and table_name = 'connecttemp'")[0][0],
              "0");
    m->Connection->SiteNo = 1;
    m->Gen_id(m->Connection);
    EXPECT_EQ(rows("select lastnumber from connectinfo where connectno = 1")[0][0], "1");
    // A second session while the first holds number 1 (written a day ahead,
    // so that it never counts as stale) takes number 2.
    sql.Run("update connectinfo set lastupdated = now() + interval 1 day");
    auto m2 = manager();
    ASSERT_TRUE(m2->OpenConnection()) << m2->ErrorStr;
    EXPECT_EQ(m2->Connection->ConnectNo, 2);
  }  // both managers mark their numbers free
  EXPECT_EQ(rows("select active from connectinfo order by connectno"),
            (std::vector<std::vector<std::string>>{{"F"}, {"F"}}));
  {
    // A free number is reused with its last number; one beyond the limit restarts at 0.
    sql.Run("update connectinfo set active = 'T', lastupdated = now() + interval 1 day where connectno = 1");
    sql.Run("update connectinfo set lastnumber = 42 where connectno = 2");
    auto m = manager();
    ASSERT_TRUE(m->OpenConnection()) << m->ErrorStr;
    EXPECT_EQ(m->Connection->ConnectNo, 2);
    EXPECT_EQ(m->Connection->LastNo, 42);
  }
  {
    sql.Run("update connectinfo set lastnumber = 1000000000 where connectno = 2");
    auto m = manager();
    ASSERT_TRUE(m->OpenConnection()) << m->ErrorStr;
    EXPECT_EQ(m->Connection->ConnectNo, 2);
    EXPECT_EQ(m->Connection->LastNo, 0);
  }
  {
    // Another session holds the gate.
    sql.Run("create table connecttemp (connecttempid integer)");
    auto m = manager();
    EXPECT_FALSE(m->OpenConnection());
    EXPECT_EQ(m->ErrorStr, "Failed in Gateclose");
    sql.Run("drop table connecttemp");
  }
  {
    // No free row and the highest number at the limit.
    sql.Run("update connectinfo set active = 'T', lastupdated = now() + interval 1 day");
    auto m = manager();
    m->gf->MaxConnectNo = 2;
    EXPECT_FALSE(m->OpenConnection());
    EXPECT_EQ(m->ErrorStr, "Connections exhausted");
    EXPECT_FALSE(m->InTransaction());
    EXPECT_EQ(rows("select count(*) from information_schema.tables where table_schema = database() "
                   "and table_name = 'connecttemp'")[0][0],
              "0");
  }
  sql.Run("select release_lock('xdsgate')");
}

TEST(DbConnect, PasswordFileAndRequestConnectionRules) {
  WYV_REQUIRE_PG(pg);
  auto db = dbkit::Load(pg, "pg");
  auto dir = std::filesystem::temp_directory_path() / ("wyv-data-pwd-" + dbkit::Tag());
  std::filesystem::create_directories(dir);
  std::string node = wyvtest::SampleConnectionNode(db, "pwdproj");
  std::size_t a = node.find("<pwd>"), b = node.find("</pwd>");
  node.replace(a + 5, b - a - 5, "");
  std::ofstream(dir / "vxapps.xml") << "<connections>" << node << "</connections>";
  std::ofstream(dir / (db.server.user + ".pwd")) << wyvtest::CodedPassword(db.server.password) << "\n";
  {
    TDBManager m(dir.string());
    m.gf->IsService = true;
    m.remoteOpen = false;
    m.SetDefaultValues = false;
    EXPECT_NO_THROW(m.ConnectToDatabase("pwdproj"));
    EXPECT_TRUE(m.Connection->db != nullptr);
  }
  // A connection node of the request is refused unless allowed for its host.
  auto req = std::make_shared<pugi::xml_document>();
  req->load_string(wyvtest::SampleConnectionNode(db, "reqproj").c_str());
  {
    TDBManager m(dir.string());
    m.gf->IsService = true;
    m.conXML = req;
    m.AllowRequestConnections = true;
    m.AllowedConnectionHosts = {"db.example.org"};
    EXPECT_THROW(m.ConnectToDatabase("reqproj"), EVlxError);
  }
  {
    TDBManager m(dir.string());
    m.gf->IsService = true;
    m.remoteOpen = false;
    m.SetDefaultValues = false;
    m.conXML = req;
    m.AllowRequestConnections = true;
    m.AllowedConnectionHosts = {db.server.host};
    EXPECT_NO_THROW(m.ConnectToDatabase("reqproj"));
  }
  {
    // Without the setting the request's node is ignored: only the file counts.
    TDBManager m(dir.string());
    m.gf->IsService = true;
    m.conXML = req;
    EXPECT_THROW(m.ConnectToDatabase("reqproj"), std::exception);
  }
}

// In service mode the connectors of Oracle, MySQL and MS SQL read the coded
// "pwd" of vxapps.xml first, then the user's password file, then the
// fallback; a password the request sent decides none of them.
TEST(DbConnect, ServicePasswordsOfOracleMySqlAndMsSql) {
  auto dir = std::filesystem::temp_directory_path() / ("wyv-data-svcpwd-" + dbkit::Tag());
  std::filesystem::create_directories(dir);
  struct Case {
    const char* what;
    const char* pword;    // coded "pwd" of vxapps.xml, plain here
    const char* file;     // "<user>.pwd", plain here; nullptr: none
    const char* request;  // a request's dbpwd, plain here
    bool service;
    const char* login;
  };
  const Case cases[] = {
      {"pwd only", "fromxml", nullptr, "", true, "fromxml"},
      {"file only", "", "fromfile", "", true, "fromfile"},
      {"pwd before the file", "fromxml", "fromfile", "", true, "fromxml"},
      {"neither: the fallback", "", nullptr, "", true, "fallback"},
      {"the request's never: pwd", "fromxml", "fromfile", "fromrequest", true, "fromxml"},
      {"the request's never: file", "", "fromfile", "fromrequest", true, "fromfile"},
      {"the request's never: fallback", "", nullptr, "fromrequest", true, "fallback"},
      {"desktop: the file first", "fromxml", "fromfile", "", false, "fromfile"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "sa.pwd");
    if (c.file) std::ofstream(dir / "sa.pwd") << wyvtest::CodedPassword(c.file);
    TDBManager m(dir.string());
    m.gf->IsService = c.service;
    m.DbFallbackPassword = "fallback";
    TConnection rec;
    rec.PWord = *c.pword ? wyvtest::CodedPassword(c.pword) : "";
    m.Connection = &rec;
    if (*c.request) m.dbpwd = wyvtest::CodedPassword(c.request);
    EXPECT_EQ(m.ResolvePassword("sa", true, false), c.login) << c.what;
    m.Connection = nullptr;
  }
  std::filesystem::remove_all(dir);
}

// A project of kind "mysql" whose only password is the coded "pwd" of
// vxapps.xml connects in the service.
TEST(DbConnect, AMySqlProjectLogsInWithThePwdOfVxApps) {
  WYV_REQUIRE_MY(my);
  auto db = dbkit::Load(my, "mariadb");
  auto dir = std::filesystem::temp_directory_path() / ("wyv-data-mypwd-" + dbkit::Tag());
  std::filesystem::create_directories(dir);
  std::string node = wyvtest::SampleConnectionNode(db, "myproj");
  node = TGeneralFunctions::FindAndReplace(node, "<db>mariadb</db>", "<db>mysql</db>");
  std::ofstream(dir / "vxapps.xml") << "<connections>" << node << "</connections>";
  ASSERT_FALSE(std::filesystem::exists(dir / (db.server.user + ".pwd")));
  {
    TDBManager m(dir.string());
    m.gf->IsService = true;
    m.gf->ConnectRestDll = true;
    m.remoteOpen = false;
    m.SetDefaultValues = false;
    EXPECT_NO_THROW(m.ConnectToDatabase("myproj"));
    ASSERT_TRUE(m.Connection && m.Connection->db);
    EXPECT_EQ(m.Connection->DbType, "mysql");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
