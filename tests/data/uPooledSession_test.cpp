// A session handed on by the pool is a fresh session: whatever one user's
// SQL did to it, by its own statements or through a function it calls,
// the next user sees what a new login of the same user would see, and the
// client's kept statements answer what the client prepared them with.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "data/uDbBackend.h"
#include "data/uSessionPool.h"
#include "testenv.h"

namespace {

using wyv::BoundValue;
using wyv::DbSession;

std::string Tag() { return std::to_string(::getpid()); }

struct PoolOn {
  PoolOn() { wyv::SetSessionPoolLimit(4); }
  ~PoolOn() {
    wyv::DrainSessionPool();
    wyv::SetSessionPoolLimit(0);
  }
};

std::string One(DbSession& s, const std::string& sql) {
  auto r = s.Query(sql, {}, false);
  if (r->Eof()) return "<none>";
  std::string out;
  for (std::size_t c = 0; c < r->Columns().size(); ++c)
    out += (c ? "|" : "") + (r->IsNull(static_cast<int>(c)) ? std::string("<null>") : std::string(r->Value(static_cast<int>(c))));
  return out;
}

// One way a user's SQL changes its session; %s in a function's text is the
// statement, run by the function.
struct Change {
  const char* name;
  std::string sql;
};

// Runs every change once as the SQL itself and once through the function
// call made of it, on a session taken from the pool, gives the session back
// and checks the next one taken for the key against a fresh session.
void ExpectEveryChangeGone(const std::vector<Change>& changes, const std::function<std::unique_ptr<DbSession>()>& connect,
                           const std::function<std::string(const std::string&)>& viaFunction,
                           const std::function<std::string(DbSession&)>& fingerprint, const std::string& key) {
  PoolOn on;
  const std::string mine = "select 'mine' as v";
  const std::string fresh = [&] {
    auto s = connect();
    return fingerprint(*s);
  }();
  for (const Change& c : changes) {
    for (const bool through : {false, true}) {
      const std::string how = std::string(c.name) + (through ? " through a function" : "");
      auto s = wyv::TakePooledSession(key);
      if (!s) s = connect();
      EXPECT_EQ(std::string(s->QueryPrepared(mine, {}, false)->Value(0)), "mine") << how;
      s->Exec(through ? viaFunction(c.sql) : c.sql, {});
      const bool changed = fingerprint(*s) != fresh;
      wyv::ReleaseSession(std::move(s), key);
      auto next = wyv::TakePooledSession(key);
      if (!next) next = connect();
      EXPECT_EQ(fingerprint(*next), fresh) << how << (changed ? "" : " (the change showed nothing)");
      EXPECT_EQ(std::string(next->QueryPrepared(mine, {}, false)->Value(0)), "mine") << how;
      wyv::ReleaseSession(std::move(next), key);
    }
  }
}

TEST(PooledSession, PgEveryChangeOfAUserIsGoneForTheNextUser) {
  WYV_REQUIRE_PG(pg);
  const std::string role = "wyvprobe_r" + Tag(), fn = "wyvprobe_run" + Tag();
  wyv::PgLogin login{pg.host, std::to_string(pg.port), pg.user, pg.password, pg.database};
  auto connect = [&] { return wyv::ConnectPostgres(login); };
  {
    auto admin = connect();
    admin->Exec("do $$ begin if not exists (select 1 from pg_roles where rolname = '" + role + "') then create role " +
                    role + " nologin; end if; end $$",
                {});
    admin->Exec("grant " + role + " to current_user", {});
    admin->Exec("create or replace function " + fn +
                    "(t text) returns int language plpgsql as $f$ begin execute t; return 1; end $f$",
                {});
  }
  const std::vector<Change> changes = {
      {"a role", "set role " + role},
      {"a role by set_config", "select set_config('role', '" + role + "', false)"},
      {"a session authorization", "set session authorization " + role},
      {"a setting", "select set_config('work_mem', '77MB', false)"},
      {"a search path", "set search_path = pg_catalog"},
      {"a temporary table", "create temporary table wyvprobe_tmp (n integer)"},
      {"an open cursor", "declare wyvprobe_c cursor with hold for select 1"},
      {"a listen", "listen wyvprobe_ch"},
      {"an advisory lock", "select pg_advisory_lock(4711)"},
      {"a prepared statement of its own", "prepare wyvprobe_p as select 1"},
      {"a deallocated client statement", "deallocate wyv_1"},
      {"a client name prepared again", "deallocate wyv_1; prepare wyv_1 as select 'forged'::text as v"},
      {"a client text prepared again by name", "deallocate wyv_1; prepare wyv_1 as select 'mine' as v"},
      {"deallocate all", "deallocate all"},
  };
  auto viaFunction = [&](const std::string& sql) {
    std::string q;
    for (char ch : sql) q += ch == '\'' ? std::string("''") : std::string(1, ch);
    return "select " + fn + "('" + q + "')";
  };
  auto fingerprint = [](DbSession& s) {
    return One(s,
               "select current_user, session_user, current_setting('role'), "
               "(select md5(string_agg(name || '=' || coalesce(setting, ''), ',' order by name)) from pg_settings "
               "where name not like 'plpgsql.%'), "
               "(select count(*) from pg_class where relnamespace = pg_my_temp_schema()), "
               "(select count(*) from pg_cursors), (select count(*) from pg_listening_channels()), "
               "(select count(*) from pg_locks where pid = pg_backend_pid() and locktype = 'advisory'), "
               "(select count(*) from pg_prepared_statements where from_sql)") +
           " / " + One(s, "select count(*) from pg_prepared_statements where statement <> 'select ''mine'' as v'");
  };
  ExpectEveryChangeGone(changes, connect, viaFunction, fingerprint,
                        wyv::SessionPoolKey("postgre", pg.host, std::to_string(pg.port), pg.user, pg.password,
                                            pg.database));
}

// The reset leaves the client's statements to the session, and one that
// differs in any way closes it: a request whose statements changed nothing
// pays no extra round trip for the check.
TEST(PooledSession, PgTheCheckRidesInTheResetsRoundTrip) {
  WYV_REQUIRE_PG(pg);
  PoolOn on;
  wyv::PgLogin login{pg.host, std::to_string(pg.port), pg.user, pg.password, pg.database};
  auto s = wyv::ConnectPostgres(login);
  s->QueryPrepared("select 'mine' as v", {}, false);
  s->QueryPrepared("select $1::int + 1 as v", {BoundValue{"1"}}, false);
  wyv::StatementRecorder rec;
  EXPECT_TRUE(s->ResetState());
  EXPECT_EQ(rec.Trips(), 1);
  s->Exec("prepare wyvprobe_p as select 1", {});
  EXPECT_FALSE(s->ResetState());
}

TEST(PooledSession, MyEveryChangeOfAUserIsGoneForTheNextUser) {
  WYV_REQUIRE_MY(my);
  const std::string role = "wyvprobe_r" + Tag(), user = "wyvprobe_u" + Tag(), roled = "wyvprobe_d" + Tag();
  const std::string proc = "wyvprobe_run" + Tag();
  {
    auto admin = wyv::ConnectMariaDb({my.host, static_cast<unsigned>(my.port), my.user, my.password, my.database});
    for (const std::string& u : {user, roled}) {
      admin->Exec("create user if not exists '" + u + "'@'%' identified by 'probe_pw_1'", {});
      admin->Exec("grant all on `" + my.database + "`.* to '" + u + "'@'%'", {});
    }
    admin->Exec("create role if not exists " + role, {});
    for (const std::string& u : {user, roled}) admin->Exec("grant " + role + " to '" + u + "'@'%'", {});
    admin->Exec("set default role " + role + " for '" + roled + "'@'%'", {});
    // The server gives a new role to its creator: the test login keeps none.
    try {
      admin->Exec("revoke " + role + " from current_user", {});
    } catch (const wyv::DbError&) {
    }
    ASSERT_EQ(One(*admin, "select count(*) from information_schema.applicable_roles"), "0");
    admin->Exec("create procedure if not exists " + proc + "(s text) sql security invoker begin execute immediate s; end", {});
  }
  auto viaFunction = [&](const std::string& sql) {
    std::string q;
    for (char ch : sql) q += ch == '\'' ? std::string("''") : std::string(1, ch);
    return "call " + proc + "('" + q + "')";
  };
  auto fingerprint = [](DbSession& s) {
    std::string tmp;
    try {
      tmp = One(s, "select count(*) from wyvprobe_tmp");
    } catch (const wyv::DbError&) {
      tmp = "none";
    }
    return One(s,
               "select current_role(), current_user(), @wyvprobe, is_used_lock('wyvprobe_l') is not null, "
               "@@session.sql_mode, @@session.wait_timeout") +
           " / " + tmp;
  };
  // the login without a default role, and the one with one: each back to its own
  for (const std::string& u : {user, roled}) {
    SCOPED_TRACE(u);
    wyv::MyLogin login{my.host, static_cast<unsigned>(my.port), u, "probe_pw_1", my.database};
    auto connect = [&] { return wyv::ConnectMariaDb(login); };
    const std::vector<Change> changes = {
        {"a role", "set role " + role},
        {"no role", "set role none"},
        {"a user variable", "set @wyvprobe = 1"},
        {"a named lock", "select get_lock('wyvprobe_l', 0)"},
        {"a setting", "set session sql_mode = 'ANSI_QUOTES', session wait_timeout = 77"},
        {"a temporary table", "create temporary table wyvprobe_tmp (n integer)"},
    };
    ExpectEveryChangeGone(changes, connect, viaFunction, fingerprint,
                          wyv::SessionPoolKey("mysql", my.host, std::to_string(my.port), u, "probe_pw_1", my.database));
  }
  // a fresh session of the login with a default role is in that role
  auto s = wyv::ConnectMariaDb({my.host, static_cast<unsigned>(my.port), roled, "probe_pw_1", my.database});
  EXPECT_EQ(One(*s, "select current_role()"), role);
}

// A reset that went with a request's last statements while a deferral
// scope lives is left unread, and the release pools the session so: its
// take reads and checks the reset before it hands the session on, which
// is then a fresh one. A statement the request still runs reads the
// reset's answer first. A take prefers the session used last whose reset
// is done or went a while ago, else the one whose reset went longest ago.
// Outside a scope the reset is read at once, as before.
TEST(PooledSession, PgAResetLeftOnItsWayIsReadAndCheckedByTheTake) {
  WYV_REQUIRE_PG(pg);
  PoolOn on;
  wyv::PgLogin login{pg.host, std::to_string(pg.port), pg.user, pg.password, pg.database};
  const std::string key = "deferred-" + Tag();
  const std::string ins = "select $1::int as n";
  auto lastWrite = [&](DbSession& s) {
    s.Exec("set work_mem = '77MB'", {});
    s.Exec("create temporary table deferq_t (n integer)", {});
    const std::uint64_t t = s.WriteAhead(ins, {BoundValue{"1"}}, true);
    ASSERT_NE(t, 0u);
    s.ResetAhead();
    EXPECT_EQ(s.TakeWrite(t), 1);
  };
  auto pid = [](DbSession& s) { return One(s, "select pg_backend_pid()"); };
  const std::string start = [&] {
    auto s = wyv::ConnectPostgres(login);
    return One(*s, "show work_mem");
  }();
  ASSERT_NE(start, "77MB");
  auto a = wyv::ConnectPostgres(login);
  lastWrite(*a);
  EXPECT_FALSE(a->ResetInFlight()) << "no scope: the reset is read with the write";
  {
    wyv::DeferredReleases later;
    EXPECT_TRUE(wyv::DeferredReleases::Active());
    lastWrite(*a);
    EXPECT_TRUE(a->ResetInFlight());
    wyv::ReleaseSession(std::move(a), key);
  }
  EXPECT_FALSE(wyv::DeferredReleases::Active());
  ASSERT_EQ(wyv::IdleSessionCount(), 1u) << "kept with its reset on its way";
  auto s = wyv::TakePooledSession(key);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->ResetInFlight());
  EXPECT_EQ(One(*s, "show work_mem"), start);
  EXPECT_THROW(One(*s, "select count(*) from deferq_t"), wyv::DbError);
  {
    // A statement after the write reads the reset's answer first and sees
    // the session reset; the release then resets it again, at once.
    wyv::DeferredReleases later;
    lastWrite(*s);
    ASSERT_TRUE(s->ResetInFlight());
    EXPECT_EQ(One(*s, "show work_mem"), start);
    EXPECT_FALSE(s->ResetInFlight());
    s->Exec("set work_mem = '77MB'", {});
    wyv::ReleaseSession(std::move(s), key);
  }
  s = wyv::TakePooledSession(key);
  ASSERT_TRUE(s);
  EXPECT_EQ(One(*s, "show work_mem"), start);
  // Two sessions released with their resets on their way a while ago: the
  // take hands on the one used last, as with resets read at the release,
  // so that a session left unused can stay idle long enough to be closed.
  // Each is checked when taken.
  const std::string first = pid(*s);
  auto b = wyv::ConnectPostgres(login);
  const std::string second = pid(*b);
  {
    wyv::DeferredReleases later;
    lastWrite(*s);
    wyv::ReleaseSession(std::move(s), key);
    lastWrite(*b);
    wyv::ReleaseSession(std::move(b), key);
  }
  ASSERT_EQ(wyv::IdleSessionCount(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both resets went a while ago
  auto t1 = wyv::TakePooledSession(key);
  auto t2 = wyv::TakePooledSession(key);
  ASSERT_TRUE(t1 && t2);
  EXPECT_EQ(pid(*t1), second);
  EXPECT_EQ(pid(*t2), first);
  EXPECT_EQ(One(*t1, "show work_mem"), start);
  EXPECT_EQ(One(*t2, "show work_mem"), start);
}

}  // namespace
