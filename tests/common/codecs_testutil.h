// A private temporary folder per test, removed afterwards.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace wyvtest {

// Makes an empty folder named after the tag, the process id and the running test, clearing
// leftovers first; call it inside a test, since it reads the current test's name.
inline std::filesystem::path FreshTestFolder(const std::string& tag) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("wyv-" + tag + "-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace wyvtest
