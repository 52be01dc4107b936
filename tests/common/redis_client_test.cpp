// The Redis client against the private test server (password set).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/uRedis.h"
#include "testenv.h"

using wyv::TRedisClient;

namespace {

// The process id keeps test programs running at the same time on one server apart, and the test
// name keeps the tests of one program apart.
std::string Prefix(const char* test) { return "wyvtest:" + std::to_string(::getpid()) + ":" + test + ":"; }

// The server asks for a password, so Auth has to come before other commands on a new connection.
TRedisClient Connect(const wyvtest::ServerEnv& rd) {
  TRedisClient c(rd.host, rd.port);
  c.Auth(rd.password);
  return c;
}

}  // namespace

TEST(RedisHostText, SplitsAtTheFirstColon) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  } cases[] = {{"cache.local", "cache.local", 6379}, {"cache.local:6380", "cache.local", 6380},
               {"10.0.0.5:1", "10.0.0.5", 1}};
  // A text without a port gets 6379, the usual Redis port.
  for (const Case& c : cases) {
    wyv::TRedisEndpoint ep = wyv::ParseRedisHost(c.text);
    EXPECT_EQ(ep.host, c.host);
    EXPECT_EQ(ep.port, c.port);
  }
  // Refused are an empty port, letters, numbers outside 1 to 65535, and digits with a space in
  // them, which must not be read as 63.
  for (const char* bad : {"h:", "h:abc", "h:70000", "h:0", "h:63 79"})
    EXPECT_THROW(wyv::ParseRedisHost(bad), EConvertError) << bad;
}

TEST(RedisKeyPattern, OnlyPrefixesMayDelete) {
  // A pattern may be plain text or text with one star at its very end. A star alone would match
  // every key in the database, so it is refused along with the other wildcards.
  for (const char* ok : {"session:", "session:*", "abc", "a"}) EXPECT_TRUE(wyv::IsPrefixPattern(ok)) << ok;
  for (const char* bad : {"", "*", "**", "a*b", "a?", "a[bc]*", "a\\*", "*abc"})
    EXPECT_FALSE(wyv::IsPrefixPattern(bad)) << bad;
}

TEST(RedisClient, SetExpireGetAndMissingKeys) {
  WYV_REQUIRE_REDIS(rd);
  TRedisClient c = Connect(rd);
  std::string p = Prefix("set");
  // The explicit length keeps the NUL inside the value; without it the string would end after "a".
  std::string binary("a\0b\xFF", 4);
  c.Set(p + "k", binary);
  c.Expire(p + "k", 1200);
  EXPECT_EQ(c.Ttl(p + "k"), 1200);
  EXPECT_EQ(c.Get(p + "k"), binary);
  // An absent key gives nullopt, which a caller can tell from a stored empty value.
  EXPECT_EQ(c.Get(p + "absent"), std::nullopt);
  EXPECT_THROW(c.Expire(p + "absent", 10), wyv::ERedisError);
  c.DeleteKeys(p + "*");
}

TEST(RedisClient, ScansAndDeletesByPrefixOnly) {
  WYV_REQUIRE_REDIS(rd);
  TRedisClient c = Connect(rd);
  std::string p = Prefix("scan");
  for (int i = 0; i < 2500; ++i) c.Set(p + std::to_string(i), "v");
  // The star here is part of the key, so the later delete has to treat found keys as plain names.
  // With the 2500 numbered keys it makes the 2501 counted below.
  c.Set(p + "x*y", "literal star");
  c.Set(Prefix("other") + "keep", "v");
  EXPECT_EQ(c.ScanKeys(p + "*").size(), 2501u);
  EXPECT_THROW(c.DeleteKeys("*"), wyv::ERedisError);
  EXPECT_THROW(c.DeleteKeys(p + "1*2"), wyv::ERedisError);
  EXPECT_EQ(c.ScanKeys(p + "*").size(), 2501u) << "a refused pattern deletes nothing";
  // Keys such as "10" and "1999" also begin with this text but must stay: without a trailing star
  // exactly one key goes, leaving 2500.
  EXPECT_EQ(c.DeleteKeys(p + "1"), 1);  // a literal key is a prefix of itself only
  EXPECT_EQ(c.DeleteKeys(p + "*"), 2500);
  EXPECT_EQ(c.ScanKeys(p + "*").size(), 0u);
  EXPECT_EQ(c.Get(Prefix("other") + "keep"), "v");
  c.DeleteKeys(Prefix("other") + "*");
}

TEST(RedisClient, FailuresCarryTheirReason) {
  WYV_REQUIRE_REDIS(rd);
  TRedisClient c(rd.host, rd.port);
  // A try block is used because the server's own error word has to be found in the message. The
  // client stays unauthenticated after it, which the Get below depends on.
  try {
    c.Auth("wrong password");
    FAIL() << "a wrong password must be refused";
  } catch (const wyv::ERedisError& e) {
    EXPECT_NE(std::string(e.what()).find("WRONGPASS"), std::string::npos) << e.what();
  }
  EXPECT_THROW(c.Get("k"), wyv::ERedisError);  // not authenticated
  // The constructor itself connects, so a refused connection shows up here and not at the first
  // command.
  EXPECT_THROW(TRedisClient("127.0.0.1", 1), wyv::ERedisError);
}
