// The statements of a load for the dialects no test server runs (Access,
// MS SQL), checked as text through a recording session.
#include <gtest/gtest.h>

#include "data/recordingsession.h"
#include "data/uDBManager.h"
#include "expr/UParse.h"
#include "metadata/uVxProvider.h"
#include "storage/uMDMap.h"
#include "storefixture.h"

namespace {

// Puts a recording session where a server connection would be, so that a load runs through the
// normal store code while its statements collect in sent. The dialect is chosen by the two
// constructor arguments.
struct Rig {
  TConnection c;
  std::vector<dbkit::Sent> sent;
  dbkit::RecordingSession* session = nullptr;
  TDBManager m;
  std::unique_ptr<TVxProvider> prov;
  std::unique_ptr<TStructDef> sd;
  Rig(const std::string& dbtype, const std::string& verno) {
    c.DbType = dbtype;
    c.Driver = "ado";
    c.MsDBverno = verno;
    auto s = std::make_unique<dbkit::RecordingSession>(&sent);
    // The plain pointer is taken before the session is moved into the connection, which owns it
    // from then on. Tests use it to set answers and failures.
    session = s.get();
    c.db = std::move(s);
    m.Connection = &c;
    m.gf->dbase = dbtype;
    m.gf->MobileWSFlag = true;  // no probe of the primary table
    prov = std::make_unique<TVxProvider>(&m);
    // Upper-case table names, and a header field picked from a customer
    // table of another schema.
    std::string x = storetest::StructText("");
    // Gives the grid table an upper-case name while the header table stays lower-case, so a test
    // can see that the load keeps each name as the definition has it.
    x = TGeneralFunctions::FindAndReplace(x, "<a3>sorderdet</a3>", "<a3>SORDERDET</a3>");
    x = TGeneralFunctions::FindAndReplace(
        x, "<sman cat=",
        "<custid cat=\"field\"><a2>Customer</a2><xml_datatype>Numeric</xml_datatype><a9>sorder</a9>"
        "<a11>True</a11><a12>custname</a12><a15>crm.customer</a15><a17>9</a17></custid><sman cat=");
    sd = std::make_unique<TStructDef>(prov.get(), "sorder", "", "", x);
    // The header row, so that its source-key field is looked up.
    session->answer = [](const std::string& sql) {
      wyv::RowSet rs;
      // Answers only statements that name the header table, either quoted as on Access or followed
      // by the alias a. Any other statement gets an empty set without columns.
      if (sql.find("sorder\"") == std::string::npos && sql.find("sorder a") == std::string::npos)
        return rs;
      std::vector<wyv::ColumnInfo> cols;
      for (const char* n : {"sorderid", "sourceid", "cancel", "cancelremarks", "docno", "orderdate",
                            "remarks", "custid", "sman"})
        cols.push_back({n, wyv::ColType::String, 20});
      rs.SetColumns(cols);
      rs.BeginRow();
      // The values match the column names above by position: 5 is the sorderid that Load asks for,
      // and 42 is the custid that leads to the lookup in the customer table.
      for (const char* v : {"5", "0", "F", "", "D1", "", "r", "42", "S"}) rs.AddValue(v, false);
      return rs;
    };
  }
  // The manager points at the member c, which it does not own, so the pointer is cleared before
  // the members are destroyed.
  ~Rig() { m.Connection = nullptr; }
  std::vector<std::string> Load() {
    TStoreData st(sd.get(), "sorder");
    storetest::Prepare(st);
    st.LoadTrans(5);
    // Returned by value, as the store and its list end with this function.
    return st.LoadSqls;
  }
  // Looks through everything the session received. The lookup of a source key is checked here
  // rather than in the list that Load gives back.
  bool SentHas(const std::string& part) const {
    for (const auto& s : sent)
      if (s.sql.find(part) != std::string::npos) return true;
    return false;
  }
};

bool AnyHas(const std::vector<std::string>& l, const std::string& part) {
  for (const auto& s : l)
    if (s.find(part) != std::string::npos) return true;
  return false;
}

TEST(StoreSqlText, AccessQuotesItsTables) {
  Rig r("access", "");
  auto sqls = r.Load();
  // On Access the names from the definition are quoted in the case they have there.
  EXPECT_TRUE(AnyHas(sqls, " from \"SORDERDET\" as a")) << sqls.at(0);
  EXPECT_TRUE(AnyHas(sqls, " from \"sorder\" as a"));
  // The source table is put in upper case and quoted as a whole, schema included, and its key
  // column is the bare table name followed by id.
  EXPECT_TRUE(r.SentHas("Select CUSTNAME from \"CRM.CUSTOMER\" Where CUSTOMERid = "));
}

TEST(StoreSqlText, MsSqlAbove2012CastsMemoColumns) {
  // The cast depends on the version text as well as the dialect: the second rig has the same
  // dialect with an empty version and must send no cast.
  Rig r("ms sql", "Above 2012");
  auto sqls = r.Load();
  EXPECT_TRUE(AnyHas(sqls, ", cast(a.remarks as text) as remarks"));
  Rig older("ms sql", "");
  EXPECT_FALSE(AnyHas(older.Load(), "cast("));
}

// The master row is locked by the statement its values are read from.
TEST(StoreSqlText, MasterLockByDialect) {
  // The lock text is configured for all three dialects, but its place differs: MS SQL has it
  // behind the table name, Oracle at the end, and Access leaves it out even though it is set.
  struct Case {
    const char* dbtype;
    const char* forupdate;
    const char* want;
  };
  const Case cases[] = {
      {"ms sql", " with(holdlock,rowlock) ", "SELECT * FROM stock with(holdlock,rowlock)  where itemcode = :k0"},
      {"oracle", " for update ", "SELECT * FROM stock where itemcode = :k0 for update "},
      {"access", " for update ", "SELECT * FROM stock where itemcode = :k0"},
  };
  for (const auto& c : cases) {
    Rig r(c.dbtype, "");
    r.m.gf->forupdate = c.forupdate;
    r.session->tx = true;  // inside the caller's transaction
    std::string x = storetest::StructText("");
    x = TGeneralFunctions::FindAndReplace(
        x, "</sorder>\n",
        "<md1 cat=\"mdmap\"><a15><l1>transid=sorder</l1><l2>sourceframe=2</l2><l3>tablename=stock</l3>"
        "<l4>@itemcode=item</l4><l5>+qty=qty</l5></a15></md1></sorder>\n");
    TStructDef sd(r.prov.get(), "sorder", "", "", x);
    TMDMap map;
    map.LoadDef(&sd);
    ASSERT_EQ(map.GetDefList().size(), 1u) << c.dbtype;
    // The key value contains a quote, which tells apart a value bound as a parameter from one
    // written into the statement.
    map.GetFieldData = [](const std::string& n, int, TFieldData* d) {
      d->datatype = "c";
      d->Value = n == "item" ? "A'1" : "2";
    };
    map.GetRowCount = [](int) { return 1; };
    map.Submit("sorder", false);
    ASSERT_EQ(map.DataList().size(), 1u);
    // In this text the quote is doubled, A''1. The statement that is really sent has the
    // placeholder :k0 instead, as checked below.
    EXPECT_EQ(map.DataList()[0]->SQLString, "stock where  itemcode='A''1'") << "the link text is only a key";
    map.DoUpdate();
    ASSERT_FALSE(map.LastSql.empty()) << c.dbtype;
    EXPECT_EQ(map.LastSql[0], c.want) << c.dbtype;
    bool bound = false;
    for (const auto& s : r.sent)
      if (s.sql.find("SELECT * FROM stock") == 0)
        for (const auto& p : s.params) bound = bound || p.text == "A'1";
    // The bound parameter must be the raw value A'1, with its quote not doubled.
    EXPECT_TRUE(bound) << c.dbtype << ": the key value is bound";
  }
}

// The history write of a stored record first locks the record's primary
// row, so that a second save of it waits and then reads the highest modno
// and the stored text that include the first one's block.
TEST(StoreSqlText, HistoryLockByDialect) {
  // On MS SQL the lock statement has its own updlock hint, not the holdlock text configured in
  // forupdate. Oracle takes the configured text at the end, and Access sends no lock statement at
  // all.
  struct Case {
    const char* dbtype;
    const char* forupdate;
    const char* lock;  // nullptr: no lock statement
  };
  const Case cases[] = {
      {"ms sql", " with(holdlock,rowlock) ", "select sorderid from sorder with (updlock, rowlock)  where sorderid=5"},
      {"oracle", " for update ", "select sorderid from sorder where sorderid=5 for update "},
      {"access", " for update ", nullptr},
  };
  for (const auto& c : cases) {
    Rig r(c.dbtype, "");
    r.m.gf->forupdate = c.forupdate;
    r.session->tx = true;  // inside the host's transaction
    TStoreData st(r.sd.get(), "sorder");
    storetest::Prepare(st);
    // A history block for a stored record needs tracking on, an edit rather than a new
    // transaction, a record id and at least one tracked line; the next lines supply them.
    st.TrackChanges = true;
    st.NewTrans = false;
    st.LastSavedRecordId = 5;
    st.tracklist.Add("<d>");
    // Emptied here so that sent[0] is the first statement of the history write and not one from
    // building the rig.
    r.sent.clear();
    st.SaveHistoryToTable(false);
    ASSERT_FALSE(r.sent.empty()) << c.dbtype;
    if (c.lock) {
      EXPECT_EQ(r.sent[0].sql, c.lock) << c.dbtype;
      EXPECT_EQ(r.sent[1].sql.rfind("select max(modno) as cnt from sorderhistory where recordid=5", 0), 0u)
          << r.sent[1].sql;
    } else {
      EXPECT_EQ(r.sent[0].sql.rfind("select max(modno)", 0), 0u) << r.sent[0].sql;
    }
    // The lock belongs in its own statement. The read of the highest modno is an aggregate, and
    // Oracle does not accept "for update" on such a query.
    for (const auto& s : r.sent) EXPECT_EQ(s.sql.find("max(modno) as cnt from sorderhistory where recordid=5 for"), std::string::npos);
  }
}

// The cancel passes over a table whose probe says a column is missing, by
// the driver's codes; any other failure of the probe ends the cancel.
TEST(StoreSqlText, CancelProbeAnswersByTheDriversCodes) {
  // Most dialects here have a case of a missing column beside one of another failure, such as a
  // denied permission, so that passing over every error would be noticed.
  struct Case {
    const char* dbtype;
    const char* state;
    int code;
    const char* text;
    bool passedOver;
  };
  const Case cases[] = {
      {"postgre", "42703", 0, "column \"cancelremarks\" does not exist", true},
      {"mysql", "42S22", 1054, "Unknown column 'cancelremarks' in 'field list'", true},
      {"mysql", "42000", 1142, "SELECT command denied to user", false},
      {"ms sql", "42S22", 207, "Invalid column name 'cancelremarks'.", true},
      {"ms sql", "42000", 229, "The SELECT permission was denied on the object", false},
      {"oracle", "42S22", 904, "ORA-00904: \"CANCELREMARKS\": invalid identifier", true},
      {"oracle", "HY000", 1031, "ORA-01031: insufficient privileges", false},
      {"access", "42S22", -3010, "Too few parameters. Expected 1.", true},
      {"access", "HY000", 0, "Could not read the table", false},
  };
  for (const auto& c : cases) {
    Rig r(c.dbtype, "");
    r.session->tx = true;  // inside the host's transaction
    TStoreData st(r.sd.get(), "sorder");
    storetest::Prepare(st);
    st.SetPrimaryTableId(5);
    st.DataValidate = false;
    // Exactly one query fails, with the state, code and text of the case. It is set last, after
    // the store is prepared, so that it meets the probe.
    r.session->failQueries = 1;
    r.session->failState = c.state;
    r.session->failCode = c.code;
    r.session->failText = c.text;
    if (c.passedOver) {
      EXPECT_NO_THROW(st.CancelTrans("r")) << c.dbtype << " " << c.text;
      // With the probe passed over, the cancel still runs to its end and marks the store as
      // cancelled.
      EXPECT_TRUE(st.CancelledTrans) << c.dbtype;
    } else {
      try {
        st.CancelTrans("r");
        ADD_FAILURE() << c.dbtype << " " << c.text << ": passed over";
      } catch (const std::exception& e) {
        // The driver's text reaches the caller unchanged.
        EXPECT_EQ(e.what(), std::string(c.text)) << c.dbtype;
      }
      EXPECT_FALSE(st.CancelledTrans);
    }
  }
}

// A counter row for every sequence read, none for the user's prefix.
void CounterAnswers(Rig& r) {
  r.session->answer = [](const std::string& sql) {
    wyv::RowSet rs;
    // An empty answer means that the user has no prefix of his own, so the number is taken from
    // the ordinary counter row.
    if (sql.find("USERSEQUENCE") != std::string::npos) return rs;
    std::vector<wyv::ColumnInfo> cols;
    for (const char* n : {"sequenceid", "prefix", "prefixfield", "lastno", "noofdigits"})
      cols.push_back({n, wyv::ColType::String, 20});
    rs.SetColumns(cols);
    rs.BeginRow();
    // With prefix "inv/", last number 42 and five digits, the counter gives inv/00042.
    for (const char* v : {"1", "inv/", "", "42", "5"}) rs.AddValue(v, false);
    return rs;
  };
}

// Prepares a store with one automatic number. The lists are parallel: entry 0 of each describes
// docno, so they have to be filled together.
std::unique_ptr<TStoreData> NumberedStore(Rig& r) {
  r.session->tx = true;  // inside the caller's transaction
  auto st = std::make_unique<TStoreData>(r.sd.get(), "sorder");
  storetest::Prepare(*st);
  st->AutogenFields.Add("docno");
  st->Prefixes.Add("inv/");
  st->PrefixFields.Add("");
  st->Autogentransid.Add("sorder");
  st->AutoGenVals.Add("");
  return st;
}

std::string CounterRead(const Rig& r) {
  // The two spellings of the table name are both searched, because the number taken by the store
  // and the one completed later write it differently. The first match is returned, or an empty
  // text if the counter was not read.
  for (const auto& s : r.sent)
    if (s.sql.find("from Sequence") != std::string::npos || s.sql.find("from SEQUENCE") != std::string::npos)
      return s.sql;
  return "";
}

// The counter row is locked by the read it is taken from: a hint after the
// table on MS SQL, nothing on Access.
TEST(StoreSqlText, CounterLockByDialect) {
  struct Case {
    const char* dbtype;
    const char* has;
    bool forUpdate;
  } cases[] = {{"ms sql", "from Sequence with(holdlock,rowlock) where", false},
               {"oracle", "from Sequence where", true},
               {"access", "from Sequence where", false}};
  for (const Case& c : cases) {
    Rig r(c.dbtype, "");
    CounterAnswers(r);
    auto st = NumberedStore(r);
    // The result is the same on every dialect; only the lock in the statement differs.
    EXPECT_EQ(st->GetLastNo("docno", false), "inv/00042") << c.dbtype;
    const std::string sql = CounterRead(r);
    EXPECT_NE(sql.find(c.has), std::string::npos) << sql;
    EXPECT_EQ(sql.find("for update") != std::string::npos, c.forUpdate) << sql;
    // The deferred number's completion locks the same way.
    r.sent.clear();
    // Empty for MS SQL, so the hint that the completion sends there cannot come from this setting.
    r.m.gf->forupdate = c.forUpdate ? " for update " : "";
    TEVAL ev(r.prov.get());
    // A number left open at save time: the record names its field, table and record id, and
    // AutoGenPost fills in Value.
    TAutoGenRec a;
    a.Transid = "sorder";
    a.FieldName = "docno";
    a.TableName = "sorder";
    a.RType = "auto";
    a.Active = true;
    a.RecordId = 5;
    ev.AutoGenPost(&a, r.prov.get());
    EXPECT_EQ(a.Value, "inv/00042");
    const std::string post = CounterRead(r);
    EXPECT_EQ(post.find("SEQUENCE with(holdlock,rowlock) where") != std::string::npos,
              std::string(c.dbtype) == "ms sql") << post;
    EXPECT_EQ(post.find("for update") != std::string::npos, c.forUpdate) << post;
  }
}

// MySQL retries lock-wait time-outs up to 99 attempts, never a deadlock.
TEST(StoreSqlText, MySqlCounterRetries) {
  // After 98 time-outs the 99th read succeeds. With 99 time-outs the last permitted read fails too
  // and the error comes out. Code 1213, a deadlock, ends it after a single read.
  struct Case {
    int failures, code;
    bool ok;
    std::size_t reads;
  } cases[] = {{98, 1205, true, 99}, {99, 1205, false, 99}, {1, 1213, false, 1}};
  for (const Case& c : cases) {
    Rig r("mysql", "");
    CounterAnswers(r);
    auto st = NumberedStore(r);
    st->PrefixFields[0] = "remarks";  // a prefix-field row: no user prefix is read first
    // The failures are set only after the store is ready, so that they are spent on the counter
    // reads alone.
    r.sent.clear();
    r.session->failQueries = c.failures;
    r.session->failCode = c.code;
    r.session->failText = "Lock wait timeout exceeded";
    if (c.ok) {
      EXPECT_EQ(st->GetLastNo("docno", false), "inv/00042");
    } else {
      try {
        st->GetLastNo("docno", false);
        ADD_FAILURE() << "no error after " << c.failures;
      } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Lock wait timeout exceeded");
      }
    }
    std::size_t reads = 0;
    // Failed attempts are recorded as well, so the count is that of all tries and not just of
    // those that gave a row.
    for (const auto& s : r.sent) reads += s.sql.find("from Sequence") != std::string::npos;
    EXPECT_EQ(reads, c.reads) << c.failures;
  }
}

// The outbound row: Oracle takes its id from the sequence; Access and the
// "mariadb" kind write none.
TEST(StoreSqlText, OutboundInsertByDialect) {
  struct Case {
    const char* dbtype;
    const char* insert;  // nullptr: no insert
  } cases[] = {{"oracle", "values (outbound_seq.nextval,:tid,:rid,NULL,:uname,NULL,NULL)"},
               {"ms sql", "insert into outbound (transid, recordid, oaction, username, modifiedon, senton) values"},
               {"access", nullptr},
               {"mariadb", nullptr}};
  for (const Case& c : cases) {
    Rig r(c.dbtype, "");
    TStoreData st(r.sd.get(), "sorder");
    storetest::Prepare(st);
    r.sent.clear();
    st.InsertinOutboundTable("sorder", 5);
    ASSERT_FALSE(r.sent.empty()) << c.dbtype;
    // Whatever the dialect, the first statement looks for an outbound row of this record; the
    // insert comes after it, if at all.
    EXPECT_NE(r.sent[0].sql.find("select outboundid from outbound where (transid = "), std::string::npos)
        << r.sent[0].sql;
    bool inserted = false;
    for (const auto& x : r.sent) {
      if (x.sql.find("insert into") == std::string::npos) continue;
      inserted = true;
      // The recorded text has the dialect's placeholders.
      if (c.insert) {
        std::string want = c.insert;
        // Only the first 20 characters are compared, "values (outbound_seq" for Oracle and "insert
        // into outbound" for MS SQL, since the placeholders further on depend on the driver.
        EXPECT_NE(x.sql.find(want.substr(0, 20)), std::string::npos) << x.sql;
      }
    }
    EXPECT_EQ(inserted, c.insert != nullptr) << c.dbtype;
  }
}

TEST(StoreSqlText, WebLoadOnAccessQuotesItsTables) {
  Rig r("access", "");
  TStoreData st(r.sd.get(), "sorder");
  storetest::Prepare(st);
  TEVAL ev(r.prov.get());
  // LoadTransForWeb refuses to run without a parser, so one is assigned first.
  st.Parser = &ev;
  try {
    st.LoadTransForWeb(5);
  } catch (const EDatabaseError&) {
    // the recording answers no rows for these statements
  }
  ASSERT_FALSE(st.LoadSqls.empty());
  // The web load puts the table name in upper case, unlike LoadTrans. The rig's answer looks for
  // the lower-case name, so this statement gets no row, but it is in the list already.
  EXPECT_EQ(st.LoadSqls[0], "Select a.*  from \"SORDER\" as a where a.sorderid = 5");
}

}  // namespace
