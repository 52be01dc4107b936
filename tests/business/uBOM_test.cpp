// Bills of materials through the evaluator's "explodebom" and "preparebom" on
// the real PostgreSQL and MariaDB: the tree walk with components that have no
// BOM of their own, cycles, missing settings, a failing step, revisions
// pushed into their parents, and the versions in force on a date.
#include "uBizDb.h"

namespace {

const char* kCols =
    "(bomid decimal(10), orderno decimal(10), parentid decimal(10), childid decimal(10), "
    "levelno decimal(5), parentqty decimal(12,3), childqty decimal(12,3), effectivedate date, "
    "rstatus varchar(1), hasbom varchar(1)";

// The settings document of the tests: the component lines of a parent come
// from bomsrc, numbered on from the order counter; revisions add nothing of
// their own, so a revision only pushes the revised tree into its parents.
const char* kSettings =
    "<root><xbom>"
    "<createbom>select cast(:prmbomid as decimal(10)) as bomid, cast(:prmorderno as decimal(10)) + "
    "row_number() over (order by s.seq) as orderno, s.parentid, s.childid, cast(:prmlevelno as "
    "decimal(5)) as levelno, 1 as parentqty, s.qty as childqty, cast(null as date) as effectivedate, "
    "cast(null as char(1)) as rstatus, case when exists (select 1 from bomsrc b where b.parentid = "
    "s.childid) then 'T' else 'F' end as hasbom from bomsrc s where s.parentid = :prmparentid</createbom>"
    "<revisemod>select * from bomtree where 1=0 and bomid = :parentid</revisemod>"
    "<revisecount>select * from bomtree where 1=0 and bomid = :parentid</revisecount>"
    "<revisenew>select * from bomtree where 1=0 and bomid = :parentid and orderno = :rno</revisenew>"
    "</xbom></root>";

class Bom : public wyvtest::BizDb {
 protected:
  void SetUp() override {
    BizDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Sql(std::string("create table bomtree ") + kCols + ")");
    Sql(std::string("create table bomtemp ") + kCols + ")");
    Sql(std::string("create table wtab ") + kCols + ", connectno decimal(5))");
    Sql("create table createbom (itemid decimal(10), bomaction varchar(10))");
    Sql("create table applyrevisions (bomid decimal(10), parentid decimal(10))");
    Sql("create table bomsrc (seq decimal(5), parentid decimal(10), childid decimal(10), qty decimal(12,3))");
    Sql("create table bomitems (itemid decimal(10))");
    Settings(kSettings);
    gf().SesCount = 7;
  }
  void Settings(const std::string& xml) {
    e_->BOMSettingsDocument = [xml] {
      auto d = std::make_shared<pugi::xml_document>();
      d->load_string(xml.c_str());
      return d;
    };
  }
  // "child@order/level" of a BOM's lines, in order.
  std::vector<std::string> Tree(const std::string& bom, const std::string& table = "bomtree",
                                const std::string& extra = "") {
    return Column("select " + Concat() + " from " + table + " where bomid = " + bom + extra +
                  " order by orderno, childid");
  }
  std::string Concat() const {
    const char* parts = "cast(cast(childid as decimal(10)) as char(12)), '@', cast(cast(orderno as decimal(10)) as "
                        "char(12)), '/', cast(cast(levelno as decimal(5)) as char(8))";
    return Pg() ? std::string("replace(concat(") + parts + "), ' ', '')" : std::string("concat(") + parts + ")";
  }
  void Line(int bom, int order, int parent, int child, int level, const std::string& date = "null",
            const std::string& status = "null") {
    Sql("insert into bomtree values (" + std::to_string(bom) + "," + std::to_string(order) + "," +
        std::to_string(parent) + "," + std::to_string(child) + "," + std::to_string(level) + ",1,1," +
        date + "," + status + ",'F')");
  }
};

TEST_P(Bom, ExplodeWalksPastComponentsWithoutABomOfTheirOwn) {
  Sql("insert into bomsrc values (1,100,200,1),(2,100,300,1),(3,100,400,1),(4,200,210,2),(5,400,410,3)");
  Line(100, 1, 100, 999, 1);  // an old tree goes
  Sql("insert into createbom values (100, 'NEW')");
  EXPECT_EQ(Call("explodebom"), "");
  EXPECT_EQ(Tree("100"), (std::vector<std::string>{"200@1/1", "210@2/2", "300@3/1", "400@4/1", "410@5/2"}));
  EXPECT_TRUE(Column("select itemid from createbom").empty());
  EXPECT_EQ(e_->BOM, nullptr);
  EXPECT_FALSE(m_->InTransaction());
}

TEST_P(Bom, ACycleKeepsWhatWasWrittenAndEndsTheQueueRow) {
  Sql("insert into bomsrc values (1,500,510,1),(2,510,500,1)");
  Sql("insert into createbom values (500, 'new')");
  TakeTrace();
  EXPECT_EQ(Call("explodebom"), "");
  EXPECT_NE(TakeTrace().find("Cyclic reference encountered in BOMTree. Parent Id 500"), std::string::npos);
  EXPECT_EQ(Tree("500"), (std::vector<std::string>{"510@1/1", "500@2/2"}));
  EXPECT_TRUE(Column("select itemid from createbom").empty());
}

TEST_P(Bom, MissingNodeFailingStepAndMissingDocument) {
  Line(100, 1, 100, 200, 1);
  Sql("insert into createbom values (100, 'new')");
  // A failing statement leaves the old tree and the queue row.
  Settings("<root><xbom><createbom>select * from nosuchtable where x = :prmparentid</createbom></xbom></root>");
  EXPECT_EQ(Call("explodebom"), "");
  EXPECT_EQ(Tree("100"), (std::vector<std::string>{"200@1/1"}));
  EXPECT_EQ(Column("select itemid from createbom").size(), 1u);
  EXPECT_FALSE(m_->InTransaction());
  EXPECT_EQ(e_->BOM, nullptr);
  // No settings document: the queue stays as it is.
  e_->BOMSettingsDocument = nullptr;
  TakeTrace();
  EXPECT_EQ(Call("explodebom"), "");
  EXPECT_NE(TakeTrace().find("BOM settings document not found"), std::string::npos);
  EXPECT_EQ(Column("select itemid from createbom").size(), 1u);
  // A document without the node: a notice, and the queue row goes.
  Settings("<root><xbom/></root>");
  EXPECT_EQ(Call("explodebom"), "");
  EXPECT_NE(TakeTrace().find("Unable to find the createbom node in xbom Node"), std::string::npos);
  EXPECT_TRUE(Column("select itemid from createbom").empty());
  // An empty queue needs no document at all.
  e_->BOMSettingsDocument = nullptr;
  EXPECT_EQ(Call("explodebom"), "");
  EXPECT_EQ(TakeTrace().find("BOM settings document not found"), std::string::npos);
}

TEST_P(Bom, ARevisionReplacesEveryCopyWithoutGapOrOverlap) {
  // Parent 100 holds 200 (with two lines of its own) between 150 and 300.
  Line(100, 1, 100, 150, 1);
  Line(100, 2, 100, 200, 1);
  Line(100, 3, 200, 210, 2);
  Line(100, 4, 200, 220, 2);
  Line(100, 5, 100, 300, 1);
  // Shorter: 200 now has one line.
  Line(200, 1, 200, 230, 1);
  Sql("insert into createbom values (200, 'revise')");
  EXPECT_EQ(Call("explodebom"), "");
  EXPECT_EQ(Tree("100"), (std::vector<std::string>{"150@1/1", "200@2/1", "230@3/2", "300@4/1"}));
  // Longer: three lines.
  Sql("delete from bomtree where bomid = 200");
  Line(200, 1, 200, 230, 1);
  Line(200, 2, 230, 231, 2);
  Line(200, 3, 200, 240, 1);
  Sql("insert into createbom values (200, 'revise')");
  EXPECT_EQ(Call("explodebom"), "");
  EXPECT_EQ(Tree("100"),
            (std::vector<std::string>{"150@1/1", "200@2/1", "230@3/2", "231@4/3", "240@5/2", "300@6/1"}));
}

TEST_P(Bom, ARevisionOfTheLastLineRemovesItsOldCopyToTheEnd) {
  Line(100, 1, 100, 150, 1);
  Line(100, 2, 100, 200, 1);
  Line(100, 3, 200, 210, 2);
  Line(100, 4, 210, 211, 3);
  Line(200, 1, 200, 230, 1);
  Sql("insert into createbom values (200, 'x')");
  EXPECT_EQ(Call("explodebom"), "");
  EXPECT_EQ(Tree("100"), (std::vector<std::string>{"150@1/1", "200@2/1", "230@3/2"}));
}

TEST_P(Bom, PrepareKeepsTheVersionsInForceOnTheDate) {
  const std::string d = Pg() ? "date " : "date ";
  Line(100, 1, 100, 200, 1, d + "'2024-01-01'");
  Line(100, 1, 100, 200, 1, d + "'2024-03-01'");
  Line(100, 1, 100, 200, 1, d + "'2024-06-01'");
  Line(100, 2, 200, 210, 2, d + "'2024-01-01'");
  Line(100, 3, 100, 300, 1, d + "'2024-02-01'", "'d'");
  Line(100, 4, 300, 310, 2, d + "'2024-01-01'");
  const std::vector<std::string> kept{"100@1/1", "200@2/2", "210@3/3"};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Call("preparebom", {"wtab", "100", "15/04/2024"}), "");
    EXPECT_EQ(Tree("100", "wtab", " and connectno = 7"), kept) << "round " << round;
  }
  EXPECT_EQ(Column("select cast(effectivedate as char(10)) from wtab where childid = 200").at(0), "2024-03-01");
  // A SELECT, in capitals after blanks, lists the items.
  Line(101, 1, 101, 500, 1);
  Sql("insert into bomitems values (100), (101)");
  EXPECT_EQ(Call("preparebom", {"wtab", "  SELECT itemid from bomitems", "15/04/2024"}), "");
  EXPECT_EQ(Tree("101", "wtab"), (std::vector<std::string>{"101@1/1", "500@2/2"}));
  EXPECT_EQ(Tree("100", "wtab"), kept);
  // Inside a caller's transaction the copy ends nothing (MariaDB commits at
  // DDL, not at a temporary table's): the rollback takes everything back.
  m_->StartTransaction("wyvtest");
  Sql("delete from wtab");
  EXPECT_EQ(Call("preparebom", {"wtab", "100", "15/04/2024"}), "");
  EXPECT_EQ(Tree("100", "wtab", " and connectno = 7"), kept);
  Sql("insert into wtab (bomid, orderno, connectno) values (999, 1, 7)");
  EXPECT_TRUE(m_->InTransaction());
  m_->RollBack("wyvtest");
  EXPECT_TRUE(Column("select bomid from wtab where bomid = 999").empty());
  EXPECT_EQ(Tree("101", "wtab"), (std::vector<std::string>{"101@1/1", "500@2/2"}));
}

TEST_P(Bom, PrepareRefusesBadTablesAndStatementsBeforeWritingAnything) {
  Line(100, 1, 100, 200, 1);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"wtab;x", "100", "15/04/2024"},
           {"nosuchtable", "100", "15/04/2024"},
           {"wtab", "select 1; delete from bomtree", "15/04/2024"},
           {"wtab", "select itemid into x from bomitems", "15/04/2024"},
           {"wtab", "abc", "15/04/2024"}})
    EXPECT_EQ(Call("preparebom", args), "") << args[0] << " " << args[1];
  // A value a request set is an item id, never a statement.
  e_->RegisterRequestVar("item", "c", "select 100");
  EXPECT_EQ(Call("preparebom", {"wtab", "select 100", "15/04/2024"}), "");
  EXPECT_TRUE(Column("select bomid from wtab").empty());
  EXPECT_EQ(Column("select bomid from bomtree").size(), 1u);
  EXPECT_EQ(e_->BOM, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Engines, Bom, ::testing::Values("pg", "my"), wyvtest::EngineName);

}  // namespace
