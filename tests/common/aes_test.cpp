// The AES block layer against FIPS-197 and the stored text form of values.
#include <gtest/gtest.h>

#include <string>

#include "common/uAES.h"
#include "common/uAESFieldCrypt.h"
#include "common/uElAES.h"

namespace {

// Pins the AES code at three levels: single blocks, the hexadecimal text form and the field values
// built on it. FromHex and ToHex carry test data between hex text and the fixed-size arrays of the
// block functions. A text is stored as its length followed by whole encrypted blocks, and decoding
// at that level returns the blocks with their padding. The field functions on top choose by type
// letter what to encrypt, and hand back the stored value when it cannot be decrypted.
template <class A>
A FromHex(const std::string& hex) {
  A a{};
  std::string bytes = HexToStr(hex);
  // Nothing checks the size here: the hex text must not hold more bytes than A, and a shorter one
  // leaves zeros at the end.
  std::copy(bytes.begin(), bytes.end(), a.begin());
  return a;
}

std::string ToHex(const TAESBuffer& b) {
  return StrToHex(std::string(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Of these 32 characters only the first 16 take effect as the key.
const std::string kKey = "0123456789ABCDEF0123456789ABCDEF";

}  // namespace

TEST(AESBlock, MatchesFips197Vectors) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69C4E0D86A7B0430D8CDB78070B4C55A"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841D02DC09FBDC118597196A0B32"},
  };
  for (const Case& c : cases) {
    auto key = FromHex<TAESKey128>(c.key);
    auto plain = FromHex<TAESBuffer>(c.plain);
    TAESBuffer enc = EncryptAES(plain, key);
    EXPECT_EQ(ToHex(enc), c.cipher);
    EXPECT_EQ(DecryptAES(enc, key), plain);
  }
}

TEST(AESText, FramesLengthThenZeroPaddedBlocks) {
  // The key text's characters are the key bytes: here those of FIPS-197.
  std::string keyText = HexToStr("000102030405060708090a0b0c0d0e0f");
  std::string plain = HexToStr("00112233445566778899aabbccddeeff");
  // The length 16 is written as four bytes, lowest first, giving 10000000 in hex; a text of
  // exactly one block gets no extra padding block.
  EXPECT_EQ(AESEncryptString(plain, keyText), "10000000" "69C4E0D86A7B0430D8CDB78070B4C55A");

  struct Case {
    std::size_t n, digits;
  } sizes[] = {{1, 40}, {3, 40}, {15, 40}, {16, 40}, {17, 72}, {32, 72}, {33, 104}};
  for (const Case& c : sizes) {
    std::string text(c.n, 'x');
    std::string hex = AESEncryptString(text, kKey);
    // 8 digits of length plus 32 for each block begun: 17 bytes take two blocks, 8 + 64 = 72.
    EXPECT_EQ(hex.size(), c.digits) << c.n;
    std::string back = AESDecryptString(hex, kKey);
    // The stored length does not shorten the result: 17 bytes come back as 32, and the zeros are
    // left to the caller.
    EXPECT_EQ(back.size() % 16, 0u);
    EXPECT_EQ(back.substr(0, c.n), text);
    EXPECT_EQ(back.find_first_not_of('\0', c.n), std::string::npos) << "padding is zeros";
  }
  std::string three = AESEncryptString("abc", kKey);
  EXPECT_EQ(three.substr(0, 8), "03000000");
  EXPECT_EQ(AESDecryptString(three, kKey), std::string("abc") + std::string(13, '\0'));
  EXPECT_EQ(three.find_first_of("abcdef"), std::string::npos) << "encryption writes upper case";
  std::string lower = three;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(AESDecryptString(lower, kKey), AESDecryptString(three, kKey));
}

TEST(AESText, EmptyTextIsStoredAsBarePrefixAndReadsBackEmpty) {
  EXPECT_EQ(AESEncryptString("", kKey), "00000000");
  EXPECT_EQ(AESDecryptString("00000000", kKey), "");
}

TEST(AESText, KeyTextCountsOnlyItsFirstSixteenCharacters) {
  EXPECT_EQ(AESEncryptString("secret", "0123456789ABCDEFxxxx"), AESEncryptString("secret", "0123456789ABCDEFyy"));
  EXPECT_NE(AESEncryptString("secret", "0123456789ABCDEF"), AESEncryptString("secret", "0123456789ABCDEE"));
  // A short key text is filled up with zero bytes.
  EXPECT_EQ(AESEncryptString("secret", "abc"), AESEncryptString("secret", std::string("abc\0\0", 5)));
}

TEST(AESText, MalformedCipherTextsRaiseThePlatformErrors) {
  // In order: one byte where a block is due, 17 bytes instead of whole blocks, and two texts too
  // short for the four-byte length.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"0300000041", "Invalid buffer size for decryption"},
      {"03000000" "00112233445566778899AABBCCDDEEFF00", "Invalid buffer size for decryption"},
      {"030000", "Stream read error"},
      {"", "Stream read error"},
  };
  for (const Case& c : cases) {
    try {
      AESDecryptString(c.text, kKey);
      ADD_FAILURE() << c.text;
    } catch (const EVlxError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
  EXPECT_THROW(AESDecryptString("0300000G", kKey), EConvertError);
}

TEST(AESText, HexHelpers) {
  EXPECT_EQ(StrToHex(std::string("\x00\x7F\x80\xFF", 4)), "007F80FF");
  EXPECT_EQ(HexToStr("007f80FF"), std::string("\x00\x7F\x80\xFF", 4));
  EXPECT_EQ(HexToStr("ABC"), std::string("\xAB\x0C", 2));  // odd last digit is a byte of its own
  EXPECT_THROW(HexToStr("1x"), EConvertError);
}

TEST(FieldCrypt, EncryptsOnlyTextTypesAndDecryptsWithFallbacks) {
  EXPECT_EQ(wyv::EncryptFieldValue("42", "n", kKey), "42");
  // Type letters are compared with their case, so an upper-case C leaves the value as plain text.
  EXPECT_EQ(wyv::EncryptFieldValue("abc", "C", kKey), "abc");
  // An empty value stays empty here, while EncryptText turns it into 00000000.
  EXPECT_EQ(wyv::EncryptFieldValue("", "c", kKey), "");
  std::string enc = wyv::EncryptFieldValue("abc", "c", kKey);
  EXPECT_EQ(enc, wyv::EncryptText("abc", kKey));
  EXPECT_EQ(wyv::DecryptFieldValue(enc, "c", kKey), "abc");
  EXPECT_EQ(wyv::DecryptFieldValue(enc, "t", kKey), "abc");
  EXPECT_EQ(wyv::DecryptFieldValue(enc, "n", kKey), enc);
  EXPECT_EQ(wyv::DecryptFieldValue("not hex at all", "c", kKey), "not hex at all");
  // A value carrying its own 14-character key text in front of its cipher.
  std::string own = "ABCDEFGHIJKLMN";
  std::string carried = own + wyv::EncryptText("carried", own);
  // The configured key does not fit this value, so it is decoded with the key text in its first 14
  // characters.
  EXPECT_EQ(wyv::DecryptFieldValue(carried, "c", kKey), "carried");
  // Without a configured key the value still falls back, never raises.
  EXPECT_EQ(wyv::DecryptFieldValue(enc, "c", ""), enc);
}

TEST(FieldCrypt, TextsTravelAsUtf8AndAreTrimmed) {
  EXPECT_EQ(wyv::DecryptText(wyv::EncryptText("  padded  ", kKey), kKey), "padded");
  // Any character survives, Latin or not: the stored form holds the UTF-8 bytes.
  for (const char* text : {"caf\xC3\xA9 \xE2\x82\xAC", "\xE4\xB8\xAD\xE6\x96\x87", "\xE0\xA4\xB9\xE0\xA4\xBF"})
    EXPECT_EQ(wyv::DecryptText(wyv::EncryptText(text, kKey), kKey), text);
  EXPECT_EQ(AESDecryptString(wyv::EncryptText("\xC3\xA9", kKey), kKey).substr(0, 2), "\xC3\xA9");
  EXPECT_EQ(wyv::EncryptText("", kKey), "00000000");
  EXPECT_EQ(wyv::DecryptText("00000000", kKey), "");
  // At this level an empty key raises, where DecryptFieldValue hands the value back.
  EXPECT_THROW(wyv::EncryptText("abc", ""), EAESError);
  EXPECT_THROW(wyv::DecryptText("0300000041", kKey), EAESError);
}
