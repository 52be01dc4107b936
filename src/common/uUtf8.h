// The platform's default 8-bit code page (Windows-1252). Stored cipher texts,
// Redis values and coded texts written by the platform's other programs hold
// their characters in it, so values cross this boundary before and after.
#pragma once
#include <string>
#include <string_view>

namespace wyv {

// UTF-8 text to Windows-1252 bytes. A character the code page cannot hold,
// and any byte that is not valid UTF-8, becomes "?". Never raises.
std::string Utf8ToAnsi(std::string_view utf8);

// Windows-1252 bytes to UTF-8 text. The five bytes the code page leaves
// undefined map to the C1 controls of the same value, as Windows does.
std::string AnsiToUtf8(std::string_view ansi);

// Appends the UTF-8 form of one code point (which must be valid).
void AppendUtf8(std::string& out, char32_t cp);

// Decodes the UTF-8 text into code points; an invalid byte becomes U+FFFD.
std::u32string Utf8ToCodePoints(std::string_view utf8);

}  // namespace wyv
