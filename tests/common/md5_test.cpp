// MD5 against RFC 1321 and an independent digest, including the platform's
// habit of not resetting on Final.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "common/MessageDigest_5.h"

namespace {

// Hashes with OpenSSL and writes upper-case hex, high half of each byte first, so that the result
// can be compared directly with AsString.
std::string Reference(const std::string& data) {
  unsigned char md[16];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += d[md[i] >> 4];
    s += d[md[i] & 15];
  }
  return s;
}

// The bytes MD5 appends to a message of n bytes before its last transform.
std::string PaddingOf(std::size_t n) {
  std::size_t index = n % 64;
  // Fills up to 56 bytes modulo 64, which leaves 8 for the length. For n = 3 this gives 53 bytes,
  // and 3 + 53 + 8 = 64; for n = 60 it gives 60, and 60 + 60 + 8 = 128. The result is at least 1
  // (index 55), so pad[0] exists.
  std::string pad(index < 56 ? 56 - index : 120 - index, '\0');
  pad[0] = '\x80';
  std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
  // The bit count goes out lowest byte first: 3 bytes are 24 bits, so the first length byte is
  // 0x18 and the other seven are zero.
  for (int i = 0; i < 8; ++i) pad += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return pad;
}

}  // namespace

TEST(MD5, Rfc1321TestSuite) {
  struct Case {
    const char *in, *digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) {
    auto md5 = NewMD5();
    md5->Update(c.in);
    EXPECT_EQ(md5->AsString(), c.digest) << c.in;
  }
}

TEST(MD5, PaddingBoundariesAndSplitUpdates) {
  // With 55 bytes the marker byte and the length still fit into the same block; from 56 on the
  // padding needs another one. The same edge comes back at 119 and 120, and 64 and 128 end exactly
  // on a block.
  for (std::size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    std::string data;
    // The remainder of 75 keeps the characters between '0' and 'z', so the data is plain ASCII.
    for (std::size_t i = 0; i < n; ++i) data += static_cast<char>('0' + i % 75);
    TMD5 whole;
    whole.Update(data);
    EXPECT_EQ(whole.AsString(), Reference(data)) << n;
    TMD5 split;
    // Pieces of 7 do not divide 64, so a partly filled block has to be carried from one Update to
    // the next and across block edges.
    for (std::size_t i = 0; i < n; i += 7) split.Update(std::string_view(data).substr(i, 7));
    EXPECT_EQ(split.AsString(), Reference(data)) << n;
    TMD5 bytes;
    bytes.Update(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::uint32_t>(n));
    EXPECT_EQ(bytes.AsString(), Reference(data)) << n;
  }
}

TEST(MD5, FinalDoesNotResetSoASecondDigestGoesOnFromThePaddedState) {
  TMD5 md5;
  md5.Update("abc");
  std::string first = md5.AsString();
  std::string second = md5.AsString();
  EXPECT_EQ(first, "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_NE(second, first);
  // The first AsString has fed the padding into the state, which now stands as after a 64-byte
  // message. The second call pads again from there, so it equals the digest of "abc" followed by
  // its own padding.
  EXPECT_EQ(second, Reference("abc" + PaddingOf(3)));
  // Init is what makes the object usable for a new message.
  md5.Init();
  md5.Update("abc");
  EXPECT_EQ(md5.AsString(), first);
}

TEST(MD5, TextIsDigestedAsUtf8AndGuidKeepsDigestOrder) {
  auto md5 = NewMD5();
  md5->Update("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(md5->AsString(), Reference("\xC3\xA9t\xC3\xA9"));
  TMD5 g;
  // This is the digest of no input with hyphens put in. The first three groups are not
  // byte-swapped, as they would be in a GUID stored little-endian.
  EXPECT_EQ(g.AsGUID(), "{D41D8CD9-8F00-B204-E980-0998ECF8427E}");
  EXPECT_EQ(wyv::MD5Hex("abc"), "9098b617171e5464c43a69093fed6963");
}

TEST(SecretCompare, EqualityIgnoresOnlyDigestCase) {
  EXPECT_TRUE(wyv::SecretEquals("s3cret", "s3cret"));
  EXPECT_FALSE(wyv::SecretEquals("s3cret", "s3creT"));
  EXPECT_FALSE(wyv::SecretEquals("s3cret", "s3cre"));
  EXPECT_TRUE(wyv::SecretEquals("", ""));
  EXPECT_TRUE(wyv::DigestEquals("900150983CD24FB0D6963F7D28E17F72", "9098b617171e5464c43a69093fed6963"));
  EXPECT_FALSE(wyv::DigestEquals("900150983CD24FB0D6963F7D28E17F72", "90d3ec88cd651c2a7c2617215c4a0222"));
  // These two characters differ only in bit 0x20, just as upper and lower case letters do, so a
  // fold that sets the bit blindly would call them equal.
  EXPECT_FALSE(wyv::DigestEquals("[", "{"));  // only letters fold
  EXPECT_FALSE(wyv::DigestEquals("ab", "abc"));
}
