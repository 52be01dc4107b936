/*
 * Estimates text width from an integer table of advances in thousandths of an em. TextWidthPx
 * settles once per call whether the face is fixed pitch, decodes the text one code point at a
 * time, sums the class advance of each and turns the sum into pixels in a single last step. No
 * state is kept between calls.
 */
#include "viewengine/uTextWidth.h"

#include <cstdint>
#include <string>

#include "common/uUtf8.h"
#include "common/uVlxText.h"

namespace wyv {
namespace {

constexpr int kControl = 0, kNarrow = 273, kSpace = 313, kSemi = 385, kRegular = 556,
              kCapital = 650, kWide = 833, kFull = 1000, kOther = 600, kFixed = 600;

bool IsFullWidth(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool IsControl(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x300 && c <= 0x36F);
}

int ProportionalAdvance(char32_t c) {
  // Tested before the 0x80 branch because combining marks start at U+0300 and would otherwise be
  // given kOther instead of no width.
  if (IsControl(c)) return kControl;
  if (c >= 0x80) {
    if (c == 0xA0) return kSpace;
    return IsFullWidth(c) ? kFull : kOther;
  }
  switch (c) {
    case ' ': return kSpace;
    case 'i': case 'j': case 'l': case 'I': case '|': case '!': case '.': case ',':
    case ':': case ';': case '\'': case '`':
      return kNarrow;
    case 'f': case 'r': case 't': case '(': case ')': case '[': case ']': case '{':
    case '}': case '/': case '\\': case '-': case '"':
      return kSemi;
    case 'm': case 'w': case 'M': case 'W': case '@': case '%': case '&':
      return kWide;
    default:
      break;
  }
  if (c >= 'A' && c <= 'Z') return kCapital;
  return kRegular;
}

bool IsFixedPitch(std::string_view name) {
  static constexpr std::string_view kMarks[] = {"courier", "consolas", "lucida console", "mono",
                                                "fixedsys"};
  const std::string lower = LowerCase(name);
  for (std::string_view mark : kMarks)
    if (lower.find(mark) != std::string::npos) return true;
  return false;
}

}  // namespace

int TextWidthPx(std::string_view utf8, std::string_view fontName, int sizePt, bool bold) {
  if (sizePt <= 0 || utf8.empty()) return 0;
  const bool fixed = IsFixedPitch(fontName);
  std::int64_t milliEm = 0;
  // The loop has no step of its own: NextCodePoint takes i by reference and moves it past the
  // bytes it read.
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = NextCodePoint(utf8, i);
    milliEm += fixed ? (IsControl(c) ? kControl : kFixed) : ProportionalAdvance(c);
  }
  // milliEm / 1000 em * sizePt pt * 96/72 px per pt, * 11/10 when bold, in
  // whole numbers so that the same text always rounds the same way.
  const std::int64_t num = milliEm * sizePt * 4 * (bold ? 11 : 10);
  // Adding half the divisor rounds to nearest. "AB" at 9 pt sums to 1300, so num is 1300 * 9 * 40
  // = 468000 and the result is 483000 / 30000 = 16 pixels.
  return static_cast<int>((num + 15000) / 30000);
}

}  // namespace wyv
