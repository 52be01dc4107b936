// The storage tests on the real servers: a manager connected to the sample
// application of either server in service mode, and the "sorder" tables in
// a schema (PostgreSQL) or database (MariaDB) of each test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "data/dbtestkit.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "storefixture.h"

namespace storetest {

using Rows = std::vector<std::vector<std::string>>;

class StoreDb : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const bool pg = GetParam() == "pg";
    auto env = wyvtest::ReadServer(pg ? "PG" : "MY");
    if (!env) {
      if (wyvtest::UnderCI()) FAIL() << "server not started";
      GTEST_SKIP() << "server not started; run scripts/test.sh";
    }
    db = pg ? wyvtest::LoadSamplePg(*env, "storage") : wyvtest::LoadSampleMy(*env, "storage");
    static std::atomic<int> serial{0};
    schema = "st" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    std::string ddl = wyvtest::ReadWholeFile(std::filesystem::path(WYV_FIXTURES_DIR) / "storage" /
                                             (pg ? "tables_pg.sql" : "tables_mariadb.sql"));
    Run(TGeneralFunctions::FindAndReplace(ddl, "@S@", schema));
    lib = dbkit::LibDir(db, "-storage");
    m = Manager();
    m->gf->PostAutoGen = false;
    prov = std::make_unique<TVxProvider>(m.get());
    sd = Struct(prov.get(), schema);
  }
  void TearDown() override {
    st.reset();
    sd.reset();
    prov.reset();
    m.reset();
    if (!schema.empty() && !db.dialect.empty()) {
      try {
        Run(db.dialect == "pg" ? "set client_min_messages = warning; drop schema " + schema + " cascade"
                               : "drop database " + schema);
      } catch (const std::exception&) {
      }
    }
  }
  std::unique_ptr<TDBManager> Manager() { return dbkit::Connect(lib); }
  Rows Run(const std::string& sql) { return wyvtest::SampleRows(db, sql); }
  Rows Q(const std::string& sql) { return Run(TGeneralFunctions::FindAndReplace(sql, "S.", schema + ".")); }
  std::string One(const std::string& sql) {
    Rows r = Q(sql);
    return r.empty() || r[0].empty() ? std::string("<none>") : r[0][0];
  }
  // A store on the structure, as a host prepares it.
  std::unique_ptr<TStoreData> NewStore(TStructDef* s = nullptr) {
    auto p = std::make_unique<TStoreData>(s ? s : sd.get(), "sorder");
    Prepare(*p);
    p->SetSiteNo(7);
    return p;
  }
  // The standard new transaction: header, 3 grid rows (amount 10, 20.5,
  // 30), 2 sub-rows under grid row 2, the second header frame.
  void FillNew(TStoreData& s) {
    s.NewTrans = true;
    s.SubmitValue("docno", 1, "D1", "", 0, 0, 0);
    s.SubmitValue("orderdate", 1, "26/12/2026", "", 0, 0, 0);
    s.SubmitValue("remarks", 1, "A", "", 0, 0, 0);
    const char* items[] = {"A", "B", "C"};
    const char* qty[] = {"2.5", "1", "3"};
    const char* amount[] = {"10", "20.5", "30"};
    for (int r = 1; r <= 3; ++r) {
      s.SubmitValue("item", r, items[r - 1], "", 0, 0, 0);
      s.SubmitValue("qty", r, qty[r - 1], "", 0, 0, 0);
      s.SubmitValue("rate", r, "5.00", "", 0, 0, 0);
      s.SubmitValue("amount", r, amount[r - 1], "", 0, 0, 0);
    }
    for (int r = 1; r <= 2; ++r) {
      s.SubmitValue("batchno", r, "B" + std::to_string(r), "", 0, 0, 0);
      s.SubmitValue("bqty", r, "1", "", 0, 0, 0);
      s.SetParentRowNo("batchno", r, 2);
      s.SetParentRowNo("bqty", r, 2);
    }
    s.SubmitValue("sman", 1, "Sam", "", 0, 0, 0);
  }
  // Save and end in one transaction of the manager, as a host does.
  double SaveAndEnd(TStoreData& s, TDBManager& mgr) {
    const std::string name = mgr.Connection->ConnectionName;
    mgr.StartTransaction(name);
    try {
      s.StoreTrans();
      mgr.Commit(name);
    } catch (...) {
      mgr.RollBack(name);
      throw;
    }
    const double id = s.LastSavedRecordId;
    s.EndSave();
    return id;
  }
  // Saves and keeps the store as a loaded one, ready for an edit.
  double SaveKeep(TStoreData& s) {
    const std::string name = m->Connection->ConnectionName;
    m->StartTransaction(name);
    try {
      s.StoreTrans();
      m->Commit(name);
    } catch (...) {
      m->RollBack(name);
      throw;
    }
    s.NewTrans = false;
    s.EndSave();
    return s.LastSavedRecordId;
  }
  double SaveNew(TStoreData& s) {
    FillNew(s);
    return SaveAndEnd(s, *m);
  }

  wyvtest::SampleDb db;
  std::string schema;
  std::filesystem::path lib;
  std::unique_ptr<TDBManager> m;
  std::unique_ptr<TVxProvider> prov;
  std::unique_ptr<TStructDef> sd;
  std::unique_ptr<TStoreData> st;
};

}  // namespace storetest
