// The refusals of save, delete and cancel, the transactions the store runs
// in, and the delete and cancel of a stored transaction, on both servers.
#include <functional>
#include <thread>

#include "storedb.h"

namespace {

using storetest::StoreDb;

// Runs save, delete and cancel through a store and then looks at what the tables, the store's
// flags and the connection's transaction state show. Loaded supplies a stored transaction, Set
// changes a field in row 1, and Count shows whether rows were written or left behind.
class StoreOps : public StoreDb {
 protected:
  std::string Count(const char* table) { return One(std::string("select count(*) from S.") + table); }
  // A loaded store of a transaction saved just now.
  std::unique_ptr<TStoreData> Loaded() {
    // One store saves and a second one loads, so the tests work on what loading builds and not on
    // state left over from the save.
    auto s = NewStore();
    const double id = SaveNew(*s);
    auto l = NewStore();
    l->LoadTrans(id);
    l->NewTrans = false;
    return l;
  }
  void Set(TStoreData& s, const char* name, const char* value) { s.SubmitValue(name, 1, value, "", 0, 0, 0); }
};

TEST_P(StoreOps, ChecksRefuseWithTheirMessages) {
  enum Op { Save, Delete, Cancel };
  struct Case {
    const char* what;
    Op op;
    // Stored cases start from Loaded, and the others from a filled new store that has not been
    // saved.
    bool stored;  // works on a loaded transaction
    std::function<void(TStoreData&)> setup;
    const char* message;  // nullptr: passes
  };
  // The returned function copies its values, because the arguments are gone by the time the case
  // runs.
  auto approval = [](int level, int user, const char* status) {
    return [=](TStoreData& s) {
      s.Approval = level;
      s.ApprovalNo = user;
      s.ApprovalStatus = status;
    };
  };
  // The optional ctl fills the delete control as well. The export cases pass "t" there, so that
  // the delete control lets them through and the export check is what answers.
  auto value = [this](const char* name, const char* v, const char* ctl = nullptr) {
    return [=, this](TStoreData& s) {
      Set(s, name, v);
      if (ctl) Set(s, "delctl", ctl);
      // The save check reads the field named by ControlField, so setting the savectl value alone
      // would have no effect.
      if (std::string(name) == "savectl") s.ControlField = "savectl";
    };
  };
  // The export mark works by value: 1 refuses a save but lets a delete pass, while 2 refuses
  // delete and cancel. Control values t and T pass, and other texts become the message, except f,
  // which gets a sentence of its own on delete and cancel.
  const Case cases[] = {
      {"approved", Save, false, approval(2, 1, "W"),
       "Transaction has been approved by higher authority. Cannot change"},
      {"approved, status e", Save, false, approval(2, 1, "E"), nullptr},
      {"control t", Save, false, value("savectl", "t"), nullptr},
      {"control T", Save, false, value("savectl", "T"), nullptr},
      {"control refusal", Save, false, value("savectl", "No credit"), "No credit"},
      {"control missing", Save, false, [](TStoreData& s) { s.ControlField = "nosuch"; }, "Invalid control field"},
      {"exported", Save, true, value("vlx_parentcontrol", "1"), "Transaction has been exported. Cannot change"},
      {"exported child", Save, true,
       [this](TStoreData& s) {
         Set(s, "vlx_parentcontrol", "1");
         // The same mark that refuses the case above is ignored for a child transaction.
         s.ChildTrans = true;
       },
       nullptr},
      {"delete approved", Delete, true,
       [=, this](TStoreData& s) {
         approval(2, 1, "")(s);
         // The delete control is set to pass, so the refusal can come only from the approval.
         Set(s, "delctl", "t");
       },
       "EntryDoc has been approved by higher authority. Cannot delete"},
      {"delete control f", Delete, true, value("delctl", "f"), "Deleting this document is not allowed."},
      {"delete control other", Delete, true, value("delctl", "Posted"), "Posted"},
      {"delete control missing", Delete, true, [](TStoreData& s) { s.DeleteControl = "nosuch"; },
       "Invalid control field"},
      {"delete control empty", Delete, true, [](TStoreData&) {}, ""},
      {"delete exported", Delete, true, value("vlx_parentcontrol", "2", "t"),
       "Transaction has been exported. Cannot Delete/Cancel."},
      {"delete exported 1", Delete, true, value("vlx_parentcontrol", "1", "t"), nullptr},
      {"cancel control f", Cancel, true, value("delctl", "f"), "Cancelling this document is not allowed."},
      {"cancel control missing", Cancel, true, [](TStoreData& s) { s.DeleteControl = "nosuch"; },
       "Invalid control field"},
      {"cancel exported", Cancel, true, value("vlx_parentcontrol", "2", "t"),
       "Transaction has been exported. Cannot Delete/Cancel."},
  };
  // The second round switches validation off, and then every case must pass, including those with
  // invalid control fields.
  for (bool validate : {true, false}) {
    for (const auto& c : cases) {
      std::unique_ptr<TStoreData> s;
      if (c.stored) {
        s = Loaded();
      } else {
        s = NewStore();
        FillNew(*s);
      }
      c.setup(*s);
      s->DataValidate = validate;
      // The marker keeps a pass apart from an error with an empty message, which is what the empty
      // delete control case expects.
      std::string got = "<passed>";
      try {
        if (c.op == Save) s->StoreTrans();
        if (c.op == Delete) s->DeleteTrans(s->GetPrimaryTableId());
        if (c.op == Cancel) s->CancelTrans("why");
      } catch (const EDatabaseError& e) {
        got = e.what();
      }
      const std::string want = c.message && validate ? c.message : "<passed>";
      EXPECT_EQ(got, want) << c.what << (validate ? "" : " (no validation)");
      // Neither a refusal nor a completed operation may leave a transaction open, or the next case
      // would run inside it.
      EXPECT_FALSE(m->InTransaction()) << c.what;
    }
  }
  // CanDeleteTrans returns its reason as text, and an empty text means yes. No control field
  // allows the delete, and so does T. A named field without a value is refused, and f comes back
  // as it is, to be worded by the caller.
  auto s = NewStore();
  s->DeleteControl.clear();
  EXPECT_EQ(s->CanDeleteTrans(), "");
  s->DeleteControl = "delctl";
  EXPECT_EQ(s->CanDeleteTrans(), "Invalid value in delete control field");
  Set(*s, "delctl", "f");
  EXPECT_EQ(s->CanDeleteTrans(), "f");
  Set(*s, "delctl", "T");
  EXPECT_EQ(s->CanDeleteTrans(), "");
}

TEST_P(StoreOps, FailedSaveWithoutTransactionLeavesNothing) {
  st = NewStore();
  FillNew(*st);
  // The refused value sits in the third row, so the save can fail after other rows have been
  // written. The counts below then show that those were undone too.
  st->SubmitValue("qty", 3, "5000", "", 0, 0, 0);  // the check on qty refuses it
  EXPECT_THROW(st->StoreTrans(), std::exception);
  EXPECT_FALSE(m->InTransaction());
  EXPECT_EQ(Count("sorder"), "0");
  EXPECT_EQ(Count("sorderdet"), "0");
  EXPECT_EQ(Count("sorderbat"), "0");
  // A plain query proves the connection is usable again. PostgreSQL would refuse it inside a
  // failed transaction that had not been rolled back.
  auto x = m->GetXDS();
  x->SqlText("select 1 as one");
  x->open();
  EXPECT_EQ(x->fieldbyname("one").AsString(), "1");
  x->close();

  // The same store is corrected and saved again, so a failed save must leave it in a state that
  // can still be stored in full.
  st->SubmitValue("qty", 3, "3", "", 0, 0, 0);
  st->StoreTrans();
  EXPECT_FALSE(m->InTransaction());
  EXPECT_EQ(Count("sorder"), "1");
  EXPECT_EQ(Count("sorderdet"), "3");
  EXPECT_EQ(Count("sorderbat"), "2");
}

TEST_P(StoreOps, InsideTheCallersTransactionTheCallerDecides) {
  const std::string name = m->Connection->ConnectionName;
  st = NewStore();
  FillNew(*st);
  st->SubmitValue("qty", 3, "5000", "", 0, 0, 0);
  m->StartTransaction(name);
  // The save joins the open transaction. On an error it raises without rolling back, because
  // earlier work of the caller may be in there.
  EXPECT_THROW(st->StoreTrans(), std::exception);
  EXPECT_TRUE(m->InTransaction()) << "the caller's transaction stays open";
  m->RollBack(name);
  EXPECT_EQ(Count("sorder"), "0");
  EXPECT_EQ(Count("sorderdet"), "0");

  auto ok = NewStore();
  FillNew(*ok);
  m->StartTransaction(name);
  ok->StoreTrans();
  EXPECT_TRUE(m->InTransaction());
  // A second connection sees only committed rows, so it counts 0 until the caller commits and 1
  // when the query is opened again.
  auto other = Manager();
  auto x = other->GetXDS();
  x->SqlText("select count(*) as n from " + schema + ".sorder");
  x->open();
  EXPECT_EQ(x->fieldbyname("n").AsInteger(), 0) << "not seen before the commit";
  x->close();
  m->Commit(name);
  x->open();
  EXPECT_EQ(x->fieldbyname("n").AsInteger(), 1);
  x->close();
}

TEST_P(StoreOps, FailedDeleteAndCancelChangeNothing) {
  auto l = Loaded();
  Set(*l, "delctl", "t");
  const std::string bat = One("select min(sorderbatid) from S.sorderbat");
  // A foreign key on one batch row makes the server refuse its deletion, so the delete fails and
  // any rows already removed must come back.
  Q("create table S.batref (sorderbatid numeric(16), foreign key (sorderbatid) references "
    "S.sorderbat(sorderbatid))");
  Q("insert into S.batref values (" + bat + ")");
  EXPECT_THROW(l->DeleteTrans(l->GetPrimaryTableId()), std::exception);
  EXPECT_FALSE(m->InTransaction());
  // The flag must not be set by the attempt, since the transaction still exists.
  EXPECT_FALSE(l->Deleted);
  EXPECT_EQ(Count("sorder"), "1");
  EXPECT_EQ(Count("sorderdet"), "3");
  EXPECT_EQ(Count("sorderbat"), "2");

  // The check refuses the cancel mark on detail rows only. The header's update can succeed first,
  // and its F below shows that it was undone.
  Q("alter table S.sorderdet add constraint sorderdet_nocancel check (cancel <> 'T')");
  try {
    l->CancelTrans("no stock");
    ADD_FAILURE() << "the cancel passed";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error in cancellation. \r", 0), 0u) << e.what();
    // The fixed text is 24 characters long, so a size above 25 means that more was appended.
    EXPECT_GT(std::string(e.what()).size(), 25u) << "the server's message follows";
  }
  EXPECT_FALSE(m->InTransaction());
  EXPECT_EQ(One("select cancel from S.sorder"), "F") << "the header's cancel rolled back";
  EXPECT_FALSE(l->CancelledTrans);
}

TEST_P(StoreOps, DeleteAndCancelStoredTransactions) {
  auto l = Loaded();
  Set(*l, "delctl", "t");
  // A different user makes the cancel's stamp on the header distinguishable from the values of the
  // save.
  l->UserName = "boss";
  const std::string stamps = "select username, modifiedon from S.sorderdet order by sorderdetid";
  const auto details = Q(stamps);
  ASSERT_EQ(details.size(), 3u);
  // Clearing the time first means that a value found afterwards can only come from the cancel.
  Q("update S.sorder set modifiedon = null");
  l->CancelTrans("no stock");
  EXPECT_TRUE(l->CancelledTrans);
  EXPECT_EQ(l->CancelRemarks, "no stock");
  EXPECT_EQ(Q("select cancel, cancelremarks, username from S.sorder")[0],
            (std::vector<std::string>{"T", "no stock", "boss"}));
  EXPECT_EQ(One("select count(*) from S.sorder where modifiedon is not null"), "1");
  // The detail rows are cancelled and keep who wrote them last, and when.
  EXPECT_EQ(One("select count(*) from S.sorderdet where cancel = 'T' and cancelremarks = 'no stock'"), "3");
  EXPECT_EQ(Q(stamps), details);
  // If boss had also written the detail rows, the comparison above could not show that the user
  // name was kept.
  EXPECT_NE(details[0][0], "boss");

  // A fresh store must find the cancel in the database. Loading reports it in Cancelled, while
  // CancelledTrans was set on the store that did the cancelling.
  auto again = NewStore();
  again->LoadTrans(l->GetPrimaryTableId());
  EXPECT_TRUE(again->Cancelled);
  EXPECT_EQ(again->CancelRemarks, "no stock");
  Set(*again, "delctl", "t");
  // A cancelled transaction can still be deleted, and its detail and batch rows go with it.
  again->DeleteTrans(again->GetPrimaryTableId());
  EXPECT_TRUE(again->Deleted);
  EXPECT_EQ(Count("sorder"), "0");
  EXPECT_EQ(Count("sorderdet"), "0");
  EXPECT_EQ(Count("sorderbat"), "0");
}

TEST_P(StoreOps, CancelWithoutCancelColumnsWritesNoHistory) {
  auto l = Loaded();
  Set(*l, "delctl", "t");
  // Without these columns the cancel cannot store its remarks and fails on the server.
  Q("alter table S.sorder drop column cancelremarks");
  Q("alter table S.sorderdet drop column cancelremarks");
  // Change tracking is on, so a history row could be written. None may remain for a cancel that
  // did not happen.
  l->TrackChanges = true;
  try {
    l->CancelTrans("r");
    ADD_FAILURE() << "the cancel passed";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error in cancellation. \r", 0), 0u) << e.what();
  }
  EXPECT_EQ(Count("sorderhistory"), "0");
  EXPECT_FALSE(m->InTransaction());
}

// A save whose transaction the server ends as a deadlock victim is not
// tried again: a retry would write the rest of the save in autocommit.
TEST_P(StoreOps, DeadlockVictimRaisesAtOnceAndChangesNothing) {
  if (GetParam() != "my") GTEST_SKIP() << "MariaDB's deadlock victim";
  auto l = Loaded();
  const std::string id = RecordIdText(l->GetPrimaryTableId());
  const std::string row1 = RecordIdText(l->GetParentDocId(2, 1));
  // The table only gives the other session extra rows to write. InnoDB tends to end the
  // transaction that changed fewer rows.
  Q("create table S.weight (n integer)");
  l->SubmitValue("remarks", 1, "changed", "", 0, 0, 0);
  // The save changes the header and a grid row, so a partial write would show up in either half of
  // the text compared below.
  l->SubmitValue("qty", 2, "8", "", 0, 0, 0);
  // With a single header row the join repeats nothing, so the sum covers each detail row once.
  const std::string before = One("select concat(remarks, '/', sum(qty)) from S.sorder, S.sorderdet");
  const std::string name = m->Connection->ConnectionName;
  // This session holds the grid's row 1; another holds the header and waits
  // for row 1, heavier than this one, so that the server picks this one.
  m->StartTransaction(name);
  {
    auto x = m->GetXDS();
    x->SqlText("update " + schema + ".sorderdet set rate = rate + 1 where sorderdetid = " + row1);
    x->execsql();
  }
  auto other = Manager();
  const std::string oname = other->Connection->ConnectionName;
  other->StartTransaction(oname);
  auto ox = other->GetXDS();
  ox->SqlText("update " + schema + ".sorder set sman = 'other' where sorderid = " + id);
  ox->execsql();
  // The sequence table is a MariaDB feature, and its 200 inserted rows make this session the
  // heavier one.
  ox->SqlText("insert into " + schema + ".weight select seq from seq_1_to_200");
  ox->execsql();
  std::string otherError;
  // The update blocks on row 1 until this session's transaction ends, so it needs a thread of its
  // own while the save runs here.
  std::thread waiter([&] {
    try {
      auto w = other->GetXDS();
      w->SqlText("update " + schema + ".sorderdet set rate = rate + 2 where sorderdetid = " + row1);
      w->execsql();
    } catch (const std::exception& e) {
      otherError = e.what();
    }
    // The rollback frees the header and undoes the change of sman, which is why Sam is expected at
    // the end.
    other->RollBack(oname);
  });
  std::string error;
  try {
    // The save needs the header held by the other session, which in turn waits for row 1 held
    // here. That closes the circle, and the server ends one of the two.
    l->StoreTrans();
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The join comes before otherError is read, since the thread may still be writing it.
  waiter.join();
  EXPECT_NE(error, "") << "the save was not the victim";
  EXPECT_EQ(otherError, "");
  m->RollBack(name);
  // Writes made by a retry outside the transaction would survive the rollback and change this
  // text.
  EXPECT_EQ(One("select concat(remarks, '/', sum(qty)) from S.sorder, S.sorderdet"), before);
  EXPECT_EQ(One("select sman from S.sorder"), "Sam");
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreOps, ::testing::Values("pg", "my"),
                         [](const auto& i) { return i.param; });

}  // namespace
