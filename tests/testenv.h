// Where the tests find the private database and cache servers that
// scripts/test.sh starts. A test that needs a server calls one of the
// Require* helpers: without the server's variables it skips, except under
// CI=true, where it fails so that a missing server can never pass unseen.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace wyvtest {

struct ServerEnv {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string database;
};

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

inline bool UnderCI() {
  std::string ci = Env("CI");
  return ci == "true" || ci == "1";
}

// Reads WYV_<prefix>_HOST, _PORT, _USER, _PASSWORD and _DB.
inline std::optional<ServerEnv> ReadServer(const std::string& prefix) {
  std::string port = Env(("WYV_" + prefix + "_PORT").c_str());
  if (port.empty()) return std::nullopt;
  ServerEnv s;
  s.host = Env(("WYV_" + prefix + "_HOST").c_str());
  if (s.host.empty()) s.host = "127.0.0.1";
  s.port = std::atoi(port.c_str());
  s.user = Env(("WYV_" + prefix + "_USER").c_str());
  s.password = Env(("WYV_" + prefix + "_PASSWORD").c_str());
  s.database = Env(("WYV_" + prefix + "_DB").c_str());
  return s;
}

// A private, empty temporary folder for the running test: the tag, the
// process and the test's name ("/" of a parameterised name read "_").
inline std::filesystem::path FreshTestFolder(const std::string& tag) {
  namespace fs = std::filesystem;
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : test)
    if (c == '/') c = '_';
  fs::path dir = fs::temp_directory_path() / ("wyv-" + tag + "-" + std::to_string(::getpid()) + "-" + test);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace wyvtest

// Use inside a TEST body or SetUp: binds `var` to the server's settings, or
// skips (fails under CI) when the server is not there.
#define WYV_REQUIRE_SERVER(var, prefix)                                          \
  auto var##_opt = ::wyvtest::ReadServer(prefix);                                \
  if (!var##_opt) {                                                              \
    if (::wyvtest::UnderCI()) {                                                  \
      FAIL() << "server " prefix " not started (WYV_" prefix "_PORT unset)";     \
    } else {                                                                     \
      GTEST_SKIP() << "server " prefix " not started; run scripts/test.sh";      \
    }                                                                            \
  }                                                                              \
  const ::wyvtest::ServerEnv& var = *var##_opt

#define WYV_REQUIRE_PG(var) WYV_REQUIRE_SERVER(var, "PG")
#define WYV_REQUIRE_MY(var) WYV_REQUIRE_SERVER(var, "MY")
#define WYV_REQUIRE_REDIS(var) WYV_REQUIRE_SERVER(var, "REDIS")
