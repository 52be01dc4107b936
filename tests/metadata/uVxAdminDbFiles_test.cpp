// Attachments and images of records through the provider on the real
// PostgreSQL and MariaDB servers.
#include "admin2fixture.h"

#include <functional>

#include "common/uFileUtils.h"

namespace {

using admintest::UsersDb;
namespace fs = std::filesystem;

// Fixture with the two tables that the file methods use for sorder: sorderattach for attachments
// and sorder_image for images. Files are exchanged through dir, the working folder of the session.
class FilesDb : public UsersDb {
 protected:
  void SetUp() override {
    UsersDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string blob = Pg() ? "bytea" : "longblob";
    Run("drop table if exists sorderattach; drop table if exists sorder_image;"
        "create table sorderattach (recordid numeric(16), recid varchar(300), filename "
        "varchar(250), blobno integer, template " + blob + ");"
        "create table sorder_image (recordid numeric(16), blobno integer, ftype varchar(30), "
        "img " + blob + ", filename varchar(250));");
  }
  // GoogleTest calls TearDown even when SetUp failed or skipped, so dbm may not be there. The
  // tables are dropped first, while the base fixture still has its connection.
  void TearDown() override {
    if (dbm) Run("drop table if exists sorderattach; drop table if exists sorder_image;");
    UsersDb::TearDown();
  }
  // Fills n bytes with a repeating pattern in which each of the 256 byte values occurs, NUL
  // included, as 31 and 256 share no factor. The bytes begin 7, 38, 69, and index 8 gives 8 * 31 +
  // 7 = 255.
  static std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) % 256);
    return s;
  }
};

TEST_P(FilesDb, AttachmentsRoundTrip) {
  const std::string a = Bytes(70000);
  wyv::WriteFileAside(dir / "a.pdf", a);
  wyv::WriteFileAside(dir / "b.pdf", "bee");
  EXPECT_EQ(p->SetAttachments("sorder", "1001", "a.pdf,b.pdf"), "done");
  // The key of a stored file is the record id, a dollar sign and the file name. The first piece of
  // each file has blobno 1.
  EXPECT_EQ(Run("select recid from sorderattach where blobno = 1 order by recid"),
            (std::vector<std::vector<std::string>>{{"1001$a.pdf"}, {"1001$b.pdf"}}));
  // The 70000 bytes do not fit one row and are spread over three rows with the same key, so
  // reading the file back must join them in order.
  EXPECT_EQ(One("select count(*) from sorderattach where recid = '1001$a.pdf'"), "3");
  // With the file gone, the content checked below can only come from the database. The name is
  // then asked for in capitals: it is found all the same, and the file is written under the name
  // as asked.
  fs::remove(dir / "a.pdf");
  EXPECT_EQ(p->ViewAttachments("", "sorder", "1001", "A.PDF"), "A.PDF");
  EXPECT_EQ(wyvtest::ReadWholeFile(dir / "A.PDF"), a);
  // Stored again: the key's rows are rewritten, not doubled.
  wyv::WriteFileAside(dir / "a.pdf", "short");
  // The empty item between the commas is passed over. The new content is short, so one row
  // replaces the three from before.
  EXPECT_EQ(p->SetAttachments("sorder", "1001", "a.pdf,,b.pdf"), "done");
  EXPECT_EQ(One("select count(*) from sorderattach where recid = '1001$a.pdf'"), "1");
  EXPECT_EQ(p->GetAttachmentAsStr("sorder", 0), "");
  const std::string both = p->GetAttachmentAsStr("sorder", 1001);
  // The order of the names is not fixed, so either one is right.
  EXPECT_TRUE(both == "a.pdf,b.pdf" || both == "b.pdf,a.pdf") << both;
  auto doc = p->GetAttachments("sorder", "1001");
  ASSERT_TRUE(doc);
  EXPECT_EQ(admintest::Names(doc->document_element()), "a0,a1");
  // Without an attachment table for the name the result is an empty pointer and not an exception,
  // so a caller has to test it before use.
  EXPECT_FALSE(p->GetAttachments("nosuch", "1"));
  EXPECT_EQ(p->RemoveAttachments("sorder", "1001", "A.pdf,b.PDF"), "done");
  EXPECT_EQ(One("select count(*) from sorderattach"), "0");

  fs::remove(dir / "b.pdf");
  // The files are stored one after the other. The missing b.pdf ends the call with an error text,
  // but a.pdf before it stays stored, as the count of 1 shows. The path is resolved on the folder
  // alone, since canonical fails for a file that does not exist.
  EXPECT_EQ(p->SetAttachments("sorder", "1002", "a.pdf,b.pdf"),
            "<error> File :" + (fs::canonical(dir) / "b.pdf").string() + " does not exists.</error>");
  EXPECT_EQ(One("select count(*) from sorderattach where recordid = 1002"), "1");
  EXPECT_NE(p->ViewAttachments("", "sorder", "1002", "b.pdf"), "b.pdf");
}

TEST_P(FilesDb, ImagesAndRefusedNames) {
  wyv::WriteFileAside(dir / "photo.2024.png", "png-bytes");
  // The type is what follows the last dot, so photo.2024.png gives png. After this save the file
  // is gone from the working folder.
  EXPECT_TRUE(p->SaveImage("sorder_image", "photo.2024.png", 1001));
  EXPECT_EQ(Run("select ftype, blobno from sorder_image where recordid = 1001"),
            (std::vector<std::vector<std::string>>{{"png", "1"}}));
  EXPECT_FALSE(fs::exists(dir / "photo.2024.png"));
  // The file name is made of the name given and the stored type, back and png.
  EXPECT_EQ(p->LoadImage("sorder_image", "back", "i", "", 1001), "back.png");
  EXPECT_EQ(wyvtest::ReadWholeFile(dir / "back.png"), "png-bytes");
  // GetObject names its file after the column, img, and answers with the full path behind the word
  // openfile.
  EXPECT_EQ(p->GetObject("sorder_image", "img", "recordid = 1001"),
            "openfile," + (fs::canonical(dir) / "img.png").string());
  wyv::WriteFileAside(dir / "photo.2024.png", "second");
  // With text already in savedimages the save behaves differently: it appends the full path and a
  // comma, and the file stays in the folder. The record's image is replaced, so the table still
  // has one row.
  p->savedimages = "x";
  EXPECT_TRUE(p->SaveImage("sorder_image", "photo.2024.png", 1001));
  EXPECT_EQ(p->savedimages, "x" + (fs::canonical(dir) / "photo.2024.png").string() + ",");
  EXPECT_TRUE(fs::exists(dir / "photo.2024.png"));
  EXPECT_EQ(One("select count(*) from sorder_image"), "1");

  // Refused names: nothing runs, nothing is touched.
  trace.clear();
  // The message shows the full table name, with attach already added to the name given.
  EXPECT_EQ(p->SetAttachments("sorder;drop", "1", "a.pdf"), "Invalid table name : sorder;dropattach");
  EXPECT_EQ(p->SetAttachments("sorder", "1", "../wyv-i22-outside"), "Invalid file name : ../wyv-i22-outside");
  EXPECT_FALSE(p->SaveImage("sorder_image", "../wyv-i22-outside", 1));
  EXPECT_EQ(p->ViewAttachments("", "sorder", "1", "../wyv-i22-outside"), "Invalid file name : ../wyv-i22-outside");
  EXPECT_THROW(p->LoadImage("sorder_image;x", "a", "i", "", 1), EVlxError);
  // The trace was cleared before these calls, so a line with select would mean that one of them
  // had reached a query.
  for (const auto& t : trace) EXPECT_EQ(t.find("select"), std::string::npos) << t;
  EXPECT_FALSE(fs::exists(dir.parent_path() / "wyv-i22-outside"));
}

// Each writer of the working folder makes the folder when it is missing,
// and that folder only.
TEST_P(FilesDb, WritersMakeAMissingWorkingFolder) {
  wyv::WriteFileAside(dir / "a.pdf", "attached");
  ASSERT_EQ(p->SetAttachments("sorder", "1001", "a.pdf"), "done");
  wyv::WriteFileAside(dir / "p.png", "png-bytes");
  ASSERT_TRUE(p->SaveImage("sorder_image", "p.png", 1001));
  // ViewAttachment below looks up record 2002, whose key is written here with a hyphen, while
  // SetAttachments joins the parts with a dollar sign.
  Run("insert into sorderattach (recordid, recid, filename, blobno, template) select 2002, "
      "'2002-a.pdf', filename, blobno, template from sorderattach");
  Run("update sorder_image set filename = 'l.png'");
  const fs::path work = dir / "work";
  // The session now points to a folder that does not exist yet. The stored rows were written
  // before this change, while the files could still be read from dir.
  gf->StartPath = work.string();
  const std::string root = work.string();
  // Each case holds its call as a function, so that it runs inside the loop, after the folder was
  // removed, and not while the table is built.
  struct Case {
    const char* what;
    std::function<std::string()> call;
    std::string answer, file, content;
  } cases[] = {
      {"ViewAttachments", [&] { return p->ViewAttachments("", "sorder", "1001", "a.pdf"); }, "a.pdf", "a.pdf",
       "attached"},
      {"ViewAttachment", [&] { return p->ViewAttachment("sorderattach", "2002", "a.pdf"); },
       (work / "a.pdf").string(), "a.pdf", "attached"},
      {"LoadImage", [&] { return p->LoadImage("sorder_image", "back", "i", "", 1001); }, "back.png", "back.png",
       "png-bytes"},
      {"LoadImage list", [&] { return p->LoadImage("sorder_image", "", "l", "l.png", 1001); }, "", "l.png",
       "png-bytes"},
      {"GetObject", [&] { return p->GetObject("sorder_image", "img", "recordid = 1001"); },
       "openfile," + (work / "img.png").string(), "img.png", "png-bytes"},
  };
  for (const Case& c : cases) {
    // Removed before each case, because the folder made by one call would hide that the next one
    // does not make it.
    fs::remove_all(work);
    EXPECT_EQ(c.call(), c.answer) << c.what;
    EXPECT_TRUE(fs::is_directory(work)) << c.what;
    EXPECT_EQ(wyvtest::ReadWholeFile(work / c.file), c.content) << c.what;
  }
  // A name below a folder of its own still needs that folder.
  Run("update sorder_image set filename = 'sub/l.png'");
  fs::remove_all(work);
  // Only the working folder itself is made. The folder sub is not, so writing the file fails and
  // sub does not appear.
  EXPECT_THROW(p->LoadImage("sorder_image", "", "l", "sub/l.png", 1001), std::exception);
  EXPECT_FALSE(fs::exists(work / "sub"));
  gf->StartPath = dir.string();
}

INSTANTIATE_TEST_SUITE_P(Dialects, FilesDb, ::testing::Values("pg", "mariadb"));

}  // namespace
