// The business evaluator over a TDBManager on either test server, with the
// tables of one test in a place of its own: a private schema made the search
// path on PostgreSQL, a private database made the current one on MariaDB.
// Tests run side by side in separate processes, so the place is named after
// the process id.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "business/UMarvoEVAL.h"
#include "data/dbtestkit.h"
#include "metadata/uVxProvider.h"

namespace wyvtest {

class BizDb : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(s);
      db_ = dbkit::Load(s, "pg", "business");
    } else {
      WYV_REQUIRE_MY(s);
      db_ = dbkit::Load(s, "mariadb", "business");
    }
    lib_ = dbkit::LibDir(db_, "-biz");
    m_ = dbkit::Connect(lib_);
    place_ = "h7_biz_" + std::to_string(getpid());
    if (Pg()) {
      Sql("drop schema if exists " + place_ + " cascade");
      Sql("create schema " + place_);
      Sql("set search_path to " + place_ + ", public");
    } else {
      Sql("drop database if exists " + place_);
      Sql("create database " + place_);
      Sql("use " + place_);
    }
    gf().StartPath = (lib_ / "sess1").string() + "/";
    std::filesystem::create_directories(gf().StartPath);
    gf().DoDebug.Msg = [this](std::string_view t) { trace_ += std::string(t) + "\n"; };
    vlx_ = std::make_unique<TVxProvider>(m_.get());
    e_ = std::make_unique<TMarvoEVAL>(vlx_.get(), *m_);
  }
  void TearDown() override {
    e_.reset();
    vlx_.reset();
    if (m_) {
      gf().DoDebug.Msg = [](std::string_view) {};
      try {
        Sql(Pg() ? "drop schema if exists " + place_ + " cascade" : "drop database if exists " + place_);
      } catch (const std::exception&) {
      }
      m_.reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(lib_ / "sess1", ec);
  }

  bool Pg() const { return GetParam() == "pg"; }
  TGeneralFunctions& gf() { return *m_->gf; }
  void Sql(const std::string& sql) {
    auto x = m_->GetXDS();
    x->SqlText(sql);
    x->execsql();
  }
  // The first column of each row, as text.
  std::vector<std::string> Column(const std::string& sql) {
    auto x = m_->GetXDS();
    x->SqlText(sql);
    x->open();
    std::vector<std::string> out;
    for (; !x->eof(); x->next()) out.push_back(x->fieldbyname(x->Fields().at(0).FieldName).AsString());
    return out;
  }
  std::string Call(const std::string& name, const std::vector<std::string>& args = {}) {
    TEvalParams p{};
    for (size_t i = 0; i < args.size(); ++i) p[i] = args[i];
    std::string r = "not written";
    e_->CallFunction(name, p, static_cast<int>(args.size()), r);
    return r;
  }
  // Statements the data layer traced since the last call.
  std::string TakeTrace() {
    std::string t;
    t.swap(trace_);
    return t;
  }

  SampleDb db_;
  std::filesystem::path lib_;
  std::unique_ptr<TDBManager> m_;
  std::unique_ptr<TVxProvider> vlx_;
  std::unique_ptr<TMarvoEVAL> e_;
  std::string place_, trace_;
};

inline std::string EngineName(const ::testing::TestParamInfo<std::string>& i) { return i.param; }

}  // namespace wyvtest
