/*
 * Converts between calendar parts, chrono time points and the day-count double, using whole days
 * from 1970-01-01 as the common ground and kEpochShift to move to the 1899 base. Encoding checks
 * the parts first and then joins day and time; decoding splits the double, rounds the time to
 * milliseconds and runs the calendar arithmetic backwards. Below zero the integer part carries the
 * sign and the fraction is a plain magnitude, so code that joins or splits values must not treat
 * them as an ordinary sum. The only outside state is the system clock and the process's time zone.
 */
#include "common/uDateTime.h"

#include <cmath>
#include <ctime>

#include "common/uVlxError.h"

namespace wyv {
namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its year and needs no special case.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get a floor: year -1
  // gives (-1 - 399) / 400 = -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March = 0 to February = 11. For 30 December: (153 * 9 + 2) / 5 = 275 days
  // before the month, plus 29, gives 304.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399; without the correction it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March-based year: January and February belong to the next calendar year.
  y = static_cast<int>(yy + (m <= 2));
}

// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kEpochShift = DaysFromCivil(1899, 12, 30);

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

// Second 60 is refused, so a clock reading with a leap second must be clamped before it is
// encoded.
bool IsValidTime(int hour, int minute, int second, int msec) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         msec >= 0 && msec < 1000;
}

// Leaves out untouched when it answers false.
bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (!IsValidDate(year, month, day)) return false;
  out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                          static_cast<unsigned>(day)) -
                            kEpochShift);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
  if (!IsValidTime(hour, minute, second, msec)) return false;
  out = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) /
        static_cast<double>(kMsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, minute, second, msec, r))
    throw EConvertError("Invalid argument to time encode");
  return r;
}

// 29 December 1899, 06:00 has the date value -1 and the time 0.25, and is stored as -1.25.
TDateTime EncodeDateTime(const TDateParts& p) {
  const double d = EncodeDate(p.year, p.month, p.day);
  const double t = EncodeTime(p.hour, p.minute, p.second, p.msec);
  // Before the epoch the time still counts forward from the date's midnight.
  return d >= 0 ? d + t : d - t;
}

TDateParts DecodeDateTime(TDateTime dt) {
  TDateParts p;
  const double v = dt.Value();
  // Beyond the years 1..9999 there is no date to show; such values read as
  // the epoch instead of overflowing the calendar arithmetic.
  if (!std::isfinite(v) || std::fabs(v) > 2958466.0) return p;
  double whole = std::trunc(v);
  // Most times of day have no exact binary fraction, so the product is rounded; truncating could
  // show a time one millisecond early.
  int64_t ms = std::llround(std::fabs(v - whole) * static_cast<double>(kMsPerDay));
  int64_t day = static_cast<int64_t>(whole);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    day += v >= 0 ? 1 : -1;
  }
  CivilFromDays(day + kEpochShift, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

TDateTime DateOf(TDateTime dt) { return std::trunc(dt.Value()); }
TDateTime TimeOf(TDateTime dt) { return std::fabs(dt.Value() - std::trunc(dt.Value())); }

int DayOfWeek(TDateTime dt) {
  const int64_t d = static_cast<int64_t>(std::trunc(dt.Value()));
  // 30 December 1899 was a Saturday (7).
  int64_t w = (d + 6) % 7;
  // The remainder keeps the sign of a negative day: day -8 gives -2, corrected to 5, so the answer
  // is 6, a Friday.
  if (w < 0) w += 7;
  return static_cast<int>(w) + 1;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  TDateParts p;
  p.year = tm.tm_year + 1900;
  p.month = tm.tm_mon + 1;
  p.day = tm.tm_mday;
  p.hour = tm.tm_hour;
  p.minute = tm.tm_min;
  // A leap second would make EncodeDateTime raise.
  p.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  p.msec = static_cast<int>(ts.tv_nsec / 1000000);
  return EncodeDateTime(p);
}

TDateTime Date() { return DateOf(Now()); }

TDateTime FromSysTime(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  int64_t days = ms / kMsPerDay;
  int64_t rem = ms % kMsPerDay;
  // Makes the remainder a forward time of day: -1 ms becomes day -1 with 86399999 ms.
  if (rem < 0) {
    rem += kMsPerDay;
    --days;
  }
  const int64_t pd = days - kEpochShift;
  const double t = static_cast<double>(rem) / static_cast<double>(kMsPerDay);
  return pd >= 0 ? static_cast<double>(pd) + t : static_cast<double>(pd) - t;
}

std::chrono::system_clock::time_point ToSysTime(TDateTime dt) {
  using namespace std::chrono;
  const TDateParts p = DecodeDateTime(dt);
  const int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month),
                                     static_cast<unsigned>(p.day));
  const int64_t ms = days * kMsPerDay + ((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.msec;
  return system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(ms)));
}

TDateTime FromLocalDays(std::chrono::local_days d) {
  return static_cast<double>(d.time_since_epoch().count() - kEpochShift);
}

int LocalUtcBiasMinutes(TDateTime localValue) {
  const TDateParts p = DecodeDateTime(localValue);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // Lets mktime decide from the zone rules whether summer time applies at that moment.
  tm.tm_isdst = -1;
  // When mktime cannot place the date, the offset in force now is used instead.
  if (mktime(&tm) == static_cast<time_t>(-1)) {
    const time_t now = time(nullptr);
    localtime_r(&now, &tm);
  }
  // tm_gmtoff counts seconds east of UTC, hence the sign change: 3600 becomes -60.
  return static_cast<int>(-tm.tm_gmtoff / 60);
}

}  // namespace wyv
