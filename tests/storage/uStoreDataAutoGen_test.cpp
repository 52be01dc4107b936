// Automatic numbers on both servers: counter rows, user prefixes, the
// sequence table of a transaction field, dynamic prefixes, deferred
// numbers, the prefix choice, kept numbers, the uniqueness check and
// concurrent saves.
#include <set>
#include <thread>

#include "expr/UParse.h"
#include "storedb.h"

namespace {

using storetest::Rows;
using storetest::StoreDb;

// Gives each test two empty counter tables, a user prefix table and a structure whose docno field
// numbers itself. Tests seed rows with Counter, draw either straight from a store through Draw or
// through a whole save, and then read the row back with LastNo. A number is therefore checked
// together with the advance it caused.
class StoreNumbers : public StoreDb {
 protected:
  void SetUp() override {
    StoreDb::SetUp();
    // A skip or fatal failure inside the base SetUp returns only from that function, so it has to
    // be tested here before any SQL runs.
    if (IsSkipped() || HasFatalFailure()) return;
    // The two tables have the same layout so that a transaction can be pointed at either one. The
    // unique key allows a prefix once per transaction type and field, and the constraint carries
    // the table's name to keep the two keys apart.
    for (const char* t : {"sequence", "seq2"}) {
      Q(std::string("create table S.") + t +
        " (sequenceid numeric(16), prefix varchar(40), transtype varchar(40), fieldname varchar(40), "
        "activesequence varchar(1), description varchar(60), prefixfield varchar(40), lastno integer, "
        "noofdigits integer, constraint " + t + "_key unique (transtype, fieldname, prefix))");
    }
    Q("create table S.usersequence (transtype varchar(40), fieldname varchar(40), uname varchar(40), "
      "prefix varchar(40))");
    Numbered(*sd);
  }
  // Static and taking the structure as an argument, because the concurrent test applies it to a
  // separate structure in each thread.
  static void Numbered(TStructDef& s) {
    s.GetField("docno")->ModeofEntry = "autogenerate";
    s.HasAutoGenFields = true;
  }
  // Inserts one counter row. Despite its name, lastno is the number the next draw hands out: a row
  // with 42 gives 00042 and then holds 43.
  void Counter(const std::string& prefix, int lastno, int digits, const std::string& active = "T",
               const std::string& prefixfield = "", const std::string& table = "sequence",
               const std::string& transtype = "sorder", const std::string& field = "docno") {
    // The id keeps counting for the life of the process, so rows get distinct ids even after a
    // test empties the table.
    static int id = 0;
    Q("insert into S." + table + " values (" + std::to_string(++id) + ", '" + prefix + "', '" + transtype +
      "', '" + field + "', '" + active + "', '', '" + prefixfield + "', " + std::to_string(lastno) + ", " +
      std::to_string(digits) + ")");
  }
  // Looks the row up by prefix alone, so a test must not reuse a prefix under another field or
  // transaction type in the same table.
  std::string LastNo(const std::string& prefix, const std::string& table = "sequence") {
    return One("select lastno from S." + table + " where prefix = '" + prefix + "'");
  }
  // The store is marked new but left unfilled, which is enough to draw numbers without saving
  // anything.
  std::unique_ptr<TStoreData> Store() {
    auto s = NewStore();
    s->NewTrans = true;
    return s;
  }
  static void Value(TStoreData& s, const std::string& f, const std::string& v) {
    s.SetFieldValue(f, "c", "sorder", v, "", 1, 0, 0, 1, 0, false);
  }
  // A new transaction whose docno takes the dynamic prefix of prefixtext.
  void FillDynamic(TStoreData& s, bool dynamic, const std::string& prefixtext) {
    FillNew(s);
    if (!dynamic) return;
    s.SubmitValue("remarks", 1, prefixtext, "", 0, 0, 0);
    // The value north matters only when prefixtext refers to sman, as ":sman,100,4" does. With a
    // plain text such as "pf/" that text is itself the prefix.
    s.SubmitValue("sman", 1, "north", "", 0, 0, 0);
  }
  // With onlyGet the number is composed but the counter row stays as it is.
  std::string Draw(TStoreData& s, bool onlyGet = false) { return s.GetLastNo("docno", onlyGet); }
};

TEST_P(StoreNumbers, ComposesAndAdvancesTheActiveCounter) {
  struct Case {
    int lastno, digits;
    const char* number;
    const char* after;
  } cases[] = {{42, 5, "inv/00042", "43"}, {12345, 3, "inv/12345", "12346"}, {7, 0, "inv/7", "8"}};
  // The digit count is a minimum width. 42 at 5 digits is padded to 00042, 12345 at 3 digits is
  // not cut, and 0 digits adds no padding.
  for (const Case& c : cases) {
    Q("delete from S.sequence");
    Counter("inv/", c.lastno, c.digits);
    // An inactive row with a much higher number shows that the draw neither picks nor advances it.
    Counter("old/", 900, 5, "F");
    auto s = Store();
    EXPECT_EQ(Draw(*s), c.number);
    EXPECT_EQ(LastNo("inv/"), c.after);
    EXPECT_EQ(LastNo("old/"), "900");
  }
}

TEST_P(StoreNumbers, PreviewChangesNothingAndUnknownFieldsGiveNothing) {
  Counter("inv/", 42, 5);
  auto s = Store();
  EXPECT_EQ(Draw(*s, true), "inv/00042");
  // The second preview would give inv/00043 if the first had advanced the row.
  EXPECT_EQ(Draw(*s, true), "inv/00042");
  EXPECT_EQ(LastNo("inv/"), "42");
  // No counter row exists for remarks, and the answer is an empty string rather than an error.
  EXPECT_EQ(s->GetLastNo("remarks", false), "");
}

TEST_P(StoreNumbers, UserPrefixWinsOverTheActiveRow) {
  Counter("inv/", 42, 5);
  // The row is inactive, so only the user's entry in usersequence can lead to it.
  Counter("usr/", 7, 3, "F", "remarks");
  Q("insert into S.usersequence values ('sorder', 'docno', 'admin', 'usr/')");
  auto s = Store();
  // The result is the name of the row's prefix field, not its stored prefix usr/.
  EXPECT_EQ(s->GetActivePrefix("sorder", "docno"), "remarks");
  // That row takes its prefix from the field it names.
  Value(*s, "remarks", "R-");
  // The prefix text comes from remarks, while the number 7 and the width 3 come from the usr/ row.
  // That row is also the one advanced, although its stored prefix never appears in the number.
  EXPECT_EQ(Draw(*s), "R-007");
  EXPECT_EQ(LastNo("usr/"), "8");
  // The user entry belongs to admin, so another user falls back to the active row. That row has no
  // prefix field, hence the empty answer below.
  s->UserName = "other";
  EXPECT_EQ(s->GetActivePrefix("sorder", "docno"), "");
  EXPECT_EQ(Draw(*s), "inv/00042");
}

TEST_P(StoreNumbers, SequenceTableComesFromTheTransaction) {
  Counter("inv/", 42, 5);
  Counter("s2/", 5, 2, "T", "", "seq2");
  auto s = Store();
  // The field's value names the table to draw from, so the active inv/ row in sequence plays no
  // part.
  Value(*s, "Vlx_SeqTable", "seq2");
  EXPECT_EQ(Draw(*s), "s2/05");
  EXPECT_EQ(LastNo("s2/", "seq2"), "6");
  auto bad = Store();
  // A value that is not a plain table name must raise, with the name repeated in the message,
  // instead of falling back to the usual table.
  Value(*bad, "Vlx_SeqTable", "x;drop");
  try {
    Draw(*bad);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Invalid sequence table name x;drop");
  }
}

TEST_P(StoreNumbers, DynamicPrefixMakesItsCounterOnFirstUse) {
  // This active row has no prefix of its own and only points to remarks, whose value decides which
  // counter is used.
  Counter("", 1, 5, "T", "remarks");
  auto s = Store();
  // After the colon come the field that supplies the prefix, the first number and the digits. With
  // sman set to north this yields north0100.
  Value(*s, "remarks", ":sman,100,4");
  Value(*s, "sman", "north");
  EXPECT_EQ(Draw(*s, true), "north0100");
  // The preview composed the first number without creating the counter, so the base row is still
  // alone.
  EXPECT_EQ(One("select count(*) from S.sequence"), "1");
  EXPECT_EQ(Draw(*s), "north0100");
  // The draw that creates the row stores it already advanced, 101 after handing out 100. It is
  // inactive, so it does not compete with the base row for the field.
  EXPECT_EQ(One("select concat(lastno, '/', noofdigits, '/', activesequence, '/', description) from S.sequence "
                "where prefix = 'north'"),
            "101/4/F/~dynamic prefix");
  EXPECT_EQ(Draw(*s), "north0101");
  EXPECT_EQ(LastNo("north"), "102");
  // A name that is no field is the prefix itself; pieces 4 and 5 name
  // another counter.
  Value(*s, "remarks", ":X");
  EXPECT_EQ(Draw(*s), "X00001");
  // This counter belongs to transaction type other and field refno. The text below leaves pieces 2
  // and 3 empty, and the number 77 and width 3 come from this existing row.
  Counter("south", 77, 3, "F", "", "sequence", "other", "refno");
  Value(*s, "remarks", ":south,,,other,refno");
  EXPECT_EQ(Draw(*s), "south077");
  EXPECT_EQ(LastNo("south"), "78");
}

TEST_P(StoreNumbers, DeferredNumbersAreTemporary) {
  Counter("inv/", 42, 5);
  m->gf->PostAutoGen = true;
  // Starting at zero fixes the last three characters of the temporary number expected below.
  m->gf->AutoMemNo = 0;
  auto s = Store();
  // A temporary number is the connection number padded to four digits, followed by the running
  // AutoMemNo in three. Connection 7 would give 0007000.
  const std::string c = TGeneralFunctions::LeftPad(std::to_string(m->Connection->ConnectNo), 4, '0');
  EXPECT_EQ(Draw(*s), c + "000");
  EXPECT_EQ(m->gf->AutoMemNo, 1);
  // A deferred draw leaves the counter alone and records in AutoGenData what is needed to number
  // the transaction later.
  EXPECT_EQ(LastNo("inv/"), "42");
  ASSERT_EQ(m->gf->AutoGenData.size(), 1u);
  const TAutoGenRec& r = m->gf->AutoGenData.front();
  EXPECT_EQ(r.RType, "auto");
  EXPECT_EQ(r.Prefix, "inv/");
  EXPECT_TRUE(r.Active);
  m->gf->AutoGenData.clear();
  m->gf->PostAutoGen = false;
}

// Deferred numbers are fixed when they are posted: the save reads a dynamic
// counter without its row lock, so a session that holds the row does not
// hold the save up, and a counter the save creates is not checked against
// the table yet.
TEST_P(StoreNumbers, DeferredDynamicCounterIsReadWithoutALockAndNotRefreshed) {
  Counter("", 1, 5, "T", "remarks");
  // The north counter already exists, so the first store only reads it. South has no row, which
  // makes the second store the creating one.
  Counter("north", 7, 4, "F");
  auto other = Manager();
  const std::string oname = other->Connection->ConnectionName;
  other->StartTransaction(oname);
  auto hold = other->GetXDS();
  hold->SqlText("select lastno from " + schema + ".sequence where prefix = 'north' for update");
  hold->open();
  ASSERT_FALSE(hold->eof());
  // A save that waited for that row would fail (MariaDB's after the
  // counter read's retries).
  auto limit = m->GetXDS();
  // A short limit turns a wait for the held row into a quick error instead of a hanging test. The
  // PostgreSQL setting takes a unit, while MariaDB's counts seconds.
  limit->SqlText(db.dialect == "pg" ? "set lock_timeout = '2s'" : "set innodb_lock_wait_timeout = 1");
  limit->execsql();
  m->gf->PostAutoGen = true;
  m->gf->AutoGenData.clear();
  int refreshed = 0;
  std::vector<std::string> numbers;
  const std::string name = m->Connection->ConnectionName;
  m->StartTransaction(name);
  try {
    for (const char* prefix : {"north", "south"}) {
      auto s = Store();
      // The callback only counts its calls, and the count must stay zero for both the existing
      // counter and the created one.
      s->RefreshAutoGen = [&](TXDS&, const std::string&, const std::string&) {
        ++refreshed;
        return std::string();
      };
      Value(*s, "remarks", ":sman,100,4");
      Value(*s, "sman", prefix);
      numbers.push_back(Draw(*s));
      // (MariaDB's lock of a scanned table would hold up any insert)
      if (other->InTransaction()) other->RollBack(oname);
    }
  } catch (...) {
    // Both sessions give up their locks and the deferred mode is switched off before the exception
    // leaves the test.
    m->RollBack(name);
    if (other->InTransaction()) other->RollBack(oname);
    m->gf->PostAutoGen = false;
    throw;
  }
  m->RollBack(name);
  m->gf->PostAutoGen = false;
  ASSERT_EQ(numbers.size(), 2u);
  // Only north waits to be posted. South got its final number at once and so leaves no record.
  ASSERT_EQ(m->gf->AutoGenData.size(), 1u);
  const TAutoGenRec& r = m->gf->AutoGenData.front();
  EXPECT_EQ(r.Prefix, "north");
  EXPECT_EQ(r.PrefixField, "sman,100,4");
  EXPECT_NE(numbers[0], "north0007") << "a temporary number until it is posted";
  EXPECT_EQ(numbers[1], "south0100") << "the creating save keeps its first number";
  EXPECT_EQ(refreshed, 0);
  m->gf->AutoGenData.clear();
}

TEST_P(StoreNumbers, SetPrefixMovesTheActiveRowAndKeepsOneUserRow) {
  Counter("inv/", 42, 5);
  Counter("crd/", 3, 3, "F");
  auto s = Store();
  s->SetPrefix("", "docno", "crd/");
  // The repeated call must replace the user's row rather than add a second one, which the count
  // below shows.
  s->SetPrefix("", "docno", "crd/");
  EXPECT_EQ(One("select count(*) from S.usersequence"), "1");
  EXPECT_EQ(One("select prefix from S.sequence where activesequence = 'T'"), "crd/");
  EXPECT_EQ(Draw(*s), "crd/003");
  // No counter has this prefix. The old active flag is cleared and no other is set, yet the user's
  // choice is stored, so the next draw finds no row and returns an empty string.
  s->SetPrefix("", "docno", "none/");
  EXPECT_EQ(One("select count(*) from S.sequence where activesequence = 'T'"), "0");
  EXPECT_EQ(One("select prefix from S.usersequence"), "none/");
  EXPECT_EQ(Draw(*s), "");
}

TEST_P(StoreNumbers, FailingThirdWriteOfSetPrefixKeepsTheFlags) {
  Counter("inv/", 42, 5);
  Counter("crd/", 3, 3, "F");
  // Without this table the write of the user's row fails after the active flags have been moved.
  // The flags must return to inv/, so the writes have to succeed or fail together.
  Q("drop table S.usersequence");
  auto s = Store();
  s->UserName = "nobody";
  EXPECT_ANY_THROW(s->SetPrefix("", "docno", "crd/"));
  EXPECT_EQ(One("select prefix from S.sequence where activesequence = 'T'"), "inv/");
}

TEST_P(StoreNumbers, KeptNumbersList) {
  Counter("inv/", 42, 5);
  auto s = Store();
  s->NoAutoGen("docno");
  s->NoAutoGen("docno");
  // The remarks field has no automatic number, so it is not added to the list.
  s->NoAutoGen("remarks");
  EXPECT_EQ(s->NoAutoGenStr, ";docno;");
  // The list already holds an empty entry. Removing docno takes the name and one semicolon and
  // leaves that entry as it was.
  s->NoAutoGenStr = ";a;;docno;";
  s->RemoveNoAutoGen("docno");
  EXPECT_EQ(s->NoAutoGenStr, ";a;;");
}

TEST_P(StoreNumbers, SaveReplacesTakenNumbers) {
  // A save tries ten numbers in all. With 9 taken, 42 to 50 are refused and the tenth, 51, is
  // stored. With 10 taken, 51 is refused as well and the save raises.
  struct Case {
    int taken;  // numbers inv/00042 .. taken beforehand
    const char* docno;
  } cases[] = {{0, "inv/00042"}, {1, "inv/00043"}, {9, "inv/00051"}, {10, ""}};
  for (const Case& c : cases) {
    Q("delete from S.sequence");
    Q("delete from S.sorder");
    Counter("inv/", 42, 5);
    // These rows are written past the counter, which still stands at 42, so the save meets each
    // taken number in turn.
    for (int k = 0; k < c.taken; ++k)
      Q("insert into S.sorder (sorderid, docno) values (" + std::to_string(900 + k) + ", 'inv/000" +
        std::to_string(42 + k) + "')");
    auto s = NewStore();
    if (*c.docno == 0) {
      try {
        SaveNew(*s);
        FAIL() << "no error";
      } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Unable to get unique number. Please Save again");
      }
      continue;
    }
    const double id = SaveNew(*s);
    EXPECT_EQ(One("select docno from S.sorder where sorderid = " + RecordIdText(id)), c.docno) << c.taken;
  }
}

TEST_P(StoreNumbers, StoredTransactionKeepsItsNumber) {
  Counter("inv/", 42, 5);
  auto s = NewStore();
  const double id = SaveNew(*s);
  ASSERT_EQ(One("select docno from S.sorder"), "inv/00042");
  // The duplicate would make a uniqueness check replace the number if it ran for a stored
  // transaction. Changing only remarks must keep 00042 and leave the counter at 43.
  Q("insert into S.sorder (sorderid, docno) values (999, 'inv/00042')");
  s->LoadTrans(id);
  s->NewTrans = false;
  s->SubmitValue("remarks", 1, "B", "A", 0, 0, 0);
  SaveAndEnd(*s, *m);
  EXPECT_EQ(One("select docno from S.sorder where sorderid = " + RecordIdText(id)), "inv/00042");
  EXPECT_EQ(LastNo("inv/"), "43");
}

// Deferred numbers: the saves leave temporary numbers, AutoGenPost in the
// same transaction writes the final ones. A dynamic counter's creating save
// keeps its first number.
TEST_P(StoreNumbers, DeferredNumbersAreCompletedInTheSameTransaction) {
  // The records field is the number of saves left to post. The dynamic case has one for its two
  // saves, because the creating save is already final. The counter moves by two either way, from
  // 42 to 44 and from 100 to 102.
  struct Case {
    const char* name;
    bool dynamic;
    std::vector<std::string> final;
    std::size_t records;
    const char* lastno;
  } cases[] = {{"active", false, {"inv/00042", "inv/00043"}, 2, "44"},
               {"dynamic", true, {"north0100", "north0101"}, 1, "102"}};
  for (const Case& c : cases) {
    Q("delete from S.sequence");
    Q("delete from S.sorder");
    if (c.dynamic)
      Counter("", 1, 5, "T", "remarks");
    else
      Counter("inv/", 42, 5);
    m->gf->PostAutoGen = true;
    m->gf->AutoGenData.clear();
    const std::string name = m->Connection->ConnectionName;
    std::vector<double> ids;
    m->StartTransaction(name);
    try {
      for (int k = 0; k < 2; ++k) {
        auto s = NewStore();
        FillDynamic(*s, c.dynamic, ":sman,100,4");
        s->StoreTrans();
        ids.push_back(s->LastSavedRecordId);
      }
      ASSERT_EQ(m->gf->AutoGenData.size(), c.records) << c.name;
      TEVAL ev(prov.get());
      // The records belong to the last saves. In the dynamic case k starts at 2 - 1 = 1, which
      // skips the save that kept north0100.
      std::size_t k = ids.size() - c.records;
      for (TAutoGenRec& r : m->gf->AutoGenData) {
        EXPECT_EQ(r.RType, "auto");
        EXPECT_EQ(r.RecordId, ids[k]) << c.name;
        EXPECT_EQ(r.Rowno, 1);
        // The record is made while the number is drawn and must carry the saved row's id by now,
        // because posting has to find that row.
        EXPECT_TRUE(r.RecordidUpdated);
        EXPECT_EQ(r.Active, !c.dynamic);
        EXPECT_NE(One("select docno from S.sorder where sorderid = " + RecordIdText(ids[k])), c.final[k]);
        // Posting happens before the commit, so other sessions do not get to see the temporary
        // numbers.
        ev.AutoGenPost(&r, prov.get());
        ++k;
      }
      m->Commit(name);
    } catch (...) {
      m->RollBack(name);
      m->gf->PostAutoGen = false;
      throw;
    }
    m->gf->PostAutoGen = false;
    m->gf->AutoGenData.clear();
    for (std::size_t k = 0; k < ids.size(); ++k)
      EXPECT_EQ(One("select docno from S.sorder where sorderid = " + RecordIdText(ids[k])), c.final[k]) << c.name;
    EXPECT_EQ(LastNo(c.dynamic ? "north" : "inv/"), c.lastno) << c.name;
  }
}
// Outside service mode the counter rows of a transaction type are cached
// in files beside the structures; an empty result is not cached.
TEST_P(StoreNumbers, CounterRowsAreCachedOutsideServiceMode) {
  // The schema in the name keeps the cache directories of different schemas apart.
  const auto dir = std::filesystem::temp_directory_path() / ("agf_" + schema);
  std::filesystem::create_directories(dir / "Structures" / "app");
  m->gf->IsService = false;
  m->gf->StartPath = dir.string() + "/";
  m->gf->AppName = "app";
  const auto file = [&](const char* ext) { return dir / "Structures" / "app" / (std::string("sorder") + ext); };
  NewStore()->LoadAutoGenFields();
  EXPECT_FALSE(std::filesystem::exists(file(".pfx"))) << "no counter rows, no file";
  Counter("inv/", 42, 5);
  NewStore()->LoadAutoGenFields();
  ASSERT_TRUE(std::filesystem::exists(file(".pfx")));
  // With the table empty, whatever the next load finds must come from the cache files.
  Q("delete from S.sequence");
  // The .pfx file stays while .pff goes. The prefix fields must still come back with one empty
  // entry, in step with the other lists.
  std::filesystem::remove(file(".pff"));
  auto s = NewStore();
  s->LoadAutoGenFields();
  ASSERT_EQ(s->AutogenFields.Count(), 1);
  EXPECT_EQ(s->AutogenFields[0], "docno");
  EXPECT_EQ(s->Prefixes[0], "inv/");
  EXPECT_EQ(s->PrefixFields.Count(), 1);
  EXPECT_EQ(s->PrefixFields[0], "");
  m->gf->IsService = true;
  std::filesystem::remove_all(dir);
}

// Many managers saving at once never share a number and lose no advance.
TEST_P(StoreNumbers, ConcurrentSavesDrawEveryNumberOnce) {
  // The rows differ in which counter advances. A plain prefix field only supplies text, so the row
  // with the empty prefix moves, while a dynamic prefix moves its own north row.
  struct Case {
    const char* name;
    const char* counterPrefix;  // the counter row's prefix; "" with the prefix field remarks
    const char* remarks;        // the prefix field's value; nullptr: no prefix field
    const char* numberPrefix;   // of the numbers, and of the counter row they advance
    const char* rowPrefix;
  } cases[] = {{"direct", "inv/", nullptr, "inv/", "inv/"},
               {"prefix field", "", "pf/", "pf/", ""},
               {"dynamic", "", ":sman,1,5", "north", "north"}};
  for (const Case& c : cases) {
    Q("delete from S.sequence");
    Q("delete from S.sorder");
    if (c.remarks)
      Counter(c.counterPrefix, 1, 5, "T", "remarks");
    else
      Counter(c.counterPrefix, 1, 5);
    // 16 threads with 50 saves each make 800 numbers, from 00001 to 00800.
    constexpr int kThreads = 16, kSaves = 50;
    // Each thread writes only its own slot, so no lock is needed, and the main thread reads the
    // slots after the joins.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> pool;
    const std::string xml = storetest::StructText(schema);
    for (int t = 0; t < kThreads; ++t) {
      // The index is copied because the loop changes it. The rest can be captured by reference,
      // since the threads are joined before those variables go out of scope.
      pool.emplace_back([&, t] {
        try {
          // Manager, provider and structure are separate in each thread, so the saves meet only in
          // the database.
          auto mgr = Manager();
          mgr->gf->PostAutoGen = false;
          TVxProvider p(mgr.get());
          TStructDef sdef(&p, "sorder", "", "", xml);
          Numbered(sdef);
          for (int k = 0; k < kSaves; ++k) {
            TStoreData s(&sdef, "sorder");
            storetest::Prepare(s);
            FillDynamic(s, c.remarks != nullptr, c.remarks ? c.remarks : "");
            SaveAndEnd(s, *mgr);
          }
        } catch (const std::exception& e) {
          errors[t] = e.what();
        }
      });
    }
    for (auto& th : pool) th.join();
    for (const auto& e : errors) EXPECT_EQ(e, "") << c.name;
    const std::string pfx = c.numberPrefix;
    Rows rows = Q("select docno from S.sorder");
    std::set<std::string> seen;
    for (const auto& r : rows) seen.insert(r[0]);
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kThreads * kSaves)) << c.name;
    // 800 rows with 800 distinct numbers rule out sharing. With 00001 as the first and 00800 as
    // the last, there are no gaps either. The fixed width makes the set's text order the same as
    // number order.
    EXPECT_EQ(seen.size(), rows.size()) << c.name;
    EXPECT_EQ(*seen.begin(), pfx + "00001") << c.name;
    EXPECT_EQ(*seen.rbegin(), pfx + "00" + std::to_string(kThreads * kSaves)) << c.name;
    EXPECT_EQ(LastNo(c.rowPrefix), std::to_string(kThreads * kSaves + 1)) << c.name;
    // The dynamic case has the north row beside the base row that names the prefix field, and the
    // other cases keep their single row.
    EXPECT_EQ(One("select count(*) from S.sequence"), c.remarks && c.remarks[0] == ':' ? "2" : "1") << c.name;
  }
}

// Each test runs once per server, and the parameter itself becomes the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, StoreNumbers, ::testing::Values("pg", "my"),
                         [](const auto& p) { return p.param; });

}  // namespace
