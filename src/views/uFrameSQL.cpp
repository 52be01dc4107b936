// The list-view SELECT: its common builder, the list-view entry point, the
// period block and the marker substitution.
#include "views/uFrameSQL.h"

#include <algorithm>

#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uSqlLiteral.h"
#include "expr/UParse.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxProvider.h"

namespace {

// Names are concatenated into the SQL unquoted, so this check has to run before a name is used.
// AliasOf and SourceJoin rely on their callers having checked the table and field name they are
// passed.
void CheckName(std::string_view n) {
  if (!wyv::IsSqlIdentifier(n)) throw EVlxError("Invalid SQL name " + std::string(n));
}

// W is either empty or already starts with " where ", so the first condition opens the clause and
// later ones join with "and". A condition with a top-level "or" has to bring its own brackets.
void AddCond(std::string& W, std::string_view cond) {
  W += W.empty() ? " where " : " and ";
  W += cond;
}

// A null list holds nothing; the comparison ignores case.
bool Holds(const TStringList* l, std::string_view s) {
  return l && std::any_of(l->begin(), l->end(), [&](const std::string& x) { return wyv::SameText(x, s); });
}

}  // namespace

TFrameSQL::TFrameSQL(TStructDef* structdef, TStringList* ViewFlds, std::string_view SearchFld,
                     std::string_view SearchVal)
    : SearchField(SearchFld),
      SearchValue(SearchVal),
      ViewFields(ViewFlds),
      sdef(structdef),
      Vlx(structdef ? structdef->vxprovider : nullptr) {
  // The other methods dereference the structure, the provider and its connection without testing
  // them again, so construction must fail here.
  if (!sdef || !Vlx || !Vlx->dbm || !Vlx->dbm->Connection)
    throw EVlxError("The list SELECT needs a structure loaded through a connected provider");
  Trace("SchemaName : " + sdef->SchemaName);
  if (!sdef->SchemaName.empty()) {
    CheckName(sdef->SchemaName);
    // The dot is part of the stored prefix, so SchemaName + table works with or without a schema:
    // "hr" gives "hr.orders", an empty schema gives "orders".
    SchemaName = sdef->SchemaName + ".";
  }
}

std::string TFrameSQL::DbType() const { return wyv::LowerCase(Vlx->dbm->Connection->DbType); }

// True when either the connection's own type or the session's remotedbType matches, so two kinds
// can hold at once. kind must be given in lower case, since both sides are lower-cased before
// comparing.
bool TFrameSQL::IsKind(std::string_view kind) const {
  return DbType() == kind || wyv::LowerCase(Vlx->gf().remotedbType) == kind;
}

bool TFrameSQL::JoinDialect() const {
  return IsKind("ms sql") || IsKind("postgre") || IsKind("mysql");
}

std::string TFrameSQL::Lit(std::string_view v) const { return wyv::SqlLiteral(*Vlx->dbm->Connection, v); }

void TFrameSQL::Trace(std::string_view s) const {
  if (Vlx->gf().DoDebug.Msg) Vlx->gf().DoDebug.Msg(s);
}

std::string wyv::DbDateLiteral(const TGeneralFunctions& gf, std::string_view dbType, std::string_view text) {
  TDateTime dt;
  if (!wyv::TryStrToDateTime(wyv::TrimView(text), dt, gf.ShortDateFormat)) return {};
  return TGeneralFunctions::FindAndReplace(gf.DbDateString, ":value", gf.ConvertToDBDateTime(dbType, dt));
}

std::string TFrameSQL::DateText(std::string_view v) const {
  return wyv::DbDateLiteral(Vlx->gf(), Vlx->dbm->Connection->DbType, v);
}

// Fields without a table are passed over because no column reference could be written for them.
// The returned pointer still belongs to the structure.
pFld TFrameSQL::GetFld(std::string_view f) const {
  for (const auto& p : sdef->flds)
    if (!p->Tablename.empty() && (wyv::SameText(p->Caption, f) || wyv::SameText(p->FieldName, f)))
      return p.get();
  return nullptr;
}

// Resets all the state a build grows. The primary table must be entry 0 of b.tables, because an
// alias number is the table's position plus one and the joins refer to "a1" directly.
void TFrameSQL::Start(std::string& F, std::string& W, Lists& b) const {
  const std::string& P = sdef->PrimaryTable;
  CheckName(P);
  W.clear();
  if (Vlx->FieldFound("transid", SchemaName + P)) W = " where a1.transid=" + Lit(sdef->Transid);
  F = " from " + SchemaName + P + " a1";
  b.tables = {SchemaName + P};
  b.aliases = {{SchemaName + P + ".", "a1."}};
  b.selected.clear();
}

std::string TFrameSQL::FrameListSQL() {
  if (!ViewFields) return {};
  const std::string& P = sdef->PrimaryTable;
  CheckName(P);
  // The record id column is the table name followed by "id": for table "orders" this selects
  // a1.ordersid as recordid.
  std::string S = "select a1." + P + "id recordid,a1.wkid,a1.app_desc";
  // Added here only when the list does not name the column itself, so it is not selected twice.
  if (!Holds(ViewFields, "cancel")) S += ",a1.cancel ";
  if (!Holds(ViewFields, "cancelremarks")) S += ",a1.cancelremarks ";
  std::string F, W;
  Lists b;
  Start(F, W, b);
  std::string r = BuildSelect(S, F, W, b, "", "framelistsql");
  // Without a parser the markers, "{viewfilter}" included, stay in the returned text for the
  // caller to handle.
  if (Parser) r = FillCompanyParams(r);
  return r;
}

// Returns the alias of a table already joined, otherwise joins it and returns the next one: with
// two tables listed, a new one becomes "a3". F, W and b must grow together, or later alias numbers
// would point at the wrong table.
std::string TFrameSQL::AliasOf(const std::string& table, std::string& F, std::string& W,
                               Lists& b) const {
  const std::string key = SchemaName + table;
  auto it = std::find(b.tables.begin(), b.tables.end(), key);
  if (it != b.tables.end()) return "a" + std::to_string(it - b.tables.begin() + 1);
  const std::string& P = sdef->PrimaryTable;
  const std::string Y = "a" + std::to_string(b.tables.size() + 1);
  // Further tables hang on the primary table's record id, for example a1.ordersid=a2.ordersid.
  const std::string on = "a1." + P + "id=" + Y + "." + P + "id";
  if (JoinDialect()) {
    F += " left outer join " + key + " " + Y + " on " + on;
  } else {
    F += ", " + key + " " + Y;
    // Without join syntax the link goes into the where clause; on Oracle the "(+)" keeps primary
    // rows that have no match in the new table.
    AddCond(W, on + (IsKind("oracle") ? " (+)" : ""));
  }
  b.tables.push_back(key);
  b.aliases.emplace_back(key + ".", Y + ".");
  return Y;
}

// Adds a new join on each call, so two fields that look up the same source table get separate
// aliases and can point at different rows of it.
std::string TFrameSQL::SourceJoin(const TFld& f, const std::string& Y, std::string& F,
                                  std::string& W, Lists& b) const {
  CheckName(f.Sourcetable);
  CheckName(f.SourceField);
  std::string T = f.Sourcetable;
  // The id column is named after the bare table, so a schema prefix is cut off: "hr.customer" is
  // joined on its column customerid.
  if (std::size_t dot = T.find('.'); dot != std::string::npos) T = wyv::Trim(T.substr(dot + 1));
  const std::string Z = "a" + std::to_string(b.tables.size() + 1);
  const std::string on = Y + "." + f.FieldName + "=" + Z + "." + T + "id";
  if (JoinDialect()) {
    F += " left outer join " + f.Sourcetable + " " + Z + " on " + on;
  } else {
    F += ", " + f.Sourcetable + " " + Z;
    AddCond(W, on + (IsKind("oracle") ? " (+)" : ""));
  }
  // Listed exactly as the definition spells it, without SchemaName, because the search step looks
  // the table up by fld->Sourcetable.
  b.tables.push_back(f.Sourcetable);
  b.aliases.emplace_back(f.Sourcetable + ".", Z + ".");
  return Z;
}

// S, F and W are grown separately and only put together at a return, since a search field may
// still add a join to F after the columns are done. b carries the aliases through all steps.
std::string TFrameSQL::BuildSelect(std::string S, std::string F, std::string W, Lists& b,
                                   std::string_view extra, std::string_view tag) {
  TGeneralFunctions& gf = Vlx->gf();
  const std::string& P = sdef->PrimaryTable;
  const bool join = JoinDialect();
  std::string O;

  // 1. Columns.
  if (ViewFields) {
    for (const std::string& v : *ViewFields) {
      fld = GetFld(v);
      std::string table, column;
      if (fld) {
        if (fld->Tablename.empty() || fld->pwchar) continue;
        table = fld->Tablename;
        column = fld->FieldName;
      } else {
        column = v;
        // A name that is no field but ends in "id" is read as a record id: "orderlineid" gives
        // table orderline, column orderlineid. The length test keeps a bare "id" from giving an
        // empty table name.
        if (v.size() > 2 && wyv::LowerCase(v.substr(v.size() - 2)) == "id") {
          table = v.substr(0, v.size() - 2);
        } else if (join ? (v == "Cancel" || v == "CancelRemarks")
                        : (wyv::SameText(v, "cancel") || wyv::SameText(v, "cancelremarks"))) {
          table = P;
        } else {
          // Other names that match no field are left out of the SELECT without an error.
          continue;
        }
      }
      CheckName(table);
      CheckName(column);
      const std::string Y = AliasOf(table, F, W, b);
      // The field itself holds an id, so the column of the joined source table is selected in its
      // place, under the field's own name so that readers of the result still find it.
      if (fld && fld->SourceKey && !fld->SourceField.empty()) {
        const std::string Z = SourceJoin(*fld, Y, F, W, b);
        S += ", " + Z + "." + fld->SourceField + " as " + fld->FieldName;
        b.selected.push_back(Z + "." + fld->SourceField);
        continue;
      }
      const std::string qualified = Y + "." + column;
      if (std::find(b.selected.begin(), b.selected.end(), qualified) != b.selected.end()) continue;
      b.selected.push_back(qualified);
      // The cast would lose the column's name, hence the explicit "as".
      if (join && fld && Vlx->dbm->Connection->MsDBverno == "Above 2012" && fld->DataType == "t") {
        S += ", cast(" + qualified + " as text) as " + column;
      } else {
        S += ", " + qualified;
      }
    }
  }

  // 2. Conditions of the calling code, table names turned into aliases.
  for (std::string* cond : {&SearchCondition, &TransCondition}) {
    if (wyv::TrimView(*cond).empty()) continue;
    // This must follow the column step, which fills b.aliases: "orders.status=1" becomes
    // "a1.status=1". A table first joined by the search below is not replaced. The member itself
    // is rewritten, so it holds aliases afterwards.
    for (const auto& [name, alias] : b.aliases) *cond = TGeneralFunctions::FindAndReplace(*cond, name, alias);
    AddCond(W, *cond);
  }

  // 3. The filter placeholder.
  if (tag != "fromselectsql" && (!Parser || !Parser->GetVarValue("viewfilter").empty())) {
    // The marker needs a where clause in front of it, so that a filter starting with "and" fits
    // and later conditions can be appended with "and".
    if (W.empty()) W = " where 1 = 1 ";
    W += " {viewfilter} ";
  }
  Trace("Where condition " + W);
  if (ForListView && !block.empty()) W = AddPeriodBlock(W);

  auto extraColumn = [&] {
    if (extra.empty()) return;
    // With extra given, S arrives as a bare column list with a leading comma; the comma is dropped
    // and "select" put in front. With extra empty, S is already a complete select and stays as it
    // is.
    if (!S.empty()) S.erase(0, 1);
    std::string_view after = extra;
    if (std::size_t dot = after.find('.'); dot != std::string_view::npos) after = after.substr(dot + 1);
    const bool have = std::any_of(b.selected.begin(), b.selected.end(),
                                  [&](const std::string& s) { return s == extra || s == after; });
    S = "select " + S + (have ? std::string() : ", " + std::string(extra));
  };

  // 6. Search.
  const std::string L = gf.SQLLower.empty() ? "lower" : gf.SQLLower;
  // Takes one "~~" pair per turn and ends only through the returns inside. For "Customer~~Amount"
  // the third turn finds an empty name and returns. An empty SearchField becomes "***" on the
  // first turn, which means no search.
  for (int j = 1;; ++j) {
    std::string name = SearchField.empty() && j == 1
                           ? std::string("***")
                           : TGeneralFunctions::GetNthString(SearchField, j, std::string_view("~~"));
    const std::string value = TGeneralFunctions::GetNthString(SearchValue, j, std::string_view("~~"));
    if (name.empty()) {
      extraColumn();
      return S + F + W + " {viewfilter} " + O;
    }
    fld = name == "***" ? nullptr : GetFld(name);
    if (!fld) {
      extraColumn();
      // The default order applies on this path only; a search that runs to its end is ordered by
      // its first field instead.
      if (ForListView && !gf.listvieworderby.empty()) {
        CheckName(gf.listvieworderby);
        W += " order by a1." + gf.listvieworderby + " desc";
      }
      return S + F + W;
    }
    CheckName(fld->Tablename);
    CheckName(fld->FieldName);
    const bool matchAll = value == "%%";
    if (fld->SourceKey && !fld->SourceField.empty()) {
      auto it = std::find(b.tables.begin(), b.tables.end(), fld->Sourcetable);
      std::string X;
      if (it != b.tables.end()) {
        X = "a" + std::to_string(it - b.tables.begin() + 1);
      } else {
        // The inner AliasOf finishes before SourceJoin counts the tables, so if it adds "a2" the
        // source table becomes "a3".
        X = SourceJoin(*fld, AliasOf(fld->Tablename, F, W, b), F, W, b);
      }
      const std::string C = X + "." + fld->SourceField;
      const std::string like = L + "(" + C + ") like " + L + "(" + Lit(value) + ")";
      // A like never matches null, so "match all" has to ask for nulls as well; the brackets keep
      // that "or" apart from the other conditions.
      AddCond(W, matchAll ? " (" + like + " or " + C + " is null) " : like + " ");
      if (j == 1 && fld->DataType != "t") O = " order by " + (IsKind("ms sql") ? fld->FieldName : C);
      continue;
    }
    const std::string X = AliasOf(fld->Tablename, F, W, b);
    const std::string C = X + "." + fld->FieldName;
    TempSearchVal = value;
    // Numbers and dates are compared by equality, so wildcards and quotes are removed first:
    // "%1500%" becomes 1500. Text searches below keep using the raw value with its wildcards.
    TempSearchVal.erase(std::remove_if(TempSearchVal.begin(), TempSearchVal.end(),
                                       [](char c) { return c == '%' || c == '\''; }),
                        TempSearchVal.end());
    if (matchAll) {
      AddCond(W, " (" + L + "(" + C + ") like " + L + "(" + Lit(value) + ") or " + L + "(" + C +
                     ") is null) ");
    } else if (fld->DataType == "n") {
      if (!wyv::IsSqlNumber(TempSearchVal)) {
        gf.LogError("uFrameSQL", "GetSQL", "'" + TempSearchVal + "' is not a valid floating point value");
        throw EVlxError("Incorrect numeric value has been entered for search value.");
      }
      AddCond(W, " " + C + " = " + TempSearchVal + " ");
    } else if (fld->DataType == "d") {
      const std::string D = DateText(TempSearchVal);
      if (D.empty()) {
        gf.LogError("uFrameSQL", "GetSQL", "'" + TempSearchVal + "' is not a valid date");
        throw EVlxError("Incorrect date value has been entered for search value.");
      }
      AddCond(W, " " + C + " = " + D + " ");
    } else {
      AddCond(W, L + "(" + C + ") like " + L + "(" + Lit(value) + ") ");
    }
    if (j == 1 && fld->DataType != "t") O = " order by " + C;
  }
}

// The period counts back from the newest value in the primary table, not from today. "Month" gives
// a1.c >= (select max(c) from orders) - 30, where c is the listvieworderby column; each tail
// starts with the bracket that closes the subselect. Any other block leaves W unchanged.
std::string TFrameSQL::AddPeriodBlock(std::string W) const {
  const std::string& c = Vlx->gf().listvieworderby;
  if (c.empty()) return W;  // nothing to compare the period against
  CheckName(c);
  std::string tail;
  if (block == "Month") {
    tail = ") - 30  ";
  } else if (block == "Week") {
    tail = ") - 7  ";
  } else if (block == "Day") {
    tail = ")  ";
  } else {
    return W;
  }
  if (W.empty()) W = " where 1 = 1 ";
  W += " and a1." + c + " >= (select max(" + c + ") from " + sdef->PrimaryTable + tail;
  return W;
}

// ------------------------------------------------------------ markers

std::string TFrameSQL::ValueOf(std::string_view name, bool bracket) {
  std::string value = Parser->GetVarValue(name);
  const std::string type = Parser->LastVarType;
  const int idx = Parser->VarIndex(name);
  // An empty number becomes 0 and "1,500" becomes 1500, so the SQL stays valid. Bracket values
  // skip this, because there commas separate items.
  if (!bracket && type == "n") value = value.empty() ? "0" : Vlx->gf().RemoveCommas(value);
  // Only values that came from a request are restricted; other variables may hold whole SQL
  // fragments, such as a filter.
  if (idx >= 0 && Parser->RequestVar(idx)) {
    if (bracket) {
      std::size_t start = 0;
      for (;;) {
        std::size_t comma = value.find(',', start);
        std::string_view item = std::string_view(value).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!wyv::IsPlainSqlName(wyv::TrimView(item))) throw EXDSError("Invalid SQL");
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (!wyv::IsPlainSqlName(value)) {
      throw EXDSError("Invalid SQL");
    }
  }
  return value;
}

std::string TFrameSQL::FillCompanyParams(std::string_view sql) {
  if (sql.empty()) return {};
  if (!Parser) throw EVlxError("Filling the SQL's markers needs a parser");
  std::string out;
  out.reserve(sql.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = sql.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(sql.substr(pos));
      break;
    }
    const std::size_t close = sql.find('}', open + 1);
    if (close == std::string_view::npos) throw EXDSError("Invalid SQL");
    const std::string name = wyv::Trim(sql.substr(open + 1, close - open - 1));
    const std::string value = ValueOf(name, false);
    Trace(name + " = " + value);
    out.append(sql.substr(pos, open - pos));
    out += value;
    // Scanning resumes behind the marker, so braces inside an inserted value are not expanded.
    pos = close + 1;
  }
  // Brackets come second, so a "(:name)" brought in by a brace value is still filled.
  return FillBracketParams(std::move(out));
}

std::string TFrameSQL::FillBracketParams(std::string sql) {
  std::string out;
  out.reserve(sql.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = sql.find("(:", pos);
    if (open == std::string::npos) {
      out.append(sql, pos, std::string::npos);
      break;
    }
    const std::size_t close = sql.find(')', open + 2);
    if (close == std::string::npos || close - open > 20000) throw EXDSError("Invalid SQL");
    // Unlike a brace name, this one is not trimmed, so spaces inside the marker become part of the
    // name looked up.
    const std::string name = sql.substr(open + 2, close - open - 2);
    const std::string value = ValueOf(name, true);
    // The brackets are written back around the value: "grade in (:g)" with 1,2 gives "grade in
    // (1,2)". An empty value becomes (' '), since an empty "in ()" is not valid SQL in common
    // dialects.
    const std::string repl = value.empty() ? "(' ')" : "(" + value + ")";
    Trace(name + " = " + repl);
    out.append(sql, pos, open - pos);
    out += repl;
    pos = close + 1;
  }
  return out;
}
