// The store's data model: creation and properties, the field-list writers
// and lookups, the record-id register and the row bookkeeping.
#include "storage/uStoreData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/uDateTime.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxProvider.h"

namespace {

std::string IntText(int n) { return std::to_string(n); }

}  // namespace

// Turns a record id, held as a double, into text without exponent or decimals: 42.0 gives "42".
// The 1e18 limit keeps the cast inside the 64-bit range. Fractions, larger values, infinities and
// NaN go to FloatToStr instead.
std::string RecordIdText(double id) {
  if (std::isfinite(id) && std::fabs(id) < 1e18 && id == std::trunc(id)) {
    char buf[32];
    // A whole number below 1e18 is exact as a 64-bit integer; only the
    // negative zero needs the printf form ("-0").
    if (id != 0 || !std::signbit(id)) {
      const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(id));
      return std::string(buf, r.ptr);
    }
    std::snprintf(buf, sizeof buf, "%.0f", id);
    return buf;
  }
  return wyv::FloatToStr(id);
}

// Joins the posting map to this store: the map asks back through the two callbacks, so the store
// must outlive their use. The row count handed over is the highest row number (GetRowCount), not
// the number of filled rows (RowCount). A new transaction has no id yet and gives an empty Record,
// so this must run again once NewTrans or PrimaryTableId changes.
void TStoreData::PointMap() {
  MDMap->GetFieldData = [this](const std::string& n, int r, TFieldData* d) { GetFieldData(n, r, d); };
  MDMap->GetRowCount = [this](int f) { return GetRowCount(f); };
  MDMap->NewTrans = NewTrans;
  MDMap->Record = NewTrans ? std::string() : RecordIdText(PrimaryTableId);
}

// ------------------------------------------------------------ creation

TStoreData::TStoreData(TStructDef* Sdef, std::string_view pTransid) : structdef(Sdef) {
  // With a database manager the store shares its connection and its general functions. Without one
  // it makes its own functions object, so that gf() still has something to return for date and
  // number formats.
  if (structdef && structdef->vxprovider && structdef->vxprovider->dbm)
    connection = structdef->vxprovider->dbm->Connection;
  else
    ownGf_ = std::make_unique<TGeneralFunctions>();
  if (structdef) SetCompanyName(structdef->SchemaName);
  SetTransType(pTransid);
}

TStoreData::~TStoreData() { FreeDataSets(); }

TDBManager* TStoreData::dbm() const {
  return structdef && structdef->vxprovider ? structdef->vxprovider->dbm : nullptr;
}

TGeneralFunctions* TStoreData::gf() const {
  TDBManager* m = dbm();
  return m ? m->gf : ownGf_.get();
}

// Whether a trace line goes anywhere: lines are built only then.
bool TStoreData::Tracing() const {
  // Both parts are needed: a Msg handler to receive the line, and at least one switch that asks
  // for tracing. Trace relies on this test before it calls Msg.
  TGeneralFunctions* g = gf();
  if (!g || !g->DoDebug.Msg) return false;
  const TDoDebug& d = g->DoDebug;
  return d.Active() || d.writelog || !d.debugcomp.empty() || tracing_;
}

void TStoreData::Trace(const std::string& s) const {
  if (Tracing()) gf()->DoDebug.Msg(s);
}

// "name = value" with the value of a password or secret field masked.
void TStoreData::TraceValue(const TFieldRec& e, const std::string& value) const {
  if (!Tracing()) return;
  const bool secret = (e.fld && e.fld->pwchar != 0) || wyv::IsSecretKey(e.FieldName);
  Trace(e.FieldName + " = " + (secret ? std::string("****") : value));
}

// Drops each dataset and the cached probes. SetTransType calls it before it makes new datasets;
// those it does not make again stay null until other code creates them.
void TStoreData::FreeDataSets() {
  ModTable.reset();
  QSeq.reset();
  QLockSeq.reset();
  Qupdseq.reset();
  work.reset();
  DQLoad.reset();
  DQLoadQualified.reset();
  historytable.reset();
  xtemp.reset();
  qpkt.reset();
  tlink.reset();
  tparents.reset();
  probes_.clear();
}

void TStoreData::CheckName(std::string_view name) const {
  if (!wyv::IsSqlIdentifier(name))
    throw EDatabaseError("Invalid name in structure " + fTransType + ": " + std::string(name));
}

// Every table and schema name of the structure goes into statements as it
// stands: each must be a plain identifier.
void TStoreData::CheckNames() const {
  // Fields without a table are passed over. For a field of type "i" the table is checked but not
  // the field name; PutValue and DirectSubmitValue store no entry for that type.
  if (!structdef) return;
  if (!structdef->SchemaName.empty()) CheckName(structdef->SchemaName);
  for (const auto& f : structdef->frames)
    if (!f->TableName.empty()) CheckName(f->TableName);
  for (const auto& f : structdef->flds) {
    if (f->Tablename.empty()) continue;
    CheckName(f->Tablename);
    if (f->DataType != "i") CheckName(f->FieldName);
  }
}

// Table names are lowered only when the option is on and the connection is MySQL or MariaDB, where
// the case of a table name can matter.
bool TStoreData::LowerNames() const {
  TGeneralFunctions* g = gf();
  if (!g || !g->lowercase_tablenames || !connection) return false;
  std::string k = wyv::LowerCase(connection->DbType);
  return k == "mysql" || k == "mariadb";
}

// Gives the name as it goes into SQL. fCompanyName already ends in a dot, so "acme." and "Orders"
// give "acme.Orders", or "acme.orders" when LowerNames holds: the schema part is lowered too.
std::string TStoreData::Table(std::string_view t) const {
  std::string r = fCompanyName + std::string(t);
  return LowerNames() ? wyv::LowerCase(r) : r;
}

void TStoreData::SetTransType(std::string_view Value) {
  // Setting the same type again keeps the open datasets and the flags read from the structure. A
  // new type frees the datasets first, and a bad name in the structure throws before new ones are
  // made.
  if (Value == fTransType) return;
  fTransType = std::string(Value);
  FreeDataSets();
  CheckNames();
  if (TDBManager* m = dbm(); m && m->Connection) {
    work = m->GetXDS();
    DQLoad = m->GetXDS();
    DQLoadQualified = m->GetXDS();
    historytable = m->GetXDS();
    ModTable = m->GetXDS();
    // A failed row write ends the save (and the caller's transaction).
    ModTable->Savepoints = false;
  }
  if (structdef) {
    NoChange = structdef->NoChange;
    DeleteControl = structdef->delcontrol;
    // The commas at both ends let SubmitValue look for ",name," and match whole table names:
    // "order" is not found inside "orderline".
    tables = "," + wyv::LowerCase(structdef->tables) + ",";
  }
  IsInsertToOutbound = HasOutboundExchange(Value);
}

void TStoreData::SetCompanyName(std::string_view Value) {
  // The dot is stored with the name, so callers put the prefix straight before a table name. An
  // empty name leaves no prefix at all.
  fCompanyName = Value.empty() ? std::string() : std::string(Value) + ".";
}

void TStoreData::SetSiteNo(int Value) {
  // DataClosed belongs to one site number, so it is reset only when the number really changes.
  if (Value == fsiteno) return;
  fsiteno = Value;
  DataClosed = false;
}

void TStoreData::SetPrimaryTableName(std::string_view Value) {
  fPrimaryTableName = std::string(Value);
  IsCancelDefined = true;
  HasSendToSite = structdef && structdef->GetFieldIndex("sendtosite") >= 0;
  TGeneralFunctions* g = gf();
  TDBManager* m = dbm();
  // On this early return the flags below keep the values they had; no table is asked. The other
  // flags, set above, are already in place.
  if (!m || !g || g->MobileWSFlag || (structdef && structdef->quickload)) return;
  // The name is joined into the statement as text and cannot be bound as a parameter, so it has to
  // pass the identifier check first.
  CheckName(Value);
  auto x = m->GetXDS();
  x->buffered(true);
  // The statement is there for its columns, not for its rows. The key column is the table name
  // followed by "id", and HasColumn answers on an empty result as well.
  x->CDS.CommandText = "select * from " + Table(Value) + " where " + std::string(Value) + "id=0";
  x->open();
  IsCreatedOnDefined = HasColumn(*x, "CreatedOn");
  IsModifiedOnDefined = HasColumn(*x, "ModifiedOn");
  IsUserNameDefined = HasColumn(*x, "UserName");
  IsSiteNoDefined = HasColumn(*x, "SiteNo");
  IsTransidDefined = HasColumn(*x, "transid");
  IsMapNameDefined = HasColumn(*x, "mapname");
  x->close();
}

// ------------------------------------------------------------ the index

void TStoreData::RebuildIndex() const {
  // Builds both lookups from nothing. The counter must be zero and the stale mark off before the
  // loop, because IndexAdd refuses any position other than the next one.
  byName_.clear();
  byTable_.clear();
  byName_.reserve(FieldList_.size());
  byTable_.reserve(FieldList_.size());
  indexed_ = 0;
  indexStale_ = false;
  for (std::size_t i = 0; i < FieldList_.size(); ++i) IndexAdd(i);
}

void TStoreData::IndexAdd(std::size_t pos) const {
  // Entries may be indexed only in list order with no gaps. Otherwise the index is given up as
  // stale, and the next lookup rebuilds it whole.
  if (indexStale_ || pos != indexed_) {
    indexStale_ = true;
    return;
  }
  const TFieldRec& e = FieldList_[pos];
  Key k{wyv::LowerCase(e.FieldName), e.RowNo};
  // try_emplace keeps the first entry for a name and row, so a later duplicate stays in the list
  // but is not found by name. This gives the same answer as a scan from the front.
  byName_.try_emplace(k, static_cast<int>(pos));
  // The separator keeps field and table apart in the joined key: "ab" with "c" and "a" with "bc"
  // would otherwise share one key.
  k.name += '\x01';
  k.name += wyv::LowerCase(e.TableName);
  byTable_.try_emplace(std::move(k), static_cast<int>(pos));
  ++indexed_;
}

int TStoreData::GetFieldIndex(std::string_view FieldName, int RowNo) const {
  // The index is brought up to date on demand. A changed list length is noticed here, but code
  // that renames, moves or renumbers entries in place must call MarkStale itself.
  if (indexStale_ || indexed_ != FieldList_.size()) RebuildIndex();
  auto it = byName_.find(Key{wyv::LowerCase(FieldName), RowNo});
  return it == byName_.end() ? -1 : it->second;
}

int TStoreData::GetTableFieldIndex(std::string_view FieldName, std::string_view pTableName,
                                   int RowNo) const {
  if (indexStale_ || indexed_ != FieldList_.size()) RebuildIndex();
  Key k{wyv::LowerCase(FieldName), RowNo};
  k.name += '\x01';
  k.name += wyv::LowerCase(pTableName);
  auto it = byTable_.find(k);
  return it == byTable_.end() ? -1 : it->second;
}

int TStoreData::GetRecIndex(std::string_view FieldName, std::string_view pTableName,
                            double RecordId) const {
  // Id 0 means a row not saved yet, and many rows can share it, so it identifies nothing.
  // SetRecFieldValue therefore adds a new entry for each call with id 0.
  if (RecordId == 0) return -1;
  for (std::size_t i = 0; i < FieldList_.size(); ++i) {
    const TFieldRec& e = FieldList_[i];
    if (e.RecordId == RecordId && wyv::SameText(e.FieldName, FieldName) &&
        wyv::SameText(e.TableName, pTableName))
      return static_cast<int>(i);
  }
  return -1;
}

// Takes the first entry in list order whatever its row, so the answer can change after a sort.
int TStoreData::GetFieldFirstIndex(std::string_view FieldName) const {
  for (std::size_t i = 0; i < FieldList_.size(); ++i)
    if (wyv::SameText(FieldList_[i].FieldName, FieldName)) return static_cast<int>(i);
  return -1;
}

std::string TStoreData::GetFieldValue(std::string_view FieldName, int RowNo) const {
  int i = GetFieldIndex(FieldName, RowNo);
  if (i < 0) return {};
  // A successful read also leaves the entry's id in LastIdValue. When the field is not found,
  // LastIdValue keeps the id of an earlier read.
  LastIdValue = FieldList_[i].IdValue;
  return FieldList_[i].Value;
}

std::string TStoreData::GetOldValue(std::string_view FieldName, int RowNo) const {
  int i = GetFieldIndex(FieldName, RowNo);
  return i < 0 ? std::string() : FieldList_[i].OldValue;
}

// The pointer goes into the list's own storage: it must not be kept over a call that adds, sorts
// or clears entries.
TFieldRec* TStoreData::GetFieldRec(std::string_view FieldName, int RowNo) {
  int i = GetFieldIndex(FieldName, RowNo);
  return i < 0 ? nullptr : &FieldList_[i];
}

TFieldRec* TStoreData::GetFieldRec(const TFld* f, int RowNo) {
  if (!f) return nullptr;
  // DataRows holds list positions for this definition, which saves the name lookup. The bounds
  // test passes over positions beyond the end of the list, and a sort must be followed by
  // AfterSort for the others to be right.
  for (int i : f->DataRows)
    if (i >= 0 && i < static_cast<int>(FieldList_.size()) && FieldList_[i].RowNo == RowNo)
      return &FieldList_[i];
  return nullptr;
}

const TStoreStructField* TStoreData::GetStructField(std::string_view FieldName) const {
  return structdef ? structdef->GetField(FieldName) : nullptr;
}

// ------------------------------------------------------------ writers

bool TStoreData::IsEmptyDate(std::string_view S) const {
  // A date mask with no digits, such as "  /  /    ", counts as empty, and so does empty text. Any
  // other character makes it a date to be parsed.
  TGeneralFunctions* g = gf();
  const char sep = g ? g->ShortDateFormat.DateSeparator : '/';
  for (char c : S)
    if (c != sep && c != ' ' && c != '\t') return false;
  return true;
}

namespace {
void AddDataRow(TFld* f, int idx) {
  if (!f) return;
  auto& d = f->DataRows;
  // Positions are kept ascending and without duplicates. New entries get the highest position, so
  // the plain append is the usual path; the search below serves updates of older entries.
  if (d.empty() || d.back() < idx) {
    d.push_back(idx);
    return;
  }
  auto it = std::lower_bound(d.begin(), d.end(), idx);
  if (it == d.end() || *it != idx) d.insert(it, idx);
}
}  // namespace

void TStoreData::SetFieldValue(std::string_view FieldName, std::string_view DataType,
                               std::string_view pTableName, std::string_view Value,
                               std::string_view OldValue, int RowNo, double IdValue,
                               double OldIdValue, int FrameNo, double Recordid, bool SourceKey) {
  PutValue(FieldName, DataType, pTableName, Value, OldValue, RowNo, IdValue, OldIdValue, FrameNo,
           Recordid, SourceKey, structdef ? structdef->GetField(FieldName) : nullptr, true);
}

// The writer behind SetFieldValue. A load, which makes every entry anew,
// passes the definition and no lookup: the index is rebuilt once afterwards.
int TStoreData::PutValue(std::string_view FieldName, std::string_view DataType,
                         std::string_view pTableName, std::string_view Value,
                         std::string_view OldValue, int RowNo, double IdValue, double OldIdValue,
                         int FrameNo, double Recordid, bool SourceKey, TFld* def, bool lookup) {
  // The type is lowered once here so that the later comparisons can be plain. Type "i" stores
  // nothing and returns -1; otherwise the result is the entry's position.
  std::string type(DataType);
  for (char& c : type) c = wyv::AsciiLowerChar(c);
  if (type == "i") return -1;
  std::string v(Value);
  if (type == "d" && !v.empty() && !IsEmptyDate(v)) {
    TGeneralFunctions* g = gf();
    TDateTime dt = wyv::StrToDateTime(v, g ? g->ShortDateFormat : TFormatSettings());
    // A date with a year up to 1900 is taken as no date: one in 1899 or 1900 is stored as empty,
    // one in 1901 is kept.
    if (wyv::DecodeDateTime(dt).year <= 1900) v.clear();
  }
  // Row -1 and a call without lookup both force a new entry, even if the same field, table and row
  // are already there.
  const int idx = RowNo == -1 || !lookup ? -1 : GetTableFieldIndex(FieldName, pTableName, RowNo);
  if (idx < 0)
    return NewEntry(ShapeOf(FieldName, std::move(type), pTableName, FrameNo, SourceKey, def),
                    std::move(v), std::string(OldValue), RowNo, IdValue, OldIdValue, Recordid, lookup);
  // An existing entry takes the new value and id only. OldValue, OldIdValue, RecordId and the
  // frame stay as they were first stored, so repeated edits still compare with the original value.
  AssignValue(idx, type, v, false, IdValue, wyv::SameText(FieldName, "vlxcurrencydec"));
  return idx;
}

TStoreData::EntryShape TStoreData::ShapeOf(std::string_view FieldName, std::string type,
                                           std::string_view pTableName, int FrameNo,
                                           bool SourceKey, TFld* def) {
  EntryShape s;
  s.name = FieldName;
  s.type = std::move(type);
  // The entries of one block share their table: its upper case is kept.
  if (pTableName != upperIn_) {
    upperIn_ = std::string(pTableName);
    upperOut_ = wyv::UpperCase(pTableName);
  }
  s.table = upperOut_;
  s.frame = FrameNo;
  // The letter is the first sort key of CompareSaveRecs: 'a' puts the primary table first, 'x'
  // puts sub-frame rows last. The primary table wins when a frame would fit both.
  if (!fPrimaryTableName.empty() && wyv::SameText(pTableName, fPrimaryTableName))
    s.primary = 'a';
  else if (SubFrameIndex(FrameNo) >= 0)
    s.primary = 'x';
  s.sourceKey = SourceKey;
  s.currencyDec = wyv::SameText(FieldName, "vlxcurrencydec");
  s.def = def;
  return s;
}

int TStoreData::NewEntry(const EntryShape& s, std::string&& v, std::string&& OldValue, int RowNo,
                         double IdValue, double OldIdValue, double Recordid, bool lookup) {
  TFieldRec& e = FieldList_.emplace_back();
  e.DataType = s.type;
  e.FrameNo = s.frame;
  e.FieldName = s.name;
  e.RowNo = RowNo;
  e.SourceKey = s.sourceKey;
  e.RecordId = Recordid;
  e.TableName = s.table;
  e.PrimaryTable = s.primary;
  // An empty old number becomes "0", the same form AssignValue gives an empty new number, so the
  // two compare as equal.
  if (s.type == "n" && OldValue.empty())
    e.OldValue = "0";
  else
    e.OldValue = std::move(OldValue);
  e.OldIdValue = OldIdValue;
  e.ZeroValue = true;
  e.fld = s.def;
  e.Orders = s.def ? s.def->orderno : 0;
  const int idx = static_cast<int>(FieldList_.size()) - 1;
  // A single write is indexed at once. A load only marks the index stale, which saves a key per
  // entry and leaves one rebuild for the first lookup afterwards.
  if (lookup)
    IndexAdd(static_cast<std::size_t>(idx));
  else
    MarkStale();
  if (s.def && s.def->AsGrid) {
    bool record = true;
    // Under quickload a blank value does not prove that the row exists, so it is not logged as
    // inserted. This reads v and must therefore come before AssignValue, which may empty it.
    if (structdef && structdef->quickload) record = !wyv::TrimView(v).empty();
    // A load asks once per row: the row's other fields would find it logged.
    const std::pair<int, int> at{s.def->FrameNo, RowNo};
    if (record && (lookup || at != loadLogged_)) {
      LogInsertedRow(s.def->FrameNo, RowNo);
      if (!lookup) loadLogged_ = at;
    }
  }
  // Everything the value step needs, fld and RowNo included, is set by now: AssignValue fills
  // DataRows through fld and tests RowNo for the currency check.
  AssignValue(idx, s.type, v, true, IdValue, s.currencyDec);
  return idx;
}

// v is taken: it may be left empty.
void TStoreData::AssignValue(int idx, std::string_view type, std::string& v, bool added,
                             double IdValue, bool currencyDec) {
  TFieldRec& e = FieldList_[static_cast<std::size_t>(idx)];
  std::string before;
  // The earlier value matters only for an update, where it decides whether AutoValue is dropped.
  // For a new entry the copy is saved.
  if (!added) before = e.Value;
  // v is read again below only for these two.
  auto take = [&] {
    if (webdata || currencyDec)
      e.Value = v;
    else
      e.Value = std::move(v);
  };
  if (type == "d" && IsEmptyDate(v)) {
    e.Value.clear();
  } else if (type != "n") {
    take();
  } else if (!v.empty()) {
    TGeneralFunctions* g = gf();
    // The separator is searched for first, so a plain number is moved in without the cost of
    // RemoveCommas.
    const bool grouped = g && !g->LocThousandSeparator.empty() &&
                         v.find(g->LocThousandSeparator) != std::string::npos;
    if (grouped)
      e.Value = g->RemoveCommas(v);
    else
      take();
    e.ZeroValue = true;
  } else {
    // ZeroValue tells two zeros apart: false marks a "0" that stands for empty input, true a
    // number that was given, even when that number is 0.
    e.Value = "0";
    e.ZeroValue = false;
  }
  // Writing back the same value leaves AutoValue alone; a new entry or a real change clears it.
  if (added || e.Value != before) e.AutoValue = false;
  // Keeps the text as it was given, with its separators, while Value holds the form used for
  // reckoning and saving.
  if (webdata) e.webvalue = v;
  e.ClientNotify = ClientNotify;
  e.IdValue = IdValue;
  e.OldRow = 0;
  AddDataRow(e.fld, idx);
  if (currencyDec && e.RowNo > 0 && !wyv::TrimView(v).empty()) CheckCurrencyDecimals(v);
}

// Takes type, table, frame and order from the definition and appends without looking for an
// existing entry. If the name and row are already there, lookups go on finding the earlier one.
// Unlike SetFieldValue it neither logs an inserted row nor checks currency decimals.
void TStoreData::DirectSubmitValue(TFld* f, std::string_view Value, std::string_view OldValue,
                                   int RowNo, double IdValue, double OldIdValue, double RecordId) {
  if (!f) return;
  std::string v(Value);
  TGeneralFunctions* g = gf();
  if (f->DataType == "d" && !v.empty() && !IsEmptyDate(v)) {
    TDateTime dt = wyv::StrToDateTime(v, g ? g->ShortDateFormat : TFormatSettings());
    if (wyv::DecodeDateTime(dt).year <= 1900) v.clear();
  }
  if (f->DataType == "i") return;
  TFieldRec e;
  e.DataType = f->DataType;
  e.FrameNo = f->FrameNo;
  e.FieldName = f->FieldName;
  e.RowNo = RowNo;
  e.SourceKey = f->SourceKey;
  e.RecordId = RecordId;
  e.TableName = wyv::UpperCase(f->Tablename);
  if (!fPrimaryTableName.empty() && wyv::SameText(f->Tablename, fPrimaryTableName))
    e.PrimaryTable = 'a';
  else
    e.PrimaryTable = SubFrameIndex(f->FrameNo) >= 0 ? 'x' : 'b';
  e.OldValue = f->DataType == "n" && OldValue.empty() ? std::string("0") : std::string(OldValue);
  e.OldIdValue = OldIdValue;
  e.ZeroValue = true;
  e.fld = f;
  e.Orders = f->orderno;
  if (f->DataType == "d" && IsEmptyDate(v)) {
    e.Value.clear();
  } else if (f->DataType != "n") {
    e.Value = v;
  } else if (!v.empty()) {
    e.Value = g ? g->RemoveCommas(v) : v;
  } else {
    e.Value = "0";
    e.ZeroValue = false;
  }
  if (webdata) e.webvalue = v;
  e.ClientNotify = ClientNotify;
  e.IdValue = IdValue;
  FieldList_.push_back(std::move(e));
  int idx = static_cast<int>(FieldList_.size()) - 1;
  IndexAdd(static_cast<std::size_t>(idx));
  AddDataRow(f, idx);
}

void TStoreData::SetRecFieldValue(std::string_view FieldName, std::string_view DataType,
                                  std::string_view pTableName, std::string_view Value,
                                  std::string_view OldValue, int RowNo, double IdValue,
                                  double OldIdValue, int FrameNo, double RecordId, bool SourceKey) {
  const std::string type = wyv::LowerCase(DataType);
  // The entry is found by record id instead of row number, so a record keeps its entry even when
  // its row number has changed.
  int idx = GetRecIndex(FieldName, pTableName, RecordId);
  if (idx < 0) {
    TFieldRec e;
    e.DataType = type;
    e.FrameNo = FrameNo;
    e.FieldName = std::string(FieldName);
    e.RowNo = RowNo;
    e.SourceKey = SourceKey;
    e.RecordId = RecordId;
    e.TableName = wyv::UpperCase(pTableName);
    if (!fPrimaryTableName.empty() && wyv::SameText(pTableName, fPrimaryTableName))
      e.PrimaryTable = 'a';
    else
      e.PrimaryTable = SubFrameIndex(FrameNo) >= 0 ? 'x' : 'b';
    e.OldValue = type == "n" && OldValue.empty() ? std::string("0") : std::string(OldValue);
    e.OldIdValue = OldIdValue;
    e.ZeroValue = true;
    e.Orders = FieldOrder;
    FieldList_.push_back(std::move(e));
    idx = static_cast<int>(FieldList_.size()) - 1;
  }
  // The reference is taken after the possible push_back, because growth of the list may move its
  // entries.
  TFieldRec& e = FieldList_[idx];
  TGeneralFunctions* g = gf();
  if (type == "d" && IsEmptyDate(Value))
    e.Value.clear();
  else if (type != "n")
    e.Value = std::string(Value);
  else
    e.Value = Value.empty() ? std::string("0") : (g ? g->RemoveCommas(Value) : std::string(Value));
  e.IdValue = IdValue;
  e.OldRow = 0;
  // An entry that was found is moved to the caller's row. The row is part of the index key, so the
  // index has to be marked stale below.
  e.RowNo = RowNo;
  MarkStale();
}

void TStoreData::SubmitValue(std::string_view FieldName, int RowNo, std::string_view Value,
                             std::string_view OldValue, double IdValue, double OldIdValue,
                             double Recordid) {
  SubmitValue(structdef ? structdef->GetField(FieldName) : nullptr, FieldName, RowNo, Value,
              OldValue, IdValue, OldIdValue, Recordid);
}

void TStoreData::SubmitValue(TFld* fp, std::string_view FieldName, int RowNo,
                             std::string_view Value, std::string_view OldValue, double IdValue,
                             double OldIdValue, double Recordid) {
  if (fp) {
    // A field outside a grid has a single value per transaction: whatever row the caller gives, it
    // is stored in row 1.
    if (!fp->AsGrid) RowNo = 1;
    SetFieldValue(FieldName, fp->DataType, fp->Tablename, Value, OldValue, RowNo, IdValue,
                  OldIdValue, fp->FrameNo, Recordid, fp->SourceKey);
    return;
  }
  if (FieldName.size() < 2) return;
  // A name without a definition may still be a table's key. Its last two characters are cut off
  // and the rest is looked up with the schema: "ordersid" under "acme." searches for
  // ",acme.orders,". Names that match no table are dropped silently.
  std::string test =
      "," + wyv::LowerCase(fCompanyName + std::string(FieldName.substr(0, FieldName.size() - 2))) + ",";
  if (tables.find(test) == std::string::npos) return;
  // Such a key is stored as a number with no table and frame 0. GetRowRecordId and
  // GetRowParentRowNo pass over entries without a table, so they do not take it for a row's own
  // data.
  SetFieldValue(FieldName, "n", "", Value, "", RowNo, 0, 0, 0, 0, false);
}

void TStoreData::GetFieldData(std::string_view FieldName, int RowNo, TFieldData* d) const {
  if (!d) return;
  *d = TFieldData();
  d->datatype = "n";
  // Two made-up fields that let a map count transactions. For a new one the old value is "0", so
  // new less old is 1 or -1; for a saved one both are equal and the difference is 0.
  if (FieldName == "__autoinc" || FieldName == "__autodec") {
    d->Value = FieldName == "__autoinc" ? "1" : "-1";
    d->OldValue = NewTrans ? "0" : d->Value;
    return;
  }
  // The primary key is answered from PrimaryTableId and not from the list. A new transaction
  // reports the old value "0".
  if (!fPrimaryTableName.empty() && wyv::SameText(FieldName, fPrimaryTableName + "id")) {
    d->Value = RecordIdText(PrimaryTableId);
    d->OldValue = NewTrans ? "0" : d->Value;
    d->table = fCompanyName + fPrimaryTableName;
    return;
  }
  int i = GetFieldIndex(FieldName, RowNo);
  // A field missing in a later row is read from row 1, which lets a posting for a grid row use
  // header fields, stored in row 1 by SubmitValue.
  if (i < 0 && RowNo > 1) i = GetFieldIndex(FieldName, 1);
  if (i < 0) {
    // An empty datatype tells the caller that the field was not found, as opposed to found with an
    // empty value.
    d->datatype.clear();
    return;
  }
  const TFieldRec& e = FieldList_[i];
  d->Value = e.Value;
  d->OldValue = e.OldValue;
  d->datatype = e.DataType;
  d->table = fCompanyName + e.TableName;
  d->id = e.IdValue;
  d->oldid = e.OldIdValue;
}

void TStoreData::CheckCurrencyDecimals(std::string_view Value) {
  // The text is a list of groups, each a number of decimals and its fields: "2,amount~3,rate" sets
  // 2 for amount and 3 for rate. The added "~" closes the last group, so one search serves all
  // groups. An empty group ends the scan.
  std::string all = std::string(Value) + "~";
  std::size_t start = 0;
  for (;;) {
    std::size_t p = all.find('~', start);
    if (p == std::string::npos) break;
    std::string group = all.substr(start, p - start);
    start = p + 1;
    if (group.empty()) break;
    TStringList items;
    items.SetDelimitedText(group, ',', true);
    int d = 0;
    if (items.Count() == 0 || !wyv::TryStrToInt(wyv::TrimView(items[0]), d))
      throw EDatabaseError("VlxCurrencyDec field is having invalid decimal value");
    for (int k = 1; k < items.Count(); ++k) {
      TFld* f = structdef ? structdef->GetField(wyv::TrimView(items[k])) : nullptr;
      if (!f) continue;
      // CurDec is the upper limit from the definition, Dec the number in use. More than the limit
      // is refused; a smaller or equal number replaces Dec, and the callback runs only if it
      // changed.
      if (d > f->CurDec)
        throw EDatabaseError(f->FieldName + " field should not have decimal value " +
                             " greater than defined decimal value(" + IntText(f->CurDec) +
                             ") in tstruct field properties.");
      if (d != f->Dec) {
        f->Dec = d;
        if (RefreshCurrencyFld) RefreshCurrencyFld(f);
      }
    }
  }
}

// ------------------------------------------------------------ orders

int TStoreData::CompareSaveRecs(const TFieldRec& a, const TFieldRec& b) {
  // Order for saving: primary table, other tables, sub-frames, and inside these by table, row and
  // record id, so that the entries of one record stand together. Equal entries return 0 and keep
  // their order, as SortList is stable.
  if (a.PrimaryTable != b.PrimaryTable) return a.PrimaryTable < b.PrimaryTable ? -1 : 1;
  if (int c = a.TableName.compare(b.TableName)) return c < 0 ? -1 : 1;
  if (a.RowNo != b.RowNo) return a.RowNo < b.RowNo ? -1 : 1;
  if (a.RecordId != b.RecordId) return a.RecordId < b.RecordId ? -1 : 1;
  return 0;
}

// Order of the form: frame, then row, then the field's place in the definition.
int TStoreData::CompareFieldRecs(const TFieldRec& a, const TFieldRec& b) {
  if (a.FrameNo != b.FrameNo) return a.FrameNo < b.FrameNo ? -1 : 1;
  if (a.RowNo != b.RowNo) return a.RowNo < b.RowNo ? -1 : 1;
  if (a.Orders != b.Orders) return a.Orders < b.Orders ? -1 : 1;
  return 0;
}

// The order is found on positions, and the entries are then moved once each
// along the cycles of the permutation: no second list, no merge passes.
// A load makes its entries in a few ordered runs (one per table block):
// neighbouring runs are merged, the left one first on ties, which is a
// stable sort that costs next to nothing on a list already in order.
void TStoreData::SortList(int (*cmp)(const TFieldRec&, const TFieldRec&)) {
  const std::size_t n = FieldList_.size();
  auto less = [&](std::size_t a, std::size_t b) { return cmp(FieldList_[a], FieldList_[b]) < 0; };
  std::vector<std::size_t> runs;  // where each ordered run starts
  for (std::size_t i = 0; i < n; ++i)
    if (i == 0 || less(i, i - 1)) runs.push_back(i);
  // With one run the list is in order already. The index is still marked stale, so callers can
  // count on the same state after every sort.
  if (runs.size() <= 1) {
    MarkStale();
    return;
  }
  std::vector<std::size_t> ord(n);
  for (std::size_t i = 0; i < n; ++i) ord[i] = i;
  // The end position closes the last run, so each run reaches from one start to the next. Keys 1 3
  // 2 4 have runs at 0 and 2 and give the bounds 0, 2, 4.
  runs.push_back(n);
  auto at = [&](std::size_t p) { return ord.begin() + static_cast<std::ptrdiff_t>(p); };
  // Each pass merges neighbouring pairs and about halves the runs; two bounds left mean one run.
  // Only positions move here, so the entries that less compares stay in place.
  while (runs.size() > 2) {
    std::vector<std::size_t> merged;
    std::size_t r = 0;
    for (; r + 2 < runs.size(); r += 2) {
      std::inplace_merge(at(runs[r]), at(runs[r + 1]), at(runs[r + 2]), less);
      merged.push_back(runs[r]);
    }
    // Carries over the closing bound, and before it the start of a last run that had no partner in
    // this pass.
    for (; r < runs.size(); ++r) merged.push_back(runs[r]);
    runs.swap(merged);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (ord[i] == i) continue;
    // Lifts one entry out and pulls the others of its cycle into the gap. For the order 0 2 1 3,
    // entry 1 is held, entry 2 moves to place 1, and the held one goes to place 2. Setting ord[j]
    // = j marks a place as done, so the outer loop skips it.
    TFieldRec hold = std::move(FieldList_[i]);
    std::size_t j = i;
    while (ord[j] != i) {
      const std::size_t k = ord[j];
      FieldList_[j] = std::move(FieldList_[k]);
      ord[j] = j;
      j = k;
    }
    FieldList_[j] = std::move(hold);
    ord[j] = j;
  }
  MarkStale();
}

void TStoreData::ClearDataRows() {
  if (!structdef) return;
  for (auto& f : structdef->flds) f->DataRows.clear();
}

void TStoreData::AfterSort() {
  // A sort makes the positions in DataRows wrong, so they are collected again from the list.
  // Walking it from the front keeps them ascending, as AddDataRow needs.
  ClearDataRows();
  for (std::size_t i = 0; i < FieldList_.size(); ++i)
    if (FieldList_[i].fld) FieldList_[i].fld->DataRows.push_back(static_cast<int>(i));
  MarkStale();
}

// Returns the store to the state before a record was loaded: entries, ids, approval and cancel
// state go together. The structure and its names stay, but its DataRows are emptied because they
// point into the cleared list.
void TStoreData::ClearFieldList() {
  FieldList_.clear();
  MarkStale();
  Approval = 0;
  MaxApproved = 0;
  ApprovalStatus.clear();
  PrimaryTableId = LastSavedRecordId = RecId = 0;
  ChildDoc = "F";
  Cancelled = CancelledTrans = Deleted = false;
  CancelRemarks.clear();
  ClearRecordIds();
  ClearDataRows();
}

double TStoreData::GetRowRecordId(int FrameNo, int RowNo) const {
  for (const auto& e : FieldList_)
    if (e.FrameNo == FrameNo && e.RowNo == RowNo && !e.TableName.empty()) return e.RecordId;
  return 0;
}

double TStoreData::GetTableRecordId(std::string_view pTableName) const {
  if (!structdef) return 0;
  for (const auto& f : structdef->frames) {
    // Several frames can share a table; the first one with a positive id registered for row 1
    // answers. The table name is compared with its letter case.
    if (f->TableName != pTableName) continue;
    double id = GetParentDocId(f->FrameNo, 1);
    if (id > 0) return id;
  }
  return 0;
}

int TStoreData::GetRowParentRowNo(int FrameNo, int RowNo) const {
  for (const auto& e : FieldList_)
    if (e.FrameNo == FrameNo && e.RowNo == RowNo && !e.TableName.empty()) return e.ParentRowNo;
  return 0;
}

// ------------------------------------------------------------ record ids

void TStoreData::AddRecordId(int FrameNo, int RowNo, double id, const std::string& table) {
  RecordIdList.push_back({FrameNo, RowNo, id, table});
}

std::string TStoreData::RecordIdEntryText(std::size_t i) const {
  const TRecordIdRec& r = RecordIdList.at(i);
  TGeneralFunctions* g = gf();
  // The line has columns of 3, 5 and w characters before the table name; w is 15 when no MaxRecid
  // is set. A position past the end throws from at().
  const int w = g && g->MaxRecid > 0 ? g->MaxRecid : 15;
  return TGeneralFunctions::Pad(IntText(r.FrameNo), 3, ' ') +
         TGeneralFunctions::Pad(IntText(r.RowNo), 5, ' ') +
         TGeneralFunctions::Pad(RecordIdText(r.RecordId), w, ' ') + r.TableName;
}

void TStoreData::ClearRecordIds() {
  RecordIdList.clear();
  ridByRow_.clear();
  ridById_.clear();
  ridIndexed_ = 0;
}

void TStoreData::SyncRecordIndex() const {
  // Indexes only the entries added since the last call. A list that became shorter starts the
  // index anew, but an entry changed in place would go unnoticed, so registered ids should be
  // added or cleared, not edited.
  if (RecordIdList.size() < ridIndexed_) {
    ridByRow_.clear();
    ridById_.clear();
    ridIndexed_ = 0;
  }
  if (ridByRow_.bucket_count() < RecordIdList.size()) {
    ridByRow_.reserve(RecordIdList.size());
    ridById_.reserve(RecordIdList.size());
  }
  for (; ridIndexed_ < RecordIdList.size(); ++ridIndexed_) {
    const TRecordIdRec& r = RecordIdList[ridIndexed_];
    const int pos = static_cast<int>(ridIndexed_);
    // The first registration of a frame and row wins. The row number is turned into a double so
    // that both indexes can use the same key type.
    ridByRow_.try_emplace({r.FrameNo, static_cast<double>(r.RowNo)}, pos);
    ridById_.try_emplace({r.FrameNo, r.RecordId}, pos);
  }
}

// Row to id; GetParentRowNo goes the other way. Both return 0 when the pair is not registered.
double TStoreData::GetParentDocId(int FrameNo, int RowNo) const {
  SyncRecordIndex();
  auto it = ridByRow_.find({FrameNo, static_cast<double>(RowNo)});
  return it == ridByRow_.end() ? 0 : RecordIdList[it->second].RecordId;
}

int TStoreData::GetParentRowNo(int FrameNo, double RecordId) const {
  SyncRecordIndex();
  auto it = ridById_.find({FrameNo, RecordId});
  return it == ridById_.end() ? 0 : RecordIdList[it->second].RowNo;
}

void TStoreData::SetParentDocId(std::string_view pTableName, int FrameNo) {
  const std::string want = wyv::LowerCase(wyv::TrimView(pTableName));
  for (const auto& r : RecordIdList) {
    if (wyv::LowerCase(wyv::TrimView(r.TableName)) != want) continue;
    // The id is copied first and the loop left right after the addition, because AddRecordId grows
    // the very list being walked. If the frame already has a row 1, lookups keep its earlier id.
    double id = r.RecordId;
    AddRecordId(FrameNo, 1, id, std::string(pTableName));
    return;
  }
}

// ------------------------------------------------------------ rows

// Asked once per entry of a load: the frame's text is made on the stack.
int TStoreData::SubFrameIndex(int FrameNo) const {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, FrameNo);
  const std::string_view f(buf, static_cast<std::size_t>(r.ptr - buf));
  // The position found also serves SubFramesParent, which runs parallel to this list:
  // ParentFrameOf reads the parent there.
  for (int i = 0; i < SubFrames.Count(); ++i)
    if (wyv::TrimView(SubFrames[i]) == f) return i;
  return -1;
}

void TStoreData::ReserveEntries(std::size_t more) {
  const std::size_t need = FieldList_.size() + more;
  // Grows by at least half or to double the capacity, so that many small reservations do not each
  // move the list: 100 entries with capacity 100 and 20 more give the larger of 180 and 200.
  if (need > FieldList_.capacity()) FieldList_.reserve(std::max(need + need / 2, 2 * FieldList_.capacity()));
}

int TStoreData::ParentFrameOf(int FrameNo) const {
  int v = SubFrameIndex(FrameNo);
  // Returns 0 for a frame that is not a sub-frame, has no parent listed, or whose parent text is
  // not a number.
  if (v < 0 || v >= SubFramesParent.Count()) return 0;
  int p = 0;
  return wyv::TryStrToInt(wyv::TrimView(SubFramesParent[v]), p) ? p : 0;
}

// Gives the highest row number, not a count: rows 1 and 3 give 3. Negative row numbers have no
// effect.
int TStoreData::GetRowCount(int FrameNo) const {
  int n = 0;
  for (const auto& e : FieldList_)
    if (e.FrameNo == FrameNo && e.RowNo > n) n = e.RowNo;
  return n;
}

int TStoreData::RowCount(int FrameNo) const {
  // Frames are numbered from 1 but stored from 0. An unknown frame has no rows.
  if (!structdef || FrameNo < 1 || FrameNo > static_cast<int>(structdef->frames.size())) return 0;
  const TFrm& fr = *structdef->frames[FrameNo - 1];
  int best = 0;
  for (int k = fr.StartIndex; k < fr.StartIndex + fr.FieldCount &&
                              k < static_cast<int>(structdef->flds.size());
       ++k) {
    const TFld& f = *structdef->flds[k];
    int c = 0;
    // Counts the entries of one field with a row number of 0 or more; the fullest field of the
    // frame decides. Rows 1 and 3 give 2, where GetRowCount gives 3. The result depends on
    // DataRows being current.
    for (int i : f.DataRows)
      if (i >= 0 && i < static_cast<int>(FieldList_.size()) && FieldList_[i].RowNo >= 0) ++c;
    best = std::max(best, c);
  }
  return best;
}

void TStoreData::SetParentRowNo(std::string_view FieldName, int RowNo, int ParentRowNo) {
  int i = GetFieldIndex(FieldName, RowNo);
  if (i >= 0) FieldList_[i].ParentRowNo = ParentRowNo;
}

void TStoreData::InsertRow(int FrameNo, int RowNo) {
  bool moved = false;
  for (auto& e : FieldList_) {
    // Makes room at RowNo: with rows 1 to 3 an insert at 2 leaves 1, 3 and 4. No entry is made for
    // the new row, and DataRows stays right because list positions do not move.
    if (e.FrameNo == FrameNo && e.RowNo >= RowNo) {
      ++e.RowNo;
      moved = true;
    }
  }
  // Past the last row there is nothing to shift and nothing is logged here; the row is logged when
  // NewEntry stores its first grid value.
  if (!moved) return;
  MarkStale();
  LogInsertedRow(FrameNo, RowNo);
}

void TStoreData::LogInsertedRow(int FrameNo, int RowNo) {
  TGeneralFunctions* g = gf();
  // The log is kept only in service mode, and not for row -1 or during a dependent call.
  if (!g || !g->IsService || RowNo == -1 || depCall) return;
  InsLog& c = insLog_[FrameNo];
  // Nobody changed the frame's text since: the other fields of a row just
  // logged need nothing, a new row is appended without a search.
  if (c.k >= 0 && c.k < ins_del_rows.Count() && ins_del_rows[c.k].size() == c.len) {
    if (c.last == RowNo || c.rows.count(RowNo)) {
      c.last = RowNo;
      return;
    }
    std::string& entry = ins_del_rows[c.k];
    // Builds the "DC2=" head on the stack to compare it with the start of the remembered line. An
    // equal length alone does not prove that the line still belongs to this frame.
    char buf[24] = {'D', 'C'};
    char* const head = std::to_chars(buf + 2, buf + sizeof buf - 1, FrameNo).ptr;
    *head = '=';
    // Still the frame's own line (the list may have been rearranged).
    if (entry.compare(0, static_cast<std::size_t>(head + 1 - buf), buf, static_cast<std::size_t>(head + 1 - buf)) == 0) {
      entry += 'i';
      entry += IntText(RowNo);
      entry += ',';
      c.rows.insert(RowNo);
      c.len = entry.size();
      c.last = RowNo;
      return;
    }
  }
  const std::string name = "DC" + IntText(FrameNo);
  const std::string item = "i" + IntText(RowNo) + ",";
  // The slow path: finds the frame's line by name, or starts one. A line reads "DC2=i1,i4," for
  // frame 2 with rows 1 and 4 inserted.
  int k = ins_del_rows.IndexOfName(name);
  c.k = k;
  if (k < 0) {
    c.k = ins_del_rows.Add(name + "=" + item);
    c.rows.clear();
    c.rows.insert(RowNo);
    c.len = name.size() + 1 + item.size();
    c.last = RowNo;
    return;
  }
  std::string& entry = ins_del_rows[k];
  // The rows logged so far, read again when someone else changed the text.
  if (c.len != entry.size()) {
    c.rows.clear();
    std::string_view v = std::string_view(entry).substr(name.size() + 1);
    for (std::size_t p = 0; p < v.size();) {
      std::size_t q = v.find(',', p);
      if (q == std::string_view::npos) q = v.size();
      int r = 0;
      // Only items of the form "i" and a number count as logged rows; other items are passed over
      // and stay in the text.
      if (q > p + 1 && v[p] == 'i' && wyv::TryStrToInt(v.substr(p + 1, q - p - 1), r)) c.rows.insert(r);
      p = q + 1;
    }
  }
  c.last = RowNo;
  if (c.rows.count(RowNo)) {
    c.len = entry.size();
    return;
  }
  entry += item;
  c.rows.insert(RowNo);
  c.len = entry.size();
}

void TStoreData::LogDeletedRecordId(const std::string& RecordId, int FrameNo) {
  const std::string name = "DC" + IntText(FrameNo);
  int k = subgrid_del_recid_list.IndexOfName(name);
  if (k < 0) {
    subgrid_del_recid_list.Add(name + "=" + RecordId + ",");
    return;
  }
  std::string& entry = subgrid_del_recid_list[k];
  const std::string_view v = std::string_view(entry).substr(name.size() + 1);
  // The id is searched for with its commas, so 5 is not found in "15,27,". The first id has no
  // comma before it and needs the separate test at the start.
  if (v.rfind(RecordId + ",", 0) == 0 || v.find("," + RecordId + ",") != std::string_view::npos) return;
  entry += RecordId + ",";
}

int TStoreData::GetSubFormLastRow(int FrameNo, int ParentRowNo) const {
  int n = 0;
  for (const auto& e : FieldList_)
    if (e.FrameNo == FrameNo && e.ParentRowNo == ParentRowNo && e.RowNo > n) n = e.RowNo;
  return n;
}

int TStoreData::GetSubFormRowCount(int FrameNo, int ParentRowNo) const {
  int count = 0, last = 0;
  for (const auto& e : FieldList_) {
    if (e.FrameNo != FrameNo || e.ParentRowNo != ParentRowNo || e.RowNo < 0) continue;
    // A row has one entry per field, so it is counted only when its number rises above the last
    // one: 1, 1, 2, 4 gives 3. This needs the entries of a parent in ascending row order, as
    // CompareFieldRecs leaves them.
    if (e.RowNo > last) {
      last = e.RowNo;
      ++count;
    }
  }
  return count;
}
