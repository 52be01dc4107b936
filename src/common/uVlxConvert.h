// Every number and date text conversion of the system, written once: the
// general float text, text to number, and date/time texts under a session's
// format settings. Other subsystems call these instead of writing their own.
// Pure functions over their arguments: safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/uDateTime.h"

// The session's own date and number formats (never process-wide).
// Defaults are those the service runs with: "/" dates in day/month/year order,
// "hh:nn:ss" times, "." decimals, "," thousands, English month and day names.
struct TFormatSettings {
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dd mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                             "May",     "June",     "July",      "August",
                                             "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  int TwoDigitYearCenturyWindow = 50;
};

namespace wyv {

// ---- numbers ----

// The general float text: at most 15 significant digits, no trailing zeros,
// no separator for a whole value, exponent form ("1.5E20", "1E-5") when the
// magnitude is 1E15 or more or below 0.0001; "NAN", "INF", "-INF".
std::string FloatToStr(double v, char decimalSeparator = '.');
// Appends the same text to out (no temporary string).
void AppendFloat(std::string& out, double v, char decimalSeparator = '.');
// Fixed notation with exactly `decimals` decimals (0-30), no thousands
// separators, taken from the value's 15 significant digits and rounded half
// away from zero on that decimal text (so 2.345 gives "2.35", as the platform
// does); digits beyond the 15th are written as zeros.
std::string FloatToStrFixed(double v, int decimals, char decimalSeparator = '.');

// The platform's number masks: sections "positive;negative;zero" (the
// negative section writes no minus sign of its own), "0" a digit always
// written, "#" a digit written when significant, the first "." the decimal
// separator, any "," before it grouping by thousands, "E+"/"E-" (or "e")
// with "0"s an exponent, text in quotes and other characters copied. Rounds
// half away from zero on the 15-digit decimal text. An empty mask gives the
// general float text.
std::string FormatFloat(std::string_view format, double v, const TFormatSettings& fs);

// Text to number: blanks at both ends allowed, optional sign, digits with one
// decimal separator, optional exponent. No thousands separators. Raises
// EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view s, char decimalSeparator = '.');
bool TryStrToFloat(std::string_view s, double& out, char decimalSeparator = '.');
// 32-bit integer text (decimal, or hexadecimal after "$" or "0x"); blanks at
// both ends allowed. Raises EConvertError "'<text>' is not a valid integer value".
int StrToInt(std::string_view s);
bool TryStrToInt(std::string_view s, int& out);
int64_t StrToInt64(std::string_view s);
bool TryStrToInt64(std::string_view s, int64_t& out);
std::string IntToStr(int64_t v);
// Appends v in decimal, left-padded with "0" to width digits (a wider value
// is written in full); no temporary string.
void AppendPadded(std::string& out, int64_t v, int width);

// ---- dates and times ----

// The platform's date-time text: short date format, then a blank and the long
// time format; the time is left out when the value falls on midnight.
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs);
std::string DateToStr(TDateTime dt, const TFormatSettings& fs);
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs);

// Formats with the platform's letters: d dd ddd dddd ddddd dddddd, m mm mmm
// mmmm (minutes right after h/hh), yy yyyy, h hh, n nn, s ss, z zzz, t tt, c,
// am/pm a/p ampm; "/" and ":" become the settings' separators; text in quotes
// is copied. Unknown letters are copied as they stand.
std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs);

// Reads a date, a time, or a date followed by a time, in the order of the
// settings' short date format and with its date separator (a two-digit year
// takes the century window). Raises EConvertError
// "'<text>' is not a valid date and time" (or "... date", "... time").
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs);
bool TryStrToDateTime(std::string_view s, TDateTime& out, const TFormatSettings& fs);
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs);
bool TryStrToDate(std::string_view s, TDateTime& out, const TFormatSettings& fs);
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs);
bool TryStrToTime(std::string_view s, TDateTime& out, const TFormatSettings& fs);

// The same day n months later (earlier for negative n); a day beyond the
// target month's length becomes its last day. The time part is kept.
TDateTime IncMonth(TDateTime dt, int n);

// Reads the ISO texts that database clients return: "yyyy-mm-dd",
// "yyyy-mm-dd hh:nn[:ss[.fff...]]" (or "T" between), an optional zone suffix
// ignored. False when the text is not of that form or not a real date.
bool TryIsoToDateTime(std::string_view s, TDateTime& out);

}  // namespace wyv
