// Rounding, separators and value tests of the session context.
#include <gtest/gtest.h>

#include "common/uGeneralFunctions.h"

using GF = TGeneralFunctions;

TEST(GfNumbers, RoundingTies) {
  TGeneralFunctions gf;
  struct Case {
    double in;
    int d;
    double real, p;
  } cases[] = {
      {2.345, 2, 2.35, 2.35},   {2.344, 2, 2.34, 2.34},  {2.3, 2, 2.3, 2.3},
      {0, 2, 0, 0},             {1.005, 2, 1.01, 1.01},  {0.125, 2, 0.13, 0.13},
      {2.5, 0, 3, 3},           {-2.345, 2, -2.35, -2.34}, {-1.239, 2, -1.24, -1.23},
      {-2.5, 0, -2, -2},        {1234.5678, 3, 1234.568, 1234.568},
  };
  for (const auto& c : cases) {
    // Values such as 2.35 have no exact binary form, so the comparison allows a difference of a
    // few last bits.
    EXPECT_DOUBLE_EQ(gf.RealRound(c.in, c.d), c.real) << c.in << " to " << c.d;
    EXPECT_DOUBLE_EQ(gf.PRound(c.in, c.d), c.p) << c.in << " to " << c.d;
  }
  // Ties to the even neighbour, also for negative places.
  struct Ex {
    double in;
    int places;
    double want;
  } ex[] = {{2.5, 0, 2},   {3.5, 0, 4},    {-2.5, 0, -2}, {1234, -2, 1200}, {1250, -2, 1200},
            {1350, -2, 1400}, {0.125, 2, 0.12}, {2.675, 1, 2.7}};
  for (const auto& e : ex) EXPECT_DOUBLE_EQ(GF::RoundEx(e.in, e.places), e.want) << e.in;
}

// Without Millions the last three digits form one group and the rest go in pairs, as in 12,34,567;
// with it, all groups have three. Separators already present are dropped first, so "1,23,456" can
// be regrouped as "123,456". The sign and the decimals take no part in the grouping.
TEST(GfNumbers, InsertCommasThousandsAndLakh) {
  TGeneralFunctions gf;
  struct Case {
    const char* in;
    bool millions;
    const char* want;
  } cases[] = {
      {"123456789.50", false, "12,34,56,789.50"}, {"123456789.50", true, "123,456,789.50"},
      {"-1234567", false, "-12,34,567"},          {"-1234567", true, "-1,234,567"},
      {"999.5", false, "999.5"},                  {"1000", false, "1,000"},
      {"12345", false, "12,345"},                 {"123456", false, "1,23,456"},
      {"1,23,456", true, "123,456"},              {" 1234.5 ", true, "1,234.5"},
      {"", false, ""},                            {"-", true, "-"},
      {"1234567890123", false, "12,34,56,78,90,123"},
  };
  for (const auto& c : cases) {
    gf.Millions = c.millions;
    EXPECT_EQ(gf.InsertCommas(c.in), c.want) << c.in;
    EXPECT_EQ(gf.InsertSeparator(c.in), c.want) << c.in;
  }
  EXPECT_EQ(gf.RemoveCommas("12,34,567.5"), "1234567.5");
  // The separators come from the context. With these two swapped, removing them must take the
  // points and leave the decimal comma.
  gf.LocThousandSeparator = ".";
  gf.LocDecimalSeparator = ",";
  gf.Millions = true;
  EXPECT_EQ(gf.InsertCommas("1234567,25"), "1.234.567,25");
  EXPECT_EQ(gf.RemoveSeparator("1.234.567,25"), "1234567,25");
}

TEST(GfNumbers, FormatValueAndMasks) {
  TGeneralFunctions gf;
  EXPECT_EQ(gf.FormatValue("5", 1), "5.0");
  EXPECT_EQ(gf.FormatValue("5", 3), "5.000");
  EXPECT_EQ(gf.FormatValue("5.1234", 2), "5.12");
  // Decimals stop at six, even when eight are asked for.
  EXPECT_EQ(gf.FormatValue("1.5", 8), "1.500000");
  EXPECT_EQ(gf.FormatValue("", 2), "");
  // Zero decimals means leaving the text as it is, not rounding to a whole number.
  EXPECT_EQ(gf.FormatValue("7.25", 0), "7.25");
  // The first number is the full width, point included: six #, one 0, the point and two decimals
  // make 10. A width too small for that still keeps "0.00".
  EXPECT_EQ(gf.MakeFormatString(10, 2), "######0.00");
  EXPECT_EQ(gf.MakeFormatString(5, 0), "#####");
  EXPECT_EQ(gf.MakeFormatString(3, 2), "0.00");
}

TEST(GfNumbers, TextToNumberAndValueTests) {
  TGeneralFunctions gf;
  // Blank text counts as zero and thousands separators are skipped, but any other stray character
  // throws.
  EXPECT_EQ(gf.strtointz("  "), 0);
  EXPECT_EQ(gf.strtointz("1,234"), 1234);
  EXPECT_DOUBLE_EQ(gf.strtofloatz(""), 0);
  EXPECT_DOUBLE_EQ(gf.strtofloatz("12,34,567.25"), 1234567.25);
  EXPECT_THROW(gf.strtointz("12x"), EConvertError);
  EXPECT_THROW(gf.strtofloatz("abc"), EConvertError);

  EXPECT_EQ(gf.IsEmptyValue("null", "n"), "T");
  EXPECT_EQ(gf.IsEmptyValue(" NULL ", "c"), "T");
  // A date mask without digits is empty only for the date type; as character data the same text is
  // a value.
  EXPECT_EQ(gf.IsEmptyValue("/  /", "D"), "T");
  EXPECT_EQ(gf.IsEmptyValue("/  /", "c"), "F");
  EXPECT_EQ(gf.IsEmptyValue("0", "n"), "F");
  EXPECT_EQ(gf.IsEmptyValue("   ", "c"), "T");

  // Empty text passes because it holds no character that is not a digit.
  EXPECT_TRUE(GF::Isnumeral(""));
  EXPECT_TRUE(GF::Isnumeral("0123"));
  EXPECT_FALSE(GF::Isnumeral("12.5"));
  EXPECT_EQ(GF::Bool2Str(true), "t");
  EXPECT_TRUE(GF::Str2Bool("T"));
  EXPECT_FALSE(GF::Str2Bool("true"));

  EXPECT_DOUBLE_EQ(GF::GetNumericVerNo("10.2.3.45"), 10020345);
  EXPECT_DOUBLE_EQ(GF::GetNumericVerNo("10.2"), 10020000);
  EXPECT_THROW(GF::GetNumericVerNo("1.x"), EConvertError);
  EXPECT_EQ(GF::ConvertCRCNo(0), 0);
  EXPECT_GE(GF::ConvertCRCNo(7), 0);
}

// A desktop layout stored as percentages of the parent: top and height of
// its height, left and width of its width, each rounded to four decimals and
// written as the general float text with "." (the list is comma-separated),
// and 0 for a value that rounds to -0.
TEST(GfNumbers, StoreInPercentageWritesPtlhw) {
  // In the last row 3 of 3000000 is 0.0001 percent, the smallest step four decimals can show, and
  // -1 of 3000000 rounds to -0 and is written as 0.
  struct Case {
    const char* tlhw;
    int height, width;
    const char* ptlhw;
  } cases[] = {
      {"10,20,30,40", 200, 400, "5,5,15,10"},
      {"1,1,2,2", 3, 7, "33.3333,14.2857,66.6667,28.5714"},
      {" 0, 400 ,200,0", 200, 400, "0,100,100,0"},
      {"1,3,-1,-1", 8, 3000000, "12.5,0.0001,-12.5,0"},
  };
  for (const auto& c : cases) {
    pugi::xml_document d;
    pugi::xml_node n = d.append_child("edit1");
    // An old value is planted first to show that it is replaced and no second attribute is added.
    n.append_attribute("ptlhw") = "old";
    GF::StoreInPercentage(n, c.tlhw, c.height, c.width);
    EXPECT_STREQ(n.attribute("ptlhw").as_string(), c.ptlhw) << c.tlhw;
    EXPECT_EQ(std::distance(n.attributes_begin(), n.attributes_end()), 1) << "one attribute, rewritten";
  }
  struct Bad {
    const char* tlhw;
    const char* message;
  } bad[] = {
      {"10,20.5,30,40", "'20.5' is not a valid integer value"},
      {"10,x,30,40", "'x' is not a valid integer value"},
      {"10,20,30", "'' is not a valid integer value"},
  };
  for (const auto& b : bad) {
    pugi::xml_document d;
    pugi::xml_node n = d.append_child("edit1");
    try {
      GF::StoreInPercentage(n, b.tlhw, 200, 400);
      // Reached only when the call did not throw, so a bad list that is accepted fails the test.
      ADD_FAILURE() << b.tlhw << " was taken";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
    // The list must be read in full before anything is written, so a bad third or fourth part
    // leaves the node untouched.
    EXPECT_FALSE(n.attribute("ptlhw")) << "nothing written for " << b.tlhw;
  }
  pugi::xml_document d;
  // A parent without height or width has no percentages, and the call throws instead of dividing
  // by zero.
  EXPECT_THROW(GF::StoreInPercentage(d.append_child("x"), "1,2,3,4", 0, 400), EVlxError);
  EXPECT_THROW(GF::StoreInPercentage(d.append_child("y"), "1,2,3,4", 200, 0), EVlxError);
}
