/*
 * Text helpers that change letter case, compare, search, trim, split, quote and measure byte
 * strings. Case work touches ASCII letters alone, so UTF-8 characters beyond ASCII are compared
 * and copied byte for byte. Trimming and field functions return views into the caller's text,
 * which must outlive them. The UTF-8 functions return counts or byte offsets and leave cutting to
 * the caller. No state is shared between calls.
 */
#include "common/uVlxText.h"

#include <cstdint>
#include <cstring>

namespace wyv {

std::string LowerCase(std::string_view s) {
  std::string r(s);
  LowerCaseInPlace(r);
  return r;
}

namespace {
// The high bit of each byte of X that is an ASCII capital: the low seven
// bits compared with 'A' and 'Z' by adding, which never carries into the
// next byte, and bytes from 0x80 on left out.
std::uint64_t CapitalBits(std::uint64_t x) {
  constexpr std::uint64_t lo = 0x0101010101010101ULL, hi = 0x8080808080808080ULL;
  const std::uint64_t low7 = x & ~hi;
  // Puts the high bit on bytes from 'A' up, as the next line does for those past 'Z': 'A' (0x41) +
  // 0x3F = 0x80, while 'Z' (0x5A) + 0x25 = 0x7F stays below and '[' reaches 0x80.
  const std::uint64_t fromA = low7 + lo * (0x80 - 'A');
  const std::uint64_t pastZ = low7 + lo * (0x80 - 'Z' - 1);
  return fromA & ~pastZ & ~x & hi;
}
}  // namespace

void LowerCaseInPlace(std::string& s) { LowerCaseInPlace(s.data(), s.size()); }

void LowerCaseInPlace(char* p, std::size_t n) {
  std::size_t i = 0;
  // Eight bytes at a time: a capital's high bit, moved to 0x20, lowers it.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    // memcpy allows any alignment of p. Byte order does not matter, since each byte is lowered
    // independently.
    std::memcpy(&x, p + i, 8);
    x |= CapitalBits(x) >> 2;
    std::memcpy(p + i, &x, 8);
  }
  for (; i < n; ++i) p[i] = AsciiLowerChar(p[i]);
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpperChar(c);
  return r;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
  return true;
}

size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
  // An empty needle matches at from itself, up to and including the end; returning here also keeps
  // needle[0] below valid.
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  if (hay.size() < needle.size()) return std::string_view::npos;
  const char first = AsciiLowerChar(needle[0]);
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (AsciiLowerChar(hay[i]) != first) continue;
    size_t k = 1;
    while (k < needle.size() && AsciiLowerChar(hay[i + k]) == AsciiLowerChar(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool StartsText(std::string_view prefix, std::string_view s) {
  return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

std::string_view TrimLeftView(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  return s.substr(b);
}

// Control characters count as blanks too. The unsigned cast keeps bytes from 0x80 on, negative
// where char is signed, from being trimmed.
std::string_view TrimRightView(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(0, e);
}

std::string_view TrimView(std::string_view s) { return TrimRightView(TrimLeftView(s)); }

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    size_t len = Utf8SeqLen(static_cast<unsigned char>(s[i]));
    // A truncated or broken sequence counts byte by byte.
    size_t k = 1;
    while (k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
    i += k;
  }
  return n;
}

// Returns a byte offset, or the whole size when there are fewer characters. It steps exactly as
// Utf8Length does, so change both together.
size_t Utf8Prefix(std::string_view s, size_t chars) {
  size_t i = 0;
  for (size_t n = 0; n < chars && i < s.size(); ++n) {
    size_t len = Utf8SeqLen(static_cast<unsigned char>(s[i]));
    size_t k = 1;
    while (k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
    i += k;
  }
  return i;
}

size_t Utf8BytePrefix(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s.size();
  size_t i = maxBytes;
  // Back over continuation bytes to the lead byte of the cut character.
  size_t back = 0;
  // s[i] is the first byte left out; if it continues a character, that character is dropped whole.
  // "aé" (61 C3 A9) with maxBytes 2 gives 1.
  while (i > 0 && back < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  return i;
}

// Fields count from 1. A missing field and an empty one both give an empty view.
std::string_view NthField(std::string_view s, int pos, std::string_view sep) {
  if (pos < 1 || sep.empty()) return {};
  size_t start = 0;
  for (int field = 1; field < pos; ++field) {
    const size_t p = s.find(sep, start);
    if (p == std::string_view::npos) return {};
    start = p + sep.size();
  }
  const size_t e = s.find(sep, start);
  return s.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start);
}

// Empty fields are kept: "a,,b," gives "a", "", "b", "", and an empty text gives one empty field.
std::vector<std::string_view> SplitFields(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> r;
  if (sep.empty()) {
    r.push_back(s);
    return r;
  }
  size_t start = 0;
  for (size_t p = s.find(sep); p != std::string_view::npos; p = s.find(sep, start)) {
    r.push_back(s.substr(start, p - start));
    start = p + sep.size();
  }
  r.push_back(s.substr(start));
  return r;
}

std::string QuotedStr(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 2);
  r += '\'';
  for (char c : s) {
    // An inner quote is doubled: it's becomes 'it''s'.
    if (c == '\'') r += '\'';
    r += c;
  }
  r += '\'';
  return r;
}

}  // namespace wyv
