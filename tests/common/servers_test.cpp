// The private servers that the test script starts are reachable with the
// settings it hands to the tests.
#include <hiredis/hiredis.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <memory>
#include <string>

#include "testenv.h"

TEST(TestServers, PostgreSQLAnswers) {
  WYV_REQUIRE_PG(pg);
  std::string port = std::to_string(pg.port);
  // libpq reads the two arrays in step until it meets the null key. The port text is a named
  // variable because the array only points into it.
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* vals[] = {pg.host.c_str(), port.c_str(), pg.user.c_str(), pg.password.c_str(),
                        pg.database.c_str(), nullptr};
  // libpq normally returns a connection object even when connecting failed, so the status has to
  // be checked separately, and PQfinish is due in both cases.
  std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdbParams(keys, vals, 0), &PQfinish);
  ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
  // Declared after the connection, so the result is cleared before the connection is closed.
  std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), "select 40 + 2"), &PQclear);
  ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK);
  EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), "42");
}

TEST(TestServers, MariaDBAnswersWithCaseSensitiveTableNames) {
  WYV_REQUIRE_MY(my);
  std::unique_ptr<MYSQL, decltype(&mysql_close)> c(mysql_init(nullptr), &mysql_close);
  // On failure this returns null but does not free the handle; it stays with the smart pointer, so
  // the error text can still be read from it.
  ASSERT_NE(mysql_real_connect(c.get(), my.host.c_str(), my.user.c_str(), my.password.c_str(),
                               my.database.c_str(), my.port, nullptr, 0),
            nullptr)
      << mysql_error(c.get());
  ASSERT_EQ(mysql_query(c.get(), "select @@lower_case_table_names"), 0);
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> r(mysql_store_result(c.get()),
                                                             &mysql_free_result);
  MYSQL_ROW row = mysql_fetch_row(r.get());
  ASSERT_NE(row, nullptr);
  // Zero means that table names are stored as written and compared with case.
  EXPECT_STREQ(row[0], "0");
}

TEST(TestServers, RedisAnswersWithPassword) {
  WYV_REQUIRE_REDIS(rd);
  std::unique_ptr<redisContext, decltype(&redisFree)> c(redisConnect(rd.host.c_str(), rd.port),
                                                        &redisFree);
  // hiredis reports a failed connection either as a null pointer or as a context with err set, so
  // both are tested.
  ASSERT_TRUE(c && !c->err);
  const char* argv[] = {"AUTH", rd.password.c_str()};
  // Passing an argument vector sends the password as one argument, whatever spaces it holds. With
  // no lengths given, each argument ends at its NUL.
  auto* reply = static_cast<redisReply*>(redisCommandArgv(c.get(), 2, argv, nullptr));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type, REDIS_REPLY_STATUS);
  freeReplyObject(reply);
  const char* ping[] = {"PING"};
  reply = static_cast<redisReply*>(redisCommandArgv(c.get(), 1, ping, nullptr));
  ASSERT_NE(reply, nullptr);
  // The server answers PONG only because the AUTH before it succeeded on this same connection.
  EXPECT_STREQ(reply->str, "PONG");
  freeReplyObject(reply);
}
