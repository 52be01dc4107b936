// The one place of number and date texts: general float form, reading
// numbers, the date-time value and its texts.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "common/uDateTime.h"
#include "common/uVlxConvert.h"
#include "common/uVlxError.h"

// Amounts, prices times quantities and halves, as a view's columns compute
// them: the text is the shortest that reads back as the number, in plain
// notation, as the standard library writes it.
TEST(Convert, GeneralFloatTextOfAmountsIsTheShortestThatReadsBack) {
  std::vector<double> values;
  // The formulas reach similar amounts by different arithmetic: i / 100.0 is rounded once, while i
  // * 0.01 also carries the error of 0.01, so the results can differ in their last bits.
  for (int i = -3000; i <= 3000; i += 7) {
    values.push_back(i / 100.0);
    values.push_back(i * 0.01);
    values.push_back(i / 4.0 * 1.1);
    values.push_back((i % 13 + 0.25) * (i % 7));
    values.push_back(i * 1.5 / 2);
    values.push_back(i / 10000.0);
    values.push_back(i * 333333.3333);
    values.push_back(0.1 * i + 0.2);
  }
  for (double v : {999999999.9999, -0.0001, 0.0005, 123456789.5, 0.30000000000000004, 2.675, 1.005})
    values.push_back(v);
  for (double v : values) {
    // Whole numbers and sizes outside this range are left to the table of the next test, which
    // also covers the exponent form. The lower bound is exclusive, so -0.0001 from the list above
    // is still compared.
    if (v == std::trunc(v) || std::fabs(v) < 1e-4 || std::fabs(v) >= 1e9) continue;
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    const std::string shortest(buf, r.ptr);
    std::size_t digits = 0;
    bool leading = true;
    // Counts significant digits: the sign, the point and leading zeros do not count. 0.0005 has 1
    // digit and 0.30000000000000004 has 17.
    for (char c : shortest) {
      if (c < '0' || c > '9' || (leading && c == '0')) continue;
      leading = false;
      ++digits;
    }
    // The general form keeps 15 digits, as 0.1 + 0.2 giving "0.3" shows below, so a number whose
    // shortest text is longer cannot match and is not compared.
    if (digits <= 15) EXPECT_EQ(wyv::FloatToStr(v), shortest) << v;
  }
}

TEST(Convert, GeneralFloatText) {
  // The exponent form starts at 1E15 and below 0.0001. 999999999999999.9 has 16 digits; rounded to
  // 15 it becomes 1000000000000000, which is then written as 1E15. Negative zero loses its sign.
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},           {-0.0, "0"},          {1, "1"},
      {-12.5, "-12.5"},   {0.1 + 0.2, "0.3"},   {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},     {1.5e20, "1.5E20"},   {0.0001, "0.0001"},
      {0.00001, "1E-5"},  {-2.5e-7, "-2.5E-7"}, {1.0 / 3, "0.333333333333333"},
      {2.345, "2.345"},   {1e100, "1E100"},     {999999999999999.9, "1E15"},
  };
  for (const auto& c : cases) EXPECT_EQ(wyv::FloatToStr(c.v), c.want) << c.v;
  EXPECT_EQ(wyv::FloatToStr(1.25, ','), "1,25");
  EXPECT_EQ(wyv::FloatToStr(NAN), "NAN");
  EXPECT_EQ(wyv::FloatToStr(-INFINITY), "-INF");
}

TEST(Convert, FixedTextRoundsOnDecimalDigits) {
  // The double nearest to 1.005 lies slightly below it, so rounding the binary value would give
  // 1.00; "1.01" holds only if the decimal digits are rounded. Halves go away from zero, -2.345 to
  // -2.35, and a result of zero has no sign, so -0.004 gives "0.00".
  struct Case {
    double v;
    int d;
    const char* want;
  } cases[] = {
      {2.345, 2, "2.35"},   {2.344, 2, "2.34"},   {-2.345, 2, "-2.35"}, {0, 2, "0.00"},
      {1.005, 2, "1.01"},   {9.995, 2, "10.00"},  {0.004, 2, "0.00"},   {-0.004, 2, "0.00"},
      {1234567.891, 0, "1234568"}, {12.5, 4, "12.5000"}, {0.0005, 3, "0.001"},
      {1e20, 2, "100000000000000000000.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(wyv::FloatToStrFixed(c.v, c.d), c.want) << c.v;
  EXPECT_EQ(wyv::FloatToStrFixed(3.5, 1, ','), "3,5");
}

TEST(Convert, ReadingNumbers) {
  // Blanks around the number, a plus sign and a missing digit group on one side of the separator
  // are all accepted.
  EXPECT_DOUBLE_EQ(wyv::StrToFloat(" 12.5 "), 12.5);
  EXPECT_DOUBLE_EQ(wyv::StrToFloat("+1E3"), 1000);
  EXPECT_DOUBLE_EQ(wyv::StrToFloat(".5"), 0.5);
  EXPECT_DOUBLE_EQ(wyv::StrToFloat("-5."), -5);
  EXPECT_DOUBLE_EQ(wyv::StrToFloat("1,5", ','), 1.5);
  // The C library's strtod would take "inf", "nan" and "0x10"; here they are refused. "1,5" fails
  // because the separator is the point unless another is passed, as it was above.
  for (const char* bad : {"", "abc", "1,5", "1.2.3", "1e", "inf", "nan", "0x10", "1 2", "--1"}) {
    double v;
    EXPECT_FALSE(wyv::TryStrToFloat(bad, v)) << bad;
  }
  EXPECT_THROW(wyv::StrToFloat("x"), EConvertError);
  EXPECT_EQ(wyv::StrToInt(" -42 "), -42);
  // A leading $ marks hexadecimal digits.
  EXPECT_EQ(wyv::StrToInt("$FF"), 255);
  // This is the largest 32-bit signed value; one more must raise instead of wrapping to a negative
  // number.
  EXPECT_EQ(wyv::StrToInt("2147483647"), 2147483647);
  EXPECT_THROW(wyv::StrToInt("2147483648"), EConvertError);
  EXPECT_THROW(wyv::StrToInt("1.0"), EConvertError);
  try {
    wyv::StrToInt("abc");
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
}

TEST(Convert, DateTimeValue) {
  // Day 0 is 30 December 1899, so 31 December is 1 and 1 January 1900 is 2. Whole days stand
  // before the point and the time of day is the fraction, which makes noon 0.5.
  EXPECT_DOUBLE_EQ(wyv::EncodeDate(1899, 12, 30), 0);
  EXPECT_DOUBLE_EQ(wyv::EncodeDate(1900, 1, 1), 2);
  EXPECT_DOUBLE_EQ(wyv::EncodeDate(2024, 3, 5), 45356);
  EXPECT_DOUBLE_EQ(wyv::EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_THROW(wyv::EncodeDate(2023, 2, 29), EConvertError);
  // A leap day and a time down to the millisecond: the sum is a binary fraction, and decoding has
  // to round it back to exactly 250 ms.
  const TDateTime dt = wyv::EncodeDate(2024, 2, 29) + wyv::EncodeTime(14, 7, 9, 250);
  const wyv::TDateParts p = wyv::DecodeDateTime(dt);
  EXPECT_EQ(p.year, 2024);
  EXPECT_EQ(p.month, 2);
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.hour, 14);
  EXPECT_EQ(p.minute, 7);
  EXPECT_EQ(p.second, 9);
  EXPECT_EQ(p.msec, 250);
  // Before the epoch the fraction still counts forward from midnight.
  const wyv::TDateParts q = wyv::DecodeDateTime(-1.25);
  // -1.25 reads as day -1, which is 29 December 1899, plus a quarter of a day, 06:00. Taken as
  // plain arithmetic it would be 28 December 18:00.
  EXPECT_EQ(q.day, 29);
  EXPECT_EQ(q.hour, 6);
  // Days of the week count from Sunday as 1.
  EXPECT_EQ(wyv::DayOfWeek(wyv::EncodeDate(2024, 3, 5)), 3);  // a Tuesday
  // A time that rounds up to midnight moves to the next day.
  const wyv::TDateParts r = wyv::DecodeDateTime(45356.9999999999);
  // The value is 1e-10 of a day, about 8.6 microseconds, short of midnight. That is less than half
  // a millisecond, so the time rounds to 24:00, and the day must go from 5 to 6 with it.
  EXPECT_EQ(r.day, 6);
  EXPECT_EQ(r.hour, 0);
  // chrono round trip
  const auto tp = wyv::ToSysTime(dt);
  EXPECT_DOUBLE_EQ(wyv::FromSysTime(tp), dt);
  using namespace std::chrono;
  // 25569 days lie between day 0 and the Unix epoch.
  EXPECT_DOUBLE_EQ(wyv::FromSysTime(sys_days{1970y / 1 / 1}), 25569);
  EXPECT_DOUBLE_EQ(wyv::FromLocalDays(local_days{2024y / 3 / 5}), 45356);
}

TEST(Convert, DateTexts) {
  TFormatSettings fs;
  const TDateTime mid = wyv::EncodeDate(2024, 3, 5);
  const TDateTime t = mid + wyv::EncodeTime(14, 7, 9, 0);
  // A value at midnight is written without its time.
  EXPECT_EQ(wyv::DateTimeToStr(mid, fs), "05/03/2024");
  EXPECT_EQ(wyv::DateTimeToStr(t, fs), "05/03/2024 14:07:09");
  // "mm" means the month, but minutes when it follows the hours, so the two in this mask give 03
  // and 07; "n" means minutes in any place.
  EXPECT_EQ(wyv::FormatDateTime("yyyy-mm-dd hh:mm:ss", t, fs), "2024-03-05 14:07:09");
  EXPECT_EQ(wyv::FormatDateTime("d/m/yy h:n:s.zzz", t, fs), "5/3/24 14:7:9.000");
  EXPECT_EQ(wyv::FormatDateTime("dd-mmm-yyyy", t, fs), "05-Mar-2024");
  // Quoted text is copied as it stands, and am/pm anywhere in the mask turns the hours to the
  // twelve-hour clock, so 14 becomes 02.
  EXPECT_EQ(wyv::FormatDateTime("dddd, mmmm d 'at' hh:nn am/pm", t, fs),
            "Tuesday, March 5 at 02:07 pm");
  TFormatSettings dash = fs;
  // A slash in a mask stands for the date separator of the settings, not for itself.
  dash.DateSeparator = '-';
  EXPECT_EQ(wyv::FormatDateTime("dd/mm/yyyy", mid, dash), "05-03-2024");

  EXPECT_DOUBLE_EQ(wyv::StrToDateTime("05/03/2024", fs), mid);
  EXPECT_DOUBLE_EQ(wyv::StrToDateTime("05/03/2024 14:07:09", fs), t);
  EXPECT_DOUBLE_EQ(wyv::StrToDateTime("5/3/2024 2:07:09 PM", fs), t);
  // A year of two digits is read into the current century's range: 24 is 2024.
  EXPECT_DOUBLE_EQ(wyv::StrToDate("5/3/24", fs), mid);
  EXPECT_NEAR(wyv::StrToTime("14:07", fs), wyv::EncodeTime(14, 7, 0, 0), 1e-12);
  // The order of day and month comes from ShortDateFormat, so "03/05/2024" is 5 March here and
  // would be 3 May with the default settings.
  TFormatSettings us = fs;
  us.ShortDateFormat = "mm/dd/yyyy";
  EXPECT_DOUBLE_EQ(wyv::StrToDate("03/05/2024", us), mid);
  // Without its year a date takes the current one, in every order.
  const int year = wyv::DecodeDateTime(wyv::Now()).year;
  EXPECT_DOUBLE_EQ(wyv::StrToDate("5/3", fs), wyv::EncodeDate(year, 3, 5));
  EXPECT_DOUBLE_EQ(wyv::StrToDate("3/5", us), wyv::EncodeDate(year, 3, 5));
  // With the year first in the format, two numbers still mean month and day, not year and month.
  TFormatSettings ymd = fs;
  ymd.ShortDateFormat = "yyyy/mm/dd";
  EXPECT_DOUBLE_EQ(wyv::StrToDate("3/5", ymd), wyv::EncodeDate(year, 3, 5));
  EXPECT_DOUBLE_EQ(wyv::StrToDateTime("2024/3/5 14:07:09", ymd), t);
  // Refused are an empty text, a day the month lacks, an hour above 23, a separator other than the
  // one set, a lone number and anything left over after the date.
  for (const char* bad : {"", "31/02/2024", "05/03/2024 25:00", "2024-03-05", "5", "05/03/2024x"}) {
    TDateTime v;
    EXPECT_FALSE(wyv::TryStrToDateTime(bad, v, fs)) << bad;
  }
  EXPECT_THROW(wyv::StrToDateTime("x", fs), EConvertError);

  TDateTime iso;
  // The offset is accepted but not applied: the result stays at 14:07:09.5 and is not moved by
  // five and a half hours.
  ASSERT_TRUE(wyv::TryIsoToDateTime("2024-03-05 14:07:09.5+05:30", iso));
  EXPECT_NEAR(iso, t + wyv::EncodeTime(0, 0, 0, 500), 1e-9);
  ASSERT_TRUE(wyv::TryIsoToDateTime("2024-03-05", iso));
  EXPECT_DOUBLE_EQ(iso, mid);
  EXPECT_FALSE(wyv::TryIsoToDateTime("2024-02-30", iso));
  EXPECT_FALSE(wyv::TryIsoToDateTime("05/03/2024", iso));
}

// The short date text is the general format's text of the short date
// format, whatever the date and the separator, and for other formats too.
TEST(Convert, ShortDateTextIsTheFormatsText) {
  TFormatSettings fs;
  TFormatSettings dot = fs;
  dot.DateSeparator = '.';
  TFormatSettings us = fs;
  us.ShortDateFormat = "mm/dd/yyyy";
  // Years below 1000 test the padding, the values around day 0 test negative numbers, and 1e12
  // lies far beyond the year 9999. No text is spelled out for them; both functions only have to
  // agree.
  const std::vector<TDateTime> dates = {
      wyv::EncodeDate(2024, 3, 5), wyv::EncodeDate(2024, 12, 31) + wyv::EncodeTime(23, 59, 59, 999),
      wyv::EncodeDate(1, 1, 1), wyv::EncodeDate(99, 7, 4), wyv::EncodeDate(999, 10, 10),
      wyv::EncodeDate(9999, 12, 31), wyv::EncodeDate(1899, 12, 29) + wyv::EncodeTime(6, 0, 0, 0),
      TDateTime(0), TDateTime(-0.5), TDateTime(1e12)};
  for (const TFormatSettings* f : {&fs, &dot, &us})
    for (TDateTime d : dates)
      EXPECT_EQ(wyv::DateToStr(d, *f), wyv::FormatDateTime(f->ShortDateFormat, d, *f)) << d.Value();
  EXPECT_EQ(wyv::DateToStr(wyv::EncodeDate(2024, 3, 5), dot), "05.03.2024");
}

TEST(Convert, NumberMasks) {
  TFormatSettings fs;
  // In a mask, 0 forces a digit and # drops it when it is not needed, so "#.##" writes 0.5 as ".5"
  // and 2 as "2". Literals keep their place among the digits, 12345 giving "012-345", and a
  // percent sign is only a literal: 45 gives "45%".
  struct Case {
    const char* mask;
    double v;
    const char* want;
  } cases[] = {
      {"#,##0.00", 1234567.891, "1,234,567.89"}, {"#,##0.00", 5, "5.00"},
      {"#,##0.00", -1234.5, "-1,234.50"},       {"#,##0.00", -0.001, "0.00"},
      {"0.00", 2.345, "2.35"},                  {"0.00", 999.996, "1000.00"},
      {"######0.00", 12.5, "12.50"},            {"#.##", 0.5, ".5"},
      {"#.##", 2, "2"},                         {"0.0#", 1.25, "1.25"},
      {"0.0#", 1.2, "1.2"},                     {"000-000", 12345, "012-345"},
      {"#,##0;(#,##0)", -1234, "(1,234)"},      {"#,##0;(#,##0);zero", 0, "zero"},
      {"0.00E+00", 12345, "1.23E+04"},          {"0.0E-0", 0.00012, "1.2E-4"},
      {"\"Rs \"#,##0", 1500, "Rs 1,500"},        {"0%", 45, "45%"},
      {"", 1.5, "1.5"},                          {"#####", 0, ""},
      {"0", 2.5, "3"},                           {"0", -2.5, "-3"},
      // The section that writes the value rounds it with its own places.
      {"0.0;(0.00)", -0.04, "(0.04)"},           {"0.00;(0.0)", -0.04, "0.00"},
      {"0.00;(0.00);nil", -0.001, "nil"},
  };
  // The sections are for positive, negative and zero values. -0.04 in "(0.0)" would round to zero,
  // so the first section writes "0.00", while "(0.00)" keeps it as "(0.04)". -0.001 rounds to zero
  // at two places and takes the third section, "nil".
  for (const auto& c : cases) EXPECT_EQ(wyv::FormatFloat(c.mask, c.v, fs), c.want) << c.mask << " " << c.v;
  TFormatSettings eu = fs;
  eu.DecimalSeparator = ',';
  eu.ThousandSeparator = '.';
  // The mask is written with comma and point whatever the settings are; their separators appear
  // only in the result.
  EXPECT_EQ(wyv::FormatFloat("#,##0.00", 1234.5, eu), "1.234,50");
}

TEST(Convert, IncMonth) {
  // A day the target month lacks becomes its last day: 31 January plus one month is 29 February
  // 2024. Going back three months from March crosses into the year before.
  EXPECT_DOUBLE_EQ(wyv::IncMonth(wyv::EncodeDate(2024, 1, 31), 1), wyv::EncodeDate(2024, 2, 29));
  EXPECT_DOUBLE_EQ(wyv::IncMonth(wyv::EncodeDate(2024, 3, 15), -3), wyv::EncodeDate(2023, 12, 15));
  EXPECT_DOUBLE_EQ(wyv::IncMonth(wyv::EncodeDate(2024, 3, 15), 24), wyv::EncodeDate(2026, 3, 15));
  // The fraction is the time of day, 06:00, and must survive the change of day from 31 to 30.
  const TDateTime t = wyv::EncodeDate(2024, 5, 31) + 0.25;
  EXPECT_DOUBLE_EQ(wyv::IncMonth(t, 1), wyv::EncodeDate(2024, 6, 30) + 0.25);
}
