// The fixture of the view-engine tests that run on both test databases:
// the sample application loaded into the PostgreSQL ("pg") or MariaDB
// ("mariadb") server, and a fresh library folder with its vxapps.xml per
// test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "sampleapp.h"

namespace wyvtest {

class SampleDbTest : public ::testing::TestWithParam<std::string> {
 protected:
  // prefix names the test's folder below the temporary directory.
  explicit SampleDbTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = LoadSamplePg(pg, "viewengine");
    } else {
      WYV_REQUIRE_MY(my);
      db = LoadSampleMy(my, "viewengine");
    }
    dir = std::filesystem::temp_directory_path() /
          (prefix_ + std::to_string(getpid()) + "-" + GetParam() + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    WriteVxApps(dir, db);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  SampleDb db;
  std::filesystem::path dir;

 private:
  std::string prefix_;
};

}  // namespace wyvtest
