// Code points of UTF-8 text, the one encoding of text in the system.
#pragma once
#include <string>
#include <string_view>

namespace wyv {

// Appends the UTF-8 form of one code point (which must be valid).
void AppendUtf8(std::string& out, char32_t cp);

// Reads the code point at s[i] (i < s.size()) and moves i past it; a bad
// sequence answers U+FFFD and moves i past its first byte at least.
char32_t NextCodePoint(std::string_view s, std::size_t& i);

// Decodes the UTF-8 text into code points; an invalid byte becomes U+FFFD.
std::u32string Utf8ToCodePoints(std::string_view utf8);

// s without the blanks at either end: every Unicode space, line break and
// control blank (U+0085, U+00A0, U+2003, U+3000, ...) and the zero-width
// ones (U+200B, U+2060, U+FEFF). Text that is not valid UTF-8 loses only the
// characters up to the ASCII blank at its ends.
std::string_view TrimUnicodeBlanks(std::string_view s);

}  // namespace wyv
