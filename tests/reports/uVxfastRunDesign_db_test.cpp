// Designing a template from the configuration table, and template storage,
// on the test servers.
#include <gtest/gtest.h>

#include "common/uStringList.h"
#include "common/uVlxText.h"
#include "common/uFileUtils.h"
#include "business/uTestStore.h"
#include "reports_testkit.h"
#include "shell_output.h"
#include "xlsx_reader.h"

namespace {

using reportkit::ReportDb;
using wyv::TVxObjKind;
namespace fs = std::filesystem;

// The tests share one sequence: store a source template, write the configuration row, call Design,
// then read the result back from the database. Design returns its outcome as text, so success is
// checked by message too.
class DesignDb : public ReportDb {
 protected:
  // The designed template "inv" loaded back from the database.
  std::unique_ptr<wyv::TVxReport> Designed() {
    // A value-returning function cannot use ASSERT, so a failed load is recorded and the report is
    // still returned. The callers' own size checks then stop them before they index into it.
    auto rep = std::make_unique<wyv::TVxReport>();
    EXPECT_TRUE(rep->LoadFromStream(StoredTemplate("inv"))) << rep->ErrorText();
    return rep;
  }
  // The pointers belong to the report, which must outlive the returned list. They come in document
  // order, so index i is column i of the table. A memo is expected to sit in a band, since
  // ParentBand is used unchecked.
  static std::vector<wyv::TVxMemo*> Memos(const wyv::TVxReport& rep, const char* bandKind) {
    std::vector<wyv::TVxMemo*> out;
    for (auto* o : rep.AllObjects())
      if (o->Kind == TVxObjKind::Memo && o->ParentBand()->BandKind == bandKind)
        out.push_back(static_cast<wyv::TVxMemo*>(o));
    return out;
  }
};

TEST_P(DesignDb, TheWorkedExampleIsDesignedAndStored) {
  StoreTemplate("inv_src", reportkit::SourceTemplate());
  ConfigRow();
  // Structure and source are given in another case than the stored names, and the design must
  // still find them. The link row below carries the structure in lower case.
  ASSERT_EQ(Design("SINV", "Inv_Src", "inv"), "inv template created.");

  // One row, the 4-byte size and zlib stream of the ".fr3" file.
  EXPECT_EQ(One("select count(*) from vorlixreports where caption = 'inv'"), "1");
  // Only the first character is compared, so "1" and a form with decimals such as "1.00" both
  // pass.
  EXPECT_EQ(One("select blobno from vorlixreports where caption = 'inv'").substr(0, 1), "1");
  // The project name ("user\\database") is one folder name, lower-cased.
  const std::string project = r->dbm->Connection->ProjectName;
  ASSERT_NE(project.find('\\'), std::string::npos);
  const fs::path fr3 = dir / "fastreports" / wyv::LowerCase(wyv::SafePathComponent(project)) / "inv.fr3";
  ASSERT_TRUE(fs::exists(fr3));
  // The database copy, once unpacked, and the file on disk must hold the same text.
  EXPECT_EQ(StoredTemplate("inv"), wyvtest::ReadFile(fr3));
  EXPECT_TRUE(fs::exists(dir / "temp" / "frxtemp" / "inv.WTDB"));
  EXPECT_EQ(Rows("select caption, transid, output, efont from vxfastlink"),
            (std::vector<std::vector<std::string>>{{"inv", "sinv", "pdf", "T"}}));

  auto rep = Designed();
  // The detail table: captions bold and centred with all frame lines.
  auto caps = Memos(*rep, "header");
  ASSERT_EQ(caps.size(), 4u);
  const char* names[] = {"code", "qty", "Rate", "amount"};
  // Each column starts where the previous one ends: 10, then 10 + 100 = 110, 110 + 100 = 210, and
  // 210 + 80 = 290 after the narrower Rate column.
  const double lefts[] = {10, 110, 210, 290};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(caps[i]->GetText(), names[i]);
    EXPECT_DOUBLE_EQ(caps[i]->Left, lefts[i]);
    EXPECT_TRUE(caps[i]->Font.Bold);
    EXPECT_EQ(caps[i]->HAlign, "center");
    EXPECT_EQ(caps[i]->Frame, "LRBT");
    EXPECT_DOUBLE_EQ(caps[i]->Height, 25);
  }
  auto cells = Memos(*rep, "detaildata");
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0]->GetText(), "[DBXQuery2.\"code\"]");
  const char* aligns[] = {"left", "right", "center", "right"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cells[i]->HAlign, aligns[i]) << i;
  EXPECT_TRUE(cells[2]->Font.Italic);
  EXPECT_EQ(cells[2]->Font, (wyv::TVxFont{"Arial", 9, wyv::clRed, false, true, false, false}));
  EXPECT_DOUBLE_EQ(cells[2]->Width, 80);
  EXPECT_EQ(cells[2]->DisplayFormat, "#,##0.00");
  EXPECT_EQ(cells[2]->DisplayFormatKind, "numeric");
  EXPECT_EQ(cells[0]->StretchMode, "maxheight");

  // The bands: a new header at the detail band's old top, the detail band
  // 40 below, an extra master band 5 below the detail band.
  std::vector<wyv::TVxBand*> headers, masters, details;
  for (auto* o : rep->AllObjects())
    if (o->Kind == TVxObjKind::Band) {
      auto* b = static_cast<wyv::TVxBand*>(o);
      // The lists keep document order, so index 0 is the source's own master band and index 1 the
      // one the design added.
      if (b->Is("header")) headers.push_back(b);
      if (b->Is("masterdata")) masters.push_back(b);
      if (b->Is("detaildata")) details.push_back(b);
    }
  ASSERT_EQ(headers.size(), 1u);
  ASSERT_EQ(masters.size(), 2u);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_DOUBLE_EQ(headers[0]->Top, 230);
  EXPECT_DOUBLE_EQ(details[0]->Top, 270);
  EXPECT_DOUBLE_EQ(details[0]->Height, 25);
  EXPECT_TRUE(details[0]->KeepHeader);
  EXPECT_EQ(details[0]->DataSet, "DBXQuery2");
  EXPECT_DOUBLE_EQ(masters[1]->Top, 305);
  EXPECT_EQ(masters[1]->RowCount, 1);
  EXPECT_TRUE(masters[0]->Stretched);
  EXPECT_EQ(masters[0]->DataSet, "DBXQuery1");

  // The HTML views, the picture and the paper.
  std::vector<wyv::TVxHtmlView*> html;
  for (auto* o : rep->AllObjects())
    if (o->Kind == TVxObjKind::Html) html.push_back(static_cast<wyv::TVxHtmlView*>(o));
  ASSERT_EQ(html.size(), 2u);
  // A field that appears twice in the text is replaced in both places.
  EXPECT_EQ(html[1]->Html, "[DBXQuery1.\"amt\"] and [DBXQuery1.\"amt\"]");
  const std::string title = html[0]->Html;
  // A position of 0 means that the title starts with the logo block, with nothing before it.
  EXPECT_EQ(title.find("<div style=\"text-align: center;\"><img src=\"{AppLogo [AppLogo]}\""), 0u);
  const std::size_t h1 = title.find("<h1 style=\"font-family:verdana; font-size: 24px; "
                                    "text-align: center;\">{AppTitle [AppTitle]}</h1>");
  ASSERT_NE(h1, std::string::npos);
  // 38 is the length of the expected ending. The ASSERT above has found a longer heading in the
  // title, so the subtraction cannot go below zero.
  EXPECT_EQ(title.substr(title.size() - 38), "<p>Customer: {Customer [custname]}</p>");
  EXPECT_DOUBLE_EQ(html[0]->Height, 120);
  // The band has grown with its view. A view lower than its band leaves the band's height alone,
  // as the "title height 50" case shows.
  EXPECT_DOUBLE_EQ(html[0]->ParentBand()->Height, 120);
  auto* pic = static_cast<wyv::TVxPicture*>(rep->FindObject("Picture1"));
  EXPECT_EQ(pic->DataField, "logo");
  // The source has paper code 1, so the 9 comes from the configuration row.
  EXPECT_EQ(rep->Pages()[0]->PaperSize, 9);
  auto* q1 = static_cast<wyv::TVxQuery*>(rep->FindObject("DBXQuery1"));
  ASSERT_NE(q1, nullptr);
  EXPECT_EQ(q1->Params.size(), 1u);

  // A second design replaces: one row in each table.
  ASSERT_EQ(Design("sinv", "inv_src", "inv"), "inv template created.");
  EXPECT_EQ(One("select count(*) from vorlixreports where caption = 'inv'"), "1");
  EXPECT_EQ(One("select count(*) from vxfastlink"), "1");
  EXPECT_EQ(StoredTemplate("inv"), wyvtest::ReadFile(fr3));
}

// Each step changes the row just enough to reach the next refusal: no row for the structure, then
// a name that would leave the folder, then a valid name with a source template that is not stored.
TEST_P(DesignDb, FailuresAreAnsweredAndStoreNothing) {
  StoreTemplate("inv_src", reportkit::SourceTemplate());
  ConfigRow();
  EXPECT_EQ(Design("other", "inv_src", "inv"),
            "VxfastRun/ DesignFastReport / data not exists in vx_configure_fast_prints table.");
  Run("update vx_configure_fast_prints set template_name = '../x'");
  EXPECT_EQ(Design("sinv", "inv_src", "../x"), "The template name '../x' cannot name a file.");
  Run("update vx_configure_fast_prints set template_name = 'inv', form_template = 'nosuch'");
  EXPECT_EQ(Design("sinv", "nosuch", "inv"), "Unable to read fast report template from the database.");
  // The one remaining row is the source template stored at the start.
  EXPECT_EQ(One("select count(*) from vorlixreports"), "1");
  EXPECT_EQ(One("select count(*) from vxfastlink"), "0");
  EXPECT_FALSE(fs::exists(dir / "fastreports"));
}

// The source is well-formed XML with another root element. The loader's message must come through
// unchanged, and the stored source must be neither converted nor replaced.
TEST_P(DesignDb, ForeignTemplatesAreRefusedAndLeftAsStored) {
  const std::string fr3 =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TfrxReport Version=\"6.9.3\"></TfrxReport>";
  StoreTemplate("inv_src", fr3);
  ConfigRow();
  const std::string before = One("select count(*) from vorlixreports");
  EXPECT_EQ(Design("sinv", "inv_src", "inv"),
            "The report template is not in this service's template format (TfrxReport).");
  EXPECT_EQ(One("select count(*) from vorlixreports where caption = 'inv'"), "0");
  EXPECT_EQ(One("select count(*) from vorlixreports"), before);
  EXPECT_EQ(StoredTemplate("inv_src"), fr3);
  EXPECT_FALSE(fs::exists(dir / "fastreports"));
}

TEST_P(DesignDb, EdgeCasesOfTheRowAndTheTemplate) {
  // A case overrides columns of the default row, may edit the source template, and checks the
  // designed result. An empty shape leaves the source as it is; check is called without a test and
  // must be set.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> row;
    std::function<void(wyv::TVxReport&)> shape;  // changes to the source template
    std::function<void(wyv::TVxReport&)> check;
  };
  auto bandsOf = [](wyv::TVxReport& rep, const char* kind) {
    std::vector<wyv::TVxBand*> out;
    for (auto* o : rep.AllObjects())
      if (o->Kind == TVxObjKind::Band && static_cast<wyv::TVxBand*>(o)->Is(kind))
        out.push_back(static_cast<wyv::TVxBand*>(o));
    return out;
  };
  auto detailMemos = [](wyv::TVxReport& rep) { return Memos(rep, "detaildata"); };
  std::vector<Case> cases = {
      {"empty sql_text",
       {{"sql_text", ""}},
       nullptr,
       [&](wyv::TVxReport& rep) {
         // Without a main query no query object is made, and the master band stays unbound.
         EXPECT_EQ(rep.FindObject("DBXQuery1"), nullptr);
         EXPECT_EQ(bandsOf(rep, "masterdata")[0]->DataSet, "");
       }},
      {"no data page",
       {},
       [](wyv::TVxReport& rep) { rep.FindObject("Data")->Name = "Other"; },
       [&](wyv::TVxReport& rep) {
         // The data page is found by its name. Once it is renamed neither query is created, and
         // the detail table, with its header band, is not built.
         EXPECT_EQ(rep.FindObject("DBXQuery1"), nullptr);
         EXPECT_EQ(rep.FindObject("DBXQuery2"), nullptr);
         EXPECT_EQ(bandsOf(rep, "header").size(), 0u);
       }},
      {"two master bands",
       {{"detail_datasource_sql_text", ""}},
       [](wyv::TVxReport& rep) {
         // The detail query is empty here, so no extra master band is added and the two found
         // afterwards are the source's. Only the first is stretched and bound to the query.
         auto* b = rep.CreateBand(*rep.Pages()[0], "masterdata");
         b->Top = 900;
       },
       [&](wyv::TVxReport& rep) {
         auto m = bandsOf(rep, "masterdata");
         ASSERT_EQ(m.size(), 2u);
         EXPECT_TRUE(m[0]->Stretched);
         EXPECT_EQ(m[0]->DataSet, "DBXQuery1");
         EXPECT_FALSE(m[1]->Stretched);
         EXPECT_EQ(m[1]->DataSet, "");
       }},
      {"HTML view in a group header",
       {},
       [](wyv::TVxReport& rep) {
         auto* b = rep.CreateBand(*rep.Pages()[0], "groupheader");
         rep.CreateHtml(*b)->Html = "kept?";
       },
       [&](wyv::TVxReport& rep) {
         for (auto* o : rep.AllObjects())
           if (o->Kind == TVxObjKind::Html && o->ParentBand()->BandKind == "groupheader")
             EXPECT_EQ(static_cast<wyv::TVxHtmlView*>(o)->Html, "");
       }},
      {"YES hides without gap, ' yes' keeps the gap",
       {{"tbl_detail_band", "|x|YES|50~| y| yes|60"}},
       nullptr,
       [&](wyv::TVxReport& rep) {
         // Entries are split by "~" and their parts by "|". The first column is hidden without a
         // memo and its 50 is not used, so qty starts at 10. The second keeps an empty memo of
         // width 0 but still takes its 60, so the third starts at 10 + 60 = 70. Four columns
         // therefore give three memos, and the third, which has no entry, is 100 wide.
         auto m = detailMemos(rep);
         ASSERT_EQ(m.size(), 3u);
         EXPECT_EQ(m[0]->GetText(), "[DBXQuery2.\"qty\"]");
         EXPECT_DOUBLE_EQ(m[0]->Left, 10);
         EXPECT_DOUBLE_EQ(m[0]->Width, 0);
         EXPECT_EQ(m[0]->Frame, "");
         EXPECT_DOUBLE_EQ(m[1]->Left, 70);
         EXPECT_DOUBLE_EQ(m[1]->Width, 100);
       }},
      {"No Frame",
       {{"detail_data_frame_type", "No Frame"}},
       nullptr,
       [&](wyv::TVxReport& rep) {
         for (auto* o : rep.AllObjects())
           if (o->Kind == TVxObjKind::Memo) EXPECT_EQ(static_cast<wyv::TVxMemo*>(o)->Frame, "");
       }},
      {"header before the detail band is kept",
       {},
       [](wyv::TVxReport& rep) {
         auto* h = rep.CreateBand(*rep.Pages()[0], "header");
         h->Top = 200;
         // Move it before the detail band in document order.
         auto& kids = rep.Pages()[0]->Children;
         // CreateBand appends, so the new header is last. Rotating the final two children turns
         // "detail, header" into "header, detail"; this relies on the detail band being the last
         // child of the source page.
         std::rotate(kids.end() - 2, kids.end() - 1, kids.end());
       },
       [&](wyv::TVxReport& rep) {
         auto h = bandsOf(rep, "header");
         ASSERT_EQ(h.size(), 1u);
         // The existing header is reused where it stands and receives the four captions, so the
         // detail band is not pushed down from 230.
         EXPECT_DOUBLE_EQ(h[0]->Top, 200);
         EXPECT_EQ(Memos(rep, "header").size(), 4u);
         EXPECT_DOUBLE_EQ(bandsOf(rep, "detaildata")[0]->Top, 230);
       }},
      {"header after the detail band gets a new one",
       {},
       [](wyv::TVxReport& rep) { rep.CreateBand(*rep.Pages()[0], "header")->Top = 600; },
       [&](wyv::TVxReport& rep) {
         auto h = bandsOf(rep, "header");
         // A header that follows the detail band cannot serve as its caption row. A second one is
         // made, and the detail band moves from 230 to 230 + 40 = 270.
         ASSERT_EQ(h.size(), 2u);
         EXPECT_EQ(Memos(rep, "header").size(), 4u);
         EXPECT_DOUBLE_EQ(bandsOf(rep, "detaildata")[0]->Top, 270);
       }},
      {"title height 50 leaves the band",
       {{"report_title_height", "50"}},
       nullptr,
       [&](wyv::TVxReport& rep) {
         auto* t = bandsOf(rep, "reporttitle")[0];
         // The view takes the configured 50 while the band keeps its 80: the band is raised when
         // the view needs more room, not lowered.
         EXPECT_DOUBLE_EQ(t->Height, 80);
         EXPECT_DOUBLE_EQ(t->Children[0]->Height, 50);
       }},
      {"empty paper width keeps the paper",
       {{"paper_width", ""}},
       nullptr,
       [&](wyv::TVxReport& rep) { EXPECT_EQ(rep.Pages()[0]->PaperSize, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both tables are emptied so that a case cannot pass on a template or a row left by the one
    // before it.
    Run("delete from vorlixreports");
    Run("delete from vx_configure_fast_prints");
    wyv::TVxReport src;
    ASSERT_TRUE(src.LoadFromStream(reportkit::SourceTemplate()));
    // The edits are made on a freshly loaded source and saved back to text, so the design reads
    // them through the normal loading path.
    if (c.shape) c.shape(src);
    StoreTemplate("inv_src", src.SaveToString());
    ConfigRow(c.row);
    ASSERT_EQ(Design("sinv", "inv_src", "inv"), "inv template created.");
    auto rep = Designed();
    // An ASSERT inside a check leaves only that lambda, so the later cases still run. The ASSERTs
    // in this loop end the whole test.
    c.check(*rep);
  }
}

using reportkit::Shell;

TEST_P(DesignDb, TheDesignedTemplatePrintsFromTheFormData) {
  StoreTemplate("inv_src", reportkit::SourceTemplate());
  ConfigRow();
  ASSERT_EQ(Design("sinv", "inv_src", "inv"), "inv template created.");
  wyvtest::TestStore store;
  reportkit::SinvRecord(store, {{"custname", "Ann Rome"}, {"pdf_password", "s3cret"}});
  TMarvoEVAL ev(*r->p);
  ev.RegisterVar("AppTitle", "c", "Demo Traders");
  // The job holds plain pointers to the evaluator and the form store, so both must outlive it.
  // They are declared before the lambda for that reason.
  auto makeJob = [&](const std::string& format, const std::string& outfile) {
    auto run = std::make_unique<TVxfastRun>(r->p.get());
    run->parser = &ev;
    run->storedata = &store;
    run->Structname = "sinv";
    run->Reportname = "inv";
    run->fastpath = (dir / "out").string();
    run->outfile = outfile;
    run->SetOutputFormat(format);
    return run;
  };
  // Printing may change the output name, so the path is built after PrintVxreport from the job's
  // own fields.
  auto job = [&](const std::string& format, const std::string& outfile) {
    auto run = makeJob(format, outfile);
    run->PrintVxreport();
    return fs::path(run->fastpath) / run->outfile;
  };
  const fs::path pdf = job("", "Invoice.PDF");
  EXPECT_EQ(pdf.filename(), "Invoice.PDF");
  if (!Shell("which pdftotext").empty()) {
    const std::string text = Shell("pdftotext -layout -upw s3cret " + pdf.string() + " -");
    for (const char* want : {"Customer: Ann Rome", "Demo Traders", "Rate", "P-1", "1,200.00"})
      EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    // The form's password field must protect the document: opening it without the password fails,
    // and the shell helper's answer then starts with the eight characters "<failed>".
    EXPECT_EQ(Shell("pdftotext " + pdf.string() + " -").substr(0, 8), "<failed>");
    EXPECT_NE(Shell("pdfinfo -upw s3cret " + pdf.string()).find("(A4)"), std::string::npos);
  }
  const fs::path xlsx = job("xlsx", "Invoice");
  EXPECT_EQ(xlsx.filename(), "Invoice.xlsx");
  auto cells = reportkit::ReadSheet(xlsx.string());
  bool sawRate = false, sawNumber = false;
  for (auto& [ref, c] : cells) {
    sawRate = sawRate || c.value == "Rate";
    // The amount has to be a real number with a display format: the cell holds 1200, while the PDF
    // shows "1,200.00".
    sawNumber = sawNumber || (c.number && c.value == "1200" && c.numFormat == "#,##0.00");
  }
  EXPECT_TRUE(sawRate);
  EXPECT_TRUE(sawNumber);
  // The name is cut at its first dot, so "a.b.rtf" becomes "a" plus ".doc". The content is RTF, as
  // the next check shows.
  EXPECT_EQ(job("msword", "a.b.rtf").filename(), "a.doc");
  EXPECT_EQ(wyvtest::ReadFile(dir / "out" / "a.doc").substr(0, 6), "{\\rtf1");
  // For HTML the extension is appended to the whole name, while for PDF "a.doc" has its ending
  // replaced.
  EXPECT_EQ(job("html", "Invoice.PDF").filename(), "Invoice.PDF.html");
  EXPECT_EQ(job("pdf", "a.doc").filename(), "a.pdf");
  // With neither a format nor a name given, the report name and the output stored in the link row
  // are used.
  EXPECT_EQ(job("", "").filename(), "inv.pdf");  // the link row's "pdf"

  // Stored documents: one row per structure, record and file; a second save
  // updates it.
  Run("drop table if exists vxfastdocs");
  for (int i = 0; i < 2; ++i) {
    auto run = makeJob("html", "doc.html");
    run->SavefrToDB = true;
    run->PrintVxreport();
  }
  EXPECT_EQ(One("select count(*) from vxfastdocs"), "1");
  EXPECT_EQ(One("select recordid from vxfastdocs"), "101");

  // The job's refusals.
  auto owned = makeJob("", "");
  TVxfastRun& run = *owned;
  TStringList recs;
  recs.Add("5");
  recs.Add(" ");
  run.Reclist = &recs;
  // A blank entry makes the whole list invalid, even though a usable record number comes before
  // it.
  EXPECT_THROW(run.PrintVxreport(), EVlxError);
  recs.Clear();
  recs.Add("5");
  recs.Add("5");
  recs.Add("7");
  std::vector<double> loaded;
  run.SetRecid = [&](double id) { loaded.push_back(id); };
  run.outfile = "three";
  run.PrintVxreport();
  // The repeated 5 is loaded once: 5, 5, 7 gives 5, 7.
  EXPECT_EQ(loaded, (std::vector<double>{5, 7}));
  run.Reclist = nullptr;
  run.outfile = "..";  // only the name part is used: it must be a name
  try {
    run.PrintVxreport();
    // Reached only if printing returns normally, which would mean that the name was accepted.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The output file name '..' cannot name a file.");
  }
  // The fonts come from the "reportfontdir" setting.
  std::ofstream(dir / "wyvservice.xml") << "<wyvservice><reportfontdir>" << (dir / "nofonts").string()
                                         << "</reportfontdir></wyvservice>";
  try {
    job("pdf", "f.pdf");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("nofonts/DejaVuSans.ttf\" cannot be loaded"), std::string::npos) << e.what();
  }
  // The setting is removed again; otherwise the next job could stop at the missing font instead of
  // reaching the check it is meant for.
  fs::remove(dir / "wyvservice.xml");
  run.SetOutputFormat("odt");
  run.fastpath = (dir / "out").string();
  run.outfile = "stale.pdf";
  run.SavefrToDB = true;
  // An older file with the output's name is already in the folder. It must not be taken for this
  // job's result and stored, so the job has to report that its file does not exist.
  std::ofstream(dir / "out" / "stale.pdf") << "old";
  try {
    run.PrintVxreport();
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Fastreport (stale.pdf) file does not exist.");
  }
}

// Runs the tests above once per server; the parameter selects the connection.
INSTANTIATE_TEST_SUITE_P(Servers, DesignDb, ::testing::Values("pg", "mariadb"));

}  // namespace
