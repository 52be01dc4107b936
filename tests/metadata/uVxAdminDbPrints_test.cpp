// Print forms and document templates through the provider on the real
// PostgreSQL and MariaDB servers.
#include "admin2fixture.h"

#include "common/uFileUtils.h"

namespace {

using admintest::UsersDb;
namespace fs = std::filesystem;

// Adds the three tables the form lists draw on to the user fixture, and empties the print tables
// so that counts over whole tables hold.
class PrintsDb : public UsersDb {
 protected:
  void SetUp() override {
    UsersDb::SetUp();
    // A fatal failure or a skip in the base only returns from the base's own SetUp. Without this
    // check the statements below would run with no usable connection.
    if (HasFatalFailure() || IsSkipped()) return;
    Run("drop table if exists pdfprops; drop table if exists vxfastlink; "
        "drop table if exists vorlixreports;"
        "create table pdfprops (transid varchar(30), name varchar(100), caption varchar(100));"
        "create table vxfastlink (transid varchar(30), caption varchar(100), output varchar(30));"
        "create table vorlixreports (caption varchar(100));"
        "delete from prints; delete from printprops;");
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp failed or skipped, so the connection may be
    // missing. The tables go before the base is torn down, while the connection can still be used.
    if (dbm)
      Run("drop table if exists pdfprops; drop table if exists vxfastlink; "
          "drop table if exists vorlixreports; delete from prints; delete from printprops;");
    UsersDb::TearDown();
  }
};

// Writes each child as name=text/source, separated by blanks. A child without a source attribute
// ends in a bare slash, as in "transid=inv/".
std::string Listing(const TXMLDocumentRef& d) {
  std::string s;
  for (pugi::xml_node c : d->document_element().children())
    s += std::string(s.empty() ? "" : " ") + c.name() + "=" + c.text().get() + "/" +
         c.attribute("source").value();
  return s;
}

TEST_P(PrintsDb, FormListsAndKinds) {
  // Each row stands for a case: inv1 twice with two captions, of which only "Invoice" is listed;
  // Bill with no output, which counts as pdf; Memo for Word, which belongs to the document list;
  // and "bill" in lower case, to be found as Bill.fr3.
  Run("insert into pdfprops values ('inv', 'inv1', 'Invoice'), ('inv', 'inv1', 'Zeta');"
      "insert into vxfastlink values ('inv', 'Bill', null), ('inv', 'Memo', 'MSWord'),"
      "('inv', 'Sheet', 'PDF');"
      "insert into vorlixreports values ('bill');");
  EXPECT_EQ(Listing(p->GetPDFs("INV")),
            "transid=inv/ inv1=Invoice/pdf Bill.pdf=Bill.pdf/fastreport Sheet.pdf=Sheet.pdf/fastreport");
  EXPECT_TRUE(p->CheckForPDF("Inv"));
  EXPECT_FALSE(p->CheckForPDF("other"));
  EXPECT_EQ(Listing(p->GetPrintDocs("INV")), "transid=inv/ Memo.doc=Memo.doc/fastreport");
  // Outside a service only the forms of pdfprops are listed, and the fastreport entries drop out.
  gf->IsService = false;
  EXPECT_EQ(Listing(p->GetPDFs("INV")), "transid=inv/ inv1=Invoice/pdf");
  gf->IsService = true;
  // MSWord becomes ".doc", another output value is used as it is written, giving ".PDF", and a
  // form without a row falls back to ".pdf".
  EXPECT_EQ(p->GetFastReportFileExt("INV", "Memo.fr3"), ".doc");
  EXPECT_EQ(p->GetFastReportFileExt("inv", "Sheet.fr3"), ".PDF");
  EXPECT_EQ(p->GetFastReportFileExt("inv", "None.fr3"), ".pdf");
  EXPECT_EQ(p->FindPrintSourceFormat("x", "Bill.fr3,Stock.fr3", false), "vxfast");
  EXPECT_EQ(p->FindPrintSourceFormat("x", "Stock.fr3", false), "");
  EXPECT_EQ(p->FindPrintSourceFormat("INV", "invoice", true), "pdf");
  Run("drop table vxfastlink");
  // Cleared so that the line found below must come from this call. The missing table yields an
  // empty extension and a trace line, not an exception; the spelling in the expected text has to
  // match exactly.
  trace.clear();
  EXPECT_EQ(p->GetFastReportFileExt("inv", "Memo.fr3"), "");
  EXPECT_NE(std::find(trace.begin(), trace.end(), "Vxfastlink is not avilable."), trace.end());
  // An XML element name cannot start with a digit or hold a blank, so this form name cannot become
  // a tag.
  Run("insert into prints (name, caption, sname, printdoctype, blobno) values "
      "('1 bad', 'Bad', 'tsorder', 'DOC', 1)");
  try {
    p->GetPrintForms("tsorder");
    FAIL() << "no error";
  } catch (const EVlxError& e) {
    EXPECT_STREQ(e.what(), "Invalid element name : 1 bad");
  }
}

TEST_P(PrintsDb, TemplatesStoredAndFetched) {
  // The content needs three blob rows and includes zero bytes, which would cut off anything
  // handled as a C string. The repeat length of 251 makes swapped or shifted pieces show up in the
  // comparison.
  std::string bytes(70000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  fs::create_directories(dir / "Docs");
  wyv::WriteFileAside(dir / "Docs" / "inv2.docx", bytes);
  pugi::xml_document props;
  // Only the last part of this Windows path counts: the file is taken from Docs under the start
  // folder.
  props.load_string("<root filename=\"C:\\forms\\inv2.docx\"/>");
  p->SetPrintTemplate("Inv2", "tsorder", "docx", props);
  EXPECT_EQ(Run("select blobno, printdoctype from prints where name = 'Inv2' order by blobno"),
            (std::vector<std::vector<std::string>>{{"1", "DOCX"}, {"2", "DOCX"}, {"3", "DOCX"}}));
  // Fetching into an empty folder proves that the bytes come from the database. Docs does not
  // exist there yet, so the fetch has to create it too.
  const fs::path fresh = dir / "fresh";
  fs::create_directories(fresh);
  gf->StartPath = fresh.string();
  p->GetStructure("printprops", "inv2", "", "");
  EXPECT_EQ(wyvtest::ReadWholeFile(fresh / "Docs" / "inv2.docx"), bytes);
  gf->StartPath = dir.string();
  // Storing under another spelling of the name replaces the three rows: the total stays 3 and all
  // of them now carry "INV2".
  p->SetPrintTemplate("INV2", "tsorder", "docx", props);
  EXPECT_EQ(One("select count(*) from prints"), "3");
  EXPECT_EQ(One("select count(*) from prints where name = 'INV2'"), "3");

  // In import mode the number and dollar sign in front of the file name decide. "12$Invoice.doc"
  // is stored and its attribute cut down to "Invoice"; plain "Invoice.doc" is passed over without
  // an error.
  p->bImportPrintDoc = true;
  wyv::WriteFileAside(dir / "12$Invoice.doc", "doc");
  pugi::xml_document imp;
  imp.load_string("<root filename=\"12$Invoice.doc\"/>");
  p->SetPrintTemplate("imp1", "tsorder", "doc", imp);
  EXPECT_STREQ(imp.document_element().attribute("filename").value(), "Invoice");
  EXPECT_EQ(One("select count(*) from prints where name = 'imp1'"), "1");
  pugi::xml_document plain;
  plain.load_string("<root filename=\"Invoice.doc\"/>");
  p->SetPrintTemplate("imp2", "tsorder", "doc", plain);
  EXPECT_EQ(One("select count(*) from prints where name = 'imp2'"), "0");
  pugi::xml_document out;
  // A path that climbs out of the folder is refused although it has the import form, and no
  // printprops row may be left from the attempt.
  out.load_string("<root filename=\"../../12$x.doc\"/>");
  EXPECT_THROW(p->SetPrintTemplate("imp3", "tsorder", "doc", out), EVlxError);
  EXPECT_EQ(One("select count(*) from printprops where name = 'imp3'"), "0");
}

INSTANTIATE_TEST_SUITE_P(Dialects, PrintsDb, ::testing::Values("pg", "mariadb"));

}  // namespace
