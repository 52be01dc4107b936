// A connected TDBManager on the sample application of either test server,
// with the tables the data tests write to. Every test process tells its own
// rows apart by a tag made of its process id.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "data/uDBManager.h"
#include "sampleapp.h"
#include "testenv.h"

namespace dbkit {

// Process 4711 gets "p4711". The manager tests put a dash after it in their row codes, so a
// cleanup by "p4711-%" leaves the rows of process 47110 alone.
inline std::string Tag() { return "p" + std::to_string(::getpid()); }

// A private library folder holding vxapps.xml for project "wyvtest".
inline std::filesystem::path LibDir(const wyvtest::SampleDb& db, const std::string& sub = "") {
  // The same dialect and sub give the same folder within a process, so a second call reuses it. A
  // test that needs another vxapps.xml beside the usual one passes its own sub, as "-relay" does.
  auto dir = std::filesystem::temp_directory_path() /
             ("wyv-data-" + db.dialect + "-" + Tag() + sub);
  std::filesystem::create_directories(dir);
  wyvtest::WriteVxApps(dir, db, "wyvtest");
  return dir;
}

inline void CreateTestTables(const wyvtest::SampleDb& db) {
  if (db.dialect == "pg") {
    wyvtest::PgConn c(db.server, db.server.database);
    // Test processes may create the tables at the same moment, and on PostgreSQL "if not exists"
    // alone can still fail in such a race. The lock belongs to the session, so the unlock must run
    // on this same connection.
    c.Run("select pg_advisory_lock(90417)");
    // The deferred unique key is checked only at commit, which lets a test make the commit itself
    // fail. The numbers 1 to 100 give page three of 25 rows the values 51 to 75.
    c.Run(
        "create table if not exists xdsitems (code varchar(40) primary key, name varchar(100), "
        "qty numeric(12,2), made date, note text, constraint chk_xds_qty check (qty >= 0));"
        "create table if not exists xdsblobs (name varchar(60), caption varchar(60), "
        "blobno integer, made timestamp, props text, img bytea);"
        "create table if not exists xdsnums (n integer primary key);"
        "create table if not exists xdsdeferred (k varchar(40) primary key, v varchar(40), "
        "constraint xdsdeferred_v unique (v) deferrable initially deferred);"
        "insert into xdsnums select g from generate_series(1,100) g on conflict do nothing;"
        "insert into vxconstraints values ('chk_xds_qty', 'Quantity cannot be negative.') "
        "on conflict do nothing;"
        "create or replace function xds_add(a integer, b integer, out s integer, out p integer) "
        "as $$ select a + b, a * b $$ language sql");
    c.Run("select pg_advisory_unlock(90417)");
  } else {
    wyvtest::MyConn c(db.server, db.server.database);
    // MariaDB commits at each DDL statement, so a transaction could not guard this sequence; a
    // named lock stays with the session across them.
    c.Run("select get_lock('xdstables', 60)");
    c.Run(
        "create table if not exists xdsitems (code varchar(40) primary key, name varchar(100), "
        "qty decimal(12,2), made date, note longtext, constraint chk_xds_qty check (qty >= 0))");
    c.Run(
        "create table if not exists xdsblobs (name varchar(60), caption varchar(60), "
        "blobno integer, made datetime, props longtext, img longblob)");
    c.Run("create table if not exists xdsnums (n integer primary key)");
    c.Run("insert ignore into xdsnums select seq from seq_1_to_100");
    c.Run("insert ignore into vxconstraints values ('chk_xds_qty', 'Quantity cannot be negative.')");
    c.Run(
        "create procedure if not exists xds_add(in a int, in b int, out s int, out p int) "
        "begin set s = a + b; set p = a * b; end");
    c.Run("select release_lock('xdstables')");
  }
}

inline wyvtest::SampleDb Load(const wyvtest::ServerEnv& s, const std::string& dialect,
                              const std::string& tag = "data") {
  // The tables come after the sample data because their script also inserts into vxconstraints,
  // which it does not create.
  auto db = dialect == "pg" ? wyvtest::LoadSamplePg(s, tag) : wyvtest::LoadSampleMy(s, tag);
  CreateTestTables(db);
  return db;
}

// A manager connected to project "wyvtest" in service mode.
inline std::unique_ptr<TDBManager> Connect(const std::filesystem::path& lib, bool number = true) {
  auto m = std::make_unique<TDBManager>(lib.string());
  m->gf->IsService = true;
  // The gate test passes false and then calls OpenConnection itself to take its connection number.
  m->remoteOpen = number;
  m->ConnectToDatabase("wyvtest");
  m->gf->connectionname = "wyvtest";
  return m;
}

}  // namespace dbkit
