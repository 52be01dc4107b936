// Saving and loading a transaction on both servers: record ids, links,
// bookkeeping columns, the edit of a stored transaction and child links.
#include <functional>
#include <set>

#include "business/UMarvoEVAL.h"
#include "storedb.h"

namespace {

using storetest::StoreDb;

// The ids held in memory are checked before EndSave, and the stored rows are then read back by
// plain SQL, so the check of the columns does not depend on the store's own load.
TEST_P(StoreDb, NewTransactionIsStoredWithIdsAndLinks) {
  st = NewStore();
  FillNew(*st);
  const std::string name = m->Connection->ConnectionName;
  // StoreTrans is called inside a transaction that the caller opens and commits, so this test does
  // both itself, under the connection's name.
  m->StartTransaction(name);
  st->StoreTrans();
  m->Commit(name);
  const double id = st->LastSavedRecordId;
  // An ASSERT, because the id goes into the text of the queries below and they would mean nothing
  // without it.
  ASSERT_GT(id, 0);
  EXPECT_TRUE(st->NewTrans);
  ASSERT_EQ(st->RecordIdList.size(), 7u) << "1 + 3 + 2 records and the second header frame";
  EXPECT_EQ(st->GetParentDocId(4, 1), id) << "the second header frame shares the header's record";
  std::set<double> ids;
  for (const auto& r : st->RecordIdList) ids.insert(r.RecordId);
  // Seven entries give six ids: one header, three grid rows and two batches have their own, and
  // the entry of frame 4 repeats the header's.
  EXPECT_EQ(ids.size(), 6u) << "distinct record ids";
  // EndSave sets the primary id back to 0, which is why the id was copied from LastSavedRecordId
  // first. The list behind GetParentDocId is still readable afterwards and is used again below.
  st->EndSave();
  EXPECT_EQ(st->GetPrimaryTableId(), 0) << "a new transaction ends with no primary id";

  const std::string sid = RecordIdText(id);
  storetest::Rows h = Q("select docno, remarks, sman, createdby, username, siteno, cancel, app_desc, "
                        "app_level, sourceid from S.sorder where sorderid = " + sid);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0], (std::vector<std::string>{"D1", "A", "Sam", "admin", "admin", "7", "F", "1", "1", "0"}));
  storetest::Rows d = Q("select sorderdetrow, item, sorderid, amount from S.sorderdet order by sorderdetrow");
  ASSERT_EQ(d.size(), 3u);
  // Grid rows are numbered from 1 without gaps, and each carries the header's id in sorderid as
  // its link.
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(d[r][0], std::to_string(r + 1));
    EXPECT_EQ(d[r][2], sid);
  }
  // The database column gives two decimals, so the value appears here as 20.50, while a loaded
  // store gives the same amount as 20.5.
  EXPECT_EQ(d[1][3], "20.50");
  // Both batches belong to grid row 2. Each must therefore hold that row's record id in
  // parentrecordid, its number 2 in parentrow and the header's id in sorderid.
  const std::string row2 = RecordIdText(st->GetParentDocId(2, 2));
  storetest::Rows b = Q("select parentrecordid, parentrow, sorderid from S.sorderbat order by batchno");
  ASSERT_EQ(b.size(), 2u);
  for (const auto& r : b) EXPECT_EQ(r, (std::vector<std::string>{row2, "2", sid}));
}

TEST_P(StoreDb, LoadGivesEveryValueBack) {
  st = NewStore();
  const double id = SaveNew(*st);
  // ParentRowDefined is tried empty and as "t". Both settings must place the sub-rows under the
  // same parent row, so the whole set of checks runs for each on a fresh store.
  for (const char* defined : {"", "t"}) {
    auto l = NewStore();
    l->ParentRowDefined = defined;
    l->LoadTrans(id);
    EXPECT_TRUE(l->EntryDocLoaded);
    EXPECT_EQ(l->GetPrimaryTableId(), id);
    EXPECT_EQ(l->ChildDoc, "F");
    EXPECT_EQ(l->GetFieldValue("qty", 1), "2.5");
    EXPECT_EQ(l->GetFieldValue("rate", 1), "5");
    EXPECT_EQ(l->GetFieldValue("amount", 2), "20.5");
    EXPECT_EQ(l->GetFieldValue("remarks", 1), "A");
    EXPECT_EQ(l->GetFieldValue("sman", 1), "Sam");
    EXPECT_EQ(l->GetFieldValue("batchno", 2), "B2");
    for (const auto& e : l->FieldList()) {
      // A value that was just loaded shows no difference from its OldValue, whichever frame it is
      // in.
      EXPECT_EQ(e.OldValue, e.Value) << e.FieldName;
      // Fields without a table have no record of their own, so the check for a record id leaves
      // them out.
      if (!e.TableName.empty()) EXPECT_GT(e.RecordId, 0) << e.FieldName;
    }
    // Rows expected in frames 1 to 4: one header, three grid rows, two batches and the second
    // header frame.
    const int want[] = {1, 3, 2, 1};
    for (int f = 1; f <= 4; ++f) EXPECT_EQ(l->RowCount(f), want[f - 1]) << "frame " << f << defined;
    for (int r = 1; r <= 2; ++r) {
      int k = l->GetFieldIndex("batchno", r);
      // GetFieldIndex answers a negative number when there is no such entry, so the index is
      // checked before it is used on the list.
      ASSERT_GE(k, 0);
      EXPECT_EQ(l->FieldList()[k].ParentRowNo, 2) << "sub-row " << r << " parentrow '" << defined << "'";
    }
    // If docno had no entry the expression gives 0, which fails the comparison with id instead of
    // indexing the list with a negative number.
    EXPECT_EQ(l->GetFieldIndex("docno", 1) >= 0 ? l->FieldList()[l->GetFieldIndex("docno", 1)].RecordId : 0, id);
    // One and the same statement must both select the row column and order by it; finding the two
    // texts in different statements does not count.
    bool grid = false;
    for (const auto& sql : l->LoadSqls)
      if (sql.find(",a.sorderdetrow") != std::string::npos &&
          sql.find(" Order by sorderdetrow") != std::string::npos)
        grid = true;
    EXPECT_TRUE(grid);
  }
}

// In service mode a load logs its grid rows as inserted, each once and in
// order; under quickload a row is logged by its first field with a value.
TEST_P(StoreDb, LoadLogsEachGridRowOnce) {
  st = NewStore();
  FillNew(*st);
  // Row 2 loses its item, so under quickload it has to be logged by a later field such as qty.
  // Without this the first field of every row would do and the case would not be tried.
  st->SubmitValue("item", 2, "", "", 0, 0, 0);
  const double id = SaveAndEnd(*st, *m);
  // Switched on only after the save, so that just the loads below run in service mode.
  m->gf->IsService = true;
  for (const bool quick : {false, true}) {
    sd->quickload = quick;
    auto l = NewStore();
    l->LoadTrans(id);
    // An entry is the letter i, the row number and a comma, so three grid rows logged once and in
    // order read "i1,i2,i3,".
    EXPECT_EQ(l->ins_del_rows.Values("DC2"), "i1,i2,i3,") << "quickload " << quick;
    EXPECT_EQ(l->ins_del_rows.Values("DC3"), "i1,i2,") << "quickload " << quick;
    EXPECT_EQ(l->GetFieldValue("item", 2), "");
    EXPECT_EQ(l->GetFieldValue("qty", 2), "1");
  }
  // The flag sits on the definition that the fixture's stores share, not on one store, so it is
  // put back.
  sd->quickload = false;
}

// No-save fields get an entry in every loaded row of their frame, in the
// list's order; an "old" twin reads the loaded value of its field.
TEST_P(StoreDb, LoadedNoSaveFieldsFollowTheirRows) {
  st = NewStore();
  // Saved with the plain definition. The extra fields are added only to the definition text used
  // for loading, so the tables have no column for them.
  const double id = SaveNew(*st);
  const std::string grid = "<note cat=\"field\"><a2>Note</a2><xml_datatype>Character</xml_datatype><a9></a9><a17>6</a17></note>";
  const std::string twin = "<oldqty cat=\"field\"><a2>Old qty</a2><xml_datatype>Numeric</xml_datatype><a9></a9><a17>7</a17></oldqty>";
  const std::string sub = "<bnote cat=\"field\"><a2>Batch note</a2><xml_datatype>Character</xml_datatype><a9></a9><a17>3</a17></bnote>";
  for (const bool withTwin : {false, true}) {
    std::string x = storetest::StructText(schema);
    const std::string afterStkid = "</stkid>", afterBqty = "</bqty>";
    // Placing the text right after stkid puts the new fields among those of the grid.
    x.insert(x.find(afterStkid) + afterStkid.size(), grid + (withTwin ? twin : std::string()));
    // The position is searched again because the first insertion has moved everything behind it.
    // This field lands among those of the sub-grid.
    x.insert(x.find(afterBqty) + afterBqty.size(), sub);
    // Declared before the store that uses it, so that the definition is destroyed after that
    // store.
    auto s2 = std::make_unique<TStructDef>(prov.get(), "sorder", "Sales order", "", x);
    auto l = NewStore(s2.get());
    l->LoadTrans(id);
    const auto& list = l->FieldList();
    // If no neighbouring pair is out of order, the whole list is sorted by CompareFieldRecs.
    for (std::size_t k = 1; k < list.size(); ++k)
      EXPECT_LE(TStoreData::CompareFieldRecs(list[k - 1], list[k]), 0) << k << " twin " << withTwin;
    for (int r = 1; r <= 3; ++r) {
      const int k = l->GetFieldIndex("note", r);
      ASSERT_GE(k, 0) << r;
      EXPECT_EQ(list[k].Value, "");
      // The twin shows in each row what qty was loaded with, for example 2.5 in row 1.
      if (withTwin) EXPECT_EQ(l->GetFieldValue("oldqty", r), l->GetFieldValue("qty", r)) << r;
    }
    // The grid has three rows, so a fourth must not appear just because a no-save field was added.
    EXPECT_LT(l->GetFieldIndex("note", 4), 0);
    for (int r = 1; r <= 2; ++r) {
      const int k = l->GetFieldIndex("bnote", r);
      ASSERT_GE(k, 0) << r;
      // An entry made for a no-save field needs the same parent row as the stored fields beside
      // it, here grid row 2.
      EXPECT_EQ(list[k].ParentRowNo, 2) << "sub-row " << r;
    }
    EXPECT_GE(l->GetFieldIndex("savectl", 1), 0);
    EXPECT_EQ(l->GetFieldValue("qty", 1), "2.5");
  }
}

TEST_P(StoreDb, EditUpdatesDeletesAndInserts) {
  st = NewStore();
  const double id = SaveNew(*st);
  const std::string created = One("select createdon from S.sorder");
  // The creator is changed behind the store's back to a name that differs from the session's
  // admin. A save that wrote createdby again would then be visible.
  Q("update S.sorder set createdby = 'maker' where sorderid = " + RecordIdText(id));
  auto l = NewStore();
  l->LoadTrans(id);
  // The ids are taken before DeleteRow, since row 3 of the store stands for another record
  // afterwards.
  const double row1 = l->GetParentDocId(2, 1), row2 = l->GetParentDocId(2, 2),
               row3 = l->GetParentDocId(2, 3);
  // Marks the save as an edit of the loaded record; the count of one sorder row below shows that
  // no second header is written.
  l->NewTrans = false;
  l->SubmitValue("qty", 1, "4", "", 0, 0, 0);
  l->DeleteRow(2, 3);
  // The record id of the deleted row is kept under its frame, followed by a comma, at the moment
  // of the deletion and before any save.
  EXPECT_EQ(l->subgrid_del_recid_list.Values("DC2"), RecordIdText(row3) + ",");
  // Row number 3 is used again for new content. The save has to delete the old record and insert
  // another one, not update the old one with the new values.
  l->SubmitValue("item", 3, "N", "", 0, 0, 0);
  l->SubmitValue("qty", 3, "9", "", 0, 0, 0);
  SaveAndEnd(*l, *m);
  EXPECT_FALSE(l->NewTrans);
  storetest::Rows d = Q("select sorderdetid, sorderdetrow, item, qty from S.sorderdet order by sorderdetrow");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0][0], RecordIdText(row1));
  EXPECT_EQ(d[0][3], "4.000");
  // Row 2 was not touched and keeps its record id, as does the changed row 1.
  EXPECT_EQ(d[1][0], RecordIdText(row2));
  EXPECT_NE(d[2][0], RecordIdText(row3)) << "the new row has a new id";
  EXPECT_EQ(d[2][1], "3");
  EXPECT_EQ(d[2][2], "N");
  EXPECT_EQ(One("select count(*) from S.sorderdet where sorderdetid = " + RecordIdText(row3)), "0");
  EXPECT_EQ(One("select count(*) from S.sorder"), "1");
  EXPECT_EQ(One("select createdby from S.sorder"), "maker") << "the stored creator stays";
  EXPECT_EQ(One("select createdon from S.sorder"), created);
}

TEST_P(StoreDb, ChildTransactionLoadsBackBySourceAndMap) {
  // The second map name has a quote and a backslash. MySQL by default treats the backslash as an
  // escape inside a string and PostgreSQL normally does not, so the name must survive both in the
  // write and in the search.
  for (const std::string map : {"map1", "o'x\\"}) {
    auto c = NewStore();
    FillNew(*c);
    const std::string name = m->Connection->ConnectionName;
    m->StartTransaction(name);
    c->StoreChildTrans(map, 77, 5);
    m->Commit(name);
    // The map name applies to the one call and is empty again after it.
    EXPECT_EQ(c->MapName, "");
    auto l = NewStore();
    l->ChildTrans = true;
    // The child is found by map and source id alone. Both children of this test have source id 77,
    // so it is the map that tells them apart, and the primary id below proves that the right one
    // came back.
    l->LoadChildTrans(map, 77);
    EXPECT_TRUE(l->EntryDocLoaded) << map;
    EXPECT_EQ(l->GetFieldValue("docno", 1), "D1") << map;
    EXPECT_EQ(l->GetPrimaryTableId(), c->GetPrimaryTableId()) << map;
    EXPECT_EQ(l->GetPublicSourceId(), 77);
    EXPECT_EQ(l->RowCount(2), 3);
  }
  auto none = NewStore();
  none->ChildTrans = true;
  none->LoadChildTrans("nomap", 77);
  EXPECT_FALSE(none->EntryDocLoaded) << "no child: nothing loaded, no error";
}

TEST_P(StoreDb, FailedLoadsSayWhyAndKeepTheFieldOrder) {
  // The order is read from the shared definition before any load, to compare with after each
  // failure.
  std::vector<std::string> order;
  for (const auto& f : sd->flds) order.push_back(f->FieldName);
  struct Case {
    std::function<void()> setup;
    double id;
    const char* start;
  };
  st = NewStore();
  const double id = SaveNew(*st);
  // The order of the cases matters: the second one drops a column, so the case of the unknown id
  // has to run first, on intact tables.
  const Case cases[] = {
      {[] {}, 12345, "Data stored in sorder is improper. Cannot load transaction"},
      {[this] { Q("alter table S.sorderdet drop column rate"); }, id, "Unable to load. SQL : Select a.sorderdetid"},
  };
  for (const auto& c : cases) {
    c.setup();
    auto l = NewStore();
    try {
      l->LoadTrans(c.id);
      ADD_FAILURE() << c.start;
    } catch (const EDatabaseError& e) {
      // rfind with position 0 finds the text only at the very start, so this compares the
      // beginning of the message and leaves the rest of the SQL open.
      EXPECT_EQ(std::string(e.what()).rfind(c.start, 0), 0u) << e.what();
    }
    std::vector<std::string> now;
    for (const auto& f : sd->flds) now.push_back(f->FieldName);
    EXPECT_EQ(now, order) << "the fields are back in frame order";
  }
}

TEST_P(StoreDb, SourceKeyFieldsShowTheSourceValue) {
  Q("alter table S.sorder add custid numeric(16)");
  Q("create table S.customer (customerid numeric(16), custname varchar(40))");
  Q("insert into S.customer values (42, 'Acme')");
  // Builds a definition with an extra header field custid, whose shown value comes from custname
  // in customer. The argument goes into a16 and names the field that holds the schema of that
  // source table.
  auto with = [&](const std::string& cfield) {
    std::string x = storetest::StructText(schema);
    x = TGeneralFunctions::FindAndReplace(
        x, "<sman cat=",
        "<custid cat=\"field\"><a2>Customer</a2><xml_datatype>Numeric</xml_datatype><a9>sorder</a9>"
        "<a11>True</a11><a12>custname</a12><a15>customer</a15><a16>" + cfield +
        "</a16><a17>9</a17></custid><sman cat=");
    return std::make_unique<TStructDef>(prov.get(), "sorder", "", "", x);
  };
  auto s1 = with("docno");
  st = NewStore(s1.get());
  FillNew(*st);
  st->SubmitValue("docno", 1, schema, "", 0, 0, 0);  // the schema of the source table
  // The shown text and the id are passed separately. The column stores the id 42, and the load
  // must turn it back into "Acme".
  st->SubmitValue("custid", 1, "Acme", "", 42, 0, 0);
  const double id = SaveAndEnd(*st, *m);
  EXPECT_EQ(One("select custid from S.sorder"), "42");
  auto l = NewStore(s1.get());
  l->LoadTrans(id);
  EXPECT_EQ(l->GetFieldValue("custid", 1), "Acme");
  EXPECT_EQ(l->LastIdValue, 42);

  // With "x y" as the schema the lookup reads from x y.CUSTOMER, which is no valid table name, so
  // the load must end in an error that quotes that statement.
  Q("update S.sorder set docno = 'x y'");
  auto bad = NewStore(s1.get());
  try {
    bad->LoadTrans(id);
    ADD_FAILURE() << "a schema that is no name was read";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to load. SQL : Select CUSTNAME from x y.CUSTOMER", 0), 0u)
        << e.what();
  }
}

TEST_P(StoreDb, TracesMaskPasswordsAndSecrets) {
  Q("alter table S.sorder add password varchar(20)");
  std::string x = storetest::StructText(schema);
  // The salesman field is masked through its a21 entry. The password field added next has no such
  // entry and must be masked all the same.
  x = TGeneralFunctions::FindAndReplace(
      x, "<a2>Salesman</a2><xml_datatype>Character</xml_datatype>",
      "<a2>Salesman</a2><xml_datatype>Character</xml_datatype><a21>*</a21>");
  x = TGeneralFunctions::FindAndReplace(
      x, "<sman cat=",
      "<password cat=\"field\"><a2>Password</a2><xml_datatype>Character</xml_datatype><a17>2</a17>"
      "</password><sman cat=");
  TStructDef masked(prov.get(), "sorder", "", "", x);
  std::string trace;
  m->gf->DoDebug.writelog = true;
  m->gf->DoDebug.Msg = [&](std::string_view l) { trace += std::string(l) + "\n"; };
  st = NewStore(&masked);
  FillNew(*st);
  st->SubmitValue("password", 1, "hunter2", "", 0, 0, 0);
  const double id = SaveAndEnd(*st, *m);
  auto l = NewStore(&masked);
  l->LoadTrans(id);
  // The handler holds a reference to the local trace text, so it is replaced before that text goes
  // out of scope.
  m->gf->DoDebug.Msg = [](std::string_view) {};
  m->gf->DoDebug.writelog = false;
  // Masking concerns the trace lines only; the loaded value is the real one.
  EXPECT_EQ(l->GetFieldValue("sman", 1), "Sam");
  EXPECT_NE(trace.find("sman = ****"), std::string::npos) << trace;
  EXPECT_NE(trace.find("password = ****"), std::string::npos);
  EXPECT_EQ(trace.find("= Sam"), std::string::npos) << "the store's own lines";
  EXPECT_EQ(trace.find("hunter2"), std::string::npos);
  EXPECT_NE(trace.find("docno = D1"), std::string::npos) << "other values are traced";
}

TEST_P(StoreDb, EvaluatorWorksOnTheLoadedStore) {
  st = NewStore();
  const double id = SaveNew(*st);
  auto l = NewStore();
  l->LoadTrans(id);
  l->NewTrans = false;
  TMarvoEVAL e(nullptr, *m);
  e.SetStoreData(l.get());
  // Copies the arguments into the fixed parameter array and passes their number along, then gives
  // back the result text.
  auto call = [&](const std::string& name, std::vector<std::string> args) {
    TEvalParams p{};
    for (std::size_t i = 0; i < args.size(); ++i) p[i] = args[i];
    std::string r;
    e.CallFunction(name, p, static_cast<int>(args.size()), r);
    return r;
  };
  // The three grid amounts add up to 60.5, of which row 2 gives 20.5.
  EXPECT_EQ(call("total", {"amount"}), "60.5");
  EXPECT_EQ(call("getvalue", {"qty", "1"}), "2.5");
  EXPECT_EQ(call("getrowcount", {"qty"}), "3");
  e.WorkOnStoreData = true;
  EXPECT_EQ(call("setvalue", {"qty", "2", "7"}), "T");
  SaveAndEnd(*l, *m);
  EXPECT_EQ(One("select qty from S.sorderdet where sorderdetrow = 2"), "7.000");
  // After the save the old value of the row is the saved 7, no longer the value it was loaded
  // with.
  EXPECT_EQ(call("getold", {"qty", "2"}), "7");
}

// Each test runs once per server, and the parameter doubles as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Engines, StoreDb, ::testing::Values("pg", "my"),
                         [](const auto& i) { return i.param; });

}  // namespace
