// The platform's date-time value: days since 30 December 1899 as a double,
// the time of day in the fraction. Arithmetic on it is plain double arithmetic
// (one day = 1.0, one minute = 1/1440). Pure values: safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>

class TDateTime {
 public:
  constexpr TDateTime() = default;
  constexpr TDateTime(double days) : fValue(days) {}  // NOLINT: the platform converts freely
  constexpr operator double() const { return fValue; }
  constexpr double Value() const { return fValue; }

 private:
  double fValue = 0.0;
};

namespace wyv {

// Parts of a date-time value. Hour 0-23, msec 0-999.
struct TDateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

// True when year/month/day is a real calendar date (years 1..9999).
bool IsValidDate(int year, int month, int day);
// True for hour 0-23, minute 0-59, second 0-59, msec 0-999.
bool IsValidTime(int hour, int minute, int second, int msec);
bool IsLeapYear(int year);
// Days of that month (28-31); 0 for a month outside 1-12.
int DaysInMonth(int year, int month);

// Date value of a calendar date; raises EConvertError ("Invalid argument to
// date encode") for a date that does not exist.
TDateTime EncodeDate(int year, int month, int day);
// Same without raising: false for a date that does not exist.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
// Time-of-day fraction; raises EConvertError for values out of range.
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
// Date plus time in one call; raises like the two above.
TDateTime EncodeDateTime(const TDateParts& p);

// Splits a value into its parts, the time rounded to the millisecond; a time
// that rounds up to midnight is carried into the next day.
TDateParts DecodeDateTime(TDateTime dt);

// The date part (midnight) and the time part of a value.
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);
// 1 = Sunday ... 7 = Saturday, as the platform counts.
int DayOfWeek(TDateTime dt);

// The current local date and time, to the millisecond.
TDateTime Now();
// Today's date at midnight, local time.
TDateTime Date();

// Conversions to and from std::chrono. The value is read as a wall-clock
// time without zone; FromSysTime/ToSysTime treat it as UTC.
TDateTime FromSysTime(std::chrono::system_clock::time_point tp);
std::chrono::system_clock::time_point ToSysTime(TDateTime dt);
TDateTime FromLocalDays(std::chrono::local_days d);

// Offset of UTC from local time in minutes at the given moment (positive
// west of Greenwich), taken from the process's time-zone data.
int LocalUtcBiasMinutes(TDateTime localValue);

}  // namespace wyv
