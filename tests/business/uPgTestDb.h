// A private schema on the test PostgreSQL for one test: created on start,
// made the connection's search path, dropped at the end, so that tests running
// side by side never see each other's tables.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "testenv.h"

namespace wyvtest {

// The object owns both the connection and the schema, so copying is disabled; a copy would drop
// the schema and close the connection twice.
class PgSchema {
 public:
  explicit PgSchema(const ServerEnv& s, const std::string& tag) {
    std::string conninfo = "host=" + s.host + " port=" + std::to_string(s.port) +
                           " user=" + s.user + " password=" + s.password + " dbname=" + s.database;
    conn_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    // Dropping a schema that does not exist raises a notice, and this setting keeps such notices
    // out of the test output.
    Exec("set client_min_messages to warning");
    // The process id separates test processes, and the tag separates schemas within one. Two live
    // objects with the same tag in one process would use the same schema.
    schema_ = "h7_" + tag + "_" + std::to_string(getpid());
    Exec("drop schema if exists " + schema_ + " cascade");
    Exec("create schema " + schema_);
    // The search path belongs to this connection, so later statements can use bare table names and
    // reach the private schema.
    Exec("set search_path to " + schema_);
  }
  ~PgSchema() {
    // This calls PQexec directly because Exec throws on failure, and an exception leaving a
    // destructor would end the program.
    PQclear(PQexec(conn_, ("drop schema if exists " + schema_ + " cascade").c_str()));
    PQfinish(conn_);
  }
  PgSchema(const PgSchema&) = delete;
  PgSchema& operator=(const PgSchema&) = delete;

  void Exec(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    auto st = PQresultStatus(r);
    // The message is copied before PQclear, which frees the memory it lives in.
    std::string err = PQresultErrorMessage(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(err);
  }

  // Rows of a statement with ":name" parameters bound from `values` (text, or
  // null for a missing name); each row maps the lower-case column name to text.
  struct Result {
    std::vector<std::string> columns;
    std::vector<std::map<std::string, std::string>> rows;
  };
  // Named parameters are rewritten to the numbered form that libpq expects: "a = :x and b = :y"
  // becomes "a = $1 and b = $2", with order holding x and y.
  Result Query(const std::string& sql, const std::map<std::string, std::string>& values) {
    std::string text;
    std::vector<std::string> order;
    for (size_t i = 0; i < sql.size(); ++i) {
      // A parameter needs a letter after the colon and no colon before it, so a cast such as
      // amt::text passes through unchanged.
      if (sql[i] == ':' && i + 1 < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i + 1])) &&
          (i == 0 || sql[i - 1] != ':')) {
        size_t j = i + 1;
        while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) ++j;
        // A name used twice gets two numbers, and its value is bound once for each.
        order.push_back(sql.substr(i + 1, j - i - 1));
        text += "$" + std::to_string(order.size());
        // The loop's own increment then moves on to the first character after the name.
        i = j - 1;
      } else {
        text += sql[i];
      }
    }
    std::vector<const char*> params;
    for (const auto& n : order) {
      auto it = values.find(n);
      // These pointers refer to strings inside values, which must stay unchanged until the
      // statement has run. A null pointer sends an SQL null.
      params.push_back(it == values.end() ? nullptr : it->second.c_str());
    }
    // No parameter types are given, so the server infers them from the statement. The last
    // argument asks for results as text.
    PGresult* r = PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                               params.data(), nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK) {
      std::string err = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error(err);
    }
    Result out;
    for (int c = 0; c < PQnfields(r); ++c) out.columns.push_back(PQfname(r, c));
    for (int row = 0; row < PQntuples(r); ++row) {
      std::map<std::string, std::string> m;
      // Null cells get no entry in the map, so a caller tells null from empty text by looking for
      // the key.
      for (int c = 0; c < PQnfields(r); ++c)
        if (!PQgetisnull(r, row, c)) m[out.columns[c]] = PQgetvalue(r, row, c);
      out.rows.push_back(std::move(m));
    }
    PQclear(r);
    return out;
  }

  const std::string& schema() const { return schema_; }

 private:
  PGconn* conn_ = nullptr;
  std::string schema_;
};

// Days since 30 December 1899 of an ISO date "yyyy-mm-dd[ ...]", and back.
inline double IsoToDays(const std::string& iso) {
  int y = 0, m = 0, d = 0;
  std::sscanf(iso.c_str(), "%d-%d-%d", &y, &m, &d);
  using namespace std::chrono;
  // Subtracting the two dates gives whole days: 1900-01-01 yields 2. The scan stops after the day,
  // so a time behind it has no effect.
  auto days = sys_days(year(y) / month(m) / day(d)) - sys_days(year(1899) / December / day(30));
  return static_cast<double>(days.count());
}
// A time of day held in the fraction is dropped: 2.75 becomes 2 and gives 1900-01-01.
inline std::string DaysToIso(double v) {
  using namespace std::chrono;
  auto whole = static_cast<long>(v >= 0 ? v : v - 1);
  year_month_day ymd{sys_days(year(1899) / December / day(30)) + days(whole)};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return buf;
}

}  // namespace wyvtest
