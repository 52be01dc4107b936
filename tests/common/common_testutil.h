// Small helpers of the shared-utilities tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace wyvtest {

// A fresh, empty folder below the system's temporary folder, named after the
// test and the process; the test removes it when done.
inline std::filesystem::path TempDir(const char* name) {
  auto d = std::filesystem::temp_directory_path() /
           ("wyv-common-" + std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace wyvtest
