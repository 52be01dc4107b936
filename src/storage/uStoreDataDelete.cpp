// Deleting and cancelling a stored transaction, removing rows in memory and
// finishing a save.
#include <algorithm>
#include <map>
#include <set>

#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "storage/uStoreData.h"

// Row deletion here is two-phase: records are first marked with row -1 and the rows behind them
// renumbered, and EndSave later drops the marked records from FieldList_. DoDeleteRow does the
// marking and leaves the removed sub-rows in lastSubText_, which both DeleteRow forms then turn
// into ins_del_rows entries when running as a service. DeleteTrans and CancelTrans work on the
// stored record instead: they check the control fields, then walk the structure's tables inside
// InOwnTransaction, update the map and send site packets.
void TStoreData::DeleteRow(int FrameNo, int Row) {
  DoDeleteRow(FrameNo, Row);
  LogDeletedRow(FrameNo, Row);
}

void TStoreData::DoDeleteRow(int FrameNo, int Row) {
  // The map is told first, while the row still has its number and its record id can be looked up.
  // A row without a stored id is not passed on.
  if (MDMap) {
    PointMap();
    if (GetRowRecordId(FrameNo, Row) > 0) MDMap->DeleteRow(fTransType, FrameNo, Row);
  }
  // The sub-frames under FrameNo and the sub-rows removed in each.
  std::map<int, std::string> subText;
  // The single pass below depends on sorted order: the removed sub-rows of a frame must be met
  // before the sub-rows that close the gap.
  SortList(CompareFieldRecs);
  AfterSort();
  struct Sub {
    int a = 0;   // sub-rows removed under Row
    int b = -1;  // the last removed sub-row
    std::set<int> done;
  };
  // One tally per sub-frame, since each numbers its sub-rows separately.
  std::map<int, Sub> subs;
  for (auto& e : FieldList_) {
    if (e.FrameNo == FrameNo) {
      if (e.RowNo == Row) {
        // OldRow keeps the number the row had, because -1 overwrites it as the mark of a removed
        // row.
        e.OldRow = e.RowNo;
        e.RowNo = -1;
        LogDeletedRecordId(RecordIdText(e.RecordId), FrameNo);
      } else if (e.RowNo > Row) {
        --e.RowNo;
      }
      continue;
    }
    if (SubFrameIndex(e.FrameNo) < 0 || ParentFrameOf(e.FrameNo) != FrameNo) continue;
    Sub& s = subs[e.FrameNo];
    if (e.ParentRowNo == Row && e.RowNo >= 0) {
      // Counted at the first removed sub-row, before its records are set to -1 and could drop out
      // of the count.
      if (s.a == 0) s.a = GetSubFormRowCount(e.FrameNo, Row);
      s.b = e.RowNo;
      // A sub-row has one record per field, so the set lets the map and the text receive its
      // number once.
      if (MDMap && e.RecordId > 0 && s.done.insert(s.b).second) {
        MDMap->DeleteRow(fTransType, e.FrameNo, s.b);
        subText[e.FrameNo] += "d" + std::to_string(s.b) + ",";
      }
      e.OldRow = e.RowNo;
      e.RowNo = -1;
      e.OldParentRow = e.ParentRowNo;
      e.ParentRowNo = -1;
      continue;
    }
    if (e.ParentRowNo > Row) --e.ParentRowNo;
    // Sub-rows are numbered through the whole frame, not per parent. If row 1 owns sub-rows 1 and
    // 2 and row 2 owns 3 to 5, deleting row 1 gives a=2 and b=2, so 3 to 5 become 1 to 3 and their
    // parent becomes row 1.
    if (s.b != -1 && e.RowNo > s.b) e.RowNo -= s.a;
  }
  MarkStale();
  lastSubText_ = std::move(subText);
}

// With init set, the log gets one wildcard entry per frame, such as "DC2=d*,", in place of row
// numbers. Without init the row is removed and nothing is logged.
void TStoreData::DeleteRow(int FrameNo, int Row, bool init) {
  DoDeleteRow(FrameNo, Row);
  TGeneralFunctions* g = gf();
  if (!init || !g || !g->IsService) return;
  auto addOnce = [&](int frame) {
    std::string entry = "DC" + std::to_string(frame) + "=d*,";
    if (ins_del_rows.IndexOf(entry) < 0) ins_del_rows.Add(entry);
  };
  addOnce(FrameNo);
  for (const auto& [frame, text] : lastSubText_)
    if (!text.empty()) addOnce(frame);
}

// Deletions in one frame build up in a single entry in the order they happen: removing row 3 and
// then row 1 of frame 2 gives "DC2=d3,d1,". It must follow DoDeleteRow, which refills lastSubText_
// on each call.
void TStoreData::LogDeletedRow(int FrameNo, int Row) {
  TGeneralFunctions* g = gf();
  if (!g || !g->IsService) return;
  auto append = [&](int frame, const std::string& text) {
    const std::string name = "DC" + std::to_string(frame);
    int k = ins_del_rows.IndexOfName(name);
    if (k < 0)
      ins_del_rows.Add(name + "=" + text);
    else
      ins_del_rows[k] = name + "=" + ins_del_rows.ValueFromIndex(k) + text;
  };
  append(FrameNo, "d" + std::to_string(Row) + ",");
  for (const auto& [frame, text] : lastSubText_)
    if (!text.empty()) append(frame, text);
}

// Matches on frame and sub-row number alone, because sub-row numbers run across all parents.
// Unlike DoDeleteRow it neither informs the map nor logs the deletion.
void TStoreData::DeleteSubFormRow(int FrameNo, int /*ParentRow*/, int Row) {
  for (auto& e : FieldList_) {
    if (e.FrameNo != FrameNo) continue;
    if (e.RowNo == Row) {
      e.OldRow = e.RowNo;
      e.RowNo = -1;
    } else if (e.RowNo > Row) {
      --e.RowNo;
    }
  }
  MarkStale();
}

// A control value of "t", in either case, permits the deletion. Other text in the field is itself
// the reason handed back to the caller.
std::string TStoreData::CanDeleteTrans() const {
  if (DeleteControl.empty()) return {};
  int i = GetFieldIndex(DeleteControl, 1);
  if (i < 0) return "Invalid value in delete control field";
  if (wyv::LowerCase(FieldList_[i].Value) == "t") return {};
  return FieldList_[i].Value;
}

// Relies on ParentControl being current, so both callers read it with ReadParentControl just
// before. Unsaved records and child transactions pass.
void TStoreData::CheckExported(const char* message) const {
  if (PrimaryTableId > 0 && ParentControl == 2 && !ChildTrans) throw EDatabaseError(message);
}

// The argument is ignored; the record deleted is the one in PrimaryTableId. The checks run before
// the transaction opens, so a refusal leaves the tables untouched.
void TStoreData::DeleteTrans(double) {
  NewTrans = false;
  Trace(">>Deleting transaction " + fTransType + " Record " + RecordIdText(PrimaryTableId));
  if (DataValidate) {
    if (ApprovalNo < Approval)
      throw EDatabaseError("EntryDoc has been approved by higher authority. Cannot delete");
    if (!DeleteControl.empty()) {
      Trace("Validating Delete Control " + DeleteControl);
      int i = GetFieldIndex(DeleteControl, 1);
      if (i < 0) throw EDatabaseError("Invalid control field");
      const std::string v = wyv::LowerCase(FieldList_[i].Value);
      // "f" gets the fixed message, while other text than "t" is shown to the user as it stands.
      if (v == "f") throw EDatabaseError("Deleting this document is not allowed.");
      if (v != "t") throw EDatabaseError(FieldList_[i].Value);
    }
    ParentControl = ReadParentControl();
    CheckExported("Transaction has been exported. Cannot Delete/Cancel.");
  }
  InOwnTransaction([&] {
    std::set<std::string> done;
    // Reverse field order removes the tables of later fields first. Many fields share a table, so
    // the lower-cased name set lets each table be deleted from once.
    for (auto it = structdef->flds.rbegin(); it != structdef->flds.rend(); ++it) {
      const TFld& f = **it;
      if (f.Tablename.empty()) continue;
      const std::string full = Table(f.Tablename);
      if (!done.insert(wyv::LowerCase(full)).second) continue;
      // Each table is filtered by the primary table's id column: for a primary table named orders
      // and record 25, the condition is "ordersid=25" in detail tables too.
      work->DeleteRecord(full, fPrimaryTableName + "id=" + RecordIdText(PrimaryTableId));
    }
    DeleteImages();
    if (!structdef->treetables.empty()) UpdateTreeLinks("del");
    if (MDMap && !Cancelled) {
      PointMap();
      MDMap->NewTrans = false;
      MDMap->Submit(fTransType, true);
    }
    Deleted = true;
    if (HasSendToSite) SendToSites(1);
  });
}

// Marks the rows as cancelled and keeps them. Here a control value other than "t" gives one fixed
// message, unlike in DeleteTrans.
void TStoreData::CancelTrans(std::string_view Rem) {
  Trace(">>Writing to database tables " + fTransType + " record " + RecordIdText(PrimaryTableId));
  NewTrans = false;
  if (DataValidate) {
    if (!DeleteControl.empty()) {
      int i = GetFieldIndex(DeleteControl, 1);
      if (i < 0) throw EDatabaseError("Invalid control field");
      if (wyv::LowerCase(FieldList_[i].Value) != "t")
        throw EDatabaseError("Cancelling this document is not allowed.");
    }
    ParentControl = ReadParentControl();
    CheckExported("Transaction has been exported. Cannot Delete/Cancel.");
  }
  TDBManager* m = dbm();
  TGeneralFunctions* g = gf();
  InOwnTransaction([&] {
    auto probe = m->GetXDS();
    std::set<std::string> done;
    std::string lastError;
    int cancelled = 0;
    for (auto it = structdef->flds.rbegin(); it != structdef->flds.rend(); ++it) {
      const std::string t = (*it)->Tablename;
      if (t.empty() || !done.insert(wyv::LowerCase(t)).second) continue;
      // The header records who cancelled and when; a detail row keeps who
      // wrote it last. Only a table without its columns is passed over.
      const bool header = wyv::SameText(t, fPrimaryTableName);
      try {
        // Asking for id 0 tests whether the table and its cancel columns exist without fetching
        // the record, so a table lacking them is skipped before an edit is begun.
        probe->close();
        probe->buffered(true);
        probe->CDS.CommandText = std::string(header ? "select cancel,cancelremarks,username,modifiedon from "
                                                    : "select cancel,cancelremarks from ") +
                                 Table(t) + " where " + t + "id" + "=0";
        probe->open();
      } catch (const std::exception& e) {
        // A failure that is not a missing table or column (a lost
        // connection, a refused permission) ends the cancel.
        if (!wyv::IsMissingObject(e, wyv::LowerCase(connection ? connection->DbType : g->dbase))) throw;
        g->LogError("uStoreData", "CancelTrans", e.what());
        lastError = e.what();
        continue;
      }
      Trace("Cancelling in " + t);
      try {
        // Every table of the transaction carries the primary record's id;
        // the table's own id matches only the primary table's row.
        work->Edit(Table(t), fPrimaryTableName + "id=" + RecordIdText(PrimaryTableId));
        work->Submit("cancel", "T", "c");
        work->Submit("cancelremarks", Rem, "c");
        if (header) {
          int k = GetFieldIndex("UserName", 1);
          SUserName = k >= 0 ? FieldList_[k].Value : UserName;
          work->Submit("username", SUserName, "c");
          k = GetFieldIndex("ModifiedOn", 1);
          std::string mod = k >= 0 ? FieldList_[k].Value : ServerTimeText();
          // A ModifiedOn already set on the object wins over the field's value and the server
          // time.
          if (!ModifiedOn.empty()) mod = ShiftTime(ModifiedOn);
          SModifiedOn = mod;
          work->Submit("modifiedon", mod, "d");
        }
        work->Post();
      } catch (const std::exception& e) {
        // The half-filled edit is dropped before the error leaves, since work is a shared member
        // that later writes use again.
        work->ClearEdit();
        throw EDatabaseError("Error in cancellation. \r" + std::string(e.what()));
      }
      ++cancelled;
    }
    probe->close();
    // If every table was skipped, nothing was marked, so the cancel fails with the last probe
    // error instead of reporting success.
    if (cancelled == 0) throw EDatabaseError("Error in cancellation. \r" + lastError);
    if (TrackChanges) SaveCancelHistory(true, Rem);
    if (MDMap) {
      PointMap();
      MDMap->NewTrans = false;
      MDMap->Submit(fTransType, true);
    }
    if (HasSendToSite) SendToSites(2);
  });
  // Set after the transaction has returned, so a cancel that throws leaves both members as they
  // were.
  CancelledTrans = true;
  CancelRemarks = std::string(Rem);
}

void TStoreData::EndSave() {
  // The save is done: its history lines stay for the write that follows.
  madeLines_.clear();
  NoAutoGenStr.clear();
  StatusidFieldList.Clear();
  StatusflagFieldList.Clear();
  StatusidValuelist.Clear();
  ModifiedOn.clear();
  // A new transaction gives up its ids so the next save starts without a record. This comes before
  // the empty-list return and so happens even without fields.
  if (NewTrans) PrimaryTableId = LastSavedRecordId = RecId = 0;
  if (FieldList_.empty()) return;
  // Compacts the list in place: out is the next free slot and never passes k. With five records
  // and numbers 1 and 3 removed, 2 moves to 1, 4 moves to 2, and the list is cut to three.
  std::size_t out = 0;
  for (std::size_t k = 0; k < FieldList_.size(); ++k) {
    TFieldRec& e = FieldList_[k];
    e.OldValue = e.Value;
    e.OldIdValue = e.IdValue;
    if (e.RowNo == -1) continue;
    e.RecordId = GetParentDocId(e.FrameNo, e.RowNo);
    if (out != k) FieldList_[out] = std::move(e);
    ++out;
  }
  FieldList_.resize(out);
  // Positions have shifted, so the same follow-up is run as after SortList.
  AfterSort();
}

// Fills in ids that are still 0 and leaves existing ones alone. A record without a field
// definition counts as non-grid.
void TStoreData::UpdateNonGridRecordId() {
  for (auto& e : FieldList_)
    if (e.RecordId == 0 && !(e.fld && e.fld->AsGrid)) e.RecordId = GetParentDocId(e.FrameNo, e.RowNo);
}
