/*
 * Converts between bytes and hexadecimal digits and, on top of that, between plain texts and their
 * encrypted text form. Encryption puts the plain length before the cipher blocks and writes the
 * whole as digits; decryption undoes the digits, steps over the length and deciphers the rest. The
 * ciphering itself is left to AESEncryptStream and AESDecryptStream.
 */
#include "common/uAES.h"

#include <cstdint>


namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TAESKey128 AESKeyFromText(std::string_view KeyText) {
  TAESKey128 key{};
  std::string_view bytes = KeyText;
  for (std::size_t i = 0; i < key.size() && i < bytes.size(); ++i) key[i] = static_cast<std::uint8_t>(bytes[i]);
  return key;
}

std::string StrToHex(std::string_view Value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Value.size() * 2);
  for (char c : Value) {
    // Where char is signed, a byte from 0x80 up would otherwise be negative and index outside
    // kDigits.
    auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string HexToStr(std::string_view Value) {
  std::string out;
  out.reserve(Value.size() / 2 + 1);
  for (std::size_t i = 0; i < Value.size(); i += 2) {
    // substr shortens the last pair of an odd text, so "ABC" gives the bytes AB and 0C.
    std::string_view pair = Value.substr(i, 2);
    int v = 0;
    for (char c : pair) {
      int d = HexDigit(c);
      if (d < 0) throw EConvertError("'" + std::string(pair) + "' is not a valid hexadecimal number");
      v = v * 16 + d;
    }
    out += static_cast<char>(v);
  }
  return out;
}

std::string AESEncryptString(std::string_view Value, std::string_view KeyText) {
  std::string dest;
  auto n = static_cast<std::uint32_t>(Value.size());
  // Lowest byte first: a 3-byte text starts with 03000000, and with its one block comes to 40
  // digits.
  for (int i = 0; i < 4; ++i) dest += static_cast<char>((n >> (8 * i)) & 0xFF);
  // Count 0 would mean "the whole source", which is what an empty text has.
  if (!Value.empty()) AESEncryptStream(Value, 0, AESKeyFromText(KeyText), dest);
  return StrToHex(dest);
}

std::string AESDecryptString(std::string_view Value, std::string_view KeyText) {
  std::string bytes = HexToStr(Value);
  if (bytes.size() < 4) throw EAESError("Stream read error");
  // The length is stepped over, not applied, so the padding stays in the result. The view points
  // into bytes, which must outlive it.
  std::string_view blocks = std::string_view(bytes).substr(4);
  std::string dest;
  // The prefix alone is how an empty text is stored: it decrypts to "".
  if (!blocks.empty()) AESDecryptStream(blocks, blocks.size(), AESKeyFromText(KeyText), dest);
  return dest;
}
