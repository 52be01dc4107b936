// Every kept input of each fuzz target (its seeds, and each crash found
// once, kept as a regression input) goes through the target again.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzztargets.h"
#include "testfiles.h"

namespace fs = std::filesystem;

TEST(FuzzReplay, EveryKeptInputPassesItsTarget) {
  wyvfuzz::FailureHandler() = [](const std::string& what) { throw std::logic_error(what); };
  for (const auto& t : wyvfuzz::kTargets) {
    const fs::path dir = fs::path(WYV_FUZZ_INPUTS) / t.name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::size_t inputs = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::string bytes = wyvtest::ReadFile(e.path());
      EXPECT_NO_THROW(t.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) << e.path();
      ++inputs;
    }
    EXPECT_GT(inputs, 0u) << t.name << " has no seeds";
  }
  wyvfuzz::FailureHandler() = nullptr;
}
