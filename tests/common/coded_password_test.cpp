// Coded passwords and session-key texts, worked by hand from their layout.
#include <gtest/gtest.h>

#include <string>

#include "common/uCodedPassword.h"
#include "common/uVlxError.h"

using namespace wyv;

TEST(CodedPassword, DecodesHandWorkedTexts) {
  struct Case {
    const char *coded, *password;
  } cases[] = {
      // "ab" under the key "12": 97+49, 98+50; then the key and its length.
      {"000201460148120002", "ab"},
      // The key "1" is shorter than "abc": the missing places count as "0" (48).
      {"0003014601460147" "1" "0001", "abc"},
      // The trailing length is never read.
      {"0003014601460147" "1" "9999", "abc"},
      {"0003014601460147" "1" "xyzw", "abc"},
      // No codes, no password, whatever the key.
      {"0000" "987654" "0006", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeCodedPassword(c.coded), c.password) << c.coded;
  EXPECT_EQ(Get_Password("anything", ""), "");
  // A count larger than the codes present works on the codes there are
  // (here one code and no key text: 146 - "0").
  EXPECT_EQ(DecodeCodedPassword("0009" "0146"), "b");
}

TEST(CodedPassword, SplitRuleGivesKeyAndCodes) {
  TCodedPasswordParts p = SplitCodedPassword("000201460148120002");
  EXPECT_EQ(p.mid, "01460148");
  EXPECT_EQ(p.dtid, "12");
}

TEST(CodedPassword, EncryptPwdRoundTripsAndEndsWithTheKey) {
  std::string key = MakePwdKey();
  ASSERT_GT(key.size(), 4u);
  EXPECT_EQ(std::stoul(key.substr(key.size() - 4)), key.size() - 4);
  EXPECT_EQ(key.find_first_not_of("0123456789"), std::string::npos);
  for (std::string pwd : {"", "x", "wyvtest_pw", "a much longer password than the key text is",
                          "p\xC3\xA4ss w\xE2\x82\xAC rd"}) {
    std::string coded = EncryptPwd(pwd);
    EXPECT_EQ(coded.substr(coded.size() - key.size()), key);
    EXPECT_EQ(DecodeCodedPassword(coded), pwd) << coded;
  }
  EXPECT_EQ(EncodePwd("12", "ab"), "000201460148");
  EXPECT_THROW(EncodePwd("0", "\xE4\xB8\xAD"), EConvertError);  // 20013 + 48 needs five digits
}

TEST(CodedPassword, MalformedTextsRaiseConversionErrors) {
  EXPECT_THROW(DecodeCodedPassword("00x2014601481200"), EConvertError);
  EXPECT_THROW(DecodeCodedPassword("0002014a0148120002"), EConvertError);
  EXPECT_THROW(DecodeCodedPassword(""), EConvertError);
  EXPECT_THROW(Get_Password("z", "0010"), EConvertError);  // 10 - 122 is no character
  // The message names the group of digits that is not one, as written.
  struct Case {
    const char *coded, *message;
  } cases[] = {
      {"00x2014601481200", "'00x2' is not a valid integer value"},
      {"0002014a0148120002", "'014a' is not a valid integer value"},
      {"0001\xC3\xA9" "146" "12", "'\xC3\xA9" "146' is not a valid integer value"},
      {"", "'' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    try {
      DecodeCodedPassword(c.coded);
      ADD_FAILURE() << c.coded;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// A key text of characters beyond ASCII decodes whole or split in two steps
// alike: each character of the key counts once.
TEST(CodedPassword, KeysBeyondAsciiDecodeAlikeWholeOrSplit) {
  // "ab" under the key "\u00e9\u20ac": 97+233, 98+8364.
  const std::string coded = "0002" "0330" "8462" "\xC3\xA9\xE2\x82\xAC" "0002";
  EXPECT_EQ(DecodeCodedPassword(coded), "ab");
  TCodedPasswordParts p = SplitCodedPassword(coded);
  EXPECT_EQ(p.dtid, "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(Get_Password(p.dtid, p.mid), "ab");
}

TEST(CodedPassword, MacIdWorksInEightBits) {
  // 0x41 + '1': 65 + 49 = 114; 0xE9 + '2': 233 + 50 = 283, taken modulo 256 = 27.
  EXPECT_EQ(Get_MacId("12", "01140283"), "A\xC3\xA9");
  EXPECT_EQ(Get_MacId("", ""), "");
}

TEST(TimeId, DecodesItsLayoutWithTheNamedAddends) {
  TDateParts t;
  t.year = 2026;
  t.month = 12;
  t.day = 26;
  t.hour = 7;
  t.minute = 5;
  t.second = 59;
  std::string id = EncodeTimeId(t, "4321");
  const TTimeIdAddends& a = kTimeIdAddends;
  std::string expected = std::to_string(26 + a.Day) + std::to_string(12 + 26 + a.Month) +
                         std::to_string(26 * 2026) + std::to_string(7 + a.Time) +
                         std::to_string(5 + a.Time) + std::to_string(59 + a.Time) + "4321";
  EXPECT_EQ(id, expected);
  // Worked out by hand: day 26+11, month 12+26+23, day times year 26*2026,
  // then hour, minute and second each +101, then the four trailing characters.
  EXPECT_EQ(id, "37" "61" "52676" "108" "106" "160" "4321");
  TDateParts back = DecodeTimeId(id);
  EXPECT_EQ(back.year, 2026);
  EXPECT_EQ(back.month, 12);
  EXPECT_EQ(back.day, 26);
  EXPECT_EQ(back.hour, 7);
  EXPECT_EQ(back.minute, 5);
  EXPECT_EQ(back.second, 59);
  TDateParts viaValue = DecodeDateTime(GetTimeId(id));
  EXPECT_EQ(viaValue.year, 2026);
  EXPECT_EQ(viaValue.hour, 7);
  EXPECT_EQ(viaValue.second, 59);
  // Single-digit days and months, and the first of January.
  t = TDateParts{2024, 1, 1, 0, 0, 0, 0};
  back = DecodeTimeId(EncodeTimeId(t));
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.month, 1);
  EXPECT_EQ(back.day, 1);
}

TEST(TimeId, RejectsWhatIsNoDateOrTime) {
  const TTimeIdAddends& a = kTimeIdAddends;
  std::string zeroDay = std::to_string(a.Day) + std::to_string(a.Month + 1) + "0" + "101101101" + "0000";
  EXPECT_THROW(DecodeTimeId(zeroDay), EVlxError);
  TDateParts t{2023, 2, 29, 1, 2, 3, 0};
  EXPECT_THROW(DecodeTimeId(EncodeTimeId(t)), EConvertError);
  t = TDateParts{2024, 2, 29, 24, 0, 0, 0};
  EXPECT_THROW(DecodeTimeId(EncodeTimeId(t)), EConvertError);
  EXPECT_THROW(DecodeTimeId("37x1234567101101101" "0000"), EConvertError);
  EXPECT_THROW(DecodeTimeId("123"), EConvertError);
}

TEST(DateText, ShiftsEveryCharacterAndReplacesThreePunctuationResults) {
  // "/" becomes "0"; "9", ":" and the blank become the three letters.
  std::string expected = std::string("2") + "0" + kDateTextLetters[0] + kDateTextLetters[2] + "2" +
                         kDateTextLetters[1] + "1";
  EXPECT_EQ(ShiftDateTimeText("1/9 1:0"), expected);
  EXPECT_EQ(ShiftDateTimeText("a\xC3\xBF" "b"), "bc");  // code 255 is dropped
}
