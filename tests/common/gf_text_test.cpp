// Text helpers of the session context: exact outputs for the cases that matter.
#include <gtest/gtest.h>

#include "common/uGeneralFunctions.h"
#include "common/uUtf8.h"
#include "common/uVlxText.h"

using GF = TGeneralFunctions;

TEST(GfText, GetNthStringTable) {
  struct Case {
    const char* src;
    int pos;
    const char* sep;  // nullptr: the comma form
    const char* want;
  } cases[] = {
      {"a,b,,d", 1, nullptr, "a"},   {"a,b,,d", 2, nullptr, "b"},  {"a,b,,d", 3, nullptr, ""},
      {"a,b,,d", 4, nullptr, "d"},   {"a,b,,d", 5, nullptr, ""},   {"a,b,,d", 0, nullptr, ""},
      {"a,b,,d", -3, nullptr, ""},   {"", 1, nullptr, ""},         {" x , y", 2, nullptr, " y"},
      {"x::y::z", 2, "::", "y"},     {"x::y::z", 3, "::", "z"},    {"x::y::z", 2, ":", ""},
      {"x::y::z", 3, ":", "y"},      {"x::y::z", 1, "", ""},       {"a|b", 2, "|", "b"},
      {"Grüße,Straße", 2, nullptr, "Straße"}, {"a→b→c", 3, "→", "c"},
  };
  for (const auto& c : cases) {
    const std::string got = c.sep ? GF::GetNthString(c.src, c.pos, std::string_view(c.sep))
                                  : GF::GetNthString(c.src, c.pos);
    EXPECT_EQ(got, c.want) << c.src << " pos " << c.pos << " sep " << (c.sep ? c.sep : ",");
  }
  EXPECT_EQ(GF::GetNthString("1.2.3", 2, '.'), "2");
}

TEST(GfText, PaddingCountsCharactersNotBytes) {
  EXPECT_EQ(GF::Pad("abcdef", 4, '*'), "abcdef");
  EXPECT_EQ(GF::LeftPad("7", 3, '0'), "007");
  EXPECT_EQ(GF::Pad("ab", 5, '.'), "ab...");
  EXPECT_EQ(GF::LeftPad("ü", 3, ' '), "  ü");        // one character, two bytes
  EXPECT_EQ(GF::Pad("äöü", 3, '-'), "äöü");          // already three characters
  EXPECT_EQ(GF::Pad("x", 3, std::string_view("é")), "xéé");
  EXPECT_EQ(GF::LeftPad("", 0, '0'), "");
  EXPECT_EQ(GF::RepeatString("ab", 3), "ababab");
  EXPECT_EQ(GF::AddString("ab", 0), "");
  EXPECT_EQ(GF::RepeatString("ab", -1), "");
}

TEST(GfText, ReplaceFormsEnd) {
  EXPECT_EQ(GF::FindAndReplace("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(GF::FindAndReplace("abc", "", "x"), "abc");
  EXPECT_EQ(GF::FindAndReplace("abc", "z", "x"), "abc");
  EXPECT_EQ(GF::FindAndReplace("a.b.c", ".", ""), "abc");
  // Searched from the start again, a replacement can join into a new match.
  EXPECT_EQ(GF::ReplaceStr("aab", "ab", "b"), "b");
  EXPECT_EQ(GF::ReplaceStr("x  y   z", "  ", " "), "x y z");
  // A replacement holding the searched text must not loop for ever.
  EXPECT_EQ(GF::ReplaceStr("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(GF::ReplaceStr("ab", "b", "xbx"), "axbx");
  EXPECT_EQ(GF::ReplaceStr("abc", "", "x"), "abc");
  // Each replacement may join with the text before it into a new match.
  EXPECT_EQ(GF::ReplaceStr("xxxxy", "xy", "y"), "y");
  EXPECT_EQ(GF::ReplaceStr("aXbXc", "X", ""), "abc");
}

TEST(GfText, RemovalsAndCounts) {
  EXPECT_EQ(GF::RemoveSpecificChar('x', "axbxc"), "abc");
  EXPECT_EQ(GF::RemoveAmpherSand("&Save && go"), "Save  go");
  EXPECT_EQ(GF::RemoveSlash("01/02/2024"), "01022024");
  EXPECT_EQ(GF::RemoveSpace(" a b\tc "), "ab\tc");
  EXPECT_EQ(GF::RemoveExtraSpaces("  a   b "), "a b");
  EXPECT_EQ(GF::TrimToSingleSpace("\t x  \r\n"), "x");
  EXPECT_EQ(GF::GetSeperatorCount("a;b;c", ';'), 2);
  EXPECT_EQ(GF::CountNumberOfComma("a,b,,"), 3);
  EXPECT_EQ(GF::PosOfLastSeperator("a\\b\\c", "\\"), 4);
  EXPECT_EQ(GF::PosOfLastSeperator("abc", "\\"), 0);
  EXPECT_EQ(GF::PosOfLastSeperator("a..b", ".."), 0);
  EXPECT_EQ(GF::PosOfLastSeperator("äb/c", "/"), 3);
  EXPECT_EQ(GF::SubStringOccurences("aa", "aaaa", true), 2);
  EXPECT_EQ(GF::SubStringOccurences("Ab", "ab AB aB", false), 3);
  EXPECT_EQ(GF::SubStringOccurences("Ab", "ab AB aB", true), 0);
  EXPECT_EQ(GF::SubStringOccurences("", "abc", true), 0);
}

TEST(GfText, ValuePairsAndSplits) {
  EXPECT_EQ(GF::GetValueFromStringList(" a = b = c ", "r"), "b = c");
  EXPECT_EQ(GF::GetValueFromStringList(" a = b = c ", "l"), "a");
  EXPECT_EQ(GF::GetValueFromStringList(" abc ", "r"), "abc");
  EXPECT_EQ(GF::GetValueFromStringList(" abc ", "l"), "");
  EXPECT_EQ(GF::GetValueFromStringList("a=b", "x"), "");

  TStringList two = GF::SplitString("a,b", ",");
  ASSERT_EQ(two.Count(), 2);
  EXPECT_EQ(two[0], "a");
  EXPECT_EQ(two[1], "b");
  TStringList gaps = GF::SplitString("a,,b,", ",");
  ASSERT_EQ(gaps.Count(), 3);
  EXPECT_EQ(gaps[1], "");
  EXPECT_EQ(gaps[2], "b");
  EXPECT_EQ(GF::SplitString("", ",").Count(), 0);
  TStringList whole = GF::SplitString("a,b", ",,");
  ASSERT_EQ(whole.Count(), 1);
  EXPECT_EQ(whole[0], "a,b");
  // A one-character delimiter of several UTF-8 bytes is still one character.
  TStringList para = GF::SplitString("x§ÿ§§", "§");
  ASSERT_EQ(para.Count(), 3);
  EXPECT_EQ(para[0], "x");
  EXPECT_EQ(para[1], "ÿ");
  EXPECT_EQ(para[2], "");
  EXPECT_EQ(GF::SplitString("a,b", "").Count(), 1);
}

TEST(GfText, BracesAndDynamicFilters) {
  EXPECT_EQ(GF::getValueBetweenCurlyBraces("Total {amt} of {qty} items"), "amt,qty");
  EXPECT_EQ(GF::getValueBetweenCurlyBraces("no braces"), "");
  EXPECT_EQ(GF::getValueBetweenCurlyBraces("} first {x}"), "x");  // the empty piece gives way
  EXPECT_EQ(GF::getValueBetweenCurlyBraces("{a}{}{b}"), "a,,b");
  EXPECT_EQ(GF::RemoveDynamicFilterCBraces("where a=1 {DynamicFilter x = 2} and b"),
            "where a=1  and b");
  EXPECT_EQ(GF::RemoveDynamicFilterCBraces("X{dynamicFILTER 1}Y{dynamicfilter 2}Z"), "XYZ");
  // No closing brace: the block runs to the end, and the call ends.
  EXPECT_EQ(GF::RemoveDynamicFilterCBraces("Keep {dynamicfilter never closed"), "Keep ");
  // Removing one block can join the text around it into another block.
  EXPECT_EQ(GF::RemoveDynamicFilterCBraces("a{dynamic{DynamicFilter x}filter y}b"), "ab");
  EXPECT_EQ(GF::RemoveDynamicFilterCBraces("{dynamicfilter"), "");
}

TEST(GfText, FormatXmlStringIsWellFormed) {
  EXPECT_EQ(GF::FormatXmlString("a&b'c\"d"), "a&amp;b&apos;c&quot;d");
  EXPECT_EQ(GF::FormatXmlString("1<2>0"), "1&lt;2&gt;0");
  EXPECT_EQ(GF::FormatXmlString(std::string("x\x01y\tz", 5)), "xy\tz");
  // Whatever goes in, the result reads back as the same attribute and text.
  const std::string nasty = "<tag a=\"1\">&amp; it's </tag> \x02 ü";
  const std::string doc = "<r a=\"" + GF::FormatXmlString(nasty) + "\">" +
                          GF::FormatXmlString(nasty) + "</r>";
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(doc.c_str()));
  const std::string back = "<tag a=\"1\">&amp; it's </tag>  ü";
  EXPECT_EQ(std::string(d.child("r").attribute("a").value()), back);
  EXPECT_EQ(std::string(d.child("r").text().get()), back);
}

TEST(GfText, ReplaceSpecialChars) {
  EXPECT_EQ(GF::ReplaceSpecialChars("Order No. 12-b_x ü!"), "OrderNo12b_x");
  EXPECT_EQ(GF::ReplaceSpecialChars(std::string("a\x01" "b", 3)), std::string("a\x01" "b", 3));
}

TEST(GfText, FieldViewsAgreeWithGetNthString) {
  for (const char* src : {"a,b,,d", "", ",", "x,,", "äö,ü"}) {
    const auto fields = wyv::SplitFields(src, ",");
    for (int i = 1; i <= static_cast<int>(fields.size()) + 1; ++i) {
      const std::string want = GF::GetNthString(src, i);
      EXPECT_EQ(wyv::NthField(src, i, ","), want) << src << " " << i;
      if (i <= static_cast<int>(fields.size())) {
        EXPECT_EQ(fields[static_cast<size_t>(i - 1)], want) << src << " " << i;
      }
    }
  }
  EXPECT_EQ(wyv::SplitFields("a::b", "::").size(), 2u);
}

TEST(GfText, AbsurdCountsAreRefused) {
  EXPECT_THROW(GF::LeftPad("x", 2000000000, '0'), EVlxError);
  EXPECT_THROW(GF::RepeatString("abc", 1 << 30), EVlxError);
}

// Blanks at the ends of a text in any of Unicode's forms go; the ones inside
// and every other character stay; text that is not UTF-8 loses its ASCII
// blanks only.
TEST(GfText, UnicodeBlanksAtTheEndsAreTrimmed) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u00A0", ""},
      {"\u2003\u3000\u0085\u2028\u202F\u205F\u1680", ""},
      {"\u200B\u2060\uFEFF", ""},
      {"\u00A0 a b\u3000\n", "a b"},
      {"a\u00A0b", "a\u00A0b"},
      {"\u00E9t\u00E9", "\u00E9t\u00E9"},
      {"x", "x"},
      {" \xFF ", "\xFF"},
      {"\xC2", "\xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(wyv::TrimUnicodeBlanks(c.in), c.out) << c.in;
}

// Every byte value, at every place of a text long enough to be lowered
// several bytes at a time: only 'A' to 'Z' change, to 'a' to 'z', and only
// those and 'a' to 'z' are the same text in either case.
TEST(GfText, LowerCaseAndSameTextTouchOnlyAsciiLetters) {
  for (std::size_t len : {1u, 7u, 8u, 9u, 16u, 23u}) {
    for (std::size_t at = 0; at < len; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string text(len, 'Q');
        text[at] = static_cast<char>(b);
        std::string want(len, 'q');
        want[at] = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b);
        ASSERT_EQ(wyv::LowerCase(text), want) << len << " " << at << " " << b;
        ASSERT_TRUE(wyv::SameText(text, want)) << len << " " << at << " " << b;
        std::string other = text;
        other[at] = static_cast<char>(b ^ 0x20);
        const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        ASSERT_EQ(wyv::SameText(text, other), letter) << len << " " << at << " " << b;
        ASSERT_FALSE(wyv::SameText(text, text + "q"));
      }
    }
  }
}
