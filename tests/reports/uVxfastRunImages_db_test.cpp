// Images of designed templates: pictures and "frximage_" placeholders
// resolved from the main query, the form's image table or folder, or a
// path, and never from a file outside the image folders.
#include <gtest/gtest.h>

#include <fstream>

#include "business/uTestStore.h"
#include "common/uStringList.h"
#include "reports_testkit.h"
#include "shell_output.h"
#include "testfiles.h"

namespace {

namespace fs = std::filesystem;

// Runs against a real server, chosen by the test parameter. SetUp makes two tables: sinvphoto, the
// image table of the form field photo, and sinvimg, which the main query reads. Job then builds a
// small template in memory and leaves its picture and HTML view in pic and html, so that a test
// can set them and call the handler directly. Those two pointers belong to the report of the
// latest job: a new call to Job replaces them, and they are valid only while that job lives.
class ImagesDb : public reportkit::ReportDb {
 protected:
  void SetUp() override {
    ReportDb::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // asked for here before any statement is sent.
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string blob = GetParam() == "pg" ? "bytea" : "longblob";
    Run("drop table if exists sinvphoto");
    Run("create table sinvphoto (img " + blob + ", recordid numeric(16))");
    Run("drop table if exists sinvimg");
    // The extension and the height of an image sit in columns named after the image field with a
    // suffix, beside the image itself.
    Run("create table sinvimg (recordid numeric(16), frximage_logo " + blob +
        ", frximage_logo_extension varchar(10), frximage_logo_height varchar(10), path varchar(200))");
    // Only the record id is given, so extension, height and path start as null. The image follows
    // in a separate update because its bytes need the server's own decoding function.
    Run("insert into sinvimg (recordid) values (101)");
    StoreBlob("sinvimg", "frximage_logo", "recordid = 101", reportkit::Png());
    reportkit::SinvRecord(store, {{"photo", ""}, {"custname", "Ann Rome"}});
    ev = std::make_unique<TMarvoEVAL>(*r->p);
  }
  // Writes raw bytes through plain SQL text by spelling them as hex digits, which the server turns
  // back into bytes with decode on pg and unhex on MariaDB. Zero bytes and quotes in an image
  // therefore can't break the statement. The row must exist already, as this is an update.
  void StoreBlob(const std::string& table, const std::string& field, const std::string& where,
                 const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string hex;
    // The loop variable is unsigned because a plain char may be negative and would then index
    // outside the digit table. Byte 137, for example, gives 8 from the high half and 9 from the
    // low half.
    for (unsigned char c : bytes) hex += {d[c >> 4], d[c & 15]};
    const std::string value = GetParam() == "pg" ? "decode('" + hex + "', 'hex')" : "unhex('" + hex + "')";
    Run("update " + table + " set " + field + " = " + value + " where " + where);
  }
  // A job whose template has the main query over sinvimg and one picture.
  std::unique_ptr<TVxfastRun> Job(const std::string& extraFields = "") {
    auto run = std::make_unique<TVxfastRun>(r->p.get());
    // The job is given plain pointers to the evaluator and the store. Both belong to the fixture,
    // which outlives the jobs that a test makes.
    run->parser = ev.get();
    run->storedata = &store;
    wyv::TVxDataPage* data = run->frxReport.CreateDataPage();
    wyv::TVxQuery* q = run->frxReport.CreateQuery(*data, "DBXQuery1", "dbx");
    // The extra fields are pasted directly behind the last column, so the text has to begin with a
    // comma.
    q->SQL = "select recordid, frximage_logo, frximage_logo_extension, path" + extraFields +
             " from sinvimg where recordid = 101";
    wyv::TVxBand* band = run->frxReport.CreateBand(*run->frxReport.CreatePage(), "masterdata");
    pic = run->frxReport.CreatePicture(*band);
    html = run->frxReport.CreateHtml(*band);
    return run;
  }
  // Builds the exact element a placeholder is expected to turn into: the image as a base64 data
  // address with its MIME type, and the size in pixels. Height comes before width, in the
  // arguments as in the style.
  std::string Element(const std::string& mime, const std::string& h, const std::string& w) {
    return "<img src=\"data:" + mime + ";base64," + wyv::VxBase64(reportkit::Png()) +
           "\" alt=\"Base64 Image\" style=\"height: " + h + "px; width: " + w + "px;\">";
  }
  wyvtest::TestStore store;
  std::unique_ptr<TMarvoEVAL> ev;
  wyv::TVxPicture* pic = nullptr;
  wyv::TVxHtmlView* html = nullptr;
};

TEST_P(ImagesDb, PicturesComeFromTheQueryTheFormOrAPath) {
  const fs::path img = dir / "img";
  fs::create_directories(img / "sinv" / "photo");
  // The image folder is laid out by transaction type, then field name, with the record id as the
  // file name: sinv, photo, 101.png.
  std::ofstream(img / "sinv" / "photo" / "101.png", std::ios::binary) << reportkit::Png();
  std::ofstream(dir / "inside.png", std::ios::binary) << reportkit::Png();
  // The link itself lies inside the image folder but its target does not, so a check of the path
  // text alone would let it through.
  fs::create_symlink("/etc/hostname", img / "link.png");
  Run("insert into sinvphoto values (null, 101)");
  StoreBlob("sinvphoto", "img", "recordid = 101", reportkit::Png());

  // Each case sets where images come from and what the field holds, then states whether the
  // picture stays visible, whether it carries the image, and a trace line. Several routes end with
  // the same picture, so the trace line is what tells which of them was taken.
  struct Case {
    const char* what;
    std::string field;
    bool fromDb;
    std::string imagePath;  // "VlxImagePath"
    std::string value;      // form value / variable of the field
    bool visible;
    bool hasImage;
    const char* trace;
  } cases[] = {
      {"blob of the main query", "frximage_logo", false, "", "", true, true,
       "Assigning the Blob field value to the PictureObject."},
      {"image table, bound record id", "photo", true, "", "", true, true,
       "SetFRObjectProps/ Loading image from Table sinvphoto. Recordid : 101"},
      {"image folder", "photo", false, img.string(), "", true, true, "Loading image from path : "},
      {"a path below the working folder", "pic", false, "", "inside.png", true, true, "Loading image from : "},
      {"an absolute path below the image folder", "pic", false, img.string(),
       (img / "sinv" / "photo" / "101.png").string(), true, true, "Loading image from : "},
      {"a path outside the folders", "pic", false, img.string(), "/etc/hostname", false, false,
       "frxReport1BeforePrint//etc/hostname is not valid path."},
      {"a relative path leading out", "pic", false, "", "../x.png", false, false, "../x.png is not valid path."},
      {"a link out of the image folder", "pic", false, img.string(), (img / "link.png").string(), false, false,
       "link.png is not valid path."},
      {"no value", "pic", false, "", "", false, false, "SetFRObjectProps/ Loading image from : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that a line left by an earlier case can't satisfy the trace check of this one.
    r->trace.clear();
    r->gf->bImageFromDB = c.fromDb;
    ev->RegisterVar("VlxImagePath", "c", c.imagePath);
    ev->RegisterVar("pic", "c", c.value);
    // A new job is needed for each case because the handler changes the picture: it empties
    // DataField and may hide it.
    auto run = Job();
    pic->DataField = c.field;
    run->frxReport1BeforePrint(*pic);
    EXPECT_EQ(pic->Visible, c.visible);
    EXPECT_EQ(pic->Bytes == reportkit::Png(), c.hasImage);
    // The field name is gone after the handler in each of these cases, including those that hide
    // the picture.
    EXPECT_EQ(pic->DataField, "");
    EXPECT_TRUE(TraceHas(c.trace)) << c.trace;
  }
  // No row in the image table hides the picture.
  Run("delete from sinvphoto");
  // The last case of the table left this flag false, so it is set again to send the handler back
  // to the image table.
  r->gf->bImageFromDB = true;
  auto run = Job();
  pic->DataField = "photo";
  run->frxReport1BeforePrint(*pic);
  EXPECT_FALSE(pic->Visible);
  // A transaction type that is not a plain name reads no table.
  store.transType = "sinv;drop";
  auto odd = Job();
  pic->DataField = "photo";
  odd->frxReport1BeforePrint(*pic);
  EXPECT_TRUE(TraceHas("do not make an image table or folder name"));
  // A main-query path outside the folders leaves the picture as designed.
  Run("update sinvimg set path = '/etc/hostname'");
  auto q = Job();
  pic->DataField = "path";
  q->frxReport1BeforePrint(*pic);
  // This differs from a bad path in a form value, which hides the picture in the cases above.
  EXPECT_TRUE(pic->Visible);
  EXPECT_TRUE(TraceHas("frxReport1BeforePrint//etc/hostname is not valid path."));
}

// Covers HTML views in three steps: placeholders replaced by a direct call of the handler, image
// paths resolved while a report is prepared, and one job that prepares two records in turn.
TEST_P(ImagesDb, HtmlPlaceholdersBecomeInlineImages) {
  // The extension picks the MIME type: with its dot it is looked up, without the dot it falls back
  // to application/octet-stream, and empty means jpeg. The height defaults to 100 when it is empty
  // or 00. So .gif with 40 gives image/gif, 40 high and still 100 wide, while 4x leaves the
  // placeholder as text.
  struct Case {
    const char* what;
    std::string ext, height, html, want;
  } cases[] = {
      {"extension from the query, no size", ".png", "", "<p>{Logo [frximage_logo]}</p>",
       "<p>" + Element("image/png", "100", "100") + "</p>"},
      {"an extension without its dot", "png", "", "{Logo [frximage_logo]}",
       Element("application/octet-stream", "100", "100")},
      {"no extension is a jpeg, 00 is 100", "", "00", "{Logo [frximage_logo]}",
       Element("image/jpeg", "100", "100")},
      {"a given height", ".gif", "40", "{Logo [frximage_logo]}", Element("image/gif", "40", "100")},
      {"a height that is not a number keeps the text", ".png", "4x", "{Logo [frximage_logo]}",
       "{Logo [frximage_logo]}"},
      {"another placeholder alone stays", ".png", "", "{Name [custname]}", "{Name [custname]}"},
      {"beside text it is removed", ".png", "", "Dear {Name [custname]}!", "Dear !"},
      {"no brackets stays", ".png", "", "a {b} c", "a {b} c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // There is no where clause because the table holds a single row at this point.
    Run("update sinvimg set frximage_logo_extension = " + Lit(c.ext) + ", frximage_logo_height = " +
        Lit(c.height));
    // Only this test selects the height column. The picture test runs without it.
    auto run = Job(", frximage_logo_height");
    html->Html = c.html;
    run->frxReport1BeforePrint(*html);
    EXPECT_EQ(html->Html, c.want);
  }
  // Pictures of HTML views named by a path: only below the allowed folders.
  std::ofstream(dir / "inside.png", std::ios::binary) << reportkit::Png();
  auto run = Job();
  // One row makes the master band print once without a dataset.
  html->ParentBand()->RowCount = 1;
  html->Width = 300;
  // Only the first file lies below the working folder. The other two are refused, each with its
  // own trace line, and the report is still prepared.
  html->Html = "<img src=\"inside.png\"><img src=\"/etc/hostname\"><img src=\"../up.png\">";
  ASSERT_TRUE(run->frxReport.PrepareReport()) << run->frxReport.ErrorText();
  int pictures = 0;
  for (const auto& v : run->frxReport.PreparedPages.at(0).Views)
    pictures += v.What == wyv::TVxPrintedView::Picture && v.Bytes == reportkit::Png();
  EXPECT_EQ(pictures, 1);
  EXPECT_TRUE(TraceHas("frxReport1BeforePrint//etc/hostname is not valid path."));
  EXPECT_TRUE(TraceHas("frxReport1BeforePrint/../up.png is not valid path."));

  // One job over two records: each page shows its own record's image.
  ConfigRow();
  // One extra byte is enough to tell the two images apart, since the test compares bytes and never
  // decodes them.
  const std::string other = reportkit::Png() + "2";
  Run("insert into sinvimg (recordid, frximage_logo_extension) values (102, '.png')");
  StoreBlob("sinvimg", "frximage_logo", "recordid = 102", other);
  auto job = Job();
  job->Structname = "sinv";
  job->Reportname = "inv";
  auto* q = static_cast<wyv::TVxQuery*>(job->frxReport.FindObject("DBXQuery1"));
  // The fixed record id becomes a parameter, so the same query can be pointed at another record
  // before each pass.
  q->SQL = "select recordid, frximage_logo, frximage_logo_extension from sinvimg where recordid = :recordid";
  html->ParentBand()->RowCount = 1;
  html->Html = "{Logo [frximage_logo]}";
  std::vector<std::string> shown;
  for (const char* id : {"101", "102"}) {
    q->Params = {{"recordid", "n", "", id, true}};
    // The flag is true for the first record and false for the second. The page just prepared is
    // then read from the end of PreparedPages.
    job->FrxPrepareReport(std::string(id) == "101");
    const std::string& h = html->Html;
    // The template must hold its placeholder again after each pass. If the first image stayed in
    // the text, the second record would print it as well.
    EXPECT_EQ(h, "{Logo [frximage_logo]}");
    for (const auto& v : job->frxReport.PreparedPages.back().Views)
      if (v.What == wyv::TVxPrintedView::Picture) shown.push_back(v.Bytes);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{reportkit::Png(), other}));
}

// Goes the whole way: a source template is stored and designed, the logo is put into the record,
// and the designed template is printed to PDF, first for one record and then for two.
TEST_P(ImagesDb, TheDesignedTemplatePrintsTheLogoOfItsRecord) {
  StoreTemplate("inv_src", reportkit::SourceTemplate());
  ConfigRow();
  ASSERT_EQ(Design("sinv", "inv_src", "inv"), "inv template created.");
  StoreBlob("sinv", "logo", "sinvid = 101", reportkit::Png());
  auto job = [&](const std::string& outfile) {
    auto j = std::make_unique<TVxfastRun>(r->p.get());
    j->parser = ev.get();
    j->storedata = &store;
    j->Structname = "sinv";
    j->Reportname = "inv";
    j->fastpath = (dir / "out").string();
    j->outfile = outfile;
    j->SetOutputFormat("pdf");
    return j;
  };
  auto owned = job("inv.pdf");
  TVxfastRun& run = *owned;
  run.PrintVxreport();
  EXPECT_TRUE(TraceHas("frxReport1BeforePrint/Assigning the Blob field value to the PictureObject."));
  // Counts the printed pictures over all prepared pages that carry exactly the stored bytes, so an
  // empty or different picture doesn't count.
  auto pictures = [](const TVxfastRun& printed) {
    int n = 0;
    for (const auto& page : printed.frxReport.PreparedPages)
      for (const auto& v : page.Views) n += v.What == wyv::TVxPrintedView::Picture && v.Bytes == reportkit::Png();
    return n;
  };
  EXPECT_EQ(pictures(run), 1);
  // Two records in one job: each page shows its own record's logo.
  Run("insert into sinv values (102, 10, null, 'Bob')");
  StoreBlob("sinv", "logo", "sinvid = 102", reportkit::Png());
  auto ownedTwo = job("two.pdf");
  TVxfastRun& two = *ownedTwo;
  TStringList recs;
  recs.Add("101");
  recs.Add("102");
  // The job gets the address of a local list, which has to stay alive until PrintVxreport returns.
  two.Reclist = &recs;
  // The job switches records through this callback. Here it only moves the store's record id.
  two.SetRecid = [&](double id) { store.lastSavedRecordId = id; };
  two.PrintVxreport();
  EXPECT_EQ(two.frxReport.PreparedPages.size(), 2u);
  EXPECT_EQ(pictures(two), 2);
  const std::string list = reportkit::Shell("pdfimages -list " + (dir / "out" / "inv.pdf").string());
  // Without the pdfimages tool the output has no heading with the word page, and the check of the
  // finished file is passed over.
  if (list.find("page") != std::string::npos) {
    int lines = 0;
    for (char ch : list) lines += ch == '\n';
    EXPECT_EQ(lines, 3) << list;  // two heading lines and one image
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ImagesDb, ::testing::Values("pg", "mariadb"));

}  // namespace
