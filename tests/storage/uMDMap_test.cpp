// Posting maps on both servers: reading the mdmap nodes, collecting the
// postings of saves, edits, row deletes, deletes and cancels, and writing
// them into the master table stock.
#include <array>
#include <thread>

#include "storage/uMDMap.h"
#include "storedb.h"

namespace {

using storetest::StoreDb;

// A field-map node: target column, detail field, operation.
std::string FieldMap(const std::string& id, const std::string& table, const std::string& col,
                     const std::string& detail, const std::string& op, const std::string& extra = "") {
  // The key is fixed: a posting finds its master row where itemcode equals the detail field item.
  // The extra text goes in as raw markup before the closing tag, so a caller can append further
  // nodes such as a11 or a17.
  return "<" + id + " cat=\"mdmap\"><a16>False</a16><a3>sorder</a3><a4>" + col + "</a4><a5>" + detail +
         "</a5><a6>itemcode</a6><a7>item</a7><a8>" + table + "</a8><a9>" + op + "</a9>" + extra + "</" +
         id + ">";
}

// Builds the script form of a map: the lines become l1, l2 and so on under a15, and the transid,
// table and key are given as name=value lines rather than in nodes of their own. a16 is inserted
// as ready markup, so the caller passes the whole node and not just its value.
std::string ScriptMap(const std::string& id, const std::vector<std::string>& lines,
                      const std::string& a16 = "") {
  std::string x = "<" + id + " cat=\"mdmap\">" + a16 + "<a15>";
  int k = 0;
  for (const auto& l : lines) {
    const std::string tag = "l" + std::to_string(++k);
    x += "<" + tag + ">" + l + "</" + tag + ">";
  }
  return x + "</a15></" + id + ">";
}

// Fixture for the posting maps. A test calls Maps() first, then Stock() for the master rows, then
// Store() and Post(). Stores hold plain pointers to msd and map, and Maps() replaces both, so a
// store built earlier must not be used for another save after a second Maps() call.
class StoreMaps : public StoreDb {
 protected:
  void SetUp() override {
    StoreDb::SetUp();
    // GTEST_SKIP and FAIL in the base SetUp return from that function only, so without this check
    // the next line would use a manager that was not created.
    if (IsSkipped() || HasFailure()) return;
    // Debug messages are gathered here because LoadDef reports a rejected node through them; the
    // tests search the text for its wording.
    m->gf->DoDebug.Msg = [this](std::string_view s) { trace += std::string(s) + "\n"; };
  }
  // The standard structure with these mdmap nodes, and its maps.
  void Maps(const std::string& nodes) {
    std::string x = storetest::StructText(schema);
    // The nodes go just inside the closing tag of the structure. The search text includes the
    // newline, so the fixture's last tag has to be followed by one.
    x = TGeneralFunctions::FindAndReplace(x, "</sorder>\n", nodes + "</sorder>\n");
    msd = std::make_unique<TStructDef>(prov.get(), "sorder", "", "", x);
    map = std::make_unique<TMDMap>();
    map->LoadDef(msd.get());
  }
  // Four operations on one stock row: qty adds up, trancount counts rows (Inc needs no detail
  // field), maxrate keeps the highest rate and lastdoc takes the latest docno.
  std::string StockMaps() {
    const std::string t = schema + ".stock";
    return FieldMap("md1", t, "qty", "qty", "Add") + FieldMap("md2", t, "trancount", "", "Inc") +
           FieldMap("md3", t, "maxrate", "rate", "Highest") + FieldMap("md4", t, "lastdoc", "docno", "Replace");
  }
  // Inserts one master row directly. The numbers are spliced in as SQL literals, and parents fills
  // the three mparent columns at once: "10, 4, 0" names the rows with stockid 10 and 4 as parents.
  // The id matters just to maps keyed on stockid, so other tests leave it 0.
  void Stock(const std::string& item, const std::string& qty = "0", const std::string& tran = "0",
             const std::string& maxrate = "0", int id = 0, const std::string& parents = "0, 0, 0") {
    Q("insert into S.stock (stockid, itemcode, qty, trancount, maxrate, lastdoc, mparent1, mparent2, mparent3) "
      "values (" + std::to_string(id) + ", '" + item + "', " + qty + ", " + tran + ", " + maxrate + ", '', " +
      parents + ")");
  }
  std::vector<std::string> StockRow(const std::string& item) {
    auto r = Q("select qty, trancount, maxrate, lastdoc from S.stock where itemcode = '" + item + "'");
    return r.empty() ? std::vector<std::string>{"<none>"} : r[0];
  }
  // A store on the mapped structure with grid rows (item, qty, rate).
  std::unique_ptr<TStoreData> Store(const std::vector<std::array<std::string, 3>>& rows) {
    auto s = NewStore(msd.get());
    s->MDMap = map.get();
    s->NewTrans = true;
    s->SubmitValue("docno", 1, "D1", "", 0, 0, 0);
    int r = 0;
    for (const auto& row : rows) {
      // Grid row numbers start at 1.
      ++r;
      s->SubmitValue("item", r, row[0], "", 0, 0, 0);
      s->SubmitValue("qty", r, row[1], "", 0, 0, 0);
      s->SubmitValue("rate", r, row[2], "", 0, 0, 0);
    }
    return s;
  }
  // Save, post and end in one transaction.
  double Post(TStoreData& s) {
    const std::string name = m->Connection->ConnectionName;
    m->StartTransaction(name);
    // StoreTrans collects the postings into the map and DoUpdate writes them, so both run before
    // the commit and the record and its stock changes land together. There is no rollback here, so
    // this helper is for saves that are expected to succeed.
    s.StoreTrans();
    map->DoUpdate();
    m->Commit(name);
    // The id is read before EndSave, which closes the save.
    const double id = s.LastSavedRecordId;
    s.EndSave();
    return id;
  }
  // Loads a saved record into a new store that shares the map. NewTrans is false, so the next
  // StoreTrans is an edit, and postings are worked out against the loaded values.
  std::unique_ptr<TStoreData> Reload(double id) {
    auto l = NewStore(msd.get());
    l->MDMap = map.get();
    l->LoadTrans(id);
    l->NewTrans = false;
    l->SubmitValue("delctl", 1, "t", "", 0, 0, 0);
    return l;
  }
  // A connection of its own with the maps of the structure, as another
  // host holds them.
  struct Session {
    // The member order matters: destruction runs in reverse, so the map goes before the structure
    // it was loaded from, then the provider, and the manager goes last.
    std::unique_ptr<TDBManager> mgr;
    std::unique_ptr<TVxProvider> p;
    std::unique_ptr<TStructDef> sdef;
    TMDMap mp;
    std::string name;
  };
  // Runs inside worker threads, so it builds a manager, provider, structure and map of its own. It
  // reads the fixture's msd, which is why Maps() has to be called before the threads start and not
  // while they run.
  std::unique_ptr<Session> OtherSession() {
    auto o = std::make_unique<Session>();
    o->mgr = Manager();
    o->mgr->gf->PostAutoGen = false;
    o->p = std::make_unique<TVxProvider>(o->mgr.get());
    // The XML of msd already contains the mdmap nodes, so this session gets the same maps as the
    // fixture.
    o->sdef = std::make_unique<TStructDef>(o->p.get(), "sorder", "", "", msd->XML);
    o->mp.LoadDef(o->sdef.get());
    o->name = o->mgr->Connection->ConnectionName;
    return o;
  }
  std::unique_ptr<TStructDef> msd;
  std::unique_ptr<TMDMap> map;
  std::string trace;
};

// Covers how nodes become definitions: merging, prefixes of the target columns, the default key,
// the schema prefix and the rejection of bad nodes.
TEST_P(StoreMaps, ReadingTheNodes) {
  const std::string t = schema + ".stock";
  Maps(FieldMap("md1", t, "qty", "qty", "Add") + FieldMap("md2", t, "maxrate", "rate", "Highest") +
       FieldMap("md3", t, "trancount", "", "Inc") +
       ScriptMap("md4", {"transid=sorder", "tablename=" + t, "@itemcode=item", "badline"}) +
       ScriptMap("md5", {"transid=Other", "tablename=" + t, "@itemcode=item", "*lastdoc=" + std::string(120, 'x')},
                 "<a16>false</a16>"));
  const auto& defs = map->GetDefList();
  // Five nodes give three definitions: md1 to md3 share table and key and merge into one, while
  // md4 and md5 stay separate. The line without an equals sign in md4 is logged and skipped, and
  // the rest of md4 still counts.
  ASSERT_EQ(defs.size(), 3u) << trace;
  const TDef& d = *defs[0];
  // The prefix carries the operation: @ marks the key, + adds and > keeps the highest. Inc turns
  // into an addition whose source is __autoinc.
  EXPECT_EQ(d.target, (std::vector<std::string>{"@itemcode", "+qty", ">maxrate", "+trancount"}));
  EXPECT_EQ(d.source, (std::vector<std::string>{"item", "qty", "rate", "__autoinc"}));
  // One letter per target in the same order: itemcode is c, the three numeric columns are n.
  EXPECT_EQ(d.TargetTypes, "cnnn");
  EXPECT_EQ(d.SourceFrame, 2);
  EXPECT_NE(trace.find("LoadDef - Improper Map definitionbadline"), std::string::npos) << trace;
  const TDef& s = *defs[2];
  EXPECT_EQ(s.Transid, "other");
  EXPECT_EQ(s.source.at(1), std::string(100, 'x')) << "a value is cut at 100 characters";
  EXPECT_FALSE(s.PostOnApprove);

  // "default" keys on the table's id; a schema row of the transid moves the
  // schema into the prefix.
  const std::string tid = "fin" + schema;
  // vxschema is not in the test's own schema, so the transid contains the schema name to keep it
  // apart from rows of other tests.
  Q("insert into vxschema values ('" + tid + "', '" + schema + "')");
  std::string node = "<m1 cat=\"mdmap\"><a16>False</a16><a3>" + tid + "</a3><a4>qty</a4><a5>qty</a5>"
                     "<a6>default</a6><a7>item</a7><a8>" + t + "</a8><a9>Add</a9></m1>";
  // The same node under a transid without a vxschema row, to compare: its table keeps the schema
  // in the name and its CompanyName stays empty.
  std::string plain = TGeneralFunctions::FindAndReplace(node, tid, "nosuch");
  Maps(plain + node);
  // The shared row is removed before the ASSERT below, which would leave the test early on a
  // failure.
  Q("delete from vxschema where transid = '" + tid + "'");
  ASSERT_EQ(map->GetDefList().size(), 2u) << trace;
  EXPECT_EQ(map->GetDefList()[0]->Table, t);
  EXPECT_EQ(map->GetDefList()[0]->CompanyName, "");
  EXPECT_EQ(map->GetDefList()[0]->target[0], "@stockid");
  EXPECT_EQ(map->GetDefList()[1]->Table, "stock");
  EXPECT_EQ(map->GetDefList()[1]->CompanyName, schema + ".");

  // Both nodes are refused for different reasons, an unknown detail field and a table name that is
  // not a plain name, and neither leaves a definition behind.
  Maps("<m1 cat=\"mdmap\"><a16>False</a16><a3>sorder</a3><a4>qty</a4><a5>nosuch</a5><a6>itemcode</a6>"
       "<a7>item</a7><a8>" + t + "</a8><a9>Add</a9></m1>" +
       FieldMap("m2", t + "; drop table x", "qty", "qty", "Add"));
  EXPECT_TRUE(map->GetDefList().empty());
  EXPECT_NE(trace.find("LoadDef - DetailField of MdMap does not exist"), std::string::npos);
  EXPECT_NE(trace.find("LoadDef - Invalid name"), std::string::npos);
}

// Looks at the collected list itself; DoUpdate is not called, so no stock row is needed.
TEST_P(StoreMaps, CollectingInMemory) {
  const std::string t = schema + ".stock";
  Maps(FieldMap("md1", t, "maxrate", "rate", "Highest") + FieldMap("md2", t, "lastdoc", "docno", "Replace") +
       FieldMap("md3", t, "qty", "qty", "Add", "<a11>savectl</a11><a17>true</a17>"));
  auto s = Store({{"A", "1", "5"}, {"A", "1", "9"}, {"A", "1", "7"}});
  s->StoreTrans();
  // Three grid rows with the same item A collapse into one posting. Index 0 is the key, so
  // value[1] is the maxrate column.
  ASSERT_EQ(map->DataList().size(), 1u);
  const TData& p = *map->DataList()[0];
  EXPECT_EQ(p.value[1], "9") << "the highest of 5, 9 and 7";
  map->ClearDataList();

  // Taking back: the highest becomes a marked value, a Replace column is
  // left alone.
  for (auto& e : s->FieldList()) e.OldValue = e.Value;
  s->FieldList()[s->GetFieldIndex("rate", 2)].OldValue = "9";
  s->NewTrans = false;
  // Submit is called directly below, so the map is given its way to the store's fields and row
  // counts here.
  s->MDMap->GetFieldData = [&](const std::string& n, int r, TFieldData* d) { s->GetFieldData(n, r, d); };
  s->MDMap->GetRowCount = [&](int f) { return s->GetRowCount(f); };
  map->Submit("sorder", true);
  ASSERT_EQ(map->DataList().size(), 1u);
  // The old 9 cannot simply be subtracted from a maximum. The marker in front of it tells this
  // value apart from a plain one to write.
  EXPECT_EQ(map->DataList()[0]->value[1], "~@*9");
  EXPECT_TRUE(map->DataList()[0]->NoChange);
  map->ClearDataList();

  // A map flagged for approval collects nothing outside an approval.
  map->HasWorkFlow = true;
  // WorkFlow is still unset here, so the qty map flagged with a17 must stay out while the other
  // maps post.
  map->Submit("sorder", false);
  ASSERT_FALSE(map->DataList().empty()) << "the unflagged map posts";
  for (const auto& d : map->DataList())
    for (const auto& target : d->target) EXPECT_NE(target, "+qty") << "the approval map posted";
  map->ClearDataList();
  // With the approval under way, the same Submit has to include the +qty target.
  map->WorkFlow = "approve";
  map->Submit("sorder", false);
  bool posted = false;
  for (const auto& d : map->DataList())
    for (const auto& target : d->target) posted = posted || target == "+qty";
  EXPECT_TRUE(posted) << "the approval map posts on approval";
  map->ClearDataList();
}

// Follows one record through save, edit, cancel and delete, then deletes a second record that was
// not cancelled, checking the stock after the steps that change it.
TEST_P(StoreMaps, SaveEditMoveDeleteAndCancel) {
  Maps(StockMaps());
  Stock("A");
  Stock("B");
  auto s = Store({{"A", "5", "3"}, {"B", "2", "4"}});
  const double id = Post(*s);
  EXPECT_EQ(StockRow("A"), (std::vector<std::string>{"5.000", "1", "3.00", "D1"}));
  EXPECT_EQ(StockRow("B"), (std::vector<std::string>{"2.000", "1", "4.00", "D1"}));

  auto l = Reload(id);
  l->SubmitValue("qty", 1, "6", "", 0, 0, 0);  // 5 -> 6
  l->SubmitValue("item", 2, "A", "", 0, 0, 0);  // row 2 moves from B to A
  Post(*l);
  // A had 5. The edit of row 1 adds 6 - 5 = 1 and the moved row brings its 2, giving 8; B gives up
  // its 2 and drops to 0.
  EXPECT_EQ(StockRow("A").at(0), "8.000");
  EXPECT_EQ(StockRow("B").at(0), "0.000");
  EXPECT_EQ(StockRow("A").at(1), "2") << "the moved row counts at its new item";
  EXPECT_EQ(StockRow("B").at(1), "0");

  auto c = Reload(id);
  const std::string name = m->Connection->ConnectionName;
  m->StartTransaction(name);
  // Cancelling collects the reversal in the map as a save does, so DoUpdate is still needed before
  // the commit. It takes back 6 + 2 = 8 from A and both counts.
  c->CancelTrans("wrong");
  map->DoUpdate();
  m->Commit(name);
  EXPECT_EQ(StockRow("A").at(0), "0.000");
  EXPECT_EQ(StockRow("A").at(1), "0");

  auto d = Reload(id);
  EXPECT_TRUE(d->Cancelled);
  m->StartTransaction(name);
  d->DeleteTrans(id);
  // The cancel has already returned the stock. A second reversal would push A from 0 to -8, so the
  // delete must collect nothing.
  EXPECT_TRUE(map->DataList().empty()) << "a cancelled transaction is not reversed again";
  m->Commit(name);

  auto e = Store({{"A", "1", "1"}});
  const double id2 = Post(*e);
  EXPECT_EQ(StockRow("A").at(1), "1");
  auto f = Reload(id2);
  m->StartTransaction(name);
  f->DeleteTrans(id2);
  map->DoUpdate();
  m->Commit(name);
  EXPECT_EQ(StockRow("A").at(1), "0") << "the delete takes the count back";
  EXPECT_EQ(StockRow("A").at(0), "0.000");
}

// The same save is run against a master table without row Z, first with a plain map, which creates
// nothing, then with append=true, which inserts the row.
TEST_P(StoreMaps, MissingMasterRowsAndAppend) {
  const std::string t = schema + ".stock";
  Maps(FieldMap("md1", t, "qty", "qty", "Add"));
  auto s = Store({{"Z", "5", "1"}});
  Post(*s);
  EXPECT_EQ(StockRow("Z"), (std::vector<std::string>{"<none>"}));

  Maps(ScriptMap("md1", {"transid=sorder", "sourceframe=2", "tablename=" + t, "append=true",
                         "@itemcode=item", "+qty=qty,3"}));
  auto a = Store({{"Z", "5", "1"}});
  Post(*a);
  // The appended row gets just its key and the posted qty; the other columns show their initial
  // values, and lastdoc is null.
  EXPECT_EQ(StockRow("Z"), (std::vector<std::string>{"5.000", "0", "0.00", "<null>"}));
  EXPECT_EQ(One("select stockid from S.stock where itemcode = 'Z'"), "0");
}

TEST_P(StoreMaps, TakingBackTheHighestRecomputesIt) {
  Maps(StockMaps());
  Stock("A");
  auto s = Store({{"A", "1", "3"}, {"A", "1", "9"}});
  const double id = Post(*s);
  auto o = Store({{"A", "1", "4"}});
  Post(*o);
  // At this point the saved rates for A are 3 and 9 from the first record and 4 from the second.
  EXPECT_EQ(StockRow("A").at(2), "9.00");
  auto l = Reload(id);
  l->DeleteRow(2, 2);  // the row of rate 9
  Post(*l);
  // With the 9 gone, 3 and 4 remain, so the result is 4. That value belongs to the other record,
  // which shows that the search covers more than the record being edited.
  EXPECT_EQ(StockRow("A").at(2), "4.00") << "recomputed from the remaining rows";
}

// A posting to a leaf also goes to the rows named in its mparent columns. L20 lists 10 and 4, so
// the single qty of 2 is expected on all three rows; the 0 in the third column names no parent.
TEST_P(StoreMaps, TreeRowsMoveTheirParents) {
  Maps(ScriptMap("md1", {"transid=sorder", "sourceframe=2", "tablename=" + schema + ".stock",
                         "treeupdate=true", "@stockid=stkid", "+qty=qty,3"}));
  Stock("P10", "0", "0", "0", 10);
  Stock("P4", "0", "0", "0", 4);
  Stock("L20", "0", "0", "0", 20, "10, 4, 0");
  auto s = Store({{"A", "2", "1"}});
  // This map is keyed on stockid through stkid, so the leaf is chosen here and not by the item A,
  // which matches no stock row.
  s->SubmitValue("stkid", 1, "20", "", 0, 0, 0);
  Post(*s);
  EXPECT_EQ(StockRow("L20").at(0), "2.000");
  EXPECT_EQ(StockRow("P10").at(0), "2.000");
  EXPECT_EQ(StockRow("P4").at(0), "2.000");
}

// A save's postings reach the master rows once however the host retries: a
// DoUpdate again after a failed one, the whole save again after a rollback,
// or the save of another record after a refused one that had deleted a row.
TEST_P(StoreMaps, RetriesAndRefusedSavesPostOnce) {
  enum Retry { DoUpdateAgain, SaveAgain, RefusedThenAnother };
  struct Case {
    const char* what;
    Retry retry;
    bool tree;
    const char* qty;  // of the leaf and of each parent afterwards
  };
  // 2.000 is one posting of 2; a posting counted twice would show 4. 5.000 is 2 + 3 from the two
  // good saves; if the refused delete leaked its reversal of 2, the result would be 3.
  const Case cases[] = {
      {"DoUpdate again, add map", DoUpdateAgain, false, "2.000"},
      {"DoUpdate again, tree map", DoUpdateAgain, true, "2.000"},
      {"save again, add map", SaveAgain, false, "2.000"},
      {"save again, tree map", SaveAgain, true, "2.000"},
      {"refused save, then another record, add map", RefusedThenAnother, false, "5.000"},
      {"refused save, then another record, tree map", RefusedThenAnother, true, "5.000"},
  };
  // A posting that takes the leaf to 100 or more fails.
  Q("alter table S.stock add constraint stock_qty_below check (qty < 100)");
  const std::string name = m->Connection->ConnectionName;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Master rows start afresh for each case, while the check constraint stays in place for all of
    // them.
    Q("delete from S.stock");
    const std::string leaf = c.tree ? "L20" : "A";
    if (c.tree) {
      Maps(ScriptMap("md1", {"transid=sorder", "sourceframe=2", "tablename=" + schema + ".stock",
                             "treeupdate=true", "@stockid=stkid", "+qty=qty,3"}));
      Stock("P10", "0", "0", "0", 10);
      Stock("P4", "0", "0", "0", 4);
      Stock("L20", "0", "0", "0", 20, "10, 4, 0");
    } else {
      Maps(FieldMap("md1", schema + ".stock", "qty", "qty", "Add"));
      Stock("A");
    }
    auto store = [&](const char* qty) {
      auto s = Store({{"A", qty, "1"}});
      if (c.tree) s->SubmitValue("stkid", 1, "20", "", 0, 0, 0);
      return s;
    };
    // Takes the manager as a parameter so that the update runs on that connection, inside its
    // transaction if one is open, where it can change a row the transaction has already locked.
    auto setLeaf = [&](TDBManager& mgr, const char* qty) {
      auto x = mgr.GetXDS();
      x->SqlText("update " + schema + ".stock set qty = " + qty + " where itemcode = '" + leaf + "'");
      x->execsql();
    };
    if (c.retry == RefusedThenAnother) {
      auto a = store("2");
      const double id = Post(*a);
      auto l = Reload(id);
      l->DeleteRow(2, 1);
      // The control field holding "no" makes StoreTrans refuse the save, after the row has been
      // marked as deleted.
      l->ControlField = "savectl";
      l->SubmitValue("savectl", 1, "no", "", 0, 0, 0);
      EXPECT_THROW(l->StoreTrans(), EDatabaseError);
      auto b = store("3");
      // Uses the same map as the refused save, so any posting left over from it would be written
      // here.
      Post(*b);
    } else {
      // 99 + 2 = 101 breaks the check constraint, so the first DoUpdate fails.
      Q("update S.stock set qty = 99 where itemcode = '" + leaf + "'");
      auto s = store("2");
      m->StartTransaction(name);
      s->StoreTrans();
      EXPECT_ANY_THROW(map->DoUpdate());
      if (c.retry == DoUpdateAgain) {
        // Same transaction and no new StoreTrans: the second DoUpdate depends on the map still
        // holding the postings after the failure. From 0 they must give 2, also on parents that
        // the first attempt may have reached.
        setLeaf(*m, "0");
      } else {
        m->RollBack(name);
        // The 99 was set before the transaction began, so the rollback does not remove it and the
        // leaf has to be lowered again.
        setLeaf(*m, "0");
        m->StartTransaction(name);
        // Collects the same postings a second time. They must replace those of the failed attempt,
        // since adding to them would give 4.
        s->StoreTrans();
      }
      map->DoUpdate();
      m->Commit(name);
      s->EndSave();
    }
    EXPECT_EQ(StockRow(leaf).at(0), c.qty);
    if (c.tree) {
      EXPECT_EQ(StockRow("P10").at(0), c.qty);
      EXPECT_EQ(StockRow("P4").at(0), c.qty);
    }
    // Nothing may stay in the list, or the next save through this map would write it again.
    EXPECT_TRUE(map->DataList().empty());
  }
}

// Two saves append the same new master row at once: the one whose insert
// meets the other's key adds to the row the other appended.
TEST_P(StoreMaps, AppendsOfOneNewRowAtOnceAddUp) {
  Maps(ScriptMap("md1", {"transid=sorder", "sourceframe=2", "tablename=" + schema + ".stock", "append=true",
                         "@itemcode=item", "+qty=qty,3"}));
  const std::string name = m->Connection->ConnectionName;
  // This session appends Z and holds its transaction open.
  auto first = Store({{"Z", "5", "1"}});
  m->StartTransaction(name);
  first->StoreTrans();
  map->DoUpdate();
  std::string error;
  // An exception leaving a thread function would end the whole test program, so it is kept as
  // text. The main thread reads error after the join, when the other thread can no longer write
  // it.
  std::thread other([&] {
    try {
      auto o = OtherSession();
      TStoreData s(o->sdef.get(), "sorder");
      storetest::Prepare(s);
      s.MDMap = &o->mp;
      s.NewTrans = true;
      s.SubmitValue("docno", 1, "D2", "", 0, 0, 0);
      s.SubmitValue("item", 1, "Z", "", 0, 0, 0);
      s.SubmitValue("qty", 1, "7", "", 0, 0, 0);
      o->mgr->StartTransaction(o->name);
      s.StoreTrans();
      o->mp.DoUpdate();
      o->mgr->Commit(o->name);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // The other save waits for this one's row before it goes on: on
  // PostgreSQL its insert waits for the key, on MariaDB its locking read for
  // the row.
  const std::string waiting =
      GetParam() == "pg"
          ? "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and datname = current_database()"
          : "select count(*) from information_schema.processlist where info like 'SELECT * FROM " + schema +
                ".stock where itemcode = ? for update'";
  // Polls until the server reports the waiting statement, with an upper bound so that a session
  // that failed early does not hang the test.
  for (int i = 0; i < 2000 && Run(waiting)[0][0] == "0"; ++i) std::this_thread::yield();
  // EXPECT rather than ASSERT: an early return would skip the join, and destroying a joinable
  // std::thread terminates the program.
  EXPECT_NE(Run(waiting)[0][0], "0") << "the other save never waited";

  // The commit has to come before the join, because the other session is waiting for this
  // transaction's lock and could not finish otherwise.
  m->Commit(name);
  other.join();
  EXPECT_EQ(error, "");
  // 5 from this session and 7 from the other, in one row.
  EXPECT_EQ(StockRow("Z").at(0), "12.000");
  EXPECT_EQ(One("select count(*) from S.stock where itemcode = 'Z'"), "1");
}

// 16 sessions make 20 saves each on the same three stock rows. A lost update would show as a total
// below 320.
TEST_P(StoreMaps, ConcurrentSavesPostEveryRow) {
  Maps(StockMaps());
  for (const char* i : {"A", "B", "C"}) Stock(i);
  constexpr int kThreads = 16, kSaves = 20;
  // Sized before the threads start, and each thread writes just its own element, so no lock is
  // needed.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      try {
        auto o = OtherSession();
        TDBManager* mgr = o->mgr.get();
        const std::string& name = o->name;
        for (int k = 0; k < kSaves; ++k) {
          // The session is kept for all saves of the thread, but each save gets a new store.
          TStoreData s(o->sdef.get(), "sorder");
          storetest::Prepare(s);
          s.MDMap = &o->mp;
          s.NewTrans = true;
          s.SubmitValue("docno", 1, "T" + std::to_string(t), "", 0, 0, 0);
          int r = 0;
          for (const char* i : {"A", "B", "C"}) {
            ++r;
            s.SubmitValue("item", r, i, "", 0, 0, 0);
            s.SubmitValue("qty", r, "1", "", 0, 0, 0);
          }
          mgr->StartTransaction(name);
          try {
            s.StoreTrans();
            o->mp.DoUpdate();
            mgr->Commit(name);
          } catch (...) {
            mgr->RollBack(name);
            // Rethrown after the rollback so that the outer handler records the text; the thread
            // then skips its remaining saves.
            throw;
          }
          s.EndSave();
        }
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
  // 16 * 20 = 320 headers, and three grid rows for each make 960. The distinct counts below show
  // that no id was handed out twice.
  EXPECT_EQ(One("select count(*) from S.sorder"), "320");
  EXPECT_EQ(One("select count(*) from S.sorderdet"), "960");
  EXPECT_EQ(One("select count(distinct sorderdetid) from S.sorderdet"), "960");
  EXPECT_EQ(One("select count(distinct sorderid) from S.sorder"), "320");
  for (const char* i : {"A", "B", "C"}) {
    // Each save adds 1 to each item, so both qty and trancount come to 320.
    EXPECT_EQ(StockRow(i).at(0), "320.000") << i;
    EXPECT_EQ(StockRow(i).at(1), "320") << i;
  }
}

// The parameter selects the server in the base SetUp, where "pg" means PostgreSQL and other values
// mean MariaDB, and it also becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Engines, StoreMaps, ::testing::Values("pg", "my"),
                         [](const auto& i) { return i.param; });

}  // namespace
