// Redis access over hiredis: one connection per session context, commands
// sent only as argument vectors (no command text is built from values).
// The connection is plain TCP without TLS, and the password crosses the
// network in clear: the Redis server must sit on a trusted network.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/uVlxError.h"

struct redisContext;
struct redisReply;

namespace wyv {

// A failed connection, an error reply, or a refused key pattern.
class ERedisError : public EVlxError {
 public:
  using EVlxError::EVlxError;
};

inline constexpr int kRedisDefaultPort = 6379;

// Host and port of a server text "host" or "host:port" (split at the first
// ":"; no ":" means port 6379). Raises EConvertError for a port that is not
// a number in 1..65535.
struct TRedisEndpoint {
  std::string host;
  int port = kRedisDefaultPort;
};
TRedisEndpoint ParseRedisHost(std::string_view hostText);

// One connection entry of "redisconns.xml": the child element of the root
// named like the connection, with "host", "port" and "pwd" (coded). Raises
// ERedisError "Redis connection details not available..." when the root has
// no such child; an empty "port" means 6379, a port in "host" wins.
struct TRedisConnection {
  TRedisEndpoint endpoint;
  std::string codedPwd;
};
TRedisConnection FindRedisConnection(pugi::xml_node root, std::string_view name);

// True when a key pattern is limited to a prefix: a non-empty literal text,
// optionally followed by one "*", with no other pattern character
// ("*", "?", "[", "]", "\"). Such patterns can never match every key.
bool IsPrefixPattern(std::string_view pattern);

// One open connection; keys and values are byte strings. Move-only; used by
// one thread at a time. Every call raises ERedisError with the server's or
// the client library's message on failure.
class TRedisClient {
 public:
  // Connects within timeout; commands also time out after it.
  TRedisClient(const std::string& host, int port,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~TRedisClient();
  TRedisClient(TRedisClient&&) noexcept;
  TRedisClient& operator=(TRedisClient&&) noexcept;
  TRedisClient(const TRedisClient&) = delete;
  TRedisClient& operator=(const TRedisClient&) = delete;

  void Auth(std::string_view password);
  void Set(std::string_view key, std::string_view value);
  // Raises when the server does not take the expiry.
  void Expire(std::string_view key, std::int64_t seconds);
  // The value; nullopt when the key is absent.
  std::optional<std::string> Get(std::string_view key);
  // Seconds left; -1 without expiry, -2 for an absent key.
  std::int64_t Ttl(std::string_view key);
  // The keys matching a pattern, each once, walked with SCAN (never KEYS,
  // which stalls the server).
  std::vector<std::string> ScanKeys(std::string_view pattern);
  // Deletes the keys matching a prefix pattern, one DEL per key; answers how
  // many went. Raises ERedisError for a pattern IsPrefixPattern refuses.
  std::int64_t DeleteKeys(std::string_view pattern);

 private:
  struct ReplyFree {
    void operator()(redisReply* r) const;
  };
  using Reply = std::unique_ptr<redisReply, ReplyFree>;
  Reply Command(std::initializer_list<std::string_view> args);
  Reply Command(const std::vector<std::string_view>& args);
  [[noreturn]] void RaiseContextError();
  redisContext* fCtx = nullptr;
};

}  // namespace wyv
