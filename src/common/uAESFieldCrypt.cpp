/*
 * Enciphers and deciphers single values under a key text, refusing an empty key. The field
 * functions first decide by type and emptiness whether a value is touched, then hand over to the
 * text functions, which use the hexadecimal form of uAES.
 */
#include "common/uAESFieldCrypt.h"

#include "common/uAES.h"
#include "common/uVlxText.h"

namespace wyv {
namespace {

void RequireKey(std::string_view KeyText) {
  if (KeyText.empty()) throw EAESError("The AES key text is not configured");
}

bool IsEncryptedType(std::string_view dt) { return dt == "c" || dt == "t"; }

// The first n code points of s, and the rest.
std::pair<std::string, std::string> SplitAtChars(std::string_view s, std::size_t n) {
  std::size_t i = Utf8Prefix(s, n);
  return {std::string(s.substr(0, i)), std::string(s.substr(i))};
}

}  // namespace

std::string TrimBlanks(std::string_view s) { return Trim(s); }

std::string EncryptText(std::string_view Value, std::string_view KeyText) {
  RequireKey(KeyText);
  return AESEncryptString(Value, KeyText);
}

std::string DecryptText(std::string_view Value, std::string_view KeyText) {
  RequireKey(KeyText);
  return TrimBlanks(AESDecryptString(Value, KeyText));
}

std::string EncryptFieldValue(std::string_view Value, std::string_view dt, std::string_view KeyText) {
  // An empty value stays empty instead of becoming the eight digits of an empty cipher text.
  if (Value.empty() || !IsEncryptedType(dt)) return std::string(Value);
  return EncryptText(Value, KeyText);
}

std::string DecryptFieldValue(std::string_view Value, std::string_view dt, std::string_view KeyText) {
  if (Value.empty() || !IsEncryptedType(dt)) return std::string(Value);
  try {
    // An empty KeyText raises inside this try, so the value's own key still gets its turn.
    return DecryptText(Value, KeyText);
  } catch (const std::exception&) {
  }
  try {
    // Take a key of 14 hexadecimal digits before 40 cipher digits: read as one text they make 27
    // bytes, less 4 for the length 23, which is no whole number of blocks, so the first attempt
    // fails and this one runs. A value of 14 characters or fewer leaves no cipher text and comes
    // back unchanged.
    auto [ownKey, cipher] = SplitAtChars(Value, 14);
    return DecryptText(cipher, ownKey);
  } catch (const std::exception&) {
  }
  return std::string(Value);
}

}  // namespace wyv
