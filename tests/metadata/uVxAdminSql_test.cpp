// The statements the administration lists and menus send to MS SQL, Oracle
// and Access, which no test server runs, checked as text.
#include <gtest/gtest.h>

#include <regex>

#include "common/uVlxText.h"
#include "data/recordingsession.h"
#include "metadata/uVxProvider.h"

namespace {

using dbkit::RecordingSession;
using dbkit::Sent;

// One database kind with the function names that Rig copies into the manager's settings, so that
// the generated text can be checked per dialect.
struct Kind {
  const char* dbtype;
  const char* lower;
  const char* null;
};
constexpr Kind kMsSql{"ms sql", "lower", "isnull"};
constexpr Kind kOracle{"oracle", "lower", "nvl"};
constexpr Kind kAccess{"access", "lcase", "nvl"};

// A provider over a manager whose one connection records what it is sent.
// The access statements answer `pages` accessible pages, each under its own
// head; every other query answers no row.
struct Rig {
  TDBManager m;
  std::vector<Sent> sent;
  // Not owned: the connection inside m holds the session. Tests use this pointer to replace the
  // answers after construction.
  RecordingSession* session = nullptr;
  std::unique_ptr<TVxProvider> p;
  // Read again at each query, so a test may change it after the Rig is built.
  int pages = 3;

  explicit Rig(const Kind& k, const std::string& roles = "sales,viewer") {
    auto rec = std::make_unique<TConnection>();
    rec->ConnectionName = "proj";
    rec->DbType = k.dbtype;
    rec->Driver = "ado";
    auto s = std::make_unique<RecordingSession>(&sent);
    session = s.get();
    // The lambda keeps this. That stays valid because the declared destructor and the unique_ptr
    // member leave Rig neither movable nor copyable.
    session->answer = [this](const std::string& sql) {
      wyv::RowSet rs;
      rs.SetColumns({{"name", wyv::ColType::String, 250}, {"parent", wyv::ColType::String, 250}});
      // The match is case-sensitive: a statement that spells the table in lower case gets no rows.
      if (sql.find("VXUSERACCESS") != std::string::npos)
        for (int i = 0; i < pages; ++i) {
          rs.AddValue("P" + std::to_string(i), false);
          rs.AddValue("H" + std::to_string(i), false);
        }
      return rs;
    };
    rec->db = std::move(s);
    // Taken before the move below, which leaves rec empty.
    pConnection c = rec.get();
    m.Connect->Connections.push_back(std::move(rec));
    m.Connection = c;
    m.gf->connectionname = "proj";
    m.gf->SQLLower = k.lower;
    m.gf->SqlNull = k.null;
    m.gf->userroles = roles;
    p = std::make_unique<TVxProvider>(&m);
  }
  ~Rig() {
    // The provider goes while the manager and its current connection are still in place; only then
    // is the pointer cleared. The connection itself stays with the Connections list.
    p.reset();
    m.Connection = nullptr;
  }
  // Joins the SQL text alone, so a value that travels as a parameter does not show up here.
  std::string All() const {
    std::string s;
    for (const auto& x : sent) s += x.sql + "\n";
    return s;
  }
};

// The largest number of items of one IN list in the text.
std::size_t LongestInList(const std::string& sql) {
  std::size_t best = 0;
  // Moving on by one character also finds lists nested inside another one. Only the lower-case
  // spelling is counted, and 0 comes back when there is none.
  for (std::size_t p = sql.find(" in ("); p != std::string::npos; p = sql.find(" in (", p + 1)) {
    std::size_t items = 1;
    int depth = 0;
    // The text " in (" is five characters long, so the scan starts just behind its bracket. Commas
    // inside inner brackets do not count: 'a',f(b,c),'d' gives 3 items. The closing bracket met at
    // depth 0 ends the list.
    for (std::size_t i = p + 5; i < sql.size(); ++i) {
      if (sql[i] == '(') ++depth;
      if (sql[i] == ')' && depth-- == 0) break;
      if (sql[i] == ',' && depth == 0) ++items;
    }
    best = std::max(best, items);
  }
  return best;
}

// SQL Server rejects an order by inside a derived table unless it comes with TOP or OFFSET, so the
// one order by has to stand at the outermost level.
TEST(AdminSql, MsSqlOrdersOutsideDerivedTablesAndUsesIsnull) {
  for (const char* language : {"", "tamil"}) {
    Rig r(kMsSql);
    r.m.gf->Applanguage = language;
    r.p->MultiLevelMenuXML("", "");
    const std::string final = r.sent.back().sql;
    EXPECT_NE(final.find("select * from ("), std::string::npos) << final;
    const auto order = final.rfind("order by");
    ASSERT_NE(order, std::string::npos);
    // No closing bracket after the last order by means that it is not enclosed; the next check,
    // first match equal to last match, shows that there is no other.
    EXPECT_EQ(final.find(')', order), std::string::npos) << final;
    EXPECT_EQ(final.find("order by"), order) << "an order by inside: " << final;
    EXPECT_NE(r.All().find("isnull(webenable,'t')"), std::string::npos);
    // Roles travel as parameters, never as text.
    EXPECT_EQ(r.All().find("'sales'"), std::string::npos);
  }
}

// Oracle refuses an IN list of more than 1000 expressions. With 1200 accessible pages a single
// list would break that limit.
TEST(AdminSql, OracleGetsNvlAndNoInListOverNineHundredNinetyNine) {
  Rig r(kOracle);
  r.pages = 1200;
  r.p->MultiLevelMenuXML("", "");
  EXPECT_NE(r.All().find("nvl(webenable,'t')"), std::string::npos);
  r.p->GetPageOrderXML();
  r.p->MultiLevelFilterMenuXML();
  r.m.gf->Applanguage = "tamil";
  r.p->MenuXMLForArrangeMenu("", "");
  std::size_t longest = 0, unions = 0;
  for (const auto& s : r.sent) {
    longest = std::max(longest, LongestInList(s.sql));
    if (s.sql.find(" Union all ") != std::string::npos) ++unions;
  }
  EXPECT_LE(longest, 999u);
  // Guards the upper limit against passing for nothing: a list close to full length must really
  // have been seen.
  EXPECT_GT(longest, 900u);
  EXPECT_GE(unions, 1u);
}

// Access SQL has neither lower() nor case when. Both a rig with ordinary roles and one with the
// role default are run, and each must produce the iif and lcase forms.
TEST(AdminSql, AccessGetsLcaseAndIif) {
  Rig r(kAccess);
  r.m.gf->Applanguage = "tamil";
  r.p->MultiLevelMenuXML("", "");
  r.p->MenuXMLForArrangeMenu("", "");
  Rig admin(kAccess, "default");
  admin.m.gf->Applanguage = "tamil";
  admin.p->MultiLevelMenuXML("", "");
  admin.p->MultiLevelFilterMenuXML();
  for (const std::string& all : {r.All(), admin.All()}) {
    EXPECT_EQ(all.find("lower("), std::string::npos) << all;
    EXPECT_EQ(all.find("case when"), std::string::npos) << all;
    EXPECT_NE(all.find("iif(b.compcaption is null, a.caption, b.compcaption)"), std::string::npos);
    EXPECT_NE(all.find("lcase(a.name) = lcase(b.compname)"), std::string::npos);
  }
}

TEST(AdminSql, PrintsCompareTheWholeTransactionIdPerKind) {
  // SQL Server's substring needs a length. Passing the full len(sname) from position 2 asks for
  // one character too many, which is harmless and keeps the whole rest; substr and mid take the
  // rest without a length.
  const std::pair<Kind, const char*> cases[] = {
      {kMsSql, "substring(sname,2,len(sname)) in (SELECT SNAME"},
      {kOracle, "substr(sname,2) in (SELECT SNAME"},
      {kAccess, "mid(sname,2) in (SELECT SNAME"}};
  for (const auto& [kind, text] : cases) {
    Rig r(kind);
    r.pages = 0;
    r.p->GetAllStructures("prints");
    EXPECT_NE(r.All().find(text), std::string::npos) << kind.dbtype << ": " << r.All();
    EXPECT_NE(r.All().find("STYPE = 'p'"), std::string::npos);
  }
}

TEST(AdminSql, KindsThatAreNoTableNamesAreRefusedBeforeAnyStatement) {
  Rig r(kMsSql);
  // Caught by hand instead of with EXPECT_THROW because the message, which repeats the refused
  // name, is checked too.
  try {
    r.p->GetAllStructures("tstructs;drop table x");
    FAIL() << "no error";
  } catch (const EVlxError& e) {
    EXPECT_STREQ(e.what(), "Invalid table name : tstructs;drop table x");
  }
  EXPECT_TRUE(r.sent.empty());
  pugi::xml_document d;
  EXPECT_THROW(r.p->LoadItems(d.append_child("Tstructs"), "a b", "sales"), EVlxError);
  EXPECT_TRUE(r.sent.empty());
}

// decode() belongs to Oracle, yet Oracle is expected to get the same case when as MS SQL; Access
// gets iif.
TEST(AdminSql, MessageReaderPicksTheRecipientTextWithoutDecode) {
  const std::pair<Kind, const char*> cases[] = {
      {kMsSql, "case when towhoms is null"}, {kOracle, "case when towhoms is null"},
      {kAccess, "iif(towhoms is null"}};
  for (const auto& [kind, text] : cases) {
    Rig r(kind);
    r.p->GetMessage("12");
    const std::string all = r.All();
    EXPECT_NE(all.find(text), std::string::npos) << kind.dbtype << ": " << all;
    // Lower-cased first so that any spelling of the call is found.
    EXPECT_EQ(wyv::LowerCase(all).find("decode("), std::string::npos) << all;
  }
}

TEST(AdminSql, LongUserListsAreSplitIntoInListsOfAtMost999) {
  Rig r(kOracle, "default");
  // Replaces the answer set by Rig: the user level query returns 1200 names, more than one list
  // may hold, and other queries return no rows.
  r.session->answer = [](const std::string& sql) {
    wyv::RowSet rs;
    rs.SetColumns({{"username", wyv::ColType::String, 100}});
    if (wyv::LowerCase(sql).find("from vxuserlevelgroups where") != std::string::npos)
      for (int i = 0; i < 1200; ++i) rs.AddValue("u" + std::to_string(i), false);
    return rs;
  };
  r.p->GetUsersList("", "sales", "", "", "", "");
  const std::string page = r.sent.back().sql;
  // The second list is joined to the first with or, so 1200 names still form one condition.
  EXPECT_NE(page.find(" or username in ("), std::string::npos) << page;
  EXPECT_LE(LongestInList(page), 999u);
  EXPECT_GT(LongestInList(page), 900u);
}

TEST(AdminSql, MsSqlJoinsRoleListsWithPlusAndPagesResponsibilitiesByRowNumber) {
  Rig r(kMsSql, "default");
  r.pages = 0;
  EXPECT_EQ(r.p->RemoveRole("x"), "success");
  // MS SQL joins strings with +. The added commas turn sales,viewer into ,sales,viewer, so that
  // the first and last role are delimited like those in between.
  EXPECT_NE(r.All().find("lower(',' + userroles + ',') like"), std::string::npos) << r.All();
  r.m.gf->pagination_pageno = 2;
  r.m.gf->pagination_pagesize = 10;
  // Drops the statements of RemoveRole, so that front() below is the first one sent for the list.
  r.sent.clear();
  r.p->GetResponsibilityList("", "", "", "");
  ASSERT_FALSE(r.sent.empty());
  const std::string page = r.sent.front().sql;
  EXPECT_NE(page.find("row_number() over (  order by lower(rname)  ) as vxrnum"), std::string::npos) << page;
  // Page 2 of size 10 covers rows (2 - 1) * 10 + 1 = 11 to 2 * 10 = 20.
  EXPECT_NE(page.find("vxrnum between 11 and 20"), std::string::npos) << page;
}

}  // namespace
