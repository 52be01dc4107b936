/*
 * Turns numbers, dates and times into text and back, with separators and names passed in by the
 * caller. The Try functions leave their output untouched on failure, and the StrTo functions wrap
 * them and raise EConvertError instead. Date output decodes the value once and walks the format
 * letter by letter, calling itself for formats nested in the settings; date input scans with an
 * index that moves on when a part was read whole. Number masks are cut into sections, each section
 * is counted, and rounded digits are then laid onto its placeholders.
 */
#include "common/uVlxConvert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <vector>

#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace wyv {
namespace {

// Answers true once the value's text is written. On false, out is unchanged and the value is
// finite, which the digit code after each call depends on.
bool NonFinite(double v, std::string& out) {
  if (std::isnan(v)) {
    out += "NAN";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-INF" : "INF";
    return true;
  }
  return false;
}


}  // namespace

namespace {
// Significant digits (no trailing zeros) and decimal exponent of |v| > 0,
// rounded to at most 15 digits. The shortest round-trip text is used when it
// has 15 digits or fewer: rounding the exact value to 15 digits gives the
// same digits then, and it is much cheaper to produce.
int DecimalDigits(double a, char (&digits)[20], int& exp10) {
  char buf[48];
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  auto parse = [&](const char* end) {
    int n = 0;
    const char* p = buf;
    // The point is dropped: 1.2345e+03 leaves the digits 12345 and the exponent 3. The index stops
    // at 19, which keeps the writes inside the array.
    for (; p < end && *p != 'e'; ++p)
      if (*p != '.') digits[n < 19 ? n++ : n] = *p;
    // from_chars reads a minus but not a plus, so the plus is stepped over.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp10);
    while (n > 1 && digits[n - 1] == '0') --n;
    return n;
  };
  int n = parse(res.ptr);
  // 0.1 + 0.2 needs 17 digits in its shortest form; with 14 decimals it becomes
  // 3.00000000000000e-01 and is cut to the single digit 3. The exponent is parsed again because
  // rounding can carry into it.
  if (n > 15) {
    res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14);
    n = parse(res.ptr);
  }
  return n;
}
}  // namespace

void AppendFloat(std::string& out, double v, char decimalSeparator) {
  if (NonFinite(v, out)) return;
  if (v == 0) {  // also -0
    out += '0';
    return;
  }
  // The size test comes first and keeps the cast within int64_t. Such whole numbers have at most
  // 15 digits and need no rounding.
  if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
    (void)ec;
    out.append(buf, end);
    return;
  }
  // A number with up to four decimals below 1e9 (an amount, a price times
  // a quantity): when the nearest integer to v * 10^k over 10^k gives v
  // back, those k decimals are the shortest text that reads as v (doubles
  // this small lie closer together than 10^-4, so no other text of k
  // decimals does), which is what the general path below writes.
  if (std::fabs(v) < 1e9) {
    static constexpr double kPow10[] = {1, 10, 100, 1000, 10000};
    static constexpr int64_t kIntPow10[] = {1, 10, 100, 1000, 10000};
    // Trying the fewest decimals first keeps trailing zeros out: 12.5 stops at k = 1 with m = 125.
    for (int k = 1; k <= 4; ++k) {
      const double m = std::nearbyint(v * kPow10[k]);
      if (m / kPow10[k] != v) continue;
      const int64_t a = static_cast<int64_t>(std::fabs(m));
      char buf[32];
      char* p = buf;
      // The sign is written apart because the integer part may be 0, which would lose it: -0.5
      // splits into 0 and 5.
      if (v < 0) *p++ = '-';
      p = std::to_chars(p, buf + sizeof buf, a / kIntPow10[k]).ptr;
      *p++ = decimalSeparator;
      int64_t frac = a % kIntPow10[k];
      // Filled from the right so that leading zeros appear: 0.05 stops at k = 2 with a fraction of
      // 5 and gets "05".
      for (int j = k - 1; j >= 0; --j) {
        p[j] = static_cast<char>('0' + frac % 10);
        frac /= 10;
      }
      // p stands just behind the separator, and the k decimals after it were written without
      // moving it.
      out.append(buf, static_cast<size_t>(p + k - buf));
      return;
    }
  }
  char d[20];
  int e = 0;
  const int n = DecimalDigits(std::fabs(v), d, e);
  if (v < 0) out += '-';
  // Exponent form begins at 1E15 on the large side and below 0.0001 on the small side, where
  // 0.000015 becomes 1.5E-5 with a point as separator.
  if (e >= 15 || e < -4) {
    out += d[0];
    if (n > 1) {
      out += decimalSeparator;
      out.append(d + 1, static_cast<size_t>(n - 1));
    }
    out += 'E';
    out += std::to_string(e);
    return;
  }
  if (e < 0) {
    out += '0';
    out += decimalSeparator;
    // 0.00123456 has e = -3, so two zeros go between the separator and the digits.
    out.append(static_cast<size_t>(-e - 1), '0');
    out.append(d, static_cast<size_t>(n));
    return;
  }
  // e + 1 digits before the separator, zeros where the digits run out.
  for (int i = 0; i <= e; ++i) out += i < n ? d[i] : '0';
  // 1234.56789 has n = 9 and e = 3: four digits are already out and five follow the separator.
  if (n > e + 1) {
    out += decimalSeparator;
    out.append(d + e + 1, static_cast<size_t>(n - e - 1));
  }
}

std::string FloatToStr(double v, char decimalSeparator) {
  std::string r;
  AppendFloat(r, v, decimalSeparator);
  return r;
}

// Rounds half away from zero on the 15-digit decimal text, not on the binary value. 1.005 is
// stored slightly below its written form, yet its digits 1005 followed by zeros round to 1.01 with
// two decimals.
std::string FloatToStrFixed(double v, int decimals, char decimalSeparator) {
  std::string out;
  if (NonFinite(v, out)) return out;
  if (decimals < 0) decimals = 0;
  // The clamp bounds the length of the result; a request for 40 decimals gives 30.
  if (decimals > 30) decimals = 30;
  // The 15 significant digits and the decimal exponent of the value.
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
  (void)ec;
  char digits[17];
  int nd = 0;
  char* p = buf;
  for (; p < end && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits[nd++] = *p;
  int exp10 = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp10);
  int intDigits = exp10 + 1;  // digits before the point
  // The number of leading digits that survive. It is negative when the value starts more than one
  // place after the last decimal: 0.0001 with two decimals gives -1 and can only be zero.
  const int keep = intDigits + decimals;
  bool zero = false;
  if (keep < 0) {
    zero = true;
  } else if (keep < nd) {
    // With keep at 0 the first digit alone decides: 0.007 with two decimals rounds up to 0.01,
    // while 0.004 becomes zero.
    const bool up = digits[keep] >= '5';
    nd = keep;
    if (up) {
      int i = nd - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        // Reached when the carry ran through all kept digits. 9.99 with one decimal keeps 99,
        // turns it into 00 and then 100, and the extra integer digit makes it 10.0.
        std::memmove(digits + 1, digits, static_cast<size_t>(nd));
        digits[0] = '1';
        ++nd;
        ++intDigits;
      }
    }
    if (nd == 0) zero = true;
  }
  if (!zero) {
    // A value of 0 arrives here with fifteen zero digits and must take the zero form as well.
    zero = true;
    for (int i = 0; i < nd; ++i)
      if (digits[i] != '0') zero = false;
  }
  // Zero is written before the sign is looked at, so -0.004 with two decimals gives 0.00 without a
  // minus.
  if (zero) {
    out += '0';
    if (decimals > 0) {
      out += decimalSeparator;
      out.append(static_cast<size_t>(decimals), '0');
    }
    return out;
  }
  out.reserve(static_cast<size_t>((intDigits > 0 ? intDigits : 1) + decimals + 2));
  if (v < 0) out += '-';
  // Supplies zeros on both sides: a negative index is a place before the first digit of a small
  // value, and an index from nd on lies past the known digits.
  auto digitAt = [&](int i) { return i >= 0 && i < nd ? digits[i] : '0'; };
  if (intDigits <= 0) {
    out += '0';
  } else {
    for (int i = 0; i < intDigits; ++i) out += digitAt(i);
  }
  if (decimals > 0) {
    out += decimalSeparator;
    for (int i = 0; i < decimals; ++i) out += digitAt(intDigits + i);
  }
  return out;
}

// Copies the text into the plain form that from_chars reads, without a leading plus and with a
// point as separator, while checking its shape.
bool TryStrToFloat(std::string_view s, double& out, char decimalSeparator) {
  s = TrimView(s);
  if (s.empty()) return false;
  char buf[128];
  // Each character read writes at most one into buf, so this length check is what keeps the
  // copying below within bounds.
  if (s.size() >= sizeof buf) return false;
  size_t n = 0, i = 0;
  if (s[i] == '+' || s[i] == '-') {
    if (s[i] == '-') buf[n++] = '-';
    ++i;
  }
  // Counts digits on both sides of the separator, so ".5" has enough and a lone "-" or "." is
  // refused.
  int mant = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      buf[n++] = c;
      ++mant;
    } else if (c == decimalSeparator && !point) {
      buf[n++] = '.';
      point = true;
    } else {
      // A second separator stops here as well, and the check for the end of the text then refuses
      // it.
      break;
    }
  }
  if (mant == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    buf[n++] = 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      if (s[i] == '-') buf[n++] = '-';
      ++i;
    }
    int ed = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++ed) buf[n++] = s[i];
    if (ed == 0) return false;
  }
  if (i != s.size()) return false;
  double v = 0;
  auto [ptr, ec] = std::from_chars(buf, buf + n, v);
  // A number too large for a double, such as 1e999, is refused through ec.
  if (ec != std::errc() || ptr != buf + n) return false;
  out = v;
  return true;
}

double StrToFloat(std::string_view s, char decimalSeparator) {
  double v = 0;
  if (!TryStrToFloat(s, v, decimalSeparator))
    throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

bool TryStrToInt64(std::string_view s, int64_t& out) {
  s = TrimView(s);
  if (s.empty()) return false;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    ++i;
  }
  // The hexadecimal prefixes follow the sign, so "-$10" is -16.
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  // Reading into an unsigned value refuses a second sign, as in "--5", and leaves room for the
  // magnitude of the smallest int64_t.
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v, base);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  // The negative side reaches one further: 9223372036854775808 is accepted just with a minus.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (v > limit) return false;
  // The subtraction is done unsigned, because negating the smallest int64_t as a signed value
  // would overflow.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v = 0;
  if (!TryStrToInt64(s, v))
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

// "$FFFFFFFF" reads as 4294967295 and is refused by the range check; it does not wrap to -1.
bool TryStrToInt(std::string_view s, int& out) {
  int64_t v = 0;
  if (!TryStrToInt64(s, v) || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    return false;
  out = static_cast<int>(v);
  return true;
}

int StrToInt(std::string_view s) {
  int v = 0;
  if (!TryStrToInt(s, v))
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

std::string IntToStr(int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

void AppendPadded(std::string& out, int64_t v, int width) {
  // Digits written from the right into one buffer with their padding, then
  // appended at once: date parts go through here for every value written.
  char buf[48];
  char* const end = buf + sizeof buf;
  char* p = end;
  // Negated as unsigned, so the smallest int64_t has a magnitude too.
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  // The cap keeps the padding inside the buffer. The width is a minimum: a longer number is
  // written whole.
  const int w = width < 24 ? width : 24;
  while (end - p < w) *--p = '0';
  // The sign comes after the padding and is not counted in it: -5 with width 2 gives "-05".
  if (v < 0) *--p = '-';
  out.append(p, end);
}

// ---------------------------------------------------------------- dates

namespace {

bool HasTime(const TDateParts& p) { return p.hour || p.minute || p.second || p.msec; }

void AppendFormatted(std::string& out, std::string_view f, const TDateParts& p, TDateTime dt,
                     const TFormatSettings& fs, int depth);

// Appends p in format f. The length of a run of one letter selects the form, dt is needed for the
// weekday names, and depth counts the nested formats entered so far.
void AppendFormatted(std::string& out, std::string_view f, const TDateParts& p, TDateTime dt,
                     const TFormatSettings& fs, int depth) {
  if (depth > 2) return;  // "c" inside a format that is itself "c"
  // 12-hour clock when the format holds an am/pm marker.
  bool twelve = false;
  // The whole format is searched beforehand, because the hour usually stands before its marker, as
  // in "h:nn am/pm".
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    if (AsciiLowerChar(f[i]) != 'a') continue;
    if (StartsText("am/pm", f.substr(i)) || StartsText("a/p", f.substr(i)) ||
        StartsText("ampm", f.substr(i))) {
      twelve = true;
      break;
    }
  }
  char lastLetter = 0;
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    const char lc = AsciiLowerChar(c);
    // Runs ignore case, so "YYyy" counts as four.
    size_t run = 1;
    while (i + run < f.size() && AsciiLowerChar(f[i + run]) == lc) ++run;
    switch (lc) {
      case '"':
      case '\'': {
        size_t e = f.find(c, i + 1);
        // A quote that is never closed takes the rest of the format as literal text.
        if (e == std::string_view::npos) e = f.size();
        out.append(f.substr(i + 1, e - i - 1));
        i = e + 1;
        continue;
      }
      case '/':
        out += fs.DateSeparator;
        i += 1;
        continue;
      case ':':
        out += fs.TimeSeparator;
        i += 1;
        continue;
      case 'y':
        if (run <= 2) AppendPadded(out, p.year % 100, 2);
        else AppendPadded(out, p.year, 4);
        break;
      case 'm':
        // An "m" after an hour means minutes. Separators and quoted text do not touch lastLetter,
        // so "hh:mm" still sees the "h"; three or more letters remain a month name.
        if (lastLetter == 'h' && run <= 2) {
          AppendPadded(out, p.minute, run == 2 ? 2 : 1);
        } else if (run == 1 || run == 2) {
          AppendPadded(out, p.month, static_cast<int>(run));
        } else if (run == 3) {
          out += fs.ShortMonthNames[static_cast<size_t>(p.month - 1)];
        } else {
          out += fs.LongMonthNames[static_cast<size_t>(p.month - 1)];
        }
        break;
      case 'd':
        if (run <= 2) {
          AppendPadded(out, p.day, static_cast<int>(run));
        } else if (run == 3) {
          // DayOfWeek counts from 1, the name list from 0.
          out += fs.ShortDayNames[static_cast<size_t>(DayOfWeek(dt) - 1)];
        } else if (run == 4) {
          out += fs.LongDayNames[static_cast<size_t>(DayOfWeek(dt) - 1)];
        } else if (run == 5) {
          AppendFormatted(out, fs.ShortDateFormat, p, dt, fs, depth + 1);
        } else {
          AppendFormatted(out, fs.LongDateFormat, p, dt, fs, depth + 1);
        }
        break;
      case 'h': {
        int h = p.hour;
        if (twelve) {
          // Hour 0 and hour 12 both show as 12, and 13 shows as 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendPadded(out, h, run >= 2 ? 2 : 1);
        break;
      }
      case 'n':
        AppendPadded(out, p.minute, run >= 2 ? 2 : 1);
        break;
      case 's':
        AppendPadded(out, p.second, run >= 2 ? 2 : 1);
        break;
      case 'z':
        // 7 milliseconds are "7" with one or two letters and "007" with three or more.
        AppendPadded(out, p.msec, run >= 3 ? 3 : 1);
        break;
      case 't':
        // The nested call looks for its own am/pm marker, so a 12-hour time format leaves the
        // hours of the outer format alone.
        AppendFormatted(out, run >= 2 ? fs.LongTimeFormat : fs.ShortTimeFormat, p, dt, fs, depth + 1);
        break;
      case 'c':
        AppendFormatted(out, fs.ShortDateFormat, p, dt, fs, depth + 1);
        // At exactly midnight "c" writes the date alone.
        if (HasTime(p)) {
          out += ' ';
          AppendFormatted(out, fs.LongTimeFormat, p, dt, fs, depth + 1);
        }
        break;
      // The case of the marker's first letter picks "AM" or "am"; "ampm" takes the strings of the
      // settings instead. These branches advance by the marker's length, since the run covers just
      // the repeated "a".
      case 'a': {
        const std::string_view rest = f.substr(i);
        if (StartsText("am/pm", rest)) {
          out += p.hour < 12 ? (c == 'A' ? "AM" : "am") : (c == 'A' ? "PM" : "pm");
          i += 5;
        } else if (StartsText("a/p", rest)) {
          out += p.hour < 12 ? (c == 'A' ? 'A' : 'a') : (c == 'A' ? 'P' : 'p');
          i += 3;
        } else if (StartsText("ampm", rest)) {
          out += p.hour < 12 ? fs.TimeAMString : fs.TimePMString;
          i += 4;
        } else {
          out += c;
          i += 1;
        }
        continue;
      }
      default:
        out.append(f.substr(i, run));
        i += run;
        continue;
    }
    lastLetter = lc;
    i += run;
  }
}

// Reads an unsigned number at s[i] after optional blanks; digit count in len.
bool ScanNumber(std::string_view s, size_t& i, int& value, int& len) {
  while (i < s.size() && s[i] == ' ') ++i;
  // At most nine digits are taken, which always fit in an int; a tenth stays unread. On failure i
  // may already have passed blanks, so callers scan with a copy.
  size_t b = i;
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - b < 9) v = v * 10 + (s[i++] - '0');
  len = static_cast<int>(i - b);
  value = static_cast<int>(v);
  return len > 0;
}

// Skips blanks before c, but moves i just when c is found, so an optional separator can be tried
// freely.
bool ScanChar(std::string_view s, size_t& i, char c) {
  size_t k = i;
  while (k < s.size() && s[k] == ' ') ++k;
  if (k < s.size() && s[k] == c) {
    i = k + 1;
    return true;
  }
  return false;
}

enum class DateOrder { DMY, MDY, YMD };

// The first of the letters d, m and y decides: "yyyy-mm-dd" reads as YMD, and a format with none
// of them as DMY.
DateOrder OrderOf(const std::string& fmt) {
  for (char c : fmt) {
    const char l = AsciiLowerChar(c);
    if (l == 'd') return DateOrder::DMY;
    if (l == 'm') return DateOrder::MDY;
    if (l == 'y') return DateOrder::YMD;
  }
  return DateOrder::DMY;
}

bool ScanDate(std::string_view s, size_t& i, const TFormatSettings& fs, TDateTime& out) {
  int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
  // Scanning runs on a copy; i moves once the date has proved valid, so a caller can try another
  // reading from the same place.
  size_t k = i;
  if (!ScanNumber(s, k, n1, l1) || !ScanChar(s, k, fs.DateSeparator) || !ScanNumber(s, k, n2, l2))
    return false;
  bool three = false;
  // A second separator with no number behind it is given back, so "1/2/" leaves its last slash
  // unread and fails the caller's check for the end.
  size_t save = k;
  if (ScanChar(s, k, fs.DateSeparator)) {
    if (ScanNumber(s, k, n3, l3)) three = true;
    else k = save;
  }
  // The clock (a local-time conversion, which locks the process's zone data)
  // is read only for a date without its year or with a two-digit one, never
  // for the complete dates that rows carry.
  auto currentYear = [] { return DecodeDateTime(Now()).year; };
  // yl is the number of digits typed for the year; it stays 4 when the year comes from the clock.
  int y = 0, m = 0, d = 0, yl = 4;
  switch (OrderOf(fs.ShortDateFormat)) {
    case DateOrder::DMY:
      d = n1, m = n2;
      if (three) y = n3, yl = l3;
      else y = currentYear();
      break;
    case DateOrder::MDY:
      m = n1, d = n2;
      if (three) y = n3, yl = l3;
      else y = currentYear();
      break;
    case DateOrder::YMD:
      if (three) y = n1, yl = l1, m = n2, d = n3;
      else y = currentYear(), m = n1, d = n2;
      break;
  }
  if (y <= 99 && yl <= 2) {
    const int cur = currentYear();
    y += cur / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && y < cur - fs.TwoDigitYearCenturyWindow) y += 100;
  }
  if (!TryEncodeDate(y, m, d, out)) return false;
  i = k;
  return true;
}

bool ScanTime(std::string_view s, size_t& i, const TFormatSettings& fs, TDateTime& out) {
  int h = 0, n = 0, sec = 0, ms = 0, len = 0;
  size_t k = i;
  if (!ScanNumber(s, k, h, len)) return false;
  bool minutes = false;
  if (ScanChar(s, k, fs.TimeSeparator)) {
    if (!ScanNumber(s, k, n, len)) return false;
    minutes = true;
    if (ScanChar(s, k, fs.TimeSeparator)) {
      if (!ScanNumber(s, k, sec, len)) return false;
      if (ScanChar(s, k, fs.DecimalSeparator)) {
        if (!ScanNumber(s, k, ms, len)) return false;
        while (len > 3) ms /= 10, --len;
        while (len < 3) ms *= 10, ++len;
      }
    }
  }
  // Looks past blanks without consuming them; k moves on when a marker is really taken.
  size_t j = k;
  while (j < s.size() && s[j] == ' ') ++j;
  const std::string_view rest = s.substr(j);
  int pm = -1;
  auto take = [&](std::string_view word, int val) {
    if (!word.empty() && StartsText(word, rest)) {
      pm = val;
      k = j + word.size();
      return true;
    }
    return false;
  };
  // The words of the settings are tried before the English ones, and the single letters last,
  // where they must stand alone.
  if (!take(fs.TimeAMString, 0) && !take(fs.TimePMString, 1) && !take("am", 0) && !take("pm", 1)) {
    if (StartsText("a", rest) && (rest.size() == 1 || rest[1] == ' ')) pm = 0, k = j + 1;
    else if (StartsText("p", rest) && (rest.size() == 1 || rest[1] == ' ')) pm = 1, k = j + 1;
  }
  // A bare number is no time: "10" is refused, while "10 pm" and "10:00" are read.
  if (!minutes && pm < 0) return false;
  if (pm >= 0) {
    if (h < 1 || h > 12) return false;
    // 12 am becomes 0, 12 pm stays 12 and 3 pm becomes 15.
    h = h % 12 + (pm == 1 ? 12 : 0);
  }
  if (!TryEncodeTime(h, n, sec, ms, out)) return false;
  i = k;
  return true;
}

// Trailing blanks and control characters are allowed. The unsigned comparison keeps UTF-8 bytes
// from passing as blanks.
bool AtEnd(std::string_view s, size_t i) {
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return i == s.size();
}

std::string BadText(std::string_view s, const char* what) {
  return "'" + std::string(s) + "' is not a valid " + what;
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs) {
  std::string out;
  out.reserve(format.size() + 8);
  const TDateParts p = DecodeDateTime(dt);
  // An empty format counts as "c", the date followed by any time.
  AppendFormatted(out, format.empty() ? std::string_view("c") : format, p, dt, fs, 0);
  return out;
}

std::string DateToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, dt, fs);
}

std::string TimeToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, dt, fs);
}

std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime("c", dt, fs);
}

bool TryStrToDate(std::string_view s, TDateTime& out, const TFormatSettings& fs) {
  size_t i = 0;
  TDateTime d;
  if (!ScanDate(s, i, fs, d) || !AtEnd(s, i)) return false;
  out = d;
  return true;
}

bool TryStrToTime(std::string_view s, TDateTime& out, const TFormatSettings& fs) {
  size_t i = 0;
  TDateTime t;
  if (!ScanTime(s, i, fs, t) || !AtEnd(s, i)) return false;
  out = t;
  return true;
}

bool TryStrToDateTime(std::string_view s, TDateTime& out, const TFormatSettings& fs) {
  size_t i = 0;
  TDateTime d, t;
  // A failed date leaves i at 0 and the text is tried as a time alone. Once a date was read,
  // whatever follows must be a time.
  if (ScanDate(s, i, fs, d)) {
    if (AtEnd(s, i)) {
      out = d;
      return true;
    }
    if (!ScanTime(s, i, fs, t) || !AtEnd(s, i)) return false;
    // For dates with a negative value the time fraction counts away from zero: 06:00 on day -2 is
    // -2.25.
    out = d.Value() >= 0 ? d + t : d - t;
    return true;
  }
  return TryStrToTime(s, out, fs);
}

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime r;
  if (!TryStrToDateTime(s, r, fs)) throw EConvertError(BadText(s, "date and time"));
  return r;
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime r;
  if (!TryStrToDate(s, r, fs)) throw EConvertError(BadText(s, "date"));
  return r;
}

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime r;
  if (!TryStrToTime(s, r, fs)) throw EConvertError(BadText(s, "time"));
  return r;
}

bool TryIsoToDateTime(std::string_view s, TDateTime& out) {
  s = TrimView(s);
  // Reads exactly len digits at a fixed place and answers false when the text is too short, so it
  // also guards the positions it covers.
  auto num = [&](size_t pos, size_t len, int& v) {
    if (pos + len > s.size()) return false;
    v = 0;
    for (size_t k = pos; k < pos + len; ++k) {
      if (s[k] < '0' || s[k] > '9') return false;
      v = v * 10 + (s[k] - '0');
    }
    return true;
  };
  TDateParts p;
  if (!num(0, 4, p.year) || s.size() < 10 || s[4] != '-' || !num(5, 2, p.month) || s[7] != '-' ||
      !num(8, 2, p.day))
    return false;
  size_t i = 10;
  if (i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
    // With i at 10 the hour is at 11, the colon at 13 and the minutes at 14, six characters in
    // all.
    if (!num(i + 1, 2, p.hour) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, p.minute))
      return false;
    i += 6;
    if (i < s.size() && s[i] == ':') {
      if (!num(i + 1, 2, p.second)) return false;
      i += 3;
      if (i < s.size() && s[i] == '.') {
        ++i;
        int digits = 0, ms = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          // Just the first three digits count and the rest are read past: ".1239" gives 123 ms and
          // ".5" is filled up to 500.
          if (digits < 3) ms = ms * 10 + (s[i] - '0');
          ++digits, ++i;
        }
        if (digits == 0) return false;
        for (int k = digits; k < 3; ++k) ms *= 10;
        p.msec = ms;
      }
    }
  }
  // A zone suffix (+05:30, Z, -07) is read past, never applied.
  if (i < s.size() && s[i] != '+' && s[i] != '-' && s[i] != 'Z' && s[i] != ' ') return false;
  if (!IsValidDate(p.year, p.month, p.day) || !IsValidTime(p.hour, p.minute, p.second, p.msec))
    return false;
  out = EncodeDateTime(p);
  return true;
}

}  // namespace wyv

namespace wyv {
namespace {

// One section of a number mask, read once.
struct MaskSection {
  // A view into the caller's format, which must outlive the section.
  std::string_view text;
  int intZeros = 0;        // "0" before the point
  int intPlaces = 0;       // "0" and "#" before the point
  int minDec = 0;          // "0" after the point
  int maxDec = 0;          // "0" and "#" after the point
  bool point = false;
  bool thousands = false;
  bool sci = false;
  bool sciPlus = false;    // "E+": sign always
  int expDigits = 0;
};

// Counts what the section asks for, so that rounding can happen before any output. "#,##0.00"
// gives four integer places with one zero, two decimals and grouping.
MaskSection ReadSection(std::string_view t) {
  MaskSection m;
  m.text = t;
  bool afterPoint = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      const size_t e = t.find(c, i + 1);
      // Quoted text is jumped over, so a "0" or "#" inside it is not a placeholder.
      i = e == std::string_view::npos ? t.size() : e;
    } else if (c == '0' || c == '#') {
      if (afterPoint) {
        ++m.maxDec;
        // The last "0" sets the minimum and includes any "#" before it: ".#0" shows two decimals.
        if (c == '0') m.minDec = m.maxDec;
      } else {
        ++m.intPlaces;
        if (c == '0') ++m.intZeros;
      }
    } else if (c == '.' && !afterPoint && !m.sci) {
      afterPoint = m.point = true;
    } else if (c == ',' && !afterPoint) {
      m.thousands = true;
    } else if ((c == 'E' || c == 'e') && !m.sci && i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-')) {
      m.sci = true;
      m.sciPlus = t[i + 1] == '+';
      i += 2;
      while (i < t.size() && t[i] == '0') ++m.expDigits, ++i;
      // The inner loop stopped one past the exponent zeros; stepping back lets the outer increment
      // land there.
      --i;
    }
  }
  return m;
}

struct Sections {
  std::string_view part[3];
  size_t count = 0;
  void push_back(std::string_view p) {
    // A fourth section and later ones are dropped.
    if (count < 3) part[count++] = p;
  }
  size_t size() const { return count; }
  std::string_view operator[](size_t i) const { return part[i]; }
};

// Splits at semicolons outside quotes. There is always at least one section, empty for an empty
// format, so index 0 can be read without a check.
Sections MaskSections(std::string_view f) {
  Sections r;
  size_t b = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '"' || f[i] == '\'') {
      const size_t e = f.find(f[i], i + 1);
      i = e == std::string_view::npos ? f.size() - 1 : e;
    } else if (f[i] == ';') {
      r.push_back(f.substr(b, i - b));
      b = i + 1;
    }
  }
  r.push_back(f.substr(b));
  return r;
}

// Digits of |v| rounded to m.maxDec decimals: integer and fraction parts.
void SplitRounded(double a, int decimals, std::string& ip, std::string& fp) {
  // A fixed point is used so the split works with any separator; the user's own is added when the
  // section is written.
  const std::string t = FloatToStrFixed(a, decimals, '.');
  const size_t dot = t.find('.');
  ip = t.substr(0, dot);
  fp = dot == std::string::npos ? std::string() : t.substr(dot + 1);
}

// rounded: the digits of a already rounded to m.maxDec decimals (not for
// exponent masks), or null to round here.
std::string ApplySection(const MaskSection& m, double a, const TFormatSettings& fs, bool minus,
                         const std::pair<std::string, std::string>* rounded = nullptr) {
  // Works in two steps: the digits are rounded and trimmed to what the mask allows, then the mask
  // is walked and the digits are placed among its literal text.
  std::string ip, fp;
  int exp10 = 0;
  if (rounded && !m.sci) {
    ip = rounded->first;
    fp = rounded->second;
  } else if (m.sci) {
    // The integer placeholders set how many digits stand before the point; a mask without them
    // still gets one.
    const int lead = m.intPlaces > 0 ? m.intPlaces : 1;
    // 12345 under "0.00E+00" has the exponent 4 and the mantissa 1.23. Zero has no logarithm and
    // keeps the exponent 0.
    if (a != 0) exp10 = static_cast<int>(std::floor(std::log10(a))) - (lead - 1);
    SplitRounded(a / std::pow(10.0, exp10), m.maxDec, ip, fp);
    // Rounding can add a digit: 9.999 with two decimals becomes 10.00, so it is scaled once more
    // and ends as 1.00 with the exponent 1.
    if (static_cast<int>(ip.size()) > lead) {
      ++exp10;
      SplitRounded(a / std::pow(10.0, exp10), m.maxDec, ip, fp);
    }
  } else {
    SplitRounded(a, m.maxDec, ip, fp);
  }
  while (static_cast<int>(fp.size()) > m.minDec && fp.back() == '0') fp.pop_back();
  // Without a "0" before the point the lone zero goes, so "#.##" writes 0.5 as ".5".
  if (ip == "0" && m.intZeros == 0) ip.clear();
  while (static_cast<int>(ip.size()) < m.intZeros) ip.insert(ip.begin(), '0');

  std::string out;
  if (minus) out += '-';
  const int total = static_cast<int>(ip.size());
  int placeholder = 0;   // integer placeholders met so far
  int emitted = 0;       // integer digits written so far
  size_t fracIndex = 0;
  bool afterPoint = false;
  auto emitDigit = [&](int count) {
    for (int k = 0; k < count; ++k) {
      out += ip[static_cast<size_t>(emitted)];
      ++emitted;
      const int left = total - emitted;
      // The separator depends on the digits still to come: 1234567 gets one with six left and one
      // with three left, and none after the last digit.
      if (m.thousands && left > 0 && left % 3 == 0) out += fs.ThousandSeparator;
    }
  };
  const std::string_view t = m.text;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      const size_t e = t.find(c, i + 1);
      const size_t end = e == std::string_view::npos ? t.size() : e;
      out.append(t.substr(i + 1, end - i - 1));
      i = end;
    } else if ((c == '0' || c == '#') && !afterPoint) {
      ++placeholder;
      // Digits beyond the placeholders go out at the first one; each later
      // placeholder takes the digit that falls on it.
      const int owed = total - (m.intPlaces - placeholder) - emitted;
      // Under "00-00" the number 1234 gives one digit per placeholder, "12-34"; 51234 writes 51 at
      // the first one and becomes "512-34".
      if (owed > 0) emitDigit(owed);
    } else if ((c == '0' || c == '#') && afterPoint) {
      // The fraction was trimmed before, so a "#" past its end writes nothing.
      if (fracIndex < fp.size()) out += fp[fracIndex];
      ++fracIndex;
    } else if (c == '.' && !afterPoint && m.point) {
      afterPoint = true;
      // A mask such as ".00" has no integer placeholder, so the integer digits go out here: 12.5
      // becomes "12.50".
      if (emitted < total) emitDigit(total - emitted);
      // With no decimals left the separator is dropped too: "0.##" writes 3 as "3".
      if (!fp.empty()) out += fs.DecimalSeparator;
    } else if (c == ',' && !afterPoint) {
      // grouping is written with the digits
    } else if ((c == 'E' || c == 'e') && m.sci && i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-')) {
      if (emitted < total) emitDigit(total - emitted);
      out += c;
      if (exp10 < 0) out += '-';
      else if (m.sciPlus) out += '+';
      std::string digits = std::to_string(exp10 < 0 ? -exp10 : exp10);
      while (static_cast<int>(digits.size()) < m.expDigits) digits.insert(digits.begin(), '0');
      out += digits;
      // Moves past the sign and the exponent zeros counted by ReadSection; the loop's own
      // increment covers the "E".
      i += 1 + static_cast<size_t>(m.expDigits);
      afterPoint = true;  // nothing of the mantissa follows
    } else {
      out += c;
    }
  }
  // For a mask without any placeholder or point, the integer digits follow its literal text.
  if (emitted < total) emitDigit(total - emitted);
  return out;
}

}  // namespace

std::string FormatFloat(std::string_view format, double v, const TFormatSettings& fs) {
  if (format.empty() || !std::isfinite(v)) return FloatToStr(v, fs.DecimalSeparator);
  const Sections sections = MaskSections(format);
  MaskSection m = ReadSection(sections[0]);
  bool minus = v < 0;
  if (v < 0 && sections.size() > 1 && !sections[1].empty()) {
    m = ReadSection(sections[1]);
    // The second section brings its own mark for negatives: -5 under "0.00;(0.00)" is "(5.00)".
    // When that section is empty, the first is used with a minus.
    minus = false;
  }
  const double a = std::fabs(v);
  // A value that rounds to zero takes the zero section and no sign.
  std::pair<std::string, std::string> rounded;
  // Rounding comes before the choice of the zero section, so -0.004 under "0.00" counts as zero
  // and shows no sign.
  SplitRounded(a, m.sci ? 15 : m.maxDec, rounded.first, rounded.second);
  const bool zero = rounded.first.find_first_not_of('0') == std::string::npos &&
                    rounded.second.find_first_not_of('0') == std::string::npos;
  if (zero) {
    // The value counts as zero: another section writes that zero, never the
    // value's digits again (which a section with more places would show
    // without their sign).
    minus = false;
    if (sections.size() > 2 && !sections[2].empty()) return ApplySection(ReadSection(sections[2]), 0.0, fs, minus);
    if (v < 0) return ApplySection(ReadSection(sections[0]), 0.0, fs, minus);
  }
  // The section keeps its rounding: its digits need not be made twice.
  return ApplySection(m, a, fs, minus, &rounded);
}

TDateTime IncMonth(TDateTime dt, int n) {
  const TDateParts p = DecodeDateTime(dt);
  // Months are counted from year 0 with January as 0, so a year change needs no special case:
  // January 2024 minus one gives 2023 and remainder 11, December.
  int total = p.year * 12 + (p.month - 1) + n;
  const int year = total / 12;
  const int month = total % 12 + 1;
  // The day is cut to the length of the new month: January 31, 2024 plus one month is February 29.
  const int day = std::min(p.day, DaysInMonth(year, month));
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
  const double t = TimeOf(dt);
  // The time of day is put back as in TryStrToDateTime, subtracted when the new date's value is
  // negative.
  return d.Value() >= 0 ? d + t : d - t;
}

}  // namespace wyv
