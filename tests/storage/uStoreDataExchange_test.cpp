// What a save, delete or cancel leaves for other parties, on both servers:
// the pending outbound row, the packets per target site and the ancestor
// links of a tree structure.
#include <algorithm>
#include <map>

#include "storedb.h"

namespace {

using storetest::Rows;
using storetest::StoreDb;

// Fixture for the outbound, packet and tree link tests. It adds three tables to those of the base
// fixture, and its helpers turn rows into text that compares the same on either server.
class StoreExchange : public StoreDb {
 protected:
  // If the base set-up was skipped or failed, the tables must not be created, so that its result
  // stands as the only one reported.
  void SetUp() override {
    StoreDb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The two servers differ here only in how they number the outbound rows. Both times are
    // nullable, since the tests tell an unsent row by its null senton.
    const bool pg = db.dialect == "pg";
    Q(std::string("create table S.outbound (outboundid ") + (pg ? "serial" : "integer auto_increment") +
      " primary key, transid varchar(40), recordid numeric(16), oaction varchar(4), username varchar(40), "
      "modifiedon timestamp null, senton timestamp null)");
    Q("create table S.vlxexchange (transid varchar(40), vdxinout varchar(4))");
    Q("create table S.sordertree (parent numeric(16), child numeric(16))");
  }
  // The exchange flag is set before the store is made, because the tests read IsInsertToOutbound
  // straight after construction, before any save.
  std::unique_ptr<TStoreData> Exchanging() {
    m->gf->vlxdataexchange = true;
    return NewStore();
  }
  // The column order matters to callers, which read by index: 0 is the site, 1 the action, 2 and 3
  // the transids, 4 the user, 5 pktdate. Sorting by site first lets a test compare the sites with
  // a plain list.
  Rows Packets(double id) {
    return Run("select tosite, action, transid, totransid, username, pktdate, status from sendpkts where recordid = " +
               RecordIdText(id) + " order by tosite, pktdate");
  }
  // Each id goes through a number and back to text, so a server that prints the numeric column in
  // another form still matches Pairs. The sort makes the order of the rows irrelevant.
  Rows Links(double child) {
    Rows r = Q("select parent, child from S.sordertree where child = " + RecordIdText(child));
    for (auto& row : r)
      for (auto& v : row) v = RecordIdText(wyv::StrToFloat(v));
    std::sort(r.begin(), r.end());
    return r;
  }
  // Builds the expected links in the form Links returns, parent first and sorted as text, so the
  // two can be compared directly.
  static Rows Pairs(std::initializer_list<std::pair<double, double>> l) {
    Rows r;
    for (auto [p, c] : l) r.push_back({RecordIdText(p), RecordIdText(c)});
    std::sort(r.begin(), r.end());
    return r;
  }
};

TEST_P(StoreExchange, OutboundRowIsWrittenOnceUntilSent) {
  Q("insert into S.vlxexchange values ('sorder', 'o')");
  auto s = Exchanging();
  ASSERT_TRUE(s->IsInsertToOutbound);
  FillNew(*s);
  const double id = SaveKeep(*s);
  const std::string rows = "select transid, recordid, username, oaction, modifiedon, senton from S.outbound";
  Rows r = Q(rows);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], "sorder");
  EXPECT_EQ(RecordIdText(wyv::StrToFloat(r[0][1])), RecordIdText(id));
  EXPECT_EQ(r[0][2], "admin");
  // Joining the three columns checks them in one go: after the first save, oaction, modifiedon and
  // senton are all null.
  EXPECT_EQ(r[0][3] + r[0][4] + r[0][5], "<null><null><null>") << "action and times stay NULL";
  // A second save before sending: the same row, with the new user and time.
  s->UserName = "clerk";
  s->SubmitValue("remarks", 1, "B", "A", 0, 0, 0);
  SaveKeep(*s);
  r = Q(rows);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][2], "clerk");
  EXPECT_NE(r[0][4], "<null>") << "modifiedon is written as a date-time";
  EXPECT_EQ(r[0][5], "<null>");
  // Sent rows are not touched: the next save adds one.
  Q("update S.outbound set senton = modifiedon");
  SaveKeep(*s);
  EXPECT_EQ(One("select count(*) from S.outbound"), "2");
}

TEST_P(StoreExchange, NoOutboundRowWithoutTheExchangeOrItsRow) {
  // Each half lacks one of the two conditions: first the flag is on but the row says 'i', then the
  // row says 'o' but the flag is off. Neither store may write an outbound row.
  Q("insert into S.vlxexchange values ('sorder', 'i')");
  auto s = Exchanging();
  EXPECT_FALSE(s->IsInsertToOutbound);
  SaveNew(*s);
  m->gf->vlxdataexchange = false;
  Q("insert into S.vlxexchange values ('sorder', 'o')");
  auto t = NewStore();
  EXPECT_FALSE(t->IsInsertToOutbound);
  SaveNew(*t);
  EXPECT_EQ(One("select count(*) from S.outbound"), "0");
}

// A failing outbound write does not fail the save, and the save's own
// transaction goes on to commit.
TEST_P(StoreExchange, FailingOutboundWriteIsLoggedAndTheSaveCommits) {
  Q("insert into S.vlxexchange values ('sorder', 'o')");
  // The save runs as admin, so this check makes its outbound insert fail. On PostgreSQL a failed
  // statement blocks the rest of its transaction until a rollback, at least to a savepoint, so
  // finding the sorder row afterwards shows that the save recovered from it.
  Q("alter table S.outbound add constraint outbound_user check (username <> 'admin')");
  auto s = Exchanging();
  const double id = SaveNew(*s);
  EXPECT_EQ(One("select count(*) from S.outbound"), "0");
  EXPECT_EQ(One("select count(*) from S.sorder where sorderid = " + RecordIdText(id)), "1");
}

TEST_P(StoreExchange, PacketsGoToEveryTargetSiteButOurOwn) {
  struct Case {
    const char* tosites;
    std::vector<std::string> sites;
  } cases[] = {{"*3", {"1", "3"}}, {"1,2,5", {"1", "5"}}, {"1,,5", {"1"}}, {"", {}}};
  for (const Case& c : cases) {
    auto s = NewStore();
    s->HasSendToSite = true;
    s->SetSiteNo(2);
    FillNew(*s);
    s->SetFieldValue("sendtosite", "c", "", c.tosites, "", 1, 0, 0, 1, 0, false);
    const double id = SaveAndEnd(*s, *m);
    std::vector<std::string> got;
    for (const auto& r : Packets(id)) {
      got.push_back(r[0]);
      EXPECT_EQ(r[1], "a") << c.tosites;
      EXPECT_EQ(r[2] + "/" + r[3] + "/" + r[4], "sorder/sorder/admin");
      // pktdate ends with the target site padded with zeros to LenMaxSiteNo. With a length of 3,
      // site 5 would end in 005. The size check also demands that something stands before this
      // suffix.
      const std::string pad = TGeneralFunctions::LeftPad(r[0], m->gf->LenMaxSiteNo, '0');
      EXPECT_TRUE(r[5].size() > pad.size() && r[5].compare(r[5].size() - pad.size(), pad.size(), pad) == 0)
          << r[5];
    }
    EXPECT_EQ(got, c.sites) << c.tosites;
  }
}

TEST_P(StoreExchange, PacketActionsAndTheEditAbandonsUnsentPackets) {
  auto s = NewStore();
  s->HasSendToSite = true;
  s->SetSiteNo(2);
  FillNew(*s);
  s->SetFieldValue("sendtosite", "c", "", "3", "", 1, 0, 0, 1, 0, false);
  s->SetFieldValue("sendtransid", "c", "", "sorder2", "", 1, 0, 0, 1, 0, false);
  const double id = SaveKeep(*s);
  // The packet of the first save counts as sent from here on, and no later step may change its
  // status.
  Run("update sendpkts set status = 'sent' where recordid = " + RecordIdText(id) + " and action = 'a'");
  // Two packets are planted by hand: x waits for a resend to site 3, the target of the steps
  // below, while y goes to site 4, which none of them sends to.
  Run("insert into sendpkts (tosite, transid, action, recordid, status) values (3, 'sorder', 'x', " +
      RecordIdText(id) + ", 'resend')");
  Run("insert into sendpkts (tosite, transid, action, recordid, status) values (4, 'sorder', 'y', " +
      RecordIdText(id) + ", null)");
  SaveKeep(*s);
  // A second store cancels and deletes the record. It sets sendtosite but no sendtransid, so its
  // packets fall back to the transid sorder, while those of the first store go to sorder2.
  auto l = NewStore();
  l->LoadTrans(id);
  l->HasSendToSite = true;
  l->SetSiteNo(2);
  l->SubmitValue("delctl", 1, "t", "", 0, 0, 0);
  l->SetFieldValue("sendtosite", "c", "", "3", "", 1, 0, 0, 1, 0, false);
  m->StartTransaction(m->Connection->ConnectionName);
  l->CancelTrans("why");
  l->DeleteTrans(l->GetPrimaryTableId());
  m->Commit(m->Connection->ConnectionName);
  // Each action is expected on one row, so it can serve as the key and the query needs no order.
  std::map<std::string, std::string> status;
  for (const auto& r : Run("select action, status, totransid from sendpkts where recordid = " + RecordIdText(id)))
    status[r[0]] = r[1] + "/" + r[2];
  // Every newer packet to site 3 abandons the unsent ones before it: x, m and c end as abdn, and
  // only d, the last, is still pending. The sent packet a and the packet y to site 4 keep their
  // status.
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"a", "sent/sorder2"},
                                                         {"x", "abdn/<null>"},
                                                         {"y", "<null>/<null>"},
                                                         {"m", "abdn/sorder2"},
                                                         {"c", "abdn/sorder"},
                                                         {"d", "<null>/sorder"}}));
}

TEST_P(StoreExchange, TreeLinksFollowTheParent) {
  // The parent of a record is what its sman field points to. With SourceKey set, the key is the id
  // submitted with the value, not its text.
  sd->treetables = schema + ".sordertree";
  sd->treeparents = "sman";
  sd->GetField("sman")->SourceKey = true;
  const double A = 11, P = 12, Q2 = 13;
  // The seeded tree has 11 above 12, while 12 and 13 each have a row linking them to themselves.
  Q("insert into S.sordertree values (11, 12)");
  Q("insert into S.sordertree values (12, 12)");
  Q("insert into S.sordertree values (13, 13)");
  auto s = NewStore();
  FillNew(*s);
  s->SubmitValue("sman", 1, "P", "", P, 0, 0);
  const double C = SaveKeep(*s);
  // The new record takes over every link of its parent: 12 has the parents 11 and 12, so C gets
  // both. The save does not add C's own row, which is why the test inserts it next.
  EXPECT_EQ(Links(C), Pairs({{A, C}, {P, C}}));
  Q("insert into S.sordertree values (" + RecordIdText(C) + ", " + RecordIdText(C) + ")");
  SaveKeep(*s);
  EXPECT_EQ(Links(C), Pairs({{A, C}, {P, C}, {C, C}})) << "a re-save adds nothing";
  // Moving to parent 13 drops the links to 11 and 12 and takes the only one 13 has. C's own row
  // must survive, or records below C would lose their link to it.
  s->SubmitValue("sman", 1, "Q", "P", Q2, P, 0);
  SaveKeep(*s);
  EXPECT_EQ(Links(C), Pairs({{Q2, C}, {C, C}}));
  // A parent that gives no id leaves only the record's own row.
  s->SubmitValue("sman", 1, "", "Q", 0, Q2, 0);
  SaveKeep(*s);
  EXPECT_EQ(Links(C), Pairs({{C, C}}));
  // A plain field's whole-number value is the parent key.
  sd->GetField("sman")->SourceKey = false;
  // The store's field entries carry their own SourceKey, so the flag is cleared in them as well as
  // in the definition. The text "12" then gives the parent, although the submitted id is 0.
  for (auto& e : s->FieldList())
    if (e.FieldName == "sman") e.SourceKey = false;
  s->SubmitValue("sman", 1, "12", "", 0, 0, 0);
  SaveKeep(*s);
  EXPECT_EQ(Links(C), Pairs({{A, C}, {P, C}, {C, C}}));
  auto l = NewStore();
  l->LoadTrans(C);
  l->SubmitValue("delctl", 1, "t", "", 0, 0, 0);
  m->StartTransaction(m->Connection->ConnectionName);
  l->DeleteTrans(C);
  m->Commit(m->Connection->ConnectionName);
  // Deleting removes all rows with C as the child, its own included, and leaves the three seeded
  // ones.
  EXPECT_EQ(Links(C), Rows{});
  EXPECT_EQ(One("select count(*) from S.sordertree"), "3") << "the other records keep theirs";
}

TEST_P(StoreExchange, TreeTableMustBeAName) {
  // A name with a semicolon is refused with an error that quotes it. The error comes out of the
  // save itself, so the record is not stored either.
  sd->treetables = "x;drop";
  sd->treeparents = "sman";
  auto s = NewStore();
  FillNew(*s);
  try {
    SaveAndEnd(*s, *m);
    FAIL() << "saved";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Invalid tree table name x;drop");
  }
  EXPECT_EQ(One("select count(*) from S.sorder"), "0");
}

// Runs each test once per server and uses the parameter as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Engines, StoreExchange, ::testing::Values("pg", "my"),
                         [](const auto& i) { return i.param; });

}  // namespace
