// The filtered and sorted statement of an interactive view: the text for
// each operator, the own order clause moved outside the derived table, the
// sort by position, the refusals; the rows it selects on the real PostgreSQL
// and MariaDB; and its MS SQL page form.
#include "service/uWyvIViewFilter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/uGeneralFunctions.h"
#include "common/uVlxError.h"
#include "filterdb.h"
#include "data/recordingsession.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"

namespace {

// The columns the requests name by heading: "Customer", "Amount" and "Date" stand for custname,
// amount and billdate. The last letter is the kind (c text, n number, d date), which decides how a
// value is converted and bound and whether case folding touches the column.
const std::vector<wyv::TIViewColumn> kCols = {
    {"custname", "custname", "Customer", 'c'},
    {"amount", "amount", "Amount", 'n'},
    {"billdate", "billdate", "Date", 'd'},
};

// Takes a fresh TGeneralFunctions for each call, so no paging or other state passes from one case
// to the next. kCols is passed whatever the SQL selects, which lets later cases see what becomes
// of a known column that the view leaves out.
wyv::TIViewFilter Build(const std::string& sql, const wyv::TIViewFilterRequest& r, bool matchCase = true,
                        const std::string& db = "postgre") {
  TGeneralFunctions gf;
  return wyv::BuildIViewFilter(sql, kCols, r, matchCase, db, gf);
}

TEST(IViewFilter, StatementForEachKindOfItem) {
  struct Case {
    wyv::TIViewFilterRequest r;
    bool matchCase;
    const char* db;
    const char* sql;
  };
  // The view orders by custname itself, so a case without a usable requested sort must end in that
  // order, and one with a requested sort must have lost it.
  const std::string base = "select custname, amount, billdate from sales order by custname";
  // The comparison is exact, blanks included. Three blanks stand before the bracket where an own
  // order clause was lifted out; a statement without one leaves two.
  const std::string in = "select * from (select custname, amount, billdate from sales   ) ft ";
  // Each filter item owns two bind numbers, used or not: the second item binds as vlx_searchval3
  // and 4 even after a "containing" that needs one value. An operator written "Equal To" yields no
  // condition, yet the next item keeps number 3. Case folding wraps text columns and leaves
  // numbers and dates alone. A direction of "sideways" or a position of 9 on MS SQL falls back to
  // the view's own order, and "+2" reads as 2.
  const Case cases[] = {
      {{"Amount", "100", "", "greater than"}, true, "postgre",
       " where amount  > :vlx_searchval1 order by custname"},
      {{"Amount", "100", "", "greater than", "2", "desc"}, true, "postgre",
       " where amount  > :vlx_searchval1 order by 2  desc, custname, amount, billdate"},
      {{"Customer,amount", "an,10", ",20", "containing,between"}, true, "postgre",
       " where custname like :vlx_searchval1 and amount between :vlx_searchval3 and :vlx_searchval4 "
       "order by custname"},
      {{"Customer", "An", "", "starts with"}, false, "postgre",
       " where lower(custname) like :vlx_searchval1 order by custname"},
      {{"Customer,Amount", "x,5", "", "Equal To,not equal to"}, true, "postgre",
       " where amount  <> :vlx_searchval3 order by custname"},
      {{"Date", "01/03/2024", "31/03/2024", "between"}, false, "postgre",
       " where billdate between :vlx_searchval1 and :vlx_searchval2 order by custname"},
      {{"Customer,Amount", "An,5", ",", "starts with,equal to"}, true, "mysql",
       " where convert(custname using utf8mb4) collate utf8mb4_bin like :vlx_searchval1 and amount  = :vlx_searchval3 "
       "order by custname"},
      {{"Customer", "an", "", "equal to"}, false, "mariadb",
       " where lower(convert(custname using utf8mb4) collate utf8mb4_bin)  = :vlx_searchval1 order by custname"},
      {{"", "", "", "", "2", "sideways"}, true, "postgre", " order by custname"},
      {{"", "", "", "", "+2", "desc"}, true, "postgre", " order by 2  desc, custname, amount, billdate"},
      {{"", "", "", "", "3", "asc"}, true, "ms sql", " order by amount  asc, custname, billdate"},
      {{"", "", "", "", "9", "asc"}, true, "ms sql", " order by custname"},
  };
  for (const auto& c : cases) EXPECT_EQ(Build(base, c.r, c.matchCase, c.db).sql, in + c.sql) << c.sql;
}

// A number value the server could not read as an integer column's own type
// is compared by the column's type on PostgreSQL; a small whole number, a
// value that did not convert and every other server keep the plain form.
// On MariaDB the requested sort's tie-break orders texts by their code
// points.
TEST(IViewFilter, NumberValuesAndTieBreaksTheServerCouldReadOtherwise) {
  const std::string base = "select custname, amount, billdate from sales";
  const std::string in = "select * from (select custname, amount, billdate from sales  ) ft ";
  // The view only declares amount a number, so the statement asks the server for the real type.
  // The cast goes through text because a direct cast to numeric would not even parse for some
  // column types, whichever branch is taken.
  const std::string typed =
      "case when pg_typeof(amount) in ('smallint'::regtype, 'integer'::regtype, 'bigint'::regtype, "
      "'numeric'::regtype, 'real'::regtype, 'double precision'::regtype) then (amount)::text::numeric";
  struct Case {
    wyv::TIViewFilterRequest r;
    const char* db;
    std::string tail;
  };
  // The limit is the largest smallint: 32767 keeps the plain comparison and 40000 takes the typed
  // one. A fraction takes it too, and in "between" a single fraction is enough for both bounds to
  // be cast, as with 2.5 and 4. "many" does not convert, so it stays plain.
  const Case cases[] = {
      {{"Amount", "4.5", "", "greater than"}, "postgre",
       " where " + typed + "  > cast(:vlx_searchval1 as numeric) else (amount)::text  > cast(:vlx_searchval1 as text) end"},
      {{"Amount", "2.5", "4", "between"}, "postgre",
       " where " + typed + " between cast(:vlx_searchval1 as numeric) and cast(:vlx_searchval2 as numeric) else "
       "(amount)::text between cast(:vlx_searchval1 as text) and cast(:vlx_searchval2 as text) end"},
      {{"Amount", "40000", "", "less than"}, "postgre",
       " where " + typed + "  < cast(:vlx_searchval1 as numeric) else (amount)::text  < cast(:vlx_searchval1 as text) end"},
      {{"Amount", "32767", "", "less than"}, "postgre", " where amount  < :vlx_searchval1"},
      {{"Amount", "many", "", "less than"}, "postgre", " where amount  < :vlx_searchval1"},
      {{"Amount", "4.5", "", "greater than"}, "mysql", " where amount  > :vlx_searchval1"},
      {{"", "", "", "", "2", "asc"}, "mysql",
       " order by 2  asc, convert(custname using utf8mb4) collate utf8mb4_bin, amount, billdate"},
      {{"", "", "", "", "2", "asc"}, "postgre", " order by 2  asc, custname, amount, billdate"},
  };
  for (const auto& c : cases) EXPECT_EQ(Build(base, c.r, true, c.db).sql, in + c.tail) << c.tail;
  TGeneralFunctions gf;
  // The list view form puts its condition straight into the statement, with no derived table, so
  // the column keeps its qualifier a.qty. Its operators are spelled without blanks
  // ("greaterthan").
  EXPECT_EQ(wyv::BuildListViewFilter("select a.qty from t a", {{"qty", "qty", "Qty", 'n'}},
                                     {"Qty", "2.5", "", "greaterthan"}, "postgre", gf)
                .sql,
            "select a.qty from t a where case when pg_typeof(a.qty) in ('smallint'::regtype, 'integer'::regtype, "
            "'bigint'::regtype, 'numeric'::regtype, 'real'::regtype, 'double precision'::regtype) then "
            "(a.qty)::text::numeric > cast(:vlx_searchval1 as numeric) else (a.qty)::text > cast(:vlx_searchval1 as "
            "text) end  ");
}

TEST(IViewFilter, ValuesAreBoundAsTheirTypeReadsThem) {
  // Three items, two of them with values that do not convert: "1x" is no number and 32/13/2024 is
  // no date. Neither raises an error; each is bound as a fixed fallback value instead.
  auto f = Build("select * from sales", {"Customer,Amount,Date", "An,1x,32/13/2024", ",,", "ends with,equal to,less than"},
                 false);
  // Three items give six variables, two apiece, so the first values sit at indexes 0, 2 and 4. The
  // count is asserted because the lines below index into the vector.
  ASSERT_EQ(f.vars.size(), 6u);
  EXPECT_EQ(f.vars[0].name, "vlx_searchval1");
  // "ends with" puts the wildcard in the bound value, not in the statement, and the call without
  // case matching lowers "An" to "an" to suit the lower() around the column.
  EXPECT_EQ(f.vars[0].value, "%an");
  EXPECT_EQ(f.vars[0].type, "c");
  EXPECT_EQ(f.vars[2].value, "-9999999999");
  EXPECT_EQ(f.vars[2].type, "n");
  EXPECT_EQ(f.vars[4].value, "01/01/1900");
  EXPECT_EQ(f.vars[4].type, "d");
  // A quote or a semicolon in a value never reaches the statement.
  f = Build("select * from sales", {"Customer", "x'; drop table sales --", "", "equal to"});
  EXPECT_EQ(f.sql.find("drop"), std::string::npos);
  // The value arrives whole and unescaped as a bind variable, quote and semicolon included.
  EXPECT_EQ(f.vars[0].value, "x'; drop table sales --");
}

TEST(IViewFilter, OrderClausesOfTheOuterStatementMoveOutsideWithoutQualifiers) {
  struct Case {
    const char* sql;
    const char* tail;
  };
  // Only the order clause of the outermost statement may move. One inside a derived table, a
  // window's over() or a quoted text must leave the tail empty. Qualifiers go because a, s or
  // sch.s mean nothing outside the derived table, while a dot inside a comment, as in a.b, is left
  // as it was.
  const Case cases[] = {
      {"select a.custname, a.amount from sales a order by a.custname desc, 2", " order by custname desc, 2"},
      {"select x from (select x from t order by x) q", ""},
      {"select x, row_number() over (order by y) from t ORDER BY \"t\".\"x\"", " ORDER BY \"x\""},
      {"select 'order by z' as x from t", ""},
      {"select s.x from sch.t s order by sch.s.x", " order by x"},
      {"select x from t order by x /* a.b */, 1", " order by x /* a.b */, 1"},
      {"select * from sales order by id", " order by id"},
      {"select s.* from sales s order by s.id nulls last", " order by id nulls last"},
      {"select count(*) n, city from t group by city order by n desc", " order by n desc"},
      {"select a.custname cust from sales a order by cust", " order by cust"},
      {"select x from a union select x from b order by x", " order by x"},
  };
  for (const auto& c : cases) {
    const std::string sql = Build(c.sql, {}).sql;
    const std::string ft = ") ft ";
    // Cuts out what follows the derived table. The search starts at the last closing "  ) ft ", so
    // brackets and texts within the view's own SQL cannot be taken for the end of the wrapper.
    EXPECT_EQ(sql.substr(sql.find(ft, sql.rfind("  ) ft ")) + ft.size()), c.tail) << c.sql;
  }
}

// An order on what the view does not select orders the outer statement:
// its items travel out of the derived table under hidden names after the
// view's columns; a DISTINCT or a UNION keeps it inside.
TEST(IViewFilter, AnOrderOnWhatTheViewDoesNotSelectOrdersOutsideUnderHiddenNames) {
  const std::string where = " where amount  > :vlx_searchval1";
  // An item moves out under its own name or position only if that still means the same column
  // outside. With both a.id and b.id selected, "id" would be ambiguous, and with "a.x as name" the
  // order on b.name would hit the wrong column, so both travel as vxord1. After a "--" comment the
  // hidden item must start behind the line break or the comment would swallow it. Under DISTINCT
  // an added column could split equal rows, and under UNION the two selects would no longer match
  // in width.
  const std::pair<std::string, std::string> cases[] = {
      {"select custname, saledate, amount, qty from acc_sales where id between 1 and 6 order by id",
       "select * from (select custname, saledate, amount, qty, id as vxord1 from acc_sales where id between 1 and 6   "
       ") ft  where amount  > :vlx_searchval1 order by vxord1"},
      {"select s.custname from sales s order by lower(s.custname) desc",
       "select * from (select s.custname, lower(s.custname) as vxord1 from sales s   ) ft " + where +
           " order by vxord1 desc"},
      {"select s.* from sales s order by id nulls last",
       "select * from (select s.*, id as vxord1 from sales s   ) ft " + where + " order by vxord1 nulls last"},
      {"select a.id, b.id from a, b order by b.id", "select * from (select a.id, b.id, b.id as vxord1 from a, b   ) ft " +
                                                        where + " order by vxord1"},
      {"select a.x as name, b.name as bn from a, b order by b.name",
       "select * from (select a.x as name, b.name as bn, b.name as vxord1 from a, b   ) ft " + where +
           " order by vxord1"},
      {"select custname, amount from sales order by 1, s.qty desc, custname",
       "select * from (select custname, amount, s.qty as vxord1 from sales   ) ft " + where +
           " order by 1, vxord1 desc, custname"},
      {"select custname, amount -- the two\nfrom sales order by id",
       "select * from (select custname, amount -- the two\n, id as vxord1 from sales   ) ft " + where + " order by vxord1"},
      {"select distinct custname, amount from sales order by billdate",
       "select * from (select distinct custname, amount from sales   order by billdate) ft " + where},
      {"select custname, amount from a union select custname, amount from b order by lower(custname)",
       "select * from (select custname, amount from a union select custname, amount from b   order by "
       "lower(custname)) ft " + where},
  };
  for (const auto& [sql, want] : cases)
    EXPECT_EQ(Build(sql, {"Amount", "100", "", "greater than"}).sql, want) << sql;
  // the requested sort still replaces it
  EXPECT_EQ(Build(cases[0].first, {"", "", "", "", "3", "desc"}).sql,
            "select * from (select custname, saledate, amount, qty from acc_sales where id between 1 and 6   ) ft  "
            "order by 3  desc, custname, amount");
}

TEST(IViewFilter, MsSqlKeepsAnInnerOrderWithAnOffsetThatThePageLeavesOut) {
  const std::string sql = "select custname, saledate, amount, qty from acc_sales where id between 1 and 6 order by id";
  const auto f = Build(sql, {"Amount", "100", "", "greater than"}, true, "ms sql");
  // SQL Server refuses an order by inside a derived table unless it comes with top or offset;
  // "offset 0 rows" meets that rule without skipping a row.
  EXPECT_EQ(f.sql, "select * from (select custname, saledate, amount, qty from acc_sales where id between 1 and 6   "
                   "order by id offset 0 rows) ft  where amount  > :vlx_searchval1");
  TDBManager m;
  auto rec = std::make_unique<TConnection>();
  rec->DbType = "ms sql";
  // The manager holds a plain pointer while the list below owns the connection. The pointer is
  // taken before the move, and stays valid because moving a unique_ptr does not move the object.
  m.Connection = rec.get();
  m.Connect->Connections.push_back(std::move(rec));
  m.gf->pagination_pageno = 2;
  m.gf->pagination_pagesize = 10;
  const std::string paged = m.ChangeSqlForPagination(f.sql, false);
  // The inner order must end up in the row numbering and its offset must be gone.
  EXPECT_EQ(paged.find("offset"), std::string::npos) << paged;
  EXPECT_NE(paged.find("over (  order by id )"), std::string::npos) << paged;
  // a grouped list view keeps its inner order the same way
  TGeneralFunctions gf;
  // The order on max(amount) depends on the grouping, which is over once the rows leave the
  // derived table, so it has to stay inside.
  EXPECT_EQ(wyv::BuildListViewFilter("select city, sum(amount) total from sales group by city order by max(amount)",
                                     {{"total", "total", "Total", 'n'}}, {}, "ms sql", gf)
                .sql,
            "select * from (select city, sum(amount) total from sales group by city   order by max(amount) offset 0 "
            "rows) ft   ");
}

TEST(IViewFilter, RefusesWhatItCannotPlace) {
  // A sort column is digits with at most one leading plus, from 1 up, and must fit an integer;
  // hex, a blank in front or 99999999999 is refused. The message repeats the text as sent, hence
  // two blanks for " 1". One unknown filter column refuses the whole request, even beside a valid
  // one.
  for (const auto& [r, msg] : std::vector<std::pair<wyv::TIViewFilterRequest, std::string>>{
           {{"", "", "", "", "2x", ""}, "Invalid sort column 2x"},
           {{"", "", "", "", "$1", "asc"}, "Invalid sort column $1"},
           {{"", "", "", "", "0x1", "asc"}, "Invalid sort column 0x1"},
           {{"", "", "", "", "-1", "asc"}, "Invalid sort column -1"},
           {{"", "", "", "", "0", "asc"}, "Invalid sort column 0"},
           {{"", "", "", "", " 1", "asc"}, "Invalid sort column  1"},
           {{"", "", "", "", "++1", "asc"}, "Invalid sort column ++1"},
           {{"", "", "", "", "99999999999", "asc"}, "Invalid sort column 99999999999"},
           {{"Customer,Region", "a,b", "", "equal to,equal to"}, "The filter column Region is not a column of this view"},
       }) {
    // Caught by hand because the message is checked as well as the type. FAIL leaves the test at
    // once, so a case that is wrongly accepted ends the loop.
    try {
      Build("select * from sales", r);
      FAIL() << msg;
    } catch (const EVlxError& e) {
      EXPECT_EQ(e.what(), msg);
    }
  }
}

TEST(IViewFilter, MsSqlPagesTheFilteredStatementByItsOrder) {
  // Declared before the manager so that it is destroyed after it: the recording session inside the
  // manager is given a pointer to this vector.
  std::vector<dbkit::Sent> sent;
  TDBManager m;
  auto rec = std::make_unique<TConnection>();
  rec->DbType = "ms sql";
  rec->Driver = "ado";
  rec->db = std::make_unique<dbkit::RecordingSession>(&sent);
  m.Connection = rec.get();
  m.Connect->Connections.push_back(std::move(rec));
  m.gf->pagination_pageno = 2;
  m.gf->pagination_pagesize = 10;
  // The view's own order has already moved outside here, as custname is selected, so the paging
  // has to take it from the end of the statement rather than from the derived table.
  const auto f = Build("select s.custname, s.amount from sales s order by s.custname", {"Amount", "5", "", "greater than"},
                       true, "ms sql");
  const std::string paged = m.ChangeSqlForPagination(f.sql, false);
  EXPECT_NE(paged.find("order by custname"), std::string::npos) << paged;
  // Page 2 of 10 rows: the first is (2 - 1) * 10 + 1 = 11, the last 2 * 10 = 20.
  EXPECT_NE(paged.find("between 11 and 20"), std::string::npos) << paged;
  // The order must have left the end of the filtered statement, which becomes a derived table
  // itself when paged; SQL Server would reject it there.
  EXPECT_EQ(paged.find("ft  where amount  > :vlx_searchval1 order by"), std::string::npos) << paged;
  // a requested sort numbers the rows by the sorted column and then the
  // others by name, so that every page holds its own rows
  const auto sorted = Build("select s.custname, s.amount, s.billdate from sales s order by s.custname",
                            {"", "", "", "", "3", "desc"}, true, "ms sql");
  // On MS SQL the position is turned into a name, and 3 comes out as amount here, as in the
  // unpaged case above. The sorted column is not repeated among the tie-breaks, since SQL Server
  // rejects a column listed twice in an order by.
  EXPECT_EQ(m.ChangeSqlForPagination(sorted.sql, false),
            "select * from (select *,row_number() over (  order by amount desc,custname ,billdate  ) as vxrnum from "
            "( select * from (select s.custname, s.amount, s.billdate from sales s ) ft ) as abc  ) xy  where vxrnum "
            "between 11 and 20 order by vxrnum");
}

// ------------------------------------------------------------ on the servers

class IViewFilterDb : public wyvtest::FilterDb {
 protected:
  // Amounts and dates run in different orders from the names, so a wrong sort shows in the result.
  // O'Neill brings a quote into the data, and Bob's 90 is the one amount below 100.
  void SetUp() override {
    Open("vf", "custname varchar(20), amount decimal(10,2), billdate date",
         "('Ann', 150, '2024-03-01'), ('Bob', 90, '2024-03-02'), ('Cid', 300, '2024-03-03'), "
         "('Dan', 120, '2024-04-01'), ('O''Neill', 200, '2024-03-05')");
  }
  std::vector<std::string> Rows(const wyv::TIViewFilter& f) { return FilterDb::Rows(f); }
  // Uses the live connection's type and its gf, so the same request is built in the dialect of the
  // server under test. The view orders by custname descending, the reverse of the insert order.
  wyv::TIViewFilter Build(const wyv::TIViewFilterRequest& r) {
    return wyv::BuildIViewFilter("select a.custname, a.amount, a.billdate from " + t_ + " a order by a.custname desc",
                                 kCols, r, true, m_->Connection->DbType, *m_->gf);
  }
};

TEST_P(IViewFilterDb, SelectsTheSameRowsInTheSameOrderOnEveryServer) {
  using V = std::vector<std::string>;
  // Bob's 90 drops out and the rest keep the view's descending order, which here had to move
  // outside the derived table.
  EXPECT_EQ(Rows(Build({"Amount", "100", "", "greater than"})), (V{"O'Neill", "Dan", "Cid", "Ann"}));
  EXPECT_EQ(Rows(Build({"Amount", "100", "200", "between", "2", "asc"})), (V{"Dan", "Ann", "O'Neill"}));
  // Request dates are day first: 02/03/2024 to 05/03/2024 is 2 to 5 March, both ends included,
  // which leaves out Ann on 1 March and Dan on 1 April.
  EXPECT_EQ(Rows(Build({"Date", "02/03/2024", "05/03/2024", "between", "1", "asc"})), (V{"Bob", "Cid", "O'Neill"}));
  EXPECT_EQ(Rows(Build({"Customer", "O'N", "", "starts with"})), (V{"O'Neill"}));
  EXPECT_EQ(Rows(Build({"Customer,Amount", "i,100", ",", "containing,greater than"})), (V{"O'Neill", "Cid"}));
}

TEST_P(IViewFilterDb, AnOrderOnAColumnItDoesNotSelectStaysWithTheRows) {
  const auto f = wyv::BuildIViewFilter("select a.custname, a.amount from " + t_ + " a order by a.billdate desc", kCols,
                                       {"Amount", "100", "", "greater than"}, true, m_->Connection->DbType, *m_->gf);
  std::vector<std::string> rows = Rows(f);
  if (GetParam() == "pg") {
    // Newest billdate first: Dan 1 April, O'Neill 5 March, Cid 3 March, Ann 1 March.
    EXPECT_EQ(rows, (std::vector<std::string>{"Dan", "O'Neill", "Cid", "Ann"}));
  } else {
    // MariaDB may drop an order inside a derived table: the same rows
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"Ann", "Cid", "Dan", "O'Neill"}));
  }
}

// An order on what the view does not select orders the rows on every
// server, unpaged and paged; a DISTINCT keeps its rows, no hidden item
// joining it.
TEST_P(IViewFilterDb, AnOrderOnWhatTheViewDoesNotSelectOrdersTheRowsOnEveryServer) {
  using V = std::vector<std::string>;
  // The fraction 95.5 makes PostgreSQL use the typed comparison on a real decimal column, so this
  // also runs that statement on a server.
  const auto f = wyv::BuildIViewFilter("select a.custname, a.amount from " + t_ + " a order by a.billdate desc, a.amount", kCols,
                                       {"Amount", "95.5", "", "greater than"}, true, m_->Connection->DbType, *m_->gf);
  EXPECT_EQ(Rows(f), (V{"Dan", "O'Neill", "Cid", "Ann"}));
  m_->gf->pagination_pageno = 2;
  m_->gf->pagination_pagesize = 2;
  // The paged text still holds the bind names, so it runs with the variables of the unpaged
  // filter. Page 2 of 2 rows gives rows 3 and 4 of the order above.
  EXPECT_EQ(Rows({m_->ChangeSqlForPagination(f.sql, false), f.vars}), (V{"Cid", "Ann"}));
  // The page settings live in the gf shared by the whole fixture, so they are put back before the
  // unpaged statement that follows.
  m_->gf->pagination_pageno = 0;
  // A second Ann with another amount: if the order on amount joined the select list as a hidden
  // item, DISTINCT would return Ann twice, once for 150 and once for 160.
  Sql("insert into " + t_ + " values ('Ann', 160, '2024-05-01')");
  // PostgreSQL accepts SELECT DISTINCT only with order expressions that are in the select list, so
  // lower(custname) is selected there. MariaDB takes the order on the unselected amount, the case
  // that could tempt a hidden item.
  const std::string distinct = GetParam() == "pg" ? "select distinct a.custname, lower(a.custname) as low from " + t_ +
                                                        " a order by lower(a.custname)"
                                                  : "select distinct a.custname from " + t_ + " a order by a.amount";
  // No name holds an "x", so the filter keeps every row while still forcing the filtered form of
  // the statement.
  std::vector<std::string> rows = Rows(wyv::BuildIViewFilter(distinct, kCols, {"Customer", "x", "", "not containing"},
                                                             true, m_->Connection->DbType, *m_->gf));
  // Sorted here because this part checks which rows come back, not their order.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (V{"Ann", "Bob", "Cid", "Dan", "O'Neill"}));
}

// Runs each server test once per engine; the value is what GetParam() returns, and the lambda uses
// it as the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, IViewFilterDb, ::testing::Values("pg", "my"),
                         [](const auto& i) { return i.param; });

}  // namespace
