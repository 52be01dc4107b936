// TStoreData: one transaction of one transaction structure held as a flat
// list of field entries (table, field, row), written into the structure's
// tables with record ids and parent links, loaded back, deleted or
// cancelled. The business evaluator reads it through IStoreData.
// Ownership: the store owns its entries, lists and dataset handles; it holds
// the structure, its provider and the session's connection without owning
// them. Handles into FieldList are positions; a reference into it is valid
// until the next add or sort. Thread rules: one store per request thread.
// Transactions: StoreTrans, DeleteTrans and CancelTrans run inside the
// caller's database transaction when one is open (the caller commits or
// rolls back); with none open, each runs in one of its own, committed on
// success and rolled back on any failure.
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "business/uStoreDataIntf.h"
#include "common/uStringList.h"
#include "data/uXDS.h"
#include "storage/uMDMap.h"
#include "storage/uStorageError.h"
#include "structure/uStructDef.h"

class TDBManager;
class TEVAL;
class TGeneralFunctions;

// One row-map entry (grid row, page row, stored row, parent page row).
struct TRowRec {
  int FrmNo = 0;
  int SgRow = 0;
  int PgRow = 0;
  int SdRow = 0;
  int PPgRow = 0;
};

// One record written by a save or read by a load: which frame row it holds.
struct TRecordIdRec {
  int FrameNo = 0;
  int RowNo = 0;
  double RecordId = 0;
  std::string TableName;
};

// Record ids as SQL and list text: whole digits, never an exponent.
std::string RecordIdText(double id);

class TStoreData : public IStoreData {
 public:
  using TRefreshAutoGen = std::function<std::string(TXDS&, const std::string&, const std::string&)>;
  using TRefreshCurrencyFld = std::function<void(TFld*)>;

  // Binds the store to the structure and sets the transaction type (which
  // makes the dataset handles and checks the structure's names; an empty
  // type makes none). Raises EDatabaseError for a name that is no SQL
  // identifier.
  TStoreData(TStructDef* Sdef, std::string_view pTransid);
  ~TStoreData() override;
  TStoreData(const TStoreData&) = delete;
  TStoreData& operator=(const TStoreData&) = delete;

  // ---- properties
  const std::string& TransType() const { return fTransType; }
  virtual void SetTransType(std::string_view Value);
  const std::string& CompanyName() const { return fCompanyName; }
  void SetCompanyName(std::string_view Value);
  const std::string& PrimaryTableName() const { return fPrimaryTableName; }
  virtual void SetPrimaryTableName(std::string_view Value);
  int siteno() const { return fsiteno; }
  void SetSiteNo(int Value);
  bool TrackChanges = false;
  bool HasDatasets() const { return ModTable != nullptr; }
  // The session context: the manager's, or the store's own for a structure
  // read without a provider (in-memory work).
  TGeneralFunctions* gf() const;

  // ---- IStoreData
  std::vector<TFieldRec>& FieldList() override { return FieldList_; }
  int GetFieldIndex(std::string_view FieldName, int RowNo) const override;
  std::string GetFieldValue(std::string_view FieldName, int RowNo) const override;
  std::string GetOldValue(std::string_view FieldName, int RowNo) const override;
  int GetRowCount(int FrameNo) const override;
  void SubmitValue(std::string_view FieldName, int RowNo, std::string_view Value,
                   std::string_view OldValue, double IdValue, double OldIdValue,
                   double Recordid) override;
  double GetParentDocId(int FrameNo, int RowNo) const override;
  double GetPublicSourceId() const override { return PublicSourceId; }
  const TStoreStructField* GetStructField(std::string_view FieldName) const override;
  void RefreshPickList(std::string_view) override {}
  double GetLastSavedRecordId() const override { return LastSavedRecordId; }
  std::string GetTransType() const override { return fTransType; }
  const TStructDef* GetStructDef() const override { return structdef; }

  // ---- field list
  void SetFieldValue(std::string_view FieldName, std::string_view DataType,
                     std::string_view TableName, std::string_view Value, std::string_view OldValue,
                     int RowNo, double IdValue, double OldIdValue, int FrameNo, double Recordid,
                     bool SourceKey);
  void DirectSubmitValue(TFld* fld, std::string_view Value, std::string_view OldValue, int RowNo,
                         double IdValue, double OldIdValue, double RecordId);
  void SetRecFieldValue(std::string_view FieldName, std::string_view DataType,
                        std::string_view TableName, std::string_view Value,
                        std::string_view OldValue, int RowNo, double IdValue, double OldIdValue,
                        int FrameNo, double RecordId, bool SourceKey);
  void SubmitValue(TFld* fp, std::string_view FieldName, int RowNo, std::string_view Value,
                   std::string_view OldValue, double IdValue, double OldIdValue, double Recordid);
  int GetTableFieldIndex(std::string_view FieldName, std::string_view pTableName, int RowNo) const;
  int GetRecIndex(std::string_view FieldName, std::string_view pTableName, double RecordId) const;
  int GetFieldFirstIndex(std::string_view FieldName) const;
  TFieldRec* GetFieldRec(std::string_view FieldName, int RowNo);
  TFieldRec* GetFieldRec(const TFld* fld, int RowNo);
  void GetFieldData(std::string_view FieldName, int RowNo, TFieldData* FieldData) const;
  // Save order (class, table ordinal, row, record id) and frame order
  // (frame, row, order number): -1, 0 or 1.
  static int CompareSaveRecs(const TFieldRec& a, const TFieldRec& b);
  static int CompareFieldRecs(const TFieldRec& a, const TFieldRec& b);
  // Sorts FieldList stably by cmp (CompareSaveRecs or CompareFieldRecs);
  // AfterSort is the caller's.
  void SortList(int (*cmp)(const TFieldRec&, const TFieldRec&));
  void AfterSort();
  void ClearDataRows();
  void ClearFieldList();
  void ClearRowList() {
    RowList.clear();
    rowRec_ = -1;
  }
  double GetRowRecordId(int FrameNo, int RowNo) const;
  double GetTableRecordId(std::string_view TableName) const;
  void CheckCurrencyDecimals(std::string_view Value);
  bool IsEmptyDate(std::string_view S) const;
  void ShowProgress(const std::string& CStr) const {
    if (ProgressBar) ProgressBar(CStr);
  }
  void FreeDataSets();
  // True when a stored field's value differs from its old value (numbers
  // compared as numbers). Raises the conversion error for a number field
  // whose value or old value is no number.
  bool IsTransChanged();
  void InitRecordIds();
  void SetRecid(double rid);
  // Appends an empty row of every field of the frame after its last row.
  void AddGridRow(int FrameNo);
  // Opens row Row of the frame: that row and those after it move down, as
  // do the sub-rows under them; deleted rows stay.
  void InsertFrameRow(int FrameNo, int Row);
  // Breakup rows: the rows of sub-frame FrameNo under parent row Rowno.
  double GetBreakupCumilation(int FrameNo, int Rowno, std::string_view Fieldname);
  void AddSubFormIdElement(int FrameNo, int Rowno, std::string_view Fieldname, std::string_view DataType,
                           std::string_view Value, double IdValue, bool SourceKey);
  bool CheckIdFieldChanged(int FrameNo, int Rowno, std::string_view idField, std::string_view value,
                           double idvalue, bool Sourcekey) const;
  void DeleteSubFormBreakup(int FrameNo, int Rowno);
  int GetRowParentRowNo(int FrameNo, int RowNo) const;

  // ---- row map (RowList): grid, page, stored and parent-page rows of the
  // frames' grid rows. Converters answer -1 and GetSubRowCount 0 for an
  // unknown row. An insert at a list position past the end raises
  // EDatabaseError before anything moves.
  void AddRowRec(int FrmNo, int SgRow, int PgRow, int SdRow, int PPgRow);
  void InsertRowRec(int FrmNo, int SgRow, int PgRow, int SdRow, int PPgRow);
  void AddStaticRowRec(int FrmNo, int SgRow);
  void InsertStaticRowRec(int FrmNo, int SgRow);
  void SetRowRec(int FrmNo, int SgRow, int PgRow, int SdRow, int PPgRow);
  void DeleteRowRec(int FrmNo, int SgRow);
  void DelRowRecWithSdRow(int FrmNo, int SdRow);
  void DeleteRowList(int FrmNo);
  int Sg2Pg(int FrmNo, int SgRow) const;
  int Sg2Sd(int FrmNo, int SgRow) const;
  int Pg2Sg(int FrmNo, int PgRow) const;
  int Pg2Sd(int FrmNo, int PgRow) const;
  int Sd2Sg(int FrmNo, int SdRow) const;
  int Sd2Pg(int FrmNo, int SdRow) const;
  int PrPg2Sd(int FrmNo, int PPgRow, int PgRow) const;
  int GetSubRowCount(int FrmNo, int PPgRow) const;
  // The record the last add, insert or set made or changed; null after a
  // delete or when there is none.
  TRowRec* RowRec();

  // ---- save
  // Writes every frame row into its table (new records with ids from
  // Gen_id, existing ones updated under their ids), deletes the records of
  // removed rows and collects the postings of MDMap. Raises EDatabaseError
  // with the refusal's message before anything is written, or passes a
  // statement's error on (its own transaction rolled back). The store keeps
  // its new order and record-id entries; EndSave is the host's next call.
  virtual void StoreTrans();
  void StoreChildTrans(std::string_view pMapName, double pSourceId, double pSrcPrimaryId);
  void RemoveDeletedRows();

  // ---- load
  // Empties the store and reads the transaction of the primary record id
  // (with ChildTrans: of that source id and MapName), one query per table
  // block. Raises EDatabaseError "Unable to load. SQL : ..." or "Data
  // stored in <table> is improper. Cannot load transaction"; the structure's
  // fields are back in frame order either way.
  void LoadTrans(double RecordId);
  void LoadChildTrans(std::string_view pMapName, double pSourceId);
  std::string GetValueFromTable(int RowNo);
  void LoadNoSaveFields(int frame);
  // The load for web clients: whole rows of each table in frame order, each
  // value also registered in Parser (which must be assigned: EDatabaseError
  // "Parser not assigned for web load" before anything is cleared). The
  // frames of calculated and component fields go into NoSaveFldDcs.
  void LoadTransForWeb(double RecordId);
  // 1 when the frame holds a live row, else 0.
  int RowCountForWeb(int FrameNo) const;
  TEVAL* Parser = nullptr;  // not owned
  TStringList NoSaveFldDcs;
  // The statement the last block of a load ran (for traces and checks).
  std::string LastLoadSql;
  std::vector<std::string> LoadSqls;  // every block statement of the last load

  // ---- delete, cancel, end of save
  // Row removal in memory: the rows are marked (RowNo -1) for the next save
  // and logged in ins_del_rows / subgrid_del_recid_list.
  void DeleteRow(int FrameNo, int Row);
  void DeleteRow(int FrameNo, int Row, bool init);
  void DeleteSubFormRow(int FrameNo, int ParentRow, int Row);
  std::string CanDeleteTrans() const;
  // Delete every table's rows of the loaded transaction / mark them
  // cancelled with the remarks. Refusals raise EDatabaseError with their
  // message; a failing statement raises (a cancel: "Error in cancellation. "
  // + CR + the message) and its own transaction rolls back.
  virtual void DeleteTrans(double RecordId);
  virtual void CancelTrans(std::string_view Rem);
  // Old values become the current ones, removed rows are dropped and every
  // entry takes its record's id; a new transaction's primary id goes to 0.
  void EndSave();
  void UpdateNonGridRecordId();

  // ---- record ids, parents and rows
  void SetParentDocId(std::string_view TableName, int FrameNo);
  int GetParentRowNo(int FrameNo, double RecordId) const;
  int RowCount(int FrameNo) const;
  void SetParentRowNo(std::string_view FieldName, int RowNo, int ParentRowNo);
  void InsertRow(int FrameNo, int RowNo);
  void LogInsertedRow(int FrameNo, int RowNo);
  void LogDeletedRecordId(const std::string& RecordId, int FrameNo);
  int GetSubFormLastRow(int FrameNo, int ParentRowNo) const;
  int GetSubFormRowCount(int FrameNo, int ParentRowNo) const;
  // The fixed-width text of record-id entry i: frame (3), row (5), id
  // (MaxRecid), table.
  std::string RecordIdEntryText(std::size_t i) const;

  // ---- services of automatic numbering, images, trees and exchange.
  // Those past their "nothing to do" checks refuse with EDatabaseError
  // naming themselves, so a structure that needs them fails instead of
  // saving without them.
  bool HasOutboundExchange(std::string_view TransType);

  // ---- stored images of image-list fields (none while VlxImagePath or
  // the structure's HasImgPath sends images elsewhere)
  // Deletes the image rows of names taken off a row since load, then those
  // of rows deleted since load.
  void DeleteImages();
  void DeleteRemovedRowImages();
  // Stores the files that entry Index names (below ImgPath; other names are
  // skipped with a trace line) in its field's image table.
  void SaveImageFiles(int Index);
  static std::string GetImageFileNames(std::string_view Value);
  static int CountAtSigns(std::string_view Value);

  // ---- automatic numbering
  // The counter rows of the transaction type: AutogenFields, Prefixes,
  // PrefixFields, Autogentransid and AutoGenVals, one entry per row, the
  // active row of a field first. Loaded once (from the cache files of a
  // session that is not a service when they exist).
  void LoadAutoGenFields();
  // The next number of an automatic-number field, or "" when the field has
  // no counter row. OnlyGet previews (no lock, no change). Otherwise the
  // counter row is read under a row lock and advanced in the open
  // transaction (one of its own when none is open); with deferred numbering
  // a temporary number is answered and a record added to AutoGenData.
  std::string GetLastNo(std::string_view FieldName, bool OnlyGet);
  std::string GetUserActivePrefix(std::string_view transid, std::string_view fieldname);
  std::string GetActivePrefix(std::string_view transid, std::string_view fieldname);
  std::string GetPrefixFieldValue(const std::string& FieldName, const std::string& PrefixText,
                                  const std::string& TransId, bool OnlyGet, int NoOfDigits);
  // Makes Prefix the active counter row of the field and the user's own
  // prefix, in one transaction.
  void SetPrefix(std::string_view Transid, std::string_view FieldName, std::string_view Prefix);
  void NoAutoGen(std::string_view FieldName);
  void RemoveNoAutoGen(std::string_view FieldName);
  // Before each post of a new transaction's row: replaces automatic numbers
  // already stored in the table, up to ten passes.
  void ModTableBeforePost(TXDS& x);
  void SetAutoGenRecordId(int RowNo);
  TStringList Autogentransid;
  // The structure's tree tables: "add" gives the saved record its parent's
  // ancestors (replacing its earlier ones), any other action deletes its
  // links.
  void UpdateTreeLinks(std::string_view Op);
  // One packet per target site of "sendtosite": op 0 save, 1 delete, 2
  // cancel.
  void SendToSites(int op);
  // The record's pending outbound row: updated when one is unsent, else
  // written. A failure is logged, unless it ended the transaction.
  void InsertinOutboundTable(std::string_view TransType, double RecordId);
  // Appends source and one line per entry (name, frame, row, record id,
  // value and the definition's rows) to "slist.txt" of the working folder.
  void SaveList(std::string_view source);

  // ---- change history
  // The memo layout: MakeList adds the save's block to tracklist,
  // SaveHistoryToTable writes it before the stored text and empties
  // tracklist only when the write succeeded (a retry writes it once). The
  // block belongs to one attempt of the save: a MakeList run again before
  // the block was written or EndSave ran (the save failed and is tried
  // again on the same store) replaces the lines the earlier one added. The
  // per-field layout: PrepareHistoryDetails. Both lock the primary row of
  // an existing record before they read its highest modno, so that two
  // saves of one record each add their own numbered block.
  void MakeList(bool TransDeleted);
  void AddFieldChange(int Index);
  void SaveHistoryToTable(bool TransDeleted);
  void PrepareHistoryDetails(bool TransDeleted);
  void WriteHistoryRow(int Index, int ModNo, bool TransDeleted);
  void SaveCancelHistory(bool UseFieldTable, std::string_view Remarks);
  // A detail store writes its history groups into its master's list; the
  // master writes them. The list stays the master's.
  void SetChildTrackListToParent(TStringList& cTrackList);
  // The history text being built: the master's list for a detail store.
  TStringList& Track() { return parentTrack_ ? *parentTrack_ : tracklist; }
  // lock: a locking read (MariaDB, whose plain reads answer the
  // transaction's first snapshot).
  int GetLastModNo(double RecordId, bool lock = false);

  // ---- public fields (the host sets the inputs before an operation)
  TStringList tracklist;
  std::string Parent_Row_Field_Caption;
  std::string Attachment_files;
  bool GridDc_Attach = false;
  bool HasWorkFlow = false;
  std::string tosites;
  std::string SendTransid;
  std::string SyncAction;
  pConnection connection = nullptr;
  double LastSavedRecordId = 0;
  std::vector<TRecordIdRec> RecordIdList;
  std::string MapName;
  TMDMap* MDMap = nullptr;  // the structure's posting maps; not owned
  double SourceId = 0;
  double PublicSourceId = 0;
  bool ChildTrans = false;
  bool EntryDocLoaded = false;
  std::function<void(const std::string&)> ProgressBar;
  std::string ControlField;
  int Approval = 0;
  int ApprovalNo = 0;
  std::string ApprovalStatus;
  int MaxApproved = 0;
  bool ApprovalDefined = false;
  std::string UserName;
  TStringList SubFrames;
  TStringList SubFramesParent;
  std::string ChildDoc = "F";
  std::string DeleteControl;
  bool IsTransidDefined = false;
  bool Cancelled = false;
  bool Deleted = false;
  std::string CancelRemarks;
  bool IsCancelDefined = false;
  TStringList StatusidFieldList, StatusflagFieldList, StatusidValuelist;
  int FieldOrder = 0;
  std::string ModifiedOn;
  std::string CreatedOn, CreatedBy, SUserName, SSiteNo, SModifiedOn;
  double MapParentRecordId = 0;
  TStringList AutogenFields, Prefixes, PrefixFields, AutoGenVals;
  std::string NoAutoGenStr;
  std::string NoChange;
  mutable double LastIdValue = 0;
  bool NewTrans = false;
  bool UndoAmendment = false;
  bool DataValidate = true;
  bool DataClosed = false;
  std::string tables;
  TStringList TrackFieldsList;
  bool DetailStruct = false;
  double MasterRecord = 0;
  double SecondaryRecord = 0;
  std::string DetailTableName;
  TStructDef* structdef = nullptr;
  TRefreshAutoGen RefreshAutoGen;
  std::vector<TRowRec> RowList;
  TStringList ins_del_rows;
  TStringList subgrid_del_recid_list;
  std::string ImgPath;
  bool IsFromVdx = false;
  double timezone_diff = 0;
  std::string VlxImagePath;
  bool webdata = false;
  bool ClientNotify = false;
  int ParentControl = 0;
  TRefreshCurrencyFld RefreshCurrencyFld;
  bool CancelledTrans = false;
  bool depCall = false;
  std::string ParentRowDefined;
  bool HasSendToSite = false;
  bool IsCreatedOnDefined = false, IsModifiedOnDefined = false, IsUserNameDefined = false;
  bool IsSiteNoDefined = false, IsMapNameDefined = false, IsInsertToOutbound = false;

 protected:
  virtual void InitNewRecord();
  virtual void WriteFrameRecord(int Index);

  std::string TableName;
  std::unique_ptr<TXDS> ModTable;
  double NewRecId = 0;
  double PrimaryTableId = 0;
  TFld* fld = nullptr;

 public:
  // The primary record id of the loaded or saved transaction.
  double GetPrimaryTableId() const { return PrimaryTableId; }
  void SetPrimaryTableId(double id) { PrimaryTableId = id; }

 private:
  TDBManager* dbm() const;
  void Trace(const std::string& s) const;
  void TraceValue(const TFieldRec& e, const std::string& value) const;
  void CheckNames() const;
  void CheckName(std::string_view name) const;
  // Locks the primary row of the saved record before its history is read
  // (nothing for a new record or on Access); answers whether the history's
  // reads must lock as well.
  bool LockForHistory();
  std::string Table(std::string_view t) const;  // CompanyName + t, as this connection needs it
  bool LowerNames() const;
  void InOwnTransaction(const std::function<void()>& fn);
  void FinishRecord(int R, const std::string& L);
  void SubmitOwnColumn(int Index);
  int FieldIndexAt(std::string_view FieldName, int RowNo) const { return GetFieldIndex(FieldName, RowNo); }
  void AddRecordId(int FrameNo, int RowNo, double id, const std::string& table);
  void FillFramesWithoutRecord();
  void LoadBlock(std::size_t& i);
  void LoadIntoDataSet(std::size_t Index);
  void LoadIntoDataSetForWeb(const TFrm& frm);
  void StartLoad(double RecordId);
  void RunLoadQuery(const std::string& sql, const std::function<void(TXDS&)>& readFirst);
  // What every entry of one field shares, whatever its row: worked out once
  // per column of a load, or for each single write.
  struct EntryShape {
    std::string_view name;  // the field's name as the caller spells it
    std::string type;       // its type letters in lower case
    std::string table;      // its table in upper case
    int frame = 0;
    char primary = 'b';
    bool sourceKey = false;
    bool currencyDec = false;  // "vlxcurrencydec": its value sets decimals
    TFld* def = nullptr;
  };
  EntryShape ShapeOf(std::string_view FieldName, std::string type, std::string_view pTableName,
                     int FrameNo, bool SourceKey, TFld* def);
  // A new entry of shape s in row RowNo; v is the value already cleared of
  // a date before 1901. Answers its position.
  int NewEntry(const EntryShape& s, std::string&& v, std::string&& OldValue, int RowNo,
               double IdValue, double OldIdValue, double Recordid, bool lookup);
  // The value part of a write into entry idx; v is taken.
  void AssignValue(int idx, std::string_view type, std::string& v, bool added, double IdValue,
                   bool currencyDec);
  // A loaded column and the field it fills, found once per result.
  struct LoadColumn {
    EntryShape shape;
    int col = -1;        // its position in the result
    bool attach = false;  // "vlx_attach"
    bool number = false;  // type "n": read as a number's text
  };
  LoadColumn LoadColumnOf(TFld* f, int col);
  // The entry that column c of Q's current row makes in row R of record
  // rowid; -1 for none.
  int PutLoaded(const LoadColumn& c, TXDS& Q, int R, double rowid, bool keepEmptyNumber);
  std::string ReadLoadedValue(std::string_view text, int R, double& idv, bool keepEmptyNumber,
                              bool attach, bool number);
  double LoadedFloat(std::string_view text) const;
  char LoadedDecimalSeparator() const;
  // The frame and row whose insertion the running load logged last: the
  // other fields of that row need not ask again.
  std::pair<int, int> loadLogged_{0, 0};
  void WriteParentRecordId(int Index);
  int SubFrameIndex(int FrameNo) const;
  // Room for more entries. A load adds them block by block: each growth
  // leaves headroom, so the entries already made move as seldom as possible.
  void ReserveEntries(std::size_t more);
  int ParentFrameOf(int FrameNo) const;
  int ReadParentControl() const;
  void MarkStale() { indexStale_ = true; }
  void RebuildIndex() const;
  void IndexAdd(std::size_t pos) const;
  std::string ServerTimeText();
  std::string ShiftTime(const std::string& t) const;
  void CheckExported(const char* message) const;
  void DoDeleteRow(int FrameNo, int Row);
  void PointMap();
  std::string HistoryTable() const;
  bool IsTracked(const TFieldRec& e) const;
  bool IsAmendment() const;
  void AddDateLine();
  void LogDeletedRow(int FrameNo, int Row);

  int GetRowRecIndex(int FrmNo, int SgRow) const;
  void InsertAt(int FrmNo, const TRowRec& r, bool onlyGrid);
  int RowMapFind(int FrmNo, int TRowRec::*from, int value, int TRowRec::*to) const;
  void TraceRowRec(const char* what, int FrmNo,
                   std::initializer_list<std::pair<const char*, int>> rest) const;
  int rowRec_ = -1;

  std::unique_ptr<TGeneralFunctions> ownGf_;
  TStringList* parentTrack_ = nullptr;
  // The lines this store's last MakeList added to the history text, while
  // no write or EndSave has taken them: an attempt of the save that failed
  // before they were stored left them, and the next MakeList takes them out.
  std::vector<std::string> madeLines_;
  void MakeBlock();  // MakeList's block, added to Track()
  std::string upperIn_, upperOut_;  // the last table name and its upper case
  bool tracing_ = false;
  std::string fTransType;
  std::string fCompanyName;
  std::string fPrimaryTableName;
  int fsiteno = 0;
  std::string FirstTableName;
  bool first = false;
  std::string MasterTableName;
  double RecId = 0;
  double SourcePrimaryId = 0;
  std::vector<int> RowCountList;  // loaded rows per frame, at FrameNo - 1
  std::vector<TFieldRec> FieldList_;
  std::unique_ptr<TXDS> QSeq, QLockSeq, Qupdseq;
  TXDS& SeqDs(std::unique_ptr<TXDS>& d);
  TXDS& SeqWrite(std::string_view sql);
  std::optional<std::string> UserPrefix(std::string_view transid, std::string_view fieldname);
  std::string SeqTable() const;
  std::string TempNumber() const;
  void AddDeferred(const std::string& FieldName, const std::string& Prefix,
                   const std::string& MemNo, bool Active, const std::string& PrefixField);
  void CallRefresh(const std::string& FieldName, const std::string& Number);
  void OpenCounter(TXDS& q);
  bool CounterKind(const char* kind) const;
  std::unique_ptr<TXDS> work, DQLoad, DQLoadQualified, historytable, xtemp, qpkt, tlink, tparents;
  void SendToEachSite();
  bool ImagesKept() const;
  std::string ImageTable(std::string_view FieldName) const;
  void DeleteImageRow(const std::string& table, const std::string& name);
  void AddSendPacket(int SiteNo);
  double TreeParentKey(const TFieldRec& e) const;
  void AddTreeLinks(const std::string& TableName_, double ChildId, double ParentId);
  void DeleteTreeLinks(const std::string& TableName_, double ChildId);
  // the new-record probe of a table runs once per save
  std::unordered_map<std::string, std::unique_ptr<TXDS>> probes_;
  TXDS* probeForInit_ = nullptr;  // the columns a new record starts from
  std::map<int, std::string> lastSubText_;  // sub-frame -> removed sub-rows of the last DeleteRow

  // (lower-cased name, row) -> first position; with the table for the
  // table-keyed lookup. Rebuilt when marked stale.
  struct Key {
    std::string name;
    int row;
    bool operator==(const Key& o) const { return row == o.row && name == o.name; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::string>()(k.name) * 31 + static_cast<std::size_t>(k.row);
    }
  };
  // Open addressing: a lookup touches one group of slots, not a chain of
  // nodes, and a rebuild allocates nothing once the table is large enough.
  mutable boost::unordered_flat_map<Key, int, KeyHash> byName_, byTable_;
  mutable bool indexStale_ = true;
  // RecordIdList by (frame, row) and by (frame, id): first positions.
  struct PairHash {
    std::size_t operator()(const std::pair<int, double>& k) const {
      return std::hash<double>()(k.second) * 1000003u + static_cast<std::size_t>(k.first);
    }
  };
  mutable boost::unordered_flat_map<std::pair<int, double>, int, PairHash> ridByRow_, ridById_;
  mutable std::size_t ridIndexed_ = 0;
  void SyncRecordIndex() const;
  // Row numbers in ascending order; a load adds them in that order.
  struct LoggedRows {
    std::vector<int> v;
    bool count(int r) const { return std::binary_search(v.begin(), v.end(), r); }
    void insert(int r) {
      if (v.empty() || v.back() < r)
        v.push_back(r);
      else if (auto it = std::lower_bound(v.begin(), v.end(), r); *it != r)
        v.insert(it, r);
    }
    void clear() { v.clear(); }
  };
  struct InsLog {
    int k = -1;  // its entry in ins_del_rows
    std::size_t len = 0;
    LoggedRows rows;
    int last = -1;  // the row logged last, asked again for each of its fields
  };
  std::unordered_map<int, InsLog> insLog_;  // inserted rows per frame, as ins_del_rows holds them
  int PutValue(std::string_view FieldName, std::string_view DataType, std::string_view pTableName,
               std::string_view Value, std::string_view OldValue, int RowNo, double IdValue,
               double OldIdValue, int FrameNo, double Recordid, bool SourceKey, TFld* def, bool lookup);
  void ClearRecordIds();
  bool Tracing() const;
  mutable std::size_t indexed_ = 0;
};
