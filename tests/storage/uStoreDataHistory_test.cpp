// The change history of saves and cancellations in both layouts, on both
// servers.
#include <set>
#include <thread>

#include "common/uGeneralFunctions.h"
#include "storedb.h"

namespace {

using storetest::StoreDb;

// Fixture for the history tests. A store collects its changes as text in tracklist, and
// SaveHistoryToTable puts that text on top of the memo kept for the record; the last test covers
// the layout with one row per field instead.
class StoreHistory : public StoreDb {
 protected:
  std::string T() { return m->gf->DateTimeToStr(m->GetServerDateTime()); }
  // The expected text of one block: the <d> tag, a line with time and user, then the body. The
  // tests put a newer block in front of the older ones, so the memo reads from newest to oldest.
  std::string Block(const std::string& body) { return "<d>\r\n" + T() + ",admin\r\n" + body; }
  // One save with its memo history, as a host runs it in one transaction.
  void SaveWithHistory(TStoreData& s) {
    const std::string name = m->Connection->ConnectionName;
    m->StartTransaction(name);
    s.StoreTrans();
    s.MakeList(false);
    s.SaveHistoryToTable(false);
    m->Commit(name);
    s.EndSave();
  }
  std::string Memo() { return One("select changedvalue from S.sorderhistory"); }
  std::string Count(const char* t) { return One(std::string("select count(*) from S.") + t); }
  // A loaded store that records its edits as an amendment.
  std::unique_ptr<TStoreData> Amending(double id) {
    auto l = NewStore();
    l->LoadTrans(id);
    l->TrackChanges = true;
    l->NewTrans = false;
    // a loaded no-save "transamended" is empty: no amendment until it says so
    l->SubmitValue("transamended", 1, "t", "", 0, 0, 0);
    return l;
  }
  // A detail store of record id writing into master's list.
  std::unique_ptr<TStoreData> Detail(TStoreData& master, double id) {
    auto d = Amending(id);
    d->DetailStruct = true;
    d->Parent_Row_Field_Caption = ",Line 1";
    d->SetChildTrackListToParent(master.tracklist);
    return d;
  }
  // The block one edit of a loaded store records, in memory.
  std::string EditBlock(const std::function<void(TStoreData&)>& edit) {
    auto s = NewStore();
    auto l = Amending(SaveNew(*s));
    edit(*l);
    l->MakeList(false);
    return l->tracklist.Text();
  }
};

TEST_P(StoreHistory, MemoLayoutOverThreeSaves) {
  st = NewStore();
  st->TrackChanges = true;
  FillNew(*st);
  SaveWithHistory(*st);
  // A new record gets the tag <nt> alone; its field values are not listed.
  const std::string first = Block("<nt>\r\n");
  EXPECT_EQ(Memo(), first);
  EXPECT_EQ(One("select modno from S.sorderhistory"), "1");
  EXPECT_TRUE(st->tracklist.Empty()) << "what was written is not written again";

  st->SubmitValue("remarks", 1, "B", "", 0, 0, 0);
  SaveWithHistory(*st);
  // A field line holds caption, row and deleted flag, followed by the old value under <o> and the
  // new one under <n>. The remarks are submitted with row 1 but listed with row 0, as they are not
  // in a grid.
  const std::string both = Block("<f>\r\nRemarks,0,f\r\n<o>\r\nA\r\n<n>\r\nB\r\n") + first;
  EXPECT_EQ(Memo(), both);
  EXPECT_EQ(One("select modno from S.sorderhistory"), "2");

  // A save without changes adds no block but still raises modno. However many saves there are, the
  // record keeps a single history row.
  SaveWithHistory(*st);
  EXPECT_EQ(Memo(), both);
  EXPECT_EQ(One("select modno from S.sorderhistory"), "3");
  EXPECT_EQ(One("select count(*) from S.sorderhistory"), "1");

  auto l = NewStore();
  l->LoadTrans(st->LastSavedRecordId);
  l->TrackChanges = true;
  l->UserName = "admin";
  l->SubmitValue("delctl", 1, "t", "", 0, 0, 0);
  // CancelTrans writes its own block, with the reason under <cr>, without a call of MakeList or
  // SaveHistoryToTable.
  l->CancelTrans("no stock");
  EXPECT_EQ(Memo(), Block("<cr>\r\nno stock\r\n") + both);
}

// A history write that fails (here: another session holds the history row
// past this session's lock timeout) and is tried again stores the new
// block once, over the stored history once.
TEST_P(StoreHistory, ARetriedWriteStoresEachBlockOnce) {
  st = NewStore();
  st->TrackChanges = true;
  FillNew(*st);
  SaveWithHistory(*st);
  const std::string first = Block("<nt>\r\n");
  const bool pg = GetParam() == "pg";
  // Statements that return rows must be opened and the others executed, hence the flag.
  auto run = [](TDBManager& mgr, const std::string& sql, bool rows) {
    auto x = mgr.GetXDS();
    x->SqlText(sql);
    rows ? x->open() : x->execsql();
  };
  const std::string name = m->Connection->ConnectionName;
  // The lock must belong to another session, since a session does not wait for its own row locks.
  // It is held until the rollback below.
  auto other = Manager();
  const std::string oname = other->Connection->ConnectionName;
  other->StartTransaction(oname);
  run(*other, "select recordid from " + schema + ".sorderhistory for update", true);
  // A short timeout makes the blocked write fail soon instead of hanging the test. The units
  // differ: 200 milliseconds on PostgreSQL, 1 second on MySQL.
  run(*m, pg ? "set lock_timeout = '200ms'" : "set session innodb_lock_wait_timeout = 1", false);
  st->SubmitValue("remarks", 1, "B", "", 0, 0, 0);
  m->StartTransaction(name);
  st->StoreTrans();
  st->MakeList(false);
  EXPECT_ANY_THROW(st->SaveHistoryToTable(false));
  other->RollBack(oname);
  // Only the history write is repeated, in the same transaction and with the list from before. The
  // failed try must therefore leave both the transaction usable and the list unchanged.
  st->SaveHistoryToTable(false);
  m->Commit(name);
  st->EndSave();
  // Puts back the servers' usual values, no limit on PostgreSQL and 50 seconds on MySQL, so the
  // checks below run with normal waiting.
  run(*m, pg ? "set lock_timeout = 0" : "set session innodb_lock_wait_timeout = 50", false);
  EXPECT_EQ(Memo(), Block("<f>\r\nRemarks,0,f\r\n<o>\r\nA\r\n<n>\r\nB\r\n") + first);
  EXPECT_EQ(One("select modno from S.sorderhistory"), "2");
}

// The connection is killed between the list and the history write; the host
// rolls back, reconnects and runs the whole save again on the same store:
// the history holds the save's block once, each change once, for a new
// record and for an edit.
TEST_P(StoreHistory, AWholeSaveRetriedAfterAKillWritesItsBlockOnce) {
  const bool pg = GetParam() == "pg";
  const std::string name = m->Connection->ConnectionName;
  // The session id has to be read while the connection still works. The returned function holds it
  // by value and ends the session when called; on PostgreSQL it waits up to 10000 milliseconds for
  // the session to be gone, so that the next statement surely meets a dead connection.
  auto killOwnSession = [&] {
    auto x = m->GetXDS();
    x->SqlText(pg ? "select pg_backend_pid() as id" : "select connection_id() as id");
    x->open();
    const std::string id = x->fieldbyname("id").value;
    x->close();
    return [this, pg, id] { Run(pg ? "select pg_terminate_backend(" + id + ", 10000)" : "kill " + id); };
  };
  // The host's unit, tried again once after a failure.
  auto save = [&](TStoreData& s) {
    for (int attempt = 1;; ++attempt) {
      auto kill = killOwnSession();
      m->StartTransaction(name);
      try {
        s.StoreTrans();
        s.MakeList(false);
        if (attempt == 1) kill();
        s.SaveHistoryToTable(false);
        m->Commit(name);
        s.EndSave();
        return attempt;
      } catch (const std::exception& e) {
        m->RollBack(name);
        // A second failure is passed on and fails the test; without this the loop could go on for
        // ever.
        if (attempt > 1) throw;
        EXPECT_TRUE(m->ReConnectToDatabase()) << e.what();
      }
    }
  };
  st = NewStore();
  st->TrackChanges = true;
  FillNew(*st);
  // A result of 2 proves that the kill took effect; with 1 the test would have shown nothing about
  // retries.
  EXPECT_EQ(save(*st), 2);
  const std::string first = Block("<nt>\r\n");
  EXPECT_EQ(Memo(), first);
  EXPECT_EQ(One("select modno from S.sorderhistory"), "1");
  EXPECT_EQ(Count("sorder"), "1");

  auto l = Amending(std::stod(One("select recordid from S.sorderhistory")));
  l->SubmitValue("remarks", 1, "B", "", 0, 0, 0);
  EXPECT_EQ(save(*l), 2);
  EXPECT_EQ(Memo(), Block("<f>\r\nRemarks,0,f\r\n<o>\r\nA\r\n<n>\r\nB\r\n") + first);
  EXPECT_EQ(One("select modno from S.sorderhistory"), "2");
  EXPECT_TRUE(l->tracklist.Empty());
}

// A detail store's groups in its master's list, made again by a retry,
// stand in the list once, beside the master's block made again.
TEST_P(StoreHistory, ListsMadeAgainReplaceTheLinesOfTheAttemptBefore) {
  auto s = NewStore();
  const double id = SaveNew(*s);
  auto master = Amending(id);
  master->SubmitValue("remarks", 1, "M", "", 0, 0, 0);
  auto d = Detail(*master, id);
  d->SubmitValue("remarks", 1, "Z", "", 0, 0, 0);
  master->MakeList(false);
  // The detail's group joins the master's block under the same time and user line, with no second
  // <d>. Each store replaces only its own lines when its list is made again.
  d->MakeList(false);
  const std::string once = master->tracklist.Text();
  EXPECT_EQ(once, Block("<f>\r\nRemarks,0,f\r\n<o>\r\nA\r\n<n>\r\nM\r\n<f>\r\nRemarks,0,f,Line 1\r\n<o>\r\nA\r\n<n>\r\nZ\r\n"));
  master->MakeList(false);
  d->MakeList(false);
  EXPECT_EQ(master->tracklist.Text(), once);
  // Once the save is done, a later one adds its block beside it.
  master->EndSave();
  master->SubmitValue("remarks", 1, "N", "", 0, 0, 0);
  master->MakeList(false);
  EXPECT_EQ(master->tracklist.Text(), once + "<f>\r\nRemarks,0,f\r\n<o>\r\nM\r\n<n>\r\nN\r\n");
}

// Saves of one record at once, each in a host transaction that read the
// record first: every save adds its own block under its own modno.
TEST_P(StoreHistory, ConcurrentSavesOfOneRecordEachAddTheirBlock) {
  st = NewStore();
  st->TrackChanges = true;
  FillNew(*st);
  SaveWithHistory(*st);
  const double id = std::stod(One("select recordid from S.sorderhistory"));
  constexpr int kSaves = 8;
  // Sized before the threads start, and each thread writes only to its own element, so no lock is
  // needed. The loop index is captured by value because it moves on while the threads run.
  std::vector<std::string> errors(kSaves), modno(kSaves);
  std::vector<std::thread> pool;
  for (int k = 0; k < kSaves; ++k) {
    pool.emplace_back([&, k] {
      try {
        // Each thread builds its own manager, provider, definition and store, so the saves meet
        // only in the database.
        auto mgr = Manager();
        mgr->gf->PostAutoGen = false;
        TVxProvider p(mgr.get());
        auto sdef = storetest::Struct(&p, schema);
        TStoreData s(sdef.get(), "sorder");
        storetest::Prepare(s);
        s.SetSiteNo(7);
        const std::string name = mgr->Connection->ConnectionName;
        mgr->StartTransaction(name);
        try {
          // Reading first inside the transaction is the hard case: under MySQL's default
          // isolation, later plain reads keep showing that snapshot, so a history write relying on
          // one would miss blocks committed meanwhile.
          s.LoadTrans(id);
          s.NewTrans = false;
          s.TrackChanges = true;
          s.SubmitValue("transamended", 1, "t", "", 0, 0, 0);
          s.SubmitValue("remarks", 1, "T" + std::to_string(k), "", 0, 0, 0);
          s.StoreTrans();
          s.MakeList(false);
          s.SaveHistoryToTable(false);
          // The number is read before the commit, while the transaction sees its own history row.
          // After it, another save could already have raised modno.
          auto x = mgr->GetXDS();
          x->SqlText("select modno from " + schema + ".sorderhistory");
          x->open();
          modno[k] = x->fieldbyname("modno").AsString();
          mgr->Commit(name);
        } catch (...) {
          // Rolls back first, so that the other threads do not wait for this one's locks, then
          // hands the error to the outer handler. No exception may leave the thread function, as
          // that would end the whole program; the message is checked after the join instead.
          mgr->RollBack(name);
          throw;
        }
      } catch (const std::exception& e) {
        errors[k] = e.what();
      }
    });
  }
  for (auto& t : pool) t.join();
  std::set<std::string> distinct;
  for (int k = 0; k < kSaves; ++k) {
    EXPECT_EQ(errors[k], "") << "save " << k;
    distinct.insert(modno[k]);
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kSaves));
  // The first save had modno 1, so eight more end at 9. The memo must likewise hold nine <d>
  // blocks, and the text T0 to T7 of each save must be found in it.
  EXPECT_EQ(One("select modno from S.sorderhistory"), std::to_string(kSaves + 1));
  const std::string memo = Memo();
  std::size_t blocks = 0;
  for (std::size_t at = memo.find("<d>\r\n"); at != std::string::npos; at = memo.find("<d>\r\n", at + 1)) ++blocks;
  EXPECT_EQ(blocks, static_cast<std::size_t>(kSaves + 1)) << memo;
  for (int k = 0; k < kSaves; ++k)
    EXPECT_NE(memo.find("<n>\r\nT" + std::to_string(k) + "\r\n"), std::string::npos) << "block of save " << k;
}

TEST_P(StoreHistory, WhatABlockRecords) {
  struct Case {
    const char* what;
    std::function<void(TStoreData&)> edit;
    std::string body;  // "" : nothing recorded
  };
  // The returned edit runs later, so it copies its arguments; the pointers it copies lead to
  // string literals, which stay valid.
  auto set = [](const char* name, int row, const char* v) {
    return [=](TStoreData& s) { s.SubmitValue(name, row, v, "", 0, 0, 0); };
  };
  // Numbers are compared by value, so 5 and 5.00 are equal, but text is compared with its case. A
  // value that looks like a tag gets a space in front, so it cannot be read as one. Line breaks
  // are kept in a memo field and turned into one space elsewhere, so "x\r\ny" is listed as "x y".
  const Case cases[] = {
      {"number 5 to 5.00", [](TStoreData& s) {
         s.FieldList()[s.GetFieldIndex("rate", 1)].OldValue = "5";
         s.SubmitValue("rate", 1, "5.00", "", 0, 0, 0);
       }, ""},
      {"A to a", set("remarks", 1, "a"), "<f>\r\nRemarks,0,f\r\n<o>\r\nA\r\n<n>\r\na\r\n"},
      {"not amended", [](TStoreData& s) {
         s.SubmitValue("transamended", 1, "no", "", 0, 0, 0);
         s.SubmitValue("remarks", 1, "X", "", 0, 0, 0);
       }, ""},
      {"amended", [](TStoreData& s) {
         s.SubmitValue("transamended", 1, "YES", "", 0, 0, 0);
         s.SubmitValue("remarks", 1, "X", "", 0, 0, 0);
       }, "<f>\r\nRemarks,0,f\r\n<o>\r\nA\r\n<n>\r\nX\r\n"},
      {"deleted row", [](TStoreData& s) {
         s.DeleteRow(2, 3);
         s.DeleteRow(2, 2);
       }, ""},
      {"memo lines", set("remarks", 1, "l1\r\nl2\r\nl3"), "<f>\r\nRemarks,0,f\r\n<o>\r\nA\r\n<n>\r\nl1\r\nl2\r\nl3\r\n"},
      {"a tag as value", set("remarks", 1, "<d>"), "<f>\r\nRemarks,0,f\r\n<o>\r\nA\r\n<n>\r\n <d>\r\n"},
      {"a break outside a memo", set("item", 1, "x\r\ny"), "<f>\r\nItem,1,f\r\n<o>\r\nA\r\n<n>\r\nx y\r\n"},
  };
  for (const auto& c : cases) {
    const std::string got = EditBlock(c.edit);
    // The empty body does not mean "nothing recorded" for this case. It looks just for the Qty
    // line of row 2 with the deleted flag t and leaves the rest of the block open.
    if (std::string(c.what) == "deleted row") {
      EXPECT_NE(got.find("<f>\r\nQty,2,t\r\n"), std::string::npos) << got;
      continue;
    }
    EXPECT_EQ(got, c.body.empty() ? "" : Block(c.body)) << c.what;
  }
}

TEST_P(StoreHistory, DetailStoreWritesIntoItsMastersList) {
  auto s = NewStore();
  const double id = SaveNew(*s);
  auto master = NewStore();
  // The master has no change of its own, so the time and user line in its list comes from the
  // detail's MakeList.
  master->TrackChanges = true;
  auto d = Detail(*master, id);
  d->SubmitValue("remarks", 1, "Z", "", 0, 0, 0);
  d->MakeList(false);
  EXPECT_TRUE(d->tracklist.Empty());
  EXPECT_EQ(master->tracklist.Text(), Block("<f>\r\nRemarks,0,f,Line 1\r\n<o>\r\nA\r\n<n>\r\nZ\r\n"));
  // The call on the detail must do nothing: its lines are in the master's list, and writing them
  // here too would store them twice.
  d->SaveHistoryToTable(false);
  EXPECT_EQ(Count("sorderhistory"), "0") << "only the master writes";
}

TEST_P(StoreHistory, PerFieldLayout) {
  // Swaps the memo table for one with a row per changed field. In this layout
  // PrepareHistoryDetails takes the place of MakeList and SaveHistoryToTable, again between
  // StoreTrans and the commit.
  Q("drop table S.sorderhistory");
  Q("create table S.sorderhistory (modifieddate timestamp, recordid numeric(16), username varchar(30), "
    "fieldname varchar(40), modno numeric(10), frameno integer, parentrow integer, tablerecid numeric(16), "
    "idvalue numeric(16), oldidvalue numeric(16), rowno integer, newvalue varchar(200), "
    "oldvalue varchar(200), delflag varchar(1), newtrans varchar(1), canceltrans varchar(1), "
    "cancelremarks varchar(100), transdeleted varchar(1))");
  // On MySQL a timestamp is converted between the session's time zone and UTC, while a datetime is
  // stored as given.
  if (GetParam() != "pg") Q("alter table S.sorderhistory modify modifieddate datetime");
  st = NewStore();
  st->TrackChanges = true;
  FillNew(*st);
  const std::string name = m->Connection->ConnectionName;
  m->StartTransaction(name);
  st->StoreTrans();
  st->PrepareHistoryDetails(false);
  m->Commit(name);
  const std::string id = RecordIdText(st->LastSavedRecordId);
  st->EndSave();
  // The new record leaves one row with newtrans 't' and no field name, which is why the next query
  // filters on fieldname.
  EXPECT_EQ(Q("select newtrans, tablerecid, recordid, username from S.sorderhistory")[0],
            (std::vector<std::string>{"t", id, id, "admin"}));

  st->SubmitValue("remarks", 1, "B", "", 0, 0, 0);
  m->StartTransaction(name);
  st->StoreTrans();
  st->PrepareHistoryDetails(false);
  m->Commit(name);
  st->EndSave();
  // The first edit gets modno 1 here, whereas the memo layout gives 1 to the save that creates the
  // record. Row 0 again stands for a field outside a grid.
  EXPECT_EQ(Q("select fieldname, modno, rowno, newvalue, oldvalue, delflag, newtrans, canceltrans "
              "from S.sorderhistory where fieldname is not null"),
            (storetest::Rows{{"remarks", "1", "0", "B", "A", "f", "f", "f"}}));

  auto l = NewStore();
  l->LoadTrans(st->LastSavedRecordId);
  l->TrackChanges = true;
  l->SubmitValue("delctl", 1, "t", "", 0, 0, 0);
  // As in the memo layout, the cancel writes its history itself, here as a row with canceltrans
  // 't' and the reason in cancelremarks.
  l->CancelTrans("gone");
  EXPECT_EQ(Q("select cancelremarks, recordid from S.sorderhistory where canceltrans = 't'"),
            (storetest::Rows{{"gone", id}}));
}

// Both servers run every test; where their SQL differs, the tests choose by comparing the
// parameter with "pg".
INSTANTIATE_TEST_SUITE_P(Engines, StoreHistory, ::testing::Values("pg", "my"),
                         [](const auto& i) { return i.param; });

}  // namespace
