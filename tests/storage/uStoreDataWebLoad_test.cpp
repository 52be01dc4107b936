// The load for web clients on both servers: whole rows per table in frame
// order, values registered in the evaluator, grid order, number text, rows
// of the sub-form and the frames of calculated fields.
#include "business/UMarvoEVAL.h"
#include "expr/UParse.h"
#include "storedb.h"

namespace {

using storetest::Rows;
using storetest::StoreDb;

// Adds the web load to the store fixture. The store keeps a plain pointer to its evaluator, so the
// fixture owns that evaluator and keeps it until the next load or the end of the test.
class StoreWebLoad : public StoreDb {
 protected:
  std::unique_ptr<TStoreData> WebLoaded(double id) {
    auto l = NewStore();
    // Each call replaces the evaluator of the load before, so its variables have to be read before
    // the next load.
    parser = std::make_unique<TEVAL>(prov.get(), *m->gf);
    l->Parser = parser.get();
    l->LoadTransForWeb(id);
    return l;
  }
  // Builds the column names from the table name, for example sorderdetid and sorderdetrow, and
  // gives the id as text, ready for use in SQL.
  std::string RowId(const char* table, int row) {
    return One(std::string("select ") + table + "id from S." + table + " where " + table + "row = " +
               std::to_string(row));
  }
  // total({amount}) of the business evaluator on the store.
  std::string TotalAmount(TStoreData& s) {
    TMarvoEVAL e(nullptr, *m);
    e.SetStoreData(&s);
    TEvalParams p{};
    p[0] = "amount";
    std::string r;
    e.CallFunction("total", p, 1, r);
    return r;
  }
  std::unique_ptr<TEVAL> parser;
};

TEST_P(StoreWebLoad, LoadsEveryFrameFromItsTableOnce) {
  st = NewStore();
  const double id = SaveNew(*st);
  Q("update S.sorderdet set rate = 12.50 where sorderdetrow = 1");
  Q("update S.sorderdet set amount = null where sorderdetrow = 3");
  // The grid comes in the order of its row column, not of its ids.
  Q("update S.sorderdet set sorderdetrow = 4 - sorderdetrow");
  // The update above turned rows 1, 2, 3 into 3, 2, 1. The record saved first, with item A and
  // rate 12.5, is now row 3, and the one with the empty amount is row 1.
  auto l = WebLoaded(id);
  int fromSorder = 0;
  for (const auto& sql : l->LoadSqls) {
    EXPECT_EQ(sql.rfind("Select a.* ", 0), 0u) << sql;
    // The blank and alias after the name keep the sorderdet and sorderbat tables out of the count.
    fromSorder += sql.find(".sorder a") != std::string::npos;
  }
  EXPECT_EQ(fromSorder, 1) << "two frames on one table: one select";
  EXPECT_EQ(l->GetFieldValue("sman", 1), "Sam");
  // The salesman belongs to frame 4, which is filled from the same select as frame 1 but keeps its
  // own frame number.
  EXPECT_EQ(l->FieldList()[l->GetFieldIndex("sman", 1)].FrameNo, 4);
  EXPECT_EQ(l->GetFieldValue("item", 1), "C");
  EXPECT_EQ(l->GetFieldValue("item", 3), "A");
  EXPECT_EQ(l->GetFieldValue("rate", 3), "12.5");
  EXPECT_EQ(l->GetFieldValue("amount", 1), "0") << "an empty number";
  EXPECT_EQ(l->GetFieldValue("docno", 1), "D1");
  EXPECT_EQ(l->GetParentDocId(2, 1), wyv::StrToFloat(RowId("sorderdet", 1)));
  EXPECT_EQ(l->GetPrimaryTableId(), id);
  EXPECT_EQ(l->LastSavedRecordId, id);
  // Each field under its type letter, with the value of the last row.
  struct Var {
    const char* name;
    const char* type;
    const char* value;
  } vars[] = {{"item", "c", "A"}, {"qty", "n", "2.5"}, {"docno", "c", "D1"}, {"orderdate", "d", nullptr}};
  for (const Var& v : vars) {
    const int i = parser->VarIndex(v.name);
    ASSERT_GE(i, 0) << v.name;
    EXPECT_EQ(parser->VarType(i), v.type) << v.name;
    // The variables hold what was registered last, so the grid fields show row 3: item A and
    // quantity 2.5. The date has no expected text and only its type is checked.
    if (v.value) EXPECT_EQ(parser->VarValue(i), v.value) << v.name;
  }
  // RowCountForWeb gives 1 for each frame here, even for the grid with three rows.
  for (int f = 1; f <= 4; ++f) EXPECT_EQ(l->RowCountForWeb(f), 1) << f;
  for (auto& e : l->FieldList())
    if (e.FrameNo == 3) e.RowNo = -1;
  EXPECT_EQ(l->RowCountForWeb(3), 0) << "every row deleted";
  // The evaluator works on the web-loaded store too.
  EXPECT_EQ(TotalAmount(*WebLoaded(id)), "30.5") << "the empty amount adds nothing";
}

TEST_P(StoreWebLoad, FrameWithoutRowsAndCalculatedFields) {
  // The definition is changed before the store is made, so both the save and the load see amount
  // as a calculated field.
  sd->GetField("amount")->ModeofEntry = "calculate";
  sd->GetField("amount")->cexp = "qty*rate";
  st = NewStore();
  FillNew(*st);
  for (auto& e : st->FieldList())
    if (e.FrameNo == 3) e.RowNo = -1;  // no batches
  const double id = SaveAndEnd(*st, *m);
  auto l = WebLoaded(id);
  // Frame 2 has one calculated field and is listed once, by its number as text.
  EXPECT_EQ(l->NoSaveFldDcs.Count(), 1);
  EXPECT_EQ(l->NoSaveFldDcs.IndexOf("2"), 0);
  bool entry = false;
  for (const auto& e : l->RecordIdList) entry |= e.FrameNo == 3 && e.RowNo == 1;
  EXPECT_TRUE(entry) << "a frame without rows has its row-1 entry";
  // The row-1 entry only holds the place of the frame and does not count as a row.
  EXPECT_EQ(l->RowCountForWeb(3), 0);
  EXPECT_EQ(TotalAmount(*l), "60.5");
}

TEST_P(StoreWebLoad, SubFormRowsByParentRecord) {
  st = NewStore();
  const double id = SaveNew(*st);
  // Without the parentrow column the load has to work out each batch's parent row from
  // parentrecordid.
  Q("alter table S.sorderbat drop column parentrow");
  const std::string g1 = RowId("sorderdet", 1), g2 = RowId("sorderdet", 2);
  Q("insert into S.sorderbat (sorderbatid, sorderid, parentrecordid, sorderbatrow, batchno, bqty) values (9, " +
    RecordIdText(id) + ", " + g2 + ", 3, 'B3', 1)");
  // The third batch stays under grid row 2. Parents 1, 1, 2 rise with the batch rows and load;
  // parents 2, 1, 2 go back to an earlier grid row, which raises the order error.
  struct Case {
    const char *p1, *p2;
    std::vector<int> parents;  // nothing: the order error
  } cases[] = {{g1.c_str(), g1.c_str(), {1, 1, 2}}, {g2.c_str(), g1.c_str(), {}}};
  for (const Case& c : cases) {
    Q(std::string("update S.sorderbat set parentrecordid = ") + c.p1 + " where sorderbatrow = 1");
    Q(std::string("update S.sorderbat set parentrecordid = ") + c.p2 + " where sorderbatrow = 2");
    if (c.parents.empty()) {
      try {
        WebLoaded(id);
        ADD_FAILURE() << "loaded";
      } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Improper RowOrder in Sub form, Frame No 3");
      }
      continue;
    }
    auto l = WebLoaded(id);
    std::vector<int> got;
    for (int r = 1; r <= 3; ++r) got.push_back(l->FieldList()[l->GetFieldIndex("batchno", r)].ParentRowNo);
    EXPECT_EQ(got, c.parents);
  }
}

TEST_P(StoreWebLoad, UnassignedParserRaisesBeforeAnythingIsCleared) {
  st = NewStore();
  // The store is filled first so that there are entries that a clearing would remove; the parser
  // is left unassigned on purpose.
  FillNew(*st);
  const std::size_t n = st->FieldList().size();
  try {
    st->LoadTransForWeb(1);
    FAIL() << "loaded";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parser not assigned for web load");
  }
  // The same number of entries shows that the check comes before the store is emptied.
  EXPECT_EQ(st->FieldList().size(), n);
}

// The derived fixture is a test suite of its own in GoogleTest, so it needs its own list of
// servers.
INSTANTIATE_TEST_SUITE_P(Engines, StoreWebLoad, ::testing::Values("pg", "my"),
                         [](const auto& i) { return i.param; });

}  // namespace
