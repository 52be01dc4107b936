// The field list of the store in memory: the writers, the lookups, the
// orders, the currency decimals, the value export, and the row bookkeeping
// of grids and sub-forms. Nothing here reaches a database.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "common/uGeneralFunctions.h"
#include "storefixture.h"

namespace {

// Works on the store st and its structure sd from the base fixture. The helpers fill frame 2, a
// grid, and frame 3, the sub-form whose rows hang on grid rows. Row -1 marks a deleted entry,
// which stays in the list.
class StoreModel : public storetest::MemoryStore {
 protected:
  int Count() const { return static_cast<int>(st->FieldList().size()); }
  // The entry must exist, because the check records a failure but does not leave the function. The
  // reference points into the list's vector, so use it before another entry is added.
  TFieldRec& At(std::string_view name, int row) {
    int i = st->GetFieldIndex(name, row);
    EXPECT_GE(i, 0) << name << " " << row;
    return st->FieldList()[i];
  }
  // One grid row of frame 2 (item, qty) and, optionally, its record id.
  void GridRow(int row, const std::string& item, double id = 0) {
    // Both fields of the row carry the same record id, and 0 means the row has not been saved.
    st->SubmitValue("item", row, item, "", 0, 0, id);
    st->SubmitValue("qty", row, "1", "", 0, 0, id);
  }
  // The parent row is kept on each entry, not once per row, so it has to be set for both fields,
  // and only after the submits have made the entries.
  void SubRow(int row, int parent, const std::string& batch) {
    st->SubmitValue("batchno", row, batch, "", 0, 0, 0);
    st->SubmitValue("bqty", row, "1", "", 0, 0, 0);
    st->SetParentRowNo("batchno", row, parent);
    st->SetParentRowNo("bqty", row, parent);
  }
  // Sorting puts deleted rows first, and duplicates are kept so that several deleted rows can be
  // counted.
  std::vector<int> RowsOf(const std::string& name) {
    std::vector<int> r;
    for (const auto& e : st->FieldList())
      if (e.FieldName == name) r.push_back(e.RowNo);
    std::sort(r.begin(), r.end());
    return r;
  }
};

// Record ids are written into statements as plain integer digits.
TEST(StoreRecordIds, TextIsPlainDigits) {
  // 1e15 + 1 has 16 digits and 9.5e17 has 18, where a shorter floating format would round or
  // switch to an exponent and so name another record. Negative zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {42, "42"},
      {-7, "-7"},
      {1e15 + 1, "1000000000000001"},
      {9.5e17, "950000000000000000"},
      {-0.0, "-0"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(RecordIdText(id), text) << id;
  EXPECT_EQ(RecordIdText(1e18), wyv::FloatToStr(1e18)) << "beyond 18 digits: the general form";
  EXPECT_EQ(RecordIdText(2.5), wyv::FloatToStr(2.5));
}

TEST_F(StoreModel, FieldValueWriterCases) {
  struct Case {
    const char* what;
    const char* type;
    const char* value;
    const char* want;
    // The expected ZeroValue: false just for the empty number that the writer itself turned into
    // 0, so a typed value can be told from a filled-in one.
    bool zero;
  };
  // The two dates lie on either side of the year's end, so the rule is tied to the year 1900 and
  // not to a nearby day. Types come in both cases of letter.
  const Case cases[] = {
      {"date in 1900 is stored empty", "d", "31/12/1900", "", true},
      {"date in 1901 stays", "D", "01/01/1901", "01/01/1901", true},
      {"number loses its separators", "n", "1,234.50", "1234.50", true},
      {"empty number is 0", "N", "", "0", false},
      {"text as given", "c", " A b ", " A b ", true},
  };
  // Entries are keyed by field, table and row, so each case needs a row of its own or it would
  // overwrite the one before.
  int row = 1;
  for (const auto& c : cases) {
    st->SetFieldValue("f", c.type, "sorder", c.value, "", row, 0, 0, 1, 0, false);
    const TFieldRec& e = At("f", row);
    EXPECT_EQ(e.Value, c.want) << c.what;
    EXPECT_EQ(e.ZeroValue, c.zero) << c.what;
    EXPECT_EQ(e.TableName, "SORDER") << c.what;
    EXPECT_EQ(e.PrimaryTable, 'a') << c.what;
    ++row;
  }
  // Row 4 is the empty number: its old value also becomes 0, so a new empty number does not look
  // like a change. Row 5 is text and keeps an empty old value.
  EXPECT_EQ(At("f", 4).OldValue, "0");  // a new number without old value
  EXPECT_EQ(At("f", 5).OldValue, "");
  EXPECT_EQ(At("f", 4).DataType, "n");  // the type is kept in lower case

  const int before = Count();
  st->SetFieldValue("pic", "I", "sorder", "x.jpg", "", 1, 0, 0, 1, 0, false);
  EXPECT_EQ(Count(), before) << "an image field never enters the list";
}

TEST_F(StoreModel, KeyedByFieldTableAndRow) {
  st->SetFieldValue("item", "c", "sorderdet", "A", "old", 2, 0, 0, 2, 0, false);
  // Field and table match whatever their case, so this updates the first entry. Value and record
  // id are replaced, but the old value stays "old", as later edits must not lose the starting
  // point.
  st->SetFieldValue("ITEM", "c", "SORDERDET", "B", "other", 2, 7, 0, 2, 0, false);
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(At("item", 2).Value, "B");
  EXPECT_EQ(At("item", 2).OldValue, "old");
  EXPECT_EQ(At("item", 2).IdValue, 7);

  // The first of these calls overwrites B with C in place, and the second adds an entry because
  // the table differs.
  st->SetFieldValue("item", "c", "sorderdet", "C", "", 2, 0, 0, 2, 0, false);
  st->SetFieldValue("item", "c", "other", "D", "", 2, 0, 0, 2, 0, false);
  EXPECT_EQ(Count(), 2) << "another table is another entry";

  // Deleted rows all share row -1, so matching on the key there would merge them. Two entries plus
  // these two make 4.
  st->SetFieldValue("item", "c", "sorderdet", "x", "", -1, 0, 0, 2, 0, false);
  st->SetFieldValue("item", "c", "sorderdet", "y", "", -1, 0, 0, 2, 0, false);
  EXPECT_EQ(Count(), 4) << "row -1 always adds";
  // The lookup takes no table, so C and D both fit and their position in the list decides.
  EXPECT_EQ(st->GetFieldValue("item", 2), "C") << "the first entry in list order";
}

TEST_F(StoreModel, SaveClassesAndOrders) {
  st->SetFieldValue("batchno", "c", "sorderbat", "b1", "", 1, 0, 0, 3, 0, false);
  st->SetFieldValue("item", "c", "sorderdet", "i1", "", 1, 0, 0, 2, 0, false);
  // The class follows the kind of frame: 'x' for the sub-form and 'b' for the grid, beside the 'a'
  // of the header entries in the writer test.
  EXPECT_EQ(At("batchno", 1).PrimaryTable, 'x');
  EXPECT_EQ(At("item", 1).PrimaryTable, 'b');

  TFieldRec upper, lower;
  upper.PrimaryTable = lower.PrimaryTable = 'b';
  upper.TableName = "SORDER";
  lower.TableName = "sorder";
  // Table names are compared by character code here, unlike in the keyed lookup: upper case
  // letters come before lower case ones, so "SORDER" precedes "sorder".
  EXPECT_EQ(TStoreData::CompareSaveRecs(upper, lower), -1);
  EXPECT_EQ(TStoreData::CompareSaveRecs(lower, upper), 1);
  // With equal tables the row decides, and -1 puts the deleted row in front.
  lower.TableName = "SORDER";
  lower.RowNo = -1;
  EXPECT_EQ(TStoreData::CompareSaveRecs(lower, upper), -1) << "deleted rows first";

  st->SetFieldValue("item", "c", "sorderdet", "i2", "", 3, 0, 0, 2, 0, false);
  // The row just added has id 0 itself, so a plain comparison would find it. Many unsaved rows can
  // share 0, which is why it must not identify one.
  EXPECT_EQ(st->GetRecIndex("item", "sorderdet", 0), -1) << "record id 0 never matches";
}

// The value is a list of groups split by "~", each starting with a number of decimals followed by
// its fields: "2,amount,rate~3,qty" gives amount and rate 2 decimals and qty 3.
TEST_F(StoreModel, CurrencyDecimals) {
  std::vector<std::string> refreshed;
  // The callback collects the fields it is told about, and a field that already has the requested
  // decimals is not reported.
  st->RefreshCurrencyFld = [&](TFld* f) { refreshed.push_back(f->FieldName); };
  st->SubmitValue("vlxcurrencydec", 1, "2,amount,rate~3,qty", "", 0, 0, 0);
  EXPECT_EQ(sd->GetField("amount")->Dec, 2);
  EXPECT_EQ(sd->GetField("rate")->Dec, 2);
  EXPECT_EQ(sd->GetField("qty")->Dec, 3);
  EXPECT_EQ(refreshed, std::vector<std::string>{"amount"}) << "only the fields it changed";
  EXPECT_EQ(st->GetStructField("AMOUNT")->Dec, 2) << "the evaluator sees the new decimals";

  struct Case {
    const char* value;
    const char* message;
  };
  // By now amount has 2 decimals, so asking for 3 is refused, as is a count that is no number. The
  // messages are compared exactly, including the double space.
  const Case bad[] = {
      {"x,amount", "VlxCurrencyDec field is having invalid decimal value"},
      {"3,amount", "amount field should not have decimal value  greater than defined decimal "
                   "value(2) in tstruct field properties."},
  };
  for (const auto& c : bad) {
    try {
      st->SubmitValue("vlxcurrencydec", 1, c.value, "", 0, 0, 0);
      ADD_FAILURE() << c.value;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The value is written before it is checked, so a refused one remains, here that of the last
  // case.
  EXPECT_EQ(st->GetFieldValue("vlxcurrencydec", 1), "3,amount") << "the value stays stored";
  // At row 0 the same bad text must be stored without being evaluated, as an exception here would
  // fail the test.
  st->SetFieldValue("vlxcurrencydec", "c", "", "x,amount", "", 0, 0, 0, 1, 0, false);  // row 0
}

TEST_F(StoreModel, SubmitByNameAndValueExport) {
  // docno belongs to the header, which has a single row, so the row number 5 is replaced by 1 and
  // nothing is found at 5.
  st->SubmitValue("docno", 5, "D1", "", 0, 0, 0);
  EXPECT_EQ(st->GetFieldValue("DOCNO", 1), "D1") << "a header value is held at row 1";
  EXPECT_EQ(st->GetFieldIndex("docno", 5), -1);

  // Not a field of the structure but a table name followed by "id", which is accepted as a number
  // without a table.
  st->SubmitValue("sorderdetid", 2, "99", "", 0, 0, 0);
  ASSERT_GE(st->GetFieldIndex("sorderdetid", 2), 0) << "the id field of one of its tables";
  EXPECT_EQ(At("sorderdetid", 2).DataType, "n");
  EXPECT_EQ(At("sorderdetid", 2).TableName, "");
  const int before = Count();
  // The same form with a foreign table is dropped without an error, so a caller gets no sign of
  // it.
  st->SubmitValue("customerid", 1, "5", "", 0, 0, 0);
  EXPECT_EQ(Count(), before) << "customer is none of the structure's tables";

  struct Case {
    const char* name;
    int row;
    bool isnew;
    const char* value;
    const char* old;
  };
  st->SubmitValue("remarks", 1, "R", "Q", 0, 0, 0);
  // The counters give a fixed step, and their old value depends on NewTrans: 0 for a new record,
  // otherwise equal to the value. For remarks, row 3 reads the header entry at row 1, and an
  // unknown name yields empty texts.
  const Case cases[] = {
      {"__autoinc", 1, true, "1", "0"},   {"__autoinc", 1, false, "1", "1"},
      {"__autodec", 1, true, "-1", "0"},  {"__autodec", 1, false, "-1", "-1"},
      {"remarks", 3, true, "R", "Q"},     {"nothing", 1, true, "", ""},
  };
  for (const auto& c : cases) {
    st->NewTrans = c.isnew;
    // A fresh record for each case, so values left from the previous one cannot pass as the
    // result.
    TFieldData d;
    st->GetFieldData(c.name, c.row, &d);
    EXPECT_EQ(d.Value, c.value) << c.name << c.isnew;
    EXPECT_EQ(d.OldValue, c.old) << c.name << c.isnew;
  }
  TFieldData d;
  st->GetFieldData("remarks", 3, &d);
  EXPECT_EQ(d.table, "SORDER");
  EXPECT_EQ(d.datatype, "t");
  st->GetFieldData("remarks", 1, nullptr);  // no record: nothing to fill
}

TEST_F(StoreModel, EmptyDatesAndDatasets) {
  // Blanks and slashes alone count as empty, which covers an untouched date mask, while one digit
  // anywhere, as in " / /1", makes the date filled.
  for (const char* s : {"", "   ", "  /  /    "}) EXPECT_TRUE(st->IsEmptyDate(s)) << "'" << s << "'";
  for (const char* s : {"1", " / /1", "01/01/2000"}) EXPECT_FALSE(st->IsEmptyDate(s)) << s;
  TStoreData none(sd.get(), "");
  EXPECT_FALSE(none.HasDatasets());
}

// Names from the structure end up in statements, so the store's constructor refuses any that is no
// identifier and quotes it in the message. The cases break a frame's table name and two other name
// properties.
TEST_F(StoreModel, NamesOfTheStructureMustBeIdentifiers) {
  struct Case {
    const char* from;
    const char* to;
    const char* name;
  };
  const Case cases[] = {
      {"<a3>sorderdet</a3>", "<a3>sorderdet x</a3>", "sorderdet x"},
      {"<sorder cat=\"tstruct\"><a21></a21>", "<sorder cat=\"tstruct\"><a21>a;b</a21>", "a;b"},
      {"<item cat=\"field\"><a2>Item</a2>", "<item cat=\"field\"><a9>t'--</a9><a2>Item</a2>", "t'--"},
  };
  for (const auto& c : cases) {
    std::string x = TGeneralFunctions::FindAndReplace(storetest::StructText(""), c.from, c.to);
    // If the searched text were not in the structure, the replacement would change nothing and the
    // case would test an intact structure.
    ASSERT_NE(x, storetest::StructText("")) << c.from;
    // The definition itself accepts the bad name. It is built outside the try block, so the
    // exception can only come from the store.
    TStructDef bad(nullptr, "sorder", "", "", x);
    try {
      TStoreData s(&bad, "sorder");
      ADD_FAILURE() << c.name;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid name in structure sorder: ") + c.name);
    }
  }
}

TEST_F(StoreModel, InsertRowMovesTheGridAndLogsOnce) {
  // While depCall is set, filling a row writes no log line. It has to be cleared again before the
  // insert, which should be logged.
  st->depCall = true;
  for (int r = 1; r <= 3; ++r) GridRow(r, "i" + std::to_string(r));
  st->depCall = false;
  EXPECT_EQ(st->ins_del_rows.Count(), 0) << "rows filled with depCall set are not logged";
  // Rows 2 and 3 move to 3 and 4, and row 2 has no entries until someone fills it. The log takes
  // the item of the row that stood there, i2, on the line of frame 2.
  st->InsertRow(2, 2);
  EXPECT_EQ(st->GetFieldValue("item", 3), "i2");
  EXPECT_EQ(st->GetFieldValue("item", 4), "i3");
  EXPECT_EQ(st->GetFieldIndex("item", 2), -1);
  EXPECT_EQ(st->ins_del_rows.Text(), "DC2=i2,\r\n");
  // The rows move once more, but i2 is already on the line and is not added a second time.
  st->InsertRow(2, 2);
  EXPECT_EQ(st->ins_del_rows.Text(), "DC2=i2,\r\n");
  st->InsertRow(2, 9);  // after the last row: nothing moves, nothing logged
  EXPECT_EQ(st->ins_del_rows.Text(), "DC2=i2,\r\n");
}

TEST_F(StoreModel, DeleteRowRenumbersAndLogs) {
  st->depCall = true;
  GridRow(1, "a", 11);
  GridRow(2, "b");
  GridRow(3, "c", 33);
  st->depCall = false;
  st->DeleteRow(2, 2);
  // Row 3 moves up to 2. The deleted entry stays in the list at row -1 and remembers its former
  // number in OldRow.
  EXPECT_EQ(st->GetFieldValue("item", 2), "c");
  EXPECT_EQ(st->GetRowCount(2), 2);
  EXPECT_EQ(At("item", -1).OldRow, 2);
  EXPECT_EQ(st->ins_del_rows.Values("DC2"), "d2,");
  EXPECT_EQ(st->subgrid_del_recid_list.Values("DC2"), "0,") << "an unsaved row lists the id 0";
  // Both logs grow at the end in the same order, so the second item of each describes this
  // deletion: d1 and record id 11.
  st->DeleteRow(2, 1);
  EXPECT_EQ(st->subgrid_del_recid_list.Values("DC2"), "0,11,");
  EXPECT_EQ(st->ins_del_rows.Values("DC2"), "d2,d1,");
}

TEST_F(StoreModel, DeleteParentRowTakesItsSubRows) {
  st->depCall = true;
  // Three grid rows with two sub-rows each. Sub-rows are numbered through the whole frame from 1
  // to 6 and do not start again under each parent.
  for (int r = 1; r <= 3; ++r) GridRow(r, "i" + std::to_string(r));
  SubRow(1, 1, "s1");
  SubRow(2, 1, "s2");
  SubRow(3, 2, "s3");
  SubRow(4, 2, "s4");
  SubRow(5, 3, "s5");
  SubRow(6, 3, "s6");
  st->depCall = false;
  st->DeleteRow(2, 2);
  // Deleting grid row 2 marks s3 and s4 with -1, and s5 and s6 move from 5 and 6 to 3 and 4.
  EXPECT_EQ(RowsOf("batchno"), (std::vector<int>{-1, -1, 1, 2, 3, 4}));
  EXPECT_EQ(st->GetFieldValue("batchno", 3), "s5") << "sub-rows 5 and up move up by two";
  EXPECT_EQ(At("batchno", 3).ParentRowNo, 2) << "the parent rows of later sub-rows move up by one";
  EXPECT_EQ(At("batchno", 1).ParentRowNo, 1);
  for (const auto& e : st->FieldList())
    if (e.FieldName == "batchno" && e.RowNo == -1) {
      // The parent is cleared, or the deleted sub-rows would count under the grid row that now has
      // number 2. OldParentRow keeps where they belonged.
      EXPECT_EQ(e.ParentRowNo, -1);
      EXPECT_EQ(e.OldParentRow, 2);
    }
  EXPECT_EQ(st->GetSubFormRowCount(3, 1), 2);
  EXPECT_EQ(st->GetSubFormRowCount(3, 2), 2);
  // Gives a row number within the frame, 4, and not the count of 2 under that parent.
  EXPECT_EQ(st->GetSubFormLastRow(3, 2), 4);
}

TEST_F(StoreModel, DeleteSubFormRowKeepsParents) {
  st->depCall = true;
  GridRow(1, "i1");
  SubRow(1, 1, "s1");
  SubRow(2, 1, "s2");
  SubRow(3, 1, "s3");
  // Only the sub-form closes its gap: s3 moves from row 3 to 2, while the parent number stays
  // because the grid row is still there.
  st->DeleteSubFormRow(3, 1, 2);
  EXPECT_EQ(st->GetFieldValue("batchno", 2), "s3");
  EXPECT_EQ(At("batchno", 2).ParentRowNo, 1);
  EXPECT_EQ(At("batchno", -1).OldRow, 2);
}

TEST_F(StoreModel, RecordIdRegisterBeyondItsColumns) {
  const std::string longTable(25, 'T');
  // An entry holds frame, row, record id and table. Lookups use these numbers and not the padded
  // text, so values wider than their column must still be found.
  st->RecordIdList.push_back({1000, 1, 123456789012345.0, "SORDER"});
  st->RecordIdList.push_back({2, 100000, 77, longTable});
  EXPECT_EQ(st->GetParentDocId(1000, 1), 123456789012345.0);
  EXPECT_EQ(st->GetParentDocId(2, 100000), 77);
  EXPECT_EQ(st->GetParentRowNo(2, 77), 100000);
  EXPECT_EQ(st->GetParentDocId(4, 1), 0);
  // Finds the id by table name and registers it for frame 4, row 1, where the lookup above still
  // gave 0.
  st->SetParentDocId(longTable, 4);
  EXPECT_EQ(st->GetParentDocId(4, 1), 77);
  // Frame is padded to 3 characters and row to 5, but longer values are not cut: 1000 takes 4
  // characters and moves the rest along.
  EXPECT_EQ(st->RecordIdEntryText(0), "10001    123456789012345SORDER");
  EXPECT_EQ(st->RecordIdEntryText(1).substr(0, 9), "2  100000");
}

}  // namespace

namespace {

// Entries made in ordered runs, as a load makes them, with ties inside and
// across runs: the sort must match a plain stable sort.
TEST_F(StoreModel, SortListIsStableAcrossOrderedRuns) {
  struct Case {
    const char* what;
    std::vector<std::array<int, 3>> keys;  // frame, row, order
  };
  // In "two runs" the second run starts at the fourth entry. Its last key ties with the second
  // entry, so the right order of positions is 3, 0, 1, 4, 2.
  const Case cases[] = {
      {"empty", {}},
      {"one entry", {{1, 1, 1}}},
      {"in order", {{1, 1, 1}, {1, 1, 2}, {2, 1, 1}, {2, 2, 1}}},
      {"two runs", {{2, 1, 1}, {2, 2, 1}, {2, 3, 1}, {1, 1, 1}, {2, 2, 1}}},
      {"ties across runs", {{2, 1, 1}, {2, 1, 1}, {1, 1, 1}, {2, 1, 1}, {1, 1, 1}, {2, 1, 1}}},
      {"reversed", {{3, 1, 1}, {2, 2, 2}, {2, 2, 1}, {2, 1, 1}, {1, 1, 1}}},
      {"three runs", {{1, 2, 1}, {1, 3, 1}, {1, 1, 5}, {1, 4, 1}, {1, 1, 2}, {1, 2, 1}, {1, 9, 1}}},
  };
  for (const Case& c : cases) {
    auto& list = st->FieldList();
    list.clear();
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      TFieldRec& e = list.emplace_back();
      e.FrameNo = c.keys[i][0];
      e.RowNo = c.keys[i][1];
      e.Orders = c.keys[i][2];
      // The starting position travels in Value, which the comparison should not look at, so the
      // order of equal keys becomes visible.
      e.Value = std::to_string(i);
    }
    // The copy is taken first because SortList rearranges the list itself.
    std::vector<TFieldRec> want = list;
    std::stable_sort(want.begin(), want.end(), [](const TFieldRec& a, const TFieldRec& b) {
      return TStoreData::CompareFieldRecs(a, b) < 0;
    });
    st->SortList(TStoreData::CompareFieldRecs);
    std::string got, expected;
    for (const auto& e : list) got += e.Value + ",";
    for (const auto& e : want) expected += e.Value + ",";
    EXPECT_EQ(got, expected) << c.what;
  }
}

// Each row of a grid is logged once however many fields it has, and after
// someone else rearranged the list the row still goes onto its frame's line.
TEST_F(StoreModel, InsertedRowsAreLoggedOncePerRow) {
  for (int r = 1; r <= 3; ++r) GridRow(r, "i" + std::to_string(r));
  // The rows above were filled without depCall and may already be logged, so the log starts empty
  // here.
  st->ins_del_rows.Clear();
  for (int r = 1; r <= 2; ++r)
    for (int k = 0; k < 3; ++k) st->LogInsertedRow(2, r);
  EXPECT_EQ(st->ins_del_rows.Text(), "DC2=i1,i2,\r\n");
  // The frame's line moves from index 0 to 1, and both lines have 10 characters, so neither a
  // remembered index nor a length check would notice. The line has to be found by its name.
  st->ins_del_rows.Insert(0, "DC7=x,y,z,");  // same length as the frame's line
  st->LogInsertedRow(2, 3);
  // Row 1 was logged before the list was rearranged and must still be recognised as logged.
  st->LogInsertedRow(2, 1);
  EXPECT_EQ(st->ins_del_rows.Text(), "DC7=x,y,z,\r\nDC2=i1,i2,i3,\r\n");
}

}  // namespace
