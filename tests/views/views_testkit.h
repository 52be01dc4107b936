// What the view-definition tests share: the "inv" structure and list view of
// tests/fixtures/views, a provider on a recording session for the dialects no
// test server runs, and a request's objects on the sample database of either
// test server with the fixture's tables and rows loaded once per database.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "data/recordingsession.h"
#include "sampleapp.h"
#include "structure/uStructDef.h"
#include "views/uiViewXML.h"
#include "testfiles.h"

namespace viewkit {

namespace fs = std::filesystem;

inline fs::path Fixture(const std::string& name) { return fs::path(WYV_FIXTURES_DIR) / "views" / name; }
inline std::string FixtureText(const std::string& name) { return wyvtest::ReadWholeFile(Fixture(name)); }

inline TXMLDocumentRef ParseXml(const std::string& text) {
  auto d = std::make_shared<pugi::xml_document>();
  if (!d->load_string(text.c_str())) throw std::runtime_error("bad test XML");
  return d;
}
inline TXMLDocumentRef FixtureXml(const std::string& name) { return ParseXml(FixtureText(name)); }

inline std::string Raw(const pugi::xml_node& n) {
  std::ostringstream s;
  n.print(s, "", pugi::format_raw);
  return s.str();
}

// A name part no other run shares (process and start time, digits only).
inline const std::string& RunSuffix() {
  static const std::string s = [] {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return std::to_string(getpid()) + "_" + std::to_string(us % 1000000);
  }();
  return s;
}

struct Dialect {
  std::string dbtype, driver, datestring;
};
const Dialect kMsSql{"ms sql", "ado", "CONVERT(VARCHAR(23), ':value', 101)"};
const Dialect kOracle{"oracle", "dbx", "to_date(':value','dd/mm/yyyy hh24:mi:ss')"};
const Dialect kAccess{"access", "ado", "format(':value', 'dd/mm/yyyy hh:nn:ss')"};

// A provider over a session that runs nothing and records what it is sent;
// every query answers no rows (so the "transid" column probe succeeds).
struct Recorder {
  std::vector<dbkit::Sent> sent;
  TConnection con;
  dbkit::RecordingSession* session = nullptr;
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TVxProvider> p;
  std::vector<std::string> trace;
  explicit Recorder(const Dialect& d) {
    con.ConnectionName = "wyvtest";
    con.DbType = d.dbtype;
    con.Driver = d.driver;
    auto s = std::make_unique<dbkit::RecordingSession>(&sent);
    session = s.get();
    con.db = std::move(s);
    dbm = std::make_unique<TDBManager>();
    dbm->Connection = &con;
    TGeneralFunctions& gf = *dbm->gf;
    gf.IsService = true;
    gf.dbase = d.dbtype;
    gf.SQLLower = d.dbtype == "access" ? "lcase" : "lower";
    gf.DbDateString = d.datestring;
    gf.SetDateFormat('/', "dd/mm/yyyy");
    gf.DoDebug.Msg = [this](std::string_view m) { trace.emplace_back(m); };
    p = std::make_unique<TVxProvider>(dbm.get());
  }
  ~Recorder() {
    p.reset();
    dbm->Connection = nullptr;
    dbm.reset();
  }
  TGeneralFunctions& gf() { return *dbm->gf; }
};

// Runs fn while holding a server-side lock of that name on the database
// (other test processes wait for it).
template <class Fn>
void WithServerLock(const wyvtest::SampleDb& db, const std::string& lock, Fn fn) {
  auto held = [&](auto& c, const std::string& take, const std::string& release) {
    c.Run(take);
    try {
      fn(c);
    } catch (...) {
      c.Run(release);
      throw;
    }
    c.Run(release);
  };
  if (db.dialect == "pg") {
    wyvtest::PgConn c(db.server, db.server.database);
    held(c, "select pg_advisory_lock(hashtext('" + lock + "'))", "select pg_advisory_unlock(hashtext('" + lock + "'))");
  } else {
    wyvtest::MyConn c(db.server, db.server.database);
    held(c, "select get_lock('" + lock + "', 120)", "select release_lock('" + lock + "')");
  }
}

// The sample database of a dialect ("pg" or "mariadb") with the fixture's
// tables and rows, loaded once per database under a server-side lock.
inline wyvtest::SampleDb LoadViewsDb(const wyvtest::ServerEnv& s, const std::string& dialect,
                                     const std::string& tag = "views") {
  wyvtest::SampleDb db = dialect == "pg" ? wyvtest::LoadSamplePg(s, tag) : wyvtest::LoadSampleMy(s, tag);
  const std::string script = FixtureText(dialect == "pg" ? "views_pg.sql" : "views_mariadb.sql");
  const std::string loaded =
      dialect == "pg" ? "select 1 from pg_tables where tablename = 'wyv_views_loaded'"
                      : "select 1 from information_schema.tables where table_schema = database() and "
                        "table_name = 'wyv_views_loaded'";
  WithServerLock(db, "wyv_views_fixture", [&](auto& c) {
    if (c.Run(loaded).empty()) {
      c.Run(script);
      c.Run("create table wyv_views_loaded (n integer)");
    }
  });
  return db;
}

// One request's objects on a loaded database: the manager connected to
// project "wyvdemo" through the library folder's "vxapps.xml", the provider,
// and the trace lines.
struct Request {
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TVxProvider> p;
  TGeneralFunctions* gf = nullptr;
  std::vector<std::string> trace;
  Request(const fs::path& lib, const fs::path& work, const std::string& user) {
    dbm = std::make_unique<TDBManager>(lib.string());
    dbm->gf->IsService = true;
    dbm->ConnectToDatabase("wyvdemo");
    gf = dbm->gf;
    gf->connectionname = "wyvdemo";
    gf->username = user;
    gf->StartPath = work.string();
    gf->AppName = "wyvdemo";
    gf->SetDateFormat('/', "dd/mm/yyyy");
    gf->DoDebug.Msg = [this](std::string_view m) { trace.emplace_back(m); };
    p = std::make_unique<TVxProvider>(dbm.get());
  }
  ~Request() {
    p.reset();
    dbm.reset();
  }
};

// The "inv" structure loaded through provider p.
inline std::unique_ptr<TStructDef> InvStructure(TVxProvider* p) {
  return std::make_unique<TStructDef>(p, "inv", "Invoices", "", FixtureText("inv.xml"));
}

// s as an SQL literal of the test's own statements (names without backslashes).
inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

inline std::string FindReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The list view "inv" as the editor stores it: every property of each
// node's section, the template's default where the fixture gives none.
inline TXMLDocumentRef StoredInvListView() {
  auto l = FixtureXml("inv_lview.xml");
  TiViewXML t;
  TXMLDocumentRef blank = t.ConstructXML();
  for (pugi::xml_node c : l->document_element().children())
    for (pugi::xml_node prop : blank->document_element().child(c.attribute("cat").value()).children())
      if (!c.child(prop.name())) c.append_child(prop.name()).text().set(prop.text().get());
  return l;
}

// The structure "inv" and its shared list view "inv" stored through the
// provider, once per database, under a server-side lock.
inline void StoreInvDefinitions(const wyvtest::SampleDb& db, TVxProvider& p) {
  auto store = [&p] {
    if (!p.GetStructure("tstructs", "inv", "", "")->document_element().first_child()) {
      auto s = FixtureXml("inv.xml");
      p.SetStructure("tstructs", "inv", "Invoices", *s, false);
    }
    if (!p.GetStructure("lviews", "inv", "", "", "all")->document_element().first_child()) {
      auto l = StoredInvListView();
      p.SetStructure("lviews", "inv", "Invoices", "all", *l, false);
    }
  };
  WithServerLock(db, "wyv_views_inv", [&store](auto&) { store(); });
}

// A test on both servers: the parameter names the dialect.
class OnServers : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = LoadViewsDb(pg, "pg");
    } else {
      WYV_REQUIRE_MY(my);
      db = LoadViewsDb(my, "mariadb");
    }
    dir = fs::temp_directory_path() /
          ("wyv-views-" + GetParam() + "-" + RunSuffix() + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    wyvtest::WriteVxApps(dir, db);
    r = std::make_unique<Request>(dir, dir, "admin");
  }
  void TearDown() override {
    r.reset();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    return wyvtest::SampleRows(db, sql);
  }
  wyvtest::SampleDb db;
  fs::path dir;
  std::unique_ptr<Request> r;
};

}  // namespace viewkit
