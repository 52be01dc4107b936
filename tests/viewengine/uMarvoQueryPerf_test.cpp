// The fast XML path on the two databases that take it, MS SQL and Oracle,
// which no test server runs: the engine runs on a recording session whose
// canned answers are the count row and the one XML row the wrapped
// statement returns, and the statements it sends are checked as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/uVlxText.h"
#include "perfrig.h"

namespace {

std::string RowsXml(int n) {
  std::string s = "<rowdata>";
  for (int i = 1; i <= n; ++i) s += "<row name=\"n" + std::to_string(i) + "\" qty=\"" + std::to_string(i) + "\"/>";
  return s + "</rowdata>";
}

std::string Text(pugi::xml_node n) {
  std::ostringstream os;
  n.print(os, "", pugi::format_raw);
  return os.str();
}

using wyvtest::PerfRig;

const char* kSql = "select name, qty from items order by name";

TEST(FastXmlPath, TemplateRowNamesEveryColumnAsTheDatabaseSpellsIt) {
  struct Case {
    const char* kind;
    const char* rows;
    const char* tmpl;
  };
  const Case cases[] = {
      // qty is null in the first row: the template still names it
      {"ms sql", "<row name=\"a\"/><row name=\"b\" qty=\"2\"/>", "<row name=\"\" qty=\"\"/>"},
      {"oracle", "<row NAME=\"a\" QTY=\"1\"/>", "<row NAME=\"\" QTY=\"\"/>"},
      // Oracle, the first row without NAME: added in its own spelling before
      // an upper-case match is seen, in upper case after one
      {"oracle", "<row QTY=\"1\"/>", "<row name=\"\" QTY=\"\"/>"},
      {"oracle", "<row NAME=\"a\"/>", "<row NAME=\"\" QTY=\"\"/>"},
  };
  for (const auto& c : cases) {
    PerfRig r(c.kind);
    r.xml = std::string("<rowdata>") + c.rows + "</rowdata>";
    r.Run(kSql);
    SCOPED_TRACE(std::string(c.kind) + " " + c.rows);
    EXPECT_STREQ(r.Root().attribute("perfxml").as_string(), "true");
    pugi::xml_node rd = r.Root().last_child();
    ASSERT_STREQ(rd.name(), "rowdata");
    EXPECT_STREQ(rd.previous_sibling().name(), "headrow");
    EXPECT_EQ(Text(rd), std::string("<rowdata>") + c.tmpl + c.rows + "</rowdata>") << Text(rd);
    EXPECT_EQ(r.q->xmlrow, static_cast<int>(std::count(c.rows, c.rows + std::strlen(c.rows), '/')));
    EXPECT_TRUE(r.Root().child("row").empty()) << "no row loop";
  }
}

TEST(FastXmlPath, Counts) {
  struct Case {
    const char* name;
    std::optional<std::string> xml;
    bool paged;
    int counted;
    const char* reccount;
    const char* pagesize;  // nullptr: not set
    const char* total;
  };
  const Case cases[] = {
      {"no rows (null text)", std::nullopt, false, 0, "0", nullptr, "0"},
      {"no rows (empty rowdata)", std::string("<rowdata/>"), false, 0, "0", nullptr, "0"},
      {"unpaged, 7 rows", RowsXml(7), false, 0, "7", nullptr, "7"},
      {"page 1 of 120 by 50", RowsXml(50), true, 120, "50", "50", "120"},
      {"last page, 20 rows", RowsXml(20), true, 120, "20", "50", "120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PerfRig r("ms sql");
    r.xml = c.xml;
    r.counted = c.counted;
    if (c.paged) {
      r.m.gf->IViewSQLPagination = true;
      r.m.gf->pagination_pageno = 1;
      r.m.gf->pagination_pagesize = 50;
      r.m.gf->DisplayTotRows = true;
    }
    r.Run(kSql, c.paged ? "50" : "");
    EXPECT_EQ(r.HeadAttr("reccount"), c.reccount);
    EXPECT_EQ(r.HasHeadAttr("pagesize"), c.pagesize != nullptr);
    if (c.pagesize) EXPECT_EQ(r.HeadAttr("pagesize"), c.pagesize);
    EXPECT_EQ(r.HeadAttr("totalrows"), c.total);
    EXPECT_EQ(r.HeadAttr("datarows"), c.total);
    pugi::xml_node rd = r.Root().last_child();
    ASSERT_STREQ(rd.name(), "rowdata");
    if (!c.xml || *c.xml == "<rowdata/>")
      EXPECT_EQ(Text(rd), "<rowdata><row name=\"\" qty=\"\"/></rowdata>");
    EXPECT_EQ(r.Queries("<rowdata").size(), 0u);
    // the count statement runs unwrapped
    for (const auto& s : r.Queries("recno")) EXPECT_EQ(s.find("xmlcol"), std::string::npos) << s;
  }
}

TEST(FastXmlPath, SentStatements) {
  // unpaged MS SQL: the outer ORDER BY goes outside the derived table,
  // without its qualifiers
  {
    PerfRig r("ms sql");
    r.Run("select a, b from t order by t.a, x.y.z desc");
    EXPECT_EQ(r.Queries("xmlcol"),
              std::vector<std::string>{"select cast(( select * from ( select a, b from t  ) VxXML order by a, z desc "
                                       "for xml raw, root('rowdata')) as text) as xmlcol "});
    EXPECT_TRUE(r.q->QueryChanges_sql.empty());
  }
  // a qualified column inside a function call keeps the call
  {
    PerfRig r("ms sql");
    r.Run("select a from t order by isnull(t.a, 0), t.b");
    EXPECT_EQ(r.Queries("xmlcol"),
              std::vector<std::string>{"select cast(( select * from ( select a from t  ) VxXML order by isnull(a, 0), b "
                                       "for xml raw, root('rowdata')) as text) as xmlcol "});
  }
  // an ORDER BY that reads as followed by a FROM (fromdate) stays inside
  {
    PerfRig r("ms sql");
    r.Run("select a from t order by fromdate");
    EXPECT_EQ(r.Queries("xmlcol"),
              std::vector<std::string>{"select cast(( select * from ( select a from t order by fromdate ) VxXML  "
                                       "for xml raw, root('rowdata')) as text) as xmlcol "});
  }
  // paged MS SQL: the page statement, wrapped as it stands
  {
    PerfRig r("ms sql");
    r.m.gf->IViewSQLPagination = true;
    r.m.gf->pagination_pageno = 2;
    r.m.gf->pagination_pagesize = 50;
    r.xml = RowsXml(3);
    r.Run(kSql, "50");
    std::string page = r.m.ChangeSqlForPagination(kSql, false);
    EXPECT_EQ(r.Queries("xmlcol"),
              std::vector<std::string>{"select cast(( " + page + " for xml raw, root('rowdata')) as text) as xmlcol "});
  }
  // Oracle: closed and reopened with getClobVal; the re-run form is kept
  {
    PerfRig r("oracle");
    r.Run("select name, qty from items");
    const std::string head = "select (XMLELEMENT(\"rowdata\",XMLAGG (XMLELEMENT(\"row\", XMLATTRIBUTES(name,qty)) )))";
    const std::string tail = " as xmlcol from ( select name, qty from items ) VxXML ";
    EXPECT_EQ(r.Queries("xmlcol"), std::vector<std::string>{head + ".getClobVal()" + tail});
    EXPECT_EQ(r.q->QueryChanges_sql, head + tail);
  }
}

TEST(FastXmlPath, ReconnectRunsTheStatementAgain) {
  // MS SQL keeps no re-run form: its wrapped statement is sent again, not an
  // empty one; Oracle sends the form without getClobVal.
  for (const char* kind : {"ms sql", "oracle"}) {
    SCOPED_TRACE(kind);
    PerfRig r(kind);
    bool first = true;
    r.onQuery = [&](const std::string& sql) {
      if (sql.find("xmlcol") != std::string::npos && first) {
        first = false;
        r.m.gf->ServiceReconnected = true;
      }
    };
    r.xml = RowsXml(4);
    r.Run(kSql);
    auto runs = r.Queries("xmlcol");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], std::string(kind) == "ms sql" ? runs[0] : r.q->QueryChanges_sql);
    EXPECT_FALSE(r.m.gf->ServiceReconnected);
    EXPECT_EQ(r.HeadAttr("reccount"), "4");
  }
  // a lost Oracle session answers no rows and sets ServiceReconnected; the
  // re-run brings the rows, and a session lost again fails the run rather
  // than answer an empty view
  for (int losses : {1, 2}) {
    SCOPED_TRACE(losses);
    PerfRig r("oracle");
    r.xml = RowsXml(3);
    int n = 0;
    r.onQuery = [&](const std::string& sql) {
      if (sql.find("xmlcol") != std::string::npos && n++ < losses)
        throw wyv::DbError("ORA-03114: no new operations allowed");
    };
    if (losses == 1) {
      r.Run(kSql);
      EXPECT_EQ(r.HeadAttr("reccount"), "3");
      EXPECT_EQ(r.Queries("xmlcol").back(), r.q->QueryChanges_sql);
    } else {
      EXPECT_THROW(r.Run(kSql), std::exception);
      EXPECT_STREQ(r.Root().last_child().name(), "headrow");
    }
    EXPECT_FALSE(r.m.gf->ServiceReconnected);
  }
  // a failing re-run fails the run with its own message
  PerfRig r("ms sql");
  int n = 0;
  r.onQuery = [&](const std::string& sql) {
    if (sql.find("xmlcol") == std::string::npos) return;
    if (++n == 1) r.m.gf->ServiceReconnected = true;
    if (n == 2) throw wyv::DbError("login failed");
  };
  try {
    r.Run(kSql);
    FAIL() << "the re-run failed";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "login failed");
  }
  EXPECT_NE(std::find(r.trace.begin(), r.trace.end(), "Exception on Show Iview :login failed"), r.trace.end());
}

TEST(FastXmlPath, FailuresLeaveTheHeadRowOnly) {
  PerfRig bad("ms sql");
  bad.xml = "<rowdata><row name=\"a\"></rowdata>";
  try {
    bad.Run(kSql);
    FAIL() << "malformed XML";
  } catch (const EVlxError& e) {
    EXPECT_EQ(std::string(e.what()), "Exception on populating the XML data :Start-end tags mismatch");
  }
  EXPECT_STREQ(bad.Root().last_child().name(), "headrow");
  EXPECT_FALSE(bad.Root().attribute("perfxml"));

  PerfRig failing("oracle");
  failing.onQuery = [](const std::string& sql) {
    if (sql.find("xmlcol") != std::string::npos) throw wyv::DbError("ORA-00942: table or view does not exist");
  };
  try {
    failing.Run(kSql);
    FAIL() << "failing statement";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "ORA-00942: table or view does not exist");
  }
  EXPECT_STREQ(failing.Root().last_child().name(), "headrow");

  // no first dataset
  PerfRig none("ms sql");
  none.q->FillDataFromPerfXML();
  EXPECT_EQ(none.q->Errorstr, "CDS object is not assigned");
}

TEST(FastXmlPath, OtherModesAndViewsTakeTheOrdinaryPath) {
  // the service's own operations set MobileWSFlag: the column loading clears
  // bPerfData and the rows reach JsonData
  {
    PerfRig r("ms sql");
    r.m.gf->MobileWSFlag = true;
    r.q->ShowAsJson = true;
    r.q->InitJsonVars();
    r.q->SetStringGrid(nullptr);
    r.Run(kSql);
    EXPECT_FALSE(r.q->bPerfData);
    EXPECT_TRUE(r.Queries("xmlcol").empty());
    auto rows = r.q->JsonData->Find("row");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->SerializedCount(), 2u);
  }
  // bPerfData still set, but a JSON family: no XML text to put anywhere
  {
    PerfRig r("ms sql");
    r.q->ShowAsJson = true;
    r.q->InitJsonVars();
    r.q->SetStringGrid(nullptr);
    r.Run(kSql);
    EXPECT_TRUE(r.q->bPerfData);
    EXPECT_TRUE(r.Queries("xmlcol").empty());
  }
  // other databases never wrap
  {
    PerfRig r("mysql");
    r.Run(kSql);
    EXPECT_TRUE(r.Queries("xmlcol").empty());
    EXPECT_FALSE(r.Root().attribute("perfxml"));
    EXPECT_EQ(r.Root().select_nodes("row").size(), 2u);
  }
  PerfRig r("ms sql");
  EXPECT_EQ(&r.q->GetTolCols(), &r.q->TotCols);
}

// A parameter's value SQL loses every dynamic-filter marker before it runs;
// a marker that is never closed fails the run.
TEST(ParamSql, DynamicFilterMarkersGoBeforeTheStatementRuns) {
  PerfRig r("mysql");
  r.paramsGiven = false;
  r.extraNodes =
      "<pcity cat=\"params\"><a0>pcity</a0><a4>c</a4><a13>accept</a13>"
      "<a11>select city from cities where 1=1 {dynamicfilter a} and 2=2{DynamicFilter_b}</a11></pcity>";
  r.Run(kSql);
  EXPECT_EQ(r.Queries("cities"), std::vector<std::string>{"select city from cities where 1=1  and 2=2"});

  PerfRig bad("mysql");
  bad.paramsGiven = false;
  bad.extraNodes =
      "<pcity cat=\"params\"><a0>pcity</a0><a4>c</a4><a11>select } city from cities {dynamicfilter a</a11></pcity>";
  try {
    bad.Run(kSql);
    FAIL() << "an unclosed marker";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid SQL");
  }
  EXPECT_TRUE(bad.Queries("cities").empty());
}

}  // namespace
