// The list SELECT builder on the PostgreSQL and MariaDB test servers: the
// texts it builds there, and what they return from the "inv" fixture rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/uVlxText.h"
#include "expr/UParse.h"
#include "views/uFrameSQL.h"
#include "views_testkit.h"

namespace {

using viewkit::OnServers;

// The builder leaves the {viewfilter} marker in its text for a later step. It is no SQL, so it has
// to go before the text is run.
std::string NoFilter(std::string sql) { return TGeneralFunctions::FindAndReplace(sql, "{viewfilter}", ""); }

std::vector<std::string> Column(const std::vector<std::vector<std::string>>& rows, std::size_t i) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(i));
  return out;
}

// Record ids as whole numbers (the servers write numeric columns differently).
std::vector<std::string> Ids(const std::vector<std::vector<std::string>>& rows) {
  // Without a decimal point find gives npos and substr keeps the whole text, so "1" and "1.00"
  // both end up as "1".
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(0).substr(0, r.at(0).find('.')));
  return out;
}

class ListSelectDb : public OnServers {
 protected:
  // Only builds the text; the caller runs it. The builder gets plain pointers to the structure and
  // the column list, so both must live until FrameListSQL returns. The ordering column is read
  // from the session settings, which a test sets beforehand.
  std::string List(std::vector<std::string> columns, std::string field = "", std::string value = "") {
    auto sdef = viewkit::InvStructure(r->p.get());
    TStringList cols;
    for (auto& c : columns) cols.Add(c);
    TFrameSQL f(sdef.get(), &cols, field, value);
    f.ForListView = true;
    return f.FrameListSQL();
  }
};

TEST_P(ListSelectDb, TheWorkedExampleRunsNewestFirst) {
  r->gf->listvieworderby = "postdate";
  const std::string sql = List({"customer", "itemname"});
  EXPECT_EQ(sql,
            "select a1.invoiceid recordid,a1.wkid,a1.app_desc,a1.cancel ,a1.cancelremarks , "
            "a1.customer, a2.itemname from invoice a1 left outer join invoicedtl a2 on "
            "a1.invoiceid=a2.invoiceid where a1.transid='inv' {viewfilter}  order by a1.postdate desc");
  auto rows = Rows(NoFilter(sql));
  // Invoice 1 comes twice because the join repeats it for each of its two detail lines. Invoice 3
  // has no detail line but stays in the list thanks to the outer join, with a null itemname at
  // index 6, after the five fixed columns and customer.
  EXPECT_EQ(Ids(rows), (std::vector<std::string>{"3", "2", "1", "1"}));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][6], "<null>");
  EXPECT_EQ(rows[1][6], "washers");
}

TEST_P(ListSelectDb, DateSearchInTheServersForm) {
  r->gf->listvieworderby = "postdate";
  const std::string sql = List({"customer"}, "postdate", "17/08/2023");
  // Any parameter other than pg falls into the MariaDB form, so a further server needs its own
  // branch here.
  const std::string want = GetParam() == "pg"
                               ? " a1.postdate = to_timestamp('17/08/2023 00:00:00','dd/mm/yyyy hh24:mi:ss') "
                               : " a1.postdate = date_format('2023-08-17', '%Y-%m-%d %T') ";
  EXPECT_NE(sql.find(want), std::string::npos) << sql;
  EXPECT_TRUE(Rows(NoFilter(sql)).empty());
  EXPECT_EQ(Ids(Rows(NoFilter(List({"customer"}, "postdate", "02/03/2024")))),
            (std::vector<std::string>{"2"}));
}

TEST_P(ListSelectDb, SearchValuesAreLiteralsOnEveryServer) {
  r->gf->listvieworderby = "postdate";
  auto acme = Ids(Rows(NoFilter(List({"customer"}, "customer", "%acm%"))));
  // Sorted because this test is about which invoices match, not about their order.
  std::sort(acme.begin(), acme.end());
  EXPECT_EQ(acme, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(Ids(Rows(NoFilter(List({"customer"}, "custid", "%bolt%")))), (std::vector<std::string>{"2"}));
  EXPECT_EQ(Ids(Rows(NoFilter(List({"customer"}, "qty", "7")))), (std::vector<std::string>{"1"}));
  // The pattern %% lets every invoice through, and as customer needs no detail join, the three
  // invoices give three rows.
  EXPECT_EQ(Rows(NoFilter(List({"customer"}, "customer", "%%"))).size(), 3u);
  // A value that would end the literal on MariaDB (backslash escapes) and
  // comment out the rest finds nothing.
  const std::string sql = List({"customer"}, "customer", "%x\\' or 1=1 -- %");
  EXPECT_TRUE(Rows(NoFilter(sql)).empty()) << sql;
}

TEST_P(ListSelectDb, SearchAndSelectTextsRun) {
  auto sdef = viewkit::InvStructure(r->p.get());
  TEVAL ev(r->p.get(), *r->gf);
  // An empty viewfilter variable makes the parser take the marker out, so this text runs without
  // NoFilter.
  ev.RegisterVar("viewfilter", "c", "");
  TStringList cols;
  for (const char* c : {"itemname", "customer", "bogus"}) cols.Add(c);
  TFrameSQL f(sdef.get(), &cols, "", "");
  f.Parser = &ev;
  const std::string search = f.FrameSQL();
  EXPECT_EQ(search,
            "select a1.invoiceid, a1.customer, a2.itemname from invoice a1 left outer join invoicedtl "
            "a2 on a1.invoiceid=a2.invoiceid where a1.transid='inv'");
  EXPECT_EQ(Rows(search + " order by 1, 3").size(), 4u);

  TStringList cols2;
  cols2.Add("customer");
  cols2.Add("itemname");
  TFrameSQL g(sdef.get(), &cols2, "", "");
  g.OrdBy = " order by a1.invoiceid, a2.itemname";
  // This select has no transid condition, so it returns five rows where the search above gave
  // four. The id comes last here, which puts itemname at index 1.
  auto rows = Rows(g.FrameSelectSQL());
  EXPECT_EQ(Column(rows, 1), (std::vector<std::string>{"bolts", "nuts", "washers", "<null>", "<null>"}));

  TStringList lines;
  // A line holds connector, field, operator and value, then a second value for between, parted by
  // $$. The or opens a new bracket: (customer and postdate) or (qty).
  lines.Add("$$customer$$starts with$$AC");
  lines.Add("and$$postdate$$>=$$02/03/2024");
  lines.Add("or$$qty$$between$$6$$8");
  const std::string cond = g.GetConditionString(lines);
  // The condition uses bare column names, so the join is wrapped in a subselect that offers each
  // name once; distinct folds invoices with several detail lines. Invoice 3 has no detail line and
  // therefore no qty, so it can match only through the first bracket.
  auto hit = Rows("select distinct invoiceid from (select a1.invoiceid, a1.customer, a1.postdate, "
                  "a2.qty from invoice a1 left outer join invoicedtl a2 on a1.invoiceid = a2.invoiceid "
                  "where a1.transid = 'inv') t where " + cond + " order by 1");
  EXPECT_EQ(Ids(hit), (std::vector<std::string>{"1", "3"})) << cond;
}

INSTANTIATE_TEST_SUITE_P(Servers, ListSelectDb, ::testing::Values("pg", "mariadb"));

}  // namespace
