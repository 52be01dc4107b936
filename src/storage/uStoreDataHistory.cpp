// Change history of a transaction: the memo layout (one "ChangedValue" text
// per record, newest block first) and the per-field layout (one row per
// changed field), and the cancellation entry.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "storage/uStoreData.h"

namespace {

// The match is exact, so a text with a leading blank such as " <d>" is no tag. AddValueLines
// depends on that when it shifts stored text that looks like a tag.
bool IsTag(std::string_view s) {
  return s == "<d>" || s == "<nt>" || s == "<f>" || s == "<o>" || s == "<n>" || s == "<cr>";
}

// One value as history lines: a memo splits at its line breaks, any other
// value stays one line (its breaks become blanks); a line that reads as a
// tag gets a leading blank, so that stored text always reads back into the
// blocks that were written.
void AddValueLines(TStringList& list, const std::string& v, bool memo) {
  auto add = [&](std::string line) {
    if (IsTag(line)) line = " " + line;
    list.Add(std::move(line));
  };
  if (!memo) {
    std::string one = v;
    std::string out;
    for (std::size_t i = 0; i < one.size(); ++i) {
      if (one[i] == '\r') {
        // A CR LF pair is one break and gives one blank: "a\r\nb" becomes "a b", while "a\n\nb"
        // keeps two blanks.
        if (i + 1 < one.size() && one[i + 1] == '\n') ++i;
        out += ' ';
      } else if (one[i] == '\n') {
        out += ' ';
      } else {
        out += one[i];
      }
    }
    add(out);
    return;
  }
  TStringList lines;
  lines.SetText(v);
  // An empty memo still gives one empty line, so a value tag is followed by at least one line of
  // its own.
  if (lines.Count() == 0) add("");
  for (const auto& l : lines) add(l);
}

// Compares by value, so "1.50" equals "1.5". A blank text passes as 0, because x and y start
// there, so a field going from blank to "0" is no change. If either text is neither blank nor a
// number the answer is false, which makes the callers treat the pair as changed.
bool SameNumber(const std::string& a, const std::string& b) {
  double x = 0, y = 0;
  bool ok1 = wyv::TrimView(a).empty() || wyv::TryStrToFloat(wyv::TrimView(a), x);
  bool ok2 = wyv::TrimView(b).empty() || wyv::TryStrToFloat(wyv::TrimView(b), y);
  return ok1 && ok2 && x == y;
}

}  // namespace

std::string TStoreData::HistoryTable() const {
  CheckName(fTransType + "history");
  return Table(fTransType + "history");
}

// Locks the record's primary row and tells the caller whether its own reads must lock too. That is
// true for MySQL alone, where a plain select inside a transaction may still see an older snapshot
// after the wait. Call it inside the transaction that writes the history, since the lock ends with
// that transaction.
bool TStoreData::LockForHistory() {
  TDBManager* m = dbm();
  TGeneralFunctions* g = gf();
  const std::string t = wyv::LowerCase(connection ? connection->DbType : g->dbase);
  if (NewTrans || t == "access") return false;
  // Another save of the record waits here until it commits, so that the
  // highest modno and the stored history read next include its block.
  const std::string pk = fPrimaryTableName + "id";
  CheckName(pk);
  const std::string where = " where " + pk + "=" + RecordIdText(LastSavedRecordId);
  auto q = m->GetXDS();
  // SQL Server takes its lock hint after the table name, the other servers take the forupdate text
  // at the end of the statement.
  q->SqlText(t == "ms sql" ? "select " + pk + " from " + Table(fPrimaryTableName) + " with (updlock, rowlock) " + where
                           : "select " + pk + " from " + Table(fPrimaryTableName) + where + g->forupdate);
  q->open();
  q->close();
  return t == "mysql";
}

int TStoreData::GetLastModNo(double RecordId, bool lock) {
  auto q = dbm()->GetXDS();
  q->buffered(true);
  q->CDS.CommandText = "select max(modno) as cnt from " + HistoryTable() + " where recordid=" +
                       RecordIdText(RecordId) + (lock ? gf()->forupdate : std::string());
  q->open();
  int n = 0;
  if (!q->eof()) {
    double v = q->fieldbyname("cnt").AsFloat();
    // The float is rounded, not cut, so a 3 that arrives as 2.9999999 stays 3. A result without a
    // row leaves 0, and the first block then gets number 1.
    n = static_cast<int>(std::lround(v));
  }
  q->close();
  return n;
}

// A field without a table is not tracked, even when TrackAllFields is set. The lookup uses the
// lower-case name, so TrackFieldsList has to hold its names in lower case to match.
bool TStoreData::IsTracked(const TFieldRec& e) const {
  if (e.TableName.empty()) return false;
  if (structdef && structdef->TrackAllFields) return true;
  return TrackFieldsList.IndexOf(wyv::LowerCase(e.FieldName)) >= 0;
}

// A structure without a TransAmended field counts every save as an amendment. Where the field
// exists, only "t" or "yes", in any case, in its first row does.
bool TStoreData::IsAmendment() const {
  int i = GetFieldIndex("TransAmended", 1);
  if (i < 0) return true;
  std::string v = wyv::LowerCase(FieldList_[i].Value);
  return v == "t" || v == "yes";
}

void TStoreData::AddDateLine() {
  Track().Add("<d>");
  Track().Add(ServerTimeText() + "," + UserName);
}

void TStoreData::MakeList(bool /*TransDeleted*/) {
  if (!TrackChanges) return;
  // The lines of an earlier attempt give way to this one's, in their place
  // (the newest run of them: other stores may have added theirs since), so
  // that the text reads as if the attempt before had never been.
  std::vector<std::string>& lines = Track().Strings();
  // With lines A, M1, B and M1 left by the earlier attempt, B moves to this list, M1 is erased,
  // MakeBlock appends M2 after A, and B returns behind it: A, M2, B. B has to be out of the way
  // first, because MakeBlock appends at the end and writes a date line only when the list is
  // empty.
  std::vector<std::string> after;
  if (!madeLines_.empty()) {
    auto at = std::find_end(lines.begin(), lines.end(), madeLines_.begin(), madeLines_.end());
    if (at != lines.end()) {
      after.assign(std::make_move_iterator(at + static_cast<std::ptrdiff_t>(madeLines_.size())),
                   std::make_move_iterator(lines.end()));
      lines.erase(at, lines.end());
    }
    madeLines_.clear();
  }
  const std::size_t before = lines.size();
  MakeBlock();
  // A copy of the new lines is kept, not their position, because other stores may add to the same
  // list before the next attempt.
  madeLines_.assign(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
  lines.insert(lines.end(), std::make_move_iterator(after.begin()), std::make_move_iterator(after.end()));
}

void TStoreData::MakeBlock() {
  if (NewTrans) {
    AddDateLine();
    Track().Add("<nt>");
    return;
  }
  if (UndoAmendment) return;
  Trace(">>Saving to history table.");
  if (!IsAmendment()) return;
  bool started = false;
  for (std::size_t i = 0; i < FieldList_.size(); ++i) {
    const TFieldRec& e = FieldList_[i];
    // A detail structure records each changed field that has a table, whether it is in the tracked
    // list or not. Other structures go by IsTracked.
    if (!DetailStruct && !IsTracked(e)) continue;
    if (DetailStruct && e.TableName.empty()) continue;
    if (wyv::LowerCase(e.FieldName) == wyv::LowerCase(e.TableName) + "row") continue;
    std::string old = e.OldValue;
    // Numbers that differ only in their text, such as "2.0" and "2", are made equal here so that
    // the comparison below skips them.
    if (e.DataType == "n" && SameNumber(e.Value, e.OldValue)) old = e.Value;
    // An entry of a deleted row (RowNo -1) is written even when its two values are equal, since
    // the deletion itself is the change.
    if (e.RowNo != -1 && e.Value == old) continue;
    // The date line heads the whole list, so it is added only before the first change and only
    // when no other store has put lines there.
    if (!started && Track().Empty()) AddDateLine();
    started = true;
    AddFieldChange(static_cast<int>(i));
  }
}

void TStoreData::AddFieldChange(int Index) {
  const TFieldRec& e = FieldList_[Index];
  if (wyv::LowerCase(e.FieldName) == wyv::LowerCase(e.TableName) + "row") return;
  const bool deleted = e.RowNo == -1;
  // A deleted row is reported under the number it had before. A field outside a grid is reported
  // as row 0.
  const int row = deleted ? e.OldRow : (e.fld && e.fld->AsGrid ? e.RowNo : 0);
  std::string caption = e.fld && !e.fld->Caption.empty() ? e.fld->Caption : e.FieldName;
  std::string line = caption + "," + std::to_string(row) + "," + (deleted ? "t" : "f");
  if (DetailStruct) line += Parent_Row_Field_Caption;
  Track().Add("<f>");
  Track().Add(line);
  Track().Add("<o>");
  AddValueLines(Track(), e.OldValue, e.fld && e.fld->DataType == "t");
  Track().Add("<n>");
  AddValueLines(Track(), e.Value, wyv::LowerCase(e.DataType) == "t");
}

// Puts the pending lines in front of the stored text under the next modno. A detail structure
// returns at once, so its lines stay in the list for another store to write. The row lock comes
// before the modno and the stored text are read, as both would be stale if another save got in
// between.
void TStoreData::SaveHistoryToTable(bool TransDeleted) {
  if (DetailStruct || !TrackChanges) return;
  TDBManager* m = dbm();
  const std::string table = HistoryTable();
  const std::string id = RecordIdText(LastSavedRecordId);
  const std::string cond = "recordid=" + id;
  InOwnTransaction([&] {
    const bool lock = LockForHistory();
    const int mod = GetLastModNo(LastSavedRecordId, lock);
    TXDS& h = *historytable;
    // The new blocks stay apart from the stored text until the write has
    // succeeded: a retry writes them once, over the history as it stands.
    std::string text = Track().Text();
    if (h.FindRecord(table, cond)) {
      std::string stored;
      m->ReadMemoStream("ChangedValue", table, "recordid=:recid", id, "n", stored, lock);
      if (!stored.empty()) {
        TStringList old;
        old.SetText(stored);
        text += old.Text();
      }
      h.Edit(table, cond);
    } else {
      h.Append(table);
    }
    h.Submit("recordid", id, "n");
    h.Submit("modno", std::to_string(mod + 1), "n");
    h.Submit("transdeleted", TransDeleted ? "t" : "f", "c");
    h.Post();
    // The memo is written after Post because the write finds its row through cond, and a first
    // history row exists only from then on.
    if (!text.empty()) m->WriteMemoStream("ChangedValue", table, cond, text, false);
  });
  // What was written is stored: a second save writes only its new blocks.
  Track().Clear();
  madeLines_.clear();
}

// Writes one row of the per-field layout. For a new transaction it is a single marker row that
// uses neither Index nor ModNo, which is why the caller may pass 0 for both even when the field
// list is empty.
void TStoreData::WriteHistoryRow(int Index, int ModNo, bool TransDeleted) {
  TXDS& h = *historytable;
  const std::string table = HistoryTable();
  if (NewTrans) {
    h.Append(table);
    h.Submit("MODIFIEDDATE", ServerTimeText(), "d");
    h.Submit("recordid", RecordIdText(LastSavedRecordId), "n");
    h.Submit("USERNAME", UserName, "c");
    h.Submit("tablerecid", RecordIdText(LastSavedRecordId), "n");
    h.Submit("newtrans", "t", "c");
    h.Submit("canceltrans", "f", "c");
    h.Submit("cancelremarks", "", "c");
    h.Post();
    return;
  }
  const TFieldRec& e = FieldList_[Index];
  if (wyv::LowerCase(e.FieldName) == wyv::LowerCase(e.TableName) + "row") return;
  const bool deleted = e.RowNo == -1;
  const int row = deleted ? e.OldRow : (e.fld && e.fld->AsGrid ? e.RowNo : 0);
  h.Append(table);
  h.Submit("MODIFIEDDATE", ServerTimeText(), "d");
  h.Submit("recordid", RecordIdText(LastSavedRecordId), "n");
  h.Submit("USERNAME", UserName, "c");
  h.Submit("fieldname", e.FieldName, "c");
  h.Submit("modno", std::to_string(ModNo), "n");
  h.Submit("frameno", std::to_string(e.FrameNo), "n");
  // A negative parent row means the entry has lost its parent row, so the earlier one is recorded.
  h.Submit("parentrow", std::to_string(e.ParentRowNo < 0 ? e.OldParentRow : e.ParentRowNo), "n");
  h.Submit("tablerecid", RecordIdText(e.RecordId), "n");
  h.Submit("idvalue", RecordIdText(e.IdValue), "n");
  h.Submit("oldidvalue", RecordIdText(e.OldIdValue), "n");
  h.Submit("rowno", std::to_string(row), "n");
  h.Submit("newvalue", e.Value, "c");
  h.Submit("oldvalue", e.OldValue, "c");
  h.Submit("delflag", deleted ? "t" : "f", "c");
  h.Submit("newtrans", "f", "c");
  h.Submit("canceltrans", "f", "c");
  h.Submit("cancelremarks", "", "c");
  h.Submit("transdeleted", TransDeleted ? "t" : "f", "c");
  h.Post();
}

void TStoreData::PrepareHistoryDetails(bool TransDeleted) {
  if (!TrackChanges) return;
  InOwnTransaction([&] {
    if (NewTrans) {
      WriteHistoryRow(0, 0, TransDeleted);
      return;
    }
    if (UndoAmendment) return;
    Trace(">>Saving to history table.");
    if (!IsAmendment()) return;
    // LockForHistory is an argument here, so it runs before the query for the highest modno. Every
    // row written by this save shares the number m + 1.
    const int m = GetLastModNo(LastSavedRecordId, LockForHistory());
    for (std::size_t i = 0; i < FieldList_.size(); ++i) {
      const TFieldRec& e = FieldList_[i];
      if (!IsTracked(e)) continue;
      const bool numeric = e.DataType == "n";
      bool write;
      if (TransDeleted) {
        // Deleting the whole transaction records each tracked field, changed or not.
        write = true;
      } else if (e.RowNo == -1 && !e.OldValue.empty()) {
        // A field of a deleted row is recorded when it held something. A numeric zero counts as
        // nothing, so an old value of "0.00" writes no row.
        write = !numeric || !SameNumber(e.OldValue, "0");
      } else if (numeric) {
        write = !SameNumber(e.Value, e.OldValue);
      } else {
        write = e.Value != e.OldValue;
      }
      if (write) WriteHistoryRow(static_cast<int>(i), m + 1, TransDeleted);
    }
  });
}

// Only the address is kept, so the parent's list must live as long as this store may use it.
void TStoreData::SetChildTrackListToParent(TStringList& cTrackList) { parentTrack_ = &cTrackList; }

void TStoreData::SaveCancelHistory(bool UseFieldTable, std::string_view Remarks) {
  TVxProvider* p = structdef->vxprovider;
  // A "fieldname" column in the history table marks the per-field layout. Without it the
  // cancellation is stored as a memo block.
  if (UseFieldTable && p->FieldFound("fieldname", fCompanyName + fTransType + "history")) {
    TXDS& h = *historytable;
    h.Append(HistoryTable());
    h.Submit("MODIFIEDDATE", ServerTimeText(), "d");
    h.Submit("recordid", RecordIdText(LastSavedRecordId), "n");
    h.Submit("USERNAME", UserName, "c");
    h.Submit("newtrans", "f", "c");
    h.Submit("canceltrans", "t", "c");
    h.Submit("cancelremarks", Remarks, "c");
    h.Post();
    return;
  }
  // Changes still waiting in the list are dropped, so the block holds nothing but the cancellation
  // and its remarks.
  Track().Clear();
  madeLines_.clear();
  AddDateLine();
  Track().Add("<cr>");
  AddValueLines(Track(), std::string(Remarks), true);
  SaveHistoryToTable(true);
}
