// The column filters and the sort choice of an interactive view's request,
// turned into the statement the view engine runs in place of the view's
// report SQL: the report SQL as a derived table "ft", the filter's where
// text on it with every value bound as ":vlx_searchval<k>", and the order
// clause after it. Pure text work over the definition; any thread.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TGeneralFunctions;

namespace wyv {

// One "querycol" column of the definition: its element name (lower case, the
// name the statement uses), a2 (column name), a3 (heading) and the type
// letter (first letter of a4, lower case: "c", "n", "d").
struct TIViewColumn {
  std::string name, a2, a3;
  char type = 'c';
};

// The columns of a definition, in document order.
std::vector<TIViewColumn> IViewColumns(const pugi::xml_node& root);

// The request's filter and sort texts, as sent (comma lists for the filter).
struct TIViewFilterRequest {
  std::string fcolnm, fcolval1, fcolval2, fcolopr, scol, sorder;
};

// The filter and sort texts of an XML request's root attributes ("fcolnm",
// "fcolval1", "fcolval2", "fcolopr", "scol", "sorder" lower-cased).
TIViewFilterRequest FilterRequestOf(const pugi::xml_node& root);

// The position a request's sort column "scol" names: decimal digits with at
// most one leading "+", 1 or more. Raises EVlxError "Invalid sort column
// <scol>" for any other text ("$1", "0x1", "-1", "0", " 1").
int SortColumnOf(std::string_view scol);

// Column expression col as the filters compare its text: on "mysql" and
// "mariadb" under a binary collation, "convert(col using utf8mb4) collate
// utf8mb4_bin", so that neither letter case nor accents fold whatever the
// column's collation and character set; col itself on the other databases.
std::string ComparedText(std::string_view col, std::string_view dbType);

// Whether a number value reads as a value of every number type a server
// column may have (a small whole number), so that a comparison with it
// needs no cast.
bool ReadsAsAnyNumberType(double v);

// The condition col + tail for a number column, tail naming its values as
// ":name" (" > :vlx_searchval1", " between :vlx_searchval1 and
// :vlx_searchval2"). It is col + tail where asTyped (every value reads as
// any number type, or is the stand-in of one that did not convert) and on
// every server but "postgre", which reads a bound text as the column's own
// type. There otherwise a column of a number type compares as a number with
// the values cast to numeric, and any other column (a number held as text)
// as text, as the bound text always compared.
std::string NumberCondition(std::string_view col, std::string_view tail, bool asTyped, std::string_view dbType);

// A value the statement binds: register it as a request value of that type.
struct TFilterVar {
  std::string name;  // "vlx_searchval1", ...
  std::string type;  // the column's type letter
  std::string value;
};

struct TIViewFilter {
  std::string sql;
  std::vector<TFilterVar> vars;
};

// The filtered and sorted statement over reportSql.
// - Filter item n is the nth piece of each comma list, up to the first empty
//   column piece; its column is the first whose heading or column name is
//   the piece exactly; the item's values go in as the parameters 2n-1 and
//   2n. A text column is compared lower-cased unless matchCase, its text
//   as ComparedText writes it; numbers and
//   dates compare the column itself, their values read as numbers (else
//   -9999999999) and dates in the session's format (else 01/01/1900).
//   An operator word outside the known set adds no condition.
// - The requested sort ("scol", a column position, with "sorder" "", "asc"
//   or "desc", then TieBreakColumns) goes after the where text, outside the
//   derived table; on
//   "ms sql" the position names a column (the first column for "2"), and a
//   position beyond the columns keeps the view's own order. The report
//   SQL's own last order clause of the outer statement goes there too,
//   without its table qualifiers, when OrderFitsOutside; otherwise it stays
//   inside the derived table ("select * from (" + SQL + "  " + clause +
//   ") ft "), followed on "ms sql" by " offset 0 rows".
// Raises EVlxError for a "scol" that SortColumnOf refuses and for a filter
// column that names no column of the view. trace gets the three trace lines.
TIViewFilter BuildIViewFilter(std::string_view reportSql, const std::vector<TIViewColumn>& cols,
                              const TIViewFilterRequest& r, bool matchCase, std::string_view dbType,
                              const TGeneralFunctions& gf,
                              const std::function<void(const std::string&)>& trace = {});

// A list view's filter on one column and its sort, over reportSql (the
// statement a list view runs). The column is the first whose heading or
// column name is r.fcolnm exactly; its values go in as ":vlx_searchval1" and
// ":vlx_searchval2" (bound; a number that does not read as one is
// -9999999999, a date 01/01/1900; text values lower-cased, and a text column
// compared lower-cased, as is every column of a "like" condition, its text as
// ComparedText writes it). "wkstatus" filters "app_desc" by status number.
// The condition names the column as the outer select list writes it (its
// qualified name, or the expression of an alias); a statement with an outer
// GROUP BY or UNION is wrapped as the derived table "ft" and filtered there,
// its own order tail outside unless OrderFitsOutside answers false (then it
// stays inside, as for BuildIViewFilter).
// "where" and "order by" count only as keywords of the outer statement; an
// outer where keeps its condition in brackets ("where (" + condition + a
// line end + ") and " + filter); the statement keeps its letter case. The own order tail stays, or the sort
// replaces it: " order by " + the position (on "ms sql": the column at
// position - 1, as the select list writes it) + two blanks + the direction
// + TieBreakColumns.
// Raises EVlxError "Invalid filter operator <op>", "Invalid sort column
// <scol>", "Invalid sort order <sorder>", or for a column that names no
// column of the view.
TIViewFilter BuildListViewFilter(std::string_view reportSql, const std::vector<TIViewColumn>& cols,
                                 const TIViewFilterRequest& r, std::string_view dbType,
                                 const TGeneralFunctions& gf,
                                 const std::function<void(const std::string&)>& trace = {});

// ", name" for each column of cols but the one at skip whose name (the name
// the filters write) sql's outer select list exposes (see OrderFitsOutside),
// in definition order, a text column's name as ComparedText writes it:
// what a requested sort continues with, so that rows tied on the sorted
// column keep one order and pages partition the rows, also where a case- or
// accent-blind collation holds two texts equal.
std::string TieBreakColumns(std::string_view sql, const std::vector<TIViewColumn>& cols, size_t skip,
                            std::string_view dbType);

// Whether orderClause ("order by ..."), the order clause of sql, can order
// "select * from (sql) ft" instead: every item a column position, or a name
// of one output column of sql's outer select list (its alias, or a plain
// column's name with the same or no qualifier; any name for a "*" list).
// An expression never can.
bool OrderFitsOutside(std::string_view sql, std::string_view orderClause);

// The first letters of the names LiftOrder gives the order items it adds
// to a select list ("vxord1", "vxord2", ...): columns of no view's answer.
inline constexpr std::string_view kHiddenOrderPrefix = "vxord";

// sql with the items of its order clause orderClause ("order by ...") that
// OrderFitsOutside refuses added to its outer select list under the names
// kHiddenOrderPrefix + 1, 2, ... (after the last column, so positions keep
// their columns), and the order clause that orders "select * from (sql) ft"
// as orderClause orders sql: the hidden names with their directions, the
// other items without their qualifiers. nullopt when no item needs a hidden
// name, or the statement is no plain select with a FROM: a DISTINCT (a
// hidden item would join it) or a UNION, INTERSECT or EXCEPT.
struct TLiftedOrder {
  std::string sql, order;
};
std::optional<TLiftedOrder> LiftOrder(std::string_view sql, std::string_view orderClause);

// The outer select list's expression for an output column name (any letter
// case): "a.name" for "a.name", "x.qty*x.rate" for "x.qty*x.rate as amount";
// "" when the list names no such column (or is "*").
std::string SelectListExpression(std::string_view sql, std::string_view column);

// The order clause without the table qualifiers of its names ("t.amount desc,
// 2" -> "amount desc, 2"); literals and quoted names stay as written.
std::string DropQualifiers(std::string_view orderClause);

}  // namespace wyv
