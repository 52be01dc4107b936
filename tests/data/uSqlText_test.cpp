// The SQL text sent to MS SQL, Oracle and Access (no test server runs them):
// row writing in literal and parameter form, date parameters, and the
// pagination rewrites of every dialect.
#include <gtest/gtest.h>

#include <sstream>

#include "data/uDBManager.h"
#include "common/uVlxText.h"
#include "data/uSqlLiteral.h"
#include "recordingsession.h"

#include <unistd.h>

namespace {

using dbkit::RecordingSession;
using dbkit::Sent;

// The settings that differ by database engine. The tests fill them by brace initialisation, so the
// order of the four fields is part of their use. Rig copies dbtype both to the connection and to
// the general functions, which keeps the two in step.
struct Dialect {
  std::string dbtype, driver, datestring, dateformat;
};

// In datestring the marker :value stands where the date goes, and its quotes belong to the
// template. A literal write replaces only the marker, while a bound write replaces marker and
// quotes together: to_date(':value',...) becomes to_date(?,...). For this engine the literal is
// written month first, so 05/03/2024 goes out as 03/05/2024.
const Dialect kMsSql{"ms sql", "ado", "CONVERT(VARCHAR(23), ':value', 101)", "mm/dd/yyyy"};
const Dialect kOracle{"oracle", "dbx", "to_date(':value','dd/mm/yyyy hh24:mi:ss')", "dd-mmm-yyyy"};
const Dialect kAccess{"access", "ado", "format(':value', 'dd/mm/yyyy hh:nn:ss')", "dd/mm/yyyy"};

// One writing handle on a recording session, with no server behind it. x is declared last and so
// destroyed first, because it holds pointers to c and gf. session only observes what c.db owns: a
// test that puts another session into c.db must not use it afterwards.
struct Rig {
  TGeneralFunctions gf;
  TConnection c;
  std::vector<Sent> sent;
  RecordingSession* session;
  std::unique_ptr<TXDS> x;
  explicit Rig(const Dialect& d) {
    c.DbType = d.dbtype;
    c.Driver = d.driver;
    auto s = std::make_unique<RecordingSession>(&sent);
    // The plain pointer is taken before the move, since s is empty once c.db has the session.
    session = s.get();
    c.db = std::move(s);
    gf.dbase = d.dbtype;
    gf.DbDateString = d.datestring;
    gf.dbdateformat = d.dateformat;
    x = std::make_unique<TXDS>("t", &c, &gf);
  }
};

// Here the values stand in the statement itself, so nothing may be bound. The letter given to
// Submit decides how an empty value is written: "n" gives 0, "d" gives null, and "c" gives N'' in
// the update.
TEST(SqlText, MsSqlWritesLiteralsWithUnicodeMarkAndQuotedTable) {
  Rig r(kMsSql);
  r.gf.MsSql_Unicode_Char = "N";
  // With a comma as the local decimal separator, the submitted 1234,5 must reach the server as
  // 1234.5. A comma left in the literal would read as one more value in the list.
  r.gf.LocDecimalSeparator = ",";
  r.x->Submit("a", "x'y", "c");
  r.x->Submit("b", "", "n");
  r.x->Submit("c", "", "d");
  r.x->Submit("e", "1234,5", "n");
  r.x->insert("t");
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].sql, "insert into \"t\" (a,b,c,e) values (N'x''y',0,null,1234.5)");
  // The columns are submitted anew because a write uses them up: column e went into the insert and
  // is missing from the update expected below.
  r.x->Submit("a", "x'y", "c");
  r.x->Submit("b", "", "n");
  r.x->Submit("c", "", "d");
  r.x->Submit("t", "", "c");
  r.x->update("t", "k=1");
  EXPECT_EQ(r.sent[1].sql, "update \"t\" set a=N'x''y',b=0,c=null,t=N''\n where k=1");
  EXPECT_TRUE(r.sent[1].params.empty());
  // A date goes in as the dialect's date function around its literal.
  r.x->Submit("d", "05/03/2024 14:07:09", "d");
  // The generated text differs from what insert sends: the table name is not quoted and a
  // semicolon ends it. The submitted day 05 and month 03 change places, as the dialect's
  // mm/dd/yyyy asks.
  EXPECT_EQ(r.x->GenerateInsertQuery("t"),
            "insert into t (d) values (CONVERT(VARCHAR(23), '03/05/2024 14:07:09', 101));");
}

TEST(SqlText, OracleBindsValuesByPosition) {
  Rig r(kOracle);
  r.x->Submit("a", "x'y", "c");
  r.x->Submit("b", "", "n");
  r.x->Submit("c", "", "d");
  r.x->Submit("d", "25/12/2024", "D");
  r.x->insert("t");
  ASSERT_EQ(r.sent.size(), 1u);
  // LastWriteSql keeps the parameters by name, while the session gets question marks. The two must
  // list the parameters in the same order, because the values are matched by position only.
  EXPECT_EQ(r.x->LastWriteSql,
            "insert into t (a,b,c,d) values (:a,:b,null,to_date(:d,'dd/mm/yyyy hh24:mi:ss'))");
  EXPECT_EQ(r.sent[0].sql, "insert into t (a,b,c,d) values (?,?,null,to_date(?,'dd/mm/yyyy hh24:mi:ss'))");
  // Four columns give three parameters: the empty date c is written as the word null and takes no
  // place in the list. The value of d is therefore at index 2, not 3.
  ASSERT_EQ(r.sent[0].params.size(), 3u);
  EXPECT_EQ(r.sent[0].params[0].text, "x'y");
  EXPECT_EQ(r.sent[0].params[1].text, "0");
  // A date submitted without a time gets midnight added, so that it fits the hh24:mi:ss part of
  // the format in the statement.
  EXPECT_EQ(r.sent[0].params[2].text, "25/12/2024 00:00:00");
  // Values that look like the old separators are plain values now.
  r.x->Submit("a", "`", "c");
  r.x->Submit("b", "1~@#~2", "c");
  r.x->update("t", "k=1");
  ASSERT_EQ(r.sent[1].params.size(), 2u);
  EXPECT_EQ(r.sent[1].params[1].text, "1~@#~2");
}

// The copies' letters: "e" keeps an empty text as '', "z" writes NULL and
// "b" binds bytes as binary, in insert and update, in every form.
TEST(SqlText, ExactTextsNullsAndBytesInEveryForm) {
  // The length 3 is needed because the first byte is NUL, where a string built from the bare
  // literal would end. The other two bytes are one that is not valid UTF-8 and a quote, which a
  // text literal would have to double.
  const std::string bytes("\0\xff'", 3);
  struct Case {
    Dialect d;
    std::string insert, update;
    std::vector<std::string> bound;  // "b:" marks a binary value
  } cases[] = {
      {kMsSql, "insert into \"t\" (a,b,c,e) values (N'',null,?,N'x''y')",
       "update \"t\" set a=N'',b=null,c=?,e=N'x''y'\n where k=1", {"b:" + bytes}},
      {kAccess, "insert into t (a,b,c,e) values ('',null,?,'x''y')", "update t set a='',b=null,c=?,e='x''y'\n where k=1",
       {"b:" + bytes}},
      {kOracle, "insert into t (a,b,c,e) values (?,null,?,?)", "update t set a=?,b=null,c=?,e=?\n where k=1",
       {"", "b:" + bytes, "x'y"}},
  };
  for (const Case& c : cases) {
    Rig r(c.d);
    if (c.d.dbtype == "ms sql") r.gf.MsSql_Unicode_Char = "N";
    // Round 0 inserts and round 1 updates through the same handle. The columns are submitted again
    // in each round, and the record of sent statements grows by one, which is why its size is
    // compared with k + 1.
    for (int k = 0; k < 2; ++k) {
      r.x->Submit("a", "", "e");
      // The text given with "z" must be dropped: it is found neither in the expected statements
      // nor among the bound values.
      r.x->Submit("b", "ignored", "z");
      r.x->Submit("c", bytes, "b");
      r.x->Submit("e", "x'y", "e");
      if (k == 0) r.x->insert("t");
      else r.x->update("t", "k=1");
      ASSERT_EQ(r.sent.size(), static_cast<std::size_t>(k + 1)) << c.d.dbtype;
      EXPECT_EQ(r.sent[k].sql, k == 0 ? c.insert : c.update) << c.d.dbtype;
      std::vector<std::string> bound;
      for (const auto& p : r.sent[k].params) {
        // A null is written into the statement as a word in these cases, so no bound value may be
        // null. On Oracle the empty text of column a is bound as an empty string, which is the
        // first entry of that case's list.
        EXPECT_FALSE(p.isnull) << c.d.dbtype;
        bound.push_back((p.isbinary ? "b:" : "") + p.text);
      }
      EXPECT_EQ(bound, c.bound) << c.d.dbtype;
    }
  }
}

// Each form's insert and update of the same columns: the text sent, the
// values bound (with their nulls) and the traced text, whose password
// values never show.
TEST(SqlText, EveryFormWritesItsTextValuesAndMaskedTrace) {
  // With this template the cast stays outside the replaced part: ':value'::timestamp turns into
  // $3::timestamp when the date is the third bound value.
  const Dialect kPg{"postgre", "dbx", "':value'::timestamp", "yyyy-mm-dd"};
  const Dialect kMy{"mysql", "dbx", "':value'", "yyyy-mm-dd"};
  // Each expected string joins three parts with bars: the statement sent, the bound values, and
  // the traced line. An engine that writes literals has nothing between the first two bars.
  struct Case {
    Dialect d;
    wyv::Placeholder p;
    std::string insert, update;  // sent text | bound values | trace line
  } cases[] = {
      {kMsSql, wyv::Placeholder::Question,
       "insert into \"t\" (code,qty,blank,at,none,note,userpwd,schema) values ('x''y',1.5,0,CONVERT(VARCHAR(23), '03/05/2024 14:07:09', 101),null,null,'s3cret','s') |"
       " | insert into \"t\" (code,qty,blank,at,none,note,userpwd,schema) values ('x''y',1.5,0,CONVERT(VARCHAR(23), '03/05/2024 14:07:09', 101),null,null,'****','s')",
       "update \"t\" set code='x''y',qty=1.5,blank=0,at=CONVERT(VARCHAR(23), '03/05/2024 14:07:09', 101),none=null,note='',userpwd='s3cret',schema='s'\n where k=1 |"
       " | update \"t\" set code='x''y',qty=1.5,blank=0,at=CONVERT(VARCHAR(23), '03/05/2024 14:07:09', 101),none=null,note='',userpwd='****',schema='s'\n where k=1"},
      {kOracle, wyv::Placeholder::Question,
       "insert into t (code,qty,blank,at,none,note,userpwd,schema) values (?,?,?,to_date(?,'dd/mm/yyyy hh24:mi:ss'),null,null,?,?) |"
       " [x'y] [1.5] [0] [05/03/2024 14:07:09] [s3cret] [s] |"
       " insert into t (code,qty,blank,at,none,note,userpwd,schema) values (:code,:qty,:blank,to_date(:at,'dd/mm/yyyy hh24:mi:ss'),null,null,:userpwd,:schema)",
       "update t set code=?,qty= ?,blank= ?,at=to_date(?,'dd/mm/yyyy hh24:mi:ss'),none=null,note=null,userpwd=?,schema=?\n where k=1 |"
       " [x'y] [1.5] [0] [05/03/2024 14:07:09] [s3cret] [s] |"
       " update t set code=:code,qty= :qty,blank= :blank,at=to_date(:at,'dd/mm/yyyy hh24:mi:ss'),none=null,note=null,userpwd=****,schema=:schema\n where k=1"},
      {kPg, wyv::Placeholder::Dollar,
       "insert into t (code,qty,blank,at,none,note,userpwd,schema) values ($1,$2,0,$3::timestamp,null,$4,$5,$6) |"
       " [x'y] [1.5] [05/03/2024 14:07:09] NULL [s3cret] [s] |"
       " insert into t (code,qty,blank,at,none,note,userpwd,schema) values (:code,:qty,0,:at::timestamp,null,:note,:userpwd,:schema)",
       "update t set code=$1,qty=$2,blank=0,at=$3::timestamp,none=null,note=$4,userpwd=$5,schema=$6\n where k=1 |"
       " [x'y] [1.5] [05/03/2024 14:07:09] [] [s3cret] [s] |"
       " update t set code=:code,qty=:qty,blank=0,at=:at::timestamp,none=null,note=:note,userpwd=****,schema=:schema\n where k=1"},
      {kMy, wyv::Placeholder::Question,
       "insert into t (code,qty,blank,at,none,note,userpwd,`schema`) values (?,?,?,?,null,null,?,?) |"
       " [x'y] [1.5] [0] [2024-03-05 14:07:09] [s3cret] [s] |"
       " insert into t (code,qty,blank,at,none,note,userpwd,`schema`) values (:code,:qty,:blank,:at,null,null,:userpwd,:`schema`)",
       "update t set code=?,qty= ?,blank= ?,at=?,none=null,note=null,userpwd=?,`schema`=?\n where k=1 |"
       " [x'y] [1.5] [0] [2024-03-05 14:07:09] [s3cret] [s] |"
       " update t set code=:code,qty= :qty,blank= :blank,at=:at,none=null,note=null,userpwd=****,`schema`=:`schema`\n where k=1"},
  };
  for (const Case& c : cases) {
    Rig r(c.d);
    // The new session records into the same vector but uses the placeholder style of the case,
    // numbered dollars or question marks. Replacing c.db destroys the first session, so r.session
    // is not used in this test.
    r.c.db = std::make_unique<RecordingSession>(&r.sent, c.p);
    r.gf.LocDecimalSeparator = ",";
    std::vector<std::string> traced;
    r.gf.DoDebug.Msg = [&](std::string_view s) {
      // rfind with position 0 matches only at the start of the line, so this keeps the lines that
      // begin with a write. Other traced lines would shift the entries, and traced[k] would no
      // longer belong to sent[k].
      if (s.rfind("insert", 0) == 0 || s.rfind("update", 0) == 0) traced.emplace_back(s);
    };
    for (int k = 0; k < 2; ++k) {
      r.x->Submit("code", "x'y", "c");
      r.x->Submit("qty", "1,5", "n");
      // A number of blanks only counts as empty and is written as 0. MS SQL and Postgres have the
      // 0 in the text; Oracle and MariaDB bind it, which is why their value lists are one entry
      // longer at that place.
      r.x->Submit("blank", " ", "n");
      r.x->Submit("at", "05/03/2024 14:07:09", "d");
      r.x->Submit("none", "", "d");
      // An empty text is where insert and update differ. Postgres binds NULL in the insert and an
      // empty string in the update; MS SQL writes null and then ''; Oracle and MariaDB write null
      // in both.
      r.x->Submit("note", "", "c");
      r.x->Submit("userpwd", "s3cret", "c");
      // A column name that is a reserved word on one engine only: the MariaDB form puts it in
      // backticks, the others leave it bare.
      r.x->Submit("schema", "s", "c");
      if (k == 0) r.x->insert("t");
      else r.x->update("t", "k=1");
      ASSERT_EQ(r.sent.size(), static_cast<std::size_t>(k + 1)) << c.d.dbtype;
      ASSERT_EQ(traced.size(), static_cast<std::size_t>(k + 1)) << c.d.dbtype;
      std::string got = r.sent[k].sql + " |";
      // NULL without brackets and an empty pair of brackets keep a bound null apart from a bound
      // empty text, which would otherwise print alike.
      for (const auto& v : r.sent[k].params) got += " " + (v.isnull ? std::string("NULL") : "[" + v.text + "]");
      got += " | " + traced[k];
      EXPECT_EQ(got, k == 0 ? c.insert : c.update) << c.d.dbtype;
    }
  }
}

// The placeholders of a bound row write stand where the statement's own
// reading of its text (TranslateParams) puts them, whatever the date
// expression, table, condition or column names hold around them.
TEST(SqlText, BoundWritesPlaceTheirParametersAsTheTextReadsThem) {
  // The templates put the quoted marker next to other text, repeat it, place it before a comment
  // or inside an unfinished literal, or leave it out, as now() does. Code that simply counted
  // markers could number the placeholders differently from the parser that reads the whole
  // statement.
  const std::string dateExprs[] = {
      "to_timestamp(':value','dd/mm/yyyy hh24:mi:ss')", "':value'::timestamp", "x':value'", "':value'x",
      "':value' -- c", "f(':value',':value')", "':value'':value'", "now()", "'it''s' || ':value'",
      "\"q\"(':value')", "f(':value', '/*')", "f(':value', 'x"};
  const std::string tables[] = {"t", "s.t", "a:b", "\"T\""};
  // The second condition holds a real parameter name, the third a colon inside a quoted text. Only
  // a reading that follows the quotes tells the two apart.
  const std::string wheres[] = {"k=1", "k=:k", "k='a:b'"};
  const std::string columns[] = {"c", "a$b", "a.b", "schema"};
  struct Engine {
    Dialect d;
    wyv::Placeholder p;
  } engines[] = {{{"postgre", "dbx", "", ""}, wyv::Placeholder::Dollar},
                 {{"oracle", "dbx", "", ""}, wyv::Placeholder::Question},
                 {{"mysql", "dbx", "", ""}, wyv::Placeholder::Question}};
  // For each engine, 12 date templates, 4 tables, 4 columns and 3 conditions are combined, which
  // makes 576 writes. A rig serves one date template, so its 48 writes share one record and the
  // check looks at the last entry.
  for (const Engine& e : engines) {
    for (const std::string& dds : dateExprs) {
      Rig r(e.d);
      r.c.db = std::make_unique<RecordingSession>(&r.sent, e.p);
      r.gf.DbDateString = dds;
      for (const std::string& table : tables) {
        for (const std::string& col : columns) {
          for (const std::string& where : wheres) {
            r.x->Submit("a", "1", "c");
            r.x->Submit(col, "2", "c");
            r.x->Submit("at", "05/03/2024 14:07:09", "d");
            r.x->Submit("n", "3", "n");
            // An insert takes no condition, so the first condition is used to choose the insert
            // and the two others go through update.
            if (where == "k=1") r.x->insert(table);
            else r.x->update(table, where);
            const std::string what = e.d.dbtype + " " + dds + " " + table + " " + col + " " + where;
            ASSERT_FALSE(r.sent.empty()) << what;
            // The expected text is not written out but derived: the named form kept in
            // LastWriteSql is run through TranslateParams and must equal what was sent. A change
            // in how names are parsed must therefore reach both paths.
            EXPECT_EQ(r.sent.back().sql, wyv::TranslateParams(r.x->LastWriteSql, e.p).text) << what;
          }
        }
      }
    }
  }
}

TEST(SqlText, AccessQuotesTheTableForFindAndDelete) {
  Rig r(kAccess);
  r.x->DeleteRecord("t", "k=1");
  EXPECT_EQ(r.sent[0].sql, "delete from \"t\"\n where k=1");
  // The recording session has no rows to give yet, so the search finds nothing. Setting rows to 1
  // below makes the record exist, and AddOrEdit then chooses the update.
  EXPECT_FALSE(r.x->FindRecord("t", "k=1"));
  EXPECT_EQ(r.sent[1].sql, "select * from \"t\" where k=1");
  r.session->rows = 1;
  r.x->Submit("a", "v", "c");
  r.x->AddOrEdit("t", "k=1");
  // The write is at index 3, not 2, because AddOrEdit sends another statement first. Unlike the
  // delete and the search, the update names the table without quotes.
  EXPECT_EQ(r.sent[3].sql, "update t set a='v'\n where k=1");
}

// Wrapping a date parameter changes the statement's text, so assigning the same parameter again
// must not wrap it a second time. The names are chosen so that one begins with the other: a plain
// text replacement of :fromdate would also hit :fromdate2.
TEST(SqlText, OracleDateParametersAreWrappedOnce) {
  Rig r(kOracle);
  r.x->SqlText("select * from t where a >= :fromdate and b < :fromdate2");
  r.x->AssignParam(0, "05/03/2024", "d");
  r.x->AssignParam(0, "05/03/2024", "d");
  EXPECT_EQ(r.x->SqlText(),
            "select * from t where a >= to_date(:fromdate,'dd/mm/yyyy hh24:mi:ss') and b < :fromdate2");
  // The list of wrapped parameters has a comma on both sides of each name, so a lookup of
  // ,:fromdate, cannot match :fromdate2. Closing the handle takes it back to a single comma.
  EXPECT_EQ(r.x->vlx_dateparams, ",:fromdate,");
  r.x->open();
  EXPECT_EQ(r.sent.back().params[0].text, "05/03/2024 00:00:00");
  // A parameter that was never assigned is sent as null, not left out, so the positions of the
  // others hold.
  EXPECT_TRUE(r.sent.back().params[1].isnull);
  r.x->close();
  EXPECT_EQ(r.x->vlx_dateparams, ",");
  // A statement that calls the date function itself gets the plain format.
  r.x->SqlText("select * from t where a >= to_date(:d1,'dd-mon-yyyy')");
  r.x->AssignParam(0, "05/03/2024", "d");
  // This mark replaces the list of names when the statement converts the date itself. The value is
  // then bound in the dialect's dateformat, dd-mmm-yyyy, which gives 05-Mar-2024, and the text is
  // not wrapped again.
  EXPECT_EQ(r.x->vlx_dateparams, "vlx_olddateformat");
  r.x->open();
  EXPECT_EQ(r.sent.back().params[0].text, "05-Mar-2024");
}

// Compared as text or as a decimal fraction, 10.11 would come before 10.3. The parts are compared
// as whole numbers, so 11 is above 3; an equal version is enough, and an empty one is not.
TEST(SqlText, MariadbVersionsCompareAsNumbers) {
  EXPECT_TRUE(wyv::VersionAtLeast("10.11", 10, 3));
  EXPECT_TRUE(wyv::VersionAtLeast("10.10.2", 10, 3));
  EXPECT_TRUE(wyv::VersionAtLeast("11.0", 10, 3));
  EXPECT_TRUE(wyv::VersionAtLeast("10.3", 10, 3));
  EXPECT_FALSE(wyv::VersionAtLeast("10.2", 10, 3));
  EXPECT_FALSE(wyv::VersionAtLeast("", 10, 3));
}

// With count set the rewrite asks for the number of records and the page bounds play no part;
// without it the rewrite asks for one page of rows.
struct PageCase {
  std::string dbtype;
  int page, size;
  bool count;
  std::string in, out;
};

TEST(SqlText, PaginationRewrites) {
  // The beginning shared by the MS SQL pages. The order clause moves out of the inner statement
  // into row_number, so its columns must be visible outside: a sort column missing from the select
  // list is added, as in code,name for an order by name.
  const std::string w = "select * from (select *,row_number() over (  order by ";
  // Page p of size s covers rows (p-1)*s+1 to p*s: page 2 of 10 gives 11 to 20, and page 3 of 25
  // gives OFFSET 50. Page 1 needs no OFFSET. A statement with its own limit is wrapped, so that
  // the page is cut from the limited rows. Page 0 and Access leave the text as it is.
  const PageCase cases[] = {
      {"oracle", 2, 10, false, "select * from t",
       "select  *  from (select  a.* , rownum vxrnum  from ( select * from t )a  ) where vxrnum between 11 and 20"},
      {"oracle", 2, 10, true, "select * from t",
       "select  count(*) recno from (select  a.* , rownum rnum  from ( select * from t )a)"},
      {"mysql", 3, 25, false, "select * from t;", "select * from t LIMIT 25 OFFSET 50"},
      {"postgre", 1, 25, false, "select * from t", "select * from t LIMIT 25"},
      {"postgre", 2, 5, false, "select * from t limit 20", "select * from (select * from t limit 20) vxpage LIMIT 5 OFFSET 5"},
      {"postgre", 1, 25, true, "select * from t",
       "select  count(*) recno from (select  a.*   from ( select * from t )a) aa"},
      {"access", 3, 25, false, "select * from t", "select * from t"},
      {"oracle", 0, 25, false, "select * from t", "select * from t"},
      {"ms sql", 1, 10, false, "select a.code, b.name from a join b on a.id=b.id ORDER BY b.name DESC",
       w + "name  DESC ) as vxrnum from ( select a.code, b.name from a join b on a.id=b.id ) as abc  ) xy  "
           "where vxrnum between 1 and 10 order by vxrnum"},
      {"ms sql", 1, 10, false, "select code from t order by name",
       w + "name ) as vxrnum from ( select code,name   from t ) as abc  ) xy  where vxrnum between 1 and 10 order by vxrnum"},
      {"ms sql", 2, 10, false, "select code, name from t order by 2",
       w + "name ) as vxrnum from ( select code, name from t ) as abc  ) xy  where vxrnum between 11 and 20 order by vxrnum"},
      {"ms sql", 1, 10, false, "select code, createdby from t order by createdby",
       w + "createdby ) as vxrnum from ( select code, createdby from t ) as abc  ) xy  where vxrnum between 1 and 10 order by vxrnum"},
      {"ms sql", 1, 10, false, "select code from t order by code, name desc",
       w + "code,name desc ) as vxrnum from ( select code,name   from t ) as abc  ) xy  where vxrnum between 1 and 10 order by vxrnum"},
      {"ms sql", 1, 10, false, "select * from t order by name",
       w + "name ) as vxrnum from ( select * from t ) as abc  ) xy  where vxrnum between 1 and 10 order by vxrnum"},
      // an order that only makes a derived table valid is no part of the numbering
      {"ms sql", 1, 10, false, "select * from (select code from t order by code offset 0 rows) ft  where code > 1",
       w + "code ) as vxrnum from ( select * from (select code from t ) ft where code > 1) as abc  ) xy  "
           "where vxrnum between 1 and 10 order by vxrnum"},
      {"ms sql", 1, 10, true, "select code from t order by code",
       "select count(*) recno from (select row_number() over (  order by code ) as vxrnum, * from ( select code from t ) as abc  ) xy"},
  };
  for (const auto& c : cases) {
    TDBManager m;
    TConnection conn;
    conn.DbType = c.dbtype;
    m.Connection = &conn;
    m.gf->pagination_pageno = c.page;
    m.gf->pagination_pagesize = c.size;
    EXPECT_EQ(m.ChangeSqlForPagination(c.in, c.count), c.out) << c.dbtype << ": " << c.in;
    // conn is declared after m and is destroyed before it, so the manager must let go of the
    // pointer first.
    m.Connection = nullptr;
  }
}

TEST(SqlText, PaginationRefusesBadPagesAndMsSqlWithoutOrder) {
  TDBManager m;
  TConnection conn;
  conn.DbType = "postgre";
  m.Connection = &conn;
  m.gf->pagination_pageno = -1;
  m.gf->pagination_pagesize = 10;
  // Page -1 is taken as the first page and the corrected number is stored back, as the next line
  // checks. No other negative page is tried but -2, which is refused, as is a page size of 0.
  EXPECT_EQ(m.ChangeSqlForPagination("select 1", false), "select 1 LIMIT 10");
  EXPECT_EQ(m.gf->pagination_pageno, 1);
  m.gf->pagination_pagesize = 0;
  EXPECT_THROW(m.ChangeSqlForPagination("select 1", false), EVlxError);
  m.gf->pagination_pagesize = 10;
  m.gf->pagination_pageno = -2;
  EXPECT_THROW(m.ChangeSqlForPagination("select 1", false), EVlxError);
  conn.DbType = "ms sql";
  // A valid page and size are set again, so that the errors below can come only from the order
  // clause.
  m.gf->pagination_pageno = 1;
  try {
    m.ChangeSqlForPagination("select code from t", false);
    FAIL();
  } catch (const EVlxError& e) {
    EXPECT_STREQ(e.what(), "Order by clause is must for SQL pagination. Please check the defined SQL");
  }
  // the server numbers rows by no column position: one the select list
  // cannot name is refused
  for (const char* sql : {"select * from t order by 2", "select t.* from t order by 1 desc", "select a from t order by 3"}) {
    // The first two statements select a star, which gives no name for a position; the third lists
    // one column but orders by position 3. The message is compared as well, because a missing
    // order clause raises the same exception type.
    try {
      m.ChangeSqlForPagination(sql, false);
      FAIL() << sql;
    } catch (const EVlxError& e) {
      EXPECT_STREQ(e.what(),
                   "Order by a column position needs a named select list for SQL pagination. Please check the defined "
                   "SQL")
          << sql;
    }
  }
  m.Connection = nullptr;
}

TEST(SqlText, MsSqlOrderPositionsTakeTheNamesTheyAreGiven) {
  // Only position 2 has a name here. An empty answer means unknown and leaves the number in place,
  // as the 1 in "order by docno desc, 1" shows.
  auto name = [](int pos) { return pos == 2 ? std::string("docno") : std::string(); };
  const std::pair<const char*, const char*> cases[] = {
      {"select * from t order by 2", "select * from t order by docno"},
      {"select *\r\nfrom t order by 2  desc, 1", "select * from t order by docno desc, 1"},
      {"select * from (select * from t   order by 2) ft  where x > 1", "select * from (select * from t order by docno) ft where x > 1"},
      {"select code, name from t order by 2", "select code, name from t order by 2"},  // the list names it
      {"select * from t order by code", "select * from t order by code"},
      {"select * from t", "select * from t"},
  };
  // A statement that is changed also comes back with its line breaks and repeated blanks reduced
  // to single blanks, so the comparison covers that too.
  for (const auto& [in, out] : cases) EXPECT_EQ(wyv::NameOrderPositions(in, name), out) << in;
}

TEST(SqlText, ConstraintNamesOfOracleAndMsSql) {
  TDBManager m;
  TConnection conn;
  std::vector<Sent> sent;
  auto s = std::make_unique<RecordingSession>(&sent);
  RecordingSession* rs = s.get();
  conn.db = std::move(s);
  conn.Driver = "dbx";
  conn.DbType = "oracle";
  m.Connection = &conn;
  m.gf->VxConstraintExist = true;
  m.gf->SQLLower = "lower";
  // Errors numbered from 20000 to 20999 are treated as the application's own messages. ORA-20005
  // falls inside, so the text after the colon is returned with its leading blank and without the
  // error number.
  m.gf->OraErrFrom = 20000;
  m.gf->OraErrTo = 20999;
  EXPECT_EQ(m.GetVorlixMsg("ORA-20005: Quantity exceeds stock"), " Quantity exceeds stock");
  m.GetVorlixMsg("ORA-00001: unique constraint (APP.UK_ITEM_CODE) violated");
  ASSERT_FALSE(sent.empty());
  // The constraint is looked up without its schema and in lower case: APP.UK_ITEM_CODE is bound as
  // uk_item_code. For MS SQL the name comes from between the double quotes of the message.
  EXPECT_EQ(sent.back().params[0].text, "uk_item_code");
  conn.DbType = "ms sql";
  conn.Driver = "ado";
  m.GetVorlixMsg(
      "The INSERT statement conflicted with the FOREIGN KEY constraint \"FK_ORDER_ITEM\". The "
      "conflict occurred in database \"app\".");
  EXPECT_EQ(sent.back().params[0].text, "fk_order_item");
  conn.DbType = "access";
  // The count is taken before the call, because the statements of the two other engines are
  // already in the record. An equal count afterwards shows that Access sends no lookup.
  std::size_t before = sent.size();
  EXPECT_EQ(m.GetVorlixMsg("constraint x violated"), "constraint x violated");
  EXPECT_EQ(sent.size(), before);
  (void)rs;
  m.Connection = nullptr;
}

}  // namespace

namespace {

TEST(SqlText, TraceLinesMaskPasswordValues) {
  Rig r(kMsSql);
  std::vector<std::string> lines;
  r.gf.DoDebug.Msg = [&](std::string_view s) { lines.emplace_back(s); };
  r.x->Submit("username", "ann", "c");
  r.x->Submit("userpwd", "s3cret!", "c");
  r.x->insert("users");
  r.x->SqlText("select * from users where password = :password and name = :n");
  r.x->parambyname("password").AsString("hunter2");
  r.x->AssignParam(1, "ann", "c");
  r.x->open();
  // Without this flag the test would also pass if nothing were traced at all, since the loop would
  // then have nothing to check.
  bool sawinsert = false;
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
    EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
    if (l.find("insert into") != std::string::npos) sawinsert = true;
  }
  EXPECT_TRUE(sawinsert);
  // The statement itself still carries the value.
  EXPECT_NE(r.sent[0].sql.find("'s3cret!'"), std::string::npos);
}

}  // namespace

namespace {

// A manager holding one record on a recording session, as if connected.
struct FakeManager {
  // The connection record belongs to the manager's list, and the session belongs to that record. c
  // and session are plain pointers taken before the moves, and they stay valid only as long as the
  // manager keeps the record.
  TDBManager m;
  std::vector<Sent> sent;
  RecordingSession* session;
  pConnection c;
  explicit FakeManager(wyv::Placeholder p = wyv::Placeholder::Dollar) {
    auto rec = std::make_unique<TConnection>();
    rec->ConnectionName = "proj";
    rec->DbType = "postgre";
    rec->Driver = "dbx";
    auto s = std::make_unique<RecordingSession>(&sent, p);
    session = s.get();
    rec->db = std::move(s);
    c = rec.get();
    m.Connect->Connections.push_back(std::move(rec));
    m.Connection = c;
  }
};

// A failed begin must leave the manager outside a transaction, otherwise later writes would count
// on a rollback that cannot happen. An unknown connection name raises on start but is ignored on
// rollback, and blanks around a known name are dropped.
TEST(Transactions, FailedBeginIsRaisedInServiceMode) {
  FakeManager f;
  f.session->failBegin = true;
  f.m.gf->IsService = true;
  EXPECT_THROW(f.m.StartTransaction("proj"), EVlxError);
  EXPECT_FALSE(f.m.InTransaction());
  EXPECT_THROW(f.m.StartTransaction("nosuch"), EVlxError);
  f.session->failBegin = false;
  f.m.StartTransaction(" proj ");
  EXPECT_TRUE(f.m.InTransaction());
  // Statements inside the transaction run between a savepoint and its release.
  auto x = f.m.GetXDS();
  x->SqlText("update t set a=1 where k=2");
  x->execsql();
  ASSERT_GE(f.sent.size(), 3u);
  // The last three entries are the savepoint, the statement and the release, so the savepoint is
  // found by counting back from the end. The size check before it keeps the index from going below
  // zero.
  EXPECT_EQ(f.sent[f.sent.size() - 3].sql, "savepoint a");
  EXPECT_EQ(f.sent.back().sql, "release savepoint a");
  f.m.Commit("proj");
  EXPECT_FALSE(f.m.InTransaction());
  f.m.RollBack("nosuch");  // quiet
}

// On Oracle a DDL statement commits the open transaction before it runs: the
// session refuses it while a transaction is open, so that the rollback
// still takes back what came before it, and runs it outside one.
TEST(Transactions, OracleRefusesDdlInsideATransaction) {
  FakeManager f(wyv::Placeholder::Question);
  f.c->DbType = "oracle";
  f.session->refuseDdlOn = "oracle";
  f.m.gf->IsService = true;
  f.m.StartTransaction("proj");
  auto x = f.m.GetXDS();
  x->Submit("code", "a", "c");
  x->insert("items");
  // The last statement is in upper case to show that the check ignores case; the message
  // nevertheless names the word in lower case.
  for (const char* ddl : {"create table t (n integer)", "drop table t", "TRUNCATE table items"}) {
    x->SqlText(ddl);
    try {
      x->execsql();
      ADD_FAILURE() << ddl << " ran";
    } catch (const EXDSError& e) {
      const std::string word = wyv::LowerCase(std::string(ddl).substr(0, std::string(ddl).find(' ')));
      EXPECT_EQ(e.what(), word + " ends the open transaction on oracle; it runs only outside a transaction");
    }
  }
  // Only the insert was recorded, so the three refused statements stopped before the session's
  // record. It also shows that no savepoint is sent around a statement on Oracle.
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].sql.rfind("insert into items", 0), 0u) << f.sent[0].sql;
  EXPECT_TRUE(f.m.InTransaction());
  f.m.RollBack("proj");
  EXPECT_FALSE(f.m.InTransaction());
  x->SqlText("create table t (n integer)");
  x->execsql();
  EXPECT_EQ(f.sent.back().sql, "create table t (n integer)");
}

// What the fake session answers SetDefaults: the "props" pieces of the
// settings row for its read, no rows for any other statement.
wyv::RowSet SettingsRows(const std::string& sql, const std::vector<std::string>& pieces) {
  wyv::RowSet rs;
  if (sql.find("vxprops") == std::string::npos) {
    rs.SetColumns({{"n", wyv::ColType::Integer, 4}});
    return rs;
  }
  rs.SetColumns({{"props", wyv::ColType::Memo, 0}});
  for (const auto& p : pieces) rs.AddValue(p, false);
  return rs;
}

// The settings row: missing or unreadable text keeps the defaults; a read
// that fails raises in the service, where going on would number records
// with site 0.
TEST(Settings, MissingOrBrokenSettingsKeepTheDefaultsAndAFailedReadRaisesInTheService) {
  struct Case {
    std::vector<std::string> rows;  // the "props" pieces, or none
    bool fails;
    bool service;
    bool raises;
  } cases[] = {
      {{}, false, true, false},
      {{"<root><props"}, false, true, false},
      {{"<root><props><envvar><siteno>7</siteno></envvar></props></root>"}, false, true, false},
      {{}, true, false, false},
      {{}, true, true, true},
  };
  for (const auto& c : cases) {
    FakeManager f;
    f.m.gf->IsService = c.service;
    f.m.gf->ReConnectDB = false;
    f.session->answer = [&](const std::string& sql) { return SettingsRows(sql, c.rows); };
    f.session->failQueries = c.fails ? 1 : 0;
    f.session->failText = "permission denied for table vxprops";
    f.session->failState = "42501";
    const std::string label = (c.rows.empty() ? std::string("no row") : c.rows[0]) +
                              (c.fails ? " failing" : "") + (c.service ? " service" : "");
    if (c.raises) {
      try {
        f.m.SetDefaults();
        ADD_FAILURE() << label;
      } catch (const EXDSError& e) {
        EXPECT_STREQ(e.what(), "permission denied for table vxprops");
        EXPECT_EQ(e.sqlstate, "42501");
      }
      // Once the read has raised there is no promise about AppXML, so this case skips the checks
      // below.
      continue;
    }
    EXPECT_NO_THROW(f.m.SetDefaults()) << label;
    ASSERT_TRUE(f.m.gf->AppXML) << label;
    // The readable sample is the one that ends with a closing bracket; the broken one stops in the
    // middle of a tag. For the others AppXML must still be a document with an empty root, so that
    // code reading it needs no null check.
    const bool parsed = !c.fails && !c.rows.empty() && c.rows[0].back() == '>';
    if (parsed) {
      EXPECT_EQ(f.m.gf->SiteNo, 7);
    } else {
      std::ostringstream o;
      f.m.gf->AppXML->document_element().print(o, "", pugi::format_raw);
      EXPECT_EQ(o.str(), "<root/>") << label;
    }
  }
}

// The settings text is read without the blanks around it and, as a C string
// reads it, up to a NUL; blanks alone are no settings.
TEST(Settings, TheSettingsTextIsReadWithoutItsBlanksAndUpToANul) {
  const std::string doc = "<root><props><envvar><siteno>7</siteno></envvar></props></root>";
  // The third text shows the order of the two steps: a NUL in front is removed along with the
  // blanks, while cutting at the NUL first would leave nothing to read. In the fourth, the cut
  // after 20 characters leaves an unfinished document, which falls back to the defaults.
  struct Case {
    std::string text;
    bool parsed;
  } cases[] = {
      {" \r\n\t" + doc + "\n  ", true},
      {doc + std::string(1, '\0') + "<broken", true},
      {std::string(1, '\0') + "\n" + doc, true},
      {doc.substr(0, 20) + std::string(1, '\0') + doc.substr(20), false},
      {" \n\t ", false},
  };
  for (const auto& c : cases) {
    FakeManager f;
    f.m.gf->IsService = true;
    f.session->answer = [&](const std::string& sql) { return SettingsRows(sql, {c.text}); };
    EXPECT_NO_THROW(f.m.SetDefaults()) << c.text;
    ASSERT_TRUE(f.m.gf->AppXML) << c.text;
    std::ostringstream o;
    f.m.gf->AppXML->document_element().print(o, "", pugi::format_raw);
    EXPECT_EQ(o.str(), c.parsed ? doc : "<root/>") << c.text;
  }
}

TEST(Transactions, ReconnectFailureAnswersFalseWithoutWaiting) {
  FakeManager f;
  f.c->ProjectName = "nobody";
  f.c->DbName = "127.0.0.1:1";
  f.c->PWord = "";
  // A steady clock is used because a change of the system time during the attempt would falsify
  // the measured span.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.m.ReConnectToDatabase());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// A connection without a number can give out no record id, and an edit with an empty condition is
// refused because it would name no particular record. The empty record at the end covers both the
// refused Post and the one without values.
TEST(RecordIds, NoNumberNoIdAndWritesNeedACondition) {
  FakeManager f;
  EXPECT_THROW(f.m.Gen_id(f.c), EVlxError);
  auto x = f.m.GetXDS();
  x->Edit("t", "");
  x->Submit("a", "1", "n");
  EXPECT_THROW(x->Post(), EXDSError);
  x->Append("t");
  x->Post();  // nothing submitted: nothing written
  EXPECT_TRUE(f.sent.empty());
}

}  // namespace

namespace {

TEST(Recovery, ReconnectRuleOutsideAndInsideServiceMode) {
  Rig r(kOracle);
  int reconnects = 0;
  bool answer = true;
  // The callback reads answer by reference, so changing the variable later decides how the next
  // reconnect ends.
  r.c.ReConnectToDatabase = [&] {
    ++reconnects;
    return answer;
  };
  r.session->rows = 2;
  r.x->SqlText("select n from t");
  // A lost link: reconnect, then the statement runs again.
  r.session->failQueries = 1;
  r.x->open();
  EXPECT_EQ(reconnects, 1);
  EXPECT_FALSE(r.x->eof());
  // The reconnect fails: open ends quietly without rows.
  answer = false;
  r.session->failQueries = 1;
  r.x->open();
  EXPECT_EQ(reconnects, 2);
  EXPECT_TRUE(r.x->eof());
  // Not a connection failure: raised at once.
  r.session->failQueries = 1;
  r.session->failText = "ORA-00942: table or view does not exist";
  EXPECT_THROW(r.x->open(), EXDSError);
  EXPECT_EQ(reconnects, 2);
  // In service mode every failure is raised as the server said it.
  r.gf.IsService = true;
  r.session->failQueries = 1;
  r.session->failText = "communication link failure";
  try {
    r.x->open();
    FAIL();
  } catch (const EXDSError& e) {
    EXPECT_STREQ(e.what(), "communication link failure");
  }
  EXPECT_EQ(reconnects, 2);
  // ... except a lost Oracle session under a buffered read of a caller that
  // reads ServiceReconnected.
  r.x->buffered(true);
  // The quiet path needs this wish together with a buffered read. The open then returns without
  // rows, and ServiceReconnected is the caller's only sign that the empty result is no real
  // answer.
  r.x->QuietOnLostOracleSession = true;
  r.x->CDS.CommandText = "select n from t";
  r.session->failQueries = 1;
  r.session->failText = "ORA-03114: no new operations allowed";
  r.x->open();
  EXPECT_TRUE(r.gf.ServiceReconnected);
  EXPECT_EQ(reconnects, 3);
  EXPECT_TRUE(r.x->CDS.Eof());
  EXPECT_NE(r.gf.sql_query.find(" $ Open Error msg : "), std::string::npos);
}

TEST(Recovery, LostOracleSessionIsRaisedUnlessTheHandleAsksForQuiet) {
  Rig r(kOracle);
  int reconnects = 0;
  r.c.ReConnectToDatabase = [&] {
    ++reconnects;
    return true;
  };
  r.gf.IsService = true;
  r.session->rows = 1;
  r.x->buffered(true);
  r.x->CDS.CommandText = "select createdon from tstructs";
  // Both messages count as a lost session for a buffered read on Oracle, although the second does
  // not speak of a connection. Each leads to one reconnect and is still raised, and the flag stays
  // false because the caller learns of it from the exception.
  for (const char* text : {"ORA-03114: no new operations allowed", "ORA-06502: string buffer too small"}) {
    r.session->failQueries = 1;
    r.session->failText = text;
    try {
      r.x->open();
      ADD_FAILURE() << "an empty answer for " << text;
    } catch (const EXDSError& e) {
      EXPECT_STREQ(e.what(), text);
    }
    EXPECT_FALSE(r.gf.ServiceReconnected);
  }
  // The session is opened again all the same, so the next statement works.
  EXPECT_EQ(reconnects, 2);
  r.x->open();
  EXPECT_EQ(r.x->CDS.RecordCount(), 1);
}

// Where a state or code came with the error it decides, and the wording does not: "could not
// connect" with state 42501 is a refused permission. HY000 is a general state, so there the
// numbers 2006 and 2013 decide. Words such as connect or link inside a table or column name must
// not count.
TEST(Recovery, ConnectionFailuresAreToldByTheirCodes) {
  struct Case {
    const char* message;
    const char* state;
    int code;
    bool lost;
  } cases[] = {
      {"server closed the connection unexpectedly", "08006", 0, true},
      {"could not connect to server", "08001", 0, true},
      {"terminating connection due to administrator command", "57P01", 0, true},
      {"MySQL server has gone away", "HY000", 2006, true},
      {"Lost connection to server during query", "HY000", 2013, true},
      {"relation \"connectinfo\" does not exist", "42P01", 0, false},
      {"Table 'wyvtest.connectinfo' doesn't exist", "42S02", 1146, false},
      {"Unknown column 'link' in 'field list'", "42S22", 1054, false},
      {"out of shared memory", "53200", 0, false},
      {"Deadlock found when trying to get lock", "40001", 1213, false},
      {"could not connect: permission denied for table connectinfo", "42501", 0, false},
      // No code came: the client libraries' own phrases, whole.
      {"server closed the connection unexpectedly", "", 0, true},
      {"[unixODBC] Communication link failure", "", 0, true},
      {"Connection is closed", "", 0, true},
      {"relation \"connectinfo\" does not exist", "", 0, false},
      {"ORA-04031: unable to allocate 4096 bytes of shared memory", "", 0, false},
      {"named pipe provider: could not open a connection", "", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wyv::IsConnectionFailure(wyv::DbError(c.message, c.state, c.code)), c.lost)
        << c.message << " / " << c.state << " / " << c.code;
  // An exception without codes is judged by the same whole phrases, so "invalid link text" is no
  // lost connection.
  EXPECT_TRUE(wyv::IsConnectionFailure(std::runtime_error("Lost connection to MySQL server")));
  EXPECT_FALSE(wyv::IsConnectionFailure(std::runtime_error("invalid link text")));
}

TEST(Recovery, ReconnectOnlyForALostConnectionAndAtMostThreeTimes) {
  Rig r(kOracle);
  int reconnects = 0;
  r.c.ReConnectToDatabase = [&] {
    ++reconnects;
    return true;
  };
  r.session->rows = 1;
  r.x->SqlText("select n from connectinfo");
  // A missing table whose name holds "connect" is raised at once.
  r.session->failQueries = 1;
  r.session->failText = "relation \"connectinfo\" does not exist";
  r.session->failState = "42P01";
  try {
    r.x->open();
    FAIL();
  } catch (const EXDSError& e) {
    EXPECT_STREQ(e.what(), "relation \"connectinfo\" does not exist");
    EXPECT_EQ(e.sqlstate, "42P01");
  }
  EXPECT_EQ(reconnects, 0);
  EXPECT_EQ(r.sent.size(), 1u);
  // A server that keeps dropping the session: three reconnects, then the error.
  for (bool exec : {false, true}) {
    // The counter and the record are cleared so that reading and executing are counted separately.
    // The 100 failures armed below are far more than the retries allowed, so only the limit can
    // end the loop.
    reconnects = 0;
    r.sent.clear();
    (exec ? r.session->failExecs : r.session->failQueries) = 100;
    r.session->failText = "server closed the connection unexpectedly";
    r.session->failState = "08006";
    try {
      exec ? r.x->execsql() : r.x->open();
      FAIL();
    } catch (const EXDSError& e) {
      EXPECT_STREQ(e.what(), "server closed the connection unexpectedly");
    }
    EXPECT_EQ(reconnects, 3);
    // Four sends are the first try and one after each of the three reconnects. The fourth failure
    // is raised to the caller.
    EXPECT_EQ(r.sent.size(), 4u);
    // The failures left over must be cleared, or the next round and the final open would meet
    // them.
    r.session->failExecs = r.session->failQueries = 0;
  }
  // Two losses and then a working session: the statement runs.
  reconnects = 0;
  r.session->failQueries = 2;
  r.x->open();
  EXPECT_EQ(reconnects, 2);
  EXPECT_FALSE(r.x->eof());
}

}  // namespace

namespace {

// An empty value gives a result with the column but no row, which differs from a row holding null.
wyv::RowSet Single(const std::string& col, const std::string& value) {
  wyv::RowSet rs;
  rs.SetColumns({{col, wyv::ColType::Integer, 4}});
  if (!value.empty()) rs.AddValue(value, false);
  return rs;
}

struct NumberCase {
  std::string dbtype, driver, source, inserted, saved;
};

TEST(SqlText, ConnectionNumbersAndTheirSavesOfOracleAndMsSql) {
  const NumberCase cases[] = {
      {"oracle", "dbx", "select ConnectNoSeq.NextVal as cno from Dual",
       "insert into connectinfo (connectno, lastnumber, lastupdated ) values (7,0,sysdate)",
       "update connectinfo set lastnumber=?,lastupdated=sysdate where connectno = ?"},
      {"ms sql", "ado", "declare @vxo0 nvarchar(4000); exec GetNextVal @vxo0 output; select @vxo0",
       "insert into connectinfo (connectno, lastnumber, lastupdated ) values (7,0,getdate())",
       "update connectinfo set lastnumber=?,lastupdated=getdate() where connectno = ?"},
  };
  for (const auto& k : cases) {
    FakeManager f(wyv::Placeholder::Question);
    f.c->DbType = k.dbtype;
    f.c->Driver = k.driver;
    f.c->SiteNo = 1;
    f.session->answer = [](const std::string& sql) {
      // No row yet for the drawn number.
      return sql.find("lastnumber") != std::string::npos ? Single("lastnumber", "") : Single("cno", "7");
    };
    ASSERT_TRUE(f.m.OpenConnection()) << k.dbtype << ": " << f.m.ErrorStr;
    EXPECT_EQ(f.c->ConnectNo, 7);
    EXPECT_EQ(f.c->LastNo, 0);
    // Opening draws a number, looks for its row, and inserts one because none was found. The order
    // matters: the insert sets lastnumber to 0, which would restart the numbering of an existing
    // row.
    ASSERT_EQ(f.sent.size(), 3u) << k.dbtype;
    EXPECT_EQ(f.sent[0].sql, k.source);
    EXPECT_EQ(f.sent[1].sql, "SELECT lastnumber FROM CONNECTINFO WHERE CONNECTNO = ?");
    ASSERT_EQ(f.sent[1].params.size(), 1u);
    EXPECT_EQ(f.sent[1].params[0].text, "7");
    EXPECT_EQ(f.sent[2].sql, k.inserted);
    // Site 1, number 0007, the digit K, seven digits of running number.
    EXPECT_EQ(f.m.Gen_idText(f.c), "1000770000000");
    EXPECT_EQ(f.sent.back().sql, k.saved);
    ASSERT_EQ(f.sent.back().params.size(), 2u);
    // The id above used running number 0, while 1 is stored: the saved value is already past the
    // one given out, so a later start from it cannot repeat that id.
    EXPECT_EQ(f.sent.back().params[0].text, "1");
    EXPECT_EQ(f.sent.back().params[1].text, "7");
  }
}

struct LoginCase {
  bool winauth, vlxman;
  std::string dbcon, text;
};

TEST(SqlText, MsSqlLoginsAndTheirFailureMessages) {
  // The buffer is zeroed and one byte is held back from the call, so the name ends with a NUL even
  // if it had to be cut.
  char host[257] = {0};
  ::gethostname(host, sizeof host - 1);
  const LoginCase cases[] = {
      {false, false, "sql1:1433",
       "DRIVER={FreeTDS};SERVER={sql1};PORT={1433};UID={app};PWD={p;w}}d};DATABASE={app};ClientCharset={UTF-8};"},
      {false, true, "sql1", "DRIVER={FreeTDS};SERVER={sql1};UID={app};PWD={p;w}}d};DATABASE={master};ClientCharset={UTF-8};"},
      // Windows authentication sends the process's identity, never a password.
      {true, false, "sql1",
       "DRIVER={FreeTDS};SERVER={sql1};Trusted_Connection={Yes};DATABASE={master};APP={Enterprise};WSID={" +
           std::string(host) + "};ClientCharset={UTF-8};"},
  };
  for (const auto& k : cases) {
    // Each value stands in braces, where a semicolon is plain text and a closing brace is doubled:
    // p;w}d becomes {p;w}}d}. The port is split from the server name at the colon. The manager
    // login and Windows authentication go to the master database instead of app.
    wyv::OdbcLogin l = wyv::MsSqlOdbcLogin("FreeTDS", k.dbcon, "app", k.winauth ? "" : "p;w}d", k.winauth, k.vlxman);
    EXPECT_EQ(wyv::OdbcConnectionString(l), k.text);
  }
  // The same server text is replaced by advice only under Windows authentication. With a database
  // login it is passed on, and a driver that cannot be loaded gets a hint added at the end.
  EXPECT_EQ(wyv::MsSqlConnectMessage("  Login failed for user 'DOM\\ann'.", true),
            "Current windows user does not have admin privilege. Alternately you may try with DB login "
            "credentials, if you have. Otherwise please contact your administrator.");
  EXPECT_EQ(wyv::MsSqlConnectMessage("Login failed for user 'ann'.", false), "Login failed for user 'ann'.");
  EXPECT_EQ(wyv::MsSqlConnectMessage("[unixODBC][Driver Manager]Can't open lib 'FreeTDS'", false),
            "[unixODBC][Driver Manager]Can't open lib 'FreeTDS' - ODBC Driver for SQL Server needs to be "
            "installed in this system");
}

TEST(SqlText, StatementFailuresCarryTheServersStateAndCode) {
  Rig r(kMsSql);
  r.x->SqlText("select n from t");
  r.session->failText = "Transaction (Process ID 52) was deadlocked on lock resources";
  r.session->failState = "40001";
  r.session->failCode = 1205;
  // Arms a single failure and checks that the state, the code and the text all arrive. The
  // exception is caught by its general base so that one of a wrong type is reported by the casts
  // instead of ending the test.
  auto expectCodes = [&](const char* where) {
    r.session->failQueries = 1;
    try {
      r.x->open();
      ADD_FAILURE() << where << ": no failure";
    } catch (const std::exception& e) {
      // The form a caller that decides on a retry looks at.
      const auto* db = dynamic_cast<const wyv::DbError*>(&e);
      ASSERT_NE(db, nullptr) << where;
      EXPECT_NE(dynamic_cast<const EXDSError*>(&e), nullptr) << where;
      EXPECT_EQ(db->sqlstate, "40001") << where;
      EXPECT_EQ(db->errcode, 1205) << where;
      EXPECT_EQ(std::string(e.what()), r.session->failText) << where;
    }
  };
  r.gf.IsService = true;
  expectCodes("service");
  r.gf.IsService = false;
  r.gf.ReConnectDB = false;
  expectCodes("desktop");
  r.x->buffered(true);
  r.x->CDS.CommandText = "select n from t";
  expectCodes("buffered");
  // The handle's own refusals carry no code.
  try {
    // A condition of blanks counts as no condition, so the handle refuses the delete itself. With
    // no server error behind it, the state is empty and the code 0.
    r.x->DeleteRecord("t", " ");
    FAIL();
  } catch (const EXDSError& e) {
    EXPECT_EQ(e.sqlstate, "");
    EXPECT_EQ(e.errcode, 0);
  }
}

TEST(SqlText, DateCrossingEndsTheSessionNotTheProcess) {
  Rig r(kOracle);
  r.session->rows = 1;
  // A TDateTime counts days, with the time as the fraction, so 0.25 is six in the morning.
  TDateTime server = wyv::EncodeDate(2024, 3, 5) + 0.25;
  int asked = 0;
  r.c.ServerDateTime = [&] {
    ++asked;
    // The server's own query must not run the check again.
    EXPECT_FALSE(r.gf.SysCrossDate);
    return server;
  };
  r.x->SqlText("select n from t");
  r.gf.AppVarsLoadDateTime = wyv::EncodeDate(2024, 3, 5) + 0.1;
  r.x->open();  // the flag is not set: nothing asked
  EXPECT_EQ(asked, 0);
  r.gf.SysCrossDate = true;
  r.x->open();  // same day
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(r.gf.SysCrossDate);
  // The login at 0.9 of 4 March is only 0.35 of a day before the server's time, yet it must end
  // the session: the calendar days are compared, not the hours passed.
  r.gf.AppVarsLoadDateTime = wyv::EncodeDate(2024, 3, 4) + 0.9;
  try {
    r.x->open();
    FAIL();
  } catch (const EXDSError& e) {
    EXPECT_STREQ(e.what(), "Logged in Vorlix on 04/03/2024. Needs to login again...");
  }
  // The flag is off while the server is asked and must be on again after the exception too,
  // otherwise the check would run only once.
  EXPECT_TRUE(r.gf.SysCrossDate);
  // The service never runs it.
  r.gf.IsService = true;
  r.x->open();
  EXPECT_EQ(asked, 2);
}

}  // namespace

namespace {

TEST(SqlText, MsSqlMemoReadsAndStoredProcedureBatch) {
  FakeManager f(wyv::Placeholder::Question);
  f.c->DbType = "ms sql";
  f.c->Driver = "ado";
  f.c->MsDBverno = "Above 2012";
  std::string out;
  f.m.ReadMemoStream("props", "iviews", "name = :n", "v1", "c", out);
  EXPECT_EQ(f.sent.back().sql, "select cast(props as text) as props from iviews where name = ? order by blobno");
  EXPECT_EQ(f.sent.back().params[0].text, "v1");
  // With parameters, the cast depends on the table: iviews is read through it and tstructs is not.
  f.m.ReadMemoStream("props", "tstructs", "name = :n", "v1", "c", out);
  EXPECT_EQ(f.sent.back().sql, "select props from tstructs where name = ? order by blobno");
  // The form without parameters casts for every table.
  f.m.ReadMemoStream("props", "tstructs", "name = 'a'", out);
  EXPECT_EQ(f.sent.back().sql, "select cast(props as text) as props from tstructs where name = 'a' order by blobno");
  auto x = f.m.GetXDS();
  // Input values are separated by tildes and output names by commas. The inputs are bound, while
  // each output gets a declared variable that a final select reads back. The session has no values
  // for them, so both names come back empty.
  EXPECT_EQ(x->StoredProcExec("xds_add", "1~2", "s,p"), "s=~p=~");
  EXPECT_EQ(f.sent.back().sql,
            "declare @vxo0 nvarchar(4000); declare @vxo1 nvarchar(4000); exec xds_add ?,?,@vxo0 output,@vxo1 "
            "output; select @vxo0,@vxo1");
  ASSERT_EQ(f.sent.back().params.size(), 2u);
  EXPECT_EQ(f.sent.back().params[1].text, "2");
  // The procedure name goes into the statement as text and cannot be bound, so one that holds more
  // than a name is refused.
  EXPECT_THROW(x->StoredProcExec("x; drop table t", "", ""), EXDSError);
}

}  // namespace

namespace {

TEST(SqlText, LiteralsFollowTheSessionsEscapes) {
  struct Case {
    bool escapes;  // the session reads backslashes as escapes (MariaDB's default)
    std::string value, literal;
  };
  const Case cases[] = {
      {false, "O'Neill", "'O''Neill'"},
      {false, "a\\b", "'a\\b'"},
      {true, "a\\b'", "'a\\\\b'''"},
      {true, "x\\') or 1=1 -- ", "'x\\\\'') or 1=1 -- '"},
      {false, "x\\') or 1=1 -- ", "'x\\'') or 1=1 -- '"},
      {false, "", "''"},
      {false, "caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  // A quote is doubled in both modes, and a backslash only where the session reads it as an
  // escape. There x\') becomes x\\''): without the doubled backslash, the first quote would be
  // taken as escaped and the second would end the literal.
  for (const auto& c : cases) EXPECT_EQ(wyv::SqlLiteral(c.value, c.escapes), c.literal) << c.value;
  // The connection form asks the session; without one nothing is an escape.
  TConnection none;
  none.DbType = "mysql";
  EXPECT_EQ(wyv::SqlLiteral(none, "a\\b"), "'a\\b'");
  try {
    // The length is given because a string made from the bare literal would end before the NUL and
    // the refusal would not be reached.
    wyv::SqlLiteral(std::string("a\0b", 3), false);
    FAIL() << "a NUL went into a literal";
  } catch (const EVlxError& e) {
    EXPECT_STREQ(e.what(), "The value holds a NUL character");
  }
}

TEST(SqlText, DecimalColumnsReadWithoutTrailingFractionalZeros) {
  TFormatSettings fs;
  fs.DecimalSeparator = '.';
  // Zeros are cut only after a decimal point, so 100 stays whole, and a point left without digits
  // goes too. -0.00 loses its sign, while -0 has no point and is left alone, as are texts with an
  // exponent.
  const std::pair<const char*, const char*> cases[] = {
      {"1500.00", "1500"}, {"0.50", "0.5"},   {"-0.00", "0"},  {".000", "0"},   {"12.", "12"},
      {"-0", "-0"},        {"", ""},          {"1.5E+3", "1.5E+3"}, {"2.50e1", "2.50e1"},
      {"-12.3400", "-12.34"}, {"100", "100"}, {"0.000001000", "0.000001"},
  };
  // The output starts with old text to show that it is replaced and not appended to, even when the
  // value is empty.
  std::string out = "left over";
  for (const auto& [raw, want] : cases) {
    wyv::PlatformText(wyv::ColType::FMTBcd, raw, fs, out);
    EXPECT_EQ(out, want) << raw;
  }
  fs.DecimalSeparator = ',';
  wyv::PlatformText(wyv::ColType::BCD, "-12.3400", fs, out);
  EXPECT_EQ(out, "-12,34");
}

// A name counts when it contains pwd or password anywhere. passwd contains neither, so it is not
// recognised, and a column of that name is not one this check picks out.
TEST(SqlText, PasswordNamesAreFoundInAnyCase) {
  for (const char* n : {"pwd", "UserPwd", "PASSWORD", "new_Password_2", "xpwdx"})
    EXPECT_TRUE(wyv::IsPasswordName(n)) << n;
  for (const char* n : {"", "pw", "passwd", "word", "username"}) EXPECT_FALSE(wyv::IsPasswordName(n)) << n;
}

}  // namespace

// The column list of the buffered rows is the handle's own while it is
// buffered and empty before; the row accessor refuses writes, and the
// parameter accessor binds the statement's parameter of its name.
TEST(Handles, BufferedColumnsAndTheAccessorsWrites) {
  Rig r(kOracle);
  r.session->rows = 2;
  r.x->SqlText("select n from t where k = :k");
  r.x->parambyname("k").AsString("v1");
  r.x->open();
  ASSERT_EQ(r.sent.size(), 1u);
  ASSERT_EQ(r.sent[0].params.size(), 1u);
  EXPECT_EQ(r.sent[0].params[0].text, "v1");
  // An unbuffered open gives its columns through the handle, while the buffered set stays empty.
  // Code that reads CDS.Fields must have switched buffering on first.
  EXPECT_EQ(r.x->Fields().size(), 1u);
  EXPECT_TRUE(r.x->CDS.Fields().empty());
  try {
    r.x->fieldbyname("n").AsString("9");
    ADD_FAILURE() << "a row value was written";
  } catch (const EXDSError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  // Read again after the refused write to show that the row still holds the server's value.
  EXPECT_EQ(r.x->fieldbyname("n").AsString(), "1");

  auto b = std::make_unique<TXDS>("b", &r.c, &r.gf);
  b->buffered(true);
  EXPECT_TRUE(b->CDS.Fields().empty());
  b->CDS.CommandText = "select n from t";
  b->open();
  ASSERT_EQ(b->CDS.Fields().size(), 1u);
  EXPECT_EQ(b->CDS.Fields()[0].FieldName, "n");
  EXPECT_EQ(b->CDS.FieldView(0), "1");
  // Index 1 is past the only column; the view answers with an empty text instead of failing.
  EXPECT_EQ(b->CDS.FieldView(1), "");
  // The rows and their columns move on to another handle.
  TXDS to("to", &r.c, &r.gf);
  // The rows are moved, not shared: the new handle holds both of them with their column, and the
  // old one is at its end.
  to.TakeRows(*b);
  ASSERT_EQ(to.CDS.Fields().size(), 1u);
  EXPECT_EQ(to.CDS.Fields()[0].FieldName, "n");
  EXPECT_EQ(to.CDS.RecordCount(), 2);
  EXPECT_EQ(to.CDS.FieldView(0), "1");
  EXPECT_TRUE(b->CDS.Eof());
}
