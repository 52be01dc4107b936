// The customized view's text steps: one condition as SQL, the value lists,
// the splice of predicate and sort into the list SQL, and the column aliases.
// No database: dialects come from a provider on a recording session.
#include <gtest/gtest.h>

#include "common/uVlxError.h"
#include "views/UCustomizeViewObj.h"
#include "views_testkit.h"

namespace {

using viewkit::Recorder;

// A case row fills these by position, in an order that differs from TConditions; the last two
// default to empty so that short rows stay short.
struct Cond {
  std::string ftype, fname, op, v1, v2 = "", lopr = "";
};

// Rearranges the case by position into TConditions, whose first member is passed empty. Strings go
// into every slot, so a change of member order there could swap arguments here without a compile
// error.
std::string Sql(Recorder& rec, const TStructDef& sdef, const Cond& c) {
  TConditions t{"", c.op, c.v1, c.v2, c.ftype, c.fname, c.lopr};
  return wyv::ConditionToSQL(t, sdef, rec.gf(), rec.con);
}

// Field 3 of "inv" is amount; ftype, not the field, decides the kind.
TEST(CustomViewText, OneConditionAsSql) {
  Recorder rec(viewkit::kMsSql);
  // The structure is built on a pointer held by the recorder, so the recorder is declared first
  // and destroyed last.
  auto sdef = viewkit::InvStructure(rec.p.get());
  // Equality on characters splits at semicolons and lower-cases the parts, while a capital N
  // leaves the column bare and the number unquoted. An empty value turns = into is null and <>
  // into is not null. A connector goes in front in lower case, so OR gives " or ". Blanks count,
  // as the texts are compared whole.
  const std::vector<std::pair<Cond, std::string>> cases = {
      {{"c", "amount", "=", "Open;Closed"}, "lower(SFLD3) in('open','closed')"},
      {{"c", "amount", "=", "Open;Closed", "", "and"}, " and lower(SFLD3) in('open','closed')"},
      {{"c", "amount", "like", "ab"}, "lower(SFLD3) Like '%ab%'"},
      {{"N", "amount", ">", "100"}, "SFLD3 > 100"},
      // like takes one literal whatever the value holds
      {{"c", "amount", "LIKE", "a;b"}, "lower(SFLD3) Like '%a;b%'"},
      {{"c", "amount", "like", ""}, "lower(SFLD3) Like '%%'"},
      {{"c", "customer", "not like", "O'k"}, "lower(SFLD1) not like '%o''k%'"},
      {{"c", "customer", "<>", ""}, "lower(SFLD1) is not null "},
      {{"c", "customer", "=", ""}, "lower(SFLD1) is null "},
      {{"c", "customer", "between", "a", "m"}, "(lower(SFLD1) Between 'a' and 'm')"},
      {{"c", "customer", "<>", "x;y"}, "lower(SFLD1) not in('x','y')"},
      {{"n", "qty", "=", "5"}, "lower(SFLD7) in('5')"},  // lower-case n is character data
      {{"N", "qty", "between", "5", "9", "OR"}, " or SFLD7 between 5 AND 9"},
      {{"N", "qty", "is null", ""}, "SFLD7 is null "},
      {{"N", "QTY", "=", "-1.5"}, "qty = -1.5"},  // no alias (exact name only): the structure's own name
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(Sql(rec, *sdef, c), want) << c.op << " " << c.v1;
}

// The value is typed day first. MS SQL style 101 wants the month first, so 17/08/2023 becomes
// 08/17/2023; Oracle keeps the day in front, with midnight appended and a mask naming the layout.
TEST(CustomViewText, DatesInTheDialectsForm) {
  for (const auto& [d, want] :
       std::vector<std::pair<viewkit::Dialect, std::string>>{
           {viewkit::kMsSql, "SFLD2 >= CONVERT(VARCHAR(23), '08/17/2023', 101)"},
           {viewkit::kOracle, "SFLD2 >= to_date('17/08/2023 00:00:00','dd/mm/yyyy hh24:mi:ss')"}}) {
    Recorder rec(d);
    auto sdef = viewkit::InvStructure(rec.p.get());
    EXPECT_EQ(Sql(rec, *sdef, {"D", "postdate", ">=", "17/08/2023"}), want);
  }
}

TEST(CustomViewText, RefusedConditions) {
  Recorder rec(viewkit::kMsSql);
  auto sdef = viewkit::InvStructure(rec.p.get());
  // A value or name has to be valid to its last character: "1; drop table x" starts with a number
  // and "customer) or (1=1" with a field, yet both are refused. The values must also suit the
  // operator: between needs a second one, is null takes none.
  const std::vector<std::pair<Cond, std::string>> cases = {
      {{"N", "amount", ">", "1O0"}, "Incorrect numeric value has been entered for search value."},
      {{"N", "amount", ">", "1; drop table x"}, "Incorrect numeric value has been entered for search value."},
      {{"N", "amount", "between", "1", ""}, "Incorrect numeric value has been entered for search value."},
      {{"N", "amount", "is null", "1"}, "Incorrect numeric value has been entered for search value."},
      {{"N", "amount", "like", "1"}, "Incorrect operator has been entered for search condition."},
      {{"d", "postdate", "is null", ""}, "Incorrect operator has been entered for search condition."},
      {{"d", "postdate", "=", "32/13/2023"}, "Incorrect date value has been entered for search value."},
      {{"d", "postdate", "=", "17/08/2023') or (1=1"}, "Incorrect date value has been entered for search value."},
      {{"c", "customer", "=", "a", "", "xor"}, "Incorrect logical operator has been entered for search condition."},
      {{"c", "bogus", "=", "a"}, "Incorrect field name has been entered for search field."},
      {{"c", "customer) or (1=1", "=", "a"}, "Incorrect field name has been entered for search field."},
  };
  for (const auto& [c, msg] : cases) {
    try {
      Sql(rec, *sdef, c);
      // Reached only if nothing was thrown; it records the failure without leaving the loop, so
      // later rows still run.
      ADD_FAILURE() << "accepted " << c.fname << " " << c.op << " " << c.v1;
    } catch (const EVlxError& e) {
      EXPECT_EQ(std::string(e.what()), msg) << c.op << " " << c.v1;
    }
  }
}

// The second argument tells whether backslashes are doubled along with quotes. Empty parts are
// kept: a;;b gives three literals, and an empty text gives one empty literal, not an empty list.
TEST(CustomViewText, ValueListsAreDialectLiterals) {
  EXPECT_EQ(wyv::QuoteValueList("Open;Closed", false), "'open','closed'");
  EXPECT_EQ(wyv::QuoteValueList("", false), "''");
  EXPECT_EQ(wyv::QuoteValueList("a;;b", false), "'a','','b'");
  EXPECT_EQ(wyv::QuoteValueList("x' or 1=1 --", false), "'x'' or 1=1 --'");
  EXPECT_EQ(wyv::QuoteValueList("x\\' or 1=1 --", true), "'x\\\\'' or 1=1 --'");
  EXPECT_EQ(wyv::QuoteValueList("x\\' or 1=1 --", false), "'x\\'' or 1=1 --'");
  EXPECT_EQ(wyv::QuoteValueList("αθήνα", false), "'αθήνα'");
}

TEST(CustomViewText, SpliceIntoTheListSql) {
  const std::string S =
      "select a1.custname, a1.city from acct a1 where 1 = 1  {viewfilter}  order by a1.custname";
  // The alias SFLD2 passes through the splice unchanged; replacing it is a separate step,
  // ReplaceAliasToken.
  const std::string P = "lower(SFLD2) in('pune')";
  struct Case {
    std::string sql, sort, dir, pred, want;
  };
  // The predicate goes before group by or order by, joined with AND if that select has its own
  // where and opened with where if not. Union branches are judged one by one, so b=1 gets AND
  // while its neighbour gets where. A given sort column replaces the existing order by; an empty
  // one keeps it.
  const std::vector<Case> cases = {
      {S, "", "", P,
       "select a1.custname, a1.city from acct a1 where 1 = 1  {viewfilter}  AND lower(SFLD2) in('pune') order by "
       "a1.custname "},
      {S, "city", "desc", P,
       "select a1.custname, a1.city from acct a1 where 1 = 1  {viewfilter}  AND lower(SFLD2) in('pune') order by "
       "city desc"},
      {"select a from t union select a from u order by a", "", "", "x > 1",
       "select a from t  where x > 1 union select a from u   where x > 1 order by a "},
      {"select a from t where b=1 union all select a from u", "", "", "x > 1",
       "select a from t where b=1  AND x > 1 union all select a from u  where x > 1"},
      {"select a from t", "", "", "", "select a from t "},
      // "where" inside a name is no keyword
      {"select somewhere from t {viewfilter} ", "", "", "x > 1", "select somewhere from t {viewfilter}  where x > 1"},
      // a period block after the marker stays
      {"select a from t where 1=1 {viewfilter} and d >= 5 order by d", "", "", "x > 1",
       "select a from t where 1=1 {viewfilter} and d >= 5  AND x > 1 order by d "},
      {"select a, count(*) from t where b in (select c from u where d = 1) group by a order by a", "", "", "x > 1",
       "select a, count(*) from t where b in (select c from u where d = 1)  AND x > 1 group by a order by a "},
      {"select a from t", "a", "", "x > 1", "select a from t where x > 1 order by a "},
  };
  for (const auto& c : cases) EXPECT_EQ(wyv::SpliceSQL(c.sql, c.sort, c.dir, c.pred), c.want) << c.sql;
}

// From 10 on, the last digit plus one stands between prefix and number: 15 gives 5 + 1, so
// SFLD_6_15, and 20 gives SFLD_1_20.
TEST(CustomViewText, AliasesAndTheirWholeTokenReplacement) {
  EXPECT_EQ(wyv::CustomColumnAlias(1), "SFLD1");
  EXPECT_EQ(wyv::CustomColumnAlias(9), "SFLD9");
  EXPECT_EQ(wyv::CustomColumnAlias(10), "SFLD_1_10");
  EXPECT_EQ(wyv::CustomColumnAlias(15), "SFLD_6_15");
  EXPECT_EQ(wyv::CustomColumnAlias(20), "SFLD_1_20");
  EXPECT_EQ(wyv::CustomColumnAlias(23), "SFLD_4_23");
  EXPECT_EQ(wyv::CustomColumnAlias(100), "SFLD_1_100");
  // SFLD_1_100 begins with SFLD_1_10, so a plain text replacement would turn it into a1.f100.
  std::string text = "lower(SFLD_1_10) = 'a' and SFLD_1_100 > 2 and SFLD_1_10>1";
  text = wyv::ReplaceAliasToken(text, wyv::CustomColumnAlias(10), "a1.f10");
  EXPECT_EQ(text, "lower(a1.f10) = 'a' and SFLD_1_100 > 2 and a1.f10>1");
  EXPECT_EQ(wyv::ReplaceAliasToken("SFLD1,SFLD12 SFLD1", "SFLD1", "x"), "x,SFLD12 x");
}

}  // namespace
