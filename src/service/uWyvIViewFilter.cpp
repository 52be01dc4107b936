/*
 * Wraps a report's SQL as a derived table and puts the request's column filters and sort order
 * around it. IViewColumns and FilterRequestOf first turn XML into plain structs, which
 * BuildIViewFilter combines into a statement and a list of values to bind. Request values go only
 * into that list, under the parameter names the statement uses, so both parts of the result must
 * be used together. The order clause comes from the requested sort or else from the report's own,
 * which is moved outside the derived table where possible. The functions share no state.
 */
#include "service/uWyvIViewFilter.h"

#include "business/uMarvoFormat.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "metadata/uVxSqlKind.h"

#include <cctype>
#include <cmath>

namespace wyv {

int SortColumnOf(std::string_view scol) {
  // One leading plus is dropped, so "+2" reads as 2, while "++2" fails on its second plus.
  const std::string_view digits = scol.substr(!scol.empty() && scol[0] == '+' ? 1 : 0);
  int pos = 0;
  // Nine digits reach at most 999999999, which a 32-bit int holds. Empty text is refused here,
  // since the loop would let it pass.
  bool ok = !digits.empty() && digits.size() <= 9;  // so that pos fits
  for (std::size_t i = 0; ok && i < digits.size(); ++i) {
    ok = digits[i] >= '0' && digits[i] <= '9';
    pos = pos * 10 + (digits[i] - '0');
  }
  if (!ok || pos < 1) throw EVlxError("Invalid sort column " + std::string(scol));
  return pos;
}

std::string ComparedText(std::string_view col, std::string_view dbType) {
  if (dbType == "mysql" || dbType == "mariadb")
    return "convert(" + std::string(col) + " using utf8mb4) collate utf8mb4_bin";
  return std::string(col);
}

namespace {

// tail with each value ":name" it names written as "cast(:name as <type>)".
std::string CastValues(std::string_view tail, std::string_view type) {
  // tail must not hold a "::" cast, whose colons would be taken for values. NumberCondition
  // therefore writes its own casts outside the tail it passes.
  std::string out;
  for (size_t i = 0; i < tail.size();) {
    if (tail[i] != ':') {
      out += tail[i++];
      continue;
    }
    size_t e = i + 1;
    while (e < tail.size() && (std::isalnum(static_cast<unsigned char>(tail[e])) || tail[e] == '_')) ++e;
    // " > :vlx_searchval1" with type numeric becomes " > cast(:vlx_searchval1 as numeric)".
    out += "cast(" + std::string(tail.substr(i, e - i)) + " as " + std::string(type) + ")";
    i = e;
  }
  return out;
}

}  // namespace

// 32767 is the top of smallint, the narrowest type in question: 12 passes, 12.5 and 40000 do not.
// NaN and infinity fail as well.
bool ReadsAsAnyNumberType(double v) { return std::floor(v) == v && std::fabs(v) <= 32767; }

std::string NumberCondition(std::string_view col, std::string_view tail, bool asTyped, std::string_view dbType) {
  if (asTyped || dbType != "postgre") return std::string(col) + std::string(tail);
  const std::string c = "(" + std::string(col) + ")";
  // PostgreSQL checks the types of both branches even though a row runs just one. Going through
  // text lets the numeric branch parse for a column of another type too.
  return "case when pg_typeof" + c +
         " in ('smallint'::regtype, 'integer'::regtype, 'bigint'::regtype, 'numeric'::regtype, 'real'::regtype, "
         "'double precision'::regtype) then " + c + "::text::numeric" + CastValues(tail, "numeric") + " else " + c +
         "::text" + CastValues(tail, "text") + " end";
}

TIViewFilterRequest FilterRequestOf(const pugi::xml_node& root) {
  TIViewFilterRequest r;
  // pugixml gives "" for an absent attribute, so a request without filter or sort simply yields
  // empty texts. Only sorder is lower-cased; operator words are later compared exactly as sent.
  r.fcolnm = root.attribute("fcolnm").value();
  r.fcolval1 = root.attribute("fcolval1").value();
  r.fcolval2 = root.attribute("fcolval2").value();
  r.fcolopr = root.attribute("fcolopr").value();
  r.scol = root.attribute("scol").value();
  r.sorder = LowerCase(root.attribute("sorder").value());
  return r;
}

namespace {

// Bytes from 0x80 up count as name characters, so a name with UTF-8 letters stays one token.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '#' || static_cast<unsigned char>(c) >= 0x80;
}

bool NameStart(char c) { return NameChar(c) && !(c >= '0' && c <= '9'); }

// The end of a quoted token that starts at i (its closing quote included).
size_t QuotedEnd(std::string_view s, size_t i) {
  const char close = s[i] == '[' ? ']' : s[i];
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != close) continue;
    // A doubled quote stands for the character itself, so 'it''s' is one token.
    if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
      ++j;
      continue;
    }
    return j + 1;
  }
  // A token that is never closed runs to the end of the text.
  return s.size();
}

// Does a name follow the dot at s[i]?
bool DotBeforeName(std::string_view s, size_t i) {
  // Requiring a name start after the dot keeps numbers whole: in "2.5" the 2 is not taken for a
  // qualifier.
  return i < s.size() && s[i] == '.' && i + 1 < s.size() &&
         (NameStart(s[i + 1]) || s[i + 1] == '"' || s[i + 1] == '`' || s[i + 1] == '[');
}

}  // namespace

std::string DropQualifiers(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if ((c == '-' && i + 1 < s.size() && s[i + 1] == '-') || (c == '/' && i + 1 < s.size() && s[i + 1] == '*')) {
      // Comments stay as written.
      const size_t e = c == '-' ? s.find('\n', i) : s.find("*/", i + 2);
      const size_t end = e == std::string_view::npos ? s.size() : e + (c == '-' ? 0 : 2);
      out.append(s.substr(i, end - i));
      i = end;
    } else if (c == '\'') {
      const size_t e = QuotedEnd(s, i);
      out.append(s.substr(i, e - i));
      i = e;
    } else if (c == '"' || c == '`' || c == '[') {
      const size_t e = QuotedEnd(s, i);
      if (DotBeforeName(s, e)) {
        // Only the qualifier and its dot are skipped. The name after it is examined in the next
        // round, so every level goes: "a"."b"."c" ends as "c".
        i = e + 1;
      } else {
        out.append(s.substr(i, e - i));
        i = e;
      }
    } else if (NameChar(c)) {
      size_t e = i;
      while (e < s.size() && NameChar(s[e])) ++e;
      if (NameStart(c) && DotBeforeName(s, e)) {
        i = e + 1;
      } else {
        out.append(s.substr(i, e - i));
        i = e;
      }
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::vector<TIViewColumn> IViewColumns(const pugi::xml_node& root) {
  std::vector<TIViewColumn> cols;
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    // The order of the kept nodes matters, because on "ms sql" a sort position is an index into
    // this list.
    if (n.type() != pugi::node_element || std::string_view(n.attribute("cat").value()) != "querycol") continue;
    TIViewColumn c;
    c.name = LowerCase(n.name());
    c.a2 = n.child("a2").text().get();
    c.a3 = n.child("a3").text().get();
    const std::string t = LowerCase(n.child("a4").text().get());
    // Only the first letter counts, so "Numeric" gives 'n'; a missing or empty a4 makes a text
    // column.
    c.type = t.empty() ? 'c' : t[0];
    cols.push_back(std::move(c));
  }
  return cols;
}

TIViewFilter BuildIViewFilter(std::string_view reportSql, const std::vector<TIViewColumn>& cols,
                              const TIViewFilterRequest& r, bool matchCase, std::string_view dbType,
                              const TGeneralFunctions& gf, const std::function<void(const std::string&)>& trace) {
  // A line is put together only when something takes it.
  auto Trace = [&trace](const auto&... parts) {
    if (!trace) return;
    std::string line;
    (line.append(parts), ...);
    trace(line);
  };
  Trace("Original SQL : ", reportSql);
  // The statement's own order clause is the outer statement's last one.
  size_t cutAt = std::string_view::npos;
  // Each hit overwrites the one before, so cutAt ends at the last outer "order by", or stays npos
  // when there is none.
  for (size_t at = FindOuterKeyword(reportSql, "order by"); at != std::string_view::npos;
       at = FindOuterKeyword(reportSql, "order by", at + 1))
    cutAt = at;
  const std::string cut(reportSql.substr(0, cutAt));
  const std::string own = cutAt == std::string_view::npos ? std::string() : Trim(reportSql.substr(cutAt));

  TIViewFilter f;
  std::string where;
  int k = 1;
  // k advances in the loop header, so an item skipped by continue still uses up its two numbers:
  // item 3 is always vlx_searchval5 and vlx_searchval6.
  for (int n = 1; !r.fcolnm.empty(); ++n, k += 2) {
    const std::string piece = TGeneralFunctions::GetNthString(r.fcolnm, n, ',');
    if (piece.empty()) break;
    const TIViewColumn* col = nullptr;
    for (const auto& c : cols)
      if (c.a3 == piece || c.a2 == piece) {
        col = &c;
        break;
      }
    // An unknown column stops the request; skipping it would silently return more rows than were
    // asked for.
    if (!col) throw EVlxError("The filter column " + piece + " is not a column of this view");
    Trace("Sql field name :", col->name);
    std::string v1 = TGeneralFunctions::GetNthString(r.fcolval1, n, ',');
    std::string v2 = TGeneralFunctions::GetNthString(r.fcolval2, n, ',');
    const std::string op = TGeneralFunctions::GetNthString(r.fcolopr, n, ',');
    const bool text = col->type == 'c';
    bool typed[2] = {true, true};  // each value reads as the column's own type
    // Lower-casing the values only works together with lower() around the column in subject below;
    // change both or neither.
    if (text && !matchCase) {
      v1 = LowerCase(v1);
      v2 = LowerCase(v2);
    } else if (col->type == 'n') {
      // Bound as the number the text reads as.
      for (int i = 0; i < 2; ++i) {
        std::string& v = i == 0 ? v1 : v2;
        double d = 0;
        const bool number = TryStrToFloat(Trim(v), d, gf.ShortDateFormat.DecimalSeparator);
        v = number ? NumberText(d) : "-9999999999";
        typed[i] = !number || ReadsAsAnyNumberType(d);
      }
    } else if (col->type == 'd') {
      for (std::string* v : {&v1, &v2}) {
        TDateTime d;
        // A readable date stays as the text that was sent; only an unreadable one is replaced.
        if (!TryStrToDateTime(Trim(*v), d, gf.ShortDateFormat)) *v = "01/01/1900";
      }
    }
    const std::string p1 = "vlx_searchval" + std::to_string(k), p2 = "vlx_searchval" + std::to_string(k + 1);
    const std::string subject = !text      ? col->name
                                : matchCase ? ComparedText(col->name, dbType)
                                            : "lower(" + ComparedText(col->name, dbType) + ")";
    auto Compare = [&](const std::string& rest, bool asTyped) {
      return col->type == 'n' ? NumberCondition(subject, rest, asTyped, dbType) : subject + rest;
    };
    std::string cond;
    if (op == "between") {
      // Both values share one tail, so a single value that needs the cast puts the whole condition
      // into the cast form.
      cond = Compare(" between :" + p1 + " and :" + p2, typed[0] && typed[1]);
    } else if (op == "containing" || op == "not containing" || op == "starts with" || op == "ends with") {
      // For "ab" this gives "%ab%" for both containing operators, "ab%" for "starts with" and
      // "%ab" for "ends with".
      if (op != "starts with") v1 = "%" + v1;
      if (op != "ends with") v1 += "%";
      cond = subject + (op == "not containing" ? " not like :" : " like :") + p1;
    } else {
      static const std::pair<const char*, const char*> kSigns[] = {
          {"less than", " < "},     {"less than or equal to", " <= "},    {"greater than", " > "},
          {"greater than or equal to", " >= "}, {"equal to", " = "}, {"not equal to", " <> "}};
      for (const auto& [word, sign] : kSigns)
        if (op == word) cond = Compare(std::string(" ") + sign + ":" + p1, typed[0]);
      // Leaving here also skips the two vars below, so no value is registered for a condition that
      // is not there.
      if (cond.empty()) continue;  // an unknown operator adds nothing
    }
    const std::string type(1, col->type);
    // Both values are registered even where the condition names only the first.
    f.vars.push_back({p1, type, v1});
    f.vars.push_back({p2, type, v2});
    where += (where.empty() ? " where " : " and ") + cond;
  }

  std::string sortExpr;
  size_t sorted = std::string::npos;  // the column node the sort names
  if (!r.scol.empty()) {
    const int pos = SortColumnOf(r.scol);
    if (dbType == "ms sql") {
      // Positions count the row number first: "2" is the first column.
      if (pos >= 2 && static_cast<size_t>(pos - 1) <= cols.size()) {
        sorted = static_cast<size_t>(pos - 2);
        sortExpr = LowerCase(cols[sorted].a2);
        Trace("Sql field name :", sortExpr);
      }
    } else {
      // The number itself is the sort expression here, and sorted stays npos, so TieBreakColumns
      // leaves out no column.
      sortExpr = std::to_string(pos);
    }
  }
  std::string body = cut, order, inner;
  std::optional<TLiftedOrder> lifted;
  // Only these three words reach the SQL text; any other sorder drops the requested sort in favour
  // of the report's own order.
  if (!sortExpr.empty() && (r.sorder.empty() || r.sorder == "asc" || r.sorder == "desc")) {
    order = " order by " + DropQualifiers(sortExpr) + "  " + r.sorder + TieBreakColumns(cut, cols, sorted, dbType);
  } else if (!own.empty() && OrderFitsOutside(cut, own)) {
    // Outside the derived table the report's table aliases are no longer visible, so the
    // qualifiers have to go.
    order = " " + DropQualifiers(own);
  } else if (!own.empty() && dbType != "ms sql" && (lifted = LiftOrder(cut, own))) {
    // An order on what the view does not select travels out of the derived
    // table under hidden names: a server may drop an order inside one.
    body = lifted->sql;
    order = " " + lifted->order;
  } else if (!own.empty()) {
    // MS SQL orders a derived table only with an offset (its page rewrite
    // takes the order out to number the rows).
    inner = own + (dbType == "ms sql" ? " offset 0 rows" : "");
  }
  // Apart from extra blanks, "select a from t order by a" with a number filter a greater than 5
  // becomes "select * from (select a from t) ft where a > :vlx_searchval1 order by a".
  f.sql = "select * from (" + body + "  " + inner + ") ft " + where + order;
  Trace("Changed sql after filter and sort condition inserted : ", f.sql);
  return f;
}

}  // namespace wyv
