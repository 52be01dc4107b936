// TMDMap: the posting maps of a structure. Each map carries values of a saved
// transaction into one master row of another table, selected by key values
// of the transaction: it adds, takes off, keeps the highest or lowest value,
// counts transactions, or replaces a value. Submit, SubmitOnApprove and
// DeleteRow only collect pending postings; DoUpdate writes them, and only a
// DoUpdate that ran to its end clears them.
// Retries: DoUpdate spreads tree postings to their parents afresh each time,
// so a retried DoUpdate posts every leaf and parent once. A Submit that
// follows one whose DoUpdate did not succeed starts from the pending list as
// it stood before that one (a host's retry of the whole save collects once,
// and the reversals of earlier row deletes stay). Postings pending for one
// record are dropped when the map collects for another (Record).
// Names that reach SQL (tables, schemas, key, target, source and tree
// columns) are checked as identifiers when a map is read; key values are
// bound as parameters. DoUpdate runs in the caller's open transaction, or in
// one of its own when none is open.
// Ownership: the map owns its definitions, pending postings and datasets;
// it holds the structure without owning it. One owner, one thread.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/uStringList.h"
#include "data/uXDS.h"
#include "storage/uStorageError.h"

class TStructDef;
class TDBManager;
class TGeneralFunctions;

// True when the open result of x has the column (any letter case), also
// when it holds no row.
bool HasColumn(const TXDS& x, std::string_view name);

// What the data source answers for one field at one row.
struct TFieldData {
  std::string Value;
  std::string OldValue;
  std::string datatype;
  std::string table;
  double id = 0;
  double oldid = 0;
};

// One posting map. target entries are a mark and a column ("@" key, "+"
// add, "-" less, ">" highest, "<" lowest, "*" replace); source, decs and the
// letters of TargetTypes run parallel to them.
struct TDef {
  std::string Transid;
  std::string Table;
  std::string ControlField;
  std::string TargetTypes;
  std::string TreeTable;
  std::string TreeLink;
  std::string CompanyName;
  std::vector<std::string> target;
  std::vector<std::string> source;
  std::vector<int> decs;
  int SourceFrame = 1;
  bool Append = false;
  bool Tree = false;
  bool InitOnDel = false;
  bool PostOnApprove = false;
  bool PostOnReject = false;
  char TypeOf(std::size_t i) const { return i < TargetTypes.size() ? TargetTypes[i] : 'c'; }
};

// One key term of a master row's link, bound when the row is read or written.
struct TKeyTerm {
  std::string column;
  std::string value;
  char type = 'c';
};

// One pending posting into one master row.
struct TData {
  std::string SQLString;  // the link: table + " where " + condition (as text: key and trace only)
  std::string table;      // the qualified, lower-cased table of the link
  std::vector<TKeyTerm> keys;
  std::string TargetTypes;
  std::vector<std::string> target, source, value;
  std::vector<int> decs;
  bool Append = false;
  bool NoChange = false;
  bool Positive = true;
  const TDef* def = nullptr;
  char TypeOf(std::size_t i) const { return i < TargetTypes.size() ? TargetTypes[i] : 'c'; }
};

class TMDMap {
 public:
  using TGetFieldData = std::function<void(const std::string&, int, TFieldData*)>;
  using TGetRowcount = std::function<int(int)>;

  TMDMap();
  ~TMDMap();
  TMDMap(const TMDMap&) = delete;
  TMDMap& operator=(const TMDMap&) = delete;

  TGetFieldData GetFieldData;
  TGetRowcount GetRowCount;
  bool NewTrans = true;
  std::string CompanyName;
  std::string WorkFlow;  // "approve", "reject" or empty
  bool SetInitOld = true;
  bool HasWorkFlow = false;
  // The record the owner collects for (its id; empty for a new one), set
  // before each collecting call.
  std::string Record;

  // Reads the mdmap nodes of the structure (adds to what was read before).
  // A node that fails is traced "LoadDef - " + message and passed over.
  void LoadDef(TStructDef* pStruct);
  const std::vector<std::unique_ptr<TDef>>& GetDefList() const { return defs; }
  void ShowDefList();

  void Submit(std::string_view Transid, bool Delete);
  void SubmitOnApprove(std::string_view transid, bool Delete);
  void DeleteRow(std::string_view transid, int FrameNo, int RowNo);
  void DoUpdate();
  void ShowDataList(int i);
  void ClearDataList() {
    datalist.clear();
    before_.clear();
    collected_ = false;
  }
  const std::vector<std::unique_ptr<TData>>& DataList() const { return datalist; }
  // The statements of the last DoUpdate (for traces and checks).
  std::vector<std::string> LastSql;

 private:
  TDBManager* dbm() const;
  TGeneralFunctions* gf() const;
  void Trace(const std::string& s) const;
  void CheckName(std::string_view name) const;
  void ReadFieldMap(pugi::xml_node map);
  void ReadMapScript(const std::vector<std::string>& lines, pugi::xml_node map);
  void ReadMapLine(TDef& d, const std::string& line);
  void SetTargetTypes(TDef& d);
  char GetTargetType(const std::string& table, const std::string& column);
  std::string GetSchemaPrefix(const std::string& transid);
  int GetSourceFrame(const std::string& op, const std::string& detail, const std::string& search,
                     const std::string& control);
  void Collect(std::string_view Transid, bool Delete, bool approveOnly);
  bool MakeLinks(const TDef& d, int row, TData& link, TData& oldlink);
  void GetLinkValue(const std::string& source, char type, int row, std::string& nv, std::string& ov);
  std::string SQLValue(const std::string& text, char type) const;
  void PostRow(const TDef& d, const TData& link, int row);
  int FindColumn(TData& p, const TDef& d, std::size_t i);
  void AddRowValues(TData& p, const TDef& d, int row);
  void ReverseRowValues(TData& p, const TDef& d, int row);
  double CompareValues(const std::string& a, const std::string& b, char t) const;
  std::string Fixed(double v, int decs) const;
  double Num(const std::string& s) const;
  void ForRecord();
  void ShowPosting(const TData& p);
  void PostToParents(std::vector<std::unique_ptr<TData>>& list, TData& leaf);
  std::vector<std::string> LoadParents(const TDef& d, const std::string& keyvalue);
  void WritePosting(TData& p, bool again = false);
  void Bind(TXDS& x, const TData& p, int first);
  std::string Condition(const TData& p, int first) const;

  std::vector<std::unique_ptr<TDef>> defs;
  std::vector<std::unique_ptr<TData>> datalist;  // leaves only: parents are derived in DoUpdate
  std::vector<std::unique_ptr<TData>> before_;  // datalist before the last Submit
  bool collected_ = false;  // a Submit ran and no DoUpdate succeeded since
  std::string pendingFor_;  // the Record of the pending postings
  TFieldData FieldData;
  bool positive = true;
  bool ControlChanged = false;
  bool LinkChanged = false;
  bool InitOld = false;
  TStructDef* sdef = nullptr;
  std::unique_ptr<TXDS> QUAL, QUA, QTree, QMaxMin, w;
};
