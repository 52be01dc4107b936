// Loading a transaction: one query per table block of the structure's
// fields, each stored row turned into entries with their record ids, row
// numbers and parent rows.
#include <algorithm>
#include <cstdint>

#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uSqlLiteral.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxProvider.h"
#include "expr/UParse.h"
#include "storage/uStoreData.h"

namespace {

// The general float text of a stored number. A plain decimal text of at
// most 15 digits is that text without its trailing fraction zeros, which is
// what reading it as a number and writing it back gives; others take that
// road.
std::string NumberText(std::string_view t, char decimalSeparator) {
  // Scans an optional minus, digits and at most one point. For "12.500" the scan reaches the end
  // with five digits and the point at index 2, and the trimming below gives "12.5".
  std::size_t i = 0, digits = 0, dot = std::string::npos;
  if (i < t.size() && t[i] == '-') ++i;
  const std::size_t start = i;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      ++digits;
    } else if (t[i] == '.' && dot == std::string::npos) {
      dot = i;
    } else {
      break;
    }
  }
  // Fifteen digits is the limit up to which a double gives back the same decimal text. Forms that
  // would be written differently are kept out: ".5" for its missing zero and "007" for its extra
  // ones.
  const bool plain = i == t.size() && digits > 0 && digits <= 15 && t[start] != '.' &&
                     (t[start] != '0' || start + 1 == t.size() || t[start + 1] == '.');
  // Below 0.0001 the general text takes the exponent form.
  bool tiny = false;
  if (plain && t[start] == '0' && dot == start + 1) {
    std::size_t k = dot + 1;
    while (k < t.size() && t[k] == '0') ++k;
    // Four or more zeros after the point make the number tiny: "0.00001" has four and takes the
    // float road, "0.0001" has three and stays. An all-zero fraction such as "0.00000" never
    // reaches another digit, so it is not tiny and is trimmed to "0".
    tiny = k < t.size() && k - dot - 1 >= 4;
  }
  if (!plain || tiny) return wyv::FloatToStr(t.empty() ? 0 : wyv::StrToFloat(t, decimalSeparator));
  std::size_t end = t.size();
  if (dot != std::string::npos) {
    while (end > dot + 1 && t[end - 1] == '0') --end;
    // When no fraction digit is left the point goes too: "100.00" becomes "100".
    if (end == dot + 1) end = dot;
  }
  std::string r(t.substr(0, end));
  // "-0.00" has been trimmed to "-0" by now, and a zero carries no sign.
  if (r == "-0" || r == "-") return "0";
  return r == "" ? "0" : r;
}

}  // namespace

// Both loads start from an empty store and a fresh load state.
void TStoreData::StartLoad(double RecordId) {
  // The ids start out equal to the requested record. A child load later replaces RecId with the id
  // of the row it finds, while PrimaryTableId keeps the source id for the query that looks for
  // that row.
  Attachment_files.clear();
  GridDc_Attach = false;
  Trace(">>Loading transaction " + fTransType + " record " + RecordIdText(RecordId));
  ClearFieldList();
  ParentControl = 0;
  PrimaryTableId = RecId = RecordId;
  TableName.clear();
  FirstTableName.clear();
  ClearRecordIds();
  LoadSqls.clear();
  EntryDocLoaded = Cancelled = CancelledTrans = Deleted = false;
  CancelRemarks.clear();
}

// Fills the store from one query per table block, in the order of the structure's fields. The
// first block matters most: it names FirstTableName and may change RecId, and the later blocks
// select by both.
void TStoreData::LoadTrans(double RecordId) {
  StartLoad(RecordId);
  RowCountList.assign(structdef ? static_cast<std::size_t>(structdef->framecount) : 0, 0);
  if (!structdef) return;
  // A no-save field reads nothing loaded unless it is an "old" twin: then
  // each frame's no-save entries are made as soon as the frame is loaded,
  // where the final order wants them, and the sort moves nothing. An "old"
  // twin may read any frame: then they wait for the whole load.
  bool early = true;
  for (const auto& f : structdef->flds)
    if (wyv::TrimView(f->Tablename).empty() && wyv::LowerCase(f->FieldName).rfind("old", 0) == 0) early = false;
  // Counts up only, so each frame's no-save entries are made once however often the lambda is
  // called.
  int madeUpTo = 0;  // the frames whose no-save entries are made
  auto makeNoSave = [&](int lastFrame) {
    for (; madeUpTo < lastFrame; ++madeUpTo) LoadNoSaveFields(madeUpTo + 1);
  };
  // LoadBlock takes neighbouring fields with the same table as one query, so the fields of a table
  // have to stand together while the load runs.
  structdef->SortFieldsByFrameTableOrder();
  try {
    std::size_t i = 0;
    while (i < structdef->flds.size()) {
      const TFld& f = *structdef->flds[i];
      // Reaching a field of frame 3 means frames 1 and 2 are loaded, so makeNoSave(2) can rely on
      // their row counts.
      if (early) makeNoSave(f.FrameNo - 1);
      if (f.Tablename.empty() || f.DataType == "i") {
        ++i;
        continue;
      }
      // LoadBlock moves i past the block it has read, or this loop would not end.
      LoadBlock(i);
    }
    if (early) makeNoSave(static_cast<int>(RowCountList.size()));
    // A frame with no id for its first row gets one here: the id of that row if known, else the
    // one held for its table.
    for (const auto& fr : structdef->frames) {
      if (GetParentDocId(fr->FrameNo, 1) != 0) continue;
      double id = GetRowRecordId(fr->FrameNo, 1);
      if (id == 0) id = GetTableRecordId(fr->TableName);
      AddRecordId(fr->FrameNo, 1, id, fr->TableName);
    }
    for (const auto& fr : structdef->frames)
      if (RowCount(fr->FrameNo) > 0) fr->HasDataRows = true;
  } catch (...) {
    // The structure outlives this load, so its field order is put back on failure as well as on
    // success.
    structdef->SortFieldsByFrameOrder();
    throw;
  }
  structdef->SortFieldsByFrameOrder();
  if (!early) LoadNoSaveFields(0);
  if (DQLoad) DQLoad->close();
  if (DQLoadQualified) DQLoadQualified->close();
  // Sorting moves entries, so an index into FieldList_ taken before this point is no longer valid
  // after it.
  SortList(CompareFieldRecs);
  AfterSort();
  FieldOrder = 0;
  // After a child load RecId is the id of the child record that was found, so all three ids now
  // name that record and not its source.
  LastSavedRecordId = PrimaryTableId = RecId;
}

// Loads the run of fields starting at i that share one table, and leaves i at the first field
// after it. R numbers the rows from 1 in query order, so the statement's order by decides the row
// numbers.
void TStoreData::LoadBlock(std::size_t& i) {
  auto& flds = structdef->flds;
  fld = flds[i].get();
  TableName = fld->Tablename;
  if (FirstTableName.empty()) FirstTableName = TableName;
  const std::size_t s = i;
  LoadIntoDataSet(s);
  TXDS& Q = *DQLoad;
  int P = 0;
  if (!Q.eof()) EntryDocLoaded = true;
  // A child record is found through its source id, so its own id is known only now. The later
  // tables select by RecId and need it before their queries are built.
  if (ChildTrans && TableName == FirstTableName && !Q.eof())
    RecId = Q.fieldbyname(TableName + "Id").AsFloat();
  if (TableName == FirstTableName && !Q.eof()) {
    if (ApprovalDefined) {
      Approval = Q.fieldbyname("Approval").AsInteger();
      ApprovalStatus = Q.fieldbyname("ApprovalStatus").AsString();
      MaxApproved = Q.fieldbyname("MaxApproved").AsInteger();
    }
    ChildDoc = !Q.eof() && Q.fieldbyname("SourceId").AsFloat() > 0 ? "T" : "F";
  }
  auto inBlock = [&](std::size_t k) {
    return k < flds.size() && flds[k]->Tablename == TableName && flds[k]->DataType != "i";
  };
  // No rows: the frames of the block are recorded with a count of 0 and i moves past them, without
  // creating entries.
  if (Q.eof()) {
    for (std::size_t k = i; inBlock(k); ++k) {
      int fr = flds[k]->FrameNo;
      if (static_cast<int>(RowCountList.size()) < fr)
        RowCountList.push_back(0);
      else if (fr >= 1 && RowCountList[fr - 1] < 0)
        RowCountList[fr - 1] = 0;
      i = k + 1;
    }
    if (i == s) ++i;
    return;
  }
  int R = 1;
  int J = 0;
  {
    std::size_t width = 0;
    for (std::size_t k = s; inBlock(k); ++k) ++width;
    // Room for all entries is asked for once, as fields times rows, for example 12 fields by 200
    // rows is 2400.
    ReserveEntries(width * static_cast<std::size_t>(Q.RecordCount()));
  }
  // Two ways lead to a row's parent: a stored parent row number, used as it is, or the parent's
  // record id, which is looked up in the parent frame. The second is used only when the result has
  // no parentrow column.
  const bool hasParentRow = HasColumn(Q, "parentrow");
  const int v = SubFrameIndex(fld->FrameNo);
  // The columns of the block's fields, found once for all rows.
  std::vector<LoadColumn> cols;
  std::vector<int> parentFrame;
  for (std::size_t k = s; inBlock(k); ++k) {
    TFld* f = flds[k].get();
    const int c = Q.CDS.FieldIndex(f->FieldName);
    // FieldIndex reports a missing column as -1, and FieldView must not be reached with that, so
    // the failure is raised here before any row is read.
    if (c < 0) Q.fieldbyname(f->FieldName);  // raises "Field ... not found"
    cols.push_back(LoadColumnOf(f, c));
    parentFrame.push_back(v >= 0 ? ParentFrameOf(f->FrameNo) : 0);
  }
  const int idCol = Q.CDS.FieldIndex(TableName + "id");
  if (idCol < 0) Q.fieldbyname(TableName + "id");
  const int parentCol = !hasParentRow && v >= 0 ? Q.CDS.FieldIndex("ParentRecordid") : -1;
  if (!hasParentRow && v >= 0 && parentCol < 0) Q.fieldbyname("ParentRecordid");
  loadLogged_ = {0, 0};
  while (!Q.eof()) {
    // Reading values changes fld, so each row sets it back to the first field of the block for the
    // record id and the trace.
    fld = flds[s].get();
    const double rowid = LoadedFloat(Q.CDS.FieldView(idCol));
    AddRecordId(fld->FrameNo, R, rowid, TableName);
    ++J;
    if (Tracing())
      Trace("Loading from " + RecordIdText(rowid) + " into frame " + std::to_string(fld->FrameNo) +
            ", row " + std::to_string(R));
    const int parentRowCol = hasParentRow ? Q.fieldbyname("parentrow").AsInteger() : 0;
    const double parentRecCol = !hasParentRow && v >= 0 ? LoadedFloat(Q.CDS.FieldView(parentCol)) : 0;
    for (std::size_t k = 0; k < cols.size(); ++k) {
      const LoadColumn& lc = cols[k];
      const int fr = lc.shape.frame;
      // J is the number of rows read so far, so each frame's count grows with the rows and ends at
      // the total.
      if (static_cast<int>(RowCountList.size()) < fr)
        RowCountList.push_back(J);
      else if (fr >= 1 && RowCountList[fr - 1] < J)
        RowCountList[fr - 1] = J;
      const int e = PutLoaded(lc, Q, R, rowid, false);
      if (e >= 0 && hasParentRow) {
        FieldList_[e].ParentRowNo = parentRowCol;
      } else if (e >= 0 && v >= 0) {
        // The parent's rows must be loaded by now, since the parent row is found by its record id.
        int pr = GetParentRowNo(parentFrame[k], parentRecCol);
        // Parent rows may repeat or rise but not fall: 1, 1, 2 loads, while 1, 2, 1 is refused. P
        // carries over from row to row.
        if (pr < P)
          throw EDatabaseError("Improper RowOrder in Sub form, Frame No " + SubFrames[v]);
        FieldList_[e].ParentRowNo = pr;
        P = pr;
      }
    }
    i = s + cols.size();
    Q.next();
    ++R;
  }
}

// The value of field fld in the loaded row R, from its column's text: a
// source key's display text (its id in idv), a number's text (an empty
// column kept empty when asked), else the column's text. Traced; an
// attachment value is noted.
std::string TStoreData::ReadLoadedValue(std::string_view text, int R, double& idv,
                                        bool keepEmptyNumber, bool attach, bool number) {
  std::string value;
  idv = 0;
  // For a source key the column holds the id of a row in another table. The user's text is fetched
  // from there and the id is returned through idv. The query must still stand on this row, because
  // GetValueFromTable reads the key from it again.
  if (fld->SourceKey) {
    value = GetValueFromTable(R);
    idv = LoadedFloat(text);
  } else if (number) {
    if (!keepEmptyNumber || !text.empty())
      value = NumberText(text, LoadedDecimalSeparator());
  } else {
    value = text;
  }
  FieldOrder = fld->orderno;
  if (Tracing()) {
    TFieldRec probe;
    probe.FieldName = fld->FieldName;
    probe.fld = fld;
    TraceValue(probe, value);
    if (idv > 0) Trace("IdValue = " + RecordIdText(idv));
  }
  if (attach && !value.empty()) {
    GridDc_Attach = true;
    Attachment_files = "trans data loaded";
  }
  return value;
}

// The decimal separator the load's handle reads numbers with.
char TStoreData::LoadedDecimalSeparator() const {
  // Before a load query exists there is no handle to ask, and a point is assumed.
  const TGeneralFunctions* g = DQLoad ? DQLoad->gf : nullptr;
  return g ? g->ShortDateFormat.DecimalSeparator : '.';
}

// A column's number as the load's handle reads it: 0 for an empty one.
double TStoreData::LoadedFloat(std::string_view text) const {
  if (text.empty()) return 0;
  // Record ids: plain digits, exact as a double up to 15 of them.
  if (text.size() <= 15) {
    std::int64_t n = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
    // Only a text made up of digits alone gets here with i at its end. A sign, a point or a blank
    // stops the loop early, and the text is then parsed as a float.
    if (i == text.size()) return static_cast<double>(n);
  }
  return wyv::StrToFloat(text, LoadedDecimalSeparator());
}

// Gathers what stays the same for a column over all rows, so that the lower-casing and name
// comparison are done once per column and not once per value.
TStoreData::LoadColumn TStoreData::LoadColumnOf(TFld* f, int col) {
  LoadColumn c;
  std::string type(f->DataType);
  for (char& ch : type) ch = wyv::AsciiLowerChar(ch);
  c.shape = ShapeOf(f->FieldName, std::move(type), f->Tablename, f->FrameNo, f->SourceKey, f);
  c.col = col;
  c.attach = wyv::SameText(f->FieldName, "vlx_attach");
  c.number = f->DataType == "n";
  return c;
}

// Every entry of a load is new: no lookup. The value is the column's text
// in place, cleaned as any write cleans it.
int TStoreData::PutLoaded(const LoadColumn& c, TXDS& Q, int R, double rowid, bool keepEmptyNumber) {
  // ReadLoadedValue works on the member fld and not on an argument, so it has to be set first.
  fld = c.shape.def;
  if (c.shape.type == "i") return -1;
  double idv = 0;
  // The entry's old value is the text as loaded.
  std::string old =
      ReadLoadedValue(Q.CDS.FieldView(c.col), R, idv, keepEmptyNumber, c.attach, c.number);
  std::string v = old;
  if (c.shape.type == "d" && !v.empty() && !IsEmptyDate(v)) {
    TGeneralFunctions* g = gf();
    TDateTime dt = wyv::StrToDateTime(v, g ? g->ShortDateFormat : TFormatSettings());
    // A date in 1900 or earlier stands for no date, and the current value becomes empty. The old
    // value keeps the loaded text, so the two can differ right after a load.
    if (wyv::DecodeDateTime(dt).year <= 1900) v.clear();
  }
  return NewEntry(c.shape, std::move(v), std::move(old), R, idv, idv, rowid, false);
}

// Builds the statement for the block that starts at Index. The columns chosen here and the ones
// read afterwards must agree: each stamp the lambda at the end reads is selected under the same
// flag.
void TStoreData::LoadIntoDataSet(std::size_t Index) {
  auto& flds = structdef->flds;
  MasterTableName = fPrimaryTableName;
  const std::string T = TableName;
  const int v = SubFrameIndex(flds[Index]->FrameNo);
  const std::string dbtype = connection ? connection->DbType : std::string();
  const bool access = dbtype == "access";
  const bool above2012 = connection && connection->MsDBverno == "Above 2012";
  std::string cols, from, cond, order;
  if (T != FirstTableName) {
    cols = "Select a." + T + "id";
  } else {
    // Only the first table carries the stamps, such as the source id, cancel state and approval.
    // Other tables add just their id.
    cols = "Select a." + T + "id, a.SourceId ";
    if (IsMapNameDefined) cols += ", a.mapname ";
    if (IsCancelDefined) cols += ", a.cancel, a.cancelremarks ";
    if (ApprovalDefined) cols += ", a.Approval, a.ApprovalStatus, a.MaxApproved";
    if (IsCreatedOnDefined) cols += ", a.CreatedOn, a.CreatedBy ";
    if (IsModifiedOnDefined) cols += ", a.ModifiedOn ";
    if (IsUserNameDefined) cols += ", a.UserName ";
    if (IsSiteNoDefined) cols += ", a.SiteNo ";
  }
  if (v >= 0) {
    // A 't' at the sub form's position means its table stores the parent row number. Rows are then
    // ordered by it, which also gives the rising parent rows a sub form needs.
    if (static_cast<int>(ParentRowDefined.size()) > v && ParentRowDefined[v] == 't') {
      cols += ", a.ParentRow";
      order = " order by a.ParentRow";
    } else {
      cols += ", a.ParentRecordId";
    }
  }
  std::size_t k = Index;
  const TFld* last = nullptr;
  // This condition must match the one by which LoadBlock picks its fields, or a field would be
  // looked up that was not selected.
  for (; k < flds.size() && flds[k]->Tablename == T && flds[k]->DataType != "i"; ++k) {
    const TFld& f = *flds[k];
    // The cast column keeps the field's name as its alias, because the values are found by field
    // name afterwards.
    if (above2012 && f.DataType == "t")
      cols += ", cast(a." + f.FieldName + " as text) as " + f.FieldName;
    else
      cols += ", a." + f.FieldName;
    last = &f;
  }
  const std::string lrow = wyv::LowerCase(T) + "row";
  // A grid's row column is added when no field of the block has brought it in, because its
  // presence in the column list is what turns on the ordering further down.
  if (last && last->AsGrid && wyv::LowerCase(cols).find(lrow) == std::string::npos &&
      !wyv::SameText(T, fPrimaryTableName))
    cols += ",a." + T + "row";
  const std::string tableOfT = access ? wyv::UpperCase(fCompanyName) + "\"" + T + "\"" : Table(T);
  const std::string alias = access ? " as a" : " a";
  // When the primary table is not the first table, the rows are reached through it: b is found by
  // the first table's id, and a is joined to b by the primary table's id.
  if (!fPrimaryTableName.empty() && fPrimaryTableName != FirstTableName) {
    std::string master = wyv::UpperCase(fCompanyName) + fPrimaryTableName;
    if (LowerNames()) master = wyv::LowerCase(master);
    from = " from " + tableOfT + alias + ", " + master + " b";
    cond = " where b." + FirstTableName + "id = " + RecordIdText(RecId) + " and a." +
           fPrimaryTableName + "id = b." + fPrimaryTableName + "id";
  } else {
    from = " from " + tableOfT + alias;
    // The first table of a child transaction is found by its source record and map name. Every
    // other table goes by RecId.
    if (!ChildTrans || T != FirstTableName)
      cond = " where a." + FirstTableName + "id = " + RecordIdText(RecId);
    else
      cond = " where a.SourceId = " + RecordIdText(PrimaryTableId) + " and a.mapname = :vlxmapname";
  }
  // For a table "item" stored with parent rows this gives " order by a.ParentRow, itemrow", so the
  // rows are counted within their parent.
  if (wyv::LowerCase(cols).find(lrow) != std::string::npos) {
    if (!order.empty())
      order += ", " + lrow;
    else
      order = " Order by " + lrow;
  }
  const std::string sql = cols + from + cond + order;
  RunLoadQuery(sql, [&](TXDS& Q) {
    if (IsCancelDefined) {
      std::string c = Q.fieldbyname("cancel").AsString();
      // The first letter decides: T or Y in either case means cancelled, and anything else, or an
      // empty value, does not.
      Cancelled = !c.empty() && (c[0] == 'T' || c[0] == 't' || c[0] == 'Y' || c[0] == 'y');
      CancelRemarks = Q.fieldbyname("cancelremarks").AsString();
      CancelledTrans = Cancelled;
    }
    if (IsMapNameDefined) MapName = Q.fieldbyname("MapName").AsString();
    SourceId = Q.fieldbyname("Sourceid").AsFloat();
    if (IsCreatedOnDefined) {
      CreatedOn = Q.fieldbyname("CreatedOn").AsString();
      CreatedBy = Q.fieldbyname("CreatedBy").AsString();
    }
    if (IsUserNameDefined) SUserName = Q.fieldbyname("UserName").AsString();
    if (IsSiteNoDefined) SSiteNo = Q.fieldbyname("SiteNo").AsString();
    if (IsModifiedOnDefined) SModifiedOn = Q.fieldbyname("ModifiedOn").AsString();
  });
}

// Opens DQLoad on the block statement of TableName; readFirst takes the
// stamps of the first table's row. A failure to open or read is "Unable to
// load"; a primary table without the row is improper.
void TStoreData::RunLoadQuery(const std::string& sql, const std::function<void(TXDS&)>& readFirst) {
  const std::string T = TableName;
  // The statement is noted before it is opened, so one that fails is on record too.
  LastLoadSql = sql;
  LoadSqls.push_back(sql);
  TXDS& Q = *DQLoad;
  try {
    Q.close();
    Q.buffered(true);
    Q.CDS.CommandText = sql;
    // The parameter exists only in the statement for a child's first table, so it is bound only
    // when the text contains it.
    if (sql.find(":vlxmapname") != std::string::npos) Q.parambyname("vlxmapname").AsString(MapName);
    Q.open();
    if (T == FirstTableName && !Q.eof()) readFirst(Q);
    // The first value other than 0 is kept; tables loaded later do not replace it.
    if (ParentControl == 0 && !Q.eof() && HasColumn(Q, "vlx_parentcontrol"))
      ParentControl = Q.fieldbyname("vlx_parentcontrol").AsInteger();
  } catch (const std::exception& e) {
    if (TGeneralFunctions* g = gf()) g->LogError("uStoreData", "LoadIntoDataSet", e.what());
    throw EDatabaseError("Unable to load. SQL : " + sql);
  }
  // This check stands outside the try block, so its message reaches the caller as it is and not as
  // "Unable to load". A child transaction may lack the row, as a source record need not have a
  // child.
  if (wyv::SameText(T, fPrimaryTableName) && Q.eof() && !ChildTrans)
    throw EDatabaseError("Data stored in " + T + " is improper. Cannot load transaction");
}

std::string TStoreData::GetValueFromTable(int RowNo) {
  const std::string col = wyv::UpperCase(fld->SourceField);
  const std::string srctable = wyv::UpperCase(fld->Sourcetable);
  std::size_t dot = srctable.find('.');
  // The key column is named after the table without its schema: "HR.EMP" gives EMP, and the
  // condition reads EMPid.
  const std::string shortTable = dot == std::string::npos ? srctable : srctable.substr(dot + 1);
  std::string qualified = srctable;
  bool schemaOk = true;
  if (!fld->CField.empty()) {
    // The schema may come from another field, looked for in the same row and then in row 1, which
    // serves a grid whose schema field sits in the header. That field must already be loaded; if
    // it is not found, the table name is used without this schema.
    int k = GetFieldIndex(fld->CField, RowNo);
    if (k < 0) k = GetFieldIndex(fld->CField, 1);
    if (k >= 0) {
      std::string schema = wyv::Trim(FieldList_[k].Value);
      schemaOk = wyv::IsSqlIdentifier(schema);
      qualified = schema + "." + srctable;
    }
  }
  const std::string key = DQLoad->fieldbyname(fld->FieldName).AsString();
  const std::string shown =
      "Select " + col + " from " + qualified + " Where " + shortTable + "id = " + key;
  const bool access = connection && connection->DbType == "access";
  try {
    // Table and column names cannot be bound as parameters and go into the statement as text, so
    // each must be a valid identifier. The key is bound as :k.
    if (!schemaOk || !wyv::IsSqlIdentifier(col) || !wyv::IsSqlIdentifier(qualified) ||
        !wyv::IsSqlIdentifier(shortTable))
      throw EDatabaseError("Invalid name in " + shown);
    double keyv = 0;
    if (!wyv::TryStrToFloat(wyv::TrimView(key), keyv) && !wyv::TrimView(key).empty())
      throw EDatabaseError("Invalid key " + key);
    // A server that tells table names by case gets them in lower case.
    const std::string table = LowerNames() ? wyv::LowerCase(qualified) : qualified;
    const std::string sql = "Select " + col + (access ? " from \"" + table + "\" Where "
                                                      : " from " + table + " Where ") +
                            shortTable + "id = :k";
    auto doc = structdef->vxprovider->GetOneRecord(sql, RecordIdText(keyv), "n", "");
    pugi::xml_node row = doc ? doc->document_element().child("row") : pugi::xml_node();
    // A key without a matching row shows as an empty text and does not stop the load. Only
    // failures end up in the handler below.
    if (!row) return {};
    return row.first_child().text().get();
  } catch (const std::exception& e) {
    if (TGeneralFunctions* g = gf()) g->LogError("uStoreData", "GetValueFromTable", e.what());
    throw EDatabaseError("Unable to load. SQL : " + shown);
  }
}

// The entries of the fields no table stores, in every loaded row of their
// frame (of frame only, when not 0).
void TStoreData::LoadNoSaveFields(int frame) {
  if (!structdef) return;
  // Frame by frame loading calls this many times, so the line is traced only for the first frame,
  // or for a load of all frames at once.
  if (frame <= 1) Trace("Loading no-save fields");
  {
    std::size_t more = 0;
    for (const auto& f : structdef->flds)
      if (wyv::TrimView(f->Tablename).empty() && f->FrameNo >= 1 &&
          f->FrameNo <= static_cast<int>(RowCountList.size()) && (frame == 0 || f->FrameNo == frame))
        more += static_cast<std::size_t>(std::max(0, RowCountList[f->FrameNo - 1]));
    ReserveEntries(more);
  }
  for (const auto& fp : structdef->flds) {
    if (!wyv::TrimView(fp->Tablename).empty() || (frame != 0 && fp->FrameNo != frame)) continue;
    fld = fp.get();
    FieldOrder = fld->orderno;
    int fr = fld->FrameNo;
    // A no-save field has no rows of its own. It takes the row count of its frame, so a frame
    // without loaded rows gets no entries.
    int count = fr >= 1 && fr <= static_cast<int>(RowCountList.size()) ? RowCountList[fr - 1] : 0;
    for (int r = 1; r <= count; ++r) {
      std::string value;
      if (wyv::LowerCase(fld->FieldName).rfind("old", 0) == 0) {
        // Dropping the three letters "old" gives the field to copy: "oldqty" takes the value of
        // "qty" in the same row. That is why such a field must wait until the field it copies is
        // loaded.
        value = GetFieldValue(fld->FieldName.substr(3), r);
        Trace(fld->FieldName + " row = " + std::to_string(r) + " Value = " + value);
      }
      // Nothing of this field is held yet: every row is a new entry.
      const int e = PutValue(fld->FieldName, fld->DataType, fld->Tablename, value, value, r, 0, 0, fr, 0,
                             fld->SourceKey, fld, false);
      // In a sub form the entry takes over the parent row that the stored fields of the same row
      // already have.
      if (e >= 0 && SubFrameIndex(fr) >= 0) {
        int pr = GetRowParentRowNo(fr, r);
        FieldList_[e].ParentRowNo = pr;
        Trace("Parent row = " + std::to_string(pr));
      }
    }
  }
}

// The map name is set before LoadTrans because the query for a child's first table binds it, and
// the source id is passed as the record id. Afterwards the link values are cleared, while
// PublicSourceId keeps the source id.
void TStoreData::LoadChildTrans(std::string_view pMapName, double pSourceId) {
  MapName = std::string(pMapName);
  SourceId = PublicSourceId = pSourceId;
  LoadTrans(pSourceId);
  MapName.clear();
  SourceId = MapParentRecordId = 0;
  ChildDoc = "F";
}

// ------------------------------------------------------------ the web load

// The web twin of LoadTrans: whole rows table by table in frame order, each
// column that names a field of the frame's table, every value registered
// in Parser; no no-save fields.
void TStoreData::LoadTransForWeb(double RecordId) {
  if (!Parser) throw EDatabaseError("Parser not assigned for web load");
  StartLoad(RecordId);
  if (!structdef) return;
  // Commas on both sides make the search match whole names, so a loaded "orders" does not hide a
  // table "order". A table used by several frames is loaded once, with the first of them.
  std::string loaded = ",";
  std::vector<LoadColumn> colFld;
  std::vector<int> lastEntry, colSub, colParent;
  for (const auto& frp : structdef->frames) {
    TFrm& fr = *frp;
    if (fr.TableName.empty() || loaded.find("," + fr.TableName + ",") != std::string::npos) continue;
    loaded += fr.TableName + ",";
    TableName = fr.TableName;
    if (FirstTableName.empty()) FirstTableName = TableName;
    LoadIntoDataSetForWeb(fr);
    TXDS& Q = *DQLoad;
    int lastParent = 0;
    if (!Q.eof()) EntryDocLoaded = true;
    if (ChildTrans && TableName == FirstTableName && !Q.eof()) RecId = Q.fieldbyname(TableName + "Id").AsFloat();
    if (TableName == FirstTableName && !Q.eof()) {
      if (ApprovalDefined) {
        Approval = Q.fieldbyname("Approval").AsInteger();
        ApprovalStatus = Q.fieldbyname("ApprovalStatus").AsString();
        MaxApproved = Q.fieldbyname("MaxApproved").AsInteger();
      }
      // All columns are selected here, so a stamp column may be missing from the table. It is
      // looked up without raising an error and then counts as no source.
      TXField* src = Q.findfield("SourceId");
      ChildDoc = src && src->AsFloat() > 0 ? "T" : "F";
    }
    // The field of each column, found once per table.
    const auto& cols = Q.Fields();
    // The three lists are used again for each table, so they are reset in full. A column with no
    // matching field keeps an empty shape and is passed over in the row loop.
    colFld.assign(cols.size(), LoadColumn());
    colSub.assign(cols.size(), -1);
    colParent.assign(cols.size(), 0);
    std::size_t width = 0;
    for (std::size_t c = 0; c < cols.size(); ++c) {
      TFld* f = structdef->GetField(cols[c].FieldName);
      if (!f || f->Tablename.empty() || f->Tablename != fr.TableName || f->DataType == "i") continue;
      colFld[c] = LoadColumnOf(f, static_cast<int>(c));
      colSub[c] = SubFrameIndex(f->FrameNo);
      if (colSub[c] >= 0) colParent[c] = ParentFrameOf(f->FrameNo);
      ++width;
    }
    lastEntry.assign(cols.size(), -1);
    ReserveEntries(width * static_cast<std::size_t>(Q.RecordCount()));
    const bool hasParentRow = HasColumn(Q, "parentrow");
    const std::string idcol = TableName + "id";
    const int idIndex = Q.CDS.FieldIndex(idcol);
    // A missing id column matters only when there are rows to read, so an empty table passes.
    if (idIndex < 0 && !Q.eof()) Q.fieldbyname(idcol);  // raises "Field ... not found"
    loadLogged_ = {0, 0};
    for (int r = 1; !Q.eof(); Q.next(), ++r) {
      const double rowid = LoadedFloat(Q.CDS.FieldView(idIndex));
      AddRecordId(fr.FrameNo, r, rowid, TableName);
      if (Tracing())
        Trace("Loading from " + RecordIdText(rowid) + " into frame " + std::to_string(fr.FrameNo) + ", row " +
              std::to_string(r));
      const int parentRowCol = hasParentRow ? Q.fieldbyname("parentrow").AsInteger() : 0;
      for (std::size_t c = 0; c < cols.size(); ++c) {
        if (!colFld[c].shape.def) continue;
        fld = colFld[c].shape.def;
        // Frames with a calculated or component field are noted once each. The first row is
        // enough, as this depends on the field and not on its values.
        if (r == 1 && ((fld->ModeofEntry == "calculate" && !fld->cexp.empty()) || !fld->ComponentType.empty())) {
          const std::string k = std::to_string(fld->FrameNo);
          if (NoSaveFldDcs.IndexOf(k) < 0) NoSaveFldDcs.Add(k);
        }
        // An empty number stays empty here, whereas LoadTrans turns it into "0".
        const int e = PutLoaded(colFld[c], Q, r, rowid, true);
        if (e < 0) continue;
        // Overwritten by each row, so it ends at the entry of the last row that was read.
        lastEntry[c] = e;
        if (hasParentRow) {
          FieldList_[e].ParentRowNo = parentRowCol;
        } else if (const int v = colSub[c]; v >= 0) {
          const int pr = GetParentRowNo(colParent[c], Q.fieldbyname("ParentRecordid").AsFloat());
          if (pr < lastParent) throw EDatabaseError("Improper RowOrder in Sub form, Frame No " + SubFrames[v]);
          FieldList_[e].ParentRowNo = pr;
          lastParent = pr;
        }
      }
    }
    // Each field's variable ends with the value of the last row loaded: it
    // is registered once, with that value.
    for (std::size_t c = 0; c < cols.size(); ++c) {
      if (lastEntry[c] < 0) continue;
      const TFieldRec& e = FieldList_[lastEntry[c]];
      // The variable's type is the first letter of the field's type, or "c" for characters when
      // the type is empty.
      Parser->RegisterVar(e.FieldName, e.DataType.empty() ? std::string("c") : e.DataType.substr(0, 1), e.Value);
    }
  }
  // RowCountForWeb, called in the loop below, finds a frame's fields through StartIndex and
  // FieldCount, so the start indexes are settled first.
  structdef->MakeProperStartIndex();
  for (const auto& fr : structdef->frames) {
    if (GetParentDocId(fr->FrameNo, 1) == 0) {
      double id = GetRowRecordId(fr->FrameNo, 1);
      if (id == 0) id = GetTableRecordId(fr->TableName);
      AddRecordId(fr->FrameNo, 1, id, fr->TableName);
    }
    if (RowCountForWeb(fr->FrameNo) > 0) fr->HasDataRows = true;
  }
  Trace("Loading no-save fields");
  if (DQLoad) DQLoad->close();
  if (DQLoadQualified) DQLoadQualified->close();
  FieldOrder = 0;
  LastSavedRecordId = PrimaryTableId = RecId;
}

// The rows to read are chosen as in LoadIntoDataSet, but every column of the table is taken, so no
// column list has to match the fields.
void TStoreData::LoadIntoDataSetForWeb(const TFrm& frm) {
  MasterTableName = fPrimaryTableName;
  const std::string& T = TableName;
  const std::string& F = FirstTableName;
  const std::string& M = MasterTableName;
  const bool access = connection && connection->DbType == "access";
  // Access writes the table in double quotes; elsewhere the store's own
  // rule for table names holds (upper case would name another table on a
  // server that tells names by case).
  const std::string tableOfT = access ? wyv::UpperCase(fCompanyName + "\"" + T + "\"") : Table(T);
  const std::string alias = access ? " as a" : " a";
  std::string from, cond;
  if (!M.empty() && M != F) {
    const std::string master = access ? wyv::UpperCase(fCompanyName + M) : Table(M);
    from = " from " + tableOfT + alias + ", " + master + " b";
    cond = " where b." + F + "id = " + RecordIdText(RecId) + " and a." + M + "id = b." + M + "id";
  } else {
    from = " from " + tableOfT + alias;
    if (ChildTrans && T == F)
      cond = " where a.SourceId = " + RecordIdText(PrimaryTableId) + " and a.mapname = :vlxmapname";
    else
      cond = " where a." + F + "id = " + RecordIdText(RecId);
  }
  std::string sql = "Select a.* " + from + cond;
  // Only a grid has a row column to sort by.
  if (frm.AsGrid) sql += " Order by " + wyv::LowerCase(T) + "row";
  RunLoadQuery(sql, [&](TXDS& Q) {
    auto text = [&](const char* n) {
      TXField* f = Q.findfield(n);
      // A stamp whose column is missing reads as empty text, because its flag does not prove that
      // the table has the column.
      return f ? f->AsString() : std::string();
    };
    if (IsCancelDefined) {
      const std::string c = text("cancel");
      Cancelled = !c.empty() && (c[0] == 'T' || c[0] == 't' || c[0] == 'Y' || c[0] == 'y');
      CancelledTrans = Cancelled;
      CancelRemarks = text("cancelremarks");
    }
    if (IsCreatedOnDefined) {
      CreatedOn = text("CreatedOn");
      CreatedBy = text("CreatedBy");
    }
    if (IsUserNameDefined) SUserName = text("UserName");
    if (IsSiteNoDefined) SSiteNo = text("SiteNo");
    if (IsModifiedOnDefined) SModifiedOn = text("ModifiedOn");
  });
}

// Despite its name it answers 1 or 0: whether a field of the frame has an entry in a row that is
// not deleted. Entry numbers outside the list are skipped. FrameNo is taken as the position in
// frames counted from 1.
int TStoreData::RowCountForWeb(int FrameNo) const {
  if (!structdef || FrameNo < 1 || FrameNo > static_cast<int>(structdef->frames.size())) return 0;
  const TFrm& fr = *structdef->frames[FrameNo - 1];
  for (int k = fr.StartIndex; k < fr.StartIndex + fr.FieldCount && k < static_cast<int>(structdef->flds.size()); ++k)
    for (int i : structdef->flds[k]->DataRows)
      if (i >= 0 && i < static_cast<int>(FieldList_.size()) && FieldList_[i].RowNo >= 0) return 1;
  return 0;
}
