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
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
          c == '#' || c == '.'))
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
  // Every name kept is in lower case already.
  for (std::size_t i = 0; i < Flds.size(); ++i) {
    if (Flds[i] == n) {
      Vals[i] = std::move(v);
      FTypes[i] = t;
      Commands[i] = 'r';
      return;
    }
  }
  if (Flds.capacity() == 0) {
    // A row's columns: room for most rows at once.
    Flds.reserve(16);
    Vals.reserve(16);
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

namespace {

// Appends s to out with every what replaced by with (FindAndReplace's
// result, written in place).
void AppendReplaced(std::string& out, std::string_view s, std::string_view what, std::string_view with) {
  std::size_t from = 0;
  for (std::size_t p = what.empty() ? std::string_view::npos : s.find(what); p != std::string_view::npos;
       p = s.find(what, from)) {
    out.append(s.substr(from, p - from));
    out.append(with);
    from = p + what.size();
  }
  out.append(s.substr(from));
}

// Appends the text quoted for a literal with its quotes doubled.
void AppendQuoted(std::string& out, std::string_view u, std::string_view v) {
  out.append(u);
  out += '\'';
  for (char c : v) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
}

}  // namespace

void TXDS::AddBound(Built& b, std::string_view v, char letter) const {
  wyv::BoundValue& bv = b.vals.emplace_back();
  if (letter == 'n' && !b.literal && gf && gf->LocDecimalSeparator != ".")
    bv.text = ReplaceAll(v, gf->LocDecimalSeparator, ".");
  else
    bv.text.assign(v);
  bv.isbinary = letter == 'b';
}

void TXDS::AppendValue(Form f, std::size_t i, Built& b, std::string& out) {
  const std::string& N = Flds[i];
  const std::string_view name = f == Form::MySqlParam && N == "schema" ? std::string_view("`schema`")
                                                                       : std::string_view(N);
  const std::string& V = Vals[i];
  const char t = FTypes[i];
  const bool isinsert = b.isinsert;
  auto ref = [&] {
    out += ':';
    out.append(name);
  };
  const std::string_view U = gf ? std::string_view(gf->MsSql_Unicode_Char) : std::string_view();
  const std::string_view dds = gf ? std::string_view(gf->DbDateString) : std::string_view("':value'");
  // A bound date inside the dialect's date expression.
  auto boundDate = [&] {
    if (V.empty()) {
      out += "null";
    } else {
      AppendReplaced(out, dds, "':value'", ":" + std::string(name));
      AddBound(b, V, 'c');
    }
  };
  // The value with "." for the decimal separator; it must be a number.
  auto number = [&] {
    std::string num = V;
    if (gf && gf->LocDecimalSeparator != ".") num = ReplaceAll(num, gf->LocDecimalSeparator, ".");
    double d;
    if (!wyv::TryStrToFloat(num, d)) throw EXDSError("'" + V + "' is not a valid number for " + std::string(name));
    return num;
  };
  if (t == 'z') {
    out += "null";
  } else if (t == 'e' && f == Form::Literal) {
    AppendQuoted(out, U, V);
  } else if (t == 'b' || t == 'e') {
    // Bytes are bound in every form: a literal statement takes the
    // driver's own marker for them.
    if (f != Form::Literal)
      ref();
    else if (Session().PlaceholderStyle() == wyv::Placeholder::Dollar)
      out += "$" + std::to_string(b.vals.size() + 1);
    else
      out += '?';
    AddBound(b, V, t);
  } else if (f == Form::BoundLiteral) {
    if (t == 'd') {
      boundDate();
    } else if (t == 'n') {
      if (V.empty() || BlankText(V)) {
        out += '0';
      } else {
        number();
        ref();
        AddBound(b, V, 'n');
      }
    } else {
      ref();
      AddBound(b, V, t);
      if (V.empty() && isinsert) b.vals.back().isnull = true;
    }
  } else if (f == Form::Literal) {
    if (t == 'd') {
      if (V.empty())
        out += "null";
      else
        AppendReplaced(out, dds, ":value", Doubled(V));
    } else if (t == 'n') {
      // A number is written into the statement text: it must be one.
      if (V.empty() || BlankText(V))
        out += '0';
      else
        out += number();
    } else if (V.empty() && isinsert) {
      out += "null";
    } else {
      AppendQuoted(out, U, V);
    }
  } else {
    if (t == 'd') {
      boundDate();
      FTypes[i] = 'c';
    } else if (t == 'n') {
      if (!isinsert) out += ' ';
      ref();
      AddBound(b, BlankText(V) ? std::string_view("0") : std::string_view(V), 'n');
    } else if (V.empty()) {
      out += "null";
    } else {
      ref();
      AddBound(b, V, t);
    }
  }
}

void TXDS::BuildLists(Form f, const std::string& table, std::string_view where, Built& b) {
  b.vals.clear();
  b.vals.reserve(Flds.size());
  b.literal = f == Form::Literal;
  b.sql.clear();
  b.trace.clear();
  const bool isinsert = b.isinsert;
  // Trace lines never show the value of a password column; only the
  // literal form writes values into the text, so only its trace differs.
  const bool masks = b.literal;
  std::string values, masked;
  b.sql.reserve(48 + table.size() + where.size() + Flds.size() * 24);
  b.sql += isinsert ? "insert into " : "update ";
  b.sql += table;
  b.sql += isinsert ? " (" : " set ";
  const std::size_t head = b.sql.size();
  for (std::size_t i = 0; i < Flds.size(); ++i) {
    const std::string_view N = f == Form::MySqlParam && Flds[i] == "schema" ? std::string_view("`schema`")
                                                                            : std::string_view(Flds[i]);
    if (i) b.sql += ',';
    b.sql += N;
    if (isinsert) {
      if (i) values += ',';
    } else {
      b.sql += '=';
    }
    std::string& out = isinsert ? values : b.sql;
    const std::size_t from = out.size();
    AppendValue(f, i, b, out);
    if (masks) {
      if (i) masked += ',';
      if (!isinsert) {
        masked += N;
        masked += '=';
      }
      if (!Vals[i].empty() && wyv::IsPasswordName(N))
        masked += "'****'";
      else
        masked.append(out, from, std::string::npos);
    }
  }
  if (isinsert) {
    b.sql += ") values (";
    if (masks) b.trace = b.sql + masked + ")";
    b.sql += values;
    b.sql += ')';
  } else {
    if (masks) b.trace = b.sql.substr(0, head) + masked + "\n where " + std::string(where);
    b.sql += "\n where ";
    b.sql += where;
  }
}

std::string TXDS::TableFor(std::string_view table, bool quotemssql) const {
  std::string t(table);
  if (gf && gf->lowercase_tablenames && Connection->Driver == "dbx") t = wyv::LowerCase(t);
  if (quotemssql && Connection->DbType == "ms sql") t = "\"" + t + "\"";
  return t;
}

void TXDS::RunWrite(Built& b, const char* tag) {
  wyv::DbSession& s = Session();
  // A literal statement carries its values; a ":" inside them is no
  // parameter. Only bytes are bound there, behind the driver's own markers.
  std::string translated;
  if (!b.literal) translated = wyv::TranslatedText(b.sql, s.PlaceholderStyle());
  LastWriteSql = std::move(b.sql);
  TraceMasked(b.literal ? b.trace : LastWriteSql);
  const std::string& text = b.literal ? LastWriteSql : translated;
  if (std::exchange(ahead_, false) && !s.InTransaction()) {
    aheadTicket_ = s.WriteAhead(text, b.vals, PrepareOnce);
    aheadInsert_ = b.isinsert;
    if (aheadTicket_ != 0) return;
  }
  // A failure that BeforePost may mend is tried again in the same
  // transaction: that needs the savepoint.
  Guarded(tag, [&] { PrepareOnce ? s.ExecPrepared(text, b.vals) : s.Exec(text, b.vals); }, static_cast<bool>(BeforePost));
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
    if (Flds.empty()) return;
    BuildLists(f, table, where, b);
    try {
      RunWrite(b, isinsert ? "pinsert" : "pupdate");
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
