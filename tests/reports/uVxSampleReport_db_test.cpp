// The sample application's report: its stored source template is the
// documented one, and its configuration row designs a template that prints
// record 101 with its customer, detail line and logo. A database of its own,
// so no other test's rows interfere.
#include <gtest/gtest.h>

#include "report_docs.h"
#include "reports_testkit.h"
#include "shell_output.h"

namespace {

namespace fs = std::filesystem;

class SampleReport : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = wyvtest::LoadSamplePg(pg, "reportsample");
    } else {
      WYV_REQUIRE_MY(my);
      db = wyvtest::LoadSampleMy(my, "reportsample");
    }
    dir = fs::temp_directory_path() / ("wyv-reportsample-" + GetParam() + "-" + viewkit::RunSuffix());
    fs::create_directories(dir);
    wyvtest::WriteVxApps(dir, db);
    r = std::make_unique<viewkit::Request>(dir, dir, "admin");
  }
  void TearDown() override {
    ev.reset();
    r.reset();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  wyvtest::SampleDb db;
  // A job printing record 101 of the invoice form with the template "inv".
  std::unique_ptr<TVxfastRun> InvoiceJob() {
    reportkit::SinvRecord(store, {{"custname", "Ann Rome"}});
    ev = std::make_unique<TMarvoEVAL>(*r->p);
    return reportkit::SinvJob(r->p.get(), *ev, store, dir / "out");
  }
  fs::path dir;
  std::unique_ptr<viewkit::Request> r;
  wyvtest::TestStore store;
  std::unique_ptr<TMarvoEVAL> ev;
};

TEST_P(SampleReport, TheSampleDesignsAndPrintsItsInvoice) {
  std::string source;
  TVxfastRun(r->p.get()).ReadFastReport("inv_src", source);
  EXPECT_EQ(source, reportkit::DocTemplate());

  ASSERT_EQ(reportkit::DesignTemplate(*r->p, "SINV", "Inv_Src", "inv"), "inv template created.");
  auto job = InvoiceJob();
  TVxfastRun& run = *job;
  run.outfile = "Invoice.pdf";
  run.PrintVxreport();
  ASSERT_EQ(run.outfile, "Invoice.pdf");
  int logos = 0;
  for (const auto& page : run.frxReport.PreparedPages)
    for (const auto& v : page.Views) logos += v.What == wyv::TVxPrintedView::Picture && v.Bytes == reportkit::Png();
  EXPECT_EQ(logos, 1);
  const std::string text = reportkit::Shell("pdftotext -layout " + (dir / "out" / "Invoice.pdf").string() + " -");
  if (text.rfind("<failed>", 0) != 0)
    for (const char* want : {"Customer: Ann Rome", "Rate", "P-1", "1,200.00", "3600 and 3600"})
      EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

// The invoice printed as dot-matrix text keeps the customer's name whole.
TEST_P(SampleReport, TheSampleInvoicePrintsAsText) {
  ASSERT_EQ(reportkit::DesignTemplate(*r->p, "sinv", "inv_src", "inv"), "inv template created.");
  auto run = InvoiceJob();
  run->SetOutputFormat("dos");
  run->DoFastPrint = true;
  run->PrintVxreport();
  std::string text;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("DPfile", 0) == 0) text += wyvtest::ReadFile(e.path());
  EXPECT_NE(text.find("Customer: Ann Rome"), std::string::npos) << text;
  EXPECT_NE(text.find("3600 and 3600"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Servers, SampleReport, ::testing::Values("pg", "mariadb"));

}  // namespace
