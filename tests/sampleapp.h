// The sample application "wyvdemo" (sample/ at the repository root) loaded
// into the private test servers, for the tests of every folder.
//
//   auto db = wyvtest::LoadSamplePg(pg, "session");   // once per process
//   wyvtest::WriteVxApps(libdir, db);                 // vxapps.xml for it
//   auto rows = wyvtest::PgRows(db, "select ...");
//
// Each tag gets its own database, named after the tag and a digest of the
// sample scripts, so test folders never see each other's rows and an edited
// script loads afresh. Loading is serialized across test processes with a
// server-side lock (advisory lock / GET_LOCK) and done only once per database.
// Tests that write rows must tell their own rows apart (unique session ids).
#pragma once

#include <libpq-fe.h>
#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testenv.h"

namespace wyvtest {

// Where the sample application lies (the repository's sample/ folder).
inline std::filesystem::path SampleDir() {
  return std::filesystem::path(WYV_FIXTURES_DIR).parent_path().parent_path() / "sample";
}

inline std::string ReadWholeFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The scripts of one dialect in load order: its schema, then the shared rows.
inline std::vector<std::filesystem::path> SampleScripts(const std::string& dialect) {
  std::vector<std::filesystem::path> files;
  for (const auto& dir : {SampleDir() / dialect, SampleDir() / "common"}) {
    std::vector<std::filesystem::path> part;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".sql") part.push_back(e.path());
    std::sort(part.begin(), part.end());
    files.insert(files.end(), part.begin(), part.end());
  }
  return files;
}

inline std::string SampleDigest(const std::vector<std::filesystem::path>& files) {
  unsigned long long h = 1469598103934665603ULL;  // FNV-1a over all scripts
  for (const auto& f : files)
    for (unsigned char c : ReadWholeFile(f)) h = (h ^ c) * 1099511628211ULL;
  char buf[20];
  std::snprintf(buf, sizeof buf, "%08llx", h & 0xffffffffULL);
  return buf;
}

// A loaded sample database on one server.
struct SampleDb {
  ServerEnv server;      // server.database is the sample database
  std::string dialect;   // "pg" or "mariadb"
};

// ---------------------------------------------------------------- PostgreSQL

struct PgConn {
  PGconn* c = nullptr;
  PgConn(const ServerEnv& s, const std::string& db) {
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    std::string port = std::to_string(s.port);
    const char* vals[] = {s.host.c_str(), port.c_str(), s.user.c_str(), s.password.c_str(),
                          db.c_str(), nullptr};
    c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) != CONNECTION_OK) {
      std::string m = PQerrorMessage(c);
      PQfinish(c);
      throw std::runtime_error("postgresql: " + m);
    }
  }
  ~PgConn() { PQfinish(c); }
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  // Runs one or more statements; rows of the last one, NULL read as "<null>".
  std::vector<std::vector<std::string>> Run(const std::string& sql,
                                            const std::vector<std::string>& params = {}) {
    std::vector<const char*> pv;
    for (const auto& p : params) pv.push_back(p.c_str());
    PGresult* r = params.empty() ? PQexec(c, sql.c_str())
                                 : PQexecParams(c, sql.c_str(), static_cast<int>(pv.size()),
                                                nullptr, pv.data(), nullptr, nullptr, 0);
    auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      std::string m = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error("postgresql: " + m + " in: " + sql.substr(0, 200));
    }
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      for (int j = 0; j < PQnfields(r); ++j)
        row.push_back(PQgetisnull(r, i, j) ? "<null>" : PQgetvalue(r, i, j));
      rows.push_back(std::move(row));
    }
    PQclear(r);
    return rows;
  }
};

// Loads the sample into database "wyv_<tag>_<digest>" of the PostgreSQL test
// server (created when missing) and answers it.
inline SampleDb LoadSamplePg(const ServerEnv& pg, const std::string& tag) {
  auto files = SampleScripts("pg");
  SampleDb out{pg, "pg"};
  out.server.database = "wyv_" + tag + "_" + SampleDigest(files);
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  PgConn admin(pg, pg.database);
  admin.Run("select pg_advisory_lock(7710042)");
  try {
    auto have = admin.Run("select 1 from pg_database where datname = $1", {out.server.database});
    bool loaded = false;
    if (!have.empty()) {
      PgConn db(pg, out.server.database);
      loaded = !db.Run("select 1 from pg_tables where tablename = 'wyv_sample_loaded'").empty();
    }
    if (!loaded) {
      if (!have.empty()) admin.Run("drop database \"" + out.server.database + "\" with (force)");
      admin.Run("create database \"" + out.server.database + "\"");
      PgConn db(pg, out.server.database);
      for (const auto& f : files) db.Run(ReadWholeFile(f));
      // Statistics for the planner, as a deployment keeps them.
      db.Run("analyze");
      db.Run("create table wyv_sample_loaded (loaded integer)");
    }
  } catch (...) {
    admin.Run("select pg_advisory_unlock(7710042)");
    throw;
  }
  admin.Run("select pg_advisory_unlock(7710042)");
  return out;
}

// ------------------------------------------------------------------- MariaDB

struct MyConn {
  MYSQL* c = nullptr;
  MyConn(const ServerEnv& s, const std::string& db) {
    c = mysql_init(nullptr);
    if (!mysql_real_connect(c, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                            db.empty() ? nullptr : db.c_str(), static_cast<unsigned>(s.port),
                            nullptr, CLIENT_MULTI_STATEMENTS)) {
      std::string m = mysql_error(c);
      mysql_close(c);
      throw std::runtime_error("mariadb: " + m);
    }
    mysql_set_character_set(c, "utf8mb4");
  }
  ~MyConn() { mysql_close(c); }
  MyConn(const MyConn&) = delete;
  MyConn& operator=(const MyConn&) = delete;

  // Runs one or more statements; rows of the last result, NULL as "<null>".
  std::vector<std::vector<std::string>> Run(const std::string& sql) {
    if (mysql_real_query(c, sql.data(), sql.size()) != 0)
      throw std::runtime_error(std::string("mariadb: ") + mysql_error(c) + " in: " +
                               sql.substr(0, 200));
    std::vector<std::vector<std::string>> rows;
    for (;;) {
      if (MYSQL_RES* r = mysql_store_result(c)) {
        rows.clear();
        unsigned n = mysql_num_fields(r);
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
          std::vector<std::string> v;
          for (unsigned j = 0; j < n; ++j) v.push_back(row[j] ? row[j] : "<null>");
          rows.push_back(std::move(v));
        }
        mysql_free_result(r);
      } else if (mysql_field_count(c) != 0) {
        throw std::runtime_error(std::string("mariadb: ") + mysql_error(c));
      }
      int next = mysql_next_result(c);
      if (next > 0) throw std::runtime_error(std::string("mariadb: ") + mysql_error(c));
      if (next < 0) break;
    }
    return rows;
  }
};

// Loads the sample into database "wyv_<tag>_<digest>" of the MariaDB test
// server (created when missing) and answers it.
inline SampleDb LoadSampleMy(const ServerEnv& my, const std::string& tag) {
  auto files = SampleScripts("mariadb");
  SampleDb out{my, "mariadb"};
  out.server.database = "wyv_" + tag + "_" + SampleDigest(files);
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  MyConn admin(my, "");
  admin.Run("select get_lock('wyv_sample_load', 120)");
  try {
    auto have = admin.Run("select 1 from information_schema.tables where table_schema = '" +
                          out.server.database + "' and table_name = 'wyv_sample_loaded'");
    if (have.empty()) {
      admin.Run("drop database if exists `" + out.server.database + "`");
      admin.Run("create database `" + out.server.database + "` character set utf8mb4");
      MyConn db(my, out.server.database);
      for (const auto& f : files) db.Run(ReadWholeFile(f));
      db.Run("create table wyv_sample_loaded (loaded integer)");
    }
  } catch (...) {
    admin.Run("select release_lock('wyv_sample_load')");
    throw;
  }
  admin.Run("select release_lock('wyv_sample_load')");
  return out;
}

// ------------------------------------------------------- rows and connections

// Rows of a query on a loaded sample database (either dialect).
inline std::vector<std::vector<std::string>> SampleRows(const SampleDb& db,
                                                        const std::string& sql) {
  if (db.dialect == "pg") {
    PgConn c(db.server, db.server.database);
    return c.Run(sql);
  }
  MyConn c(db.server, db.server.database);
  return c.Run(sql);
}

// The platform's coded-password text of a plain password: a 4-digit count,
// one 4-digit code per character (character plus key character), the key
// text and its length in 4 digits.
inline std::string CodedPassword(const std::string& plain) {
  std::string key = "4718295036";
  std::string padded = key;
  while (padded.size() < plain.size()) padded += '0';
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04zu", plain.size());
  std::string out = buf;
  for (std::size_t j = 0; j < plain.size(); ++j) {
    std::snprintf(buf, sizeof buf, "%04d",
                  static_cast<unsigned char>(plain[j]) + static_cast<unsigned char>(padded[j]));
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "%04zu", key.size());
  return out + key + buf;
}

// The project node of a loaded sample database, named project, in the form of
// "vxapps.xml" (also the form a request may carry).
inline std::string SampleConnectionNode(const SampleDb& db, const std::string& project = "wyvdemo") {
  std::string kind = db.dialect == "pg" ? "postgresql" : "mariadb";
  return "<" + project + "><dbuser>" + db.server.user + "\\" + db.server.database +
         "</dbuser><db>" + kind + "</db><version></version><dbcon>" + db.server.host + ":" +
         std::to_string(db.server.port) + "</dbcon><driver>dbx</driver><pwd>" +
         CodedPassword(db.server.password) + "</pwd></" + project + ">";
}

// Writes "vxapps.xml" (the project node of db), the password file of the
// database user (read instead of "pwd" by the MariaDB connector of the
// service) and, when missing, the sample's "vxprops.xml" into folder, the
// library folder of the test.
inline void WriteVxApps(const std::filesystem::path& folder, const SampleDb& db,
                        const std::string& project = "wyvdemo") {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "vxapps.xml", std::ios::binary)
      << "<connections>" << SampleConnectionNode(db, project) << "</connections>";
  std::ofstream(folder / (db.server.user + ".pwd"), std::ios::binary)
      << CodedPassword(db.server.password);
  if (!std::filesystem::exists(folder / "vxprops.xml"))
    std::filesystem::copy_file(SampleDir() / "vxprops.xml", folder / "vxprops.xml");
}

// Lets the requests of the service in folder switch the trace on: a
// "wyvservice.xml" with that setting alone.
inline void AllowRequestTrace(const std::filesystem::path& folder) {
  std::ofstream(folder / "wyvservice.xml") << "<wyvservice><allowrequesttrace>true</allowrequesttrace></wyvservice>";
}

}  // namespace wyvtest
