// The list view's filter and sort: the statement for the operators, the
// select list's expression of a column, the outer keywords only, grouped
// statements filtered as a derived table, the refusals; the rows selected on
// the real PostgreSQL and MariaDB; and the MS SQL sort by position.
#include <gtest/gtest.h>

#include "common/uGeneralFunctions.h"
#include "common/uVlxError.h"
#include "filterdb.h"
#include "service/uWyvIViewFilter.h"

namespace {

// "Item" is the caption of the column name, so a filter on it has to look captions up. The letter
// sets how values compare: 'c' as lower-cased text, 'n' as numbers, 'd' as dates.
const std::vector<wyv::TIViewColumn> kCols = {
    {"code", "code", "Code", 'c'},
    {"name", "name", "Item", 'c'},
    {"amount", "amount", "Amount", 'n'},
    {"made", "made", "Made", 'd'},
};

// Gives the rewritten statement without running it, so its text can be checked with no server. A
// refused request comes out as an EVlxError.
wyv::TIViewFilter Build(const std::string& sql, const wyv::TIViewFilterRequest& r, const std::string& db = "postgre") {
  TGeneralFunctions gf;
  return wyv::BuildListViewFilter(sql, kCols, r, db, gf);
}

TEST(LViewFilter, StatementsKeepTheirCaseAndFindOnlyOuterKeywords) {
  struct Case {
    std::string sql;
    wyv::TIViewFilterRequest r;
    std::string want;
  };
  // The texts must match to the last space. A stored where gets brackets because "and" binds
  // tighter than "or", and the newline before the closing bracket ends a "--" comment that would
  // otherwise swallow the filter. In the grouped case i.kind becomes kind, since the alias i is
  // unknown outside ft. After a sort column come the view's columns that the statement selects, so
  // that tied rows keep one order.
  const Case cases[] = {
      {"select a.code, a.name from item a order by a.code", {"Item", "Pen", "", "contains"},
       "select a.code, a.name from item a where lower(a.name) like :vlx_searchval1  order by a.code"},
      {"select a.code, x.qty*x.rate as amount from item a, x where a.Kind = 'Pen' order by 1",
       {"Amount", "5", "10", "between", "2", "desc"},
       "select a.code, x.qty*x.rate as amount from item a, x where (a.Kind = 'Pen'\n) and x.qty*x.rate between "
       ":vlx_searchval1 and :vlx_searchval2  order by 2  desc, code, amount"},
      {"select code from item where code in (select code from stock where qty > 0)", {"Code", "A", "", ">="},
       "select code from item where (code in (select code from stock where qty > 0)\n) and lower(code) >= "
       ":vlx_searchval1  "},
      // the stored condition keeps its own weight: an "or" and a trailing comment stay inside the bracket
      {"select code from item where kind = 'W' or kind = 'Q' -- both kinds\norder by code", {"Code", "a", "", "="},
       "select code from item where (kind = 'W' or kind = 'Q' -- both kinds\n) and lower(code) = :vlx_searchval1  "
       "order by code"},
      {"select somewhere, code from item", {"Code", "a", "", "<>"},
       "select somewhere, code from item where lower(code) <> :vlx_searchval1  "},
      {"select kind, sum(qty) amount from item group by kind order by i.kind", {"Amount", "3", "", "greaterthan"},
       "select * from (select kind, sum(qty) amount from item group by kind ) ft where amount > :vlx_searchval1  order by kind"},
      {"select code from item ORDER BY code", {}, "select code from item   ORDER BY code"},
      {"select code, name from item", {"", "", "", "", "+2", "desc"},
       "select code, name from item  order by 2  desc, code, name"},
  };
  for (const auto& c : cases) EXPECT_EQ(Build(c.sql, c.r).sql, c.want) << c.sql;
}

// Under a case-insensitive MySQL collation é can equal e, so "Pén" would also find "Pen". The
// binary collation keeps them apart, and lower() then has to even out the case on its own.
TEST(LViewFilter, MySqlComparesLowerCasedTextWithoutFoldingAccents) {
  EXPECT_EQ(Build("select a.code, a.name from item a", {"Item", "Pén", "", "contains"}, "mysql").sql,
            "select a.code, a.name from item a where lower(convert(a.name using utf8mb4) collate utf8mb4_bin) like "
            ":vlx_searchval1  ");
  EXPECT_EQ(Build("select a.code, a.amount from item a", {"Amount", "5", "", ">"}, "mysql").sql,
            "select a.code, a.amount from item a where a.amount > :vlx_searchval1  ")
      << "numbers compare as numbers";
}

// Here the request's number is one above the column's place: 3 picks a.name, the second item. In
// the list for ties code follows but name is left out, as SQL Server refuses a column listed twice
// in an order by.
TEST(LViewFilter, MsSqlSortsByTheColumnAsTheListWritesIt) {
  EXPECT_EQ(Build("select a.code, a.name from item a order by a.code", {"", "", "", "", "3", "desc"}, "ms sql").sql,
            "select a.code, a.name from item a   order by a.name  desc, code");
  // No column answers to 9, so the stored order by stays and nothing is thrown.
  EXPECT_EQ(Build("select a.code from item a order by a.code", {"", "", "", "", "9", "desc"}, "ms sql").sql,
            "select a.code from item a   order by a.code");
}

TEST(LViewFilter, RefusesWhatItCannotPlace) {
  // A refusal repeats the value just as it was sent, which is why the message for " 1" has two
  // spaces. A minus sign is refused although "+2" is accepted, and 0 is refused because positions
  // count from 1.
  const std::pair<wyv::TIViewFilterRequest, std::string> cases[] = {
      {{"Item", "x", "", "like"}, "Invalid filter operator like"},
      {{"", "", "", "", "x1", "asc"}, "Invalid sort column x1"},
      {{"", "", "", "", "0x2", "asc"}, "Invalid sort column 0x2"},  // decimal digits only
      {{"", "", "", "", "$2", "asc"}, "Invalid sort column $2"},
      {{"", "", "", "", "-1", "asc"}, "Invalid sort column -1"},
      {{"", "", "", "", "0", "asc"}, "Invalid sort column 0"},
      {{"", "", "", "", " 1", "asc"}, "Invalid sort column  1"},
      {{"", "", "", "", "2", "up"}, "Invalid sort order up"},
      {{"Colour", "x", "", "="}, "The filter column Colour is not a column of this view"},
  };
  for (const auto& [r, msg] : cases) {
    try {
      Build("select code, name from item", r);
      FAIL() << msg;
    } catch (const EVlxError& e) {
      EXPECT_EQ(e.what(), msg);
    }
  }
}

TEST(LViewFilter, SelectListExpressions) {
  // The list holds the ways an output name can arise: the last part of a qualified name, quoted or
  // not, an alias with or without "as", and a plain column. The word distinct belongs to no item.
  const std::string sql = "select distinct a.code, \"b\".\"Name\", x.qty * x.rate as amount, count(*) n, made from t";
  EXPECT_EQ(wyv::SelectListExpression(sql, "CODE"), "a.code");
  EXPECT_EQ(wyv::SelectListExpression(sql, "name"), "\"b\".\"Name\"");
  EXPECT_EQ(wyv::SelectListExpression(sql, "amount"), "x.qty * x.rate");
  EXPECT_EQ(wyv::SelectListExpression(sql, "n"), "count(*)");
  EXPECT_EQ(wyv::SelectListExpression(sql, "made"), "made");
  EXPECT_EQ(wyv::SelectListExpression(sql, "rate"), "");
  EXPECT_EQ(wyv::SelectListExpression("select * from t", "code"), "");
}

class LViewFilterDb : public wyvtest::FilterDb {
 protected:
  // The amounts add up to 25.5 for W and 23 for Q while no single row exceeds 20, so the grouped
  // filter above 20 finds both kinds only if it compares the sums. Pen Red and penknife differ in
  // case, and O'Neill holds a quote.
  void SetUp() override {
    Open("lf", "code varchar(10), name varchar(20), amount decimal(10,2), made date, kind varchar(5)",
         "('A1', 'Pen Red', 5, '2024-03-01', 'W'), ('A2', 'Ink', 12.5, '2024-03-04', 'W'), "
         "('B1', 'O''Neill Pen', 20, '2024-04-01', 'Q'), ('B2', 'Pad', 3, '2024-02-11', 'Q'), "
         "('C1', 'penknife', 8, '2024-03-09', 'W')");
  }
  // The default statement has both a where and an order by, so the filter must go between them.
  // Passing the connection's DbType makes each engine run the text built for it.
  std::vector<std::string> Rows(const wyv::TIViewFilterRequest& r, std::string sql = "") {
    if (sql.empty()) sql = "select a.code, a.name, a.amount, a.made from " + t_ + " a where a.kind in ('W', 'Q') order by a.code";
    return FilterDb::Rows(wyv::BuildListViewFilter(sql, kCols, r, m_->Connection->DbType, *m_->gf));
  }
};

TEST_P(LViewFilterDb, EachOperatorSelectsTheSameRowsOnEveryServer) {
  using V = std::vector<std::string>;
  // Dates are day first: 01/03/2024 to 05/03/2024 is 1 to 5 March and takes in A1 and A2, where a
  // month-first reading would take in all five rows. For "ink" to "pad" the lower-cased names
  // count, so "o'neill pen" lies inside and "pen red" past the end.
  const std::pair<wyv::TIViewFilterRequest, V> cases[] = {
      {{"Item", "PEN", "", "contains"}, {"A1", "B1", "C1"}},
      {{"Item", "pen", "", "not contains"}, {"A2", "B2"}},
      {{"Item", "Pen", "", "start with"}, {"A1", "C1"}},
      {{"Item", "pen", "", "end with"}, {"B1"}},
      {{"Item", "o'n", "", "contains"}, {"B1"}},
      {{"Item", "ink", "pad", "between"}, {"A2", "B1", "B2"}},
      {{"Amount", "5", "12.5", "between"}, {"A1", "A2", "C1"}},
      {{"Amount", "8", "x", "between"}, {}},
      {{"Made", "01/03/2024", "05/03/2024", "between"}, {"A1", "A2"}},
      {{"Amount", "8", "", "greaterthan equal"}, {"A2", "B1", "C1"}},
      {{"Amount", "8", "", "<"}, {"A1", "B2"}},
      {{"Made", "01/03/2024", "", "lessthan"}, {"B2"}},
      {{"Code", "a2", "", "="}, {"A2"}},
      {{"", "", "", "", "3", "desc"}, {"B1", "A2", "C1", "A1", "B2"}},
  };
  for (const auto& [r, want] : cases) EXPECT_EQ(Rows(r), want) << r.fcolnm << " " << r.fcolopr << " " << r.fcolval1;
  // A stored condition holding an "or" still yields to the filter.
  EXPECT_EQ(Rows({"Item", "pen", "", "contains"},
                 "select a.code, a.name from " + t_ + " a where a.kind = 'W' or a.kind = 'Q' order by a.code"),
            (V{"A1", "B1", "C1"}));
  // A stored condition ending in a comment keeps the filter out of it, also
  // where the table names are lower-cased on the way (MariaDB).
  EXPECT_EQ(Rows({"Item", "pen", "", "contains"},
                 "select a.code, a.name from " + t_ + " a where a.kind = 'W' or a.kind = 'Q' -- both kinds\norder by a.code"),
            (V{"A1", "B1", "C1"}));
  // A grouped statement filtered on its aggregate's alias.
  EXPECT_EQ(Rows({"Amount", "20", "", "greaterthan"},
                 "select kind as code, sum(amount) amount from " + t_ + " group by kind order by code"),
            (V{"Q", "W"}));
}

// The generator puts the parameter itself at the end of the test name, so a failure reads as pg or
// my and not as an index.
INSTANTIATE_TEST_SUITE_P(Engines, LViewFilterDb, ::testing::Values("pg", "my"),
                         [](const auto& i) { return i.param; });

}  // namespace
