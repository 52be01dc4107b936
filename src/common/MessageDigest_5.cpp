// The MD5 compression function is OpenSSL's; the padding is fed through it
// by hand so that Final leaves the object in the padded state, as the
// platform's digest objects do.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "common/MessageDigest_5.h"

#include <openssl/crypto.h>

#include "common/uAES.h"
#include "common/uVlxText.h"

namespace {

std::string Hex(const TMD5Digest& d, std::size_t from, std::size_t to) {
  return StrToHex(std::string_view(reinterpret_cast<const char*>(d.data()) + from, to - from));
}

// Lowest byte first, as MD5 lays out its count and its state: 0x18 becomes 18 00 00 00.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void TMD5::Init() { MD5_Init(&fContext); }

void TMD5::Update(const std::uint8_t* Input, std::uint32_t Length) {
  if (Length != 0) MD5_Update(&fContext, Input, Length);
}

void TMD5::Update(std::string_view Input) {
  if (!Input.empty()) MD5_Update(&fContext, Input.data(), Input.size());
}

// Pads up to 56 bytes past a block boundary and adds the 8-byte bit count, so the last update
// completes a block and A to D hold the digest.
TMD5Digest TMD5::Final() {
  static constexpr std::uint8_t kPadding[64] = {0x80};
  std::uint8_t bits[8];
  // The count has to be saved before the padding goes in, because MD5_Update counts the padding
  // too. Nl and Nh are the low and high halves of the count in bits.
  Put32(bits, fContext.Nl);
  Put32(bits + 4, fContext.Nh);
  // Bytes already in the current block. With 3 the padding is 53 bytes (3 + 53 = 56); with 60 it
  // is 60, reaching 120 and so filling a second block. The length stays within 1 to 64, the size
  // of kPadding.
  std::uint32_t index = (fContext.Nl >> 3) & 0x3F;
  std::uint32_t padLen = index < 56 ? 56 - index : 120 - index;
  MD5_Update(&fContext, kPadding, padLen);
  MD5_Update(&fContext, bits, 8);
  TMD5Digest d;
  Put32(d.data(), fContext.A);
  Put32(d.data() + 4, fContext.B);
  Put32(d.data() + 8, fContext.C);
  Put32(d.data() + 12, fContext.D);
  return d;
}

std::string TMD5::AsString() {
  TMD5Digest d = Final();
  return Hex(d, 0, 16);
}

std::string TMD5::AsGUID() {
  TMD5Digest d = Final();
  return "{" + Hex(d, 0, 4) + "-" + Hex(d, 4, 6) + "-" + Hex(d, 6, 8) + "-" + Hex(d, 8, 10) + "-" +
         Hex(d, 10, 16) + "}";
}

std::shared_ptr<IMD5> NewMD5() { return std::make_shared<TMD5>(); }

namespace wyv {

std::string MD5Hex(std::string_view text) {
  TMD5 md5;
  md5.Update(text);
  return LowerCase(md5.AsString());
}

bool SecretEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty texts are settled first, as their data pointers may be null.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool DigestEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folding ASCII letters to lower case without branches on the data.
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Below 'A' the subtraction wraps to a huge unsigned value, so the test holds for A to Z alone
    // and adds 32, the bit between the cases: 'F' (70) becomes 'f' (102).
    unsigned char xl = x | static_cast<unsigned char>((static_cast<unsigned>(x - 'A') < 26u) << 5);
    unsigned char yl = y | static_cast<unsigned char>((static_cast<unsigned>(y - 'A') < 26u) << 5);
    diff |= static_cast<unsigned char>(xl ^ yl);
  }
  return diff == 0;
}

}  // namespace wyv
