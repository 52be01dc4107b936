// The kept secret (made once, whoever asks first, readable by its owner
// only) and the HMAC-SHA-256 under it.
#include "common/uKeyedDigest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/uVlxError.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

TEST(KeyedDigest, HmacSha256OfTheKnownVectors) {
  EXPECT_EQ(wyv::HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(wyv::HmacSha256Hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_NE(wyv::HmacSha256Hex("a", "k"), wyv::HmacSha256Hex("b", "k"));
  // A key used again answers as the first time, whatever came between,
  // also after more keys than are kept keyed; no key is the empty key.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 6; ++k) wyv::HmacSha256Hex("key" + std::to_string(k), "text");
    EXPECT_EQ(wyv::HmacSha256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  }
  EXPECT_EQ(wyv::HmacSha256Hex(std::string_view(), ""), wyv::HmacSha256Hex("", ""));
}

// Threads asking at once for a secret that is not there yet all get the one
// placed first; it is owner-only, and nothing else is left in the folder.
TEST(KeyedDigest, ASecretIsMadeOnceWhoeverAsksFirst) {
  const fs::path root = wyvtest::FreshTestFolder("keyed");
  const fs::path file = root / "k.key";
  std::vector<std::string> got(8);
  std::vector<std::thread> ts;
  for (std::size_t i = 0; i < got.size(); ++i) ts.emplace_back([&, i] { got[i] = wyv::KeptSecret(file); });
  for (auto& t : ts) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(got[0].size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
  EXPECT_EQ(wyv::KeptSecret(file), got[0]) << "read again, not made again";
  // once had, the secret is answered without its file: never made again
  fs::remove(file);
  EXPECT_EQ(wyv::KeptSecret(file), got[0]);
  EXPECT_FALSE(fs::exists(file));
  // a file that holds no secret is a failure, never replaced
  std::ofstream(root / "short.key") << "abc";
  EXPECT_THROW(wyv::KeptSecret(root / "short.key"), EInOutError);
  EXPECT_THROW(wyv::KeptSecret(root / "missing" / "k.key"), EInOutError);
  fs::remove_all(root);
}

}  // namespace
