// The transient table of PrepareBOM on the servers no test machine runs:
// MS SQL and Access make it with SELECT ... INTO, Oracle as PostgreSQL and
// MariaDB do; checked as the text sent.
#include <gtest/gtest.h>

#include "business/uBOM.h"
#include "data/uDBManager.h"
#include "data/recordingsession.h"
#include "metadata/uVxProvider.h"

namespace {

std::vector<std::string> PrepareSent(const std::string& kind, bool inTransaction = false) {
  std::vector<dbkit::Sent> sent;
  TDBManager m;
  auto rec = std::make_unique<TConnection>();
  rec->ConnectionName = "proj";
  rec->DbType = kind == "mariadb" ? "mysql" : kind;
  rec->Driver = kind == "oracle" || kind == "mariadb" ? "dbx" : "ado";
  auto session = std::make_unique<dbkit::RecordingSession>(&sent);
  if (kind == "oracle") session->refuseDdlOn = "oracle";
  rec->db = std::move(session);
  m.Connection = rec.get();
  m.Connect->Connections.push_back(std::move(rec));
  m.gf->dbase = kind;
  m.gf->SesCount = 7;
  if (inTransaction) m.StartTransaction("proj");
  TVxProvider vlx(&m);
  TBOM bom;
  bom.dbm = &m;
  bom.vlx = &vlx;
  bom.PrepareBOM("wtab", "100", TDateTime(45397));
  std::vector<std::string> out;
  for (const auto& s : sent)
    if (s.sql.find("btemp7") != std::string::npos) out.push_back(s.sql);
  return out;
}

TEST(BomText, TheTransientTableOfEachDialect) {
  struct Case {
    const char* kind;
    const char* make;
    const char* column;
  };
  const Case cases[] = {
      {"ms sql", "select * into btemp7 from bomtree where 1=0", "alter table btemp7 add connectno numeric(5)"},
      {"access", "select * into btemp7 from bomtree where 1=0", "alter table btemp7 add column connectno integer"},
      {"oracle", "create table btemp7 as select * from bomtree where 1=0",
       "alter table btemp7 add connectno numeric(5)"},
  };
  for (const auto& c : cases) {
    const auto sent = PrepareSent(c.kind);
    ASSERT_GE(sent.size(), 8u) << c.kind;
    EXPECT_EQ(sent[0], "drop table btemp7") << c.kind;
    EXPECT_EQ(sent[1], c.make) << c.kind;
    EXPECT_EQ(sent[4], c.column) << c.kind;
    EXPECT_EQ(sent.back(), "drop table btemp7") << c.kind;
  }
}

// MariaDB would commit the caller's transaction at the copy's DDL: the copy
// is a temporary table, made with its connectno column. On Oracle the copy
// is refused inside a transaction.
TEST(BomText, TheCopyEndsNoTransaction) {
  const auto sent = PrepareSent("mariadb", true);
  ASSERT_GE(sent.size(), 7u);
  EXPECT_EQ(sent[0], "drop temporary table btemp7");
  EXPECT_EQ(sent[1],
            "create temporary table btemp7 as select *, cast(null as decimal(5)) as connectno from bomtree where 1=0");
  EXPECT_EQ(sent[3], "insert into btemp7 select *, null from bomtree where bomid = ?");
  for (const auto& s : sent) EXPECT_EQ(s.find("alter"), std::string::npos) << s;
  EXPECT_EQ(sent.back(), "drop temporary table btemp7");
  try {
    PrepareSent("oracle", true);
    FAIL() << "the copy ran inside the transaction";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "create ends the open transaction on oracle; it runs only outside a transaction");
  }
}

}  // namespace
