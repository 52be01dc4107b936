// The common fixture of the engine tests on the sample application: the
// test parameter names the server ("pg" or "my"), the sample is loaded there
// and a fresh library folder with its vxapps.xml is made per test and
// removed after it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "sampleapp.h"

namespace wyvtest {

class SampleEngineTest : public ::testing::TestWithParam<std::string> {
 protected:
  // prefix names the folder ("wyv-<prefix>-<pid>-<server>-<test>").
  explicit SampleEngineTest(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = LoadSamplePg(pg, "viewengine");
    } else {
      WYV_REQUIRE_MY(my);
      db = LoadSampleMy(my, "viewengine");
    }
    dir = std::filesystem::temp_directory_path() /
          ("wyv-" + std::string(prefix_) + "-" + std::to_string(getpid()) + "-" + GetParam() + "-" +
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
  const char* prefix_;
};

}  // namespace wyvtest
