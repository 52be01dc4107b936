// Reshaping the field list in memory: the change test, new and inserted
// grid rows and the breakup rows of the sub-form (frame 3 under frame 2).
#include <gtest/gtest.h>

#include <algorithm>

#include "storefixture.h"

namespace {

class StoreRows : public storetest::MemoryStore {
 protected:
  void GridRow(int row) {
    st->SubmitValue("item", row, "I" + std::to_string(row), "", 0, 0, 0);
    st->SubmitValue("qty", row, "1", "", 0, 0, 0);
  }
  void SubRow(int row, int parent, const std::string& bqty) {
    st->SubmitValue("batchno", row, "B" + std::to_string(row), "", 0, 0, 0);
    st->SubmitValue("bqty", row, bqty, "", 0, 0, 0);
    st->SetParentRowNo("batchno", row, parent);
    st->SetParentRowNo("bqty", row, parent);
  }
  std::vector<std::pair<int, int>> RowsOf(const std::string& name) {
    std::vector<std::pair<int, int>> r;
    for (const auto& e : st->FieldList())
      if (e.FieldName == name) r.push_back({e.RowNo, e.ParentRowNo});
    std::sort(r.begin(), r.end());
    return r;
  }
};

TEST_F(StoreRows, ChangeTestComparesNumbersAsNumbers) {
  struct Case {
    const char* field;
    const char* value;
    const char* old;
    bool changed;
  } cases[] = {{"qty", "5", "5.00", false}, {"qty", "", "0", false}, {"qty", "5", "5.01", true},
               {"remarks", "A", "a", true}, {"remarks", "A", "A", false}};
  for (const Case& c : cases) {
    st->ClearFieldList();
    st->SubmitValue(c.field, 1, c.value, c.old, 0, 0, 0);
    EXPECT_EQ(st->IsTransChanged(), c.changed) << c.field << " " << c.value << "/" << c.old;
  }
}

TEST_F(StoreRows, AddGridRowAppendsOneEmptyRowOfEveryField) {
  for (int r = 1; r <= 4; ++r) GridRow(r);
  st->AddGridRow(2);
  int defs = 0;
  for (const auto& f : sd->flds) defs += f->FrameNo == 2;
  int added = 0;
  for (const auto& e : st->FieldList())
    if (e.RowNo == 5) {
      ++added;
      EXPECT_EQ(e.FrameNo, 2);
      EXPECT_EQ(e.Value.empty() || e.Value == "0", true) << e.FieldName;
    }
  EXPECT_EQ(added, defs);
}

TEST_F(StoreRows, InsertFrameRowOpensTheRowAndMovesItsSubRows) {
  for (int r = 1; r <= 4; ++r) GridRow(r);
  SubRow(1, 2, "1");
  SubRow(2, 3, "1");
  SubRow(3, 4, "1");
  st->DeleteRow(2, 4);
  st->InsertFrameRow(2, 3);
  EXPECT_EQ(RowsOf("item"), (std::vector<std::pair<int, int>>{{-1, 0}, {1, 0}, {2, 0}, {4, 0}}));
  EXPECT_EQ(RowsOf("batchno"), (std::vector<std::pair<int, int>>{{-1, -1}, {1, 2}, {2, 4}}));
}

TEST_F(StoreRows, BreakupSumIsExactAndFillsEmptyValues) {
  SubRow(1, 2, "1.5");
  SubRow(2, 2, "");
  SubRow(3, 2, "abc");
  SubRow(4, 3, "0.1");
  SubRow(5, 3, "0.2");
  // A value that does not convert adds nothing; an empty one becomes "0".
  for (auto& e : st->FieldList())
    if (e.FieldName == "bqty" && e.RowNo == 2) e.Value.clear();
  EXPECT_EQ(st->GetBreakupCumilation(3, 2, "BQTY"), 1.5);
  EXPECT_EQ(st->GetFieldValue("bqty", 2), "0");
  EXPECT_EQ(st->GetBreakupCumilation(3, 3, "bqty"), 0.3);
}

TEST_F(StoreRows, BreakupIdElementsCheckAndDelete) {
  SubRow(1, 2, "1");
  SubRow(2, 2, "1");
  SubRow(3, 3, "1");
  st->AddSubFormIdElement(3, 2, "batchid", "n", "77", 77, true);
  EXPECT_EQ(RowsOf("batchid"), (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
  EXPECT_FALSE(st->CheckIdFieldChanged(3, 2, "batchid", "", 77, true));
  EXPECT_TRUE(st->CheckIdFieldChanged(3, 2, "batchid", "", 78, true));
  EXPECT_TRUE(st->CheckIdFieldChanged(3, 2, "batchno", " b9 ", 0, false));
  EXPECT_FALSE(st->CheckIdFieldChanged(3, 3, "batchno", " b3 ", 0, false));
  EXPECT_FALSE(st->CheckIdFieldChanged(3, 2, "ItemCode", "x", 1, false)) << "the name comes in lower case";
  for (auto& e : st->FieldList()) e.OldRow = e.RowNo;
  st->DeleteSubFormBreakup(3, 2);
  for (const auto& e : st->FieldList()) {
    if (e.FrameNo != 3) continue;
    EXPECT_EQ(e.RowNo == -1, e.ParentRowNo == 2) << e.FieldName;
    EXPECT_NE(e.OldRow, -1) << "OldRow stays";
  }
}

}  // namespace
