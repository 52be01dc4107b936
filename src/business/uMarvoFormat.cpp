/*
 * Turns numbers into text and shapes number texts for display. FormatAmount and FormatAccAmount
 * share one path: the absolute value goes through NumberText, then FormatValue sets the decimals
 * and may call AddCommas, and the sign is expressed last by a mark or brackets. Lengths are
 * counted in UTF-8 code points through CodePointCount and ByteOffsetOfCodePoint, so cuts do not
 * split a character. Padding and added zeros are bounded by CheckBuiltLength.
 */
#include "business/uMarvoFormat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "business/uBusinessError.h"
#include "common/uVlxText.h"

namespace wyv {

namespace {

// UTF-8 bytes of the form 10xxxxxx continue a character; counting the other bytes counts code
// points.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte offset just past the first n code points of s (s.size() when shorter).
size_t ByteOffsetOfCodePoint(std::string_view s, int n) {
  size_t i = 0;
  for (int k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && IsContinuation(static_cast<unsigned char>(s[i]))) ++i;
  }
  return i;
}


// Longest text that padding may build: an expression whose length comes from
// a request parameter must not be able to ask for gigabytes.
constexpr int kMaxBuiltLength = 1 << 20;

void CheckBuiltLength(int n) {
  if (n > kMaxBuiltLength)
    throw EBusinessError("Length " + std::to_string(n) + " is above the limit of " +
                         std::to_string(kMaxBuiltLength));
}

std::string Repeat(std::string_view c, int n) {
  // The check comes before the loop so that nothing is built for a refused length. It limits the
  // number of copies, not the bytes, which also depend on the size of c.
  CheckBuiltLength(n);
  std::string r;
  for (int i = 0; i < n; ++i) r += c;
  return r;
}

}  // namespace

std::string NumberText(double v, std::string_view decSep) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (v == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string s(buf);
  std::string out;
  size_t e = s.find('E');
  std::string mant = e == std::string::npos ? s : s.substr(0, e);
  // Zeros are stripped while the separator is still ".", and only from a mantissa that has one;
  // otherwise "100" would shrink to "1".
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  size_t dot = mant.find('.');
  if (dot != std::string::npos) mant.replace(dot, 1, decSep);
  out = mant;
  if (e != std::string::npos) {
    // atoi drops the plus sign and leading zeros of the printed exponent, so "1.5E+20" becomes
    // "1.5E20" and "1E-05" becomes "1E-5".
    int ex = std::atoi(s.c_str() + e + 1);
    out += "E" + std::to_string(ex);
  }
  return out;
}

std::string FixedText(double v, int width, int dec, std::string_view decSep) {
  if (!std::isfinite(v)) return NumberText(v, decSep);
  // Width and dec are clamped to 1..18 and 0..18, which also keeps the printed text well inside
  // buf.
  if (width < 1) width = 1;
  if (width > 18) width = 18;
  if (dec < 0) dec = 0;
  if (dec > 18) dec = 18;
  const double a = std::fabs(v);
  const int intDigits = a >= 1 ? static_cast<int>(std::floor(std::log10(a))) + 1 : 0;
  char buf[512];
  // The integer part does not fit, so width significant digits are shown with an exponent: 12345
  // with width 3 prints as "1.23E+04" and returns "1.23E4".
  if (intDigits > width) {
    std::snprintf(buf, sizeof buf, "%.*E", width - 1, v);
    std::string s(buf);
    size_t e = s.find('E');
    std::string mant = s.substr(0, e);
    size_t dot = mant.find('.');
    if (dot != std::string::npos) mant.replace(dot, 1, decSep);
    return mant + "E" + std::to_string(std::atoi(s.c_str() + e + 1));
  }
  // One rounding, half away from zero, at the coarser of the two limits:
  // `width` significant digits (counted from the first non-zero digit, also
  // below 1) and `dec` decimals.
  const int magnitude = a > 0 ? static_cast<int>(std::floor(std::log10(a))) + 1 : 0;
  // For 1234.567 with width 6 and dec 3, magnitude is 4 and keep is min(3, 2) = 2, so the value
  // rounds to 1234.57 and prints as "1234.570". Below 1 the magnitude is 0 or negative, which
  // leaves room for more decimals.
  const int keep = std::min(dec, width - magnitude);
  double r = v;
  // Near 9e15 a double has no room left for a fraction, so scaling and rounding would gain
  // nothing; such values go to snprintf as they are.
  if (keep < 300 && std::fabs(v) * std::pow(10.0, keep) < 9e15) {
    const double scale = std::pow(10.0, keep);
    r = std::round(v * scale) / scale;
  }
  std::snprintf(buf, sizeof buf, "%.*f", dec, r);
  std::string s(buf);
  size_t dot = s.find('.');
  if (dot != std::string::npos) s.replace(dot, 1, decSep);
  // Rounding can leave a negative zero: -0.001 with dec 2 prints as "-0.00". The sign goes only
  // when every digit is 0, so "-0.05" keeps it.
  if (s == "-0" || s.rfind("-0" + std::string(decSep), 0) == 0) {
    bool zero = true;
    for (char c : s) zero = zero && (c == '-' || c == '0' || decSep.find(c) != std::string_view::npos);
    if (zero) s.erase(0, 1);
  }
  return s;
}

int CodePointCount(std::string_view s) {
  int n = 0;
  for (unsigned char c : s)
    if (!IsContinuation(c)) ++n;
  return n;
}

std::string FormatValue(std::string_view value, int decLen, std::string_view applyCommas,
                        std::string_view millionRep, std::string_view decSep) {
  if (value.empty()) return {};
  std::string r(value);
  size_t p = decSep.empty() ? std::string::npos : r.find(decSep);
  if (p == std::string::npos) {
    if (decLen > 0) {
      CheckBuiltLength(decLen);
      r += std::string(decSep) + std::string(decLen, '0');
    }
  } else if (decLen > 0) {
    // The appended zeros let one cut serve both cases: with decLen 2, "12.3456" gives "12.34" and
    // "12.3" gives "12.30".
    std::string decimals = r.substr(p + decSep.size()) + std::string(21, '0');
    r = r.substr(0, p + decSep.size()) +
        decimals.substr(0, ByteOffsetOfCodePoint(decimals, decLen));
  }
  if (wyv::LowerCase(applyCommas) == "t") r = AddCommas(r, millionRep, decSep);
  return r;
}

std::string AddCommas(std::string_view text, std::string_view millionRep,
                      std::string_view decSep) {
  std::string t = StripCommas(TrimBlanks(text));
  // The sign is set aside so that it does not count as a digit when the groups are formed.
  std::string sign;
  if (!t.empty() && t[0] == '-') {
    sign = "-";
    t.erase(0, 1);
  }
  size_t p = decSep.empty() ? std::string::npos : t.find(decSep);
  if (p == std::string::npos) p = t.size();
  std::string intPart = t.substr(0, p);
  const int group = wyv::LowerCase(millionRep) == "t" ? 3 : 2;
  if (CodePointCount(intPart) >= 4) {
    // The offset found in intPart is valid in t as well, because intPart is its beginning; the
    // tail thus carries the decimals along. "1234567.5" splits into "1234" and "567.5", then
    // becomes "12,34,567.5" in groups of 2 or "1,234,567.5" in groups of 3.
    size_t cut = ByteOffsetOfCodePoint(intPart, CodePointCount(intPart) - 3);
    std::string tail = t.substr(cut);
    std::string head = t.substr(0, cut);
    while (CodePointCount(head) >= group) {
      size_t g = ByteOffsetOfCodePoint(head, CodePointCount(head) - group);
      tail = head.substr(g) + "," + tail;
      head.erase(g);
    }
    if (!head.empty()) tail = head + "," + tail;
    t = tail;
  }
  return sign + t;
}

std::string StripCommas(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  for (char c : text)
    if (c != ',') r += c;
  return r;
}

std::string FormatAmount(double value, int decLen, std::string_view withComma,
                         std::string_view millionRep, std::string_view negativeRep,
                         std::string_view positiveRep, std::string_view decSep) {
  std::string s =
      FormatValue(NumberText(std::fabs(value), decSep), decLen, withComma, millionRep, decSep);
  // Zero takes positiveRep. The trim removes the joining blank when the chosen mark is empty.
  if (negativeRep != "br" && positiveRep != "br")
    return TrimBlanks(s + " " + std::string(value < 0 ? negativeRep : positiveRep));
  return value < 0 ? "(" + s + ")" : s;
}

std::string FormatAccAmount(double value, int decLen, std::string_view withComma,
                            std::string_view millionRep, std::string_view malie,
                            std::string_view rep, std::string_view decSep) {
  std::string s =
      FormatValue(NumberText(std::fabs(value), decSep), decLen, withComma, millionRep, decSep);
  const std::string nature = wyv::LowerCase(TrimBlanks(malie));
  const std::string r = wyv::LowerCase(rep);
  bool mark = false;
  // A zero amount or any other nature letter gets no mark. An amount of -50 with nature "a", two
  // decimals and rep "CR" gives "50.00 cr".
  if (nature == "a" || nature == "e")
    mark = value < 0;
  else if (nature == "l" || nature == "i")
    mark = value > 0;
  if (!mark) return s;
  return r == "br" ? "(" + s + ")" : s + " " + r;
}

std::string LeftPad(std::string_view s, int maxLength, std::string_view c) {
  // The shortfall is in code points and c is added once for each, so the result has exactly
  // maxLength only when c is a single code point.
  int n = maxLength - CodePointCount(s);
  return n > 0 ? Repeat(c, n) + std::string(s) : std::string(s);
}

std::string Pad(std::string_view s, int maxLength, std::string_view c) {
  int n = maxLength - CodePointCount(s);
  return n > 0 ? std::string(s) + Repeat(c, n) : std::string(s);
}

double Getinteger(double value) { return std::trunc(value); }

int GetMod(int value, int divisor) {
  if (divisor == 0) throw EBusinessError("Division by zero");
  if (divisor == -1) return 0;  // INT_MIN % -1 would trap
  return value % divisor;
}

int GetLength(std::string_view value) { return CodePointCount(value); }

std::string GetNthItem(std::string_view text, int n) {
  if (n < 1) return {};
  size_t start = 0;
  for (int k = 1;; ++k) {
    size_t comma = text.find(',', start);
    // The item is returned before the missing comma is tested, so the last item is found too. In
    // "a,,c" item 2 is empty, and so is item 4, which is out of range.
    if (k == n)
      return std::string(text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                             : comma - start));
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
}

std::string FirstChar(std::string_view s) {
  return std::string(s.substr(0, ByteOffsetOfCodePoint(s, 1)));
}

}  // namespace wyv
