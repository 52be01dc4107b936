// Printing without printers: dot-matrix text files and their batch files
// (written, never run), the virtual PDF printer falling back to the PDF
// filter, and the image server that must be reachable.
#include <gtest/gtest.h>

#include <fstream>

#include "reports_testkit.h"
#include "testfiles.h"

namespace {

namespace fs = std::filesystem;

// SetUp stores and designs the template on the server, so each test starts from a printable report
// and only picks an output format through Job. Files for dot-matrix printing are expected in the
// test's own folder and PDF files in its out folder.
class PrintDb : public reportkit::ReportDb {
 protected:
  void SetUp() override {
    ReportDb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    StoreTemplate("inv_src", reportkit::SourceTemplate());
    ConfigRow();
    ASSERT_EQ(Design("sinv", "inv_src", "inv"), "inv template created.");
    reportkit::SinvRecord(store, {{"custname", "Ann Rome"}});
    ev = std::make_unique<TMarvoEVAL>(*r->p);
  }
  std::unique_ptr<TVxfastRun> Job(const std::string& format) {
    auto run = reportkit::SinvJob(r->p.get(), *ev, store, dir / "out");
    run->SetOutputFormat(format);
    return run;
  }
  // Turns the outcome of a print into text, so that a test can compare an error message and a
  // print without error in the same way.
  std::string Raised(TVxfastRun& run) {
    try {
      run.PrintVxreport();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<none>";
  }
  fs::path DosFile(int n) const { return dir / ("DPfile" + std::to_string(n) + ".txt"); }
  wyvtest::TestStore store;
  std::unique_ptr<TMarvoEVAL> ev;
};

TEST_P(PrintDb, BatchFilesFollowThePrinterDetails) {
  const std::string path42 = DosFile(42).string();
  // The first line of the details file names the computer and the second the share: SRV and LASER1
  // give a print command for that share. With no file the batch types the text to the local
  // printer port. A missing or blank line raises an error.
  struct Case {
    const char* details;  // nullptr: no "PrinterDetails.txt"
    std::string batch, content, error;
  } cases[] = {
      {"SRV\r\nLASER1\r\n", "HandleNetworkPrint.bat", "print /d:\\\\SRV\\LASER1 " + path42 + "\r\n", ""},
      {nullptr, "Handle.bat", "cd %1\r\ntype DPfile42.txt >prn\r\n", ""},
      {"SRV\n", "", "", "Printer information not found in the file ''PrinterDetails.txt'"},
      {" \nLASER1\n", "", "",
       "Please provide the computer name or the IP address where the printer is located in the file "
       "'PrinterDetails.txt'"},
      {"SRV\n \n", "", "", "Please provide the share name of the printer in the file ''PrinterDetails.txt'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch + c.error);
    // Whether the details file exists decides which batch is written, and a batch left by an
    // earlier case could hide that none was written now.
    fs::remove(dir / "PrinterDetails.txt");
    fs::remove(dir / "Handle.bat");
    fs::remove(dir / "HandleNetworkPrint.bat");
    // Binary mode keeps the line ends as given, since the cases use both kinds.
    if (c.details) std::ofstream(dir / "PrinterDetails.txt", std::ios::binary) << c.details;
    auto run = Job("dos");
    if (c.error.empty()) {
      EXPECT_EQ(run->CreateDosPrintBatch(42), c.batch);
      EXPECT_EQ(wyvtest::ReadFile(dir / c.batch), c.content);
    } else {
      try {
        run->CreateDosPrintBatch(42);
        // Reached only if no error was raised. It records the failure without throwing, so the
        // handler below doesn't see it.
        ADD_FAILURE();
      } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), c.error);
      }
    }
  }
}

TEST_P(PrintDb, DotMatrixPrintsWriteTheTextAndTheBatchOnly) {
  auto run = Job("dos");
  run->DoFastPrint = true;
  run->PrintVxreport();
  EXPECT_EQ(run->outfile, "");
  int files = 0;
  // The number is picked by the job, so the whole range from 0 to 98 is searched.
  for (int n = 0; n <= 98; ++n)
    if (fs::exists(DosFile(n))) {
      ++files;
      EXPECT_NE(wyvtest::ReadFile(DosFile(n)).find("P-1"), std::string::npos);
      EXPECT_EQ(wyvtest::ReadFile(DosFile(n)).find('\f'), std::string::npos);  // no page breaks
    }
  EXPECT_EQ(files, 1);
  EXPECT_TRUE(fs::exists(dir / "Handle.bat"));
  EXPECT_TRUE(TraceHas("DOS Exported"));
  EXPECT_TRUE(TraceHas("Batch printing is not available on this server: " + (dir / "Handle.bat").string() +
                       " was written and not run."));

  // Every number but 17 taken: the job takes 17. All taken: the oldest.
  for (int n = 0; n <= 98; ++n) std::ofstream(DosFile(n)) << "old";
  fs::remove(DosFile(17));
  EXPECT_EQ(Job("dos")->TakeDosFileNumber(), 17);
  // Taking a number also creates its file, which marks it as used for the next job.
  EXPECT_TRUE(fs::exists(DosFile(17)));
  const auto now = fs::last_write_time(DosFile(0));
  // All files get the same time first. Otherwise the one written first, number 0, could be the
  // oldest instead of 63.
  for (int n = 0; n <= 98; ++n) fs::last_write_time(DosFile(n), now);
  fs::last_write_time(DosFile(63), now - std::chrono::hours(1));
  EXPECT_EQ(Job("dos")->TakeDosFileNumber(), 63);

  // The preview: no window, nothing written.
  r->trace.clear();
  auto preview = Job("dos");
  preview->PrintVxreport();
  EXPECT_TRUE(TraceHas("DOS Preview created."));
  // Direct print.
  auto direct = Job("pdf");
  direct->DoFastPrint = true;
  EXPECT_EQ(Raised(*direct), "Printing to a printer is not available on this server.");
}

TEST_P(PrintDb, VirtualPrinterFallsBackAndTheImageServerMustBeReachable) {
  // No printer has this name, so the virtual printer route fails. The PDF must still appear,
  // written by the export filter.
  ev->RegisterVar("Vlx_VirtualPDFPrinter", "c", "NoSuchPrinter");
  auto pdf = Job("pdf");
  pdf->outfile = "v.pdf";
  pdf->PrintVxreport();
  EXPECT_TRUE(fs::exists(dir / "out" / "v.pdf"));
  EXPECT_TRUE(TraceHas("Error in PrintReportToPDFPrinter "));
  EXPECT_TRUE(TraceHas("Calling frxReportExport due to virtual printer error..."));

  // A template whose images lie on an image server that is not reachable.
  auto sd = viewkit::InvStructure(r->p.get());
  sd->HasImgPath = true;
  // The store is given a plain pointer, so sd has to stay alive while the jobs below print.
  store.structDef = sd.get();
  Run("update vxfastlink set hasserverimage = 't'");
  ev->RegisterVar("VlxImageServer", "c", "\\\\srv\\img");
  // With an image server, a user and a password set, the job tries to reach the share and stops
  // with an error when it can't.
  r->gf->sMapUserName = "u";
  r->gf->sMapPassword = "p";
  auto locked = Job("pdf");
  EXPECT_EQ(Raised(*locked), "You do not have the access for the path which is used in the report.");
  // Without credentials no mapping is tried.
  r->gf->sMapPassword.clear();
  auto open = Job("pdf");
  EXPECT_EQ(Raised(*open), "<none>");
}

INSTANTIATE_TEST_SUITE_P(Servers, PrintDb, ::testing::Values("pg", "mariadb"));

}  // namespace
