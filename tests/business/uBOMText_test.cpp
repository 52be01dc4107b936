// The transient table of PrepareBOM on the servers no test machine runs:
// MS SQL and Access make it with SELECT ... INTO, Oracle as PostgreSQL and
// MariaDB do; checked as the text sent.
#include <gtest/gtest.h>

#include "business/uBOM.h"
#include "data/uDBManager.h"
#include "data/recordingsession.h"
#include "metadata/uVxProvider.h"

namespace {

std::vector<std::string> PrepareSent(const std::string& kind) {
  std::vector<dbkit::Sent> sent;
  TDBManager m;
  auto rec = std::make_unique<TConnection>();
  rec->ConnectionName = "proj";
  rec->DbType = kind;
  rec->Driver = kind == "oracle" ? "dbx" : "ado";
  rec->db = std::make_unique<dbkit::RecordingSession>(&sent);
  m.Connection = rec.get();
  m.Connect->Connections.push_back(std::move(rec));
  m.gf->dbase = kind;
  m.gf->SesCount = 7;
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

}  // namespace
