// Small file helpers shared by the tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace wyvtest {

// The whole content of a file, byte for byte; "" when it cannot be opened.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fixture file below tests/fixtures/.
inline std::string ReadFixture(const std::string& relative) {
  return ReadFile(std::filesystem::path(WYV_FIXTURES_DIR) / relative);
}

}  // namespace wyvtest
