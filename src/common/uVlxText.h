// Small UTF-8 and ASCII text primitives shared by every subsystem: case
// folding of ASCII letters, the platform's trim (all characters up to the
// blank), code-point counting. Pure functions: safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

inline char AsciiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char AsciiUpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// ASCII letters folded; other bytes (UTF-8 sequences included) kept.
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
void LowerCaseInPlace(std::string& s);
// The same on the N bytes at P.
void LowerCaseInPlace(char* p, std::size_t n);

// Equal ignoring ASCII case.
bool SameText(std::string_view a, std::string_view b);
// Byte position of needle in hay from `from`, ignoring ASCII case; npos when none.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from = 0);
bool StartsText(std::string_view prefix, std::string_view s);

// The platform's Trim: removes every character up to and including the blank
// (control characters too) at both ends / the left end / the right end.
std::string_view TrimView(std::string_view s);
std::string_view TrimLeftView(std::string_view s);
std::string_view TrimRightView(std::string_view s);
inline std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

// Number of Unicode characters (code points) of UTF-8 text; a stray byte
// counts as one character.
size_t Utf8Length(std::string_view s);
// Byte length of the first `chars` characters of s (all of s when shorter).
size_t Utf8Prefix(std::string_view s, size_t chars);
// The first `chars` characters of s: a value cut to the size of its column.
inline std::string Utf8Head(std::string_view s, size_t chars) {
  return std::string(s.substr(0, Utf8Prefix(s, chars)));
}
// Byte length of the longest prefix of s of at most maxBytes bytes that
// ends on a character boundary.
size_t Utf8BytePrefix(std::string_view s, size_t maxBytes);
// Byte length of the UTF-8 sequence that starts with lead byte c (1 for a stray byte).
inline size_t Utf8SeqLen(unsigned char c) {
  return c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
}

// Field pos (from 1) of s split at sep, as a view into s; empty when there
// is no such field or sep is empty. No allocation: for per-row loops.
std::string_view NthField(std::string_view s, int pos, std::string_view sep);
// All fields of s split at sep (empty fields kept; one field for empty s), as
// views into s. Walks s once, where calling NthField per field walks it again.
std::vector<std::string_view> SplitFields(std::string_view s, std::string_view sep);

// s in single quotes, each single quote inside doubled (SQL literal).
std::string QuotedStr(std::string_view s);

}  // namespace wyv
