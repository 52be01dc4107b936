// Row writing of TXDS: submitted columns become one insert or update, as a
// literal statement (ADO databases) or with bound values (PostgreSQL,
// Oracle, MySQL/MariaDB and buffered handles).
#include <chrono>
#include <utility>

#include "common/uVlxConvert.h"
#include "data/uXDS.h"
#include "common/uVlxText.h"

namespace {

std::string Doubled(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 2);
  for (char c : s) {
    r += c;
    if (c == '\'') r += '\'';
  }
  return r;
}

std::string ReplaceAll(std::string_view s, std::string_view what, std::string_view with) {
  return TGeneralFunctions::FindAndReplace(s, what, with);
}

bool BlankText(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// Column names go into the statement text: only identifiers are accepted.
void CheckColumnName(std::string_view n) {
  bool ok = !n.empty();
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' || c == '.'))
      ok = false;
  if (!ok) throw EXDSError("Invalid column name " + std::string(n));
}

using Clock = std::chrono::steady_clock;

}  // namespace

void TXDS::Submit(std::string_view FieldName, std::string_view FieldValue, std::string_view DataType) {
  std::string n = wyv::LowerCase(FieldName);
  CheckColumnName(n);
  char t = DataType.empty() ? 'c' : static_cast<char>(std::tolower(static_cast<unsigned char>(DataType[0])));
  std::string v(FieldValue);
  if (t == 'd' && !v.empty()) {
    TDateTime dt = gf ? gf->strtodtz(v) : wyv::StrToDateTime(v, TFormatSettings());
    v = gf ? gf->ConvertToDBDateTime(Connection->DbType, dt) : v;
  }
  for (std::size_t i = 0; i < Flds.size(); ++i) {
    if (wyv::SameText(Flds[i], n)) {
      Vals[i] = std::move(v);
      FTypes[i] = t;
      Commands[i] = 'r';
      return;
    }
  }
  Flds.push_back(std::move(n));
  Vals.push_back(std::move(v));
  FTypes += t;
  Commands += 'r';
}

void TXDS::Append(std::string_view table) {
  ClearEdit();
  Editing = false;
  Inserting = true;
  Updatetable = std::string(table);
}

void TXDS::Edit(std::string_view table, std::string_view where) {
  ClearEdit();
  Editing = true;
  Inserting = false;
  Updatetable = std::string(table);
  updatecondition = std::string(where);
}

void TXDS::Post() {
  if (Editing) {
    update(Updatetable, updatecondition);
  } else if (Inserting) {
    insert(Updatetable);
  }
  ClearEdit();
}

void TXDS::PostAhead() {
  ahead_ = !BeforePost;
  try {
    Post();
  } catch (...) {
    ahead_ = false;
    throw;
  }
  ahead_ = false;
}

void TXDS::TakePost() {
  const std::uint64_t t = std::exchange(aheadTicket_, 0);
  if (t == 0) return;
  auto t0 = Clock::now();
  try {
    Guarded(aheadInsert_ ? "pinsert" : "pupdate", [&] { Session().TakeWrite(t); });
  } catch (const std::exception& e) {
    LogError(aheadInsert_ ? "\\uXDS\\ainsert - " : "\\uXDS\\aupdate - ", e.what());
    wyv::RaiseXdsError(e);
  }
  if (gf)
    gf->dbtimetaken += static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

void TXDS::ClearEdit() {
  FTypes.clear();
  Commands.clear();
  Flds.clear();
  Vals.clear();
  Updatetable.clear();
  updatecondition.clear();
  Editing = false;
}

TXDS::Form TXDS::WriteForm() const {
  if (!fcds && Connection->Driver == "ado") return Form::Literal;
  if (!fcds && Connection->DbType == "postgre") return Form::BoundLiteral;
  if (Connection->DbType == "mysql") return Form::MySqlParam;
  return Form::Param;
}

std::string TXDS::DateExpr(std::string_view v) const {
  return ReplaceAll(gf ? gf->DbDateString : std::string("':value'"), ":value", v);
}

void TXDS::BuildLists(Form f, Built& b) {
  InsFields.clear();
  InsValues.clear();
  UpdFields.clear();
  b.bind.clear();
  b.nullInInsert.clear();
  const std::string U = gf ? gf->MsSql_Unicode_Char : std::string();
  const std::string dds = gf ? gf->DbDateString : std::string("':value'");
  for (std::size_t i = 0; i < Flds.size(); ++i) {
    std::string N = Flds[i];
    if (f == Form::MySqlParam && N == "schema") N = "`schema`";
    const std::string& V = Vals[i];
    const char t = FTypes[i];
    std::string ins, upd;
    if (t == 'z') {
      ins = upd = "null";
    } else if (t == 'e' && f == Form::Literal) {
      ins = upd = U + "'" + Doubled(V) + "'";
    } else if (t == 'b' || t == 'e') {
      // Bytes are bound in every form: a literal statement takes the
      // driver's own marker for them.
      ins = upd = f != Form::Literal ? ":" + N
                  : Session().PlaceholderStyle() == wyv::Placeholder::Dollar ? "$" + std::to_string(b.bind.size() + 1)
                                                                             : std::string("?");
      b.bind.emplace_back(V, t);
    } else if (f == Form::BoundLiteral) {
      std::string ref = ":" + N;
      if (t == 'd') {
        if (V.empty()) {
          ins = upd = "null";
        } else {
          ins = upd = ReplaceAll(dds, "':value'", ref);
          b.bind.emplace_back(V, 'c');
        }
      } else if (t == 'n') {
        if (V.empty() || BlankText(V)) {
          ins = upd = "0";
        } else {
          std::string num = V;
          if (gf && gf->LocDecimalSeparator != ".") num = ReplaceAll(num, gf->LocDecimalSeparator, ".");
          double d;
          if (!wyv::TryStrToFloat(num, d)) throw EXDSError("'" + V + "' is not a valid number for " + N);
          ins = upd = ref;
          b.bind.emplace_back(V, 'n');
        }
      } else {
        ins = upd = ref;
        b.bind.emplace_back(V, t);
        if (V.empty()) b.nullInInsert.push_back(b.bind.size() - 1);
      }
    } else if (f == Form::Literal) {
      if (t == 'd') {
        ins = V.empty() ? "null" : DateExpr(Doubled(V));
        upd = ins;
      } else if (t == 'n') {
        if (V.empty() || BlankText(V)) {
          ins = "0";
        } else {
          std::string num = V;
          if (gf && gf->LocDecimalSeparator != ".") num = ReplaceAll(num, gf->LocDecimalSeparator, ".");
          double d;
          // A number is written into the statement text: it must be one.
          if (!wyv::TryStrToFloat(num, d)) throw EXDSError("'" + V + "' is not a valid number for " + N);
          ins = num;
        }
        upd = ins;
      } else {
        upd = U + "'" + Doubled(V) + "'";
        ins = V.empty() ? "null" : upd;
      }
    } else {
      std::string ref = ":" + N;
      if (t == 'd') {
        if (V.empty()) {
          ins = upd = "null";
        } else {
          ins = upd = ReplaceAll(dds, "':value'", ref);
          b.bind.emplace_back(V, 'c');
        }
        FTypes[i] = 'c';
      } else if (t == 'n') {
        ins = ref;
        upd = " " + ref;
        b.bind.emplace_back(BlankText(V) ? "0" : V, 'n');
      } else if (V.empty()) {
        ins = upd = "null";
      } else {
        ins = upd = ref;
        b.bind.emplace_back(V, t);
      }
    }
    InsFields += N + ",";
    InsValues += ins + ",";
    UpdFields += N + "=" + upd + ",";
    // Trace lines never show the value of a password column.
    const bool secret = wyv::IsPasswordName(N) && f == Form::Literal && !V.empty();
    b.insTrace += (secret ? std::string("'****'") : ins) + ",";
    b.updTrace += N + "=" + (secret ? std::string("'****'") : upd) + ",";
  }
  if (!InsFields.empty()) InsFields.pop_back();
  if (!InsValues.empty()) InsValues.pop_back();
  if (!UpdFields.empty()) UpdFields.pop_back();
  if (!b.insTrace.empty()) b.insTrace.pop_back();
  if (!b.updTrace.empty()) b.updTrace.pop_back();
}

std::string TXDS::TableFor(std::string_view table, bool quotemssql) const {
  std::string t(table);
  if (gf && gf->lowercase_tablenames && Connection->Driver == "dbx") t = wyv::LowerCase(t);
  if (quotemssql && Connection->DbType == "ms sql") t = "\"" + t + "\"";
  return t;
}

void TXDS::RunWrite(const std::string& sql, const std::string& tracesql, const Built& b,
                    bool literal, const char* tag) {
  wyv::DbSession& s = Session();
  LastWriteSql = sql;
  TraceMasked(tracesql);
  std::vector<wyv::BoundValue> vals;
  std::string text = sql;
  if (!literal) {
    text = wyv::TranslateParams(sql, s.PlaceholderStyle()).text;
    for (const auto& [v, letter] : b.bind) {
      wyv::BoundValue bv;
      bv.text = v;
      if (letter == 'n') {
        std::string num = v;
        if (gf && gf->LocDecimalSeparator != ".") num = ReplaceAll(num, gf->LocDecimalSeparator, ".");
        bv.text = num;
      }
      bv.isbinary = letter == 'b';
      vals.push_back(std::move(bv));
    }
    if (b.isinsert)
      for (std::size_t k : b.nullInInsert) vals[k].isnull = true;
  } else {
    // The statement carries its values; a ":" inside them is no parameter.
    // Only bytes are bound, behind the driver's own markers.
    text = sql;
    for (const auto& [v, letter] : b.bind) vals.push_back(wyv::BoundValue{v, false, letter == 'b'});
  }
  if (std::exchange(ahead_, false) && !s.InTransaction()) {
    aheadTicket_ = s.WriteAhead(text, vals, PrepareOnce);
    aheadInsert_ = b.isinsert;
    if (aheadTicket_ != 0) return;
  }
  // A failure that BeforePost may mend is tried again in the same
  // transaction: that needs the savepoint.
  Guarded(tag, [&] { PrepareOnce ? s.ExecPrepared(text, vals) : s.Exec(text, vals); }, static_cast<bool>(BeforePost));
}

// True when a failed write ended the transaction that was open when the
// post began: the session left it, or the server chose it as a deadlock
// victim (MariaDB/MySQL 1213, MS SQL 1205).
static bool EndedTransaction(const std::exception& e, bool wasopen, bool stillopen) {
  if (!wasopen) return false;
  if (!stillopen) return true;
  auto* d = dynamic_cast<const wyv::DbError*>(&e);
  return d && (d->errcode == 1213 || d->errcode == 1205);
}

// One row write: the attempt loop retries only while BeforePost may change
// the values (up to 9 attempts), never after a failure that ended the open
// transaction: a retry would write the rest of the caller's work in
// autocommit.
void TXDS::XWrite(const std::string& table, std::string_view where, bool isinsert) {
  Form f = WriteForm();
  const bool wasopen = Session().InTransaction();
  for (int attempt = 1;; ++attempt) {
    if (BeforePost) BeforePost(*this);
    Built b;
    b.isinsert = isinsert;
    BuildLists(f, b);
    if ((isinsert ? InsFields : UpdFields).empty()) return;
    std::string sql = isinsert ? "insert into " + table + " (" + InsFields + ") values (" + InsValues + ")"
                               : "update " + table + " set " + UpdFields + "\n where " + std::string(where);
    std::string tracesql = isinsert ? "insert into " + table + " (" + InsFields + ") values (" + b.insTrace + ")"
                                    : "update " + table + " set " + b.updTrace + "\n where " + std::string(where);
    try {
      RunWrite(sql, tracesql, b, f == Form::Literal, isinsert ? "pinsert" : "pupdate");
      break;
    } catch (const std::exception& e) {
      LogError(isinsert ? "\\uXDS\\ainsert - " : "\\uXDS\\aupdate - ", e.what());
      if (attempt >= 9 || !BeforePost || EndedTransaction(e, wasopen, Session().InTransaction()))
        wyv::RaiseXdsError(e);
    }
  }
  ClearEdit();
}

void TXDS::insert(std::string_view table) {
  auto t0 = Clock::now();
  XWrite(TableFor(table, true), {}, true);
  if (gf)
    gf->dbtimetaken += static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

void TXDS::update(std::string_view table, std::string_view where) {
  // Writing every row of a table is never what a caller means.
  if (BlankText(where)) throw EXDSError("Update of " + std::string(table) + " without a condition is not allowed");
  auto t0 = Clock::now();
  XWrite(TableFor(table, true), where, false);
  if (gf)
    gf->dbtimetaken += static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

bool TXDS::FindRecord(std::string_view table, std::string_view where) {
  if (BlankText(where)) throw EXDSError("Find in " + std::string(table) + " without a condition is not allowed");
  std::string t = TableFor(table, false);
  if (Connection->DbType == "access") t = "\"" + t + "\"";
  std::string sql = "select * from " + t + " where " + std::string(where);
  TraceMasked(sql);
  wyv::DbSession& s = Session();
  auto rows = Guarded("DFindRecord", [&] { return s.Query(sql, {}, false); });
  return !rows->Eof();
}

void TXDS::AddOrEdit(std::string_view table, std::string_view where) {
  if (FindRecord(table, where)) {
    update(table, where);
  } else {
    insert(table);
  }
}

void TXDS::DeleteRecord(std::string_view table, std::string_view where) {
  if (BlankText(where)) throw EXDSError("Delete from " + std::string(table) + " without a condition is not allowed");
  std::string t = TableFor(table, false);
  const bool access = Connection->DbType == "access";
  if (access) t = "\"" + t + "\"";
  std::string sql = "delete from " + t + "\n where " + std::string(where);
  LastWriteSql = sql;
  wyv::DbSession& s = Session();
  auto t0 = Clock::now();
  for (int attempt = 1;; ++attempt) {
    try {
      Guarded("ddelete", [&] { s.Exec(sql, {}); });
      break;
    } catch (const std::exception& e) {
      if (!access || attempt >= 100) wyv::RaiseXdsError(e);
      LogError("\\uXDS\\DeleteRecord - ", e.what());
    }
  }
  if (gf && !access)
    gf->dbtimetaken += static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

std::string TXDS::GenerateInsertQuery(std::string_view TableName) {
  std::string fields, values;
  const std::string U = gf ? gf->MsSql_Unicode_Char : std::string();
  for (std::size_t i = 0; i < Flds.size(); ++i) {
    const std::string& V = Vals[i];
    std::string v;
    if (FTypes[i] == 'z') v = "null";
    else if (FTypes[i] == 'e') v = U + "'" + Doubled(V) + "'";
    else if (FTypes[i] == 'd') v = V.empty() ? "null" : DateExpr(Doubled(V));
    else if (FTypes[i] == 'n') v = V.empty() ? "0" : V;
    else v = V.empty() ? "null" : U + "'" + Doubled(V) + "'";
    fields += (i ? "," : "") + Flds[i];
    values += (i ? "," : "") + v;
  }
  return "insert into " + std::string(TableName) + " (" + fields + ") values (" + values + ");";
}
