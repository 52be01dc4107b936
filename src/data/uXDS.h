// TXDS: the dataset handle through which every subsystem runs SQL on the
// project database and reads rows, with its field and parameter accessors
// TXField and TXParam. A handle is bound to one connection record and one
// session context, neither of which it owns; whoever creates a handle
// (usually through TDBManager::GetXDS) owns and destroys it.
// Thread rules: a handle belongs to one request thread; it takes no lock.
#pragma once

#include <cstdint>
#include <exception>
#include <type_traits>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/uGeneralFunctions.h"
#include "common/uStringList.h"
#include "data/uConnect.h"
#include "data/uDbBackend.h"

class TXDS;

// Raised for statement failures; what() is the server's primary message.
// A failure that came from the server keeps its SQLSTATE and native error
// code (wyv::DbError's sqlstate and errcode); the handle's own refusals
// carry neither.
class EXDSError : public wyv::DbError {
 public:
  using wyv::DbError::DbError;
};

namespace wyv {
// Raises e again as EXDSError with the same message, keeping the SQLSTATE
// and error code when e is a DbError.
[[noreturn]] void RaiseXdsError(const std::exception& e);
// How many times a statement is run again after a reconnect outside service
// mode before its failure is raised.
inline constexpr int kMaxReconnects = 3;
}  // namespace wyv

// One value as text with typed views. A handle has exactly one TXField and one
// TXParam and returns them from every lookup: copy a value before the next
// lookup on the same handle. Read views raise EConvertError for text that is
// not a number or date.
class TXValue {
 public:
  explicit TXValue(TGeneralFunctions* g) : gf(g) {}
  std::string name;
  std::string value;  // empty for null
  TFieldType DataType = ftUnknown;

  const std::string& AsString() const { return value; }
  int AsInteger() const;            // 0 for empty; EConvertError for "12.5"
  std::int64_t AsLargeInt() const;  // exact, for record ids
  double AsFloat() const;           // 0 for empty
  TDateTime AsDateTime() const;     // DummyDate for empty
  TDateTime AsDate() const;         // date part; DummyDate for empty

 protected:
  TGeneralFunctions* gf;
};

// The column accessor. Writes raise: the handle's rows are read-only and are
// written through Submit / Post / AddOrEdit.
class TXField : public TXValue {
 public:
  using TXValue::TXValue;
  int DataSize = 0;
  bool IsNull = true;
  bool AsBoolean() const;  // true exactly for "t" in any case
  // Stores "t" or "f" in value only; the row is not changed.
  void AsBoolean(bool v) { value = v ? "t" : "f"; }
  void AsString(std::string_view v);
  void AsInteger(int v);
  void AsFloat(double v);
  void AsDateTime(TDateTime v);
  void AsDate(TDateTime v);
  using TXValue::AsDate;
  using TXValue::AsDateTime;
  using TXValue::AsFloat;
  using TXValue::AsInteger;
  using TXValue::AsString;
};

// The parameter accessor. A write binds every parameter of that name (of
// the handle it belongs to; a parameter of none only keeps the value).
class TXParam : public TXValue {
 public:
  explicit TXParam(TGeneralFunctions* g, TXDS* owner = nullptr) : TXValue(g), owner_(owner) {}
  void AsString(std::string_view v);
  void AsInteger(int v);
  void AsFloat(double v);
  void AsLargeInt(std::int64_t v);
  // The dialect's date expression around the literal (DbDateString).
  void AsDateTime(TDateTime v);
  void AsDate(TDateTime v);
  using TXValue::AsDate;
  using TXValue::AsDateTime;
  using TXValue::AsFloat;
  using TXValue::AsInteger;
  using TXValue::AsLargeInt;
  using TXValue::AsString;

 private:
  TXDS* owner_;
};

namespace wyv {

// One ":name" parameter of a statement (one per occurrence, in order).
struct XParamSlot {
  std::string name;
  std::string value;
  bool bound = false;
  bool isnull = true;
  char type = 'c';
};

// The parameters of one statement text, re-read when the text changes.
class XParamList {
 public:
  // Re-reads the names of sql; values of names that stay are kept.
  void Parse(const std::string& sql);
  const std::string& ParsedText() const { return text_; }
  // Where each slot's parameter stands in ParsedText (one span a slot).
  const std::vector<ParamSpan>& Spans() const { return spans_; }
  std::vector<XParamSlot>& Slots() { return slots_; }
  const std::vector<XParamSlot>& Slots() const { return slots_; }
  int Find(std::string_view name) const;  // first slot of the name, or -1
  void Clear();                            // every slot unbound

 private:
  std::string text_;
  bool parsed_ = false;
  std::vector<XParamSlot> slots_;
  std::vector<ParamSpan> spans_;
};

// One column of a result.
struct XFieldDef {
  std::string FieldName;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  bool IsBlob = false;  // memo and blob columns
  ColType Type = ColType::Unknown;  // the server's column type
};

// The platform's text of a raw value of the given column type: dates in the
// session's date format (time left out at midnight), numbers as the general
// number text, booleans "True"/"False", other texts unchanged.
void PlatformText(ColType t, std::string_view raw, const TFormatSettings& fs, std::string& out);
// The same text appended to out.
void AppendPlatformText(ColType t, std::string_view raw, const TFormatSettings& fs, std::string& out);
TFieldType ToFieldType(ColType t);
// True for the field type of a numeric column type (IsNumericColType).
bool IsNumericFieldType(TFieldType t);
// True when a column's server text is already the platform's text.
bool IsRawText(ColType t);

// True when a column or parameter name holds "pwd" or "password": its
// values never appear in trace lines.
bool IsPasswordName(std::string_view name);

// Whole-file reads and writes of the large-column routines; raise
// EInOutError naming the file. Writes go aside and are renamed over the file.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view data);

}  // namespace wyv

// The buffered rows of a handle: the whole result fetched on open and kept in
// memory; the statement is CommandText with its Params.
class TXClientDataSet {
 public:
  std::string CommandText;
  wyv::XParamList Params;

  bool Active() const { return active_; }
  bool Eof() const { return pos_ >= rows_.RowCount(); }
  bool IsEmpty() const { return rows_.RowCount() == 0; }
  void First() { pos_ = 0; }
  void Next() {
    if (pos_ < rows_.RowCount()) ++pos_;
  }
  int RecordCount() const { return static_cast<int>(rows_.RowCount()); }
  int RecNo() const { return static_cast<int>(pos_) + 1; }
  // The handle's one field accessor loaded with column s of the current row;
  // raises EXDSError "Field 's' not found".
  TXField& FieldByName(std::string_view s);
  TXField* FindField(std::string_view s);
  // The position of column s (without case) for FieldView; -1 when absent.
  int FieldIndex(std::string_view s) const;
  // The handle's columns; none while it is not buffered.
  const std::vector<wyv::XFieldDef>& Fields() const;
  // The text of column col in the current row, read in place (no copy, for
  // large values); valid until the handle is closed or opened again. Empty
  // past the last row, for null and for a column that does not exist.
  std::string_view FieldView(int col) const {
    if (Eof() || col < 0 || static_cast<std::size_t>(col) >= rows_.Columns().size()) return {};
    return rows_.Value(pos_, col);
  }

 private:
  friend class TXDS;
  explicit TXClientDataSet(TXDS* owner) : owner_(owner) {}
  void Close() {
    rows_.Clear();
    pos_ = 0;
    active_ = false;
  }
  TXDS* owner_;
  wyv::RowSet rows_;
  std::size_t pos_ = 0;
  bool active_ = false;
};

class TXDS {
 public:
  // Raises EXDSError "Database connection not established. Please varify
  // connection parameters and DB connectivity" when c is null.
  TXDS(std::string SName, pConnection c, TGeneralFunctions* gfun);
  ~TXDS();
  TXDS(const TXDS&) = delete;
  TXDS& operator=(const TXDS&) = delete;

  std::string Name;
  pConnection Connection;
  TGeneralFunctions* gf;

  // ---- statement text (unbuffered handles)
  const std::string& SqlText() const { return sql_; }
  void SqlText(std::string_view s);
  // The statement as a list of lines; writing replaces the whole text.
  TStringList SQL() const {
    TStringList l;
    l.SetText(sql_);
    return l;
  }
  void SQL(const TStringList& l) { SqlText(l.Text()); }

  // A buffered read in service mode that loses its Oracle session ("ORA-"
  // with "no new operations" or "string buffer too small") reconnects and
  // answers no rows and no error, leaving ServiceReconnected set, only when
  // this is set: a caller that reads ServiceReconnected asks for it. For
  // every other caller the failure is raised (after the reconnect), since
  // an empty answer would read as "no such row".
  bool QuietOnLostOracleSession = false;

  // The statement is one of the caller's own of fixed text (never one
  // made of a definition's or a request's SQL): the session prepares it
  // once and runs it prepared from then on (DbSession::QueryPrepared).
  bool PrepareOnce = false;
  // Queues the statement, with its parameters as they are bound now, for a
  // later open() of the same text and values to read in one round trip with
  // others (DbSession::Prefetch); nothing is read here.
  void Prefetch();

  // ---- buffered mode: once true, stays true for the handle's life.
  bool buffered() const { return fcds; }
  void buffered(bool v) { if (v) fcds = true; }
  TXClientDataSet CDS;

  // ---- running statements. open/execsql raise EXDSError with the server's
  // message (in service mode at once; elsewhere after the reconnect rule).
  // Outside service mode, with the session context's SysCrossDate set, open
  // first raises "Logged in Vorlix on <date>. Needs to login again..." when
  // the server's date is past the day the application variables were loaded.
  void open();
  void execsql();
  void close();  // harmless when closed; resets vlx_dateparams to ","
  bool Active() const;
  void Active(bool f);

  // The data-packet handover: from's buffered rows and columns move into
  // this handle, which becomes buffered and open on the first row; from
  // ends closed.
  void TakeRows(TXDS& from);

  // ---- navigation and lookup (a buffered handle reads its row set)
  bool eof() const;
  bool isempty() const;
  void first();
  void next();
  // Raises EXDSError "Field 's' not found" for a column the result lacks.
  TXField& fieldbyname(std::string_view s);
  TXField* findfield(std::string_view s);  // nullptr and accessor untouched when absent
  // Raises EXDSError "Parameter 's' not found".
  TXParam& parambyname(std::string_view s);
  const std::vector<wyv::XFieldDef>& Fields() const;
  int RecordCount() const;  // buffered: rows; unbuffered: rows read so far + current

  // ---- parameters
  void AssignParam(int ParamNo, std::string_view ParamValue, std::string_view ParamType);
  const TStringList& GetParamNames();
  void ClearParams();
  std::string RewriteDateParam(const std::string& S, const std::string& N);
  std::string vlx_dateparams = ",";

  // ---- row writing
  // DataType letters: "d" date, "n" number, any other text, whose empty value
  // each form writes as it always has (null in an insert). Copies that must
  // keep values as they are use three more: "e" text written exactly, an
  // empty one as ''; "b" bytes bound as binary; "z" NULL, whatever the value.
  void Submit(std::string_view FieldName, std::string_view FieldValue, std::string_view DataType);
  void Append(std::string_view table);
  void Edit(std::string_view table, std::string_view where);
  void Post();
  // Post, where the session can send the row with its next statement (in
  // that round trip, still its own transaction, DbSession::WriteAhead): the
  // row waits, and TakePost answers what the server did with it, raising
  // its failure as Post would. Elsewhere, and inside a transaction, the
  // same as Post with TakePost doing nothing. Only for a row nothing waits
  // on before TakePost, without BeforePost.
  void PostAhead();
  void TakePost();
  void AddOrEdit(std::string_view table, std::string_view where);
  void insert(std::string_view table);
  // Raises EXDSError when where is empty: a condition is required.
  void update(std::string_view table, std::string_view where);
  bool FindRecord(std::string_view table, std::string_view where);
  // Raises EXDSError when where is empty.
  void DeleteRecord(std::string_view table, std::string_view where);
  void ClearEdit();
  std::string GenerateInsertQuery(std::string_view TableName);
  bool Editing = false, Inserting = false;
  std::function<void(TXDS&)> BeforePost;
  std::function<void(const std::string&)> UpdateChanges;
  std::string LastWriteSql;  // the statement the last row write ran

  // ---- large columns, stored procedures, small utilities
  void ReadMemo(std::string_view fname, const std::string& filename);
  void ReadStream(std::string_view fname, std::string_view sname, std::string& stm);
  void ReadBlob(std::string_view fname, const std::string& filename);
  void WriteMemo(std::string_view fname, std::string_view table, std::string_view where,
                 const std::string& filename);
  void WriteStream(std::string_view fname, std::string_view table, std::string_view where,
                   std::string_view stm, bool isblob);
  void WriteBlob(std::string_view fname, std::string_view table, std::string_view where,
                 const std::string& filename);
  // invars "~"-separated values, outvars ","-separated names; answers
  // "name=value~" per output.
  std::string StoredProcExec(std::string_view spName, std::string_view invars,
                             std::string_view outvars);
  std::string Quote(std::string_view TableName) const;
  std::string GetFieldType(std::string_view fname);
  std::string GetTable() const { return Updatetable; }
  void SetCDSName(std::string_view n) { CDSName = std::string(n); }
  std::string CDSName;
  // Inside a PostgreSQL transaction every statement of the handle runs
  // under its own savepoint, so that a failure leaves the transaction
  // usable for whoever catches it. A writer whose failure always ends its
  // caller's work clears it: each savepoint is a subtransaction, and
  // thousands of them in one transaction slow the server down. A row write
  // that BeforePost may repeat with new values keeps its savepoint.
  bool Savepoints = true;

 private:
  friend class TXClientDataSet;
  friend class TXParam;
  struct Result;
  wyv::DbSession& Session();
  bool IsPg() const;
  bool HasRoutines() const;
  void Trace(std::string_view s);
  // True when a line given to Trace goes anywhere: a line costly to build
  // is built only then.
  bool TraceHeeds() const;
  // Traces a statement's text with its secrets masked (masked only when
  // the trace takes it).
  void TraceMasked(std::string_view sql);
  void LogError(std::string_view tag, std::string_view msg);
  // Runs fn under the PostgreSQL savepoint rule (when Savepoints is set, or
  // recover asks for it).
  template <class F> auto Guarded(const char* label, F&& fn, bool recover = false);
  // The reconnect rule; answers true to retry, false to end quietly, or
  // raises. reconnects counts the rounds of one open or execsql.
  bool Recover(const std::exception& e, bool isexec, int& reconnects);
  void CheckDateCrossed();
  void DoOpen();
  void DoExec(const std::string& sql, wyv::XParamList& pl);
  // The values of pl for the statement sql, whose text with the session's
  // placeholders goes to text.
  std::vector<wyv::BoundValue> Bind(wyv::XParamList& pl, std::string_view sql, std::string& text);
  wyv::XParamList& ActiveParams();
  std::string LowerTables(const std::string& sql, bool isexec) const;
  // sql itself, or its text with the table names lowered (into keep) when
  // the session asks for them.
  std::string_view LoweredTables(const std::string& sql, bool isexec, std::string& keep) const;
  void LoadField(int col, TXField& f, bool fromrows, std::size_t row);
  int ColumnIndex(std::string_view s) const;
  void SetColumns(const std::vector<wyv::ColumnInfo>& cols);
  void WriteParam(std::string_view name, std::string_view value, char type);
  // row writing
  struct Built {
    bool isinsert = false;
    bool literal = false;                // Form::Literal: values in the text
    std::string sql;                     // the statement, ":name" parameters unless literal
    std::string trace;                   // literal only: sql with secret values masked
    std::vector<wyv::BoundValue> vals;  // the bound values, in the order of their parameters
  };
  // Literal: values inline (ADO databases). Param, MySqlParam: bound, an
  // empty text null. BoundLiteral (PostgreSQL): bound, but storing what the
  // literal form stores (an empty text null in an insert and '' in an
  // update, a blank number 0), so that request values never travel inside
  // the statement and a NUL or an overlong value cannot lose a row.
  enum class Form { Literal, Param, MySqlParam, BoundLiteral };
  Form WriteForm() const;
  // The statement of the submitted columns for table (and where, for an
  // update) with its bound values.
  void BuildLists(Form f, const std::string& table, std::string_view where, Built& b);
  // Appends column i's value as the statement writes it, binding what it binds.
  void AppendValue(Form f, std::size_t i, Built& b, std::string& out);
  void AddBound(Built& b, std::string_view v, char letter) const;
  // Runs b, whose statement becomes LastWriteSql.
  void RunWrite(Built& b, const char* tag);
  void XWrite(const std::string& table, std::string_view where, bool isinsert);
  std::string TableFor(std::string_view table, bool quotemssql) const;
  std::string DateExpr(std::string_view v) const;
  void LargeWrite(std::string_view fname, std::string_view table, std::string_view where,
                  std::string_view data, bool isblob);

  // The flags sit together after Savepoints, in one word: a handle stays
  // within the sizes the allocator keeps at hand.
  bool fcds = false;
  bool open_ = false;
  bool ahead_ = false;  // the next row write waits (PostAhead)
  bool aheadInsert_ = false;
  bool paramsStale_ = true;  // params_ not parsed from sql_ as it is now
  std::uint64_t aheadTicket_ = 0;  // the waiting write's, for TakePost
  std::string sql_;
  wyv::XParamList params_;
  std::unique_ptr<wyv::RowSource> cursor_;
  std::vector<wyv::XFieldDef> defs_;
  mutable std::size_t lastcol_ = 0;
  std::size_t rowsread_ = 0;
  TXField xfield;
  TXParam XParam;
  TStringList ParamNames;
  // row-writing state
  std::vector<std::string> Flds, Vals;
  std::string FTypes, Commands, Updatetable, updatecondition;
};

// "savepoint a" before a statement inside a PostgreSQL transaction and
// "rollback to a" after its failure, so that the failure does not abort the
// transaction; a savepoint that succeeded is released at once so that long
// transactions do not pile them up. A kept statement that failed at its
// stale plan never ran: after the rollback to its savepoint it runs once
// more, prepared anew.
template <class F>
inline auto TXDS::Guarded(const char* label, F&& fn, bool recover) {
  wyv::DbSession& s = Session();
  bool sp = IsPg() && (Savepoints || recover) && s.InTransaction();
  if (sp) {
    Trace(std::string("uXDS\\") + label + "\\ savepoint a");
    s.Exec("savepoint a", {});
  }
  for (int attempt = 1;; ++attempt) try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      if (sp) s.Exec("release savepoint a", {});
      return;
    } else {
      auto r = fn();
      if (sp) s.Exec("release savepoint a", {});
      return r;
    }
  } catch (const std::exception& e) {
    Trace(std::string("uXDS\\") + label + "\\ Exception " + e.what());
    if (sp && s.InTransaction()) {
      Trace(std::string("uXDS\\") + label + "\\ rollback to a");
      bool back = false;
      try {
        s.Exec("rollback to a", {});
        back = true;
      } catch (const std::exception&) {
        // the connection is gone; the first error is the one to report
      }
      const auto* db = dynamic_cast<const wyv::DbError*>(&e);
      if (back && attempt == 1 && db && db->replan) continue;
    }
    throw;
  }
}
