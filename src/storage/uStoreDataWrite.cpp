// Saving a transaction: the entry loop over the sorted field list, one
// record per table row, with record ids, parent links and bookkeeping
// columns; the deletion of removed rows.
#include <algorithm>

#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "storage/uStoreData.h"

// Joins a transaction that is already open and leaves its commit or rollback to whoever started
// it. Without a manager or connection, fn still runs, but with no transaction around it.
void TStoreData::InOwnTransaction(const std::function<void()>& fn) {
  TDBManager* m = dbm();
  if (!m || !connection || m->InTransaction()) {
    fn();
    return;
  }
  const std::string name = connection->ConnectionName;
  m->StartTransaction(name);
  // Commit stands inside the try, so a failed commit is rolled back as well.
  try {
    fn();
    m->Commit(name);
  } catch (...) {
    try {
      m->RollBack(name);
    } catch (const std::exception&) {
      // the connection is gone: the first error is the one to report
    }
    throw;
  }
}

std::string TStoreData::ServerTimeText() {
  TDBManager* m = dbm();
  TGeneralFunctions* g = gf();
  return g->DateTimeToStr(m->GetServerDateTime());
}

// A date-time text moved by timezone_diff days.
std::string TStoreData::ShiftTime(const std::string& t) const {
  // With no difference or no text, the input comes back unparsed and in its own format. The
  // difference is in days, so 0.5 moves the time by twelve hours.
  if (timezone_diff == 0 || t.empty()) return t;
  TGeneralFunctions* g = gf();
  return g->DateTimeToStr(g->strtodtz(t) + timezone_diff);
}

// A vlx_parentcontrol field on row 1 takes precedence over the value held in the member.
int TStoreData::ReadParentControl() const {
  int i = GetFieldIndex("vlx_parentcontrol", 1);
  if (i < 0) return ParentControl;
  return wyv::StrToInt(wyv::TrimView(FieldList_[i].Value));
}

// The checks run before anything is written. The removals, the records and the map and site work
// then share one transaction, so an error in a late row also undoes the earlier ones if this call
// opened that transaction.
void TStoreData::StoreTrans() {
  Trace(">>Writing to tables " + fTransType);
  LoadAutoGenFields();
  if (DataValidate) {
    // With ApprovalNo 1 and Approval 2 the save stops, unless the status is "e".
    if (ApprovalNo < Approval && wyv::LowerCase(ApprovalStatus) != "e")
      throw EDatabaseError("Transaction has been approved by higher authority. Cannot change");
    if (!ControlField.empty()) {
      Trace("Evaluating save control " + ControlField);
      int i = GetFieldIndex(ControlField, 1);
      if (i < 0) throw EDatabaseError("Invalid control field");
      // The control field doubles as the message: "t" lets the save go on, and any other text is
      // raised as the error.
      if (wyv::LowerCase(FieldList_[i].Value) != "t") throw EDatabaseError(FieldList_[i].Value);
    }
    ParentControl = ReadParentControl();
    if (PrimaryTableId > 0 && ParentControl > 0 && !NewTrans && !ChildTrans)
      throw EDatabaseError("Transaction has been exported. Cannot change");
  }
  InOwnTransaction([&] {
    tosites.clear();
    // Stays true through the first record only, so the approval columns are written once per save.
    first = true;
    // The loop below starts a new record whenever the table or row changes, so all fields of one
    // table row must be neighbours. The primary table must also come first, since the other
    // tables' new records store its id.
    SortList(CompareSaveRecs);
    AfterSort();
    TableName.clear();
    MasterTableName.clear();
    ClearRecordIds();
    // A save that threw never reached the clear at the end, so leftover probes are dropped here.
    probes_.clear();
    RemoveDeletedRows();
    DeleteImages();
    CreatedOn.clear();
    CreatedBy.clear();
    SUserName.clear();
    SSiteNo.clear();
    SModifiedOn.clear();
    int R = 0;
    std::string L;
    // A record is posted only when the next one begins or the list ends. Fields of table a rows 1
    // and 2, then table b row 1, cause three posts: at a's row 2, at b, and after the loop.
    for (std::size_t k = 0; k < FieldList_.size(); ++k) {
      const TFieldRec& E = FieldList_[k];
      if (E.TableName.empty() || E.RowNo < 0) continue;
      if (!wyv::SameText(E.TableName, TableName)) {
        // Must come before TableName changes, because FinishRecord builds the row column's name
        // from it.
        if (!TableName.empty()) FinishRecord(R, L);
        TableName = E.TableName;
        Trace("Saving to table " + TableName);
        R = E.RowNo;
        WriteFrameRecord(static_cast<int>(k));
        first = false;
      } else if (E.RowNo != R) {
        FinishRecord(R, L);
        R = E.RowNo;
        ShowProgress("Storing row no. " + std::to_string(R));
        WriteFrameRecord(static_cast<int>(k));
      }
      L = FieldList_[k].FieldName;
      SubmitOwnColumn(static_cast<int>(k));
      // Fetched again by index instead of through E, so it does not depend on the list's storage
      // having stayed in place during the calls above.
      const TFieldRec& e2 = FieldList_[k];
      if (GetParentDocId(e2.FrameNo, e2.RowNo) == 0) SetParentDocId(e2.TableName, e2.FrameNo);
    }
    // The last record has no successor to trigger its post. If the loop opened none, FinishRecord
    // returns at once.
    FinishRecord(R, L);
    FillFramesWithoutRecord();
    if (MDMap && !Cancelled) {
      PointMap();
      MDMap->Submit(fTransType, false);
    }
    if (HasSendToSite) SendToSites(0);
    if (IsInsertToOutbound && !IsFromVdx) InsertinOutboundTable(fTransType, PrimaryTableId);
    ParentControl = 0;
  });
  probes_.clear();
}

void TStoreData::FillFramesWithoutRecord() {
  if (!structdef) return;
  for (const auto& f : structdef->frames) {
    // Only frames with no id registered for row 1 are filled, first from that row's own record and
    // failing that from the record of the frame's table.
    if (GetParentDocId(f->FrameNo, 1) != 0) continue;
    double id = GetRowRecordId(f->FrameNo, 1);
    if (id == 0) id = GetTableRecordId(f->TableName);
    AddRecordId(f->FrameNo, 1, id, f->TableName);
  }
}

// The order of the tests matters: automatic numbers come first, then the three placeholder texts,
// then source keys, and plain values last. A placeholder in a source key field is thus resolved
// before its IdValue is used.
void TStoreData::SubmitOwnColumn(int Index) {
  TFieldRec& E = FieldList_[Index];
  TXDS& M = *ModTable;
  if (AutogenFields.IndexOf(wyv::LowerCase(E.FieldName)) >= 0) {
    // A number is drawn only for a new record whose field is not listed in NoAutoGenStr. The
    // semicolons make the match whole: ";no;" is not found in ";docno;". The number goes back into
    // the field list as well as to the table.
    if (!(E.RecordId > 0 || NoAutoGenStr.find(";" + E.FieldName + ";") != std::string::npos))
      E.Value = GetLastNo(E.FieldName, false);
    TraceValue(E, E.Value);
    M.Submit(E.FieldName, E.Value, "c");
    return;
  }
  // Writes the id back where the field keeps it, IdValue for a source key and Value otherwise, so
  // the list agrees with the stored column.
  auto takeNumber = [&](double v) {
    M.Submit(E.FieldName, RecordIdText(v), "n");
    if (E.SourceKey)
      E.IdValue = v;
    else
      E.Value = RecordIdText(v);
    Trace(E.FieldName + " = " + RecordIdText(v));
  };
  if (E.Value == "primaryrecordid") {
    takeNumber(SourcePrimaryId);
  } else if (E.Value == "sourcerecordid") {
    takeNumber(SourceId);
  } else if (E.Value == "parentrecordid") {
    // Unlike the two cases above, the field keeps its placeholder text; only the column receives
    // the id.
    Trace(E.FieldName + " = " + RecordIdText(MapParentRecordId));
    M.Submit(E.FieldName, RecordIdText(MapParentRecordId), "n");
  } else if (E.SourceKey) {
    // The column of a source key holds the id, not the text in Value.
    Trace("IdValue = " + RecordIdText(E.IdValue));
    M.Submit(E.FieldName, RecordIdText(E.IdValue), "n");
  } else if (wyv::LowerCase(E.FieldName) != wyv::LowerCase(E.TableName) + "row") {
    TraceValue(E, E.Value);
    M.Submit(E.FieldName, E.Value, E.DataType);
    // The image field is known by its frame, such as dc2_image for frame 2.
    if (wyv::LowerCase(E.FieldName) == "dc" + std::to_string(E.FrameNo) + "_image") SaveImageFiles(Index);
  } else {
    // A column named after its table, such as itemrow in table item, gets the row number whatever
    // Value holds.
    Trace(E.FieldName + " = " + std::to_string(E.RowNo));
    M.Submit(E.FieldName, std::to_string(E.RowNo), "n");
  }
}

// L is the name of the record's last field and serves only to learn whether the record came from a
// grid.
void TStoreData::FinishRecord(int R, const std::string& L) {
  TXDS& M = *ModTable;
  // Nothing is open for posting, as when the field list had no storable field.
  if (!M.Editing && !M.Inserting) return;
  if (!wyv::SameText(TableName, fPrimaryTableName)) {
    const TFld* f = structdef ? structdef->GetField(L) : nullptr;
    if (f && f->AsGrid) {
      Trace(TableName + "row" + " = " + std::to_string(R));
      M.Submit(wyv::LowerCase(TableName) + "row", std::to_string(R), "n");
    }
  }
  Trace("Posting record");
  // The uniqueness check can only change a new transaction's numbers; a
  // post it cannot mend fails at once and ends the save.
  if (NewTrans && !AutogenFields.Empty())
    M.BeforePost = [this](TXDS& x) { ModTableBeforePost(x); };
  else
    M.BeforePost = nullptr;
  M.Post();
}

void TStoreData::WriteFrameRecord(int Index) {
  // A copy, so these values stay fixed whatever the calls below do to the field list.
  const TFieldRec E = FieldList_[Index];
  TDBManager* m = dbm();
  TGeneralFunctions* g = gf();
  TXDS& M = *ModTable;
  const std::string T = TableName;
  const bool primary = wyv::SameText(T, fPrimaryTableName);
  // The stored row of an existing record (its stamps are needed); for a new
  // record only the columns, read once per table and save.
  TXDS* x = nullptr;
  if (E.RecordId != 0) {
    if (!xtemp) xtemp = m->GetXDS();
    xtemp->close();
    xtemp->buffered(true);
    xtemp->CDS.CommandText =
        "select * from " + Table(T) + " where  " + T + "id=" + RecordIdText(E.RecordId);
    xtemp->open();
    x = xtemp.get();
  } else {
    // The key is in lower case, so spellings of a table name that differ in case share one probe.
    auto& p = probes_[wyv::LowerCase(T)];
    if (!p) {
      p = m->GetXDS();
      p->buffered(true);
      p->CDS.CommandText = "select * from " + Table(T) + " where  " + T + "id=0";
      p->open();
    }
    x = p.get();
  }
  auto has = [&](std::string_view c) { return HasColumn(*x, c); };
  const std::string where = "Parent Row " + std::to_string(E.ParentRowNo);
  if (E.RecordId != 0) {
    Trace("Modifying Record " + RecordIdText(E.RecordId) + "To store data from Frame " +
          std::to_string(E.FrameNo) + ", Row " + std::to_string(E.RowNo) + " " + where);
    M.Edit(Table(T), T + "id=" + RecordIdText(E.RecordId));
    if (first && has("Approval")) M.Submit("approval", std::to_string(ApprovalNo), "n");
    NewRecId = E.RecordId;
    // Only the primary record decides whether the transaction is new; a row added to another table
    // of an existing transaction leaves NewTrans as it was.
    if (primary) NewTrans = false;
  } else {
    NewRecId = 0;
    // An id supplied in the field named after the table plus "id" is kept. If it is missing or
    // unreadable, NewRecId stays 0 and InitNewRecord generates one.
    int k = GetFieldIndex(T + "id", E.RowNo);
    if (k >= 0) {
      double v = 0;
      if (wyv::TryStrToFloat(wyv::TrimView(FieldList_[k].Value), v)) NewRecId = v;
    }
    Trace("Adding new record to store data from Frame " + std::to_string(E.FrameNo) + ", Row " +
          std::to_string(E.RowNo) + " " + where);
    // On this path x points to a probe, so dropping xtemp does not affect it.
    xtemp.reset();
    probeForInit_ = x;
    InitNewRecord();
    probeForInit_ = nullptr;
    if (primary) NewTrans = true;
  }
  if (primary) {
    // Set before any other table is written, since InitNewRecord puts PrimaryTableId into their
    // new records.
    PrimaryTableId = RecId = LastSavedRecordId = NewRecId;
    if (structdef && !structdef->treetables.empty()) UpdateTreeLinks("add");
  }
  if (!MapName.empty() && g->PostAutoGen) SetAutoGenRecordId(E.RowNo);
  // Registered by frame and row so that sub-form rows written later can find their parent's id in
  // WriteParentRecordId.
  AddRecordId(E.FrameNo, E.RowNo, NewRecId, T);
  if (first && ApprovalDefined) {
    // Saving a transaction with status "e" turns it to "W"; the approval check in StoreTrans has
    // already used the old status.
    if (wyv::LowerCase(ApprovalStatus) == "e") ApprovalStatus = "W";
    M.Submit("ApprovalStatus", ApprovalStatus, "c");
    M.Submit("maxapproved", std::to_string(MaxApproved), "n");
  }
  // found tells a missing field from an empty one. UserName, ModifiedOn and SiteNo use their
  // defaults only when the field is missing, while the created stamps also do so when it is empty.
  auto rowValue = [&](std::string_view name, bool& found) {
    int k = GetFieldIndex(name, E.RowNo);
    found = k >= 0;
    return found ? FieldList_[k].Value : std::string();
  };
  bool found = false;
  if (has("CreatedBy")) {
    if (NewTrans) {
      std::string v = rowValue("createdby", found);
      if (v.empty()) v = UserName;
      M.Submit("createdby", v, "c");
      CreatedBy = v;
    } else {
      // An existing record keeps its stored creator; the value is read only to fill the member.
      CreatedBy = x->fieldbyname("CreatedBy").AsString();
    }
  }
  if (has("CreatedOn")) {
    if (NewTrans) {
      std::string v = rowValue("CreatedOn", found);
      if (!v.empty()) {
        M.Submit("createdon", ShiftTime(v), "d");
        CreatedOn = v;
      } else {
        v = ShiftTime(ServerTimeText());
        M.Submit("createdon", v, "d");
        CreatedOn = v;
      }
    } else {
      CreatedOn = x->fieldbyname("CreatedOn").AsString();
    }
  }
  {
    std::string v = rowValue("UserName", found);
    if (!found) v = UserName;
    if (has("UserName")) {
      M.Submit("username", v, "c");
      SUserName = v;
    }
  }
  {
    std::string v = rowValue("ModifiedOn", found);
    if (!found) v = ServerTimeText();
    v = ShiftTime(v);
    if (has("ModifiedOn")) {
      // A ModifiedOn set on the object wins over both the row's field and the server time.
      if (!ModifiedOn.empty()) v = ShiftTime(g->DateTimeToStr(g->strtodtz(ModifiedOn)));
      M.Submit("modifiedon", v, "d");
      SModifiedOn = v;
    }
  }
  if (DetailStruct && wyv::SameText(T, DetailTableName)) {
    if (has("masterrecord")) M.Submit("masterrecord", RecordIdText(MasterRecord), "n");
    if (has("secondaryrecord")) M.Submit("secondaryrecord", RecordIdText(SecondaryRecord), "n");
  }
  if (has("app_desc") && !HasWorkFlow) {
    M.Submit("app_desc", "1", "c");
    M.Submit("app_level", "1", "c");
  }
  if (E.ParentRowNo != 0) {
    WriteParentRecordId(Index);
    // For a sub-frame, a parentrecordid field of the same row is submitted after the id that was
    // looked up.
    if (SubFrameIndex(E.FrameNo) >= 0) {
      std::string v = rowValue("parentrecordid", found);
      if (!v.empty()) M.Submit("parentrecordid", v, "n");
    }
  }
  if (has("parentrow")) M.Submit("parentrow", std::to_string(E.ParentRowNo), "n");
  {
    std::string v = rowValue("Siteno", found);
    if (!found) v = std::to_string(fsiteno);
    if (has("SiteNo")) {
      M.Submit("siteno", v, "n");
      Trace("SiteNo " + v);
      SSiteNo = v;
    }
  }
  // Closes the query of an existing record. The probes stay open for the table's next new record.
  if (xtemp) xtemp->close();
}

void TStoreData::InitNewRecord() {
  TXDS& M = *ModTable;
  M.Append(Table(TableName));
  TXDS* x = probeForInit_;
  // Number columns start at 0 instead of null. This has to come before the other submits, or it
  // would overwrite the ids and approval number.
  if (x)
    for (const auto& c : x->Fields())
      if (c.DataType == ftInteger || c.DataType == ftFloat) M.Submit(c.FieldName, "0", "n");
  // An id already found by WriteFrameRecord is kept; a new one is generated only for 0.
  if (NewRecId == 0) NewRecId = static_cast<double>(dbm()->Gen_id(connection));
  M.Submit(TableName + "id", RecordIdText(NewRecId), "n");
  Trace("RecordId = " + RecordIdText(NewRecId));
  auto has = [&](std::string_view c) { return x && HasColumn(*x, c); };
  if (first && has("Approval")) M.Submit("Approval", std::to_string(ApprovalNo), "n");
  if (!wyv::SameText(TableName, fPrimaryTableName))
    M.Submit(fPrimaryTableName + "id", RecordIdText(PrimaryTableId), "n");
  if (has("mapname")) {
    M.Submit("mapname", MapName, "c");
    M.Submit("sourceid", RecordIdText(SourceId), "n");
    Trace("MapName " + MapName);
    Trace("SourceId " + RecordIdText(SourceId));
  }
  if (has("cancel")) M.Submit("cancel", "F", "c");
}

void TStoreData::WriteParentRecordId(int Index) {
  const TFieldRec& E = FieldList_[Index];
  // A row of an ordinary frame has no parent record to link, so nothing is written.
  if (SubFrameIndex(E.FrameNo) < 0) return;
  int pf = ParentFrameOf(E.FrameNo);
  double id = GetParentDocId(pf, E.ParentRowNo);
  Trace("Parent RecordId for Frame No " + std::to_string(E.FrameNo) + ", Row " +
        std::to_string(E.RowNo) + " Parent Row " + std::to_string(E.ParentRowNo) + " is " +
        RecordIdText(id));
  // The parent row must have been registered before its sub-form rows; an id of 0 ends the save
  // instead of storing an unlinked row.
  if (id == 0) throw EDatabaseError("ParentRecordId improper");
  ModTable->Submit("parentrecordid", RecordIdText(id), "n");
}

void TStoreData::RemoveDeletedRows() {
  RecId = 0;
  TableName.clear();
  for (const auto& e : FieldList_) {
    // RecId remembers the record deleted last. Three neighbouring fields with RecordId 7 lead to
    // one delete, which relies on the sort keeping a record's fields together.
    if (e.RowNo != -1 || e.RecordId == 0 || e.RecordId == RecId || e.TableName.empty()) continue;
    TableName = e.TableName;
    Trace("Deleting from " + TableName + ", Record " + RecordIdText(e.RecordId) + ", Frame No " +
          std::to_string(e.FrameNo) + ", Row No " + std::to_string(e.OldRow));
    ModTable->DeleteRecord(Table(TableName), TableName + "id=" + RecordIdText(e.RecordId));
    RecId = e.RecordId;
  }
  // The entry loop takes an empty TableName to mean that no record has been started, so the name
  // used here must not remain.
  RecId = 0;
  TableName.clear();
}

// These members feed the mapname and sourceid columns and the id placeholders during the save.
// MapParentRecordId is no parameter: it must be set before the call, and it is cleared with the
// others afterwards.
void TStoreData::StoreChildTrans(std::string_view pMapName, double pSourceId, double pSrcPrimaryId) {
  MapName = std::string(pMapName);
  SourceId = PublicSourceId = pSourceId;
  SourcePrimaryId = pSrcPrimaryId;
  StoreTrans();
  MapName.clear();
  SourceId = SourcePrimaryId = MapParentRecordId = PublicSourceId = 0;
}
