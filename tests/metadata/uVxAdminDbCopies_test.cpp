// A second database manager and the menu rows of numbered web pages,
// through the provider on the real PostgreSQL and MariaDB servers, with a
// second sample database on the same server as the target.
#include "admin2fixture.h"

#include "common/uFileUtils.h"

namespace {

using admintest::UsersDb;

class CopiesDb : public UsersDb {
 protected:
  void SetUp() override {
    UsersDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (Pg()) {
      WYV_REQUIRE_PG(pg);
      target = wyvtest::LoadSamplePg(pg, "admintarget");
    } else {
      WYV_REQUIRE_MY(my);
      target = wyvtest::LoadSampleMy(my, "admintarget");
    }
    wyv::WriteFileAside(dir / "vxapps.xml", "<connections>" + wyvtest::SampleConnectionNode(db) +
                                                wyvtest::SampleConnectionNode(target, "wyvtarget") +
                                                "</connections>");
  }
  std::vector<std::vector<std::string>> OnTarget(const std::string& sql) {
    return wyvtest::SampleRows(target, sql);
  }
  wyvtest::SampleDb target;
};

TEST_P(CopiesDb, HtmlAndStandardPageRowsOfTheSessionsDatabase) {
  Run("insert into vxpages (name, caption, blobno, type, ordno, levelno) values ('Z', 'Last', 1, 'p', 40, 0)");
  p->UpdateVxpagesTableforHTMLPage("12", "Sales", "sect", true, nullptr);
  auto row = Run("select props, ordno, levelno, websubtype, pagetype, type, visible, createdby, caption "
                 "from vxpages where name = 'HP12'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], (std::vector<std::string>{"htmlPages.aspx?load=12", "41", "0", "htmlpage", "web",
                                              "p", "T", "tester", "Sales"}));
  EXPECT_NE(One("select createdon from vxpages where name = 'HP12'"), "<null>");
  p->UpdateVxpagesTableforHTMLPage("12", "Std", "ad_sp", true, nullptr);
  EXPECT_EQ(Run("select props, websubtype, ordno from vxpages where name = 'SP12'"),
            (std::vector<std::vector<std::string>>{{"standardPage.aspx?pageid=12", "standardpage", "42"}}));
  p->UpdateVxpagesTableforHTMLPage("12", "Sales 'new'", "sect", false, nullptr);
  EXPECT_EQ(Run("select caption, props, ordno from vxpages where name = 'HP12'"),
            (std::vector<std::vector<std::string>>{{"Sales 'new'", "htmlPages.aspx?load=12", "41"}}));
  trace.clear();
  const std::string count = One("select count(*) from vxpages");
  p->UpdateVxpagesTableforHTMLPage("13", "Other", "tsorder", true, nullptr);
  EXPECT_EQ(trace, (std::vector<std::string>{"UpdateVxpagesTableforHTMLPage method starts.",
                                             "UpdateVxpagesTableforHTMLPage method ends."}));
  EXPECT_EQ(One("select count(*) from vxpages"), count);
  trace.clear();
  EXPECT_THROW(p->UpdateVxpagesTableforHTMLPage("12", "Again", "sect", true, nullptr), EVlxError);
  bool traced = false;
  for (const auto& t : trace) traced = traced || t.rfind("Error in UpdateVxpagesTableforHTMLPage :", 0) == 0;
  EXPECT_TRUE(traced);
  Run("delete from vxpages");
  p->UpdateVxpagesTableforHTMLPage("1", "First", "sect", true, nullptr);
  EXPECT_EQ(One("select ordno from vxpages where name = 'HP1'"), "1");
  Session("demo", "sales,viewer");
  EXPECT_THROW(p->UpdateVxpagesTableforHTMLPage("2", "No", "sect", true, nullptr), EVlxError);
  EXPECT_EQ(One("select count(*) from vxpages where name = 'HP2'"), "0");
}

TEST_P(CopiesDb, TargetManagerOfAnotherProject) {
  pugi::xml_document local;
  local.load_string("<vxprops><k>v</k></vxprops>");
  gf->LocalProps = local.document_element();
  std::unique_ptr<TDBManager> t = p->GetDBM("wyvtarget");
  ASSERT_TRUE(t);
  t->gf->LocalProps.child("k").text() = "changed";
  EXPECT_STREQ(local.document_element().child_value("k"), "v");
  EXPECT_EQ(t->gf->username, "tester");
  OnTarget("delete from vxpages where name like 'HP%'");
  p->UpdateVxpagesTableforHTMLPage("7", "Target", "sect", true, t.get());
  EXPECT_EQ(OnTarget("select caption from vxpages where name = 'HP7'"),
            (std::vector<std::vector<std::string>>{{"Target"}}));
  EXPECT_EQ(One("select count(*) from vxpages where name = 'HP7'"), "0");
  OnTarget("delete from vxpages where name like 'HP%'");
  try {
    p->GetDBM("nosuchproject");
    FAIL() << "no error";
  } catch (const EVlxError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error in GetDBM.", 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, CopiesDb, ::testing::Values("pg", "mariadb"));

}  // namespace
