// Reshaping the field list in memory: the change test, new and inserted
// grid rows and the breakup rows of the sub-form (frame 3 under frame 2).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <vector>

#include "storefixture.h"

namespace {

// Tests that reshape the list read the outcome through RowsOf, which pairs each row of a field
// with its parent row. A row moved without its parent link, or the other way round, therefore
// shows up.
class StoreRows : public storetest::MemoryStore {
 protected:
  void GridRow(int row) {
    st->SubmitValue("item", row, "I" + std::to_string(row), "", 0, 0, 0);
    st->SubmitValue("qty", row, "1", "", 0, 0, 0);
  }
  // The quantity comes as text, so empty and non-numeric values can be submitted as well.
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

// Numeric fields are equal when their values are, so 5 and 5.00 are no change and an empty value
// equals 0. Text fields are compared exactly, and "A" against "a" is a change.
TEST_F(StoreRows, ChangeTestComparesNumbersAsNumbers) {
  struct Case {
    const char* field;
    const char* value;
    const char* old;
    bool changed;
  } cases[] = {{"qty", "5", "5.00", false}, {"qty", "", "0", false}, {"qty", "5", "5.01", true},
               {"remarks", "A", "a", true}, {"remarks", "A", "A", false}};
  for (const Case& c : cases) {
    // One entry at a time, since a single changed field makes the whole transaction changed.
    st->ClearFieldList();
    st->SubmitValue(c.field, 1, c.value, c.old, 0, 0, 0);
    EXPECT_EQ(st->IsTransChanged(), c.changed) << c.field << " " << c.value << "/" << c.old;
  }
  // A quantity that is no number is not compared as text.
  for (const char* old : {"abc", "5"}) {
    st->ClearFieldList();
    st->SubmitValue("qty", 1, "abc", old, 0, 0, 0);
    try {
      // Even abc against abc raises: the conversion comes before the comparison, and equal texts
      // do not avoid it.
      st->IsTransChanged();
      ADD_FAILURE() << "abc/" << old << " was compared";
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find("abc"), std::string::npos) << e.what();
    }
  }
}

TEST_F(StoreRows, AddGridRowAppendsOneEmptyRowOfEveryField) {
  for (int r = 1; r <= 4; ++r) GridRow(r);
  st->AddGridRow(2);
  int defs = 0;
  // The expected count comes from the structure, so a field added to frame 2 there needs no change
  // here.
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
  // Grid row 4 and its sub-row 3 go to -1, which puts deleted entries in the list that the insert
  // must leave alone.
  st->DeleteRow(2, 4);
  // Item row 3 moves to 4 and leaves 3 open. Sub-row 2 keeps its own number, but its parent
  // changes from 3 to 4, while the sub-row under grid row 2 is untouched.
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
  // Rows 1 to 3 belong to parent 2 and give 1.5 + 0 + 0. The field name is matched whatever its
  // case.
  EXPECT_EQ(st->GetBreakupCumilation(3, 2, "BQTY"), 1.5);
  // The sum also writes to the list, replacing the empty value it met.
  EXPECT_EQ(st->GetFieldValue("bqty", 2), "0");
  // Compared exactly: adding 0.1 and 0.2 as binary doubles gives slightly more than 0.3, so the
  // sum has to be formed in decimal.
  EXPECT_EQ(st->GetBreakupCumilation(3, 3, "bqty"), 0.3);
}

TEST_F(StoreRows, BreakupIdElementsCheckAndDelete) {
  SubRow(1, 2, "1");
  SubRow(2, 2, "1");
  SubRow(3, 3, "1");
  // Puts one batchid entry on each sub-row of parent 2, rows 1 and 2, and none on row 3 under
  // parent 3.
  st->AddSubFormIdElement(3, 2, "batchid", "n", "77", 77, true);
  EXPECT_EQ(RowsOf("batchid"), (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
  // With the last argument true the numeric id decides, 77 against 77. With false the text does,
  // trimmed and regardless of case, so " b3 " equals B3.
  EXPECT_FALSE(st->CheckIdFieldChanged(3, 2, "batchid", "", 77, true));
  EXPECT_TRUE(st->CheckIdFieldChanged(3, 2, "batchid", "", 78, true));
  EXPECT_TRUE(st->CheckIdFieldChanged(3, 2, "batchno", " b9 ", 0, false));
  EXPECT_FALSE(st->CheckIdFieldChanged(3, 3, "batchno", " b3 ", 0, false));
  EXPECT_FALSE(st->CheckIdFieldChanged(3, 2, "ItemCode", "x", 1, false)) << "the name comes in lower case";
  // Gives OldRow a known value other than -1, so the loop below can tell whether the deletion
  // overwrote it.
  for (auto& e : st->FieldList()) e.OldRow = e.RowNo;
  st->DeleteSubFormBreakup(3, 2);
  for (const auto& e : st->FieldList()) {
    if (e.FrameNo != 3) continue;
    // Exactly the rows under parent 2 are marked deleted, and they keep that parent number, unlike
    // sub-rows removed along with their grid row.
    EXPECT_EQ(e.RowNo == -1, e.ParentRowNo == 2) << e.FieldName;
    EXPECT_NE(e.OldRow, -1) << "OldRow stays";
  }
}

// ---- the row map

using Rows = std::vector<std::tuple<int, int, int, int, int>>;

// Each tuple is frame, SgRow, PgRow, SdRow and PPgRow. Sorting orders them by frame and then
// SgRow.
Rows MapOf(const TStoreData& s) {
  Rows r;
  for (const auto& e : s.RowList) r.emplace_back(e.FrmNo, e.SgRow, e.PgRow, e.SdRow, e.PPgRow);
  // Lookups go by the numbers, not by the list order.
  std::sort(r.begin(), r.end());
  return r;
}

// Two grid rows and a static row in frame 1, and a row of frame 2 last.
void ThreeRows(TStoreData& s) {
  s.ClearRowList();
  s.AddRowRec(1, 1, 1, 1, 0);
  s.AddRowRec(1, 2, 2, 2, 0);
  // A static row takes a place in SgRow but has 0 in PgRow and SdRow.
  s.AddStaticRowRec(1, 3);
}

// An insert at 2 adds 1 to all three numbers of the old row 2, making it 3, 3, 3. The static row
// goes from SgRow 3 to 4 and keeps its zeros, and a static insert moves only SgRow.
TEST_F(StoreRows, RowMapInsertsAndDeletesKeepStaticRowsOutOfTheNumbering) {
  struct Case {
    const char* what;
    std::function<void(TStoreData&)> op;
    Rows after;
  } cases[] = {
      {"insert at grid row 2", [](TStoreData& s) { s.InsertRowRec(1, 2, 2, 2, 0); },
       {{1, 1, 1, 1, 0}, {1, 2, 2, 2, 0}, {1, 3, 3, 3, 0}, {1, 4, 0, 0, 0}}},
      {"insert a static row", [](TStoreData& s) { s.InsertStaticRowRec(1, 2); },
       {{1, 1, 1, 1, 0}, {1, 2, 0, 0, 0}, {1, 3, 2, 2, 0}, {1, 4, 0, 0, 0}}},
      {"delete grid row 2", [](TStoreData& s) { s.DeleteRowRec(1, 2); }, {{1, 1, 1, 1, 0}, {1, 2, 0, 0, 0}}},
      {"delete an unknown grid row still closes the gap", [](TStoreData& s) { s.DeleteRowRec(1, 0); },
       {{1, 0, 0, 0, 0}, {1, 1, 1, 1, 0}, {1, 2, 0, 0, 0}}},
      {"delete stored row 2", [](TStoreData& s) { s.DelRowRecWithSdRow(1, 2); }, {{1, 1, 1, 1, 0}, {1, 2, 0, 0, 0}}},
      {"delete stored row 1", [](TStoreData& s) { s.DelRowRecWithSdRow(1, 1); }, {{1, 1, 1, 1, 0}, {1, 2, 0, 0, 0}}},
      {"delete an unknown stored row", [](TStoreData& s) { s.DelRowRecWithSdRow(1, 7); },
       {{1, 1, 1, 1, 0}, {1, 2, 2, 2, 0}, {1, 3, 0, 0, 0}}},
      {"set an unknown grid row", [](TStoreData& s) { s.SetRowRec(1, 5, 3, 3, 0); },
       {{1, 1, 1, 1, 0}, {1, 2, 2, 2, 0}, {1, 3, 0, 0, 0}, {1, 5, 3, 3, 0}}},
      {"set a known grid row", [](TStoreData& s) { s.SetRowRec(1, 2, 4, 5, 6); },
       {{1, 1, 1, 1, 0}, {1, 2, 4, 5, 6}, {1, 3, 0, 0, 0}}},
      {"frame 2 is dropped, frame 1 kept in order",
       [](TStoreData& s) { s.AddRowRec(2, 1, 1, 1, 1); s.AddRowRec(1, 4, 3, 3, 0); s.DeleteRowList(2); },
       {{1, 1, 1, 1, 0}, {1, 2, 2, 2, 0}, {1, 3, 0, 0, 0}, {1, 4, 3, 3, 0}}},
  };
  for (const Case& c : cases) {
    // Each operation changes the map, so every case starts from the same three rows.
    ThreeRows(*st);
    c.op(*st);
    EXPECT_EQ(MapOf(*st), c.after) << c.what;
  }
  // Rows of another frame never move.
  ThreeRows(*st);
  st->AddRowRec(2, 1, 1, 1, 1);
  st->InsertRowRec(1, 1, 1, 1, 0);
  // Row 4 is the static row, pushed there from 3 by the insert just before.
  st->DeleteRowRec(1, 4);
  EXPECT_EQ(st->Sg2Sd(2, 1), 1);
  // The former row 2 is now 3 in both numberings.
  EXPECT_EQ(st->Sd2Sg(1, 3), 3);
}

TEST_F(StoreRows, RowMapInsertPastTheEndRaisesAndChangesNothing) {
  ThreeRows(*st);
  const Rows before = MapOf(*st);
  // The map has three rows, so position 4 is already refused, and the check must come before any
  // row is moved.
  EXPECT_THROW(st->InsertRowRec(1, 4, 3, 3, 0), EDatabaseError);
  EXPECT_THROW(st->InsertStaticRowRec(1, 9), EDatabaseError);
  EXPECT_EQ(MapOf(*st), before);
  st->InsertRowRec(1, 3, 3, 3, 0);  // the last position is the end of the list
  // The insert leaves the new row as the current one. A null pointer has to stop the test, as the
  // next line reads through it.
  ASSERT_NE(st->RowRec(), nullptr);
  EXPECT_EQ(st->RowRec()->SgRow, 3);
}

TEST_F(StoreRows, RowMapConverters) {
  ThreeRows(*st);
  // In frame 2 PgRow restarts under each parent, so PgRow 1 occurs twice, with SdRow 3 under
  // parent 1 and SdRow 4 under parent 2. Pg2Sd returns the first, and only PrPg2Sd, given the
  // parent, reaches the second.
  st->AddRowRec(2, 1, 1, 3, 1);
  st->AddRowRec(2, 2, 1, 4, 2);
  st->AddRowRec(2, 3, 2, 5, 2);
  // Two results must be kept apart: 0 means the row exists but is static, and -1 means no such
  // row.
  struct Case {
    const char* what;
    int got, want;
  } cases[] = {
      {"Sg2Pg", st->Sg2Pg(1, 2), 2},          {"Sg2Sd of the static row", st->Sg2Sd(1, 3), 0},
      {"Pg2Sg", st->Pg2Sg(1, 2), 2},          {"Pg2Sd first match", st->Pg2Sd(2, 1), 3},
      {"Sd2Sg", st->Sd2Sg(2, 5), 3},          {"Sd2Pg", st->Sd2Pg(2, 4), 1},
      {"Sd2Sg unknown", st->Sd2Sg(1, 9), -1}, {"Sg2Pg other frame", st->Sg2Pg(3, 1), -1},
      {"PrPg2Sd parent 1", st->PrPg2Sd(2, 1, 1), 3}, {"PrPg2Sd parent 2", st->PrPg2Sd(2, 2, 1), 4},
      {"PrPg2Sd unknown", st->PrPg2Sd(2, 3, 1), -1}, {"sub rows of 2", st->GetSubRowCount(2, 2), 2},
      {"sub rows of 7", st->GetSubRowCount(2, 7), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_F(StoreRows, SaveListAppendsTheEntriesToTheWorkingFolder) {
  // The process id keeps parallel runs from writing to the same folder.
  const auto dir = std::filesystem::temp_directory_path() / ("wyvslist" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  st->gf()->StartPath = dir.string();
  GridRow(1);
  st->SaveList("first");
  st->SaveList("second");
  std::ifstream in(dir / "slist.txt");
  std::vector<std::string> lines;
  // Cuts a carriage return off the line, which getline leaves in place on Unix.
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find('\r')));
  // Removed before the checks, because a failing ASSERT leaves the function at once.
  std::filesystem::remove_all(dir);
  // Each call writes its heading and the two entries of the grid row, three lines, and the second
  // call appends to the first.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1].rfind("item,2,1,0,I1 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[3], "second");
}

}  // namespace
