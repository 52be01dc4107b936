// The client layer on the real servers: placeholders, streaming while
// another statement needs the connection, column types and null values.
#include "data/uDbBackend.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "testenv.h"

namespace {

using wyv::BoundValue;
using wyv::ColType;
using wyv::Placeholder;

TEST(ParamTranslator, SkipsLiteralsCastsAndComments) {
  struct Case {
    const char* in;
    const char* dollar;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"select * from t where a = :a and b=:B", "select * from t where a = $1 and b=$2", {"a", "B"}},
      {"select ':x', \"col:y\" from t where c = :c", "select ':x', \"col:y\" from t where c = $1", {"c"}},
      {"select a::text from t where a = :a", "select a::text from t where a = $1", {"a"}},
      {"select 'it''s :no' from t where x=:x -- :comment\n and y=:y",
       "select 'it''s :no' from t where x=$1 -- :comment\n and y=$2", {"x", "y"}},
      {"select /* :c */ 1 from t where d in (:d1,:d2)", "select /* :c */ 1 from t where d in ($1,$2)", {"d1", "d2"}},
      {"update t set `schema`=:`schema`", "update t set `schema`=$1", {"`schema`"}},
      {"select '10:30' from dual", "select '10:30' from dual", {}},
      {"select a from t where a=:a or b=:a", "select a from t where a=$1 or b=$2", {"a", "a"}},
      {"select a-:a/:b, c:d from t", "select a-$1/$2, c:d from t", {"a", "b"}},
      {"select 1 from t where n=:pr\xC3\xA9nom_1|| :Z9", "select 1 from t where n=$1|| $2", {"pr\xC3\xA9nom_1", "Z9"}},
      // long runs without a mark before and between the marks
      {"select customer_name, order_amount, order_date from orders where c = ':q' and d = :d -- :e\n"
       "and total_amount_of_the_order > :min_amount_of_an_order/* :f */",
       "select customer_name, order_amount, order_date from orders where c = ':q' and d = $1 -- :e\n"
       "and total_amount_of_the_order > $2/* :f */",
       {"d", "min_amount_of_an_order"}},
  };
  for (const auto& c : cases) {
    auto p = wyv::TranslateParams(c.in, Placeholder::Dollar);
    EXPECT_EQ(p.text, c.dollar) << c.in;
    EXPECT_EQ(p.names, c.names) << c.in;
    // the names and where they stand, placed again without a second read
    std::vector<wyv::ParamSpan> spans;
    EXPECT_EQ(wyv::ParamNamesOf(c.in, &spans), c.names) << c.in;
    EXPECT_EQ(wyv::PlaceParams(c.in, spans, Placeholder::Dollar), c.dollar) << c.in;
    EXPECT_EQ(wyv::PlaceParams(c.in, spans, Placeholder::Question),
              wyv::TranslateParams(c.in, Placeholder::Question).text) << c.in;
  }
  EXPECT_EQ(wyv::TranslateParams("a=:a and b=:b", Placeholder::Question).text, "a=? and b=?");
}

TEST(ConnectFailure, MessagesLoseTheServersAddressAndPort) {
  struct Case {
    const char *in, *host, *port, *out;
  } cases[] = {
      {"connection to server at \"10.2.3.4\", port 5433 failed: Connection refused\n\tIs the server running on "
       "that host and accepting TCP/IP connections?",
       "10.2.3.4", "5433",
       "connection to server failed: Connection refused\n\tIs the server running on that host and accepting "
       "TCP/IP connections?"},
      {"connection to server at \"db.example\" (10.2.3.4), port 5432 failed: FATAL:  password authentication "
       "failed for user \"wyv\"",
       "db.example", "5432", "connection to server failed: FATAL:  password authentication failed for user \"wyv\""},
      {"could not translate host name \"db.example\" to address: Name or service not known", "db.example", "",
       "could not translate host name to address: Name or service not known"},
      {"connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed: No such file or directory", "",
       "5432", "connection to server failed: No such file or directory"},
      {"Can't connect to MySQL server on '10.2.3.4:3307' (111)", "10.2.3.4", "3307",
       "Can't connect to MySQL server (111)"},
      {"Can't connect to server on '10.2.3.4' (115)", "10.2.3.4", "3306", "Can't connect to server (115)"},
      {"Unknown MySQL server host 'db.example' (-2)", "db.example", "", "Unknown MySQL server host (-2)"},
      // Whatever form is new, the host and the port as a number of its own go.
      {"timeout expired talking to 10.2.3.4:5433 (port 5433)", "10.2.3.4", "5433", "timeout expired talking to : ()"},
      {"relation \"t15433\" does not exist", "10.2.3.4", "5433", "relation \"t15433\" does not exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(wyv::WithoutServerAddress(c.in, c.host, c.port), c.out) << c.in;
}

// The statements that make MariaDB or Oracle commit an open transaction,
// told by their first word.
TEST(TransactionEndingWord, FirstWordsOfDdlPerEngine) {
  struct Case {
    const char* dbtype;
    const char* sql;
    const char* word;
  };
  const Case cases[] = {
      {"mysql", "create table t (n int)", "create"},
      {"mysql", "  \n CREATE INDEX i on t(n)", "create"},
      {"mysql", "/* made here */ Alter table t add m int", "alter"},
      {"mysql", "-- note\ndrop table t", "drop"},
      {"mysql", "# note\nrename table t to u", "rename"},
      {"mysql", "(truncate t)", "truncate"},
      {"mysql", "create temporary table t (n int)", ""},
      {"mysql", "CREATE OR REPLACE TEMPORARY TABLE t (n int)", ""},
      {"mysql", "create or replace table t (n int)", "create"},
      {"mysql", "drop temporary table t", ""},
      {"mysql", "drop table temporary_t", "drop"},
      {"mysql", "insert into created (n) values (1)", ""},
      {"mysql", "update t set dropped = 1", ""},
      {"mysql", "creates", ""},
      {"oracle", "create global temporary table t (n int)", "create"},
      {"oracle", "drop temporary table t", "drop"},
      {"oracle", "# not a comment here\ncreate table t (n int)", ""},
      {"postgre", "create table t (n int)", ""},
      {"ms sql", "drop table t", ""},
      {"access", "alter table t add n int", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wyv::TransactionEndingWord(c.sql, c.dbtype), c.word) << c.dbtype << ": " << c.sql;
  try {
    wyv::RefuseTransactionEnding("Truncate t", "oracle");
    FAIL() << "not refused";
  } catch (const wyv::DbError& e) {
    EXPECT_STREQ(e.what(), "truncate ends the open transaction on oracle; it runs only outside a transaction");
  }
  EXPECT_NO_THROW(wyv::RefuseTransactionEnding("select 1", "mysql"));
}

// Beyond DDL, the statements MariaDB ends an open transaction with, and what
// the server runs from an executable comment; their look-alikes end nothing.
TEST(TransactionEndingWord, EveryStatementThatEndsATransactionOnMariaDb) {
  struct Case {
    const char* sql;
    const char* word;
  };
  const Case cases[] = {
      {"LOCK TABLES t WRITE", "lock tables"},
      {"lock table t read", "lock table"},
      {"Unlock Tables", "unlock tables"},
      {"begin", "begin"},
      {"BEGIN WORK", "begin"},
      {"start transaction read only", "start transaction"},
      {"set autocommit = 1", "set autocommit"},
      {"SET @@session.autocommit=0", "set autocommit"},
      {"set names utf8mb4, autocommit = 1", "set autocommit"},
      {"set @x = 'autocommit'", ""},
      {"set @autocommit_seen = 1", ""},
      {"set password for 'u'@'h' = password('x')", "set password"},
      {"set statement max_statement_time=5 for drop table t", "drop"},
      {"set statement max_statement_time=5 for select 1", ""},
      {"set statement a='for' for set statement b=2 for lock tables t write", "lock tables"},
      {"/*!100000 set statement a=1 for */ /*!40101 truncate t */", "truncate"},
      {"set transaction isolation level read committed", ""},
      {"grant select on t to 'u'@'h'", "grant"},
      {"revoke all privileges on t from 'u'@'h'", "revoke"},
      {"create user 'u'@'h'", "create"},
      {"drop user 'u'@'h'", "drop"},
      {"rename user 'u'@'h' to 'v'@'h'", "rename"},
      {"alter user 'u'@'h' identified by 'x'", "alter"},
      {"create role r", "create"},
      {"analyze table t", "analyze table"},
      {"analyze no_write_to_binlog table t", "analyze table"},
      {"analyze select * from t", ""},
      {"check table t", "check table"},
      {"checksum table t", ""},
      {"optimize local table t", "optimize table"},
      {"repair table t quick", "repair table"},
      {"flush tables", "flush"},
      {"load index into cache t", "load index"},
      {"load data infile 'f' into table t", ""},
      {"cache index t in hot", "cache index"},
      {"reset query cache", "reset"},
      {"install soname 'ha_example'", "install"},
      {"uninstall plugin example", "uninstall"},
      {"change master to master_host = 'h'", "change master"},
      {"stop slave", "stop slave"},
      {"create event e on schedule every 1 day do select 1", "create"},
      {"create definer = current_user procedure p() select 1", "create"},
      {"/*!40101 CREATE TABLE t (n int) */", "create"},
      {"/*M!100100 ALTER TABLE t add m int */", "alter"},
      {"/*! lock tables t write */", "lock tables"},
      {"/* plain */ /*!50003 set autocommit = 0 */", "set autocommit"},
      {"/*!40101 set @x = 1 */", ""},
      {"/*!40101 create temporary table t (n int) */", ""},
      {"/*!40101 drop temporary table t */", ""},
      {"/* lock tables t write */ select 1", ""},
      {"select 'lock tables' from t", ""},
      {"update t set locked = 1", ""},
      {"commit", ""},
      {"rollback to savepoint s", ""},
      {"savepoint s", ""},
      {"set @x = 'unterminated", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wyv::TransactionEndingWord(c.sql, "mysql"), c.word) << c.sql;
  // Oracle's statements that count as DDL; MariaDB's executable comments
  // are comments there, and its lock ends nothing.
  EXPECT_EQ(wyv::TransactionEndingWord("grant select on t to u", "oracle"), "grant");
  EXPECT_EQ(wyv::TransactionEndingWord("comment on table t is 'x'", "oracle"), "comment");
  EXPECT_EQ(wyv::TransactionEndingWord("/*!40101 create table t (n int) */ select 1 from dual", "oracle"), "");
  EXPECT_EQ(wyv::TransactionEndingWord("lock table t in exclusive mode", "oracle"), "");
  EXPECT_EQ(wyv::TransactionEndingWord("lock tables t write", "postgre"), "");
  try {
    wyv::RefuseTransactionEnding("/*!40000 LOCK TABLES t WRITE */", "mysql");
    FAIL() << "not refused";
  } catch (const wyv::DbError& e) {
    EXPECT_STREQ(e.what(), "lock tables ends the open transaction on mysql; it runs only outside a transaction");
  }
}

TEST(OdbcLogin, ValuesAreBraceQuoted) {
  wyv::OdbcLogin l;
  l.attrs = {{"DRIVER", "FreeTDS"}, {"UID", "sa"}, {"PWD", "a;b}c"}};
  EXPECT_EQ(wyv::OdbcConnectionString(l), "DRIVER={FreeTDS};UID={sa};PWD={a;b}}c};");
}

TEST(ColumnTypes, TableCoversTheCommonTypes) {
  EXPECT_EQ(wyv::PgColType(1700), ColType::FMTBcd);
  EXPECT_EQ(wyv::PgColType(1082), ColType::Date);
  EXPECT_EQ(wyv::PgColType(1043), ColType::WideString);
  EXPECT_EQ(wyv::PgColType(25), ColType::Memo);
  EXPECT_EQ(wyv::PgColType(17), ColType::Blob);
  EXPECT_EQ(wyv::MyColType(246, 63, 0), ColType::FMTBcd);
  EXPECT_EQ(wyv::MyColType(252, 63, 0x80), ColType::Blob);
  EXPECT_EQ(wyv::MyColType(252, 45, 0), ColType::Memo);
  EXPECT_EQ(wyv::MyColType(12, 63, 0), ColType::DateTime);
  EXPECT_EQ(wyv::OdbcColType(93), ColType::DateTime);
  EXPECT_EQ(wyv::OdbcColType(-9), ColType::WideString);
}

std::unique_ptr<wyv::DbSession> Pg(const wyvtest::ServerEnv& e) {
  wyv::PgLogin l{e.host, std::to_string(e.port), e.user, e.password, e.database};
  return wyv::ConnectPostgres(l);
}
std::unique_ptr<wyv::DbSession> My(const wyvtest::ServerEnv& e) {
  wyv::MyLogin l{e.host, static_cast<unsigned>(e.port), e.user, e.password, e.database};
  return wyv::ConnectMariaDb(l);
}

// A streamed result stays readable while the same connection runs other
// statements (nested loops of the platform do exactly this).
void StreamWhileNested(wyv::DbSession& s, const std::string& series) {
  auto outer = s.Query(series, {}, true);
  int seen = 0;
  while (!outer->Eof()) {
    ++seen;
    EXPECT_EQ(std::string(outer->Value(0)), std::to_string(seen));
    if (seen == 2) {
      auto inner = s.Query("select 42", {}, false);
      EXPECT_EQ(std::string(inner->Value(0)), "42");
      s.Exec("select 1", {});
    }
    outer->Next();
  }
  EXPECT_EQ(seen, 5);
}

TEST(PgBackend, StreamParamsNullsAndTransactions) {
  WYV_REQUIRE_PG(pg);
  auto s = Pg(pg);
  StreamWhileNested(*s, "select generate_series(1,5)");
  auto r = s->Query("select $1::int + 1 as n, $2::text as t, null::date as d",
                    {BoundValue{"41"}, BoundValue{"it's"}}, true);
  ASSERT_FALSE(r->Eof());
  EXPECT_EQ(r->Columns()[0].name, "n");
  EXPECT_EQ(std::string(r->Value(0)), "42");
  EXPECT_EQ(std::string(r->Value(1)), "it's");
  EXPECT_TRUE(r->IsNull(2));
  EXPECT_EQ(r->Columns()[2].type, ColType::Date);
  EXPECT_FALSE(r->Next());
  r.reset();
  EXPECT_FALSE(s->InTransaction());
  s->Begin();
  EXPECT_TRUE(s->InTransaction());
  EXPECT_THROW(s->Exec("select * from no_such_table", {}), wyv::DbError);
  s->Rollback();
  EXPECT_FALSE(s->InTransaction());
  try {
    s->Exec("select * from no_such_table", {});
  } catch (const wyv::DbError& e) {
    EXPECT_EQ(std::string(e.what()), "ERROR:  relation \"no_such_table\" does not exist");
    EXPECT_EQ(e.sqlstate, "42P01");
  }
}

// Reads queued ahead go to the server in one round trip with the next read
// asked for, each its own transaction: a failing one answers its own
// failure when asked and leaves the others whole; a write first sends the
// queue, so a queued read never sees what a later statement did; a read
// still queued at the reset is dropped unsent, and so is one queued inside
// a transaction; a prepared one is prepared in the batch and kept; a
// connection lost under a batch answers the loss.
TEST(PgBackend, QueuedReadsGoInOneRoundTripEachItsOwnTransaction) {
  WYV_REQUIRE_PG(pg);
  auto s = Pg(pg);
  s->Exec("create temporary table ahead_t (n integer)", {});
  s->Exec("insert into ahead_t values (1)", {});
  const std::string count = "select count(*) as c from ahead_t where n >= $1";
  std::vector<wyv::StatementRecorder::Sent> sent;
  int trips = 0;
  {
    wyv::StatementRecorder rec;
    s->Prefetch(count, {BoundValue{"1"}}, true);
    s->Prefetch("select n from no_such_table", {}, false);
    s->Prefetch("select $1::text as v", {BoundValue{"queued"}}, false);
    // asked for out of order, the failing one first
    EXPECT_THROW(s->Query("select n from no_such_table", {}, false), wyv::DbError);
    auto v = s->Query("select $1::text as v", {BoundValue{"queued"}}, true);
    EXPECT_EQ(std::string(v->Value(0)), "queued");
    // the count was read in that round trip, before the insert below;
    // the insert first sends what is still queued
    s->Prefetch("select $1::text as v", {BoundValue{"never asked"}}, false);
    auto c = s->QueryPrepared(count, {BoundValue{"1"}}, false);
    EXPECT_EQ(std::string(c->Value(0)), "1");
    s->Exec("insert into ahead_t values (2)", {});
    sent = rec.Statements();
    trips = rec.Trips();
  }
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].sql, "prepare: " + count);
  EXPECT_EQ(sent[1].sql, "execute: " + count);
  EXPECT_EQ(sent[2].sql, "select n from no_such_table");
  EXPECT_EQ(sent[3].sql, "select $1::text as v");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sent[i].trip, 1) << i;
  EXPECT_EQ(sent[4].sql, "select $1::text as v");  // the unasked one went with the write
  EXPECT_EQ(sent[5].sql, "insert into ahead_t values (2)");
  EXPECT_EQ(trips, 3);
  EXPECT_FALSE(s->InTransaction());
  // the prepared one is the session's now
  {
    wyv::StatementRecorder rec;
    EXPECT_EQ(std::string(s->QueryPrepared(count, {BoundValue{"2"}}, false)->Value(0)), "1");
    ASSERT_EQ(rec.Statements().size(), 1u);
    EXPECT_EQ(rec.Statements()[0].sql, "execute: " + count);
  }
  // inside a transaction nothing queued is sent with another statement: a
  // failing read cannot end the transaction's work
  s->Begin();
  s->Exec("insert into ahead_t values (3)", {});
  s->Prefetch("select n from no_such_table", {}, false);
  EXPECT_EQ(std::string(s->Query("select count(*) from ahead_t", {}, false)->Value(0)), "3");
  s->Commit();
  EXPECT_EQ(std::string(s->Query("select count(*) from ahead_t", {}, false)->Value(0)), "3");
  // a prepared read whose prepare fails answers the server's own message
  s->Prefetch("select n from no_such_prepared_table", {}, true);
  try {
    s->QueryPrepared("select n from no_such_prepared_table", {}, false);
    ADD_FAILURE() << "a failed prepare answered rows";
  } catch (const wyv::DbError& e) {
    EXPECT_EQ(e.sqlstate, "42P01") << e.what();
  }
  // queued and dropped unasked at the reset; the next read runs on its own
  s->Prefetch("select 1 as v", {}, false);
  EXPECT_TRUE(s->ResetState());
  {
    wyv::StatementRecorder rec;
    EXPECT_EQ(std::string(s->Query("select 2 as v", {}, false)->Value(0)), "2");
    ASSERT_EQ(rec.Statements().size(), 1u);
  }
  // a connection that ends under a batch answers each queued read with
  // the loss
  auto victim = Pg(pg);
  const std::string pid(victim->Query("select pg_backend_pid()", {}, false)->Value(0));
  victim->Prefetch("select pg_terminate_backend(" + pid + ")", {}, false);
  victim->Prefetch("select 3 as v", {}, false);
  try {
    victim->Query("select 4 as v", {}, false);
    victim->Query("select 3 as v", {}, false);
    ADD_FAILURE() << "the ended connection answered";
  } catch (const wyv::DbError& e) {
    EXPECT_TRUE(wyv::IsConnectionFailure(e)) << e.what();
  }
  EXPECT_FALSE(victim->IsOpen());
}

// The service's prepared reads, queued one after another, share one
// transaction (one sync): a write or an unprepared read between them ends
// it. A failure among them answers the one that failed; the reads after
// it, which the server skipped, run again on their own when asked and
// answer as if alone.
TEST(PgBackend, ConsecutivePreparedReadsShareATransactionAndAFailureCutsOffOnlyTheRest) {
  WYV_REQUIRE_PG(pg);
  auto s = Pg(pg);
  s->Exec("create temporary table share_t (n integer)", {});
  const std::string a = "select txid_current() as t, $1::text as k", b = "select txid_current() as t, $1::int as k";
  const std::string plain = "select txid_current() as t, $1::text as k, 'plain' as p";
  auto txid = [&](const std::string& sql, const char* v, bool prepared) {
    auto r = prepared ? s->QueryPrepared(sql, {BoundValue{v}}, false) : s->Query(sql, {BoundValue{v}}, false);
    return std::string(r->Value(0));
  };
  {
    wyv::StatementRecorder rec;
    s->Prefetch(a, {BoundValue{"1"}}, true);
    s->Prefetch(b, {BoundValue{"2"}}, true);
    s->Prefetch(plain, {BoundValue{"3"}}, false);
    s->Prefetch(a, {BoundValue{"4"}}, true);
    const std::uint64_t w = s->WriteAhead("insert into share_t values ($1)", {BoundValue{"5"}}, true);
    ASSERT_NE(w, 0u);
    s->Prefetch(b, {BoundValue{"6"}}, true);
    const std::string t1 = txid(a, "1", true), t2 = txid(b, "2", true);
    EXPECT_EQ(t1, t2) << "two prepared reads in a row: one transaction";
    const std::string t3 = txid(plain, "3", false), t4 = txid(a, "4", true);
    EXPECT_NE(t3, t1);
    EXPECT_NE(t4, t3);
    EXPECT_EQ(s->TakeWrite(w), 1);
    EXPECT_NE(txid(b, "6", true), t4) << "a write between: its own transaction";
    EXPECT_EQ(rec.Trips(), 1);
  }
  // a failure in the middle of a shared group
  {
    wyv::StatementRecorder rec;
    const std::string div = "select 10 / $1::int as v";
    s->Prefetch(a, {BoundValue{"x"}}, true);
    s->Prefetch(div, {BoundValue{"0"}}, true);
    s->Prefetch(b, {BoundValue{"7"}}, true);
    EXPECT_EQ(std::string(s->QueryPrepared(a, {BoundValue{"x"}}, false)->Value(1)), "x");
    try {
      s->QueryPrepared(div, {BoundValue{"0"}}, false);
      ADD_FAILURE() << "a division by zero answered";
    } catch (const wyv::DbError& e) {
      EXPECT_EQ(e.sqlstate, "22012") << e.what();
    }
    EXPECT_EQ(std::string(s->QueryPrepared(b, {BoundValue{"7"}}, false)->Value(1)), "7");
    const auto sent = rec.Statements();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().sql, "execute: " + b) << "the skipped read ran again";
    EXPECT_EQ(rec.Trips(), 2);
    // the read that failed keeps the statement it prepared
    EXPECT_EQ(std::string(s->QueryPrepared(div, {BoundValue{"5"}}, false)->Value(0)), "2");
  }
  EXPECT_FALSE(s->InTransaction());
}

// A caller whose queued statements are its last lets the reset go with
// them: the release then sends nothing. A statement run on its own after
// the request is not preceded by the reset (it still sees its settings),
// and one run after the reset went has the release reset again.
TEST(PgBackend, TheResetGoesWithTheLastQueuedStatementsOnlyWhenNothingFollows) {
  WYV_REQUIRE_PG(pg);
  auto s = Pg(pg);
  s->Exec("create temporary table lastq_t (n integer)", {});
  const std::string ins = "select $1::int as n";
  auto workMem = [&] { return std::string(s->Query("show work_mem", {}, false)->Value(0)); };
  const std::string start = workMem();
  ASSERT_NE(start, "77MB");
  struct Case {
    const char* name;
    bool ownStatementBetween;  // a statement run on its own before the queued write is taken
    bool statementAfter;       // one run after the write (and the reset) went
    int releaseStatements;     // what the release sends
  };
  for (const Case& c : {Case{"last", false, false, 0}, Case{"own statement between", true, false, 1},
                        Case{"statement after", false, true, 1}}) {
    s->Exec("set work_mem = '77MB'", {});
    const std::uint64_t t = s->WriteAhead(ins, {BoundValue{"1"}}, true);
    ASSERT_NE(t, 0u) << c.name;
    s->ResetAhead();
    if (c.ownStatementBetween) EXPECT_EQ(workMem(), "77MB") << c.name;
    EXPECT_EQ(s->TakeWrite(t), 1) << c.name;
    if (c.statementAfter) EXPECT_EQ(workMem(), start) << c.name << ": the reset went with the write";
    wyv::StatementRecorder rec;
    EXPECT_TRUE(s->ResetState()) << c.name;
    EXPECT_EQ(rec.Statements().size(), static_cast<std::size_t>(c.releaseStatements)) << c.name;
    EXPECT_EQ(workMem(), start) << c.name;
  }
  // the temporary table went with the reset
  EXPECT_THROW(s->Query("select count(*) from lastq_t", {}, false), wyv::DbError);
}

// The first read of a batch that follows a streamed read answers all its
// rows, whether the stream was read to its end, left with rows to come or
// answered none.
TEST(PgBackend, AQueuedReadAfterAStreamedOneAnswersAllItsRows) {
  WYV_REQUIRE_PG(pg);
  auto s = Pg(pg);
  const std::string three = "select n from generate_series(1, 3) n";
  for (const char* stream : {"select n from generate_series(1, 2) n", "select 1 where false"}) {
    for (const bool toTheEnd : {true, false}) {
      {
        auto r = s->Query(stream, {}, true);
        while (toTheEnd && !r->Eof()) r->Next();
      }
      s->Prefetch(three, {}, false);
      s->Prefetch("select 4", {}, false);
      auto r = s->Query(three, {}, false);
      std::string got;
      for (; !r->Eof(); r->Next()) got += std::string(r->Value(0)) + ",";
      EXPECT_EQ(got, "1,2,3,") << stream << (toTheEnd ? ", read to its end" : ", left open");
      EXPECT_EQ(std::string(s->Query("select 4", {}, false)->Value(0)), "4") << stream;
    }
  }
}

// A write ahead waits for the session's next statement: a prepared write
// joins it in one round trip, each still its own transaction (a failing
// one leaves the other written), and each ticket answers its own rows or
// failure; one still waiting is sent by its TakeWrite; inside a
// transaction none waits; a session that cannot batch answers no ticket.
TEST(PgBackend, WritesAheadGoWithTheNextWriteEachItsOwnTransaction) {
  WYV_REQUIRE_PG(pg);
  auto s = Pg(pg);
  // a table of its own, not a temporary one: the reset below drops those
  const std::string table = "wahead_" + std::to_string(::getpid());
  s->Exec("drop table if exists " + table, {});
  s->Exec("create table " + table + " (n integer primary key)", {});
  struct Drop {
    wyv::DbSession& s;
    std::string table;
    ~Drop() { s.Exec("drop table if exists " + table, {}); }
  } drop{*s, table};
  const std::string ins = "insert into " + table + " values ($1)";
  struct Case {
    const char* what;
    const char* first;   // the write ahead
    const char* second;  // the prepared write that joins it
    bool firstFails, secondFails;
  };
  const Case cases[] = {
      {"both written", "1", "2", false, false},
      {"the first fails, the second stays", "1", "3", true, false},
      {"the second fails, the first stays", "4", "3", false, true},
  };
  for (const Case& c : cases) {
    wyv::StatementRecorder rec;
    const std::uint64_t t = s->WriteAhead(ins, {BoundValue{c.first}}, true);
    ASSERT_NE(t, 0u) << c.what;
    EXPECT_TRUE(rec.Statements().empty()) << c.what;  // nothing sent yet
    if (c.secondFails)
      EXPECT_THROW(s->ExecPrepared(ins, {BoundValue{c.second}}), wyv::DbError) << c.what;
    else
      EXPECT_EQ(s->ExecPrepared(ins, {BoundValue{c.second}}), 1) << c.what;
    EXPECT_EQ(rec.Trips(), 1) << c.what;
    if (c.firstFails) {
      try {
        s->TakeWrite(t);
        ADD_FAILURE() << c.what << ": the failed write answered rows";
      } catch (const wyv::DbError& e) {
        EXPECT_EQ(e.sqlstate, "23505") << c.what << ": " << e.what();
      }
    } else {
      EXPECT_EQ(s->TakeWrite(t), 1) << c.what;
    }
    EXPECT_THROW(s->TakeWrite(t), wyv::DbError) << c.what << ": a ticket answers once";
    EXPECT_FALSE(s->InTransaction()) << c.what;
  }
  EXPECT_EQ(std::string(s->Query("select string_agg(n::text, ',' order by n) from " + table, {}, false)->Value(0)),
            "1,2,3,4");
  // one still waiting is sent by its own TakeWrite
  {
    wyv::StatementRecorder rec;
    const std::uint64_t t = s->WriteAhead(ins, {BoundValue{"5"}}, false);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(s->TakeWrite(t), 1);
    ASSERT_EQ(rec.Statements().size(), 1u);
    EXPECT_EQ(rec.Statements()[0].sql, ins);
  }
  // inside a transaction the caller runs it itself
  s->Begin();
  EXPECT_EQ(s->WriteAhead(ins, {BoundValue{"6"}}, true), 0u);
  s->Rollback();
  EXPECT_EQ(std::string(s->Query("select count(*) from " + table, {}, false)->Value(0)), "5");
  // queued and never taken: dropped unsent at the reset
  EXPECT_NE(s->WriteAhead(ins, {BoundValue{"7"}}, true), 0u);
  EXPECT_TRUE(s->ResetState());
  EXPECT_EQ(std::string(s->Query("select count(*) from " + table, {}, false)->Value(0)), "5");
}

TEST(MyBackend, WritesAheadAreNotHeldBack) {
  WYV_REQUIRE_MY(my);
  auto s = My(my);
  EXPECT_EQ(s->WriteAhead("select 1", {}, true), 0u);
}

TEST(MyBackend, StreamParamsNullsAndTransactions) {
  WYV_REQUIRE_MY(my);
  auto s = My(my);
  StreamWhileNested(*s, "select 1 union all select 2 union all select 3 union all select 4 union all select 5");
  auto r = s->Query("select ? + 1 as n, ? as t, cast(null as date) as d",
                    {BoundValue{"41"}, BoundValue{"it's"}}, true);
  ASSERT_FALSE(r->Eof());
  EXPECT_EQ(std::string(r->Value(0)), "42");
  EXPECT_EQ(std::string(r->Value(1)), "it's");
  EXPECT_TRUE(r->IsNull(2));
  EXPECT_FALSE(r->Next());
  s->Begin();
  EXPECT_TRUE(s->InTransaction());
  s->Rollback();
  EXPECT_FALSE(s->InTransaction());
}

// Prepared statements that fail at each of their steps leave the connection
// ready for the next one; sessions made at once by many threads (the first
// of this process among them) all work.
TEST(MyBackend, PreparedStatementFailuresAndConcurrentFirstConnections) {
  WYV_REQUIRE_MY(my);
  std::vector<std::unique_ptr<wyv::DbSession>> sessions(8);
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (std::size_t i = 0; i < sessions.size(); ++i)
    ts.emplace_back([&, i] {
      try {
        sessions[i] = My(my);
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (auto& t : ts) t.join();
  ASSERT_EQ(failures.load(), 0);
  auto& s = *sessions[0];
  s.Exec("create temporary table prep_n (n int primary key)", {});
  s.Exec("insert into prep_n values (?)", {BoundValue{"1"}});
  const struct {
    const char* sql;
    int code;
  } failing[] = {
      {"select ? from no_such_table", 1146},          // prepare
      {"insert into prep_n values (?)", 1062},        // execute
      {"select ?, nosuchcolumn from prep_n", 1054},   // prepare, after rows were asked for
  };
  for (const auto& f : failing) {
    try {
      s.Query(f.sql, {BoundValue{"1"}}, false);
      ADD_FAILURE() << f.sql;
    } catch (const wyv::DbError& e) {
      EXPECT_EQ(e.errcode, f.code) << f.sql << ": " << e.what();
    }
    auto r = s.Query("select count(*) + ? from prep_n", {BoundValue{"1"}}, false);
    EXPECT_EQ(std::string(r->Value(0)), "2") << "after " << f.sql;
  }
  // A long value through the prepared path comes back whole.
  auto r = s.Query("select repeat(?, 100000) as v", {BoundValue{"ab"}}, false);
  EXPECT_EQ(r->Value(0).size(), 200000u);
  EXPECT_EQ(r->Value(0).substr(199998), "ab");
  for (auto& other : sessions) EXPECT_EQ(std::string(other->Query("select 1", {}, false)->Value(0)), "1");
}

}  // namespace

namespace {

// No MS SQL server runs here: the ODBC path must fail cleanly with the
// driver's reason.
TEST(OdbcBackend, UnreachableServerRaisesTheDriversMessage) {
  wyv::OdbcLogin l;
  l.attrs = {{"DRIVER", "FreeTDS"}, {"SERVER", "127.0.0.1"}, {"PORT", "1"},
             {"UID", "sa"}, {"PWD", "x;y}"}, {"DATABASE", "app"}};
  l.timeout = 2;
  try {
    wyv::ConnectOdbc(l);
    FAIL() << "connected to nothing";
  } catch (const wyv::DbError& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
    EXPECT_EQ(std::string(e.what()).find("x;y"), std::string::npos);
  }
}

}  // namespace

namespace {

// A query whose rows fail on the server (here from the third row on) must
// raise on the reader, never look like a shorter or empty result.
TEST(MyBackend, StreamedRowFailuresAreRaised) {
  WYV_REQUIRE_MY(my);
  auto s = My(my);
  s->Exec("drop function if exists wyv_fail_at", {});
  s->Exec("create function wyv_fail_at(n int) returns int deterministic begin "
          "if n >= 3 then signal sqlstate '45000' set message_text = 'row refused'; end if; "
          "return n; end",
          {});
  const std::string series =
      "select wyv_fail_at(n) from (select 1 n union all select 2 union all select 3 "
      "union all select 4) t order by n";
  struct Case {
    std::string sql;
    bool nestedBeforeTheEnd;  // another statement makes the reader detach
  } cases[] = {{"select wyv_fail_at(5)", false}, {series, false}, {series, true}};
  for (const auto& c : cases) {
    bool raised = false;
    try {
      auto r = s->Query(c.sql, {}, true);
      int n = 0;
      while (!r->Eof()) {
        if (++n == 1 && c.nestedBeforeTheEnd) s->Exec("select 1", {});
        r->Next();
      }
    } catch (const wyv::DbError& e) {
      raised = true;
      EXPECT_EQ(std::string(e.what()), "row refused") << c.sql;
      EXPECT_EQ(e.sqlstate, "45000");
    }
    EXPECT_TRUE(raised) << c.sql << (c.nestedBeforeTheEnd ? " (detached)" : "");
    // The connection stays usable.
    auto ok = s->Query("select 7", {}, false);
    EXPECT_EQ(std::string(ok->Value(0)), "7");
  }
  s->Exec("drop function wyv_fail_at", {});
}

}  // namespace
