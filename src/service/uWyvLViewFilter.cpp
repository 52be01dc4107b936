// The list view's filter and sort: one condition on one column and the order
// tail, on the statement itself or, for a grouped or united statement, on it
// as a derived table.
#include "business/uMarvoFormat.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "metadata/uVxSqlKind.h"
#include "service/uWyvIViewFilter.h"

namespace wyv {

namespace {

// The top-level comma pieces of a select list (literals, quoted names and
// parentheses respected).
std::vector<std::string_view> SplitTopLevel(std::string_view s) {
  std::vector<std::string_view> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      for (++i; i < s.size() && s[i] != c; ++i) {
      }
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

bool IdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '#';
}

std::string Unquote(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '`' || s.front() == '[')) return std::string(s.substr(1, s.size() - 2));
  return std::string(s);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Past the blanks and comments at i.
size_t SkipBlanks(std::string_view s, size_t i) {
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    if (s.substr(i, 2) == "--") {
      const size_t e = s.find('\n', i);
      i = e == std::string_view::npos ? s.size() : e + 1;
    } else if (s.substr(i, 2) == "/*") {
      const size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
    } else {
      return i;
    }
  }
}

// The parts of a (qualified) name at i, unquoted and lower-cased, its last
// part "*" for a star; i moves past it. Empty, with i unmoved, when no name
// starts at i.
std::vector<std::string> NameParts(std::string_view s, size_t& i) {
  std::vector<std::string> parts;
  parts.reserve(2);  // a name and its qualifier, mostly
  size_t k = i;
  for (;;) {
    if (k < s.size() && (s[k] == '"' || s[k] == '`' || s[k] == '[')) {
      const size_t e = s.find(s[k] == '[' ? ']' : s[k], k + 1);
      if (e == std::string_view::npos) return {};
      parts.push_back(LowerCase(s.substr(k + 1, e - k - 1)));
      k = e + 1;
    } else if (k < s.size() && s[k] == '*') {
      parts.push_back("*");
      i = k + 1;
      return parts;
    } else if (k < s.size() && (IdentChar(s[k]) || static_cast<unsigned char>(s[k]) >= 0x80) && !IsDigit(s[k])) {
      const size_t b = k;
      while (k < s.size() && (IdentChar(s[k]) || static_cast<unsigned char>(s[k]) >= 0x80)) ++k;
      parts.push_back(LowerCase(s.substr(b, k - b)));
    } else {
      return {};
    }
    if (k < s.size() && s[k] == '.') {
      ++k;
      continue;
    }
    i = k;
    return parts;
  }
}

// One column of an outer select list: the name it goes by, and for a plain
// column its qualifier ("" for none); "*" and "q.*" stand for every column
// (of q).
struct TOutputColumn {
  std::string name, qualifier;
  bool plain = false;
};

std::vector<TOutputColumn> OutputColumns(std::string_view sql) {
  std::vector<TOutputColumn> out;
  const size_t sel = FindOuterKeyword(sql, "select");
  if (sel == std::string_view::npos) return out;
  const size_t from = FindOuterKeyword(sql, "from", sel + 6);
  std::string_view list = sql.substr(sel + 6, from == std::string_view::npos ? std::string_view::npos : from - sel - 6);
  const std::vector<std::string_view> items = SplitTopLevel(list);
  out.reserve(items.size());
  bool first = true;
  for (std::string_view item : items) {
    size_t i = SkipBlanks(item, 0);
    if (first) {
      for (const char* w : {"distinct", "all"}) {
        const size_t n = std::char_traits<char>::length(w);
        if (item.size() > i + n && SameText(item.substr(i, n), w) && !IdentChar(item[i + n])) i = SkipBlanks(item, i + n);
      }
      first = false;
    }
    size_t at = i;
    std::vector<std::string> parts = NameParts(item, at);
    if (!parts.empty() && SkipBlanks(item, at) == item.size()) {
      TOutputColumn c;
      if (parts.back() == "*") {
        c.name = parts.size() > 1 ? parts[parts.size() - 2] + ".*" : "*";
      } else {
        c.name = parts.back();
        c.qualifier = parts.size() > 1 ? parts[parts.size() - 2] : "";
        c.plain = true;
      }
      out.push_back(std::move(c));
      continue;
    }
    // An expression goes by its alias: the last word, after a blank, a
    // bracket or a literal ("as" optional); "case ... end" has none.
    std::string it = Trim(item);
    size_t b = it.size();
    if (b > 0 && (it[b - 1] == '"' || it[b - 1] == '`' || it[b - 1] == ']')) {
      const char open = it[b - 1] == ']' ? '[' : it[b - 1];
      const size_t o = it.rfind(open, b - 2);
      b = o == std::string::npos ? b : o;
    } else {
      while (b > 0 && (IdentChar(it[b - 1]) || static_cast<unsigned char>(it[b - 1]) >= 0x80)) --b;
    }
    const std::string alias = LowerCase(Unquote(std::string_view(it).substr(b)));
    const std::string before = Trim(std::string_view(it).substr(0, b));
    const bool spaced = b > 0 && (it[b - 1] == ' ' || it[b - 1] == '\t' || it[b - 1] == '\n' || it[b - 1] == '\r');
    const char last = before.empty() ? '\0' : before.back();
    if (alias.empty() || alias == "end" || before.empty() || IsDigit(alias[0])) continue;
    if ((spaced && (IdentChar(last) || last == ')' || last == '\'' || last == '"' || last == '`' || last == ']')) ||
        last == ')' || last == '\'')
      out.push_back({alias, "", false});
  }
  return out;
}

// Whether an order item ("t.amount desc", "2", "lower(x)") can order the
// outer select over sql's columns: a position, or a name the columns expose
// once (a qualified name only as that plain column, or through a star).
bool ExposedOrderItem(std::string_view item, const std::vector<TOutputColumn>& cols) {
  size_t i = SkipBlanks(item, 0);
  size_t d = i;
  while (d < item.size() && IsDigit(item[d])) ++d;
  const bool ordinal = d > i && (d == item.size() || (!IdentChar(item[d]) && item[d] != '.'));
  std::vector<std::string> parts;
  if (ordinal) {
    i = d;
  } else {
    parts = NameParts(item, i);
    if (parts.empty() || parts.back() == "*") return false;
  }
  for (i = SkipBlanks(item, i); i < item.size(); i = SkipBlanks(item, i)) {
    size_t e = i;
    while (e < item.size() && IdentChar(item[e])) ++e;
    const std::string word = LowerCase(item.substr(i, e - i));
    if (word != "asc" && word != "desc" && word != "nulls" && word != "first" && word != "last") return false;
    i = e;
  }
  if (ordinal) return true;
  const std::string& name = parts.back();
  const std::string qualifier = parts.size() > 1 ? parts[parts.size() - 2] : "";
  int named = 0;
  bool star = false;
  for (const TOutputColumn& c : cols) {
    if (c.name == "*" || (!qualifier.empty() && c.name == qualifier + ".*")) star = true;
    if (c.name != name) continue;
    ++named;
    if (!qualifier.empty() && !(c.plain && (c.qualifier.empty() || c.qualifier == qualifier))) return false;
  }
  return named == 1 || (named == 0 && star);
}

}  // namespace

std::string TieBreakColumns(std::string_view sql, const std::vector<TIViewColumn>& cols, size_t skip,
                            std::string_view dbType) {
  const std::vector<TOutputColumn> out = OutputColumns(sql);
  std::string names;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i == skip || !ExposedOrderItem(cols[i].name, out)) continue;
    // Texts that a case- or accent-blind collation holds equal still differ.
    names += ", " + (cols[i].type == 'c' ? ComparedText(cols[i].name, dbType) : cols[i].name);
  }
  return names;
}

bool OrderFitsOutside(std::string_view sql, std::string_view orderClause) {
  const size_t by = FindOuterKeyword(orderClause, "by");
  if (by == std::string_view::npos) return false;
  const std::vector<TOutputColumn> cols = OutputColumns(sql);
  for (std::string_view item : SplitTopLevel(orderClause.substr(by + 2)))
    if (!ExposedOrderItem(item, cols)) return false;
  return true;
}

namespace {

// The expression of an order item and its direction words as written
// (" desc", " nulls last", ""): what follows the expression is at most
// "asc" or "desc" and then "nulls first" or "nulls last".
std::pair<std::string, std::string> SplitOrderItem(std::string_view item) {
  std::string expr = Trim(item);
  size_t cut = expr.size();
  auto lastWord = [&](size_t end, size_t& begin) {
    begin = end;
    while (begin > 0 && IdentChar(expr[begin - 1])) --begin;
    const bool alone = begin > 0 && begin < end && (expr[begin - 1] == ' ' || expr[begin - 1] == '\t' ||
                                                    expr[begin - 1] == '\n' || expr[begin - 1] == '\r');
    return alone ? LowerCase(std::string_view(expr).substr(begin, end - begin)) : std::string();
  };
  auto blanksBefore = [&](size_t at) {
    while (at > 0 && (expr[at - 1] == ' ' || expr[at - 1] == '\t' || expr[at - 1] == '\n' || expr[at - 1] == '\r'))
      --at;
    return at;
  };
  size_t b = 0;
  const std::string w = lastWord(cut, b);
  if (w == "first" || w == "last") {
    size_t nb = 0;
    if (lastWord(blanksBefore(b), nb) == "nulls") cut = blanksBefore(nb);
  }
  if (const std::string d = lastWord(cut, b); d == "asc" || d == "desc") cut = blanksBefore(b);
  return {expr.substr(0, cut), expr.substr(cut)};
}

}  // namespace

std::optional<TLiftedOrder> LiftOrder(std::string_view sql, std::string_view orderClause) {
  const size_t by = FindOuterKeyword(orderClause, "by");
  const size_t sel = FindOuterKeyword(sql, "select");
  if (by == std::string_view::npos || sel == std::string_view::npos) return std::nullopt;
  const size_t from = FindOuterKeyword(sql, "from", sel + 6);
  if (from == std::string_view::npos || FindOuterKeyword(sql, "union") != std::string_view::npos ||
      FindOuterKeyword(sql, "intersect") != std::string_view::npos ||
      FindOuterKeyword(sql, "except") != std::string_view::npos)
    return std::nullopt;
  // A hidden item would join the DISTINCT and change the rows.
  const size_t first = SkipBlanks(sql, sel + 6);
  size_t e = first;
  while (e < sql.size() && IdentChar(sql[e])) ++e;
  const std::string word = LowerCase(sql.substr(first, e - first));
  if (word == "distinct" || word == "distinctrow") return std::nullopt;
  const std::vector<TOutputColumn> cols = OutputColumns(sql);
  TLiftedOrder out;
  std::string hidden;
  int n = 0;
  for (std::string_view item : SplitTopLevel(orderClause.substr(by + 2))) {
    out.order += out.order.empty() ? "order by " : ", ";
    if (ExposedOrderItem(item, cols)) {
      out.order += DropQualifiers(Trim(item));
      continue;
    }
    auto [expr, dir] = SplitOrderItem(item);
    const std::string name = std::string(kHiddenOrderPrefix) + std::to_string(++n);
    hidden += ", " + expr + " as " + name;
    out.order += name + dir;
  }
  if (n == 0) return std::nullopt;
  std::string_view head = sql.substr(0, from);
  while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.remove_suffix(1);
  out.sql = std::string(head) + hidden + " " + std::string(sql.substr(from));
  return out;
}

std::string SelectListExpression(std::string_view sql, std::string_view column) {
  const size_t sel = FindOuterKeyword(sql, "select");
  if (sel == std::string_view::npos) return {};
  const size_t from = FindOuterKeyword(sql, "from", sel + 6);
  std::string_view list = sql.substr(sel + 6, from == std::string_view::npos ? std::string_view::npos : from - sel - 6);
  for (std::string_view item : SplitTopLevel(list)) {
    std::string it = Trim(item);
    if (it.size() > 9 && SameText(it.substr(0, 9), "distinct ")) it = Trim(it.substr(9));
    // "expr as alias" or "expr alias": the alias is the last word.
    size_t end = it.size();
    size_t b = end;
    while (b > 0 && (IdentChar(it[b - 1]) || it[b - 1] == '"' || it[b - 1] == '`' || it[b - 1] == ']' ||
                     it[b - 1] == '[' || static_cast<unsigned char>(it[b - 1]) >= 0x80))
      --b;
    const std::string last = Unquote(std::string_view(it).substr(b));
    std::string before = Trim(std::string_view(it).substr(0, b));
    if (!before.empty() && before.back() != '.') {
      // An alias follows a blank (or "as").
      if (before.size() > 3 && SameText(before.substr(before.size() - 3), " as")) before = Trim(before.substr(0, before.size() - 3));
      else if (SameText(before, "as")) before.clear();
      if (SameText(last, column) && !before.empty()) return before;
      continue;
    }
    // A plain column, maybe qualified: its name is the part after the last dot.
    if (SameText(last, column)) return it;
  }
  return {};
}

TIViewFilter BuildListViewFilter(std::string_view reportSql, const std::vector<TIViewColumn>& cols,
                                 const TIViewFilterRequest& r, std::string_view dbType, const TGeneralFunctions& gf,
                                 const std::function<void(const std::string&)>& trace) {
  auto Trace = [&trace](const std::string& s) {
    if (trace) trace(s);
  };
  Trace("Original SQL : " + std::string(reportSql));
  // The own order tail: from the outer statement's first "order by" on.
  const size_t ob = FindOuterKeyword(reportSql, "order by");
  std::string text(reportSql.substr(0, ob));
  std::string tail = ob == std::string_view::npos ? std::string() : Trim(reportSql.substr(ob));
  const bool wrap = FindOuterKeyword(text, "group by") != std::string_view::npos ||
                    FindOuterKeyword(text, "union") != std::string_view::npos;
  std::optional<TLiftedOrder> lifted;
  if (wrap && !tail.empty() && !OrderFitsOutside(text, tail) && dbType != "ms sql" && Trim(r.scol).empty() &&
      (lifted = LiftOrder(text, tail))) {
    // An order on what the grouped select does not expose travels out of
    // the derived table under hidden names: a server may drop an order
    // inside one.
    text = "select * from (" + lifted->sql + ") ft ";
    tail = lifted->order;
  } else if (wrap && !tail.empty() && !OrderFitsOutside(text, tail)) {
    // Elsewhere it keeps its place inside (MS SQL orders a derived table
    // only with an offset; its page rewrite takes the order out).
    text = "select * from (" + text + "  " + tail + (dbType == "ms sql" ? " offset 0 rows" : "") + ") ft ";
    tail.clear();
  } else if (wrap) {
    text = "select * from (" + text + ") ft ";
    tail = DropQualifiers(tail);
  }

  TIViewFilter f;
  if (!Trim(r.fcolnm).empty()) {
    const TIViewColumn* col = nullptr;
    for (const auto& c : cols)
      if (c.a3 == r.fcolnm || c.a2 == r.fcolnm) {
        col = &c;
        break;
      }
    if (!col) throw EVlxError("The filter column " + r.fcolnm + " is not a column of this view");
    std::string field = col->name;
    std::string v1 = r.fcolval1, v2 = r.fcolval2;
    if (field == "wkstatus") {
      field = "app_desc";
      v1 = std::to_string(TGeneralFunctions::GetWFInt(v1));
      v2 = std::to_string(TGeneralFunctions::GetWFInt(v2));
    }
    Trace("Sql field name :" + field);
    if (!wrap) {
      const std::string expr = SelectListExpression(text, field);
      if (!expr.empty()) field = expr;
    }
    const char type = col->type;
    bool typed[2] = {true, true};  // each value reads as the column's own type
    if (type == 'n') {
      for (int i = 0; i < 2; ++i) {
        std::string& v = i == 0 ? v1 : v2;
        double d = 0;
        const bool number = TryStrToFloat(Trim(v), d, gf.ShortDateFormat.DecimalSeparator);
        v = number ? NumberText(d) : "-9999999999";
        typed[i] = !number || ReadsAsAnyNumberType(d);
      }
    } else if (type == 'd') {
      for (std::string* v : {&v1, &v2}) {
        TDateTime d;
        if (!TryStrToDateTime(Trim(*v), d, gf.ShortDateFormat)) *v = "01/01/1900";
      }
    } else if (type == 'c') {
      v1 = LowerCase(v1);
      v2 = LowerCase(v2);
    }
    const std::string lowered = "lower(" + ComparedText(field, dbType) + ")";
    const std::string subject = type == 'c' ? lowered : field;
    const std::string& op = r.fcolopr;
    auto Compare = [&](const std::string& rest, bool asTyped) {
      return type == 'n' ? NumberCondition(subject, rest, asTyped, dbType) : subject + rest;
    };
    std::string cond;
    if (op == "between") {
      cond = Compare(" between :vlx_searchval1 and :vlx_searchval2", typed[0] && typed[1]);
    } else if (op == "contains" || op == "not contains" || op == "start with" || op == "end with") {
      if (op != "start with") v1 = "%" + v1;
      if (op != "end with") v1 += "%";
      cond = lowered + (op == "not contains" ? " not like :vlx_searchval1" : " like :vlx_searchval1");
    } else {
      static const std::pair<const char*, const char*> kSigns[] = {
          {"lessthan", "<"}, {"lessthan equal", "<="}, {"greaterthan", ">"}, {"greaterthan equal", ">="},
          {"=", "="},        {"<>", "<>"},             {"<", "<"},           {"<=", "<="},
          {">", ">"},        {">=", ">="}};
      for (const auto& [word, sign] : kSigns)
        if (op == word) cond = Compare(std::string(" ") + sign + " :vlx_searchval1", typed[0]);
      if (cond.empty()) throw EVlxError("Invalid filter operator " + op);
    }
    const std::string t(1, type);
    f.vars.push_back({"vlx_searchval1", t, v1});
    f.vars.push_back({"vlx_searchval2", t, v2});
    text = Trim(text);
    const size_t where = FindOuterKeyword(text, "where");
    if (where == std::string_view::npos) {
      text += " where " + cond;
    } else {
      // The stored condition in brackets, so that an "or" in it cannot
      // outweigh the filter; the bracket closes on a line of its own, out
      // of reach of a trailing "--" comment.
      const size_t after = where + 5;
      text = text.substr(0, after) + " (" + Trim(std::string_view(text).substr(after)) + "\n) and " + cond;
    }
  }

  if (!r.sorder.empty() && r.sorder != "asc" && r.sorder != "desc")
    throw EVlxError("Invalid sort order " + r.sorder);
  if (!Trim(r.scol).empty()) {
    const int pos = SortColumnOf(r.scol);
    std::string sortCol;
    size_t sorted = std::string::npos;  // the column node the sort names
    if (dbType == "ms sql") {
      if (pos >= 2 && static_cast<size_t>(pos - 1) <= cols.size()) {
        sorted = static_cast<size_t>(pos - 2);
        sortCol = LowerCase(cols[sorted].a2);
        Trace("Sql field name :" + sortCol);
        if (!wrap) {
          const std::string expr = SelectListExpression(reportSql, sortCol);
          if (!expr.empty()) sortCol = expr;
        }
      }
    } else {
      sortCol = std::to_string(pos);  // the number as read ("+2" is 2)
    }
    if (!sortCol.empty())
      tail = "order by " + sortCol + "  " + r.sorder + TieBreakColumns(reportSql.substr(0, ob), cols, sorted, dbType);
  }
  f.sql = text + "  " + tail;
  Trace("Changed sql after filter and sort condition inserted : " + f.sql);
  return f;
}

}  // namespace wyv
