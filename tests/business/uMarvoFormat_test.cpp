// Amount formatting: separators, million and lakh grouping, sign words and
// brackets, padding and cut decimals, checked as tables of cases.
#include "business/uMarvoFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "business/uBusinessError.h"

namespace {

// Numbers are written with up to 15 significant digits, which is why 0.1 + 0.2 gives 0.3. The
// exponent form starts at 1E15 for large values and below 0.0001 for small ones.
TEST(MarvoFormat, NumberTextGeneralForm) {
  struct Case { double v; const char* want; };
  const std::vector<Case> cases = {
      {0, "0"},          {12, "12"},          {-2.5, "-2.5"},        {0.1 + 0.2, "0.3"},
      {1.5e20, "1.5E20"}, {1e-5, "1E-5"},      {0.0001, "0.0001"},    {1e15, "1E15"},
      {999999999999999, "999999999999999"},  {123456.789, "123456.789"}, {-1e-7, "-1E-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(wyv::NumberText(c.v), c.want) << c.v;
  EXPECT_EQ(wyv::NumberText(1.25, ","), "1,25");
}

// The width limits significant digits, not the length of the text: 123456.789 with width 4 keeps
// 1.235 and needs an exponent. Ties round away from zero, as 0.125 and 12.5 are exact in binary
// and give 0.13 and 13. A value that rounds to zero loses its minus sign.
TEST(MarvoFormat, FixedTextWithWidthAndDecimals) {
  struct Case { double v; int w; int d; const char* want; };
  const std::vector<Case> cases = {
      {0.125, 10, 2, "0.13"}, {-0.004, 10, 2, "0.00"}, {12.5, 10, 0, "13"},
      {123456.789, 4, 2, "1.235E5"},  // more integer digits than the width
      {1234.5678, 6, 2, "1234.57"},
      {1234567, 3, 2, "1.23E6"},        {0, 5, 3, "0.000"},
      {0.000123456, 4, 6, "0.000123"},  // significance starts at the first digit
  };
  for (const auto& c : cases) EXPECT_EQ(wyv::FixedText(c.v, c.w, c.d), c.want) << c.v;
}

// Extra decimals are cut and not rounded, so 12.9999 gives 12.99. Zero decimals means leave the
// value alone, which is why 12.5 keeps its fraction. The flags are read in any case.
TEST(MarvoFormat, FormatValueCutsAndPadsDecimals) {
  struct Case { const char* v; int dec; const char* commas; const char* mill; const char* want; };
  const std::vector<Case> cases = {
      {"12.3456", 2, "f", "t", "12.34"},
      {"12.9999", 2, "f", "t", "12.99"},
      {"12", 2, "f", "t", "12.00"},
      {"12.5", 0, "f", "t", "12.5"},
      {"12", 0, "f", "t", "12"},
      {"1.5", 25, "f", "t", "1.5000000000000000000000"},  // 22 decimals at most
      {"", 2, "t", "t", ""},
      {"1234567.5", 2, "T", "t", "1,234,567.50"},
      {"1234567.5", 2, "t", "f", "12,34,567.50"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wyv::FormatValue(c.v, c.dec, c.commas, c.mill), c.want) << c.v << " " << c.dec;
  // The last argument is the decimal separator, used both to find the fraction and to write it.
  EXPECT_EQ(wyv::FormatValue("3,14159", 2, "f", "t", ","), "3,14");
}

// Both styles split off the last three digits; the rest goes in threes for "t" and in twos for
// "f", so 1234567 becomes 1,234,567 or 12,34,567. Commas already present are removed first, and a
// minus sign does not count as a digit.
TEST(MarvoFormat, AddCommasMillionAndLakh) {
  struct Case { const char* v; const char* mill; const char* want; };
  const std::vector<Case> cases = {
      {"1234567.5", "t", "1,234,567.5"}, {"1234567.5", "f", "12,34,567.5"},
      {"123456", "t", "123,456"},        {"123456", "f", "1,23,456"},
      {"-1234", "t", "-1,234"},          {"-1234", "f", "-1,234"},
      {"999", "t", "999"},               {"1000", "t", "1,000"},
      {"-1234567", "f", "-12,34,567"},   {"1,2345", "t", "12,345"},
      {"  1234  ", "T", "1,234"},        {"123456789012", "f", "1,23,45,67,89,012"},
  };
  for (const auto& c : cases) EXPECT_EQ(wyv::AddCommas(c.v, c.mill), c.want) << c.v;
}

// The number is written without its sign, and a word or brackets carry it. Zero takes the positive
// word. The word "br" brackets negative amounts from either argument and leaves positive ones
// plain.
TEST(MarvoFormat, FormatAmountSignWordsAndBrackets) {
  struct Case { double v; int dec; const char* neg; const char* pos; const char* want; };
  const std::vector<Case> cases = {
      {-1500, 2, "Dr", "Cr", "1,500.00 Dr"},
      {1500, 2, "Dr", "Cr", "1,500.00 Cr"},
      {-1500, 2, "br", "", "(1,500.00)"},
      {-1500, 2, "", "br", "(1,500.00)"},  // "br" as positive rep still brackets
      {1500, 2, "br", "", "1,500.00"},
      {0, 2, "Dr", "Cr", "0.00 Cr"},
      {-7, 0, "", "", "7"},  // trimmed: no trailing blank
      {12.3456, 2, "", "", "12.34"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wyv::FormatAmount(c.v, c.dec, "t", "t", c.neg, c.pos), c.want) << c.v;
  EXPECT_EQ(wyv::FormatAmount(-1234567, 0, "t", "f", "Dr", "Cr"), "12,34,567 Dr");
}

// Natures a and e mark negative amounts, l and i mark positive ones, and an unknown nature marks
// none. The nature is trimmed and read in any case, and the word is written in lower case. An
// empty word still leaves its blank, hence "10 ".
TEST(MarvoFormat, FormatAccAmountByNature) {
  struct Case { double v; const char* nat; const char* rep; const char* want; };
  const std::vector<Case> cases = {
      {-10, "a", "Cr", "10 cr"},  {-10, " E ", "Cr", "10 cr"}, {10, "a", "Cr", "10"},
      {-10, "l", "Cr", "10"},     {10, "l", "Dr", "10 dr"},    {10, "I", "br", "(10)"},
      {0, "l", "Dr", "0"},        {-10, "a", "", "10 "},       {-10, "x", "Cr", "10"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wyv::FormatAccAmount(c.v, 0, "f", "t", c.nat, c.rep), c.want) << c.nat << c.v;
}

TEST(MarvoFormat, PaddingNeverCutsAndCountsCodePoints) {
  EXPECT_EQ(wyv::LeftPad("42", 5, "0"), "00042");
  EXPECT_EQ(wyv::LeftPad("42", 1, "0"), "42");
  EXPECT_EQ(wyv::Pad("ab", 4, "*"), "ab**");
  // The text takes five bytes but has three characters, so a width of 5 adds two dots. Counting
  // bytes would add none.
  EXPECT_EQ(wyv::Pad("\xC3\xA9t\xC3\xA9", 5, "."), "\xC3\xA9t\xC3\xA9..");  // "été"
  EXPECT_EQ(wyv::GetLength("\xC3\xA9t\xC3\xA9"), 3);
  EXPECT_EQ(wyv::GetLength(""), 0);
  // A length taken from a request must not build gigabytes.
  EXPECT_THROW(wyv::LeftPad("1", 2000000000, "0"), wyv::EBusinessError);
  EXPECT_THROW(wyv::Pad("1", 2000000000, "0"), wyv::EBusinessError);
  EXPECT_THROW(wyv::FormatValue("1", 2000000000, "f", "t"), wyv::EBusinessError);
  // Where the value already has a fraction, the 22-decimal limit applies and the same huge count
  // is harmless; the whole number above is refused.
  EXPECT_EQ(wyv::FormatValue("1.5", 2000000000, "f", "t"), "1.5000000000000000000000");
}

TEST(MarvoFormat, IntegerHelpersAndNthItem) {
  // Fractions are dropped towards zero, so -2.7 gives -2 and not -3.
  EXPECT_EQ(wyv::Getinteger(-2.7), -2);
  EXPECT_EQ(wyv::Getinteger(2.7), 2);
  // The remainder takes the sign of the first operand: -7 = -2 * 3 - 1, and 7 = -2 * -3 + 1.
  EXPECT_EQ(wyv::GetMod(-7, 3), -1);
  EXPECT_EQ(wyv::GetMod(7, -3), 1);
  EXPECT_THROW(wyv::GetMod(7, 0), wyv::EBusinessError);
  // Items count from 1 and an empty item keeps its place, so d is the fourth. Positions outside
  // the list give an empty string, and blanks inside an item are kept.
  EXPECT_EQ(wyv::GetNthItem("a,b,,d", 3), "");
  EXPECT_EQ(wyv::GetNthItem("a,b,,d", 4), "d");
  EXPECT_EQ(wyv::GetNthItem("a,b,,d", 5), "");
  EXPECT_EQ(wyv::GetNthItem("a, b", 2), " b");
  EXPECT_EQ(wyv::GetNthItem("a", 0), "");
}

}  // namespace
