// A connected manager on either test server with one table of the test's own,
// for running filtered statements with their bound values.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/dbtestkit.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "service/uWyvIViewFilter.h"

namespace wyvtest {

class FilterDb : public ::testing::TestWithParam<std::string> {
 protected:
  // Makes the table t_ (prefix + process tag) from its column list and rows.
  void Open(const std::string& prefix, const std::string& columns, const std::string& rows) {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(s);
      db_ = dbkit::Load(s, "pg", "service");
    } else {
      WYV_REQUIRE_MY(s);
      db_ = dbkit::Load(s, "mariadb", "service");
    }
    lib_ = dbkit::LibDir(db_, "-" + prefix);
    m_ = dbkit::Connect(lib_);
    t_ = prefix + "_" + dbkit::Tag();
    Sql("drop table if exists " + t_);
    Sql("create table " + t_ + " (" + columns + ")");
    Sql("insert into " + t_ + " values " + rows);
  }
  void TearDown() override {
    if (m_) Sql("drop table if exists " + t_);
  }
  void Sql(const std::string& s) {
    auto x = m_->GetXDS();
    x->SqlText(s);
    x->execsql();
  }
  // The first column of the rows the statement selects with its values bound.
  std::vector<std::string> Rows(const wyv::TIViewFilter& f) {
    auto x = m_->GetXDS();
    x->SqlText(f.sql);
    const TStringList& names = x->GetParamNames();
    const std::vector<std::string> order(names.begin(), names.end());
    for (size_t i = 0; i < order.size(); ++i)
      for (const auto& v : f.vars)
        if (v.name == order[i]) x->AssignParam(static_cast<int>(i), v.value, v.type);
    x->open();
    std::vector<std::string> out;
    for (; !x->eof(); x->next()) out.push_back(x->fieldbyname(x->Fields().at(0).FieldName).AsString());
    return out;
  }

  SampleDb db_;
  std::filesystem::path lib_;
  std::unique_ptr<TDBManager> m_;
  std::string t_;
};

}  // namespace wyvtest
