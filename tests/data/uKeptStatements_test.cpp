// The statements a PostgreSQL session keeps prepared and the reads it sends
// early: one server statement per text, a statement made stale by a change
// of a column's type prepared again on every path, a streamed read that
// streams whatever was queued before it, and an early read that answers
// what the database holds when it is taken.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dbtestkit.h"
#include "data/uDbBackend.h"
#include "data/uXDS.h"
#include "testenv.h"

namespace {

using wyv::BoundValue;
using wyv::DbSession;

std::unique_ptr<DbSession> Pg(const wyvtest::ServerEnv& e) {
  return wyv::ConnectPostgres({e.host, std::to_string(e.port), e.user, e.password, e.database});
}
std::string Tag() { return std::to_string(::getpid()); }
std::string One(DbSession& s, const std::string& sql) { return std::string(s.Query(sql, {}, false)->Value(0)); }

TEST(KeptStatements, QueuedReadsOfOneNewTextPrepareOneServerStatement) {
  WYV_REQUIRE_PG(pg);
  auto s = Pg(pg);
  const std::string text = "select $1::int * 2 as v";
  for (const char* v : {"1", "2", "3"}) s->Prefetch(text, {BoundValue{v}}, true);
  for (const char* v : {"1", "2", "3"})
    EXPECT_EQ(std::string(s->QueryPrepared(text, {BoundValue{v}}, false)->Value(0)), std::to_string(2 * std::stoi(v)));
  EXPECT_EQ(One(*s, "select count(*) from pg_prepared_statements"), "1");
  EXPECT_TRUE(s->ResetState());  // what the server holds is the client's own
}

// Each path runs a kept read of a table whose column type another session
// changes between its runs; the answer is the table's as it is now, and so
// is the next one's. A queued read that shared its sync with the stale one
// answers too.
TEST(KeptStatements, AStaleStatementIsPreparedAgainOnEveryPath) {
  WYV_REQUIRE_PG(pg);
  const std::string t = "kept_stale" + Tag();
  auto other = Pg(pg);
  other->Exec("drop table if exists " + t, {});
  other->Exec("create table " + t + " (name varchar(10))", {});
  other->Exec("insert into " + t + " values ('one')", {});
  const std::string read = "select name from " + t;
  const std::string after = "select $1::text as v";
  int width = 10;
  auto alter = [&] { other->Exec("alter table " + t + " alter column name type varchar(" + std::to_string(++width) + ")", {}); };
  struct Path {
    const char* name;
    std::function<std::string(DbSession&)> run;
  };
  const std::vector<Path> paths = {
      {"direct", [&](DbSession& s) { return std::string(s.QueryPrepared(read, {}, false)->Value(0)); }},
      {"streamed", [&](DbSession& s) { return std::string(s.QueryPrepared(read, {}, true)->Value(0)); }},
      {"queued",
       [&](DbSession& s) {
         s.Prefetch(read, {}, true);
         s.Prefetch(after, {BoundValue{"cut off"}}, true);
         std::string got(s.QueryPrepared(read, {}, false)->Value(0));
         EXPECT_EQ(std::string(s.QueryPrepared(after, {BoundValue{"cut off"}}, false)->Value(0)), "cut off");
         return got;
       }},
      {"queued behind another",
       [&](DbSession& s) {
         s.Prefetch(after, {BoundValue{"before"}}, true);
         s.Prefetch(read, {}, true);
         EXPECT_EQ(std::string(s.QueryPrepared(after, {BoundValue{"before"}}, false)->Value(0)), "before");
         return std::string(s.QueryPrepared(read, {}, false)->Value(0));
       }},
      {"queued write",
       [&](DbSession& s) {
         const std::string ins = "insert into " + t + " values ('one') returning name";
         auto count = [&] { return std::stoi(std::string(s.Query("select count(*) from " + t, {}, false)->Value(0))); };
         const int before = count();
         const std::uint64_t w = s.WriteAhead(ins, {}, true);
         EXPECT_NE(w, 0u);
         EXPECT_EQ(s.TakeWrite(w), 1);
         // written once: a write that failed at its plan never ran
         return count() == before + 1 ? std::string("one") : "rows " + std::to_string(count() - before);
       }},
  };
  for (const Path& p : paths) {
    auto s = Pg(pg);
    EXPECT_EQ(p.run(*s), "one") << p.name;
    alter();
    EXPECT_EQ(p.run(*s), "one") << p.name << ": the first run after the change";
    EXPECT_EQ(p.run(*s), "one") << p.name << ": the next one";
    EXPECT_FALSE(s->InTransaction()) << p.name;
    EXPECT_TRUE(s->ResetState()) << p.name << ": the stale statement was left on the server";
  }
  other->Exec("drop table " + t, {});
}

// Inside a transaction the stale read runs again after the rollback to its
// savepoint, and the transaction's work goes on.
TEST(KeptStatements, AStaleStatementInATransactionRunsAgainAfterItsSavepoint) {
  WYV_REQUIRE_PG(pg);
  auto db = dbkit::Load(pg, "pg");
  auto m = dbkit::Connect(dbkit::LibDir(db, "-stale"));
  const std::string t = "kept_stx" + Tag();
  auto other = Pg(db.server);
  other->Exec("drop table if exists " + t, {});
  other->Exec("create table " + t + " (name varchar(10))", {});
  other->Exec("insert into " + t + " values ('one')", {});
  auto read = [&] {
    auto x = m->GetXDS();
    x->PrepareOnce = true;
    x->SqlText("select name from " + t);
    x->open();
    return x->fieldbyname("name").value;
  };
  EXPECT_EQ(read(), "one");
  other->Exec("alter table " + t + " alter column name type varchar(20)", {});
  m->StartTransaction("wyvtest");
  auto w = m->GetXDS();
  w->SqlText("insert into xdsnums values (" + std::to_string(100000 + ::getpid() % 100000) + ")");
  w->execsql();
  EXPECT_EQ(read(), "one");
  m->RollBack("wyvtest");
  EXPECT_EQ(read(), "one");
  m.reset();
  other->Exec("drop table " + t, {});
}

// A streamed read after a held-back write and an unasked read still
// streams: rows come before the failure at the end of the result.
TEST(KeptStatements, AStreamedReadStreamsWhateverWasQueuedBeforeIt) {
  WYV_REQUIRE_PG(pg);
  auto s = Pg(pg);
  s->Exec("create temporary table qstream_t (n integer)", {});
  const std::uint64_t t = s->WriteAhead("insert into qstream_t values ($1)", {BoundValue{"1"}}, true);
  ASSERT_NE(t, 0u);
  s->Prefetch("select 1 as never_asked", {}, false);
  wyv::StatementRecorder rec;
  auto r = s->Query("select 100 / (5000 - n) as v from generate_series(1, 5000) n", {}, true);
  EXPECT_EQ(rec.Trips(), 1);  // in the round trip of what waited
  ASSERT_FALSE(r->Eof());
  EXPECT_EQ(std::string(r->Value(0)), "0");
  EXPECT_THROW(
      {
        while (r->Next()) {
        }
      },
      wyv::DbError);
  r.reset();
  EXPECT_EQ(s->TakeWrite(t), 1);
  EXPECT_EQ(One(*s, "select count(*) from qstream_t"), "1");
}

// A read sent early is taken as it is only when no write went between its
// sending and its use; otherwise it runs again and sees the write.
TEST(KeptStatements, AnEarlyReadAfterAWriteOfTheSessionRunsAgain) {
  WYV_REQUIRE_PG(pg);
  auto s = Pg(pg);
  s->Exec("create temporary table early_t (n integer)", {});
  const std::string count = "select count(*) from early_t";
  struct Write {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Write> writes = {
      {"a statement", [&] { s->Exec("insert into early_t values (1)", {}); }},
      {"a kept statement", [&] { s->ExecPrepared("insert into early_t values ($1)", {BoundValue{"1"}}); }},
      {"a kept statement with a write waiting",
       [&] {
         const std::uint64_t t = s->WriteAhead("select 1", {}, true);
         s->ExecPrepared("insert into early_t values ($1)", {BoundValue{"1"}});
         s->TakeWrite(t);
       }},
  };
  int rows = 0;
  for (const Write& w : writes) {
    for (const bool prepared : {false, true}) {
      s->Prefetch(count, {}, prepared);
      s->Prefetch("select 'send the queue'", {}, false);
      EXPECT_EQ(One(*s, "select 'send the queue'"), "send the queue");
      w.run();
      ++rows;
      auto r = prepared ? s->QueryPrepared(count, {}, false) : s->Query(count, {}, false);
      EXPECT_EQ(std::string(r->Value(0)), std::to_string(rows)) << w.name << (prepared ? ", prepared" : "");
    }
  }
}

}  // namespace
