// Rounding, number texts with the session's separators and value tests.
#include <cmath>

#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"

namespace {
using sv = std::string_view;

// Powers of ten up to 1e22 are exact in a double, so the table gives them without the error
// std::pow may add. Exponents outside 0 to 22, negative ones included, are computed.
double Pow10(int n) {
  static constexpr double kPow[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
                                    1e20, 1e21, 1e22};
  if (n >= 0 && n <= 22) return kPow[n];
  return std::pow(10.0, n);
}

std::string RemoveText(sv s, sv what) {
  // An empty separator means there is nothing to strip, so the text is returned unchanged.
  if (what.empty() || s.find(what) == sv::npos) return std::string(s);
  return TGeneralFunctions::FindAndReplace(s, what, "");
}
}  // namespace

// Half-up rounding at d decimals, done on the number's decimal text (its 15
// significant digits) rather than on its binary value, so that 1.005 rounds
// to 1.01 and 2.345 to 2.35 although their binary values lie just below.
// Negative numbers go to RoundEx (RealRound) or are cut towards zero (PRound).
static double RoundOnText(const TGeneralFunctions& gf, double num, int d, bool negativeToEven) {
  const std::string text = gf.FloatToStr(num);
  const size_t p = gf.LocDecimalSeparator.empty() ? std::string::npos : text.find(gf.LocDecimalSeparator);
  // n is the number of decimals in the text, or the whole text length when no separator is found.
  // The count relies on LocDecimalSeparator being the separator that FloatToStr writes.
  const int n = p == std::string::npos ? static_cast<int>(text.size())
                                       : static_cast<int>(text.size() - p - gf.LocDecimalSeparator.size());
  if (num == 0) return 0;
  // With fewer decimals than asked for there is nothing to round: 1.5 at d = 2 is returned as it
  // is.
  if (n < d) return num;
  if (negativeToEven && num < 0) return TGeneralFunctions::RoundEx(num, d);
  if (d >= 0 && num > 0) return wyv::StrToFloat(wyv::FloatToStrFixed(num, d));
  if (d >= 0) {
    // Cut towards zero: drop the decimals beyond d from the general text.
    std::string t = wyv::FloatToStr(num);
    const size_t dot = t.find('.');
    // A text in exponent form cannot be cut at its dot, so a magnitude below 1 becomes 0 and a
    // larger one is returned unchanged.
    if (t.find('E') != std::string::npos) return std::fabs(num) < 1 ? 0.0 : num;
    // For -2.345 and d = 2 the dot is at 2, so five characters remain: "-2.34". With d = 0 the dot
    // goes as well, leaving "-2".
    if (dot != std::string::npos && t.size() > dot + 1 + static_cast<size_t>(d))
      t.resize(d == 0 ? dot : dot + 1 + static_cast<size_t>(d));
    const double r = wyv::StrToFloat(t);
    // Cutting -0.001 to "-0.00" parses as negative zero; this turns it into plain 0.
    return r == 0 ? 0.0 : r;
  }
  // Tens, hundreds ...: on the binary value, as the written scale allows.
  const double e = Pow10(n);
  const double f = Pow10(n - d);
  const double g = num * e;
  const double h = g - std::trunc(g / f) * f;
  return h >= f / 2 ? (g + (f - h)) / e : (g - h) / e;
}

double TGeneralFunctions::RealRound(double num, int d) const { return RoundOnText(*this, num, d, true); }

double TGeneralFunctions::PRound(double num, int d) const { return RoundOnText(*this, num, d, false); }

// Rounds the binary value with std::nearbyint, which in the default rounding mode sends halves to
// the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double TGeneralFunctions::RoundEx(double AInput, int APlaces) {
  if (APlaces == 0) return std::nearbyint(AInput);
  if (APlaces > 0) {
    const double p = Pow10(APlaces);
    return std::nearbyint(AInput * p) / p;
  }
  // Dividing by a positive power avoids scaling by an inexact fraction such as 0.01: 1250 at -2
  // becomes 12.5, then 12, then 1200.
  const double p = Pow10(-APlaces);
  return std::nearbyint(AInput / p) * p;
}

std::string TGeneralFunctions::InsertCommas(sv Value) const {
  // Most texts come without separators: they are read in place, not copied.
  sv v = wyv::TrimView(Value);
  // Must live as long as v, which may point into it.
  std::string cleared;
  if (!LocThousandSeparator.empty() && v.find(LocThousandSeparator) != sv::npos) {
    cleared = RemoveText(v, LocThousandSeparator);
    v = cleared;
  }
  // The sign is set aside so that it does not count as a digit; "-123" would otherwise be grouped.
  const bool neg = !v.empty() && v[0] == '-';
  if (neg) v.remove_prefix(1);
  size_t p = LocDecimalSeparator.empty() ? sv::npos : v.find(LocDecimalSeparator);
  if (p == sv::npos) p = v.size();
  sv head = v.substr(0, p);
  if (head.size() <= 3) return std::string(neg ? "-" : "") + std::string(v);
  // The last three digits always stay together; this is the size of the groups before them.
  // 1234567 becomes "1,234,567" with Millions and "12,34,567" without.
  const size_t g = Millions ? 3 : 2;
  const sv sep = LocThousandSeparator;
  // Written front to back: a lead of 1..g digits, groups of g, then the last
  // three digits and the fraction.
  const size_t grouped = head.size() - 3;
  size_t lead = grouped % g;
  // A lead of 0 would write a separator before the first digit. For seven digits in groups of two,
  // grouped is 4 and the lead becomes 2.
  if (lead == 0) lead = g;
  std::string r;
  r.reserve(v.size() + (grouped / g + 2) * sep.size() + 1);
  if (neg) r += '-';
  size_t i = 0;
  for (size_t len = lead; i < grouped; i += len, len = g) {
    r.append(head.substr(i, len));
    r.append(sep);
  }
  r.append(v.substr(grouped));
  return r;
}

std::string TGeneralFunctions::InsertSeparator(sv S) const { return InsertCommas(S); }
std::string TGeneralFunctions::RemoveCommas(sv S) const { return RemoveText(S, LocThousandSeparator); }
std::string TGeneralFunctions::RemoveSeparator(sv S) const { return RemoveText(S, LocThousandSeparator); }

std::string TGeneralFunctions::FormatValue(sv value, int Declen) const {
  if (value.empty()) return {};
  if (Declen <= 0) return std::string(value);
  const size_t p = LocDecimalSeparator.empty() ? sv::npos : value.find(LocDecimalSeparator);
  if (p == sv::npos)
    return std::string(value) + LocDecimalSeparator + std::string(static_cast<size_t>(Declen), '0');
  // Zeros are added first and the surplus cut off, so extra decimals are dropped, not rounded: at
  // two decimals "1.5" gives "1.50" and "1.239" gives "1.23".
  std::string r(value);
  r += "00000";
  const size_t keep = p + LocDecimalSeparator.size() + static_cast<size_t>(Declen);
  if (r.size() > keep) r.resize(keep);
  return r;
}

std::string TGeneralFunctions::MakeFormatString(int Width, int Decimals) const {
  std::string r;
  if (Decimals > 0) {
    // The 2 stands for the fixed "0" and the separator: width 10 with 2 decimals gives six hashes
    // and "0.00", ten characters in all.
    const int hashes = Width - Decimals - 2;
    if (hashes > 0) r.append(static_cast<size_t>(hashes), '#');
    r += '0';
    r += LocDecimalSeparator;
    r.append(static_cast<size_t>(Decimals), '0');
  } else {
    const int hashes = Width - Decimals;
    if (hashes > 0) r.append(static_cast<size_t>(hashes), '#');
  }
  return r;
}

// Blank text counts as 0; anything else must convert once the thousand separators are gone.
int TGeneralFunctions::strtointz(sv s) const {
  if (wyv::TrimView(s).empty()) return 0;
  return wyv::StrToInt(RemoveText(s, LocThousandSeparator));
}

double TGeneralFunctions::strtofloatz(sv s) const {
  if (wyv::TrimView(s).empty()) return 0;
  return StrToFloat(RemoveText(s, LocThousandSeparator));
}

std::string TGeneralFunctions::IsEmptyValue(sv Value, sv DataType) const {
  const sv v = wyv::TrimView(Value);
  if (v.empty() || wyv::SameText(v, "null")) return "T";
  if (wyv::SameText(DataType, "d")) {
    const char sep = ShortDateFormat.DateSeparator;
    // An unfilled date mask such as "  /  /    " is trimmed to "/  /", which counts as empty.
    if (v.size() == 4 && v[0] == sep && v[1] == ' ' && v[2] == ' ' && v[3] == sep) return "T";
  }
  return "F";
}

// Digits only, so a sign or separator fails; an empty text passes.
bool TGeneralFunctions::Isnumeral(sv s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string TGeneralFunctions::Bool2Str(bool f) { return f ? "t" : "f"; }

bool TGeneralFunctions::Str2Bool(sv s) { return wyv::SameText(s, "t"); }

double TGeneralFunctions::GetNumericVerNo(sv verno) {
  std::string joined;
  for (int i = 1; i <= 4; ++i) joined += LeftPad(GetNthString(verno, i, '.'), 2, '0');
  // Checked by hand because a float parser would also accept signs or exponents.
  for (char c : joined)
    if (c < '0' || c > '9')
      throw EConvertError("'" + joined + "' is not a valid floating point value");
  return wyv::StrToFloat(joined);
}

int TGeneralFunctions::ConvertCRCNo(int Total) {
  int amount = 1;
  // The largest divisor from 5 down to 1 is subtracted: 12 gives 12 - 4 = 8, and 7 gives 6. A
  // Total of 0 would give -5 and is raised to 0.
  if (Total % 5 == 0) amount = 5;
  else if (Total % 4 == 0) amount = 4;
  else if (Total % 3 == 0) amount = 3;
  else if (Total % 2 == 0) amount = 2;
  const int r = Total - amount;
  return r < 0 ? 0 : r;
}

std::string TGeneralFunctions::FloatToStr(double v) const {
  return wyv::FloatToStr(v, ShortDateFormat.DecimalSeparator);
}

double TGeneralFunctions::StrToFloat(sv s) const {
  return wyv::StrToFloat(s, ShortDateFormat.DecimalSeparator);
}

void TGeneralFunctions::StoreInPercentage(pugi::xml_node n, sv tlhwstr, int parentHeight, int parentWidth) {
  if (parentHeight <= 0 || parentWidth <= 0)
    throw EVlxError("StoreInPercentage needs a parent of some height and width");
  std::string out;
  for (int i = 1; i <= 4; ++i) {
    const int px = wyv::StrToInt(GetNthString(tlhwstr, i, ','));
    // With a parent 200 high and 400 wide, "10,20,30,40" becomes "5,5,15,10".
    const int of = i % 2 ? parentHeight : parentWidth;  // top, height: of the height
    const double pct = std::round(static_cast<double>(px) / of * 100.0 * 1e4) / 1e4;
    if (i > 1) out += ',';
    // The general float text ("5", "33.3333"; -0 as "0"), always with "."
    // since the list itself is comma-separated.
    wyv::AppendFloat(out, pct, '.');
  }
  pugi::xml_attribute a = n.attribute("ptlhw");
  // An existing attribute is reused, so a repeated call overwrites the value instead of adding a
  // second one.
  if (!a) a = n.append_attribute("ptlhw");
  a = out.c_str();
}
