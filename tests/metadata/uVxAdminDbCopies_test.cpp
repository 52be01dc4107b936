// A second database manager and the menu rows of numbered web pages,
// through the provider on the real PostgreSQL and MariaDB servers, with a
// second sample database on the same server as the target.
#include "admin2fixture.h"

#include <chrono>
#include <thread>

#include "common/uFileUtils.h"

namespace {

using admintest::UsersDb;

// Fixture for copies between two databases. The base class prepares the session's database. This
// one loads a second sample database as the target and lists both in vxapps.xml, where the
// provider finds the target under the project name wyvtarget.
class CopiesDb : public UsersDb {
 protected:
  void SetUp() override {
    UsersDb::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function, so it has to be
    // asked for here. Without the check the target would be loaded although the base fixture is
    // not ready.
    if (HasFatalFailure() || IsSkipped()) return;
    if (Pg()) {
      WYV_REQUIRE_PG(pg);
      target = wyvtest::LoadSamplePg(pg, "admintarget");
    } else {
      WYV_REQUIRE_MY(my);
      target = wyvtest::LoadSampleMy(my, "admintarget");
    }
    // Both connections stand under one root. The target's node is given the name wyvtarget, which
    // the tests hand to the provider, while the node of the session's database keeps the helper's
    // default name.
    wyv::WriteFileAside(dir / "vxapps.xml", "<connections>" + wyvtest::SampleConnectionNode(db) +
                                                wyvtest::SampleConnectionNode(target, "wyvtarget") +
                                                "</connections>");
  }
  // Reads and changes the target directly, without the provider under test, so a check does not
  // depend on the code it checks. Run and One do the same job on the session's database.
  std::vector<std::vector<std::string>> OnTarget(const std::string& sql) {
    return wyvtest::SampleRows(target, sql);
  }
  wyvtest::SampleDb target;
};

// Follows one page number through adding, changing, an unknown kind, a repeated add, an empty
// table and a refused user. The steps build on each other: the order numbers expected later count
// the rows added earlier.
TEST_P(CopiesDb, HtmlAndStandardPageRowsOfTheSessionsDatabase) {
  // The row gives the table a known highest order number of 40, so the first page added below gets
  // 41 and the second 42.
  Run("insert into vxpages (name, caption, blobno, type, ordno, levelno) values ('Z', 'Last', 1, 'p', 40, 0)");
  p->UpdateVxpagesTableforHTMLPage("12", "Sales", "sect", true, nullptr);
  auto row = Run("select props, ordno, levelno, websubtype, pagetype, type, visible, createdby, caption "
                 "from vxpages where name = 'HP12'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], (std::vector<std::string>{"htmlPages.aspx?load=12", "41", "0", "htmlpage", "web",
                                              "p", "T", "tester", "Sales"}));
  EXPECT_NE(One("select createdon from vxpages where name = 'HP12'"), "<null>");
  // The kind ad_sp takes the prefix SP and another address than sect, so page number 12 can have
  // two rows, HP12 and SP12, side by side.
  p->UpdateVxpagesTableforHTMLPage("12", "Std", "ad_sp", true, nullptr);
  EXPECT_EQ(Run("select props, websubtype, ordno from vxpages where name = 'SP12'"),
            (std::vector<std::vector<std::string>>{{"standardPage.aspx?pageid=12", "standardpage", "42"}}));
  // With false the existing row is changed: the caption is new, but the order number stays 41 and
  // no second row appears. The quotes in the caption must reach the column as they are.
  p->UpdateVxpagesTableforHTMLPage("12", "Sales 'new'", "sect", false, nullptr);
  EXPECT_EQ(Run("select caption, props, ordno from vxpages where name = 'HP12'"),
            (std::vector<std::vector<std::string>>{{"Sales 'new'", "htmlPages.aspx?load=12", "41"}}));
  trace.clear();
  const std::string count = One("select count(*) from vxpages");
  // A kind that is neither sect nor ad_sp runs through without an error and writes nothing: the
  // trace holds just the start and end lines, and the row count stays the same.
  p->UpdateVxpagesTableforHTMLPage("13", "Other", "tsorder", true, nullptr);
  EXPECT_EQ(trace, (std::vector<std::string>{"UpdateVxpagesTableforHTMLPage method starts.",
                                             "UpdateVxpagesTableforHTMLPage method ends."}));
  EXPECT_EQ(One("select count(*) from vxpages"), count);
  trace.clear();
  // HP12 exists already, so adding it again fails. The trace was cleared just before, so the error
  // line found below can only come from this call.
  EXPECT_THROW(p->UpdateVxpagesTableforHTMLPage("12", "Again", "sect", true, nullptr), EVlxError);
  bool traced = false;
  for (const auto& t : trace) traced = traced || t.rfind("Error in UpdateVxpagesTableforHTMLPage :", 0) == 0;
  EXPECT_TRUE(traced);
  // With no rows there is no highest order number to add to, and numbering starts at 1.
  Run("delete from vxpages");
  p->UpdateVxpagesTableforHTMLPage("1", "First", "sect", true, nullptr);
  EXPECT_EQ(One("select ordno from vxpages where name = 'HP1'"), "1");
  // From here the session has the roles sales and viewer only. The call must fail before it
  // writes, which the count of HP2 rows confirms.
  Session("demo", "sales,viewer");
  EXPECT_THROW(p->UpdateVxpagesTableforHTMLPage("2", "No", "sect", true, nullptr), EVlxError);
  EXPECT_EQ(One("select count(*) from vxpages where name = 'HP2'"), "0");
}

// Checks what a manager made for another project shares with the session's manager and what it
// keeps apart, then uses it as the destination of a page row and as the source of a query.
TEST_P(CopiesDb, TargetManagerOfAnotherProject) {
  pugi::xml_document local;
  local.load_string("<vxprops><k>v</k></vxprops>");
  // A pugi node is a handle into its document and not a copy, so local must outlive its use here.
  // The handle also lets the test see whether a change made through the target's manager reaches
  // this document.
  gf->LocalProps = local.document_element();
  const std::string numbers = "select connectno, lastnumber, active from connectinfo order by connectno";
  // The connection numbers are read before and after GetDBM. Equal rows mean that opening the
  // manager neither took a number nor marked one as active.
  const auto before = OnTarget(numbers);
  // The caller owns the manager, and it is gone at the end of the test.
  std::unique_ptr<TDBManager> t = p->GetDBM("wyvtarget");
  ASSERT_TRUE(t);
  // The target lends no connection number.
  EXPECT_EQ(OnTarget(numbers), before);
  // The target's manager must hold its own copy of the properties. Were the node shared, this
  // write would show up in local and the next check would fail.
  t->gf->LocalProps.child("k").text() = "changed";
  EXPECT_STREQ(local.document_element().child_value("k"), "v");
  EXPECT_EQ(t->gf->username, "tester");
  OnTarget("delete from vxpages where name like 'HP%'");
  // With a manager as the last argument the row goes to that manager's database. HP7 is then found
  // on the target and not in the session's database.
  p->UpdateVxpagesTableforHTMLPage("7", "Target", "sect", true, t.get());
  EXPECT_EQ(OnTarget("select caption from vxpages where name = 'HP7'"),
            (std::vector<std::vector<std::string>>{{"Target"}}));
  EXPECT_EQ(One("select count(*) from vxpages where name = 'HP7'"), "0");
  OnTarget("delete from vxpages where name like 'HP%'");
  // The rows of a handle's own statement, as the target reads them.
  OnTarget("insert into vxpages (name, caption, blobno) values ('TGT', 'Only there', 1)");
  auto h = dbm->GetXDS();
  // The handle is set to buffered before the rows are fetched, since the test asks for the record
  // count further down.
  h->buffered(true);
  h->CDS.CommandText = "select caption from vxpages where name = :n";
  h->parambyname("n").AsString("TGT");
  // The statement and its parameter are set on a handle of the session's database, but the rows
  // come from the target. The same handle is returned, and TGT was inserted on the target alone,
  // so the caption proves where it was read.
  EXPECT_EQ(p->GetDataFromAppDB(h.get(), "wyvtarget"), h.get());
  ASSERT_FALSE(h->eof());
  EXPECT_EQ(h->fieldbyname("caption").value, "Only there");
  EXPECT_EQ(h->RecordCount(), 1);
  OnTarget("delete from vxpages where name = 'TGT'");
  // FAIL returns from the test without throwing, so the handler sees errors of the provider only.
  // A result of 0 from rfind with start position 0 means that the message begins with the given
  // text.
  try {
    p->GetDBM("nosuchproject");
    FAIL() << "no error";
  } catch (const EVlxError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error in GetDBM.", 0), 0u) << e.what();
  }
}

using Rows = std::vector<std::vector<std::string>>;

// A copy of the menu pages must replace the target's rows completely or leave them untouched. The
// test makes one copy succeed, forces one to fail halfway, and then tries each kind of copy as a
// user who may not copy.
TEST_P(CopiesDb, MenuPagesCopiedWholeOrNotAtAll) {
  const std::string pages = "select name, caption, blobno, props, type, parent, ordno, levelno, img, "
                            "visible, pagetype, icon, webenable from vxpages order by name, blobno";
  p->CopyFlatTableDataBetweenDBSchema("vxpages", "wyvtarget");
  // An empty text stays empty and NULL stays NULL.
  auto sorted = [](Rows r) {
    // Both sides are sorted here by the same rule, so the comparison depends on the rows alone and
    // not on the order in which each database returns them.
    std::sort(r.begin(), r.end());
    return r;
  };
  EXPECT_EQ(sorted(OnTarget(pages)), sorted(Run(pages)));
  // The three rows without a parent must arrive as NULL. If the copy wrote an empty text instead,
  // this count would be lower, as an empty text is not null on either server.
  EXPECT_EQ(OnTarget("select count(*) from vxpages where parent is null")[0][0], "3");

  // A row the target refuses: its pages stay as they were, and the
  // connection of the copy is gone.
  Run("update vxpages set caption = 'Changed' where name = 'H'; update vxpages set name = 'B2' where name = 'B'");
  // The constraint can be added because the target still calls this page B. The source has just
  // renamed it to B2, so the next copy meets a row that the target refuses.
  OnTarget("alter table vxpages add constraint nob check (name <> 'B2')");
  // Counts the sessions open on the target's database. The query runs on the session's database,
  // so its own connection is not part of the count.
  const std::string sessions =
      Pg() ? "select count(*) from pg_stat_activity where datname = '" + target.server.database + "'"
           : "select count(*) from information_schema.processlist where db = '" + target.server.database + "'";
  const auto before = OnTarget(pages);
  // The number before the failing copy is the mark to return to, as other connections to the
  // target may be open for good reason.
  const auto count = Run(sessions);
  EXPECT_THROW(p->CopyFlatTableDataBetweenDBSchema("vxpages", "wyvtarget"), EVlxError);
  // The constraint goes before the checks, so the target is back in its normal form for the copies
  // that follow.
  OnTarget("alter table vxpages drop constraint nob");
  EXPECT_EQ(OnTarget(pages), before);
  // The server ends a closed connection's backend on its own time: wait
  // until no more sessions are open than before the copy (bounded).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto open = [&] { return std::stoi(Run(sessions)[0][0]); };
  // Asks again until the count is back at its old value or ten seconds have passed. The check
  // after the loop reads the count once more, so running out of time shows up as a failed test and
  // not as an endless wait.
  while (open() > std::stoi(count[0][0]) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_LE(open(), std::stoi(count[0][0]));
  trace.clear();
  p->CopyFlatTableDataBetweenDBSchema("vxusers", "wyvtarget");
  EXPECT_EQ(OnTarget("select count(*) from vxusers")[0][0], Run("select count(*) from vxusers")[0][0]);

  // The four copying methods must each refuse this user. The page rows are compared with the
  // earlier snapshot afterwards, so an error thrown after a partial write would be noticed too.
  Session("demo", "sales,viewer");
  EXPECT_THROW(p->CopyFlatTableDataBetweenDBSchema("vxpages", "wyvtarget"), EVlxError);
  EXPECT_THROW(p->CopyFlatTableDataBetweenSchema("vxpages", "name", true, "wyvtarget"), EVlxError);
  EXPECT_THROW(p->CopyFlatTableDataFromDefToApp("vxpages", "wyvtarget", ""), EVlxError);
  EXPECT_THROW(p->CopyTableDataBetweenDBSchema("wyvtarget", "vxpages", "name = 'H'", ""), EVlxError);
  EXPECT_EQ(OnTarget(pages), before);
}

// Definition tables are merged by their id and not replaced as a whole, and the copy of vxlanguage
// brings the language definitions along.
TEST_P(CopiesDb, KeyedDefinitionsAndLanguages) {
  // Each table is dropped first if it exists, so leftovers of a run that stopped before its own
  // cleanup do not get in the way.
  const char* setup = "drop table if exists vlxdef_tstruct; drop table if exists vlxdef_language;"
                      "create table vlxdef_tstruct (vlxdef_tstructid numeric(16), name varchar(30));"
                      "create table vlxdef_language (language varchar(30), fontcharset varchar(10), "
                      "fontname varchar(30), fontsize numeric(4));";
  Run(setup);
  OnTarget(setup);
  Run("insert into vlxdef_tstruct values (1, 'a'), (2, 'b');"
      "insert into vlxdef_language values ('tamil', '1', 'Latha', 10)");
  OnTarget("insert into vlxdef_tstruct values (1, 'old'), (3, 'keep')");
  // Id 1 exists on both sides and takes the source's name, id 2 is new and is inserted, and id 3
  // exists on the target only and is kept.
  p->CopyFlatTableDataBetweenDBSchema("vlxdef_tstruct", "wyvtarget");
  EXPECT_EQ(OnTarget("select vlxdef_tstructid, name from vlxdef_tstruct order by vlxdef_tstructid"),
            (Rows{{"1", "a"}, {"2", "b"}, {"3", "keep"}}));
  // One call fills two tables on the target: vxlanguage itself, and vxlangsource from the
  // session's vlxdef_language, whose column language is stored there as langname.
  p->CopyFlatTableDataBetweenDBSchema("vxlanguage", "wyvtarget");
  EXPECT_EQ(OnTarget("select langname, fontname from vxlangsource"), (Rows{{"tamil", "Latha"}}));
  EXPECT_EQ(OnTarget("select count(*) from vxlanguage"), Run("select count(*) from vxlanguage"));
  const char* drop = "drop table vlxdef_tstruct; drop table vlxdef_language;";
  Run(drop);
  OnTarget(drop);
}

// Covers tables that are not part of the metadata, in both directions: rows replaced by a
// condition, rows replaced by a key column, and a single record with a long text.
TEST_P(CopiesDb, PlainTablesBothWays) {
  const char* setup = "drop table if exists cpk; drop table if exists cpm;"
                      "create table cpk (k integer, v varchar(10), n numeric(5));"
                      "create table cpm (id integer, blobno integer, name varchar(20), body text);";
  Run(setup);
  OnTarget(setup);
  Run("insert into cpk values (1, 's1', null), (2, 's2', 4)");
  OnTarget("insert into cpk values (1, 't1', 7), (1, 't1b', null), (3, 't3', 1)");
  // This method reads from the named project and writes to the session's database. The condition
  // is given with the word where. Row s1 gives way to t1 and t1b, s2 does not match and stays, and
  // t3 is not fetched.
  p->CopyFlatTableDataFromDefToApp("cpk", "wyvtarget", "where k = 1");
  EXPECT_EQ(Run("select k, v, n from cpk order by k, v"),
            (Rows{{"1", "t1", "7"}, {"1", "t1b", "<null>"}, {"2", "s2", "4"}}));

  Run("delete from cpk; insert into cpk values (1, 'a', null), (1, 'b', 2), (2, 'c', 3)");
  OnTarget("delete from cpk; insert into cpk values (1, 'x', 0), (2, 'y', 0), (5, 'z', 0)");
  // Rows are replaced by the values of k found in the source. For k = 1 the target's x gives way
  // to both a and b, for k = 2 y gives way to c, and k = 5 is not in the source, so z stays.
  p->CopyFlatTableDataBetweenSchema("cpk", "k", true, "wyvtarget");
  EXPECT_EQ(OnTarget("select k, v, n from cpk order by k, v"),
            (Rows{{"1", "a", "<null>"}, {"1", "b", "2"}, {"2", "c", "3"}, {"5", "z", "0"}}));

  const std::string memo(50000, 'm');
  Run("insert into cpm values (1, 1, 'one', '" + memo + "'), (2, 1, 'two', 'x'), (2, 1, 'two', 'y')");
  // Here the condition is given without the word where, unlike in the copy from the target above.
  p->CopyTableDataBetweenDBSchema("wyvtarget", "cpm", "id = 1", "");
  auto row = OnTarget("select name, body from cpm where id = 1 order by blobno");
  std::string joined;
  // A long text may be stored in several rows numbered by blobno. The pieces are joined in that
  // order, so the check holds however many rows the copy used.
  for (const auto& r : row) joined += r[1];
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(row[0][0], "one");
  EXPECT_EQ(joined, memo);
  // Two source rows have id 2 and the same blobno, so the condition does not name a single record.
  // The copy refuses, and the target gets neither of them.
  EXPECT_THROW(p->CopyTableDataBetweenDBSchema("wyvtarget", "cpm", "id = 2", ""), EVlxError);
  EXPECT_EQ(OnTarget("select count(*) from cpm where id = 2")[0][0], "0");
  try {
    p->CopyTableDataBetweenDBSchema("nosuchproject", "cpm", "id = 1", "");
    FAIL() << "no error";
  } catch (const EVlxError& e) {
    // Each method puts its own name in front of the message it passes on, so the text shows the
    // copy first and GetDBM, where the error began, second.
    EXPECT_EQ(std::string(e.what()).rfind("Error in CopyTableDataBetweenDBSchema.Error in GetDBM.", 0), 0u)
        << e.what();
  }
  // The table name is not a plain name and is refused, although a table cpk does exist.
  EXPECT_THROW(p->CopyFlatTableDataBetweenSchema("cpk;x", "k", true, "wyvtarget"), EVlxError);
  const char* drop = "drop table cpk; drop table cpm;";
  Run(drop);
  OnTarget(drop);
}

// Every column as the source holds it: bytes with a NUL, a quote and a high
// byte, an empty text, NULL text, number and bytes, through each flat copy.
TEST_P(CopiesDb, FlatCopiesKeepBytesEmptyTextsAndNulls) {
  const std::string bytes = Pg() ? "bytea" : "longblob";
  // Bytes are compared as hexadecimal text. PostgreSQL writes the digits in lower case and MariaDB
  // in upper case, so lower makes one expected value fit both.
  const std::string hex = Pg() ? "encode(img, 'hex')" : "lower(hex(img))";
  // The four bytes are a NUL, the high byte ff, the quote 27 and 01. A copy that treated them as
  // text could cut them short at the NUL or break the statement at the quote.
  const std::string lit = Pg() ? "'\\x00ff2701'::bytea" : "x'00ff2701'";
  const std::string cols = "id numeric(16), name varchar(30), note varchar(30), n numeric(5), img " + bytes;
  const std::string setup = "drop table if exists vlxdef_tstruct; drop table if exists cpb;"
                            "create table vlxdef_tstruct (vlxdef_tstructid numeric(16), name varchar(30), "
                            "note varchar(30), n numeric(5), img " + bytes + ");"
                            "create table cpb (" + cols + ");";
  Run(setup);
  OnTarget(setup);
  // Each column is filled in one row and NULL in another. Rows 2 and 3 also keep NULL bytes apart
  // from bytes of length zero, and row 3 has the number 0 where row 1 has none.
  const std::string rows = "(1, '', null, null, " + lit + "), (2, 'b', 'x', 4, null), (3, null, '', 0, " +
                           (Pg() ? std::string("''::bytea") : std::string("''")) + ")";
  // Begins with a comma, because each query puts its own key column in front: vlxdef_tstructid in
  // one table and id in the other.
  const std::string shown = ", name, note, n, " + hex + " from ";
  const Rows want = {{"1", "", "<null>", "<null>", "00ff2701"},
                     {"2", "b", "x", "4", "<null>"},
                     {"3", "<null>", "", "0", ""}};
  // Keyed: row 1 is there already (updated), rows 2 and 3 are not (inserted).
  Run("insert into vlxdef_tstruct values " + rows);
  OnTarget("insert into vlxdef_tstruct values (1, 'old', 'old', 9, " +
           (Pg() ? std::string("'\\xaa'::bytea") : std::string("x'aa'")) + "), (7, 'keep', '', 1, null)");
  p->CopyFlatTableDataBetweenDBSchema("vlxdef_tstruct", "wyvtarget");
  Rows keyed = want;
  // Row 7 exists on the target only and must survive the keyed copy. It is appended last because
  // the query sorts by id.
  keyed.push_back({"7", "keep", "", "1", "<null>"});
  EXPECT_EQ(OnTarget("select vlxdef_tstructid" + shown + "vlxdef_tstruct order by 1"), keyed);

  // Inserted into the target, then back from it into the session's database.
  Run("insert into cpb values " + rows);
  p->CopyFlatTableDataBetweenSchema("cpb", "id", true, "wyvtarget");
  EXPECT_EQ(OnTarget("select id" + shown + "cpb order by id"), want);
  // The source is emptied, so the rows read after the copy back can only have come from the
  // target.
  Run("delete from cpb");
  p->CopyFlatTableDataFromDefToApp("cpb", "wyvtarget", "");
  EXPECT_EQ(Run("select id" + shown + "cpb order by id"), want);

  // One row by its condition.
  const char* plain = "drop table if exists cpc; create table cpc (id numeric(16), name varchar(30), "
                      "note varchar(30), n numeric(5));";
  Run(plain);
  OnTarget(plain);
  Run("insert into cpc select id, name, note, n from cpb");
  OnTarget("insert into cpc values (3, 'old', 'old', 5)");
  p->CopyTableDataBetweenDBSchema("wyvtarget", "cpc", "id = 1", "");
  // Id 3 is already on the target and its old values are replaced, while id 1 was inserted by the
  // call before. Id 2 was never asked for and must not appear.
  p->CopyTableDataBetweenDBSchema("wyvtarget", "cpc", "id = 3", "");
  EXPECT_EQ(OnTarget("select id, name, note, n from cpc order by id"),
            (Rows{{"1", "", "<null>", "<null>"}, {"3", "<null>", "", "0"}}));
  const char* drop = "drop table vlxdef_tstruct; drop table cpb; drop table cpc;";
  Run(drop);
  OnTarget(drop);
}

// Runs each test once for each value, so the same expectations must hold on both servers.
INSTANTIATE_TEST_SUITE_P(Dialects, CopiesDb, ::testing::Values("pg", "mariadb"));

}  // namespace
