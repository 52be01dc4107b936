// Reshaping the field list: the change test, record-id resets, new and
// inserted grid rows, and the breakup rows of a sub-form.
#include <algorithm>
#include <cmath>

#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "storage/uStoreData.h"

namespace {

// Text that is no whole number gives 0, which InsertFrameRow's test for a positive parent then
// drops.
int IntOr0(const std::string& s) {
  int v = 0;
  return wyv::TryStrToInt(wyv::Trim(s), v) ? v : 0;
}

// Blank text counts as 0, so an emptied number field equals one that held "0". Commas are removed
// only when g is there.
double NumberOf(TGeneralFunctions* g, const std::string& s) {
  std::string t = wyv::Trim(g ? g->RemoveCommas(s) : s);
  return t.empty() ? 0.0 : wyv::StrToFloat(t);
}

}  // namespace

bool TStoreData::IsTransChanged() {
  TGeneralFunctions* g = gf();
  for (const TFieldRec& e : FieldList_) {
    // Fields without a table are not written by StoreTrans, so they cannot make the transaction
    // count as changed.
    if (e.TableName.empty()) continue;
    const std::string cur = GetFieldValue(e.FieldName, e.RowNo);
    if (wyv::SameText(e.DataType, "n")) {
      // A number field whose text is no number is an error of the form, not
      // a change to judge as text.
      if (NumberOf(g, cur) != NumberOf(g, e.OldValue)) return true;
    } else if (cur != e.OldValue) {
      return true;
    }
  }
  return false;
}

void TStoreData::InitRecordIds() {
  // With RecordId 0 the next save takes the insert path in WriteFrameRecord for these fields
  // instead of editing stored records.
  for (TFieldRec& e : FieldList_) e.RecordId = 0;
  LastSavedRecordId = 0;
  PrimaryTableId = 0;
  RecId = 0;
}

void TStoreData::SetRecid(double rid) {
  LastSavedRecordId = rid;
  PrimaryTableId = rid;
  RecId = rid;
}

void TStoreData::AddGridRow(int FrameNo) {
  // Starting from 0 gives an empty frame row 1, and rows marked deleted with -1 never raise the
  // maximum.
  int row = 0;
  for (const TFieldRec& e : FieldList_)
    if (e.FrameNo == FrameNo && e.RowNo > row) row = e.RowNo;
  ++row;
  if (!structdef) return;
  bool in = false;
  for (const auto& f : structdef->flds) {
    if (f->FrameNo != FrameNo) {
      // The fields of a frame must stand together in flds: the scan ends at the first field of
      // another frame after them.
      if (in) break;
      continue;
    }
    in = true;
    SetFieldValue(f->FieldName, f->DataType, f->Tablename, "", "", row, 0, 0, FrameNo, 0, f->SourceKey);
  }
}

// Opens a gap at Row but adds no record for it: with Row 2, rows 1, 2, 3 become 1, 3, 4.
void TStoreData::InsertFrameRow(int FrameNo, int Row) {
  SortList(CompareFieldRecs);
  AfterSort();
  std::vector<int> subs;  // sub-frames whose parent is FrameNo
  // The two lists run in parallel, entry i of one belonging to entry i of the other, so the
  // shorter one sets the limit.
  for (int i = 0; i < SubFrames.Count() && i < SubFramesParent.Count(); ++i)
    if (const int p = IntOr0(SubFramesParent[i]); p > 0 && p == FrameNo) subs.push_back(IntOr0(SubFrames[i]));
  for (TFieldRec& e : FieldList_) {
    if (e.FrameNo == FrameNo && e.RowNo >= Row) ++e.RowNo;
    // Sub-frame rows follow their shifted parent, or they would hang on the wrong row. Deleted
    // ones keep their old parent number.
    if (e.RowNo >= 0 && e.ParentRowNo >= Row && std::find(subs.begin(), subs.end(), e.FrameNo) != subs.end())
      ++e.ParentRowNo;
  }
  MarkStale();
}

double TStoreData::GetBreakupCumilation(int FrameNo, int Rowno, std::string_view Fieldname) {
  // Currency: whole ten-thousandths, so sums of decimal values are exact.
  std::int64_t sum = 0;
  for (TFieldRec& e : FieldList_) {
    if (e.RowNo == -1 || e.FrameNo != FrameNo || e.ParentRowNo != Rowno || !wyv::SameText(e.FieldName, Fieldname))
      continue;
    // This changes the record itself: an empty value stays "0" after the sum.
    if (e.Value.empty()) e.Value.push_back('0');
    // Text that cannot be converted is logged and adds nothing; the sum goes on with the other
    // rows.
    try {
      // 0.1 and 0.2 become 1000 and 2000, which give exactly 0.3; each value is rounded before
      // adding, so 0.00012 counts as 0.0001.
      sum += static_cast<std::int64_t>(std::llround(wyv::StrToFloat(wyv::Trim(e.Value)) * 10000.0));
    } catch (const std::exception& ex) {
      if (structdef && gf()) gf()->LogError("uStoreData", "GetBreakupCumilation", ex.what());
    }
  }
  return static_cast<double>(sum) / 10000.0;
}

void TStoreData::AddSubFormIdElement(int FrameNo, int Rowno, std::string_view Fieldname,
                                     std::string_view DataType, std::string_view Value, double IdValue,
                                     bool SourceKey) {
  struct Row {
    int row, parent;
  };
  std::vector<Row> rows;  // only the records present at the start
  int high = 0;
  for (const TFieldRec& e : FieldList_) {
    // Takes each row once, however many fields it has, and relies on ascending row numbers: 1, 1,
    // 2, 2 yields 1 and 2.
    if (e.RowNo == -1 || e.FrameNo != FrameNo || e.ParentRowNo != Rowno || e.RowNo <= high) continue;
    high = e.RowNo;
    rows.push_back({e.RowNo, e.ParentRowNo});
  }
  for (const Row& r : rows) {
    SetFieldValue(Fieldname, DataType, "", Value, "", r.row, IdValue, 0, FrameNo, 0, SourceKey);
    // The parent row is not handed to SetFieldValue, so this second call carries it; the breakup
    // methods here select records by ParentRowNo.
    SetParentRowNo(Fieldname, r.row, r.parent);
  }
}

bool TStoreData::CheckIdFieldChanged(int FrameNo, int Rowno, std::string_view idField, std::string_view value,
                                     double idvalue, bool Sourcekey) const {
  const std::string v = wyv::LowerCase(wyv::TrimView(value));
  for (const TFieldRec& e : FieldList_) {
    if (e.RowNo == -1 || e.FrameNo != FrameNo || e.ParentRowNo != Rowno) continue;
    // idField comes in lower case; a name with capitals never matches.
    if (wyv::LowerCase(e.FieldName) != idField) continue;
    // A source key is judged by its id alone, other fields by text without regard to case or outer
    // blanks, so " Abc" equals "abc".
    if (Sourcekey ? e.IdValue != idvalue : wyv::LowerCase(wyv::TrimView(e.Value)) != v) return true;
  }
  return false;
}

void TStoreData::DeleteSubFormBreakup(int FrameNo, int Rowno) {
  // Records are marked, not erased, because RemoveDeletedRows needs their RecordId at the next
  // save to delete the stored rows.
  for (TFieldRec& e : FieldList_)
    if (e.RowNo != -1 && e.FrameNo == FrameNo && e.ParentRowNo == Rowno) e.RowNo = -1;
  MarkStale();
}
