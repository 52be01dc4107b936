// Encryption of single values with the application's AES key text: the
// rules behind TGeneralFunctions' EncryptStr, DecryptStr, EncryptFldValue and
// DecryptFldValue. Values are UTF-8 and are enciphered as their UTF-8 bytes.
#pragma once
#include <string>
#include <string_view>

namespace wyv {

// The AES text form of Value. Raises EAESError when KeyText is empty (the
// key is a setting that must be configured; an empty one would be a key of
// zero bytes).
std::string EncryptText(std::string_view Value, std::string_view KeyText);

// The decrypted value, trimmed at both ends (which drops the zero padding
// and any blanks of the original). Raises as AESDecryptString, and EAESError
// for an empty KeyText.
std::string DecryptText(std::string_view Value, std::string_view KeyText);

// Value unchanged when empty or when dt is neither "c" nor "t" (exactly);
// otherwise EncryptText.
std::string EncryptFieldValue(std::string_view Value, std::string_view dt, std::string_view KeyText);

// For dt "c" or "t": the value decrypted with KeyText; failing that, with
// its own first 14 characters as the key text and the rest as the cipher
// text; failing that, Value unchanged. Other types unchanged. Never raises.
std::string DecryptFieldValue(std::string_view Value, std::string_view dt, std::string_view KeyText);

// Removes the characters up to and including the blank (control
// characters, NUL and space) from both ends.
std::string TrimBlanks(std::string_view s);

}  // namespace wyv
