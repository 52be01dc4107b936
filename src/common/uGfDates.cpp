// Date texts for SQL per dialect, date texts read back, local time and UTC,
// partly typed dates; serial numbers and time stamps.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"

namespace {
using sv = std::string_view;

// Writes the two lowest digits of a number that is not negative: 7 gives 07 and 123 gives 23.
void Put2(std::string& o, int v) {
  o += static_cast<char>('0' + v / 10 % 10);
  o += static_cast<char>('0' + v % 10);
}
void Put4(std::string& o, int v) {
  // A year outside four digits is written in full, since the two halves below would cut it: Put2
  // keeps only two digits of each. Year 2031 splits into 20 and 31.
  if (v > 9999 || v < 0) {
    o += std::to_string(v);
    return;
  }
  Put2(o, v / 100);
  Put2(o, v % 100);
}
void PutPadded(std::string& o, long long v, int width) { wyv::AppendPadded(o, v, width); }
// yyyymmddhhnnss, the second stamp of identifiers and file names.
void PutSecondStamp(std::string& o, const wyv::TDateParts& p) {
  Put4(o, p.year);
  Put2(o, p.month);
  Put2(o, p.day);
  Put2(o, p.hour);
  Put2(o, p.minute);
  Put2(o, p.second);
}
void PutTime(std::string& o, const wyv::TDateParts& p) {
  Put2(o, p.hour);
  o += ':';
  Put2(o, p.minute);
  o += ':';
  Put2(o, p.second);
}

// Process-wide source of NowString's session part where no connection number
// was taken: every request of the service, so the counter must be shared.
std::atomic<unsigned> gNowTicket{0};
}  // namespace

std::string TGeneralFunctions::ConvertToDBDateTime(sv dbtype, TDateTime Dt) const {
  const wyv::TDateParts p = wyv::DecodeDateTime(Dt);
  // Milliseconds count here although they are not printed, so half a second past midnight still
  // gets its 00:00:00.
  const bool midnight = !p.hour && !p.minute && !p.second && !p.msec;
  std::string o;
  o.reserve(19);
  // Parts in the dialect's order with their separator; the time follows.
  auto put = [&](int a, int b, int c, char sep, bool yearFirst) {
    // yearFirst decides whether the first or the last part is the year and gets four digits; the
    // middle part has two in either case.
    yearFirst ? Put4(o, a) : Put2(o, a);
    o += sep;
    Put2(o, b);
    o += sep;
    yearFirst ? Put2(o, c) : Put4(o, c);
  };
  bool withTime = true;
  if (dbtype == "ms sql") {
    put(p.month, p.day, p.year, '/', false);
    // For ms sql and mysql a value at exact midnight is written as a plain date. The other
    // dialects carry the time in each case.
    withTime = !midnight;
  } else if (dbtype == "mysql") {
    put(p.year, p.month, p.day, '-', true);
    withTime = !midnight;
  } else {
    put(p.day, p.month, p.year, '/', false);
  }
  if (withTime) {
    o += ' ';
    PutTime(o, p);
  }
  return o;
}

std::string TGeneralFunctions::ConvertDateTime(sv dbtype, TDateTime Dt) const {
  // The mask is fixed while the text follows the session's format, so the two fit only as long as
  // that format writes day, month, four-digit year and a 24-hour time.
  if (dbtype == "oracle")
    return "to_date(" + wyv::QuotedStr(DateTimeToStr(Dt)) + ",'dd-mm-yyyy hh24:mi:ss')";
  if (dbtype == "ms sql") {
    const std::string q = wyv::QuotedStr(DateTimeToStr(Dt));
    return "(CONVERT(VARCHAR(23), " + q + ", 103) + ' ' + CONVERT(VARCHAR(23)," + q + ", 108))";
  }
  if (dbtype == "mysql")
    return wyv::QuotedStr(wyv::FormatDateTime("yyyy/MM/dd hh:nn:ss", Dt, ShortDateFormat));
  return wyv::QuotedStr(wyv::FormatDateTime("dd/mm/yyyy hh:nn:ss", Dt, ShortDateFormat));
}

// Reads a date whose parts stand in the dialect's order and writes it in the session's short
// format. An unknown dialect gives an empty text; parts that form no date throw EConvertError.
std::string TGeneralFunctions::ToShortDateFormat(sv dbtype, sv MyDate) const {
  enum Slot { D, M, Y };
  // order[i] names the part that the i-th piece of the text fills. For ms sql 3/5/2031 thus yields
  // month 3, day 5 and year 2031.
  Slot order[3];
  if (dbtype == "oracle" || dbtype == "postgre") order[0] = D, order[1] = M, order[2] = Y;
  else if (dbtype == "ms sql") order[0] = M, order[1] = D, order[2] = Y;
  else if (dbtype == "mysql") order[0] = Y, order[1] = M, order[2] = D;
  else return {};
  std::string part[3];
  std::string cur;
  int ended = 0;
  for (char c : MyDate) {
    if (c == '-' || c == '.' || c == '/') {
      part[order[ended]] = cur;
      cur.clear();
      // Stopping at the third separator keeps the index within order and ignores whatever follows.
      if (++ended == 3) break;
    } else {
      cur += c;
    }
  }
  // The last piece has no separator behind it and is still in cur: the day for mysql, the year for
  // the other dialects.
  if (ended < 3 && !cur.empty()) part[dbtype == "mysql" ? D : Y] = cur;
  const int day = wyv::StrToInt(part[D]);
  const int year = wyv::StrToInt(part[Y]);
  int month = 0;
  // A month that is no number is looked up among the session's short month names, with exact case.
  // An unknown name leaves 0, which the encoding below rejects.
  if (!wyv::TryStrToInt(part[M], month)) {
    month = 0;
    for (int i = 0; i < 12; ++i)
      if (ShortDateFormat.ShortMonthNames[static_cast<size_t>(i)] == part[M]) month = i + 1;
  }
  TDateTime dt;
  if (!wyv::TryEncodeDate(year, month, day, dt))
    throw EConvertError("'" + std::string(MyDate) + "' is not a valid date");
  return wyv::FormatDateTime(ShortDateFormat.ShortDateFormat, dt, ShortDateFormat);
}

TDateTime TGeneralFunctions::strtodtz(sv s) const {
  // A blank text stands for the session's DummyDate and is not an error.
  if (wyv::TrimView(s).empty()) return wyv::StrToDateTime(DummyDate, ShortDateFormat);
  return wyv::StrToDateTime(s, ShortDateFormat);
}

TDateTime TGeneralFunctions::LocaleToGMT(TDateTime Value) {
  // A TDateTime counts days, so minutes are divided by 1440; a bias of -120 moves the value back
  // by two hours. The bias is that of the present moment, not of Value. GMTToLocale does the same,
  // so the two cancel out while the bias stays unchanged.
  return Value + wyv::LocalUtcBiasMinutes(wyv::Now()) / 1440.0;
}

TDateTime TGeneralFunctions::GMTToLocale(TDateTime Value) {
  return Value - wyv::LocalUtcBiasMinutes(wyv::Now()) / 1440.0;
}

std::string TGeneralFunctions::DateTimeToStr(TDateTime dt) const {
  return wyv::DateTimeToStr(dt, ShortDateFormat);
}

TDateTime TGeneralFunctions::GetAutoFilledDate(sv ADate) { return GetAutoFilledDate(ADate, wyv::Date()); }

// Completes a partly typed date, read as day, month, year, from today's parts. If today falls in
// month 3 of 2031, "5" becomes day 5 of that month. The lengths taken from the format stay behind
// in DayLen, MonLen and YearLen.
TDateTime TGeneralFunctions::GetAutoFilledDate(sv ADate, TDateTime today) {
  const char sep = ShortDateFormat.DateSeparator;
  // A complete date is taken as it reads; shorter texts are completed below
  // against `today`, which gives the same parts as reading them directly.
  TDateTime direct;
  if (GetSeperatorCount(ADate, sep) >= 2 && wyv::TryStrToDate(ADate, direct, ShortDateFormat))
    return direct;
  const std::string fmt = wyv::LowerCase(ShortDateFormat.ShortDateFormat);
  DayLen = static_cast<int>(GetNthString(fmt, 1, sep).size());
  MonLen = static_cast<int>(GetNthString(fmt, 2, sep).size());
  YearLen = static_cast<int>(GetNthString(fmt, 3, sep).size());

  std::string text(ADate);
  // A part is stored when a character other than a digit ends it, so a closing separator is needed
  // to get the last part out of the loop.
  if (text.empty() || text.back() != sep) text += sep;
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') continue;
    if (c >= '0' && c <= '9' && i + 1 < text.size()) {
      cur += c;
      continue;
    }
    // X marks a part left out. It does not convert to a number, so today's value replaces it
    // further down.
    if (cur.empty()) cur = "X";
    const int len = static_cast<int>(cur.size());
    // Short parts are filled up to the length of the format's first part: with dd, 5 becomes 05. A
    // part longer than that but shorter than day and month together is filled to the length of the
    // year.
    if (len < DayLen) {
      cur.insert(0, static_cast<size_t>(DayLen - len), cur == "X" ? 'X' : '0');
    } else if (len > DayLen && len < DayLen + MonLen) {
      cur.insert(0, static_cast<size_t>(std::max(0, YearLen - len)), '0');
    }
    parts.push_back(cur);
    cur.clear();
  }
  const wyv::TDateParts now = wyv::DecodeDateTime(today);
  // A year of two digits takes the current century: in 2031, 45 becomes 2045.
  if (parts.size() >= 3 && parts[2].size() == 2 && YearLen == 4)
    parts[2].insert(0, std::to_string(now.year).substr(0, 2));
  auto read = [&](size_t i, int fallback) {
    int v = 0;
    return i < parts.size() && wyv::TryStrToInt(parts[i], v) ? v : fallback;
  };
  int day = read(0, now.day);
  int month = read(1, now.month);
  const int year = read(2, now.year);
  // The month must be settled before the day is checked, since the number of days depends on it.
  // Values that are too large are replaced by today's and not reported.
  if (month > 12) month = now.month;
  if (day > wyv::DaysInMonth(year, month)) day = now.day;
  TDateTime r;
  // A day of 0 passes the checks above and is refused here.
  if (!wyv::TryEncodeDate(year, month, day, r))
    throw EConvertError("'" + std::string(ADate) + "' is not a valid date");
  return r;
}

// ------------------------------------------------------------ serials

std::string TGeneralFunctions::GetNumber() {
  // The serial is raised before use. Session 7 with serial 42 gives 00700042; a serial of more
  // than five digits is written in full.
  GlobalSerialNo += 1;
  std::string r;
  PutPadded(r, SesCount, 3);
  const std::string serial = wyv::FloatToStr(GlobalSerialNo);
  for (size_t i = serial.size(); i < 5; ++i) r += '0';
  r += serial;
  return r;
}

double TGeneralFunctions::GenerateNumber() {
  // In the usual range (a connection number of three digits, a serial of
  // five) the number is the one GetNumber's text reads as, made at once.
  const double next = GlobalSerialNo + 1;
  if (SesCount >= 0 && SesCount <= 999 && next >= 1 && next <= 99999 && next == std::floor(next)) {
    // The serial is stored only on this path. Otherwise GetNumber raises it itself, and storing it
    // before would skip a number. Session 7 and serial 42 give 700042.
    GlobalSerialNo = next;
    return static_cast<double>(SesCount) * 100000 + next;
  }
  return wyv::StrToFloat(GetNumber());
}

double TGeneralFunctions::Gen_id(sv /*TableName*/, int /*Incr*/) { return GenerateNumber(); }

std::string TGeneralFunctions::NowString() { return NowString(wyv::Now()); }

// Builds an identifier from the second, a counter within that second, the session part and the
// site. Counter 3, session 12 and site 5 with LenMaxSiteNo 2 add 0003, 0012 and 05 to the 14
// digits of the stamp.
std::string TGeneralFunctions::NowString(TDateTime now) {
  const wyv::TDateParts p = wyv::DecodeDateTime(now);
  std::string stamp;
  stamp.reserve(32);
  PutSecondStamp(stamp, p);
  if (stamp != lastnowstring) {
    nownum = 1;
    lastnowstring = stamp;
    // Without a connection number all sessions would share the session part;
    // a ticket per session and second keeps their identifiers apart.
    if (SesCount == 0) fNowSessionPart = static_cast<int>(gNowTicket.fetch_add(1) % 9999) + 1;
  } else {
    ++nownum;
  }
  std::string r = std::move(stamp);
  PutPadded(r, nownum, 4);
  PutPadded(r, SesCount != 0 ? SesCount : fNowSessionPart, 4);
  PutPadded(r, SiteNo, LenMaxSiteNo);
  return r;
}

std::string TGeneralFunctions::NowStringWithPriority(sv sPriority) {
  std::string r = NowString();
  // A site number with more digits than LenMaxSiteNo is written in full, so the longer of the two
  // lengths is what has to be counted back from the end to place the priority before the site.
  const size_t siteLen = std::max<size_t>(std::to_string(SiteNo).size(), static_cast<size_t>(std::max(0, LenMaxSiteNo)));
  r.insert(r.size() - siteLen, LeftPad(sPriority, 3, '0'));
  return r;
}

std::string TGeneralFunctions::GetDateTimeStampString() {
  const wyv::TDateParts p = wyv::DecodeDateTime(wyv::Now());
  std::string o;
  o.reserve(17);
  PutSecondStamp(o, p);
  // Three digits of milliseconds complete the 17 that ConvertTimestampToDateTime reads.
  PutPadded(o, p.msec, 3);
  return o;
}

std::string TGeneralFunctions::ConvertTimestampToDateTime(sv timestamp) const {
  auto cut = [&](size_t from, size_t len) {
    // Asking substr for a start beyond the end would throw out_of_range, so a missing part is
    // passed on as an empty view.
    return wyv::StrToInt(from < timestamp.size() ? timestamp.substr(from, len) : sv());
  };
  const int y = cut(0, 4), mo = cut(4, 2), d = cut(6, 2), h = cut(8, 2), mi = cut(10, 2),
            s = cut(12, 2), ms = cut(14, 3);
  TDateTime date, time;
  if (wyv::TryEncodeDate(y, mo, d, date) && wyv::TryEncodeTime(h, mi, s, ms, time))
    return wyv::FormatDateTime(ShortDateFormat.ShortDateFormat, date, ShortDateFormat) + ' ' +
           wyv::FormatDateTime(ShortDateFormat.LongTimeFormat, time, ShortDateFormat);
  // Parts that form no valid date or time are still shown as read, in a fixed layout without
  // milliseconds: month 13 appears as 13 and no error is raised for it.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d", y, mo, d, h, mi, s);
  return buf;
}
