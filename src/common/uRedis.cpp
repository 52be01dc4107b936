/*
 * Reads a Redis endpoint from XML settings and runs commands over one hiredis connection. Host and
 * port text is validated by one parser, whichever element it came from. The client's operations
 * all pass through Command, which turns a dead connection or an error reply into ERedisError, so
 * each operation checks just the reply type it expects. Deleting by pattern first checks the
 * pattern, then collects the matching keys, then removes them one by one.
 */
#include "common/uRedis.h"

#include <hiredis/hiredis.h>

#include <sys/time.h>

#include <unordered_set>
#include <utility>

namespace wyv {

TRedisEndpoint ParseRedisHost(std::string_view hostText) {
  TRedisEndpoint ep;
  std::size_t colon = hostText.find(':');
  if (colon == std::string_view::npos) {
    ep.host = std::string(hostText);
    return ep;
  }
  ep.host = std::string(hostText.substr(0, colon));
  std::string_view port = hostText.substr(colon + 1);
  long v = 0;
  // Five characters are enough for 65535 and keep v far from overflow; 70000 passes here and fails
  // the range check below.
  bool ok = !port.empty() && port.size() <= 5;
  // The comma expression updates v and yields true, so the first character that is not a digit
  // stops the arithmetic for the rest.
  for (char c : port) ok = ok && c >= '0' && c <= '9' && (v = v * 10 + (c - '0'), true);
  if (!ok || v < 1 || v > 65535) throw EConvertError("'" + std::string(port) + "' is not a valid integer value");
  ep.port = static_cast<int>(v);
  return ep;
}

TRedisConnection FindRedisConnection(pugi::xml_node root, std::string_view name) {
  pugi::xml_node entry;
  // Names are compared exactly and the first match ends the loop, so a later element with the same
  // name is ignored.
  if (!name.empty())
    for (pugi::xml_node c = root.first_child(); c && !entry; c = c.next_sibling())
      if (c.type() == pugi::node_element && name == c.name()) entry = c;
  if (!entry) throw ERedisError("Redis connection details not available...");
  TRedisConnection conn;
  std::string host = entry.child("host").text().get();
  std::string port = entry.child("port").text().get();
  if (host.find(':') != std::string::npos) {
    conn.endpoint = ParseRedisHost(host);
  } else {
    // Joining the two sends the port element through the same check: "db" and "6380" become
    // "db:6380".
    conn.endpoint = ParseRedisHost(port.empty() ? host : host + ":" + port);
  }
  conn.codedPwd = entry.child("pwd").text().get();
  return conn;
}

bool IsPrefixPattern(std::string_view pattern) {
  // Just one star is removed, so "a**" still holds a star and is refused, and "*" alone becomes
  // empty and is refused.
  if (!pattern.empty() && pattern.back() == '*') pattern.remove_suffix(1);
  if (pattern.empty()) return false;
  return pattern.find_first_of("*?[]\\") == std::string_view::npos;
}

void TRedisClient::ReplyFree::operator()(redisReply* r) const { freeReplyObject(r); }

TRedisClient::TRedisClient(const std::string& host, int port, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The remainder goes into microseconds: 2500 ms gives 2 s and 500000 us.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  fCtx = redisConnectWithTimeout(host.c_str(), port, tv);
  if (!fCtx) throw ERedisError("Redis connection could not be allocated");
  if (fCtx->err) {
    // The message is built before redisFree, because errstr lives inside the context. The context
    // is freed here since no destructor runs for a constructor that throws.
    std::string msg = "Redis connection to " + host + ":" + std::to_string(port) + " failed: " + fCtx->errstr;
    redisFree(fCtx);
    fCtx = nullptr;
    throw ERedisError(msg);
  }
  // The connect timeout does not cover later reads and writes, so it is set again for commands.
  redisSetTimeout(fCtx, tv);
}

TRedisClient::~TRedisClient() {
  if (fCtx) redisFree(fCtx);
}

TRedisClient::TRedisClient(TRedisClient&& o) noexcept : fCtx(std::exchange(o.fCtx, nullptr)) {}

TRedisClient& TRedisClient::operator=(TRedisClient&& o) noexcept {
  // Without this check a self-move would free the connection it is meant to keep.
  if (this != &o) {
    if (fCtx) redisFree(fCtx);
    fCtx = std::exchange(o.fCtx, nullptr);
  }
  return *this;
}

void TRedisClient::RaiseContextError() {
  // A moved-from client has a null context, which gets the fixed text.
  std::string msg = fCtx && fCtx->err ? fCtx->errstr : "Redis connection is closed";
  throw ERedisError("Redis command failed: " + msg);
}

TRedisClient::Reply TRedisClient::Command(std::initializer_list<std::string_view> args) {
  return Command(std::vector<std::string_view>(args));
}

// Lengths travel beside the pointers, so values may hold blanks or zero bytes. The viewed texts
// must stay alive until the call returns.
TRedisClient::Reply TRedisClient::Command(const std::vector<std::string_view>& args) {
  if (!fCtx) RaiseContextError();
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  argv.reserve(args.size());
  lens.reserve(args.size());
  for (std::string_view a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  Reply r(static_cast<redisReply*>(
      redisCommandArgv(fCtx, static_cast<int>(argv.size()), argv.data(), lens.data())));
  if (!r) RaiseContextError();
  if (r->type == REDIS_REPLY_ERROR) throw ERedisError(std::string(r->str, r->len));
  return r;
}

void TRedisClient::Auth(std::string_view password) { Command({"AUTH", password}); }

void TRedisClient::Set(std::string_view key, std::string_view value) { Command({"SET", key, value}); }

void TRedisClient::Expire(std::string_view key, std::int64_t seconds) {
  std::string s = std::to_string(seconds);
  Reply r = Command({"EXPIRE", key, s});
  // EXPIRE answers 0 when the key does not exist.
  if (r->type == REDIS_REPLY_INTEGER && r->integer == 0)
    throw ERedisError("Redis did not set the expiry of " + std::string(key));
}

std::optional<std::string> TRedisClient::Get(std::string_view key) {
  Reply r = Command({"GET", key});
  if (r->type == REDIS_REPLY_NIL) return std::nullopt;
  if (r->type != REDIS_REPLY_STRING) throw ERedisError("Redis answered GET of " + std::string(key) + " with no text");
  return std::string(r->str, r->len);
}

std::int64_t TRedisClient::Ttl(std::string_view key) {
  Reply r = Command({"TTL", key});
  return r->type == REDIS_REPLY_INTEGER ? r->integer : -2;
}

std::vector<std::string> TRedisClient::ScanKeys(std::string_view pattern) {
  std::vector<std::string> keys;
  // SCAN may hand out a key more than once (while the server rehashes);
  // each key is answered once, so that counts stay true.
  std::unordered_set<std::string> seen;
  std::string cursor = "0";
  do {
    // COUNT is a hint: a batch may be empty while the walk is unfinished, so the cursor alone ends
    // the loop.
    Reply r = Command({"SCAN", cursor, "MATCH", pattern, "COUNT", "1000"});
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 2 || r->element[0]->type != REDIS_REPLY_STRING ||
        r->element[1]->type != REDIS_REPLY_ARRAY)
      throw ERedisError("Redis answered SCAN with an unexpected reply");
    // The cursor is copied because the reply that holds it is freed at the end of each pass.
    cursor.assign(r->element[0]->str, r->element[0]->len);
    const redisReply* batch = r->element[1];
    for (std::size_t i = 0; i < batch->elements; ++i) {
      std::string k(batch->element[i]->str, batch->element[i]->len);
      if (seen.insert(k).second) keys.push_back(std::move(k));
    }
  } while (cursor != "0");
  return keys;
}

std::int64_t TRedisClient::DeleteKeys(std::string_view pattern) {
  if (!IsPrefixPattern(pattern))
    throw ERedisError("Redis keys are deleted only by a prefix pattern, not by \"" + std::string(pattern) + "\"");
  std::vector<std::string> keys = ScanKeys(pattern);
  std::int64_t deleted = 0;
  // A key that vanished since the scan adds 0. An error midway raises with the earlier keys
  // already deleted.
  for (const std::string& k : keys) {
    Reply r = Command({"DEL", k});
    if (r->type == REDIS_REPLY_INTEGER) deleted += r->integer;
  }
  return deleted;
}

}  // namespace wyv
