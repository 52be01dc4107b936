// Form-data readers over handed-in form data, and their empty answers when
// none is handed in.
#include "business/uMarvoFormData.h"

#include <gtest/gtest.h>

#include "common/uVlxError.h"
#include "uTestStore.h"

namespace {

// The sample mixes ordinary rows with awkward ones: codes that differ in case, a negative row
// number, an empty quantity and a reference to the source record.
wyvtest::TestStore Sample() {
  wyvtest::TestStore sd;
  sd.fields = {{.FieldName = "qty", .DataType = "n", .FrameNo = 2, .AsGrid = true, .Width = 12, .Dec = 3}, {.FieldName = "code", .DataType = "c", .FrameNo = 2, .AsGrid = true}};
  sd.list = {
      {"code", "c", 1, "b"},   {"qty", "n", 1, "-5"},  {"code", "c", 2, "B"},
      {"qty", "n", 2, "-2"},   {"code", "c", 3, "b"},  {"qty", "n", 3, "4.5"},
      {"code", "c", -4, "b"},  {"qty", "n", -4, "99"}, {"qty", "n", 5, ""},
      {"code", "c", 6, "ABC"}, {"ref", "c", 1, "sourcerecordid", 7}, {"id", "c", 1, "x", 42, "", 41},
  };
  sd.sourceId = 1234;
  return sd;
}

TEST(FormData, ReadersOverStoreData) {
  auto sd = Sample();
  // The sum is -5 - 2 + 4.5 = -2.5. The 99 in row -4 is left out, the empty text in row 5 adds
  // nothing, and the field name matches in any case.
  EXPECT_DOUBLE_EQ(wyv::TotalFromSD(&sd, "QTY", "."), -2.5);
  EXPECT_DOUBLE_EQ(wyv::SumFromSD(&sd, "code", "b", "qty", "."), -0.5);  // rows 1 and 3
  // Up to row 2 the code "b" matches row 1 alone, because values are compared with their case and
  // row 2 holds "B".
  EXPECT_DOUBLE_EQ(wyv::SumTillFromSD(&sd, "code", "b", "qty", 2, "."), -5);
  EXPECT_EQ(wyv::GetMaxFromSD(&sd, "code", ".", nullptr), 1);  // "b" beats "B", first wins ties
  EXPECT_EQ(wyv::GetRowFromSD(&sd, "code", "abc"), -1);
  EXPECT_EQ(wyv::GetRowFromSD(&sd, "code", "ABC"), 6);
  // There are five qty entries. Row -4 is not counted, but row 5 is, although its value is empty.
  EXPECT_EQ(wyv::GetRowCountFromSD(&sd, "qty"), 4);
  // The value "sourcerecordid" redirects to the store's sourceId, so the entry's own id 7 is not
  // returned.
  EXPECT_DOUBLE_EQ(wyv::GetIdFromSD(&sd, "ref", 1), 1234);
  EXPECT_DOUBLE_EQ(wyv::GetIdFromSD(&sd, "id", 1), 42);
  EXPECT_DOUBLE_EQ(wyv::GetOldIdFromSD(&sd, "id", 1), 41);
  int w = 0, d = 0;
  // An empty numeric value reads as "0", and the width and decimals come from the field
  // definition.
  EXPECT_EQ(wyv::GetValueFromSD(&sd, nullptr, "qty", 5, w, d), "0");
  EXPECT_EQ(w, 12);
  EXPECT_EQ(d, 3);
  EXPECT_EQ(wyv::GetValueFromSD(&sd, nullptr, "nosuch", 1, w, d), "");
}

TEST(FormData, MaxAndMinOfNegativeNumbers) {
  wyvtest::TestStore sd;
  sd.list = {{"q", "n", 1, "-5"}, {"q", "n", 2, "-2"}};
  EXPECT_EQ(wyv::GetMaxFromSD(&sd, "q", ".", nullptr), -1);
  EXPECT_EQ(wyv::GetminFromSD(&sd, "q", ".", nullptr), 1);
  // Text that is no number makes the row search log the error and answer -1, while the total lets
  // the conversion error reach its caller.
  sd.list.push_back({"q", "n", 3, "oops"});
  std::string logged;
  EXPECT_EQ(wyv::GetMaxFromSD(&sd, "q", ".", [&](std::string_view s) { logged = s; }), -1);
  EXPECT_EQ(logged.rfind("\\uMarvoEval\\GetMaxFromSD - ", 0), 0u);
  EXPECT_THROW(wyv::TotalFromSD(&sd, "q", "."), EConvertError);
}

TEST(FormData, WithTransactionDataAndParentPrefix) {
  auto sd = Sample();
  wyvtest::TestStore with;
  with.list = {{"qty", "n", 1, "77"}};
  sd.list.push_back({"Parent.qty", "n", 1, "11"});
  int w = 0, d = 0;
  // The second store is asked first, so its 77 hides the -5 of row 1 in the sample. The Parent
  // prefix instead finds the entry stored under that full name, whatever its case.
  EXPECT_EQ(wyv::GetValueFromSD(&sd, &with, "qty", 1, w, d), "77");
  EXPECT_EQ(wyv::GetValueFromSD(&sd, &with, "PARENT.qty", 1, w, d), "11");
}

TEST(FormData, EmptyAnswersWithoutStoreData) {
  int w = 0, d = 0;
  // Without a store, sums and counts answer 0, row searches answer -1 and values are empty, so
  // callers need no check of their own.
  EXPECT_EQ(wyv::TotalFromSD(nullptr, "q", "."), 0);
  EXPECT_EQ(wyv::SumFromSD(nullptr, "a", "b", "c", "."), 0);
  EXPECT_EQ(wyv::GetMaxFromSD(nullptr, "q", ".", nullptr), -1);
  EXPECT_EQ(wyv::GetminFromSD(nullptr, "q", ".", nullptr), -1);
  EXPECT_EQ(wyv::GetRowFromSD(nullptr, "q", "v"), -1);
  EXPECT_EQ(wyv::GetRowCountFromSD(nullptr, "q"), 0);
  EXPECT_EQ(wyv::GetValueFromSD(nullptr, nullptr, "q", 1, w, d), "");
  EXPECT_EQ(wyv::GetIdFromSD(nullptr, "q", 1), 0);
}

}  // namespace
