/*
 * Runs SQL through a connection's session and gives its rows, fields and parameters in the
 * platform's text forms. SqlText or CDS.CommandText sets the statement, XParamList finds its
 * parameters, AssignParam or WriteParam fills the slots, and Bind turns text and slots into what
 * the session takes. open then keeps a streaming cursor_ or, when fcds is set, copies the rows as
 * finished text into CDS; the readers branch on the same flag. Field and parameter look-ups hand
 * out the one shared xfield or XParam, which the next look-up overwrites. Failures of open and
 * execsql go through Recover, which raises or allows another try.
 */
#include "data/uXDS.h"
#include "common/uVlxText.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/uDoDebug.h"
#include "common/uFileUtils.h"
#include "common/uVlxConvert.h"

namespace {

using Clock = std::chrono::steady_clock;

// The formats of a handle without a session context.
const TFormatSettings& DefaultFormats() {
  // Built at the first call and shared from then on, so the reference stays good for callers that
  // keep it.
  static const TFormatSettings fs;
  return fs;
}

// Whole milliseconds, cut and not rounded. The steady clock keeps the figure right when the system
// time is set meanwhile.
int ElapsedMs(Clock::time_point t0) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

std::string ReplaceAll(std::string_view s, std::string_view what, std::string_view with) {
  return TGeneralFunctions::FindAndReplace(s, what, with);
}

// The value as a trace line may show it. A password name gives four stars whatever the value's
// length; for other names MaskValue decides.
std::string MaskedParam(std::string_view name, std::string_view value) {
  if (wyv::IsPasswordName(name)) return "****";
  return wyv::MaskValue(name, value);
}

// Tells AssignParam whether a number can go on as the text it is, without passing through a
// double, which would lose digits of a long id.
bool IsIntText(std::string_view s) {
  std::int64_t v;
  return !s.empty() && wyv::TryStrToInt64(wyv::Trim(s), v);
}

// After Oracle dropped a session under a read, the server may still count
// an idle session of the same user against its limits: the one idle the
// longest is ended, on the new connection. That may be another pooled
// connection of this service. Nothing it meets is raised or traced.
void KillInactiveOracleSession(TConnection& c) noexcept {
  // The function is noexcept, so an exception that left this block would end the process.
  try {
    if (!c.db) return;
    std::string id;
    {
      auto rows = c.db->Query("SELECT s.sid,s.serial# FROM v$session s, v$process p WHERE s.username = " +
                                  wyv::QuotedStr(wyv::UpperCase(c.ProjectName)) +
                                  " AND p.addr(+) = s.paddr and status = " + wyv::QuotedStr("INACTIVE") +
                                  "ORDER BY s.last_call_et",
                              {}, false);
      // Both sid and serial# are needed to name a session; with no idle session there is nothing
      // to end.
      if (rows->Eof() || rows->Columns().size() < 2) return;
      // The two parts make one text such as "123,4567", the form the KILL SESSION statement takes.
      id = std::string(rows->Value(0)) + "," + std::string(rows->Value(1));
    }
    // The block above has closed its result by now, so the session is free for this statement.
    c.db->Exec("ALTER SYSTEM KILL SESSION " + wyv::QuotedStr(id) + " IMMEDIATE", {});
  } catch (...) {
  }
}

}  // namespace

namespace wyv {

// Never returns. The SQL state and error code live only in DbError, so they are carried over when
// e is one; from another exception only the message survives.
void RaiseXdsError(const std::exception& e) {
  if (const auto* db = dynamic_cast<const DbError*>(&e)) throw EXDSError(e.what(), db->sqlstate, db->errcode);
  throw EXDSError(e.what());
}

// Finds the word anywhere in the name and in either case, so "UserPwd2" counts as well.
bool IsPasswordName(std::string_view name) {
  return FindNoCase(name, "pwd") != std::string_view::npos ||
         FindNoCase(name, "password") != std::string_view::npos;
}

// The file's bytes unchanged: binary mode keeps line ends from being translated on Windows. An
// empty file gives an empty string; one that cannot be opened raises.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EInOutError("Cannot open file \"" + path + "\"");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, std::string_view data) {
  // A reader of the file sees the old content or the whole new one.
  WriteFileAside(path, data);
}

// Each column type has a field type of its own here, which IsNumericFieldType relies on to go the
// other way. A type without a case becomes ftUnknown.
TFieldType ToFieldType(ColType t) {
  switch (t) {
    case ColType::String: return ftString;
    case ColType::WideString: return ftWideString;
    case ColType::Smallint: return ftSmallint;
    case ColType::Integer: return ftInteger;
    case ColType::Largeint: return ftLargeint;
    case ColType::Float: return ftFloat;
    case ColType::Currency: return ftCurrency;
    case ColType::BCD: return ftBCD;
    case ColType::FMTBcd: return ftFMTBcd;
    case ColType::Boolean: return ftBoolean;
    case ColType::Date: return ftDate;
    case ColType::Time: return ftTime;
    case ColType::DateTime: return ftDateTime;
    case ColType::TimeStamp: return ftTimeStamp;
    case ColType::Memo: return ftMemo;
    case ColType::WideMemo: return ftWideMemo;
    case ColType::Blob: return ftBlob;
    case ColType::Bytes: return ftBytes;
    case ColType::VarBytes: return ftVarBytes;
    case ColType::Guid: return ftGuid;
    default: return ftUnknown;
  }
}

// Goes back through ToFieldType, so the numeric types are listed in one place only. The loop ends
// at ColType::Guid: a column type placed after it in the enumeration would not be looked at.
bool IsNumericFieldType(TFieldType t) {
  for (int i = 0; i <= static_cast<int>(ColType::Guid); ++i)
    if (const auto c = static_cast<ColType>(i); IsNumericColType(c) && ToFieldType(c) == t) return true;
  return false;
}

namespace {

// Exact decimal text without trailing fractional zeros: "1500.00" -> "1500".
// The text is looked at in place and written once.
void TrimDecimal(std::string_view raw, std::string& out) {
  // Without a point there are no fractional zeros, and with an exponent the last zeros belong to
  // it: "1.5e10" must not lose its 0.
  const std::size_t dot = raw.find('.');
  const bool exponent = std::any_of(raw.begin(), raw.end(), [](char c) { return c == 'e' || c == 'E'; });
  if (dot == std::string_view::npos || exponent) {
    out.append(raw);
    return;
  }
  std::size_t e = raw.size();
  while (e > dot + 1 && raw[e - 1] == '0') --e;
  // Nothing is left of the fraction, so the point goes as well: "1500.00" is cut to "1500", while
  // "12.50" has stopped at "12.5".
  if (e == dot + 1) e = dot;
  const std::string_view kept = raw.substr(0, e);
  // "-0.00" is cut to "-0" and ".00" to nothing; both are written as a plain 0.
  if (kept == "-0" || kept.empty()) {
    out += '0';
  } else {
    out.append(kept);
  }
}

// Writes the last two digits of v with a leading zero: 7 gives "07", 124 gives "24". v must not be
// negative.
void Two(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// Reads exactly n digits from position p. A place past the end or holding another character gives
// -1, so that 0 remains a real result.
int Digits(std::string_view s, std::size_t p, std::size_t n) {
  int v = 0;
  for (std::size_t i = p; i < p + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The common case "yyyy-mm-dd[ hh:nn:ss[.fff]][zone]" under "dd/mm/yyyy" and
// "hh:nn:ss", written without going through a date value.
bool FastDate(std::string_view raw, const TFormatSettings& fs, std::string& out) {
  // The layout written below is fixed, so other formats go to the slow path. The separators are
  // still taken from fs.
  if (fs.ShortDateFormat != "dd/mm/yyyy" || fs.LongTimeFormat != "hh:nn:ss") return false;
  if (raw.size() < 10 || raw[4] != '-' || raw[7] != '-') return false;
  int y = Digits(raw, 0, 4), m = Digits(raw, 5, 2), d = Digits(raw, 8, 2);
  // A zero part is refused too, which leaves "0000-00-00" to the caller's own test for it.
  if (y <= 0 || m <= 0 || d <= 0) return false;
  int hh = 0, nn = 0, ss = 0;
  if (raw.size() > 10) {
    // A time without seconds, such as "2024-03-05 10:20" with its 16 characters, is left to the
    // slow path.
    if ((raw[10] != ' ' && raw[10] != 'T') || raw.size() < 19) return false;
    hh = Digits(raw, 11, 2), nn = Digits(raw, 14, 2), ss = Digits(raw, 17, 2);
    if (hh < 0 || nn < 0 || ss < 0) return false;
    // fractions would round into the next second; leave them to the slow path
    if (raw.size() > 19 && raw[19] == '.' && raw.size() > 20 && raw[20] >= '5') return false;
  }
  // All checks are done before the first character is written. A false must leave out as it was,
  // because the caller then appends its own form to the same text.
  Two(out, d);
  out += fs.DateSeparator;
  Two(out, m);
  out += fs.DateSeparator;
  // The year goes out in two halves: 2024 gives "20" and then "24".
  Two(out, y / 100);
  Two(out, y % 100);
  // Midnight is shown as the date alone: "2024-03-05 00:00:00" gives "05/03/2024".
  if (hh || nn || ss) {
    out += ' ';
    Two(out, hh);
    out += fs.TimeSeparator;
    Two(out, nn);
    out += fs.TimeSeparator;
    Two(out, ss);
  }
  return true;
}

}  // namespace

// The types whose text goes to the caller exactly as the server sent it; DoOpen and LoadField then
// skip the conversion. A type that gets a conversion in AppendPlatformText must not be listed
// here, or that conversion is passed over.
bool IsRawText(ColType t) {
  switch (t) {
    case ColType::WideString: case ColType::String: case ColType::Integer: case ColType::Smallint:
    case ColType::Largeint: case ColType::Memo: case ColType::WideMemo: case ColType::Blob:
    case ColType::Bytes: case ColType::VarBytes: case ColType::Guid: case ColType::Unknown:
      return true;
    default:
      return false;
  }
}

// Only appends, because DoOpen lets it write straight into the buffer that holds the other values
// too. Text that cannot be read as its type is passed on unchanged instead of raising. raw must
// not point into out, which may move as it grows.
void AppendPlatformText(ColType t, std::string_view raw, const TFormatSettings& fs, std::string& out) {
  switch (t) {
    case ColType::Float: {
      double v;
      if (TryStrToFloat(raw, v)) {
        out += FloatToStr(v, fs.DecimalSeparator);
      } else {
        out.append(raw);
      }
      return;
    }
    case ColType::FMTBcd: case ColType::BCD: case ColType::Currency: {
      // Marks where this value begins, so that the separator is replaced in it alone and not in
      // what out held before: "12.50" becomes "12,5" under a comma.
      const std::size_t start = out.size();
      TrimDecimal(raw, out);
      if (fs.DecimalSeparator != '.')
        std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '.', fs.DecimalSeparator);
      return;
    }
    case ColType::Boolean:
      if (raw == "t" || raw == "1" || raw == "true") out += "True";
      else if (raw == "f" || raw == "0" || raw == "false") out += "False";
      else out.append(raw);
      return;
    case ColType::Date: case ColType::DateTime: case ColType::TimeStamp: {
      // Tried first as the cheap way; the parse into a date value below serves whatever it
      // refuses.
      if (FastDate(raw, fs, out)) return;
      if (raw.substr(0, 10) == "0000-00-00") return;  // MySQL's zero date: empty
      TDateTime dt;
      if (TryIsoToDateTime(raw, dt)) {
        out += DateTimeToStr(dt, fs);
      } else {
        out.append(raw);
      }
      return;
    }
    case ColType::Time: {
      // The time is read as a moment of 30 December 1899, day zero of TDateTime, so that the value
      // holds the time of day and no days.
      TDateTime dt;
      std::string iso = "1899-12-30 " + std::string(raw);
      if (TryIsoToDateTime(iso, dt)) {
        out += TimeToStr(dt, fs);
      } else {
        out.append(raw);
      }
      return;
    }
    default:
      out.append(raw);
  }
}

// The form for one value on its own. out is emptied before raw is read, so raw must not be a view
// of out.
void PlatformText(ColType t, std::string_view raw, const TFormatSettings& fs, std::string& out) {
  out.clear();
  AppendPlatformText(t, raw, fs, out);
}

// ---- XParamList ----

void XParamList::Parse(const std::string& sql) {
  // ActiveParams calls this on each access to a buffered dataset's parameters, so an unchanged
  // text has to cost no more than a comparison.
  if (parsed_ && sql == text_) return;
  std::vector<ParamSpan> spans;
  // Names and spans come from the same parse and belong together: Bind puts the placeholders into
  // text_ at these spans, one for each slot.
  std::vector<std::string> names = ParamNamesOf(sql, &spans);
  spans_ = std::move(spans);
  text_.assign(sql);
  parsed_ = true;
  // The slots stay as they are when the names are those of every slot in
  // turn (only the text around them changed), and are made from the names
  // alone when there are none yet.
  const bool kept = names.size() == slots_.size() &&
                    std::equal(names.begin(), names.end(), slots_.begin(),
                               [](const std::string& n, const XParamSlot& s) { return wyv::SameText(s.name, n); });
  if (kept) return;
  if (slots_.empty()) {
    slots_.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) slots_[i].name = std::move(names[i]);
    return;
  }
  std::vector<XParamSlot> slots;
  slots.reserve(names.size());
  const bool same = names.size() == slots_.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    XParamSlot s;
    s.name = std::move(names[i]);
    // Keep what was bound: by position when only the text around the
    // parameters changed (a date rewrite), else by name.
    if (same && wyv::SameText(slots_[i].name, s.name)) {
      // A copy, not a move: Find below still searches the old slots, and one of them may serve
      // several new ones.
      s = slots_[i];
    } else {
      int f = Find(s.name);
      if (f >= 0) {
        // Takes over value, type and bound state but the new spelling of the name. With old slots
        // a and b and a new text that names only :B, the single new slot gets b's value. A name
        // without an old slot starts unbound.
        XParamSlot keep = slots_[static_cast<std::size_t>(f)];
        keep.name = s.name;
        s = keep;
      }
    }
    slots.push_back(std::move(s));
  }
  // Replaced only now, since the loop reads the old slots up to its end.
  slots_ = std::move(slots);
}

// The first slot of that name without regard to case, or -1. Further slots of the same name are
// not reported; WriteParam therefore walks the list itself.
int XParamList::Find(std::string_view name) const {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (wyv::SameText(slots_[i].name, name)) return static_cast<int>(i);
  return -1;
}

// Forgets the values but keeps the slots, so positions and names stay usable without a new parse.
// Until bound again, Bind sends each as null.
void XParamList::Clear() {
  for (auto& s : slots_) {
    s.bound = false;
    s.isnull = true;
    s.value.clear();
  }
}

}  // namespace wyv

// ---- accessors ----

int TXValue::AsInteger() const {
  // An empty value, which is also how a null is held, counts as 0 here and in the other numeric
  // readers; IsNull tells the two apart.
  if (value.empty()) return 0;
  return wyv::StrToInt(value);
}

std::int64_t TXValue::AsLargeInt() const {
  if (value.empty()) return 0;
  std::int64_t v;
  if (wyv::TryStrToInt64(value, v)) return v;
  // a decimal text of a whole number ("12.00" never arrives, but "12.0" may)
  double d = wyv::StrToFloat(value, gf ? gf->ShortDateFormat.DecimalSeparator : '.');
  // The cast drops a fraction towards zero: 12.7 gives 12 and -12.7 gives -12.
  return static_cast<std::int64_t>(d);
}

double TXValue::AsFloat() const {
  if (value.empty()) return 0;
  return wyv::StrToFloat(value, gf ? gf->ShortDateFormat.DecimalSeparator : '.');
}

// An empty value gives the session's DummyDate, or 01/01/1900 without a session context, so a
// caller gets a date for a null too.
TDateTime TXValue::AsDateTime() const {
  const TFormatSettings& fs = gf ? static_cast<const TFormatSettings&>(gf->ShortDateFormat) : DefaultFormats();
  if (value.empty()) return wyv::StrToDate(gf ? gf->DummyDate : "01/01/1900", fs);
  return wyv::StrToDateTime(value, fs);
}

TDateTime TXValue::AsDate() const { return wyv::DateOf(AsDateTime()); }

bool TXField::AsBoolean() const { return value.size() == 1 && (value[0] == 't' || value[0] == 'T'); }

namespace {
[[noreturn]] void ReadOnlyRow() { throw EXDSError("Dataset not in edit or insert mode"); }
}  // namespace

// The field setters end here. The text reaches only the field object, never the row, and the call
// raises each time.
void TXField::AsString(std::string_view v) {
  value = std::string(v);
  ReadOnlyRow();
}
void TXField::AsInteger(int v) { AsString(std::to_string(v)); }
void TXField::AsFloat(double v) { AsString(gf ? gf->FloatToStr(v) : wyv::FloatToStr(v)); }
void TXField::AsDateTime(TDateTime v) {
  // ConvertToDBDateTime is given "mysql" for a MariaDB session, so both share one date form.
  AsString(gf ? gf->ConvertToDBDateTime(gf->dbase == "mariadb" ? "mysql" : gf->dbase, v)
              : std::string());
}
void TXField::AsDate(TDateTime v) {
  AsString(gf ? wyv::DateToStr(v, gf->ShortDateFormat) : std::string());
}

// The other setters turn their value into text and come here. The text goes into the slots of the
// owner's current statement, and WriteParam closes an open result that the new value makes
// outdated.
void TXParam::AsString(std::string_view v) {
  value.assign(v);
  if (owner_) owner_->WriteParam(name, value, 'c');
}
void TXParam::AsInteger(int v) { AsString(std::to_string(v)); }
void TXParam::AsLargeInt(std::int64_t v) { AsString(std::to_string(v)); }
void TXParam::AsFloat(double v) { AsString(gf ? gf->FloatToStr(v) : wyv::FloatToStr(v)); }
void TXParam::AsDate(TDateTime v) {
  AsString(gf ? wyv::DateToStr(v, gf->ShortDateFormat) : std::string());
}
void TXParam::AsDateTime(TDateTime v) {
  // The value is bound, never spliced: the literal text goes in as the value
  // and the statement keeps its parameter inside the dialect's function.
  AsString(gf ? gf->ConvertToDBDateTime(gf->dbase == "mariadb" ? "mysql" : gf->dbase, v)
              : std::string());
}

// ---- the client dataset ----

TXField& TXClientDataSet::FieldByName(std::string_view s) {
  TXField* f = FindField(s);
  if (!f) throw EXDSError("Field '" + std::string(s) + "' not found");
  return *f;
}

int TXClientDataSet::FieldIndex(std::string_view s) const { return owner_->ColumnIndex(s); }

const std::vector<wyv::XFieldDef>& TXClientDataSet::Fields() const {
  // Handed out when the handle does not buffer, since its columns then belong to the streaming
  // result.
  static const std::vector<wyv::XFieldDef> kNone;
  return owner_->fcds ? owner_->defs_ : kNone;
}

TXField* TXClientDataSet::FindField(std::string_view s) {
  int c = owner_->ColumnIndex(s);
  if (c < 0) return nullptr;
  owner_->xfield.name.assign(s);  // keeps its capacity from row to row
  owner_->LoadField(c, owner_->xfield, true, pos_);
  return &owner_->xfield;
}

// ---- TXDS ----

TXDS::TXDS(std::string SName, pConnection c, TGeneralFunctions* gfun)
    : Name(std::move(SName)), Connection(c), gf(gfun), CDS(this), xfield(gfun), XParam(gfun, this) {
  // Tested once here; the other methods use Connection without asking again.
  if (!c)
    throw EXDSError(
        "Database connection not established. Please varify connection parameters and DB "
        "connectivity");
}

TXDS::~TXDS() {
  // Only the rows still streaming need an end of their own; the rest goes
  // with the handle.
  try {
    cursor_.reset();
  } catch (const std::exception& e) {
    Trace(std::string("dbx free error : ") + e.what());
  }
}

bool TXDS::HasRoutines() const { return Connection->HasDriver(); }

// The way to the session for statements about to run. A missing driver or session raises
// EXDSError, which open and execsql pass on without a reconnect.
wyv::DbSession& TXDS::Session() {
  if (!HasRoutines()) throw EXDSError("Improper Driver");
  if (!Connection->db) throw EXDSError("Database connection not established. Please varify connection parameters and DB connectivity");
  // Set on each use, so a changed dbtimeout holds from the next statement on.
  if (std::string_view(Connection->Driver) == "ado") Connection->db->SetStatementTimeout(Connection->dbtimeout);
  return *Connection->db;
}

bool TXDS::IsPg() const { return std::string_view(Connection->DbType) == "postgre"; }

void TXDS::Trace(std::string_view s) {
  if (gf && gf->DoDebug.Msg) gf->DoDebug.Msg(s);
}

// Asked before a trace text is built, to spare the masking and joining when the sink would not
// keep it.
bool TXDS::TraceHeeds() const { return gf && gf->DoDebug.Msg && gf->DoDebug.Heeds(); }

void TXDS::TraceMasked(std::string_view sql) {
  if (TraceHeeds()) gf->DoDebug.Msg(wyv::MaskSecrets(sql));
}

void TXDS::LogError(std::string_view tag, std::string_view msg) {
  if (!gf) return;
  gf->DoDebug.Log(gf->Vlx_logstr + std::string(tag) + std::string(msg));
}

// Parses at once, so that parameters can be set before open. Slots whose names come back in the
// new text keep what was bound to them.
void TXDS::SqlText(std::string_view s) {
  sql_.assign(s);
  params_.Parse(sql_);
  paramsStale_ = false;
}

wyv::XParamList& TXDS::ActiveParams() {
  if (fcds) {
    // CommandText can be set without a call to this class, so the list is brought up to date on
    // every access; Parse returns early when the text is the same.
    CDS.Params.Parse(CDS.CommandText);
    return CDS.Params;
  }
  // Only a date rewrite changes the text behind the list's back.
  if (paramsStale_) {
    params_.Parse(sql_);
    paramsStale_ = false;
  }
  return params_;
}

// The keyword before the table name depends on the kind of statement. A read is searched for "
// from " alone; an executed one is judged by its first word, and one that starts with none of the
// words below stays as it is.
std::string TXDS::LowerTables(const std::string& sql, bool isexec) const {
  if (!gf || !gf->lowercase_tablenames) return sql;
  if (!isexec) return TGeneralFunctions::CallChangeTableNametoLowercase(sql, " from ");
  std::string low = wyv::LowerCase(wyv::Trim(sql));
  auto starts = [&](const char* w) { return low.rfind(w, 0) == 0; };
  if (starts("delete ") || starts("select ")) return TGeneralFunctions::CallChangeTableNametoLowercase(sql, " from ");
  // The search word begins with a space, which a statement starting with "update" lacks. One is
  // put in front for the search and cut off again by substr(1).
  if (starts("update ")) return TGeneralFunctions::CallChangeTableNametoLowercase(" " + sql, " update ").substr(1);
  if (starts("insert ")) return TGeneralFunctions::CallChangeTableNametoLowercase(sql, " into ");
  if (starts("alter ") || starts("create ") || starts("drop ")) return TGeneralFunctions::CallChangeTableNametoLowercase(sql, " table ");
  return sql;
}

// Avoids a copy when nothing is to be lowered: the view then points at sql, else at keep. Both
// must outlive the view, which is why callers declare keep next to it.
std::string_view TXDS::LoweredTables(const std::string& sql, bool isexec, std::string& keep) const {
  if (!gf || !gf->lowercase_tablenames) return sql;
  keep = LowerTables(sql, isexec);
  return keep;
}

// Makes the statement with the placeholders of this session and returns one value for each, in the
// same order. The values are bound beside the text and never written into it.
std::vector<wyv::BoundValue> TXDS::Bind(wyv::XParamList& pl, std::string_view sql, std::string& text) {
  auto& slots = pl.Slots();
  // The text the list was parsed from takes its placeholders where the
  // parse found its parameters, a slot each in turn.
  const bool parsed = sql == pl.ParsedText() && pl.Spans().size() == slots.size();
  wyv::ParsedSql p;
  if (parsed) {
    text = wyv::PlaceParams(sql, pl.Spans(), Session().PlaceholderStyle());
  } else {
    // The text differs from the parsed one, for instance after table names were lowered, so the
    // old spans no longer fit and the parameters are found anew.
    p = wyv::TranslateParams(sql, Session().PlaceholderStyle());
    text = std::move(p.text);
  }
  const std::size_t count = parsed ? slots.size() : p.names.size();
  std::vector<wyv::BoundValue> vals;
  vals.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    wyv::BoundValue b;
    const wyv::XParamSlot* s =
        parsed || (i < slots.size() && wyv::SameText(slots[i].name, p.names[i])) ? &slots[i] : nullptr;
    if (!s) {
      // The name at this position is another one, so the slot is looked up by name. A parameter
      // without a slot is sent as null below.
      int f = pl.Find(p.names[i]);
      if (f >= 0) s = &slots[static_cast<std::size_t>(f)];
    }
    if (s && s->bound && !s->isnull) {
      b.text = s->value;
      // An empty text is no number for a server, so a numeric parameter sends 0.
      if (s->type == 'n' && b.text.empty()) b.text = "0";
    } else {
      b.isnull = true;
    }
    vals.push_back(std::move(b));
  }
  return vals;
}

// Decides what follows a failed statement. True means a new connection is there and the caller's
// loop runs the statement again; false means the caller returns without a result; otherwise it
// raises. It is called from inside a catch handler, so what it raises leaves open or execsql and
// is not caught by the same loop.
bool TXDS::Recover(const std::exception& e, bool isexec, int& reconnects) {
  std::string low = wyv::LowerCase(e.what());
  // Only a buffered read in the service comes in here, and only for these two Oracle messages. The
  // statement is not repeated even though the session is new: the error is raised, or, with
  // QuietOnLostOracleSession, the dataset stays closed and ServiceReconnected records what
  // happened.
  if (gf && gf->IsService && fcds && !isexec && low.find("ora-") != std::string::npos &&
      (low.find("no new operations") != std::string::npos ||
       low.find("string buffer too small") != std::string::npos)) {
    // The Oracle session was lost under a buffered read: open it again so
    // that the statements after this one find a working session.
    if (Connection->ReConnectToDatabase) Connection->ReConnectToDatabase();
    KillInactiveOracleSession(*Connection);
    if (!QuietOnLostOracleSession) wyv::RaiseXdsError(e);
    gf->ServiceReconnected = true;
    return false;
  }
  // Outside that Oracle case a service request never reconnects here; its error goes to the caller
  // at once.
  if (gf == nullptr || gf->IsService) wyv::RaiseXdsError(e);
  if (!gf->ReConnectDB) wyv::RaiseXdsError(e);
  // Only a lost connection is cured by a new one, and only a few times: a
  // server that keeps dropping the session gets its error raised.
  if (!wyv::IsConnectionFailure(e) || reconnects >= wyv::kMaxReconnects) wyv::RaiseXdsError(e);
  // Counted before the attempt, so a reconnect that fails uses up a try as well. The count belongs
  // to one call of open or execsql.
  ++reconnects;
  bool ok = Connection->ReConnectToDatabase ? Connection->ReConnectToDatabase() : false;
  // The connection is new, but the statement is not run again: the caller is told once. The flag
  // is cleared first, so a later loss is handled by a silent retry.
  if (ok && isexec && gf->RaiseErrOnDBReconnect) {
    gf->RaiseErrOnDBReconnect = false;
    throw EXDSError("Network issue. Please try again.");
  }
  return ok;
}

// Names the columns for look-ups and sets their types. The names end up unique without regard to
// case: id, ID, id become id, ID_1, id_2. ColumnIndex needs that to find the same column from
// whatever place it starts.
void TXDS::SetColumns(const std::vector<wyv::ColumnInfo>& cols) {
  defs_.clear();
  defs_.reserve(cols.size());
  // True when an earlier column has the name, without case.
  auto taken = [this](std::string_view name) {
    return std::any_of(defs_.begin(), defs_.end(),
                       [&](const wyv::XFieldDef& d) { return wyv::SameText(d.FieldName, name); });
  };
  for (const auto& c : cols) {
    // A repeated column name gets "_1", "_2" ... as the platform's datasets
    // name it, so that every name finds exactly one column.
    std::string name;
    if (taken(c.name)) {
      for (int k = 1;; ++k) {
        name = c.name + "_" + std::to_string(k);
        if (!taken(name)) break;
      }
    } else {
      name = c.name;
    }
    wyv::XFieldDef& d = defs_.emplace_back();
    d.FieldName = std::move(name);
    d.Type = c.type;
    d.DataType = wyv::ToFieldType(c.type);
    d.Size = c.size;
    d.IsBlob = wyv::IsLargeColType(c.type);
  }
  lastcol_ = 0;
}

// Hands the session the statement ahead of its open. Text and values are formed by the same steps
// as in DoOpen, so both come out equal as long as no parameter changes in between. Without a
// driver or session it does nothing and leaves the error to open.
void TXDS::Prefetch() {
  if (!HasRoutines() || !Connection->db) return;
  wyv::XParamList& pl = ActiveParams();
  std::string lowered, text;
  std::vector<wyv::BoundValue> vals = Bind(pl, LoweredTables(fcds ? CDS.CommandText : sql_, false, lowered), text);
  Connection->db->Prefetch(std::move(text), std::move(vals), PrepareOnce);
}

// One attempt at opening. open_ is set only at the very end, so a failure at any step leaves the
// handle closed, as open has put it before the call.
void TXDS::DoOpen() {
  wyv::DbSession& s = Session();
  wyv::XParamList& pl = ActiveParams();
  std::string lowered, text;
  const std::string_view sql = LoweredTables(fcds ? CDS.CommandText : sql_, false, lowered);
  // Only the call log of a request that asks for its SQL reads it.
  if (gf) {
    if (gf->trace_servicesql) {
      gf->sql_query = (fcds ? "csd query : " : "dbx query : ") + wyv::MaskSecrets(sql);
    } else {
      gf->sql_query.clear();
    }
  }
  std::vector<wyv::BoundValue> vals = Bind(pl, sql, text);
  // Inside a transaction a result is read whole, so that the savepoint can
  // be released and other statements can run while the rows are walked.
  bool stream = !fcds && !s.InTransaction() && s.Kind() != std::string_view("odbc");
  std::unique_ptr<wyv::RowSource> rows =
      Guarded("dopen", [&] { return PrepareOnce ? s.QueryPrepared(text, vals, stream) : s.Query(text, vals, stream); });
  // Comes before the rows, because the loop below picks the conversion of each value by the type
  // in defs_.
  SetColumns(rows->Columns());
  if (fcds) {
    CDS.rows_.SetColumns(rows->Columns());
    const TFormatSettings& fs = gf ? static_cast<const TFormatSettings&>(gf->ShortDateFormat) : DefaultFormats();
    const std::size_t n = defs_.size();
    // Room for a few rows at once: most buffered reads are small.
    CDS.rows_.Reserve(n * 8, n * 64);
    while (!rows->Eof()) {
      for (std::size_t c = 0; c < n; ++c) {
        int ci = static_cast<int>(c);
        // A null's value is empty: only an empty value can be one.
        const std::string_view v = rows->Value(ci);
        if (v.empty() && rows->IsNull(ci)) {
          CDS.rows_.AddValue({}, true);
        } else if (wyv::IsRawText(defs_[c].Type)) {
          CDS.rows_.AddValue(v, false);
        } else {
          std::string& arena = CDS.rows_.ArenaForAppend();
          // The offset is noted and not a pointer, since the buffer can move while the text is
          // appended. EndValue then takes what lies from start to the end as one value.
          const std::size_t start = arena.size();
          wyv::AppendPlatformText(defs_[c].Type, v, fs, arena);
          CDS.rows_.EndValue(start, false);
        }
      }
      rows->Next();
    }
    // Set after the last row has been read: an error half way leaves no partly filled dataset that
    // looks active.
    CDS.pos_ = 0;
    CDS.active_ = true;
    cursor_.reset();
  } else {
    cursor_ = std::move(rows);
  }
  rowsread_ = 0;
  open_ = true;
}

// Raises when the server's day is later than the day the session's dates were loaded. It runs only
// for a session that asked for it, outside the service, and with a connection that can tell the
// server's time.
void TXDS::CheckDateCrossed() {
  if (!gf || !gf->SysCrossDate || gf->IsService || !Connection->ServerDateTime) return;
  // Cleared while the server is asked, so that its own query does not come
  // back here.
  gf->SysCrossDate = false;
  TDateTime server;
  try {
    server = Connection->ServerDateTime();
  } catch (...) {
    // The check stays on for the next open although this one failed.
    gf->SysCrossDate = true;
    throw;
  }
  gf->SysCrossDate = true;
  const TFormatSettings& fs = gf->ShortDateFormat;
  std::string loaded = wyv::DateToStr(gf->AppVarsLoadDateTime, fs);
  TDateTime sd, ld;
  // Both moments pass through date text to lose their time of day. Loaded at 23:50 and asked at
  // 00:10 the next day raises; two hours later on the same day does not. A date that cannot be
  // read back skips the check.
  if (!wyv::TryStrToDate(wyv::DateToStr(server, fs), sd, fs) || !wyv::TryStrToDate(loaded, ld, fs)) return;
  // The session's dates were taken on an earlier day: it has to log in
  // again. The session ends, not the process.
  if (sd > ld) throw EXDSError("Logged in Vorlix on " + loaded + ". Needs to login again...");
}

// Runs the current statement, again after each successful reconnect. When Recover returns false
// the call ends normally with the dataset closed, so a caller that must know asks Active.
void TXDS::open() {
  if (!HasRoutines()) throw EXDSError("Improper Driver");
  CheckDateCrossed();
  int reconnects = 0;
  for (;;) {
    auto t0 = Clock::now();
    try {
      // The old result goes first, on each turn of the loop: a result still streaming would hold
      // the session the new statement needs.
      cursor_.reset();
      if (fcds) CDS.Close();
      open_ = false;
      TraceMasked(fcds ? CDS.CommandText : sql_);
      DoOpen();
      int ms = ElapsedMs(t0);
      if (gf) {
        // sqltimetaken is the time of the last attempt alone, while dbtimetaken adds up every
        // attempt, failed ones too.
        gf->sqltimetaken = ms;
        gf->dbtimetaken += ms;
      }
      if (TraceHeeds()) Trace("Time elapsed = " + std::to_string(ms));
      return;
    } catch (const EXDSError&) {
      // Already in its final form: it is passed on without being traced, logged or given to
      // Recover.
      throw;
    } catch (const std::exception& e) {
      int ms = ElapsedMs(t0);
      if (gf) {
        gf->sqltimetaken = ms;
        gf->dbtimetaken += ms;
        gf->sql_query += std::string(" $ Open Error msg : ") + e.what();
      }
      Trace(std::string("uXDS\\open\\ Exceptio ") + e.what());
      LogError("\\uXDS\\open - ", e.what());
      if (gf && !gf->IsService) Trace(std::string("XDS Open Error Msg : ") + wyv::LowerCase(e.what()));
      if (!Recover(e, false, reconnects)) return;
    }
  }
}

// One attempt at a statement without a result. Errors go up to execsql, which owns the retry.
void TXDS::DoExec(const std::string& sql, wyv::XParamList& pl) {
  wyv::DbSession& s = Session();
  std::string lowered, text;
  std::vector<wyv::BoundValue> vals = Bind(pl, LoweredTables(sql, true, lowered), text);
  Guarded("dexecsql", [&] { PrepareOnce ? s.ExecPrepared(text, vals) : s.Exec(text, vals); });
  // Reached only when the statement succeeded, and given the caller's text, before table names are
  // lowered and placeholders set.
  if (UpdateChanges) UpdateChanges(sql);
}

// Same loop as open, for statements that change something. The flag true given to Recover lets it
// stop after a reconnect instead of repeating the change.
void TXDS::execsql() {
  if (!HasRoutines()) throw EXDSError("Improper Driver");
  int reconnects = 0;
  for (;;) {
    auto t0 = Clock::now();
    try {
      // Frees the session from a streaming read. Rows already buffered in CDS are left in place
      // and can still be walked.
      cursor_.reset();
      const std::string& sql = fcds ? CDS.CommandText : sql_;
      TraceMasked(sql);
      DoExec(sql, ActiveParams());
      if (gf) gf->dbtimetaken += ElapsedMs(t0);
      return;
    } catch (const EXDSError&) {
      throw;
    } catch (const std::exception& e) {
      if (gf) gf->dbtimetaken += ElapsedMs(t0);
      Trace(std::string("uXDS\\execsql\\ Exception ") + e.what());
      LogError("\\uXDS\\execsql - ", e.what());
      if (!Recover(e, true, reconnects)) return;
    }
  }
}

// Also returns vlx_dateparams to its starting state ",", in which RewriteDateParam regards no
// parameter as wrapped.
void TXDS::close() {
  cursor_.reset();
  CDS.Close();
  open_ = false;
  vlx_dateparams = ",";
}

// Takes the buffered rows of another handle without running a statement. This one then reads from
// its buffer, on the first row, and from ends closed. from must have been opened as a buffered
// dataset, since a streaming cursor is not taken over.
void TXDS::TakeRows(TXDS& from) {
  close();
  fcds = true;
  // Copied along, because names, types and sizes are read from here while the rows hold only text.
  // lastcol_ may stay: ColumnIndex takes it modulo the column count.
  defs_ = from.defs_;
  CDS.rows_ = std::move(from.CDS.rows_);
  CDS.pos_ = 0;
  CDS.active_ = true;
  rowsread_ = 0;
  open_ = true;
  from.close();
}

bool TXDS::Active() const { return open_; }

// Setting true on an open dataset does nothing; to run the statement again, call open.
void TXDS::Active(bool f) {
  if (f) {
    if (!open_) open();
  } else {
    close();
  }
}

bool TXDS::eof() const {
  if (fcds) return CDS.Eof();
  return !cursor_ || cursor_->Eof();
}

// A streaming result is empty only if it ended before any row was passed. Once rows were walked to
// the end, eof is true and this stays false.
bool TXDS::isempty() const {
  if (fcds) return CDS.IsEmpty();
  return !cursor_ || (rowsread_ == 0 && cursor_->Eof());
}

void TXDS::first() {
  if (fcds) {
    CDS.First();
    return;
  }
  // A forward-only result goes back to its first row by running again.
  if (rowsread_ > 0) open();
}

void TXDS::next() {
  if (fcds) {
    CDS.Next();
    return;
  }
  // A call on a closed handle does nothing, in line with eof, which is true then.
  if (!cursor_) return;
  try {
    cursor_->Next();
    // Counted after the step succeeded; first, isempty and RecordCount build on it.
    ++rowsread_;
  } catch (const std::exception& e) {
    // A read that breaks here is only raised: a new connection could not go on from the same row.
    wyv::RaiseXdsError(e);
  }
}

// Exact for buffered rows. A streaming result counts the rows passed plus the current one: of five
// rows it gives 1 at the start, 3 after two steps and 5 at the end, so the total is known only
// once all rows are walked.
int TXDS::RecordCount() const {
  if (fcds) return CDS.RecordCount();
  return static_cast<int>(rowsread_) + (eof() ? 0 : 1);
}

const std::vector<wyv::XFieldDef>& TXDS::Fields() const { return defs_; }

int TXDS::ColumnIndex(std::string_view s) const {
  const std::size_t n = defs_.size();
  if (n == 0) return -1;
  // Callers mostly read the columns in order: try the next one first.
  for (std::size_t k = 0; k < n; ++k) {
    // Starts at the column after the last hit and wraps round: with three columns and lastcol_ 2
    // the order is 2, 0, 1. The start changes only the cost, not the column found.
    std::size_t i = (lastcol_ + k) % n;
    if (wyv::SameText(defs_[i].FieldName, s)) {
      lastcol_ = (i + 1) % n;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Fills f from column col, which must be a valid index. Buffered rows hold finished text and are
// copied; a streaming value is converted here, at each look-up. f's text keeps its capacity from
// row to row.
void TXDS::LoadField(int col, TXField& f, bool fromrows, std::size_t row) {
  const auto c = static_cast<std::size_t>(col);
  f.DataType = defs_[c].DataType;
  f.DataSize = defs_[c].Size;
  if (fromrows) {
    // Covers an empty or closed dataset and a position past the last row, before the row is
    // touched.
    if (row >= CDS.rows_.RowCount()) throw EXDSError("Cannot perform this operation on a closed dataset");
    f.IsNull = CDS.rows_.IsNull(row, col);
    std::string_view v = CDS.rows_.Value(row, col);
    f.value.assign(v.data(), v.size());
    return;
  }
  if (!cursor_ || cursor_->Eof()) throw EXDSError("Cannot perform this operation on a closed dataset");
  f.IsNull = cursor_->IsNull(col);
  if (f.IsNull) {
    f.value.clear();
    return;
  }
  std::string_view raw = cursor_->Value(col);
  if (wyv::IsRawText(defs_[c].Type)) {
    f.value.assign(raw.data(), raw.size());
  } else {
    wyv::PlatformText(defs_[c].Type, raw,
                      gf ? static_cast<const TFormatSettings&>(gf->ShortDateFormat) : DefaultFormats(),
                      f.value);
  }
}

// Finds the column and loads its current value into xfield. The reference is the same for every
// name, so a value needed beyond the next look-up has to be copied.
TXField& TXDS::fieldbyname(std::string_view s) {
  if (fcds) return CDS.FieldByName(s);
  int c = ColumnIndex(s);
  if (c < 0) {
    xfield.name = std::string(s);
    throw EXDSError("Field '" + std::string(s) + "' not found");
  }
  xfield.name.assign(s.data(), s.size());
  LoadField(c, xfield, false, 0);
  return xfield;
}

// Null means only that the name is unknown. A known column with no current row still raises
// through LoadField.
TXField* TXDS::findfield(std::string_view s) {
  if (fcds) return CDS.FindField(s);
  if (ColumnIndex(s) < 0) return nullptr;
  return &fieldbyname(s);
}

// Loads a copy of the slot into the shared XParam. Its setters write back by name, through
// WriteParam, into the statement that is current then. An unbound parameter reads as empty.
TXParam& TXDS::parambyname(std::string_view s) {
  wyv::XParamList& pl = ActiveParams();
  int i = pl.Find(s);
  XParam.name.assign(s);
  if (i < 0) throw EXDSError("Parameter '" + std::string(s) + "' not found");
  const auto& slot = pl.Slots()[static_cast<std::size_t>(i)];
  if (slot.isnull) {
    XParam.value.clear();
  } else {
    XParam.value = slot.value;
  }
  XParam.DataType = slot.type == 'n' ? ftFloat : slot.type == 'd' ? ftDateTime : ftString;
  return XParam;
}

// Sets each slot that has the name, so a parameter with several slots gets the value in all of
// them.
void TXDS::WriteParam(std::string_view name, std::string_view value, char type) {
  wyv::XParamList& pl = ActiveParams();
  bool any = false;
  for (auto& s : pl.Slots()) {
    if (!wyv::SameText(s.name, name)) continue;
    any = true;
    // The same value again leaves an open result open; a real change closes it, as its rows belong
    // to the old value.
    if (s.bound && s.value == value && s.type == type) continue;
    s.value.assign(value);
    s.isnull = false;
    s.bound = true;
    s.type = type;
    if (open_) close();
  }
  if (!any) throw EXDSError("Parameter '" + std::string(name) + "' not found");
  // The line is built only for a sink that keeps it.
  if (TraceHeeds()) Trace(std::string(name) + "=" + MaskedParam(name, value));
}

// ---- parameters and date forms ----

void TXDS::AssignParam(int ParamNo, std::string_view ParamValue, std::string_view ParamType) {
  wyv::XParamList& pl = ActiveParams();
  // ParamNo counts from 0 in the order of the slots.
  if (ParamNo < 0 || static_cast<std::size_t>(ParamNo) >= pl.Slots().size())
    throw EXDSError("List index out of bounds (" + std::to_string(ParamNo) + ")");
  // Only the first letter counts: n is a number, d a date, anything else text. An empty type means
  // text.
  char t = ParamType.empty() ? 'c' : static_cast<char>(std::tolower(static_cast<unsigned char>(ParamType[0])));
  const std::string_view tag = fcds ? "\\uXDS\\CAssignParam - " : "\\uXDS\\DAssignParam - ";
  if (TraceHeeds()) Trace("Param Type = " + std::string(1, t));
  std::string text;
  if (t == 'n') {
    std::string v = wyv::Trim(ParamValue);
    // An empty number becomes 0, and one that cannot be read is logged and becomes 0 too; neither
    // raises.
    if (v.empty()) v = "0";
    if (IsIntText(v)) {
      text = v;  // whole numbers stay exact (record ids)
    } else {
      double d = 0;
      if (!wyv::TryStrToFloat(v, d, gf ? gf->ShortDateFormat.DecimalSeparator : '.')) {
        LogError(tag, "'" + v + "' is not a valid floating point value");
        d = 0;
      }
      text = wyv::FloatToStr(d);
    }
  } else if (t == 'd') {
    TDateTime dt;
    try {
      dt = gf ? gf->strtodtz(ParamValue) : wyv::StrToDateTime(ParamValue, DefaultFormats());
    } catch (const std::exception& e) {
      LogError(tag, e.what());
      // A date that cannot be read is logged and replaced by what strtodtz makes of an empty text.
      dt = gf ? gf->strtodtz("") : TDateTime();
    }
    std::string& stmt = fcds ? CDS.CommandText : sql_;
    // Taken as a copy, since the rewritten statement is parsed again and that may replace the
    // slots.
    std::string pname = pl.Slots()[static_cast<std::size_t>(ParamNo)].name;
    stmt = RewriteDateParam(stmt, pname);
    // Makes ActiveParams parse sql_ again. A buffered dataset needs no flag, because its text is
    // compared on every access.
    if (!fcds) paramsStale_ = true;
    std::string db = Connection->DbType;
    // RewriteDateParam found a date function in the statement already, so the value is written in
    // the format set for such statements.
    if (vlx_dateparams == "vlx_olddateformat" && gf) {
      std::string fmt = wyv::LowerCase(gf->dbdateformat);
      text = wyv::FormatDateTime(fmt, dt, gf->ShortDateFormat);
    } else {
      text = gf ? gf->ConvertToDBDateTime(db, dt) : std::string();
    }
    // The value is bound as text; the function put round the parameter turns it into a date on the
    // server.
    t = 'c';
  } else {
    text = std::string(ParamValue);
  }
  // Asked for again, so that a rewritten statement is parsed before the slot is written. Wrapping
  // a parameter leaves the order as it was, so ParamNo still fits.
  auto& slot = ActiveParams().Slots()[static_cast<std::size_t>(ParamNo)];
  if (slot.bound && !slot.isnull && slot.value == text) return;
  slot.value = std::move(text);
  slot.isnull = false;
  slot.bound = true;
  slot.type = t;
  if (TraceHeeds()) Trace(slot.name + "=" + MaskedParam(slot.name, slot.value));
  // Done by hand and not with close(), which would also reset vlx_dateparams: the statement stays
  // rewritten, and that list must go on naming the parameters wrapped in it.
  if (open_) {
    cursor_.reset();
    CDS.Close();
    open_ = false;
  }
}

// Puts the dialect's date function from DbDateString round parameter N and returns the new
// statement. In 8909mode vlx_dateparams keeps the state: "," for nothing done yet, ",:d1,:d2," for
// the parameters already wrapped, or "vlx_olddateformat" for a statement that brought its own
// function and is left alone.
std::string TXDS::RewriteDateParam(const std::string& S, const std::string& N) {
  if (!gf) return S;
  const std::string& dds = gf->DbDateString;
  if (gf->datemode == "8909mode") {
    if (vlx_dateparams == "vlx_olddateformat") return S;
    std::string P = ":" + wyv::LowerCase(N);
    if (vlx_dateparams.find("," + P + ",") != std::string::npos) return S;
    std::size_t paren = dds.find('(');
    // The function's bare name, the part before the bracket: "to_date(':value', 'dd/mm/yyyy')"
    // gives "to_date". An empty name is not searched for, as it would be found in any statement.
    std::string F = wyv::LowerCase(wyv::Trim(dds.substr(0, paren == std::string::npos ? dds.size() : paren)));
    if (vlx_dateparams == "," && !F.empty() && wyv::LowerCase(S).find(F) != std::string::npos) {
      vlx_dateparams = "vlx_olddateformat";
      return S;
    }
    // The replacement for the parameter: with the same setting and N "D1" it is "to_date(:d1,
    // 'dd/mm/yyyy')".
    std::string R = wyv::Trim(ReplaceAll(dds, "':value'", P));
    std::string out = S;
    // At the first date parameter line breaks become spaces, because the test for a whole name
    // below knows only a space, comma, bracket or the end. Later ones find the text flattened
    // already.
    if (vlx_dateparams == ",") {
      out = ReplaceAll(out, "\r\n", " ");
      out = ReplaceAll(out, "\n", " ");
      out = TGeneralFunctions::RemoveExtraSpaces(out);
    }
    std::string low = wyv::LowerCase(out);
    std::size_t pos = 0;
    std::string res;
    while (true) {
      // Positions are found in low and used to cut out, so the two must have the same length.
      std::size_t f = low.find(P, pos);
      if (f == std::string::npos) break;
      std::size_t after = f + P.size();
      // Keeps :d1 from matching the start of :d10. In "a = :d1 and b = :d10" the first is
      // replaced; at the second the next character is 0, so it is copied unchanged.
      bool whole = after >= low.size() || low[after] == ',' || low[after] == ')' || low[after] == ' ';
      res.append(out, pos, f - pos);
      if (whole) {
        res += R;
      } else {
        res.append(out, f, P.size());
      }
      pos = after;
    }
    res.append(out, pos, std::string::npos);
    // Adds the name between commas, ",:d1,", so that the test above finds it whole and a second
    // value for the same parameter does not wrap it again.
    vlx_dateparams += P + ",";
    return res;
  }
  // 8907: wrap every occurrence unless the first one is wrapped already.
  std::size_t q = dds.find("':value'");
  // What stands directly before the value in the function, such as "to_date(". If that is empty,
  // there is nothing to put in front, and the comparison below returns a statement holding the
  // parameter unchanged.
  std::string W = wyv::LowerCase(q == std::string::npos ? dds : dds.substr(0, q));
  std::string lowS = wyv::LowerCase(S);
  std::string P = ":" + wyv::LowerCase(N);
  std::size_t f = lowS.find(P);
  // The length test keeps the subtraction from going below zero when the parameter stands near the
  // start of the text.
  if (f != std::string::npos && f >= W.size() && lowS.substr(f - W.size(), W.size()) == W) return S;
  return ReplaceAll(S, ":" + N, ReplaceAll(dds, "':value'", ":" + N));
}

// Filled anew on each call, so the returned reference shows the names as of the last call.
const TStringList& TXDS::GetParamNames() {
  ParamNames.Clear();
  for (const auto& s : ActiveParams().Slots()) ParamNames.Add(s.name);
  return ParamNames;
}

void TXDS::ClearParams() {
  // Acts on the list of a buffered dataset alone; the one behind sql_ keeps its values.
  if (fcds) CDS.Params.Clear();
}

// ---- small utilities ----

std::string TXDS::Quote(std::string_view TableName) const {
  if (Connection->Driver == "ado") return wyv::QuotedStr(TableName);
  return std::string(TableName);
}

std::string TXDS::GetFieldType(std::string_view fname) {
  // Goes through fieldbyname, so it needs a current row and overwrites the shared field.
  TXField& f = fieldbyname(fname);
  switch (f.DataType) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftLargeint: case ftFMTBcd:
      return "n";
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
      return "d";
    default:
      return "c";
  }
}

// ---- memo, stream and blob columns ----

void TXDS::ReadMemo(std::string_view fname, const std::string& filename) {
  // Writes the value as the field gives it; a null makes an empty file.
  wyv::WriteFileBytes(filename, fieldbyname(fname).value);
}

void TXDS::ReadStream(std::string_view fname, std::string_view, std::string& stm) {
  // Appends, so the caller empties stm first if it wants this value alone.
  stm += fieldbyname(fname).value;
}

void TXDS::ReadBlob(std::string_view fname, const std::string& filename) {
  wyv::WriteFileBytes(filename, fieldbyname(fname).value);
}

// Sets one column to data of any size. The data is the statement's single parameter, so where must
// carry its values as literals and not as parameters. Which rows change depends on where alone.
void TXDS::LargeWrite(std::string_view fname, std::string_view table, std::string_view where,
                      std::string_view data, bool isblob) {
  std::string t = std::string(table);
  if (gf && gf->lowercase_tablenames) t = wyv::LowerCase(t);
  std::string sql = "UPDATE " + t + " SET " + std::string(fname) + " = :MemoParam WHERE " + std::string(where);
  TraceMasked(sql);
  wyv::DbSession& s = Session();
  std::string text = wyv::TranslatedText(sql, s.PlaceholderStyle());
  Guarded("WriteStream", [&] { s.ExecLarge(text, data, isblob); });
}

void TXDS::WriteMemo(std::string_view fname, std::string_view table, std::string_view where,
                     const std::string& filename) {
  // The whole file is read into memory before the statement runs, so a file that cannot be opened
  // leaves the table untouched.
  LargeWrite(fname, table, where, wyv::ReadFileBytes(filename), false);
}

void TXDS::WriteStream(std::string_view fname, std::string_view table, std::string_view where,
                       std::string_view stm, bool isblob) {
  LargeWrite(fname, table, where, stm, isblob);
}

void TXDS::WriteBlob(std::string_view fname, std::string_view table, std::string_view where,
                     const std::string& filename) {
  LargeWrite(fname, table, where, wyv::ReadFileBytes(filename), true);
}

// ---- stored procedures ----

std::string TXDS::StoredProcExec(std::string_view spName, std::string_view invars,
                                 std::string_view outvars) {
  // Inputs are split at "~" and output names at ",", counted from 1; the first empty piece ends
  // each list.
  std::vector<std::string> ins, outs;
  for (int k = 1;; ++k) {
    std::string v = TGeneralFunctions::GetNthString(invars, k, '~');
    if (v.empty()) break;
    ins.push_back(v);
  }
  for (int k = 1;; ++k) {
    std::string v = TGeneralFunctions::GetNthString(outvars, k, ',');
    if (v.empty()) break;
    outs.push_back(v);
  }
  std::string name(spName);
  // The name becomes part of the statement text and cannot be bound, so only letters, digits and _
  // . $ are let through.
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$'))
      throw EXDSError("Invalid stored procedure name " + name);
  name = (gf && gf->lowercase_tablenames) ? wyv::LowerCase(name) : name;
  std::string result;
  try {
    wyv::DbSession& s = Session();
    std::vector<wyv::BoundValue> vals;
    for (const auto& v : ins) vals.push_back(wyv::BoundValue{v, false});
    const std::string& db = Connection->DbType;
    // One mark for each input, "$1,$2" or "?,?" according to the session. Empty marks later decide
    // whether the first output needs a comma before it.
    std::string marks;
    for (std::size_t i = 0; i < ins.size(); ++i) {
      if (i) marks += ",";
      marks += s.PlaceholderStyle() == wyv::Placeholder::Dollar ? "$" + std::to_string(i + 1) : "?";
    }
    std::vector<std::string> got;
    if (db == "postgre") {
      // Here the outputs are the columns of the first row, matched by position. A missing row or
      // column gives an empty text, so got still has one entry for each name.
      auto rows = Guarded("DStoredProcExec",
                          [&] { return s.Query("select * from " + name + "(" + marks + ")", vals, false); });
      for (std::size_t i = 0; i < outs.size(); ++i)
        got.push_back(!rows->Eof() && i < rows->Columns().size() ? std::string(rows->Value(static_cast<int>(i))) : "");
    } else if (db == "mysql") {
      // Outputs go through session variables: one input and two outputs make "call
      // p(?,@vxo0,@vxo1)", and a second statement selects them. Both must run on the same session,
      // where the variables live.
      std::string call = "call " + name + "(" + marks;
      for (std::size_t i = 0; i < outs.size(); ++i) call += std::string(marks.empty() && i == 0 ? "" : ",") + "@vxo" + std::to_string(i);
      call += ")";
      s.Exec(call, vals);
      if (!outs.empty()) {
        std::string sel = "select ";
        for (std::size_t i = 0; i < outs.size(); ++i) sel += (i ? ",@vxo" : "@vxo") + std::to_string(i);
        auto rows = s.Query(sel, {}, false);
        for (std::size_t i = 0; i < outs.size(); ++i) got.push_back(rows->Eof() ? "" : std::string(rows->Value(static_cast<int>(i))));
      }
    } else if (db == "ms sql") {
      // Declaration, call and select go as one batch, because a T-SQL variable lives no longer
      // than its batch. One input and one output make "declare @vxo0 nvarchar(4000); exec p
      // ?,@vxo0 output; select @vxo0".
      std::string batch;
      for (std::size_t i = 0; i < outs.size(); ++i) batch += "declare @vxo" + std::to_string(i) + " nvarchar(4000); ";
      batch += "exec " + name + " " + marks;
      for (std::size_t i = 0; i < outs.size(); ++i)
        batch += std::string(marks.empty() && i == 0 ? "" : ",") + "@vxo" + std::to_string(i) + " output";
      batch += "; select ";
      for (std::size_t i = 0; i < outs.size(); ++i) batch += (i ? ",@vxo" : "@vxo") + std::to_string(i);
      // Without outputs the select still needs something to return.
      if (outs.empty()) batch += "1";
      auto rows = s.Query(batch, vals, false);
      for (std::size_t i = 0; i < outs.size(); ++i) got.push_back(rows->Eof() ? "" : std::string(rows->Value(static_cast<int>(i))));
    } else if (db == "oracle" || db == "access") {
      // Oracle takes one output parameter per output name after the inputs.
      if (db == "access" && !outs.empty()) throw EXDSError("Access queries have no output parameters");
      // Oracle keeps unquoted names in upper case, so the name is raised to match unless the
      // session works with lower-case names.
      const bool upper = db == "oracle" && !(gf && gf->lowercase_tablenames);
      std::string call = wyv::OdbcCallText(upper ? wyv::UpperCase(name) : name, ins.size() + outs.size());
      if (outs.empty())
        s.Exec(call, vals);
      else
        got = s.Call(call, vals, outs.size());
    } else {
      throw EXDSError("Stored procedures are not supported for " + db);
    }
    // Pairs names and values by position, so each branch above must leave one value for each
    // output: a and b with 1 and 2 give "a=1~b=2~".
    for (std::size_t i = 0; i < outs.size(); ++i) result += outs[i] + "=" + got[i] + "~";
  } catch (const std::exception& e) {
    // The error is logged and traced, then raised as EXDSError. Recover is not asked, so a lost
    // connection does not run the procedure a second time.
    LogError(Connection->Driver == "ado" ? "\\uXDS\\AStoredProcExec - " : "\\uXDS\\DStoredProcExec - ", e.what());
    Trace("Error in stored procedure : " + name);
    Trace(std::string("Error Message : ") + e.what());
    wyv::RaiseXdsError(e);
  }
  return result;
}
