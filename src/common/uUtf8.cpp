/*
 * Decodes and encodes UTF-8 and trims Unicode blanks from both ends of a text. Trimming runs one
 * shared compiled pattern and returns a view into the caller's text; whenever the pattern cannot
 * be used or does not match, it falls back to TrimView. Decoding advances an index through the
 * text one code point at a time, which Utf8ToCodePoints repeats to the end.
 */
#include "common/uUtf8.h"

#include "common/uPcre2.h"
#include "common/uVlxText.h"

namespace wyv {

namespace {
// Blanks at the start, the text between, blanks at the end.
const pcre2_code* BlanksAround() {
  // Compiled once, on first use, and then shared; a failed compile stays null for the life of the
  // process.
  static const Pcre2Code code = CompilePcre2(
      "\\A[\\s\\p{Z}\\x{200B}\\x{2060}\\x{FEFF}]*+(.*?)[\\s\\p{Z}\\x{200B}\\x{2060}\\x{FEFF}]*+\\z",
      PCRE2_UTF | PCRE2_UCP | PCRE2_DOTALL);
  return code.get();
}
}  // namespace

std::string_view TrimUnicodeBlanks(std::string_view s) {
  const pcre2_code* code = BlanksAround();
  if (!code) return TrimView(s);
  Pcre2Data md(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!md) return TrimView(s);
  // An invalid sequence fails the check of the text: no match.
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, md.get(), nullptr);
  // A match returns 2, the highest group number plus one; errors are negative.
  if (rc < 2) return TrimView(s);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  return s.substr(ov[2], ov[3] - ov[2]);
}

char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  // Continuation bytes and the leads C0 and C1 get -1, since they cannot start a valid sequence.
  int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  if (extra < 0 || b >= 0xF5) return 0xFFFD;
  // The mask drops the length bits. E2 82 AC keeps 2 of its lead, then grows to 0x82 and 0x20AC.
  char32_t cp = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return 0xFFFD;
    auto c = static_cast<unsigned char>(s[i]);
    // The index stays on this byte, so it is decoded next as a start of its own.
    if ((c & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (c & 0x3F);
    ++i;
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, such as three bytes for a value below 0x800, and surrogates.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string Utf8ToCodePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) out += NextCodePoint(utf8, i);
  return out;
}

}  // namespace wyv
