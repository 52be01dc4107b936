/*
 * Turns plain strings into other plain strings and keeps nothing between calls. ListItems cuts a
 * comma list into the entries that NextPasswordHistory compares, trims and joins again, returning
 * the verdict together with the text to store. PagedSql picks a wrapper by database kind and hands
 * the "ms sql" case to MsSqlPage, which passes each order column through OrderColumn. The file
 * name functions share LastComponent, so that a dot in a folder name is not taken for an
 * extension.
 */
#include "metadata/uVxAdminRules.h"

#include "common/MessageDigest_5.h"
#include "common/uVlxText.h"

namespace wyv {

std::vector<std::string> ListItems(std::string_view list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
    // An empty item ends the list: "a,b,,c" gives a and b. A leading comma would therefore give
    // nothing, which is why NextPasswordHistory removes one first.
    if (end == start) break;
    items.emplace_back(list.substr(start, end - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

PasswordHistory NextPasswordHistory(std::string_view stored, std::string_view p, int prevnos) {
  std::string_view h = stored;
  if (!h.empty() && h.front() == ',') h.remove_prefix(1);
  std::vector<std::string> items = ListItems(h);
  // DigestEquals stands left of the || below; on the right, a match already found would
  // short-circuit the remaining comparisons.
  bool found = false;
  // Every entry is compared, so the time does not tell which one matched.
  for (const auto& i : items) found = DigestEquals(i, p) || found;
  if (found) return {false, std::string(stored)};
  // At most one entry goes per call. With prevnos 3, "a,b,c" and a new d give "b,c,d", while a
  // history of five entries stays at five.
  if (!items.empty() && static_cast<int>(items.size()) >= prevnos) items.erase(items.begin());
  items.emplace_back(p);
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return {true, out};
}

namespace {

// One column of an order list: the column as written, its direction with
// its leading blank, and the window form (alias prefix removed).
void OrderColumn(std::string_view piece, const std::string& body, std::string& extra,
                 std::string& window) {
  // For "t.name desc" the column is "t.name", the direction " desc" and the window form "name
  // desc".
  const std::string item = Trim(piece);
  const std::size_t blank = item.find(' ');
  const std::string dir = blank == std::string::npos ? std::string() : item.substr(blank);
  const std::string col = item.substr(0, blank);
  // The window sits outside the derived table and can order only by columns that table yields, so
  // one not mentioned before the order clause is collected for its select list.
  if (body.find(col) == std::string::npos) extra += "," + col;
  const std::size_t dot = col.find('.');
  // The alias prefix goes because table aliases of the inner statement are unknown outside it.
  const std::string bare = dot == std::string::npos ? col : col.substr(dot + 1);
  window += (window.empty() ? "" : ",") + bare + " " + dir;
}

std::string MsSqlPage(const std::string& sql, long long from, long long to) {
  const std::string L = LowerCase(TrimView(sql));
  const std::size_t ob = L.find("order by");
  if (ob == std::string::npos) return sql;
  std::string body = L.substr(0, ob);
  const std::string rest = L.substr(ob);
  const std::string list = Trim(rest.substr(rest.find("by") + 2));
  std::string extra, window;
  if (list.find(',') == std::string::npos) {
    OrderColumn(list, body, extra, window);
  } else {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = list.find(',', start);
      OrderColumn(std::string_view(list).substr(start, comma == std::string::npos
                                                            ? std::string::npos
                                                            : comma - start),
                  body, extra, window);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // A distinct selection gets no extra columns, since they would change which rows count as equal.
  // Otherwise ",b" turns "select a from t" into "select a ,b  from t".
  if (body.find("distinct") == std::string::npos && !extra.empty()) {
    const std::size_t f = body.find("from");
    if (f != std::string::npos) body.insert(f, extra + "  ");
  }
  return "select * from (select row_number() over ( " + std::string(" order by ") + window +
         " ) as vxrnum, * from ( " + body + ") as abc  ) xy  where vxrnum between " +
         std::to_string(from) + " and " + std::to_string(to) + " order by vxrnum";
}

}  // namespace

std::string PagedSql(std::string_view dbtype, const std::string& sql, long long P, long long S) {
  if (P == 0) return sql;
  const std::string t = LowerCase(dbtype);
  // Both bounds are inclusive: page 3 of size 20 covers rows 41 to 60.
  const long long last = P * S, first = P * S - S + 1;
  // Oracle numbers rows as they pass the filter, so a lower bound on rownum itself would never be
  // met. The upper bound is applied inside, the lower one outside on the alias.
  if (t == "oracle")
    return "select  *  from (select  a.* , rownum vxrnum  from ( " + sql +
           " )a  where rownum <= " + std::to_string(last) + " ) where vxrnum  >= " +
           std::to_string(first);
  // Page 3 of size 20 gives "LIMIT 20 OFFSET 40".
  if (t == "mysql" || t == "postgre") {
    if (P == 1) return sql + " LIMIT " + std::to_string(S);
    return sql + " LIMIT " + std::to_string(S) + " OFFSET " + std::to_string(P * S - S);
  }
  if (t == "ms sql") return MsSqlPage(sql, first, last);
  return sql;
}

namespace {

std::size_t LastComponent(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

std::string CutFileExtension(std::string_view name) {
  const std::size_t start = LastComponent(name);
  const std::size_t last = name.rfind('.');
  if (last == std::string_view::npos || last < start) return std::string(name);
  // The cut is at the first dot: "pack.v2.zip" gives "pack", where WithoutLastExtension gives
  // "pack.v2".
  return std::string(name.substr(0, name.find('.')));
}

std::string WithoutLastExtension(std::string_view name) {
  const std::size_t last = name.rfind('.');
  if (last == std::string_view::npos || last < LastComponent(name)) return std::string(name);
  return std::string(name.substr(0, last));
}

std::optional<std::string> ImportedTemplateName(std::string_view path) {
  const std::string_view n = path.substr(LastComponent(path));
  const std::size_t dollar = n.find('$');
  if (dollar == std::string_view::npos) return std::nullopt;
  // Signed arithmetic lets a short name go below zero instead of wrapping. "t$form.xml" gives 10 -
  // 2 - 4 = 4 characters, "form"; "t$ab" gives -2 and so the empty text.
  const long long count = static_cast<long long>(n.size()) - static_cast<long long>(dollar + 1) - 4;
  if (count < 1) return std::string();
  return std::string(n.substr(dollar + 1, static_cast<std::size_t>(count)));
}

}  // namespace wyv
