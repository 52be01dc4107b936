/*
 * Reads and writes texts that carry characters and dates as sums with known addends. A password
 * character is stored as its code plus that of the key character at the same place, and reading
 * subtracts the key again; both directions fill up a short key alike, so the places match. Time
 * ids use fixed addends for the parts of a date instead. The work is done on code points, so
 * places count characters and not bytes.
 */
#include "common/uCodedPassword.h"

#include <algorithm>
#include <cstdio>

#include "common/uUtf8.h"
#include "common/uVlxError.h"

namespace wyv {
namespace {

long ReadDigits(std::u32string_view s) {
  // The text is written out for the message only.
  auto refused = [s] {
    std::string text;
    for (char32_t c : s) AppendUtf8(text, c);
    return EConvertError("'" + text + "' is not a valid integer value");
  };
  if (s.empty()) throw refused();
  long v = 0;
  for (char32_t c : s) {
    // The bound is tested before the multiplication, so v reaches at most 1000000009 and fits a
    // 32-bit long. Signs and blanks are refused as well.
    if (c < U'0' || c > U'9' || v > 100000000) throw refused();
    v = v * 10 + static_cast<long>(c - U'0');
  }
  return v;
}

std::u32string CodesOf(std::u32string_view mid) {
  std::u32string codes;
  for (std::size_t i = 0; i < mid.size(); i += 4) codes += static_cast<char32_t>(ReadDigits(mid.substr(i, 4)));
  return codes;
}

std::u32string PaddedKey(std::u32string k, std::size_t n) {
  if (k.size() < n) k.append(n - k.size(), U'0');
  return k;
}

std::u32string PaddedKey(std::string_view key, std::size_t n) { return PaddedKey(Utf8ToCodePoints(key), n); }

std::string Digits4(long v) {
  char buf[16];
  // Four digits are a minimum: 10000 would take five and shift what follows, which is why
  // EncodePwd refuses larger codes and counts.
  std::snprintf(buf, sizeof buf, "%.4ld", v);
  return buf;
}

// A group no larger than its key character gives a zero or negative difference, which is refused
// here along with the surrogates.
bool IsCharacter(long cp) { return cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// The parts of a coded password, as code points: its length (four digits),
// the codes (four digits each), the key text and four digits more.
struct CodedParts {
  // Views into the caller's code points, which must outlive them.
  std::u32string_view mid, dtid;
};

// With the key text 71, "Ab" is stored as 000201200147710002: the count 2, the codes 65 + 55 and
// 98 + 49, the key and its length. The count claims 8 characters as mid, and the rest without its
// last four is 71. A text cut short gives shorter parts rather than an error, as long as its count
// is made of digits.
CodedParts PartsOf(std::u32string_view v) {
  long n = ReadDigits(v.substr(0, 4));
  v.remove_prefix(std::min<std::size_t>(4, v.size()));
  CodedParts parts;
  parts.mid = v.substr(0, std::min<std::size_t>(v.size(), static_cast<std::size_t>(n) * 4));
  v.remove_prefix(parts.mid.size());
  parts.dtid = v.substr(0, v.size() >= 4 ? v.size() - 4 : 0);
  return parts;
}

std::string PasswordOf(std::u32string_view dtid, std::u32string_view mid) {
  std::u32string codes = CodesOf(mid);
  std::u32string key = PaddedKey(std::u32string(dtid), codes.size());
  std::string out;
  for (std::size_t j = 0; j < codes.size(); ++j) {
    long cp = static_cast<long>(codes[j]) - static_cast<long>(key[j]);
    if (!IsCharacter(cp)) throw EConvertError("The coded password does not fit its key text");
    AppendUtf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

}  // namespace

TCodedPasswordParts SplitCodedPassword(std::string_view coded) {
  const std::u32string t = Utf8ToCodePoints(coded);
  const CodedParts p = PartsOf(t);
  TCodedPasswordParts parts;
  for (char32_t c : p.mid) AppendUtf8(parts.mid, c);
  for (char32_t c : p.dtid) AppendUtf8(parts.dtid, c);
  return parts;
}

std::string Get_Password(std::string_view dtid, std::string_view mid) {
  return PasswordOf(Utf8ToCodePoints(dtid), Utf8ToCodePoints(mid));
}

// The parts stay code points: written out and read back they would be the
// same ones.
std::string DecodeCodedPassword(std::string_view coded) {
  const std::u32string t = Utf8ToCodePoints(coded);
  const CodedParts p = PartsOf(t);
  return PasswordOf(p.dtid, p.mid);
}

std::string Get_MacId(std::string_view dtid, std::string_view mid) {
  std::u32string codes = CodesOf(Utf8ToCodePoints(mid));
  std::u32string key = PaddedKey(dtid, codes.size());
  std::string out;
  // Adding 256 before the last modulo brings a negative difference back into 0 to 255: the group
  // 0010 under the key character 0 (code 48) gives 10 - 48 + 256 = 218.
  for (std::size_t j = 0; j < codes.size(); ++j)
    AppendUtf8(out, static_cast<char32_t>(((codes[j] % 256) - (key[j] % 256) + 256) % 256));
  return out;
}

std::string EncodePwd(std::string_view key, std::string_view data) {
  std::u32string d = Utf8ToCodePoints(data);
  std::u32string k = PaddedKey(key, d.size());
  std::string out = Digits4(static_cast<long>(d.size()));
  for (std::size_t j = 0; j < d.size(); ++j) {
    long code = static_cast<long>(d[j]) + static_cast<long>(k[j]);
    if (code > 9999) throw EConvertError("A character of the password cannot be coded in four digits");
    out += Digits4(code);
  }
  if (d.size() > 9999) throw EConvertError("The password is too long to be coded");
  return out;
}

std::string MakePwdKey() {
  // Each pair of seed digits, times 7 plus 13, written out in turn.
  std::string key;
  // An odd last digit of the seed would be left out. Results are not padded, so their width
  // varies: a pair 05 gives 48, a pair 20 gives 153.
  for (std::size_t i = 0; i + 1 < kPwdKeySeed.size(); i += 2) {
    int pair = (kPwdKeySeed[i] - '0') * 10 + (kPwdKeySeed[i + 1] - '0');
    key += std::to_string(pair * 7 + 13);
  }
  return key + Digits4(static_cast<long>(key.size()));
}

std::string EncryptPwd(std::string_view pwd) {
  std::string k = MakePwdKey();
  // k ends in its own length; the coding uses the key without those four digits, while the stored
  // text carries both.
  std::string keyText = k.substr(0, k.size() - 4);
  return EncodePwd(keyText, pwd) + k;
}

// For 5 March 2024, 10:20:30, the default addends give 16, 31, 10120 and 111121131 in a row: 5 +
// 11, 3 + 5 + 23, 5 times 2024, and each time part plus 101. Reading back, the day is 16 - 11 = 5,
// the month 31 - 16 + 11 - 23 = 3 and the year 10120 / 5 = 2024.
TDateParts DecodeTimeId(std::string_view insid, const TTimeIdAddends& a) {
  std::u32string t = Utf8ToCodePoints(insid);
  std::u32string_view v(t);
  v = v.substr(0, v.size() >= 4 ? v.size() - 4 : 0);
  if (v.size() < 4 + 9 + 1) throw EConvertError("'" + std::string(insid) + "' is not a valid time id");
  long b = ReadDigits(v.substr(0, 2));
  long day = b - a.Day;
  long month = ReadDigits(v.substr(2, 2)) - b + a.Day - a.Month;
  // The product has no fixed width, so the time is cut from the end and the product is whatever
  // lies between.
  std::u32string_view time = v.substr(v.size() - 9);
  std::u32string_view middle = v.substr(4, v.size() - 9 - 4);
  long product = ReadDigits(middle);
  if (day == 0) throw EVlxError("Division by zero");
  long year = product / day;
  TDateParts p;
  p.year = static_cast<int>(year);
  p.month = static_cast<int>(month);
  p.day = static_cast<int>(day);
  p.hour = static_cast<int>(ReadDigits(time.substr(0, 3)) - a.Time);
  p.minute = static_cast<int>(ReadDigits(time.substr(3, 3)) - a.Time);
  p.second = static_cast<int>(ReadDigits(time.substr(6, 3)) - a.Time);
  p.msec = 0;
  // The month is tested before DaysInMonth is called with it.
  bool dateOk = year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
                day <= DaysInMonth(p.year, p.month);
  if (!dateOk) throw EConvertError("Invalid argument to date encode");
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59)
    throw EConvertError("Invalid argument to time encode");
  return p;
}

std::string EncodeTimeId(const TDateParts& t, std::string_view trailer, const TTimeIdAddends& a) {
  auto fixed = [](long v, int width) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*ld", width, v);
    return std::string(buf);
  };
  // The fixed widths let DecodeTimeId find the fields around the unpadded product. It drops four
  // characters at the end, so a trailer of another length would not read back. Milliseconds are
  // not written.
  std::string s = fixed(t.day + a.Day, 2) + fixed(t.month + t.day + a.Month, 2) +
                  std::to_string(static_cast<long>(t.day) * t.year) + fixed(t.hour + a.Time, 3) +
                  fixed(t.minute + a.Time, 3) + fixed(t.second + a.Time, 3);
  return s + std::string(trailer);
}

std::string ShiftDateTimeText(std::string_view text) {
  std::u32string in = Utf8ToCodePoints(text);
  const char32_t from9 = U'9' + kDateTextShift, fromColon = U':' + kDateTextShift, fromBlank = U' ' + kDateTextShift;
  std::string out;
  for (char32_t c : in) {
    if (c == 255) continue;
    char32_t s = c + kDateTextShift;
    // Compared after the shift, so the letters stand for an original 9, colon and blank: "19:08"
    // becomes "2KT19".
    if (s == from9) s = static_cast<char32_t>(kDateTextLetters[0]);
    else if (s == fromColon) s = static_cast<char32_t>(kDateTextLetters[1]);
    else if (s == fromBlank) s = static_cast<char32_t>(kDateTextLetters[2]);
    AppendUtf8(out, s);
  }
  return out;
}

TDateTime GetTimeId(std::string_view insid, const TTimeIdAddends& addends) {
  return EncodeDateTime(DecodeTimeId(insid, addends));
}

}  // namespace wyv
