// MD5 digests (RFC 1321) of password texts, API tokens and evaluated values.
// The digest reads as 32 uppercase hexadecimal digits; compare stored digests
// with DigestEquals, which ignores case and takes constant time.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/md5.h>

using TMD5Digest = std::array<std::uint8_t, 16>;

// The digest interface. Final does not reset: a second Final (or AsString,
// AsGUID) goes on from the padded state and answers another value, so each
// digest takes a fresh object or calls Init first. Not thread-safe; one
// object per digest.
class IMD5 {
 public:
  virtual ~IMD5() = default;
  // Starts over: no bytes digested.
  virtual void Init() = 0;
  // Adds length bytes of Input.
  virtual void Update(const std::uint8_t* Input, std::uint32_t Length) = 0;
  // Adds the bytes of a UTF-8 text; an empty text adds nothing.
  virtual void Update(std::string_view Input) = 0;
  // Pads, adds the bit count and answers the state as 16 bytes.
  virtual TMD5Digest Final() = 0;
  // Final as 32 uppercase hexadecimal digits.
  virtual std::string AsString() = 0;
  // Final as "{8-4-4-4-12}" uppercase digits, bytes in digest order.
  virtual std::string AsGUID() = 0;
};

class TMD5 : public IMD5 {
 public:
  TMD5() { Init(); }
  void Init() override;
  void Update(const std::uint8_t* Input, std::uint32_t Length) override;
  void Update(std::string_view Input) override;
  TMD5Digest Final() override;
  std::string AsString() override;
  std::string AsGUID() override;

 private:
  MD5_CTX fContext;
};

// A new, initialised digest; freed with its last reference.
std::shared_ptr<IMD5> NewMD5();

namespace wyv {

// Lowercase hexadecimal MD5 of a UTF-8 text: the form password digests are
// stored and compared in.
std::string MD5Hex(std::string_view text);

// True when both texts are equal, in time that depends only on their
// lengths. For secrets: passwords, keys, tokens.
bool SecretEquals(std::string_view a, std::string_view b);

// True when two hexadecimal digests are equal ignoring letter case, in time
// that depends only on their lengths.
bool DigestEquals(std::string_view a, std::string_view b);

}  // namespace wyv
