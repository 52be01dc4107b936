// The list SELECT builder's text for MS SQL, Oracle and Access (through a
// provider on a recording session), its marker substitution and its
// condition lines.
#include <gtest/gtest.h>

#include <functional>

#include "common/uVlxError.h"
#include "expr/UParse.h"
#include "views/uFrameSQL.h"
#include "views_testkit.h"

namespace {

using viewkit::Dialect;
using viewkit::Recorder;

// Compared as a whole, blanks included: one follows the marker and another opens the order by,
// which makes two between them.
const std::string kMsSqlExample =
    "select a1.invoiceid recordid,a1.wkid,a1.app_desc,a1.cancel ,a1.cancelremarks , a1.customer, "
    "a2.itemname from invoice a1 left outer join invoicedtl a2 on a1.invoiceid=a2.invoiceid where "
    "a1.transid='inv' {viewfilter}  order by a1.postdate desc";

// Everything one builder needs, made afresh for a case so that changes to settings, structure or
// columns don't reach the next one. Members are initialised in the order they are declared, so rec
// must stay above sdef, which is built from it.
struct Rig {
  Recorder rec;
  std::unique_ptr<TStructDef> sdef;
  TStringList cols;
  explicit Rig(const Dialect& d, std::vector<std::string> columns = {"customer", "itemname"})
      : rec(d), sdef(viewkit::InvStructure(rec.p.get())) {
    // With this setting a text ends in "order by a1.postdate desc" unless a case clears it or
    // searches on a column.
    rec.gf().listvieworderby = "postdate";
    for (auto& c : columns) cols.Add(c);
  }
  // Makes a new builder for each call but hands it the rig's own column list. The setup hook runs
  // last before the text is built, so it can override what is set here; an empty hook has to be
  // tested for, since calling an empty std::function throws.
  std::string List(const std::function<void(TFrameSQL&)>& setup = {}, std::string field = "",
                   std::string value = "") {
    TFrameSQL f(sdef.get(), &cols, field, value);
    f.ForListView = true;
    if (setup) setup(f);
    return f.FrameListSQL();
  }
};

// The same join in three forms. MS SQL gets left outer join with on, Oracle an equality in the
// where marked with (+), and Access the bare equality. For the last two the join follows the
// transid condition and stands before the marker, so what replaces the marker comes after it.
TEST(ListSelect, TheWorkedExamplePerDialect) {
  EXPECT_EQ(Rig(viewkit::kMsSql).List(), kMsSqlExample);
  EXPECT_EQ(Rig(viewkit::kOracle).List(),
            "select a1.invoiceid recordid,a1.wkid,a1.app_desc,a1.cancel ,a1.cancelremarks , "
            "a1.customer, a2.itemname from invoice a1, invoicedtl a2 where a1.transid='inv' and "
            "a1.invoiceid=a2.invoiceid (+) {viewfilter}  order by a1.postdate desc");
  EXPECT_EQ(Rig(viewkit::kAccess).List(),
            "select a1.invoiceid recordid,a1.wkid,a1.app_desc,a1.cancel ,a1.cancelremarks , "
            "a1.customer, a2.itemname from invoice a1, invoicedtl a2 where a1.transid='inv' and "
            "a1.invoiceid=a2.invoiceid {viewfilter}  order by a1.postdate desc");
}

TEST(ListSelect, TextCases) {
  // The five fixed columns come without being asked for, and the detail table is absent because no
  // listed column needs it.
  const std::string noColumns =
      "select a1.invoiceid recordid,a1.wkid,a1.app_desc,a1.cancel ,a1.cancelremarks  from invoice "
      "a1 where a1.transid='inv' {viewfilter} ";
  struct Case {
    const char* what;
    const Dialect* dialect;
    std::vector<std::string> columns;
    // Runs on the rig before a builder exists, for settings and structure; setup below runs on the
    // builder itself.
    std::function<void(Rig&)> before;
    std::function<void(TFrameSQL&)> setup;
    std::vector<std::string> holds;  // pieces of the text, or the whole text when exact
    bool exact = false;
  };
  // A period counts back from the latest postdate in the table, not from today: Month takes 30
  // off, Week 7 and Day nothing. It filters on the ordering column, so without one the block is
  // left out. Table aliases are handed out in order of use, so with itemname on a2 the source
  // table of custid becomes a3, and listing custid twice joins acct twice. A column listed again
  // in other letter case is taken once, and a listed Cancel leaves the fixed columns and appears
  // among the listed ones.
  const std::vector<Case> cases = {
      {"no columns", &viewkit::kMsSql, {}, {}, {}, {noColumns + " order by a1.postdate desc"}, true},
      {"no ordering column", &viewkit::kMsSql, {}, [](Rig& r) { r.rec.gf().listvieworderby.clear(); }, {}, {noColumns}, true},
      {"schema", &viewkit::kMsSql, {"customer", "itemname"}, [](Rig& r) { r.sdef->SchemaName = "sales"; }, {},
       {" from sales.invoice a1 left outer join sales.invoicedtl a2 on a1.invoiceid=a2.invoiceid"}},
      {"month", &viewkit::kMsSql, {}, {}, [](TFrameSQL& f) { f.block = "Month"; },
       {" {viewfilter}  and a1.postdate >= (select max(postdate) from invoice) - 30   order by a1.postdate desc"}},
      {"month with schema", &viewkit::kMsSql, {}, [](Rig& r) { r.sdef->SchemaName = "sales"; },
       [](TFrameSQL& f) { f.block = "Month"; }, {" from sales.invoice a1", "(select max(postdate) from invoice) - 30  "}},
      {"week", &viewkit::kMsSql, {}, {}, [](TFrameSQL& f) { f.block = "Week"; }, {"from invoice) - 7   order by"}},
      {"day", &viewkit::kMsSql, {}, {}, [](TFrameSQL& f) { f.block = "Day"; }, {"from invoice)   order by"}},
      {"period without ordering column", &viewkit::kMsSql, {}, [](Rig& r) { r.rec.gf().listvieworderby.clear(); },
       [](TFrameSQL& f) { f.block = "Month"; }, {noColumns}, true},
      {"source key", &viewkit::kMsSql, {"customer", "itemname", "custid"}, {}, {},
       {", a2.itemname, a3.custname as custid from", " left outer join acct a3 on a1.custid=a3.acctid where"}},
      {"source key on Oracle", &viewkit::kOracle, {"customer", "itemname", "custid"}, {}, {},
       {"from invoice a1, invoicedtl a2, acct a3 where", "and a1.custid=a3.acctid (+) {viewfilter}"}},
      {"source key twice", &viewkit::kMsSql, {"custid", "custid"}, {}, {},
       {", a2.custname as custid, a3.custname as custid from",
        " left outer join acct a2 on a1.custid=a2.acctid left outer join acct a3 on a1.custid=a3.acctid"}},
      {"text column on a recent MS SQL", &viewkit::kMsSql, {"notes"},
       [](Rig& r) { r.rec.con.MsDBverno = "Above 2012"; }, {}, {", cast(a1.notes as text) as notes from"}},
      {"password field", &viewkit::kMsSql, {"notes"}, [](Rig& r) { r.sdef->GetField("notes")->pwchar = '*'; }, {},
       {noColumns + " order by a1.postdate desc"}, true},
      {"name twice, unknown name, cancel columns", &viewkit::kMsSql,
       {"customer", "Customer", "nothing", "Cancel", "acctid"}, {}, {},
       {"select a1.invoiceid recordid,a1.wkid,a1.app_desc,a1.cancelremarks , a1.customer, a1.Cancel, "
        "a2.acctid from invoice a1 left outer join acct a2 on a1.invoiceid=a2.invoiceid where"}},
  };
  for (const Case& c : cases) {
    Rig r(*c.dialect, c.columns);
    // Has to come before List, which reads the settings and the structure while it builds.
    if (c.before) c.before(r);
    const std::string sql = r.List(c.setup);
    for (const std::string& h : c.holds) {
      if (c.exact) {
        EXPECT_EQ(sql, h) << c.what;
      } else {
        EXPECT_NE(sql.find(h), std::string::npos) << c.what << ": " << h << "\n in: " << sql;
      }
    }
  }
}

// A search adds its condition between two markers and, in the cases that check it, sorts by the
// searched column in place of postdate. Several fields and their values are parted by ~~ and
// matched by position: customer~~amount with %a%~~12 gives a like on customer and amount = 12,
// sorted by the first. The pattern %% also accepts null, which like alone would drop. A key such
// as custid is compared through the name in its source table, and an unknown field adds no
// condition and leaves the default order.
TEST(ListSelect, SearchConditions) {
  struct Case {
    const char* field;
    const char* value;
    std::vector<std::string> holds;
  } cases[] = {
      {"customer", "%acm%", {"{viewfilter}  and lower(a1.customer) like lower('%acm%')  {viewfilter}  order by a1.customer"}},
      {"Customer", "%%", {" and  (lower(a1.customer) like lower('%%') or lower(a1.customer) is null)  {viewfilter} "}},
      {"customer", "%o'k%", {"lower('%o''k%')"}},
      {"qty", "5", {" left outer join invoicedtl a2 on a1.invoiceid=a2.invoiceid", " and  a2.qty = 5  {viewfilter}  order by a2.qty"}},
      {"custid", "%acme%", {" left outer join acct a2 on a1.custid=a2.acctid", "lower(a2.custname) like lower('%acme%') ", " order by custid"}},
      {"postdate", "17/08/2023", {" a1.postdate = CONVERT(VARCHAR(23), '08/17/2023', 101) "}},
      {"customer~~amount", "%a%~~12", {"like lower('%a%')  and  a1.amount = 12  {viewfilter}  order by a1.customer"}},
      {"nothing", "x", {"{viewfilter}  order by a1.postdate desc"}},
  };
  for (const Case& c : cases) {
    Rig r(viewkit::kMsSql, {"customer", "custname"});
    const std::string sql = r.List({}, c.field, c.value);
    for (const std::string& h : c.holds)
      EXPECT_NE(sql.find(h), std::string::npos) << c.field << ": " << h << "\n in: " << sql;
  }
}

// Values are checked by the kind of their field, and 31/02/2023 fails although its shape is right,
// because February has no such day. Names are checked too, even when they come from the settings
// or the structure and not from a search, since they go into the text without quotes. For the
// listed column x--,id the message shows x--, because the trailing id has been cut off by then.
TEST(ListSelect, RefusedValuesAndNames) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> before;
    const char* field;
    const char* value;
    const char* message;
  } cases[] = {
      {"number", {}, "amount", "12a", "Incorrect numeric value has been entered for search value."},
      {"number with SQL", {}, "amount", "1 or 1=1", "Incorrect numeric value has been entered for search value."},
      {"date", {}, "postdate", "31/02/2023", "Incorrect date value has been entered for search value."},
      {"ordering column", [](Rig& r) { r.rec.gf().listvieworderby = "postdate desc; drop table x"; }, "", "",
       "Invalid SQL name postdate desc; drop table x"},
      {"table of a field", [](Rig& r) { r.sdef->GetField("customer")->Tablename = "invoice a1;"; }, "", "",
       "Invalid SQL name invoice a1;"},
      {"source field", [](Rig& r) { r.sdef->GetField("custid")->SourceField = "x--"; }, "custid", "%a%",
       "Invalid SQL name x--"},
      {"schema", [](Rig& r) { r.sdef->SchemaName = "sales;x"; }, "", "", "Invalid SQL name sales;x"},
      {"primary table", [](Rig& r) { r.sdef->PrimaryTable = "invoice a1,x"; }, "", "", "Invalid SQL name invoice a1,x"},
      {"listed column that is no field", [](Rig& r) { r.cols.Add("x--,id"); }, "", "", "Invalid SQL name x--,"},
  };
  for (const Case& c : cases) {
    Rig r(viewkit::kMsSql, {"customer"});
    // Changes only this row's rig, so a spoiled name can't cause the refusal of a later row.
    if (c.before) c.before(r);
    try {
      r.List({}, c.field, c.value);
      ADD_FAILURE() << c.what << " was not refused";
    } catch (const EVlxError& e) {
      // The message is a plain char pointer, so the contents are compared and not the addresses.
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

TEST(ListSelect, SearchAndSelectEntryPoints) {
  Rig r(viewkit::kMsSql, {"itemname", "customer", "bogus"});
  TEVAL ev(r.rec.p.get(), r.rec.gf());
  // Filled in as nothing, the marker vanishes together with the blanks around it, and the expected
  // text ends right after 'inv'.
  ev.RegisterVar("viewfilter", "c", "");
  TFrameSQL f(r.sdef.get(), &r.cols, "", "");
  f.Parser = &ev;
  EXPECT_EQ(f.FrameSQL(),
            "select a1.invoiceid, a1.customer, a2.itemname from invoice a1 left outer join invoicedtl "
            "a2 on a1.invoiceid=a2.invoiceid where a1.transid='inv'");
  // Building the text changes the caller's list: bogus is dropped, and the other names take the
  // structure's order and spelling, so itemname, customer becomes Customer, Itemname. Code that
  // reads the list afterwards sees the new order.
  EXPECT_EQ(r.cols.Strings(), (std::vector<std::string>{"Customer", "Itemname"}))
      << "the column list is put in structure order";

  // A second rig, because the list of the first has just been rewritten.
  Rig s(viewkit::kMsSql, {"customer", "itemname"});
  TFrameSQL g(s.sdef.get(), &s.cols, "", "");
  // This entry point puts the key last and adds neither a transid condition nor a marker, so
  // limiting the rows is left to the caller.
  EXPECT_EQ(g.FrameSelectSQL(),
            "select  a1.customer, a2.itemname, a1.invoiceid from invoice a1 left outer join "
            "invoicedtl a2 on a1.invoiceid=a2.invoiceid");
  // The text is appended as it stands, so it has to bring its own leading blank and the words
  // order by.
  g.OrdBy = " order by a1.customer";
  EXPECT_NE(g.FrameSelectSQL().find("a2.invoiceid order by a1.customer"), std::string::npos);
}

// A marker in braces takes one value, and a colon name inside in( ) takes a list. Character values
// go in without added quotes, so the SQL around the marker has to supply them. A number loses its
// thousands comma, 1,234 giving 1234, and an empty one becomes 0. An empty list becomes (' '),
// which keeps the in valid SQL. Variables registered as request values are checked: a list like 3,
// 4 passes, while one with a semicolon is refused.
TEST(ListSelect, MarkersFilledFromTheParser) {
  Rig r(viewkit::kMsSql);
  TEVAL ev(r.rec.p.get(), r.rec.gf());
  ev.RegisterVar("cust", "c", "acme");
  ev.RegisterVar("amt", "n", "1,234");
  ev.RegisterVar("none", "n", "");
  ev.RegisterVar("ids", "c", "1,2");
  ev.RegisterVar("noids", "c", "");
  ev.RegisterRequestVar("bad", "c", "x;drop");
  ev.RegisterRequestVar("rids", "c", "3, 4");
  TFrameSQL f(r.sdef.get(), &r.cols, "", "");
  f.Parser = &ev;
  // An unknown name is replaced by nothing and a lone closing brace is kept, but a marker that is
  // opened and not closed is refused.
  struct Case {
    const char* in;
    const char* out;  // null: refused with "Invalid SQL"
  } cases[] = {
      {"c = '{cust}'", "c = 'acme'"},
      {"a > { amt } and b = {none}", "a > 1234 and b = 0"},
      {"id in (:ids) or id in (:noids)", "id in (1,2) or id in (' ')"},
      {"id in (:rids)", "id in (3, 4)"},
      {"a } b {cust}", "a } b acme"},
      {"{unknown}x", "x"},
      {"c = {bad}", nullptr},
      {"c in (:bad)", nullptr},
      {"c = {cust", nullptr},
      {"c in (:ids", nullptr},
  };
  for (const Case& c : cases) {
    if (c.out) {
      EXPECT_EQ(f.FillCompanyParams(c.in), c.out) << c.in;
    } else {
      try {
        f.FillCompanyParams(c.in);
        ADD_FAILURE() << c.in << " was not refused";
      } catch (const EVlxError& e) {
        EXPECT_STREQ(e.what(), "Invalid SQL") << c.in;
      }
    }
  }
  // Each filled marker leaves a "name = value" entry in the session's trace. The value is the one
  // put into the SQL, so the empty list is logged as (' ').
  EXPECT_NE(std::find(r.rec.trace.begin(), r.rec.trace.end(), "cust = acme"), r.rec.trace.end());
  EXPECT_NE(std::find(r.rec.trace.begin(), r.rec.trace.end(), "noids = (' ')"), r.rec.trace.end());
}

// The whole text gets one pair of brackets, and each group of lines a pair inside it. A lower-case
// or closes the group and opens the next, so qty and qty or amount gives two groups, while OR in
// capitals stays within its group. A connector on the first line is dropped. Field names keep the
// spelling of the line and carry no table alias, so the condition has to be used where bare names
// are known.
TEST(ConditionLines, BracketsConnectorsAndOperators) {
  struct Case {
    const Dialect* dialect;
    std::vector<std::string> lines;
    // One member serves both kinds of row, so refused must be set on a row that expects a message;
    // otherwise the message would be compared with a condition text.
    const char* want;  // the text, or the refusal's message when refused is set
    bool refused = false;
  } cases[] = {
      {&viewkit::kMsSql, {"$$qty$$>$$5", "and$$qty$$<$$9"}, "((qty > 5 and qty < 9))"},
      {&viewkit::kMsSql, {"$$qty$$>$$5", "and$$qty$$<$$9", "or$$amount$$>=$$100"},
       "((qty > 5 and qty < 9) or (amount >= 100))"},
      {&viewkit::kMsSql, {"$$customer$$starts with$$Ac"}, "((lower(customer) like 'ac%'))"},
      {&viewkit::kMsSql, {"$$Customer$$ends with$$o'K"}, "((lower(Customer) like '%o''k'))"},
      {&viewkit::kMsSql, {"$$qty$$between$$5"}, "(((qty between 5 and )))"},
      {&viewkit::kMsSql, {"$$customer$$between$$a$$c"}, "(((lower(customer) between 'a' and 'c')))"},
      {&viewkit::kMsSql, {"AND$$qty$$greaterthan equal$$5", "OR$$qty$$!=$$7"}, "((qty >= 5 OR qty != 7))"},
      {&viewkit::kAccess, {"$$customer$$=$$Acme"}, "((lcase(customer) = 'acme'))"},
      {&viewkit::kOracle, {"$$postdate$$>=$$17/08/2023"},
       "((postdate >= to_date('17/08/2023 00:00:00','dd/mm/yyyy hh24:mi:ss')))"},
      {&viewkit::kMsSql, {"$$postdate$$<$$17/08/2023"}, "((postdate < CONVERT(VARCHAR(23), '08/17/2023', 101)))"},
      {&viewkit::kMsSql, {"$$nofield$$=$$1"}, "Incorrect field name has been entered for search field.", true},
      {&viewkit::kMsSql, {"$$qty$$like$$1"}, "Incorrect operator has been entered for search condition.", true},
      {&viewkit::kMsSql, {"$$qty$$starts with$$1"}, "Incorrect operator has been entered for search condition.", true},
      {&viewkit::kMsSql, {"$$postdate$$ends with$$1"}, "Incorrect operator has been entered for search condition.", true},
      {&viewkit::kMsSql, {"$$qty$$>$$5", "xor$$qty$$<$$9"}, "Incorrect logical operator has been entered for search condition.", true},
      {&viewkit::kMsSql, {"$$qty$$>$$5) or (1=1"}, "Incorrect numeric value has been entered for search value.", true},
      {&viewkit::kMsSql, {"$$postdate$$=$$someday"}, "Incorrect date value has been entered for search value.", true},
  };
  for (const Case& c : cases) {
    // The dialect is fixed when the rig is made, and it decides the date form and whether lower or
    // lcase is used.
    Rig r(*c.dialect);
    TFrameSQL f(r.sdef.get(), &r.cols, "", "");
    TStringList lines;
    for (const auto& l : c.lines) lines.Add(l);
    if (!c.refused) {
      EXPECT_EQ(f.GetConditionString(lines), c.want) << c.lines[0];
      continue;
    }
    try {
      f.GetConditionString(lines);
      ADD_FAILURE() << c.lines[0] << " was not refused";
    } catch (const EVlxError& e) {
      EXPECT_STREQ(e.what(), c.want) << c.lines[0];
    }
  }
  Rig r(viewkit::kMsSql);
  TFrameSQL f(r.sdef.get(), &r.cols, "", "");
  // No lines give an empty text and not a pair of empty brackets, so a caller can tell that there
  // is no condition to add.
  EXPECT_EQ(f.GetConditionString(TStringList()), "");
}

}  // namespace
