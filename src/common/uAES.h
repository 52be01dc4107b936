// Text form of AES-encrypted values: the plain length as 4 bytes
// little-endian, then the zero-padded AES-128-ECB blocks, all written as
// uppercase hexadecimal. Plain texts here are bytes (UTF-8 text).
#pragma once
#include <string>
#include <string_view>

#include "common/uElAES.h"
#include "common/uVlxError.h"

// The 16-byte key: the first 16 bytes of the key text (its UTF-8
// bytes, not decoded from hexadecimal), filled up with zero bytes.
TAESKey128 AESKeyFromText(std::string_view KeyText);

// Encrypts the plain bytes into the hexadecimal text form. An empty plain
// text gives "00000000". Thread-safe.
std::string AESEncryptString(std::string_view Value, std::string_view KeyText);

// Decrypts the text form; the result keeps the zero padding (callers trim).
// The length prefix "00000000" alone decrypts to an empty text. Raises
// EConvertError for a non-hexadecimal character, EAESError "Stream read
// error" for fewer than 4 bytes and "Invalid buffer size for decryption"
// when the blocks are not whole.
std::string AESDecryptString(std::string_view Value, std::string_view KeyText);

// Two uppercase hexadecimal digits per byte, high nibble first.
std::string StrToHex(std::string_view Value);

// Pairs of hexadecimal digits (either case) to bytes; an odd last digit is
// a byte of its own. Raises EConvertError.
std::string HexToStr(std::string_view Value);
