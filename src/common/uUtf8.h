// Code points of UTF-8 text, the one encoding of text in the system.
#pragma once
#include <string>
#include <string_view>

namespace wyv {

// Appends the UTF-8 form of one code point (which must be valid).
void AppendUtf8(std::string& out, char32_t cp);

// Decodes the UTF-8 text into code points; an invalid byte becomes U+FFFD.
std::u32string Utf8ToCodePoints(std::string_view utf8);

}  // namespace wyv
