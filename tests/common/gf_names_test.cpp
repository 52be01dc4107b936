// Names, reserved words and the code sets of the session context.
#include <gtest/gtest.h>

#include "common/uGeneralFunctions.h"

using GF = TGeneralFunctions;

// The whole name has to match: "user" is not accepted for being the start of "username".
TEST(GfNames, VariableAndFieldNames) {
  EXPECT_TRUE(GF::IsSysVar("UserName"));
  EXPECT_TRUE(GF::IsSysVar("vlx_timezone"));
  EXPECT_FALSE(GF::IsSysVar("user"));
  EXPECT_TRUE(GF::IsDefaultFldName("ModifiedOn"));
  EXPECT_FALSE(GF::IsDefaultFldName("modified"));

  TGeneralFunctions gf;
  // Without a list every name passes as an application variable; once AppVars exists, the part
  // before "=" is compared, whatever its case.
  EXPECT_TRUE(gf.IsAppVar("anything"));  // no list yet
  gf.AppVars.emplace(false);
  gf.AppVars->Add("Vlx_Region=North");
  EXPECT_TRUE(gf.IsAppVar("vlx_region"));
  EXPECT_FALSE(gf.IsAppVar("vlx"));
}

TEST(GfNames, Keywords) {
  TGeneralFunctions gf;
  for (const char* w : {"select", "Order", "vlxceil", "DATA", "varchar2", "gen_id"})
    EXPECT_TRUE(gf.IsKeyword(w)) << w;
  for (const char* w : {"customer", "", "order by", "selects"}) EXPECT_FALSE(gf.IsKeyword(w)) << w;
  // This must be an ASSERT, since the next line reads through the optional. The count changes
  // whenever a word is added to or removed from the list.
  ASSERT_TRUE(gf.srlKeyWords.has_value());
  EXPECT_EQ(gf.srlKeyWords->Count(), 169);
}

// An empty result means the name is valid; otherwise the result is the message. The length is
// limited only when a limit is passed, so "customer" passes without one and fails at 5.
TEST(GfNames, ValidNamesAndMail) {
  EXPECT_EQ(GF::isValidName("cust.name"), "");
  EXPECT_EQ(GF::isValidName("cust name"), "Space not allowed.");
  EXPECT_EQ(GF::isValidName("cust-name"), "Special characters not allowed.");
  EXPECT_EQ(GF::isValidName("1cust"), "Should not begin with number.");
  EXPECT_EQ(GF::isValidName("customer", 5), "Should not allow more than 5 characters");
  EXPECT_EQ(GF::isValidName("cust", 5), "");
  EXPECT_NE(GF::isValidName(""), "");

  // AlphaNumericCheck demands at least one letter and one digit, while IsAlphaNumeric only rules
  // out other characters and so accepts empty text, blanks and underscores.
  EXPECT_TRUE(GF::AlphaNumericCheck("abc1"));
  EXPECT_FALSE(GF::AlphaNumericCheck("abc"));
  EXPECT_FALSE(GF::AlphaNumericCheck("123"));
  EXPECT_TRUE(GF::IsAlphaNumeric(""));
  EXPECT_TRUE(GF::IsAlphaNumeric(" a_B9 "));
  EXPECT_FALSE(GF::IsAlphaNumeric("a-b"));

  struct Mail {
    const char* addr;
    bool ok;
  } mails[] = {
      {"john.doe@example.com", true}, {"a_b-c@mail.example.org", true}, {"x@a.bc", true},
      {"x@a.b", false},               {"x@abc", false},                 {"x@ab.c", false},
      {"john..doe@example.com", false}, {"jo hn@example.com", false},  {"john@exa mple.com", false},
      {" john@example.com ", true},   {"noatsign.com", false},          {"@example.com", true},
      {"john@example.com.", false},   {"john@.example.com", false},
  };
  for (const auto& m : mails) EXPECT_EQ(GF::IsValidEmailid(m.addr), m.ok) << m.addr;
}

// The long name and the one-letter code do not cover the same types: a wide memo has only a name,
// a boolean only a code. Empty text means there is none.
TEST(GfNames, FieldTypesAndWorkflowCodes) {
  EXPECT_EQ(GF::GetDataType(ftWideString), "Character");
  EXPECT_EQ(GF::GetFieldType(ftFMTBcd), "n");
  EXPECT_EQ(GF::GetDataType(ftTimeStamp), "Date");
  EXPECT_EQ(GF::GetDataType(ftWideMemo), "Text");
  EXPECT_EQ(GF::GetFieldType(ftWideMemo), "");
  EXPECT_EQ(GF::GetDataType(ftBoolean), "");
  EXPECT_EQ(GF::GetFieldType(ftBoolean), "b");
  EXPECT_EQ(GF::GetFieldType(ftGuid), "u");
  EXPECT_EQ(GF::GetDataType(ftSingle), "");

  EXPECT_EQ(GF::GetWFInt("Reject"), 5);
  EXPECT_EQ(GF::GetWFInt("REJECTED"), 5);
  EXPECT_EQ(GF::GetWFInt("orphan"), 9);
  // An unknown status gives -2, not an exception.
  EXPECT_EQ(GF::GetWFInt("unknown"), -2);
  EXPECT_EQ(GF::GetWFString(7), "");
  EXPECT_EQ(GF::GetWFString(4), "Approve");
}

TEST(GfNames, PickListModes) {
  EXPECT_EQ(GF::GetPickListModeValue(plmNone), "c");
  EXPECT_EQ(GF::GetPickListMode("E"), plmEndsWith);
  // An unknown code falls back to matching anywhere, which is shown as "Contains".
  EXPECT_EQ(GF::GetPickListMode("q"), plmAnywhere);
  EXPECT_EQ(GF::GetPickListModeItem("S"), "Starts with");
  EXPECT_EQ(GF::GetPickListModeItem("zz"), "Contains");

  TGeneralFunctions gf;
  // plmNone passes the choice on, from the argument to the form and then to the context. Here the
  // first two are plmNone, so PickListMode decides and gives "ab%". Once the form has a mode of
  // its own, it wins over the context.
  gf.FormLevelPickListMode = plmNone;
  gf.PickListMode = plmStartwith;
  EXPECT_EQ(gf.GetSearchValue(plmNone, "ab"), "ab%");
  EXPECT_EQ(gf.GetSearchValue(plmEndsWith, "ab"), "%ab");
  gf.FormLevelPickListMode = plmAnywhere;
  EXPECT_EQ(gf.GetSearchValue(plmNone, "ab"), "%ab%");
}
