// Statements run by the evaluator on the real PostgreSQL: variables from a
// query's rows (both forms), "{name}" substitution with its guard on request
// values, and parameters bound from variables.
#include <gtest/gtest.h>

#include "data/dbtestkit.h"
#include "expr/UParse.h"
#include "metadata/uVxProvider.h"

namespace {

// The evaluator is built on the manager's gf and its callback calls the manager, so m is declared
// first: members are destroyed in reverse order and ev goes before m.
struct PgEval {
  std::unique_ptr<TDBManager> m;
  std::unique_ptr<TEVAL> ev;
  explicit PgEval(const wyvtest::ServerEnv& pg) {
    auto db = dbkit::Load(pg, "pg", "data");
    m = dbkit::Connect(dbkit::LibDir(db, "-expr"));
    ev = std::make_unique<TEVAL>(nullptr, *m->gf);
    // The lambda captures this, so a PgEval has to stay at the address where it was built.
    ev->OnGetXDS = [this] { return m->GetXDS(); };
  }
};

// Returns the message of the exception f throws, or an empty string when nothing is thrown, so a
// statement that is wrongly accepted fails the comparison with the expected text.
std::string Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(SqlRegVar, DirectColumnsAndNameValueTypeRows) {
  WYV_REQUIRE_PG(pg);
  PgEval t(pg);
  TEVAL& ev = *t.ev;
  // With "T" each column becomes a variable under its own name, typed from the column. The values
  // are normalised: 1234.50 reads back as 1234.5, and 2024-04-01 reads day first as 01/04/2024.
  ev.SQLRegVar("select 'North' as region, 1234.50 as rate, date '2024-04-01' as since", "T");
  EXPECT_EQ(ev.GetVarValue("region"), "North");
  EXPECT_EQ(ev.LastVarType, "c");
  EXPECT_EQ(ev.GetVarValue("rate"), "1234.5");
  EXPECT_EQ(ev.LastVarType, "n");
  EXPECT_EQ(ev.GetVarValue("since"), "01/04/2024");
  EXPECT_EQ(ev.LastVarType, "d");
  // Several rows: the last one wins.
  ev.SQLRegVar("select n as lastn from xdsnums where n <= 3 order by n", "true");
  // The order by makes 3 the last row, so the result does not hang on the server's row order.
  EXPECT_EQ(ev.GetVarValue("lastn"), "3");

  // With "f" each row describes one variable. Type N strips the thousands separator, so 1,500 is
  // stored as 1500, and a null type falls back to "c". The name Limit is found as limit.
  ev.SQLRegVar(
      "select 'Limit' as varname, '1,500' as varvalue, 'N' as vartype union all "
      "select 'label', 'x y', null",
      "f");
  EXPECT_EQ(ev.GetVarValue("limit"), "1500");
  EXPECT_EQ(ev.LastVarType, "n");
  EXPECT_EQ(ev.GetVarValue("label"), "x y");
  EXPECT_EQ(ev.LastVarType, "c");
  // region came from the first call, so a later SQLRegVar adds to the list and does not clear it.
  EXPECT_EQ(ev.MemVarList.Values("region"), "North");
  EXPECT_EQ(ev.MemVarList.Values("limit"), "1500");
  // Without the three columns the rows register nothing.
  ev.SQLRegVar("select 'zz' as varname, '1' as varvalue", "");
  EXPECT_EQ(ev.VarIndex("zz"), -1);

  // From an expression, through the common function.
  EXPECT_TRUE(ev.Evaluate("sqlregvar({select 7 as seven}, {t})")) << ev.ErrorMsg;
  // The function itself yields an empty value; its result is the variables it registers.
  EXPECT_EQ(ev.Value, "");
  EXPECT_EQ(ev.GetVarValue("seven"), "7");
  // A statement failure fails the evaluation with the server's message.
  EXPECT_FALSE(ev.Evaluate("sqlregvar({select * from no_such_table_x}, {t})"));
  EXPECT_NE(ev.ErrorMsg.find("no_such_table_x"), std::string::npos) << ev.ErrorMsg;
}

TEST(ReplaceParams, BracesAreSubstitutedAndParametersBound) {
  WYV_REQUIRE_PG(pg);
  PgEval t(pg);
  TEVAL& ev = *t.ev;
  ev.RegisterVar("tbl", "c", "xdsnums");
  ev.RegisterVar("lo", "n", "98");
  ev.RegisterVar("nothing", "n", "");
  auto ds = t.m->GetXDS();
  ds->SqlText("select count(*) as c, max(n) as top from {tbl} where n >= :lo and n > :nothing");
  ev.ReplaceParams(*ds);
  // Only the brace is replaced in the text. The colon names stay, because their values travel as
  // bound parameters.
  EXPECT_EQ(ds->SqlText(), "select count(*) as c, max(n) as top from xdsnums where n >= :lo and n > :nothing");
  ds->open();
  // The rows are 98, 99 and 100. An empty numeric variable must not be bound as null here: n >
  // null holds for no row and the count would be 0.
  EXPECT_EQ(ds->fieldbyname("c").AsString(), "3");
  EXPECT_EQ(ds->fieldbyname("top").AsString(), "100");
  ds->close();

  // A name with no variable reads as empty: the usual optional filter.
  auto opt = t.m->GetXDS();
  opt->SqlText("select count(*) as c from xdsnums where ('{region}' = '' or n = 1)");
  ev.ReplaceParams(*opt);
  EXPECT_EQ(opt->SqlText(), "select count(*) as c from xdsnums where ('' = '' or n = 1)");
  opt->open();
  EXPECT_EQ(opt->fieldbyname("c").AsString(), "100");
  opt->close();
  // A record id too long for the general form reaches the statement whole.
  ev.RegisterVar("rid", "n", "1234500000012345");
  ev.SQLRegVar("select {rid}::text as spliced, :rid::text as bound", "t");
  // Both routes must keep all 16 digits, the text splice as well as the bound parameter.
  EXPECT_EQ(ev.GetVarValue("spliced"), "1234500000012345");
  EXPECT_EQ(ev.GetVarValue("bound"), "1234500000012345");
  // Braces that hold no name belong to the statement (an array literal).
  ev.SQLRegVar("select ('{4,5}'::int[])[2] as second", "t");
  // PostgreSQL arrays count from 1, so element 2 of {4,5} is 5.
  EXPECT_EQ(ev.GetVarValue("second"), "5");

  // Request values are spliced only as plain names.
  ev.RegisterRequestVar("good", "c", "xdsnums");
  ev.SQLRegVar("select count(*) as fromgood from {good}", "t");
  EXPECT_EQ(ev.GetVarValue("fromgood"), "100");
  ev.RegisterRequestVar("evil", "c", "xdsnums; drop table xdsnums");
  // The message quotes the statement with {evil} still in it, not the value that was refused.
  EXPECT_EQ(Raised([&] { ev.SQLRegVar("select count(*) as c from {evil}", "t"); }),
            "Invalid sql select count(*) as c from {evil}");
  // ... but bound as parameters, whatever they hold.
  ev.RegisterRequestVar("quote", "c", "O'Brien; --");
  ev.SQLRegVar("select :quote as echoed", "t");
  EXPECT_EQ(ev.GetVarValue("echoed"), "O'Brien; --");
  // An opening brace with no closing one is refused, even inside a quoted literal.
  EXPECT_EQ(Raised([&] { ev.SQLRegVar("select '{' as x", "t"); }), "Invalid sql select '{' as x");
}

TEST(SqlRegVar, TheProviderSuppliesSessionAndHandles) {
  WYV_REQUIRE_PG(pg);
  auto db = dbkit::Load(pg, "pg", "data");
  auto m = dbkit::Connect(dbkit::LibDir(db, "-expr"));
  m->gf->username = "bob";
  TVxProvider prov(m.get());
  TEVAL ev(&prov);
  EXPECT_EQ(ev.vlx, &prov);
  EXPECT_EQ(&ev.gf, m->gf);
  EXPECT_EQ(ev.GetVarValue("username"), "bob");
  // The left operand registers three before the right operand reads it, so evaluation has to run
  // left to right.
  EXPECT_TRUE(ev.Evaluate("sqlregvar({select 3 as three}, {t}) + three")) << ev.ErrorMsg;
  EXPECT_EQ(ev.GetVarValue("three"), "3");
  EXPECT_THROW(TEVAL(static_cast<TVxProvider*>(nullptr)), EEvalError);
}

}  // namespace

namespace {

TEST(AutoGenPost, CountersAdvanceAndRowsGetTheirNumbers) {
  WYV_REQUIRE_PG(pg);
  auto db = dbkit::Load(pg, "pg", "data");
  const std::string sch = "ag_" + dbkit::Tag();
  wyvtest::PgConn c(db.server, db.server.database);
  c.Run("drop schema if exists " + sch + " cascade");
  c.Run("create schema " + sch);
  c.Run("create table " + sch + ".sequence (sequenceid numeric, prefix varchar(20), transtype "
        "varchar(20), fieldname varchar(40), activesequence char(1), prefixfield varchar(40), "
        "lastno integer, noofdigits integer)");
  // lastno is the number handed out next, padded to noofdigits: 7 with 4 digits gives INV/0007 and
  // the counter moves to 8.
  c.Run("insert into " + sch + ".sequence values (1, 'INV/', 'invoice', 'docno', 'T', '', 7, 4),"
        "(2, 'X/', 'invoice', 'docno', 'F', '', 50, 3)");
  c.Run("create table " + sch + ".inv (invid numeric(16), docno varchar(40))");
  c.Run("insert into " + sch + ".inv values (1234500000012345, null), (2, null), (3, null)");
  auto m = dbkit::Connect(dbkit::LibDir(db, "-expr"));
  TVxProvider prov(m.get());
  TEVAL ev(&prov);
  // Schema carries its own trailing dot. RecordId is a double, which still holds 1234500000012345
  // exactly because it is below 2^53.
  auto rec = [&](const char* rtype, bool active, const char* prefix, double id) {
    TAutoGenRec r;
    r.Transid = "Invoice";
    r.FieldName = "docno";
    r.Schema = sch + ".";
    r.TableName = "inv";
    r.RType = rtype;
    r.Active = active;
    r.Prefix = prefix;
    r.RecordId = id;
    return r;
  };
  // "?" marks a missing row, so it cannot be mistaken for an empty docno.
  auto docno = [&](const std::string& id) {
    auto rows = c.Run("select docno from " + sch + ".inv where invid = " + id);
    return rows.empty() ? std::string("?") : rows[0][0];
  };
  TAutoGenRec a = rec("auto", true, "", 1234500000012345.0);
  ev.AutoGenPost(&a, nullptr);
  EXPECT_EQ(a.Value, "INV/0007");
  EXPECT_EQ(ev.Value, "INV/0007");
  EXPECT_EQ(docno("1234500000012345"), "INV/0007");
  // Not active, so the sequence is picked by prefix, and x/ matches X/ whatever the case: 50 with
  // 3 digits gives X/050.
  TAutoGenRec b = rec("auto", false, "x/", 2);
  ev.AutoGenPost(&b, &prov);
  EXPECT_EQ(b.Value, "X/050");
  EXPECT_EQ(c.Run("select lastno from " + sch + ".sequence order by sequenceid")[0][0], "8");
  EXPECT_EQ(c.Run("select lastno from " + sch + ".sequence order by sequenceid")[1][0], "51");
  // A copy takes the number of the record it follows.
  m->gf->AutoGenData.push_back(a);
  TAutoGenRec copy = rec("copy", false, "", 3);
  // The parent is looked up in AutoGenData without regard to case. Record a was added after its
  // post, so its Value is already filled.
  copy.ParentTransid = "INVOICE";
  copy.ParentFldName = "DocNo";
  ev.AutoGenPost(&copy, nullptr);
  EXPECT_EQ(docno("3"), "INV/0007");

  // A copy with no completed number to take leaves the row as it is.
  c.Run("update " + sch + ".inv set docno = 'TMP1' where invid = 2");
  TAutoGenRec orphan = rec("copy", false, "", 2);
  orphan.ParentTransid = "nosuch";
  orphan.ParentFldName = "docno";
  EXPECT_THROW(ev.AutoGenPost(&orphan, nullptr), EEvalError);
  // The old text is still there, so the failed copy did not blank the row.
  EXPECT_EQ(docno("2"), "TMP1");

  TAutoGenRec none = rec("auto", false, "nosuch", 3);
  EXPECT_THROW(ev.AutoGenPost(&none, nullptr), EEvalError);
  TAutoGenRec bad = rec("auto", true, "", 3);
  // An active sequence exists for this record, so the table name alone causes the error.
  bad.TableName = "inv where 1=1; --";
  EXPECT_THROW(ev.AutoGenPost(&bad, nullptr), EEvalError);
  c.Run("drop schema " + sch + " cascade");
}

}  // namespace
