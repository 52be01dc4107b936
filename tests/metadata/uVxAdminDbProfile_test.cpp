// The user profile, the mail settings of the application properties and
// the process-definition look-ups through the provider on the real
// PostgreSQL and MariaDB servers.
#include "admin2fixture.h"

#include "common/uFileUtils.h"

namespace {

using admintest::Raw;
using admintest::UsersDb;
namespace fs = std::filesystem;

// Runs each test as a user whose name holds a blank and an at sign, so that the file names built
// from it need encoding. Both profile tables are emptied before and after, since the tests count
// whole tables.
class ProfileDb : public UsersDb {
 protected:
  void SetUp() override {
    UsersDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Run("delete from vxuserprofile; delete from vxuserprofileimage;");
    Session("mary smith@x", "sales");
  }
  void TearDown() override {
    // Runs after a failed SetUp as well, hence the test for a connection; the base is torn down
    // last because the deletes still need it.
    if (dbm) Run("delete from vxuserprofile; delete from vxuserprofileimage;");
    UsersDb::TearDown();
  }
};

TEST_P(ProfileDb, ProfileRoundTrip) {
  std::string photo(70000, '\0');
  // Since 7 and 256 share no factor, every byte value occurs, zero included. The 70000 bytes are
  // also more than the 65,535 that a plain MariaDB BLOB can hold.
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 7 % 256);
  wyv::WriteFileAside(dir / "photo.png", photo);
  const std::string doc = "<profile imagefile=\"photo.png\"><theme>dark</theme></profile>";
  wyv::WriteFileAside(dir / "profile.xml", doc);
  EXPECT_EQ(p->SaveUserProfile("profile.xml"), "done");
  auto back = p->GetUserProfile();
  pugi::xml_node root = back->document_element();
  // The image is written back under the user's name, percent-encoded (blank as %20, at sign as
  // %40), with the extension of the file that was saved.
  const fs::path image = dir / "mary%20smith%40x.png";
  EXPECT_EQ(fs::path(root.attribute("imgfilename").value()), image);
  // This attribute is added on reading to tell the caller where the image lies. With it removed,
  // the document must equal the saved one.
  root.remove_attribute("imgfilename");
  EXPECT_EQ(Raw(root), doc);
  EXPECT_EQ(wyvtest::ReadWholeFile(image), photo);
  // No working copy of the profile may stay behind, under either spelling of the user's name.
  EXPECT_FALSE(fs::exists(dir / "mary%20smith%40x.xml"));
  EXPECT_FALSE(fs::exists(dir / "mary smith@x.xml"));
}

TEST_P(ProfileDb, TheImageGoesIntoAMissingWorkingFolder) {
  wyv::WriteFileAside(dir / "photo.jpg", "jpeg");
  wyv::WriteFileAside(dir / "profile.xml", "<profile imagefile=\"photo.jpg\"/>");
  ASSERT_EQ(p->SaveUserProfile("profile.xml"), "done");
  // The folder is only named, never created here, so GetUserProfile has to make it before it
  // writes the image.
  const fs::path work = dir / "work";
  gf->StartPath = work.string();
  auto back = p->GetUserProfile();
  EXPECT_EQ(fs::path(back->document_element().attribute("imgfilename").value()), work / "mary%20smith%40x.jpg");
  EXPECT_EQ(wyvtest::ReadWholeFile(work / "mary%20smith%40x.jpg"), "jpeg");
  gf->StartPath = dir.string();
}

TEST_P(ProfileDb, RefusedProfilesWriteNothing) {
  wyv::WriteFileAside(dir / "bad.xml", "not <xml");
  wyv::WriteFileAside(dir / "img.xml", "<p imagefile=\"../photo.png\"/>");
  const std::string outside = (fs::temp_directory_path() / "x.xml").string();
  // The cases are a step to the parent folder, an absolute path, a valid profile whose image
  // points outside, and a missing file. The image is refused by its name, so photo.png need not
  // exist.
  const std::pair<std::string, std::string> cases[] = {
      {"../x.xml", "Invalid file name : ../x.xml"},
      {outside, "Invalid file name : " + outside},
      {"img.xml", "Invalid file name : ../photo.png"},
      {"missing.xml", "missing.xml does not exists"},
  };
  for (const auto& [file, message] : cases) EXPECT_EQ(p->SaveUserProfile(file), message);
  // The text for malformed XML is left open; it is only required not to be "done".
  EXPECT_NE(p->SaveUserProfile("bad.xml"), "done");
  EXPECT_EQ(One("select count(*) from vxuserprofile"), "0");
  // Without a stored row the answer is still a document, with "error" as its root, so a caller has
  // to look at the root name and not for a null.
  EXPECT_STREQ(p->GetUserProfile()->document_element().name(), "error");
}

TEST_P(ProfileDb, MailSettings) {
  Session("tester", "default");
  pugi::xml_document in;
  in.load_string("<m><host>smtp.x</host><port>25</port><userid>u</userid><password>s3cretMail</password></m>");
  EXPECT_EQ(p->SetAppProps(in.document_element()), "done");
  const std::string after = One("select props from vxprops where name = 'app'");
  // The mail settings are merged into the stored properties: the company element that was there
  // before has to survive the write.
  EXPECT_NE(after.find("<pwdsetting>"), std::string::npos);
  EXPECT_NE(after.find("<company>Wyvern Demo Ltd</company>"), std::string::npos);
  EXPECT_EQ(One("select updusername from vxprops where name = 'app'"), "tester");
  EXPECT_EQ(Raw(p->GetAppProps()->document_element()),
            "<root><row caption=\"Mail Settings\"><host>smtp.x</host><port>25</port><userid>u</userid>"
            "<password>****</password></row></root>");
  // This is what a caller sends back after reading the masked settings. Four asterisks mean that
  // the password is unchanged; stored literally, they would destroy the real one.
  pugi::xml_document masked;
  masked.load_string("<m><host>smtp.x</host><port>25</port><userid>u</userid><password>****</password></m>");
  EXPECT_EQ(p->SetAppProps(masked.document_element()), "done");
  EXPECT_NE(One("select props from vxprops where name = 'app'").find("<password>s3cretMail</password>"),
            std::string::npos);

  // The sender and the mail server of a login.
  gf->ServiceName = "Login";
  pugi::xml_document none;
  p->SetMailVars(none.append_child("n"));
  EXPECT_EQ(gf->MailFrom, "admin@wyvdemo.example");
  EXPECT_EQ(gf->MailHost, "smtp.x");
  EXPECT_EQ(gf->MailPort, "25");
  EXPECT_EQ(gf->MailPassword, "s3cretMail");
  // Outside a login, a mail user that is already set must not be overwritten by the stored one.
  gf->MailUserId = "own";
  gf->MailPassword = "ownpw";
  gf->ServiceName = "";
  p->SetMailVars(none.document_element());
  EXPECT_EQ(gf->MailUserId, "own");
  // A user without a row sends as the mail user.
  EXPECT_EQ(gf->MailFrom, "own");
  // The password has been stored, read and copied into a setting by now, and none of these steps
  // may have put it into the trace.
  NoTraceHolds({"s3cretMail"});

  // A missing password element differs from the mask: it stores an empty password in place of the
  // old one.
  pugi::xml_document nopw;
  nopw.load_string("<m><host>h</host></m>");
  EXPECT_EQ(p->SetAppProps(nopw.document_element()), "done");
  EXPECT_NE(One("select props from vxprops where name = 'app'").find("<password></password>"),
            std::string::npos);
  // The same request that succeeded for tester has to throw for a user without the rights.
  Session("demo", "sales,viewer");
  EXPECT_THROW(p->SetAppProps(in.document_element()), std::exception);
}

TEST_P(ProfileDb, ProcessDefinitions) {
  // With the tables gone the first look-up runs into a database error. It must come out as a null
  // result and a trace line, not as an exception.
  Run("drop table if exists vxprocessdef; drop table if exists vxprocessdefv2;"
      "drop table if exists vlxdef_tuv_processmaster;");
  auto none = p->CheckVxProcessDef("SORDER", "");
  EXPECT_FALSE(none);
  bool traced = false;
  // Searching backwards from position 0 matches only at the start, so this is a test for the
  // prefix; the database's own text after it may differ.
  for (const auto& t : trace) traced = traced || t.rfind("CheckVxProcessDef Error : ", 0) == 0;
  EXPECT_TRUE(traced);
  // The definitions mix plain and amendment processes. In vxprocessdefv2, "plain" has index 2 and
  // "amend" has 3 and 1, and the null amendment of "plain" has to count as no amendment.
  Run("create table vxprocessdef (transid varchar(30), active varchar(1), tasktype varchar(30), indexno integer);"
      "create table vxprocessdefv2 (transid varchar(30), active varchar(1), tasktype varchar(30), "
      "processname varchar(60), indexno integer);"
      "create table vlxdef_tuv_processmaster (caption varchar(60), powner varchar(30), "
      "pownerflg varchar(1), amendment varchar(1));"
      "insert into vxprocessdef values ('sorder', 't', 'Make', 1);"
      "insert into vxprocessdefv2 values ('sorder', 't', 'make', 'plain', 2), ('sorder', 't', 'make', 'amend', 3),"
      "('sorder', 't', 'check', 'amend', 1);"
      "insert into vlxdef_tuv_processmaster values ('plain', 'o', 'f', null), ('amend', 'o', 'f', 't');");
  // With no version given, a row in vxprocessdef wins. The missing processowner field shows that
  // the newer table was not the one read.
  auto v1 = p->CheckVxProcessDef("SORDER", "");
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->fieldbyname("indexno").value, "1");
  EXPECT_FALSE(v1->findfield("processowner"));
  // Of the three version 2 rows only "plain" remains, because both "amend" rows belong to a
  // process marked as an amendment.
  auto v2 = p->CheckVxProcessDef("sorder", "V2");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->RecordCount(), 1);
  EXPECT_EQ(v2->fieldbyname("processname").value, "plain");
  // With the older table empty, "v1" finds nothing, while an empty version moves on to
  // vxprocessdefv2. An unknown version gives null.
  Run("delete from vxprocessdef");
  EXPECT_FALSE(p->CheckVxProcessDef("sorder", "v1"));
  EXPECT_FALSE(p->CheckVxProcessDef("sorder", "v3"));
  EXPECT_TRUE(p->CheckVxProcessDef("sorder", ""));
  // Only the amendment rows come back, sorted by indexno: they were inserted as 3 and 1 and are
  // read as 1 and 3, with 2 left out.
  auto am = p->IsAmendmentEnabled("SORDER");
  ASSERT_TRUE(am);
  std::string order;
  for (; !am->eof(); am->next()) order += am->fieldbyname("indexno").value + ";";
  EXPECT_EQ(order, "1;3;");
  EXPECT_FALSE(p->IsAmendmentEnabled("other"));
  Run("drop table vxprocessdef; drop table vxprocessdefv2; drop table vlxdef_tuv_processmaster;");
}

INSTANTIATE_TEST_SUITE_P(Dialects, ProfileDb, ::testing::Values("pg", "mariadb"));

}  // namespace
