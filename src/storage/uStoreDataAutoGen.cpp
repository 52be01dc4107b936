// Automatic numbers: the counter rows of a transaction type, the number of a
// field drawn under a row lock, dynamic prefixes, the prefix choice, kept
// numbers and the uniqueness check before each post.
// Every value reaches the statements bound; the counter table's name comes
// from form data and must be a plain identifier.
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uDbBackend.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxProvider.h"
#include "storage/uStoreData.h"

namespace {

constexpr int kMySqlAttempts = 99;
// Bounds the passes in ModTableBeforePost: if the tenth pass still had to replace a taken number,
// the save fails instead of looping on.
constexpr int kUniquePasses = 10;

// The digits count covers the number alone, not the prefix: "INV", "42" and 5 give "INV00042". A
// number already longer than that is kept whole, so "12345" with 3 digits stays "12345".
std::string Compose(const std::string& prefix, const std::string& lastno, int digits) {
  std::string r = prefix;
  const int len = static_cast<int>(lastno.size());
  if (digits > len) r.append(static_cast<std::size_t>(digits - len), '0');
  return r + lastno;
}

// A name of the cache-file path: one component, no way out of its folder.
bool SingleComponent(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  // Both separators are refused on every platform. The unsigned type keeps bytes above 0x7F from
  // comparing as negative, so non-ASCII names are not mistaken for control characters.
  for (unsigned char c : s)
    if (c == '/' || c == '\\' || c < 0x20) return false;
  return true;
}

// Appends to the list without clearing it. A blank line is kept as an empty entry, because the
// cache files are matched to each other by line position and an empty prefix is such a line.
bool ReadLines(const std::filesystem::path& p, TStringList& into, bool mustExist) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    if (mustExist) throw EDatabaseError("Cannot open file " + p.string());
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    // The stream is binary, so a CR LF ending leaves the CR here; without this it would become
    // part of the prefix or field name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    into.Add(line);
  }
  return true;
}

// Looks at the SQLSTATE or error code first and falls back to the message text, so exceptions that
// are not a DbError can match too. GetPrefixFieldValue uses the answer to tell a lost insert race
// from a real failure.
bool DuplicateKey(const std::exception& e) {
  if (auto* d = dynamic_cast<const wyv::DbError*>(&e); d && (d->sqlstate == "23505" || d->errcode == 1062))
    return true;
  return wyv::LowerCase(e.what()).find("unique") != std::string::npos;
}

}  // namespace

// The connection's own type wins over the global one. Only the stored type is lowered, so kind
// must be passed in lower case.
bool TStoreData::CounterKind(const char* kind) const {
  TGeneralFunctions* g = gf();
  std::string k = connection ? connection->DbType : (g ? g->dbase : std::string());
  return wyv::LowerCase(k) == kind;
}

// Creates the dataset on first use and resets it on each later one. A second call on the same
// member closes the result of the first, so callers copy the row's values out before they call
// anything that also uses QSeq.
TXDS& TStoreData::SeqDs(std::unique_ptr<TXDS>& d) {
  if (!d) {
    TDBManager* m = dbm();
    if (!m) throw EDatabaseError("No database connection for automatic numbers");
    d = m->GetXDS();
  }
  d->close();
  d->buffered(true);
  d->ClearParams();
  return *d;
}

// The writes run unbuffered on Qupdseq, their values bound by name.
TXDS& TStoreData::SeqWrite(std::string_view sql) {
  if (!Qupdseq) {
    TDBManager* m = dbm();
    if (!m) throw EDatabaseError("No database connection for automatic numbers");
    Qupdseq = m->GetXDS();
  }
  // One dataset serves all writes, so a caller must bind and execute its statement before asking
  // for the next one.
  Qupdseq->close();
  Qupdseq->SqlText(sql);
  return *Qupdseq;
}

std::string TStoreData::SeqTable() const {
  std::string t = wyv::Trim(GetFieldValue("Vlx_SeqTable", 1));
  if (t.empty()) return "Sequence";
  // The name goes into the statement text, where it cannot be bound as a value, hence the strict
  // check. A dotted name is refused as well.
  if (!wyv::IsSqlIdentifier(t) || t.find('.') != std::string::npos)
    throw EDatabaseError("Invalid sequence table name " + t);
  return t;
}

std::string TStoreData::TempNumber() const {
  TGeneralFunctions* g = gf();
  TDBManager* m = dbm();
  const int c = m && m->Connection ? m->Connection->ConnectNo : 0;
  return TGeneralFunctions::LeftPad(std::to_string(c), 4, '0') +
         TGeneralFunctions::LeftPad(std::to_string(g->AutoMemNo), 3, '0');
}

void TStoreData::AddDeferred(const std::string& FieldName, const std::string& Prefix,
                             const std::string& MemNo, bool Active, const std::string& PrefixField) {
  TGeneralFunctions* g = gf();
  TAutoGenRec r;
  r.Transid = fTransType;
  r.FieldName = FieldName;
  r.Prefix = Prefix;
  r.PrefixField = PrefixField;
  r.Schema = fCompanyName;
  r.TableName = TableName;
  r.RType = "auto";
  r.MemNo = MemNo;
  r.RecordId = NewRecId;
  r.Rowno = 1;
  // The record id is filled in just above, so SetAutoGenRecordId leaves this record alone.
  r.RecordidUpdated = true;
  r.Active = Active;
  g->AutoGenData.push_back(std::move(r));
  // Makes the next TempNumber on this connection differ from the one just queued.
  ++g->AutoMemNo;
}

// An unassigned hook is not called.
void TStoreData::CallRefresh(const std::string& FieldName, const std::string& Number) {
  if (!RefreshAutoGen || !ModTable) return;
  // The hook reports failure as text; any non-empty answer becomes an exception and stops the
  // draw.
  std::string err = RefreshAutoGen(*ModTable, FieldName, Number);
  if (!err.empty()) throw EDatabaseError(err);
}

// MySQL retries a failed counter read (lock-wait time-outs) up to 99
// attempts, but never after a failure that ended the open transaction: the
// save would go on in autocommit.
void TStoreData::OpenCounter(TXDS& q) {
  if (!CounterKind("mysql")) {
    q.open();
    return;
  }
  TDBManager* m = dbm();
  // Noted before the first attempt, because after a failure the question is whether a transaction
  // that was open has gone.
  const bool wasopen = m && m->InTransaction();
  for (int attempt = 1;; ++attempt) {
    try {
      q.open();
      return;
    } catch (const std::exception& e) {
      auto* d = dynamic_cast<const wyv::DbError*>(&e);
      // MySQL error 1213 is a deadlock, for which the server rolls back the whole transaction. It
      // is tested by code because the client side may still report the transaction as open.
      const bool ended = wasopen && (!(m && m->InTransaction()) || (d && d->errcode == 1213));
      // Rethrown as EDatabaseError, which GetPrefixFieldValue passes on unchanged.
      if (ended || attempt >= kMySqlAttempts) throw EDatabaseError(e.what());
      q.close();
    }
  }
}

// Fills five parallel lists in which one index means one counter row: AutogenFields, Prefixes,
// PrefixFields, Autogentransid and AutoGenVals. A filled AutogenFields ends later calls at once,
// while an empty one makes the next call look again.
void TStoreData::LoadAutoGenFields() {
  if (!AutogenFields.Empty() || !structdef || !structdef->HasAutoGenFields) return;
  TGeneralFunctions* g = gf();
  std::filesystem::path dir;
  // Both names become parts of a path, so the cache is used only when each is a single component;
  // otherwise the rows come from the database.
  const bool cache = g && !g->IsService && !g->StartPath.empty() && SingleComponent(g->AppName) &&
                     SingleComponent(fTransType);
  if (cache) dir = std::filesystem::path(g->StartPath) / "Structures" / g->AppName;
  if (cache && std::filesystem::exists(dir / (fTransType + ".pfx"))) {
    ReadLines(dir / (fTransType + ".pfx"), Prefixes, true);
    ReadLines(dir / (fTransType + ".agf"), AutogenFields, true);
    // The prefix-field file may be missing or of another length. With three prefixes and two
    // prefix fields the positions cannot be trusted, so all three become blank and GetLastNo then
    // picks its row by the user's prefix or the active flag.
    if (!ReadLines(dir / (fTransType + ".pff"), PrefixFields, false) || PrefixFields.Count() != Prefixes.Count()) {
      PrefixFields.Clear();
      for (int i = 0; i < Prefixes.Count(); ++i) PrefixFields.Add("");
    }
    for (int i = 0; i < Prefixes.Count(); ++i) {
      Autogentransid.Add(fTransType);
      AutoGenVals.Add("");
    }
    return;
  }
  const std::string L = g && !g->SQLLower.empty() ? g->SQLLower : "lower";
  TXDS& q = SeqDs(QSeq);
  // Descending order puts 'T' before 'F', so a field's active row comes ahead of its inactive
  // ones. A field with several prefixes appears several times in the lists.
  q.CDS.CommandText = "select prefix, prefixfield, fieldname from " + Table(SeqTable()) + " where " + L +
                      "(transtype) = :tt order by activesequence desc";
  q.parambyname("tt").AsString(wyv::LowerCase(fTransType));
  q.open();
  for (; !q.eof(); q.next()) {
    std::string f = wyv::LowerCase(wyv::Trim(q.fieldbyname("fieldname").AsString()));
    // The field name becomes a column of the uniqueness check.
    if (!wyv::IsSqlIdentifier(f)) {
      Trace("Automatic number of invalid field name skipped: " + f);
      continue;
    }
    // All five lists grow together and only after the name check, so a skipped row leaves no gap
    // between them.
    AutogenFields.Add(f);
    Prefixes.Add(wyv::LowerCase(wyv::Trim(q.fieldbyname("prefix").AsString())));
    PrefixFields.Add(wyv::LowerCase(wyv::Trim(q.fieldbyname("prefixfield").AsString())));
    Autogentransid.Add(wyv::LowerCase(fTransType));
    AutoGenVals.Add("");
  }
  q.close();
  // An empty list is not cached: counter rows added later must be seen.
  if (!cache || AutogenFields.Empty() || !std::filesystem::is_directory(dir)) return;
  // Line n of each file belongs to the same counter row, which is what the reading branch above
  // depends on.
  wyv::WriteFileAside(dir / (fTransType + ".pfx"), Prefixes.Text());
  wyv::WriteFileAside(dir / (fTransType + ".pff"), PrefixFields.Text());
  wyv::WriteFileAside(dir / (fTransType + ".agf"), AutogenFields.Text());
}

// The user's own row for the field: its prefix, or nothing without a row.
std::optional<std::string> TStoreData::UserPrefix(std::string_view transid, std::string_view fieldname) {
  TGeneralFunctions* g = gf();
  const std::string L = !g->SQLLower.empty() ? g->SQLLower : "lower";
  TXDS& q = SeqDs(QSeq);
  q.CDS.CommandText = "select prefix from " + Table("USERSEQUENCE") + " where " + L + "(transtype) = :tt and " + L +
                      "(fieldname) = :fn and " + L + "(uname) = :un";
  q.parambyname("tt").AsString(wyv::LowerCase(transid));
  q.parambyname("fn").AsString(wyv::LowerCase(fieldname));
  q.parambyname("un").AsString(wyv::LowerCase(UserName));
  q.open();
  // No value means no row, while a row with an empty prefix gives an empty string. GetActivePrefix
  // treats the two differently.
  std::optional<std::string> r;
  if (!q.eof()) r = q.fieldbyname("prefix").AsString();
  q.close();
  return r;
}

// Merges "no row" and "empty prefix" into an empty string; in GetLastNo both lead to the active
// row.
std::string TStoreData::GetUserActivePrefix(std::string_view transid, std::string_view fieldname) {
  return UserPrefix(transid, fieldname).value_or("");
}

// Returns the prefix field of the chosen row, not its prefix. The row is the one holding the
// user's own prefix if the user has an entry, otherwise the active one; without a match the result
// is empty.
std::string TStoreData::GetActivePrefix(std::string_view transid, std::string_view fieldname) {
  TGeneralFunctions* g = gf();
  const std::string L = !g->SQLLower.empty() ? g->SQLLower : "lower";
  // The user's own prefix is compared as stored.
  const std::optional<std::string> up = UserPrefix(transid, fieldname);
  // Must come after UserPrefix, which runs on the same dataset and would wipe this statement.
  TXDS& q = SeqDs(QSeq);
  q.CDS.CommandText = "select prefixfield from " + Table(SeqTable()) + " where " + L + "(transtype) = :tt and " + L +
                      "(fieldname) = :fn and " + (up ? "prefix = :px" : "activesequence = 'T'");
  q.parambyname("tt").AsString(wyv::LowerCase(transid));
  q.parambyname("fn").AsString(wyv::LowerCase(fieldname));
  if (up) q.parambyname("px").AsString(*up);
  q.open();
  std::string r = q.eof() ? std::string() : wyv::Trim(q.fieldbyname("prefixfield").AsString());
  q.close();
  return r;
}

// The stored lastno is the next number to hand out: with prefix "INV", lastno 42 and 5 digits the
// caller gets "INV00042" and the row moves to 43. OnlyGet shows that number without lock, advance
// or hook. A field without automatic numbers, or without a matching row, gives an empty string.
std::string TStoreData::GetLastNo(std::string_view FieldName, bool OnlyGet) {
  LoadAutoGenFields();
  const std::string fn = wyv::LowerCase(FieldName);
  const int idx = AutogenFields.IndexOf(fn);
  if (idx < 0) return "";
  TGeneralFunctions* g = gf();
  TDBManager* m = dbm();
  const std::string TT = wyv::LowerCase(Autogentransid[idx]);
  const std::string T = SeqTable();
  const std::string PF = PrefixFields[idx];
  const std::string L = !g->SQLLower.empty() ? g->SQLLower : "lower";
  const bool deferred = g->PostAutoGen;
  const bool access = CounterKind("access"), mssql = CounterKind("ms sql");
  std::string result;
  // Held in a lambda so that the same steps can run inside the caller's transaction or in one of
  // their own; the number comes back through the captured result.
  auto draw = [&] {
    // The row whose number is handed out is read through the locking select
    // itself, so no other session reads it before this one advances it.
    const bool lock = !OnlyGet && !deferred && !access;
    std::string where = L + "(transtype) = :tt and " + L + "(fieldname) = :fn";
    bool active = true;
    std::string up;
    // A prefix field identifies the row by itself. Without one the user's own prefix decides, and
    // without that the active row.
    if (!PF.empty()) {
      where += " and " + L + "(prefixfield) = :pf";
    } else {
      // Runs its own query on QSeq, so it has to finish before the counter statement is set up
      // there.
      up = GetUserActivePrefix(TT, fn);
      active = up.empty();
      where += up.empty() ? " and activesequence = 'T'" : " and " + L + "(prefix) = :px";
    }
    TXDS& q = SeqDs(QSeq);
    // MS SQL takes the row lock as a table hint, the other locking databases as a suffix to the
    // select.
    q.CDS.CommandText = "select * from " + Table(T) + (lock && mssql ? " with(holdlock,rowlock)" : "") +
                        " where " + where + (lock && !mssql ? " for update" : "");
    q.parambyname("tt").AsString(TT);
    q.parambyname("fn").AsString(fn);
    if (!PF.empty()) q.parambyname("pf").AsString(PF);
    if (!up.empty()) q.parambyname("px").AsString(wyv::LowerCase(up));
    OpenCounter(q);
    if (q.eof()) {
      q.close();
      return;
    }
    // Everything needed is copied before the close, because GetPrefixFieldValue below reuses this
    // dataset.
    const std::string lastno = wyv::Trim(q.fieldbyname("lastno").AsString());
    const std::string rowpf = wyv::Trim(q.fieldbyname("prefixfield").AsString());
    std::string prefix = wyv::Trim(q.fieldbyname("prefix").AsString());
    const int digits = q.fieldbyname("noofdigits").AsInteger();
    const std::string seqid = q.fieldbyname("sequenceid").AsString();
    q.close();
    // The prefix comes from a form field. A value starting with ":" describes a dynamic prefix
    // with a counter row of its own, so this row is not advanced; any other value, even an empty
    // one, replaces the stored prefix.
    if (!rowpf.empty()) {
      std::string v = GetFieldValue(rowpf, 1);
      if (!v.empty() && v[0] == ':') {
        result = GetPrefixFieldValue(fn, v, TT, OnlyGet, digits);
        return;
      }
      prefix = v;
    }
    result = Compose(prefix, lastno, digits);
    if (OnlyGet) return;
    // The real counter stays untouched: the caller gets a temporary number, and the queued record
    // keeps the prefix for the later draw.
    if (deferred) {
      result = TempNumber();
      AddDeferred(fn, prefix, result, active, "");
      CallRefresh(fn, result);
      return;
    }
    const std::int64_t next = wyv::StrToInt64(lastno) + 1;
    // Addressed by sequenceid, so the row that was read is the one that advances, whichever
    // condition found it.
    TXDS& u = SeqWrite("update " + Table(T) + " set lastno = :nx where sequenceid = :sid");
    u.parambyname("nx").AsString(std::to_string(next));
    u.parambyname("sid").AsString(seqid);
    u.execsql();
    CallRefresh(fn, result);
  };
  // In autocommit the lock would end before the advance.
  if (!OnlyGet && m && !m->InTransaction())
    InOwnTransaction(draw);
  else
    draw();
  return result;
}

// PrefixText is a comma list: name after the ":", first number, digits, transaction type, field
// name; an empty piece takes its default. For ":dept,100,4" with "HR" in the field dept, a missing
// row is created and "HR0100" returned, leaving lastno at 101. The last two pieces let several
// fields or transaction types share one counter.
std::string TStoreData::GetPrefixFieldValue(const std::string& FieldName, const std::string& PrefixText,
                                            const std::string& TransId, bool OnlyGet, int NoOfDigits) {
  TGeneralFunctions* g = gf();
  TDBManager* m = dbm();
  auto piece = [&](int n) { return wyv::Trim(TGeneralFunctions::GetNthString(PrefixText, n, ',')); };
  const std::string name = piece(1).size() > 1 ? piece(1).substr(1) : std::string();
  // A name that is a field of the structure stands for that field's value; any other name is
  // itself the prefix.
  std::string P = name.empty() ? std::string() : (structdef && structdef->GetField(name) ? GetFieldValue(name, 1) : name);
  P = wyv::Trim(P);
  const std::string firstNo = piece(2).empty() ? std::string("1") : piece(2);
  int digits = piece(3).empty() ? NoOfDigits : wyv::StrToInt(piece(3));
  const std::string TT = wyv::LowerCase(piece(4).empty() ? TransId : piece(4));
  const std::string FF = wyv::LowerCase(piece(5).empty() ? FieldName : piece(5));
  const std::string T = SeqTable();
  const std::string L = !g->SQLLower.empty() ? g->SQLLower : "lower";
  const bool deferred = g->PostAutoGen;
  const bool access = CounterKind("access"), mssql = CounterKind("ms sql");
  // A read that leads to an advance (or follows another session's creation)
  // takes the row lock; deferred numbers are drawn when posted, not here.
  const bool lock = !OnlyGet && !deferred && !access;
  const std::string where = L + "(transtype) = :tt and " + L + "(fieldname) = :fn and " + L + "(prefix) = :px";
  auto read = [&](TXDS& q) {
    q.CDS.CommandText = "select * from " + Table(T) + (lock && mssql ? " with(holdlock,rowlock)" : "") +
                        " where " + where + (lock && !mssql ? " for update" : "");
    q.parambyname("tt").AsString(TT);
    q.parambyname("fn").AsString(FF);
    q.parambyname("px").AsString(wyv::LowerCase(P));
    OpenCounter(q);
  };
  try {
    TXDS& q = SeqDs(QSeq);
    read(q);
    if (q.eof()) {
      q.close();
      // A preview shows the number a first save would get but creates no row.
      if (OnlyGet) return P.empty() ? std::string() : Compose(P, firstNo, digits);
      const std::int64_t n = wyv::StrToInt64(firstNo);
      // The row is inserted as inactive, so the search for the active row in GetLastNo does not
      // pick it up.
      TXDS& ins = SeqWrite("insert into " + Table(T) +
                  " (sequenceid, prefix, transtype, fieldname, activesequence, description, prefixfield, lastno, "
                  "noofdigits) values (:sid, :px, :tt, :fn, 'F', '~dynamic prefix', '', :nx, :nd)");
      ins.parambyname("sid").AsString(m->Gen_idText(connection));
      ins.parambyname("px").AsString(P);
      ins.parambyname("tt").AsString(TT);
      ins.parambyname("fn").AsString(FF);
      // The first number is handed out by this call, so the row already starts at the one after
      // it.
      ins.parambyname("nx").AsString(std::to_string(n + 1));
      ins.parambyname("nd").AsString(std::to_string(digits));
      bool created = true;
      try {
        ins.execsql();
      } catch (const std::exception& e) {
        g->LogError("uStoreData", "GetPrefixFieldValue", e.what());
        if (!DuplicateKey(e)) throw EDatabaseError(e.what());
        created = false;  // another session made the row first
      }
      if (created) {
        // The creating save keeps the first number itself: a deferred record
        // would draw a second one over it.
        if (P.empty()) return "";
        std::string r = Compose(P, std::to_string(n), digits);
        if (!deferred) CallRefresh(FieldName, r);
        return r;
      }
      // The other session's row is now read under the lock like any existing one, and the draw
      // goes on from its number rather than from firstNo.
      read(SeqDs(QSeq));
    }
    // Either read left its result in QSeq, so both paths continue from here.
    TXDS& c = *QSeq;
    if (c.eof()) {
      c.close();
      return "";
    }
    const std::string lastno = wyv::Trim(c.fieldbyname("lastno").AsString());
    // The width stored in the row wins over the one in PrefixText, which keeps numbers of one
    // counter equally wide.
    const std::string nd = wyv::Trim(c.fieldbyname("noofdigits").AsString());
    if (!nd.empty()) digits = wyv::StrToInt(nd);
    // The search ignores case, so the stored spelling is used for the number: "hr" in the form
    // still continues "HR".
    P = wyv::Trim(c.fieldbyname("prefix").AsString());
    const std::string seqid = c.fieldbyname("sequenceid").AsString();
    c.close();
    if (P.empty()) return "";
    std::string r = Compose(P, lastno, digits);
    if (OnlyGet) return r;
    if (deferred) {
      r = TempNumber();
      // Drops the leading ":" that the caller has already tested for, so the text is not empty
      // here.
      AddDeferred(FieldName, P, r, false, PrefixText.substr(1));
      return r;
    }
    // Called before the update, so an error from the hook leaves this counter unadvanced.
    CallRefresh(FieldName, r);
    TXDS& u = SeqWrite("update " + Table(T) + " set lastno = :nx where sequenceid = :sid");
    u.parambyname("nx").AsString(std::to_string(wyv::StrToInt64(lastno) + 1));
    u.parambyname("sid").AsString(seqid);
    u.execsql();
    return r;
  } catch (const EDatabaseError&) {
    // Already in the form callers expect; other exceptions are logged and converted below.
    throw;
  } catch (const std::exception& e) {
    g->LogError("uStoreData", "GetPrefixFieldValue", e.what());
    throw EDatabaseError(e.what());
  }
}

// Makes the row with this prefix the active one for the field and also records the prefix as the
// user's own. Does nothing for a field without automatic numbers.
void TStoreData::SetPrefix(std::string_view Transid, std::string_view FieldName, std::string_view Prefix) {
  if (FieldName.empty()) return;
  LoadAutoGenFields();
  const std::string fn = wyv::LowerCase(FieldName);
  const int idx = AutogenFields.IndexOf(fn);
  if (idx < 0) return;
  // Later GetLastNo calls for this entry count under the given transaction type.
  if (!Transid.empty()) Autogentransid[idx] = wyv::LowerCase(Transid);
  const std::string tt = wyv::LowerCase(Transid.empty() ? std::string_view(fTransType) : Transid);
  TGeneralFunctions* g = gf();
  const std::string L = !g->SQLLower.empty() ? g->SQLLower : "lower";
  const std::string T = SeqTable();
  const bool access = CounterKind("access"), mssql = CounterKind("ms sql");
  // Selects the rows just to lock them; the result is dropped, but the lock lasts until the
  // surrounding transaction ends.
  auto lockRows = [&](const std::string& table, const std::string& cond, bool user) {
    if (access) return;
    TXDS& q = SeqDs(QLockSeq);
    q.CDS.CommandText = "select * from " + table + (mssql ? " with(holdlock,rowlock)" : "") + " where " + cond +
                        (mssql ? "" : " for update");
    q.parambyname("tt").AsString(tt);
    q.parambyname("fn").AsString(fn);
    // Binds only what the condition names: the active-row condition needs neither value, the
    // prefix one :px, the user one :un.
    if (user)
      q.parambyname("un").AsString(wyv::LowerCase(UserName));
    else if (cond.find(":px") != std::string::npos)
      q.parambyname("px").AsString(std::string(Prefix));
    q.open();
    q.close();
  };
  // The three writes stand or fall together.
  InOwnTransaction([&] {
    const std::string base = L + "(transtype) = :tt and " + L + "(fieldname) = :fn";
    // Clearing comes before setting. If the chosen prefix is already active, it goes to 'F' and
    // back to 'T'; in the reverse order it would end up inactive.
    const std::string c1 = base + " and activesequence = 'T'";
    lockRows(Table(T), c1, false);
    TXDS& u = SeqWrite("update " + Table(T) + " set activesequence = 'F' where " + c1);
    u.parambyname("tt").AsString(tt);
    u.parambyname("fn").AsString(fn);
    u.execsql();
    const std::string c2 = base + " and prefix = :px";
    lockRows(Table(T), c2, false);
    TXDS& a = SeqWrite("update " + Table(T) + " set activesequence = 'T' where " + c2);
    a.parambyname("tt").AsString(tt);
    a.parambyname("fn").AsString(fn);
    a.parambyname("px").AsString(std::string(Prefix));
    a.execsql();
    const std::string c3 = base + " and " + L + "(uname) = :un";
    const std::string ut = Table("USERSEQUENCE");
    lockRows(ut, c3, true);
    TXDS& w = SeqWrite("update " + ut + " set prefix = :px where " + c3);
    w.parambyname("px").AsString(std::string(Prefix));
    w.parambyname("tt").AsString(tt);
    w.parambyname("fn").AsString(fn);
    w.parambyname("un").AsString(wyv::LowerCase(UserName));
    w.execsql();
    TXDS& c = SeqDs(QSeq);
    // An update that matches no row is not an error, so a count decides whether the user's entry
    // still has to be inserted.
    c.CDS.CommandText = "select count(*) as cnt from " + ut + " where " + c3;
    c.parambyname("tt").AsString(tt);
    c.parambyname("fn").AsString(fn);
    c.parambyname("un").AsString(wyv::LowerCase(UserName));
    c.open();
    const bool exists = c.fieldbyname("cnt").AsInteger() > 0;
    c.close();
    if (!exists) {
      TXDS& i = SeqWrite("insert into " + ut + " (transtype, fieldname, uname, prefix) values (:tt, :fn, :un, :px)");
      i.parambyname("tt").AsString(tt);
      i.parambyname("fn").AsString(fn);
      i.parambyname("un").AsString(UserName);
      i.parambyname("px").AsString(std::string(Prefix));
      i.execsql();
    }
  });
}

// Each entry carries its own semicolons, so "no" is not found inside "docno". Adding docno and
// then billno gives ";docno;;billno;", and a repeated name is not added twice.
void TStoreData::NoAutoGen(std::string_view FieldName) {
  if (FieldName.empty()) return;
  LoadAutoGenFields();
  if (AutogenFields.IndexOf(FieldName) < 0) return;
  const std::string e = ";" + std::string(FieldName) + ";";
  if (NoAutoGenStr.find(e) == std::string::npos) NoAutoGenStr += e;
}

// Taking docno out of ";docno;;billno;" leaves ";;billno;", in which ";billno;" is still found.
void TStoreData::RemoveNoAutoGen(std::string_view FieldName) {
  if (FieldName.empty() || AutogenFields.IndexOf(FieldName) < 0) return;
  const std::string e = ";" + std::string(FieldName) + ";";
  const std::size_t p = NoAutoGenStr.find(e);
  if (p == std::string::npos) return;
  // The removed entry's closing ";" stays.
  NoAutoGenStr = wyv::Trim(NoAutoGenStr.substr(0, p) + NoAutoGenStr.substr(p + e.size() - 1));
}

// Applies to new transactions only. A number already held by another record is replaced by a fresh
// draw, and the check is repeated until a whole pass changes nothing, since the fresh number may
// be taken as well.
void TStoreData::ModTableBeforePost(TXDS& x) {
  if (!NewTrans || AutogenFields.Empty()) return;
  for (int pass = 1;; ++pass) {
    bool changed = false;
    std::vector<std::string> checked;
    for (int k = 0; k < AutogenFields.Count(); ++k) {
      const std::string F = AutogenFields[k];
      const int i = GetFieldIndex(F, 1);
      if (i < 0) continue;
      const std::string tbl = FieldList_[i].TableName;
      // Only fields stored in this object's own table are checked.
      if (!wyv::SameText(tbl, TableName)) continue;
      // A field with several prefixes is listed several times but needs one check per pass.
      if (std::find(checked.begin(), checked.end(), F) != checked.end()) continue;
      checked.push_back(F);
      if (!wyv::IsSqlIdentifier(F) || !wyv::IsSqlIdentifier(tbl)) {
        Trace("Uniqueness check of invalid name skipped: " + F);
        continue;
      }
      TXDS& q = SeqDs(QSeq);
      // The record's own row is excluded through the id column, named after the table with "id"
      // appended; otherwise a saved number would clash with itself.
      q.CDS.CommandText =
          "select " + F + " from " + Table(tbl) + " where " + F + " = :v and " + tbl + "id <> :t";
      q.parambyname("v").AsString(FieldList_[i].Value);
      q.parambyname("t").AsString(RecordIdText(NewRecId));
      q.open();
      const bool taken = !q.eof();
      // Closed before GetLastNo, which uses the same dataset.
      q.close();
      if (!taken) continue;
      Trace("Changed value of " + F);
      std::string v = GetLastNo(F, false);
      // The new number goes both to the field list, which the next pass checks, and to the dataset
      // about to be posted.
      FieldList_[i].Value = v;
      x.Submit(F, v, "c");
      Trace("to " + v);
      changed = true;
    }
    if (!changed) return;
    if (pass >= kUniquePasses) throw EDatabaseError("Unable to get unique number. Please Save again");
  }
}

// Gives queued numbers of this transaction type, row, company and table the id of the new record.
// Each record is filled once; those already marked keep the id they have.
void TStoreData::SetAutoGenRecordId(int RowNo) {
  TGeneralFunctions* g = gf();
  if (!g) return;
  for (TAutoGenRec& r : g->AutoGenData) {
    if (r.Transid != fTransType || r.Rowno != RowNo || r.RecordidUpdated) continue;
    if (!wyv::SameText(r.Schema, fCompanyName) || !wyv::SameText(r.TableName, TableName)) continue;
    r.RecordId = NewRecId;
    r.RecordidUpdated = true;
  }
}
