#include "common/uKeyedDigest.h"

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "common/uFileUtils.h"
#include "common/uVlxError.h"

namespace fs = std::filesystem;

namespace wyv {

namespace {

constexpr std::size_t kSecretBytes = 32;

std::string Hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

[[noreturn]] void Fail(const fs::path& file, const std::string& what) {
  throw EInOutError("The key file " + file.string() + " " + what);
}

std::string Checked(const fs::path& file, std::string secret) {
  if (secret.size() != kSecretBytes) Fail(file, "holds no key");
  return secret;
}

// Writes secret whole to a new file tmp (mode 0600).
bool WriteNew(const fs::path& tmp, const std::string& secret) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < secret.size()) {
    const ssize_t n = ::write(fd, secret.data() + done, secret.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == secret.size() && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

std::string ReadOrMakeSecret(const fs::path& file) {
  if (std::optional<std::string> kept = ReadWholeFile(file)) return Checked(file, std::move(*kept));
  if (errno != ENOENT) Fail(file, "cannot be read: " + std::string(std::strerror(errno)));
  unsigned char bytes[kSecretBytes];
  unsigned char tag[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1 || RAND_bytes(tag, sizeof tag) != 1) Fail(file, "cannot be made: no random bytes");
  const std::string secret(reinterpret_cast<const char*>(bytes), sizeof bytes);
  fs::path tmp = file;
  tmp += "." + Hex(tag, sizeof tag) + ".tmp";
  if (!WriteNew(tmp, secret)) {
    const int err = errno;
    ::unlink(tmp.c_str());
    Fail(file, "cannot be made: " + std::string(std::strerror(err)));
  }
  // The first file linked into place is the one every process keeps.
  const int linked = ::link(tmp.c_str(), file.c_str());
  const int err = errno;
  ::unlink(tmp.c_str());
  if (linked == 0) return secret;
  if (err != EEXIST) Fail(file, "cannot be made: " + std::string(std::strerror(err)));
  std::optional<std::string> kept = ReadWholeFile(file);
  if (!kept) Fail(file, "cannot be read: " + std::string(std::strerror(errno)));
  return Checked(file, std::move(*kept));
}

}  // namespace

std::string KeptSecret(const fs::path& file) {
  static std::mutex mu;
  static std::map<std::string, std::string, std::less<>> had;
  const std::string& key = file.native();
  {
    const std::lock_guard<std::mutex> hold(mu);
    if (auto it = had.find(key); it != had.end()) return it->second;
  }
  std::string secret = ReadOrMakeSecret(file);
  const std::lock_guard<std::mutex> hold(mu);
  // Whoever came first keeps its answer: every caller of a file has the same.
  return had.try_emplace(key, std::move(secret)).first->second;
}

namespace {

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// A context keyed with key, made once per thread and key and keyed again
// with the same key for each digest: looking the algorithms up and keying a
// context anew costs many times the digest of a short text. (A process
// keys with one secret or a few: beyond kKeptKeys a context is made for
// the one digest.)
constexpr std::size_t kKeptKeys = 4;

MacCtx Keyed(std::string_view key) {
  static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!hmac) return nullptr;
  MacCtx made(EVP_MAC_CTX_new(hmac));
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // A null key would mean "the key set before": an empty one is a byte's address.
  static const unsigned char none = 0;
  const auto* bytes = key.empty() ? &none : reinterpret_cast<const unsigned char*>(key.data());
  if (!made || !EVP_MAC_init(made.get(), bytes, key.size(), params)) return nullptr;
  return made;
}

// The digest of text under key into md (n bytes); false when none was made.
bool Digest(std::string_view key, std::string_view text, unsigned char* md, std::size_t size, std::size_t& n) {
  thread_local std::map<std::string, MacCtx, std::less<>> keyed;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto it = keyed.find(key);
  if (it == keyed.end()) {
    MacCtx made = Keyed(key);
    if (!made) return false;
    if (keyed.size() >= kKeptKeys)
      return EVP_MAC_update(made.get(), in, text.size()) && EVP_MAC_final(made.get(), md, &n, size);
    it = keyed.emplace(std::string(key), std::move(made)).first;
  } else if (!EVP_MAC_init(it->second.get(), nullptr, 0, nullptr)) {
    // Keyed again with its own key; one that cannot be is made anew next time.
    keyed.erase(it);
    return false;
  }
  EVP_MAC_CTX* ctx = it->second.get();
  if (EVP_MAC_update(ctx, in, text.size()) && EVP_MAC_final(ctx, md, &n, size)) return true;
  keyed.erase(it);
  return false;
}

}  // namespace

std::string HmacSha256Hex(std::string_view key, std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  std::size_t n = 0;
  if (!Digest(key, text, md, sizeof md, n))
    throw EVlxError("No HMAC-SHA-256 digest could be made");
  return Hex(md, n);
}

}  // namespace wyv
