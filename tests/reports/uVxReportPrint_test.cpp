// Printing a report into prepared pages and exporting them, on queries
// filled in memory (the report holds no connection).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "reports/uVxHtmlText.h"
#include "reports/uVxReport.h"
#include "reports/uVxReportExport.h"
#include "reports/uVxReportFonts.h"
#include "shell_output.h"
#include "testfiles.h"
#include "xlsx_reader.h"

namespace {

namespace fs = std::filesystem;
using wyv::TVxQuery;

// The rows each query gets when it opens.
using TRows = std::map<std::string, std::pair<std::vector<TVxQuery::TField>, std::vector<std::vector<std::string>>>>;

// Fixture of one page and two queries, Q1 and Q2. The open handler captures this, so a Sheet must
// stay where it was built: a copy or a moved one would keep filling queries from the old object.
struct Sheet {
  wyv::TVxReport r;
  wyv::TVxPage* page = nullptr;
  TRows rows;
  int opened = 0;
  Sheet() {
    wyv::TVxDataPage* data = r.CreateDataPage();
    r.CreateQuery(*data, "Q1", "dbx");
    r.CreateQuery(*data, "Q2", "dbx");
    page = r.CreatePage();
    rows["Q1"] = {{{"name", "c"}, {"total", "n"}}, {{"Ann", "3600"}, {"Bob", "10"}}};
    rows["Q2"] = {{{"code", "c"}, {"amt", "n"}}, {{"P-1", "1200"}, {"P-2", "2.5"}, {"P-3", "0"}}};
    // Stands in for a database. It reads rows at the moment a query opens, so a test may change
    // rows at any time before PrepareReport. A query name missing from the map gets an empty entry
    // through operator[] and so opens without fields or rows.
    r.OnOpenQuery = [this](TVxQuery& q) {
      ++opened;
      q.Fields = rows[q.Name].first;
      q.Rows = rows[q.Name].second;
      q.Active = true;
    };
  }
  // Adds a band to the fixture's page. An empty dataset leaves the band without rows of its own;
  // DetailSheet then sets RowCount to make such a band print.
  wyv::TVxBand* Band(const char* kind, double top, double height, const char* dataset = "") {
    wyv::TVxBand* b = r.CreateBand(*page, kind);
    b->Top = top;
    b->Height = height;
    b->Width = 700;
    b->DataSet = dataset;
    return b;
  }
  // Every memo starts 20 px high at the top of its band. Tests that need another place, frame or
  // format set it on the returned pointer, which the report's own object backs.
  wyv::TVxMemo* Memo(wyv::TVxBand* b, const std::string& text, double left = 0, double width = 300) {
    wyv::TVxMemo* m = r.CreateMemo(*b);
    m->SetText(text);
    m->Left = left;
    m->Width = width;
    m->Height = 20;
    return m;
  }
  // Texts of the prepared page's views, in print order.
  std::vector<std::string> Texts(std::size_t pageNo) const {
    // The lines of one view are joined with "|", so a wrapped text can be told from an unwrapped
    // one. A view without lines, such as a picture, gives an empty string, and at() throws for a
    // page that was not prepared.
    std::vector<std::string> out;
    for (const auto& v : r.PreparedPages.at(pageNo).Views) {
      std::string t;
      for (const auto& l : v.Lines) t += (t.empty() ? "" : "|") + l;
      out.push_back(t);
    }
    return out;
  }
};

using reportkit::Shell;

// The process id and the running test's name keep parallel runs apart. current_test_info() is null
// outside a test, so call this from a test body only. Each caller removes the directory at its
// end; a failed ASSERT returns early and leaves it behind.
fs::path TempDir() {
  fs::path d = fs::temp_directory_path() /
               ("wyv-reports-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::create_directories(d);
  return d;
}

// Covers the band order of a master-detail report: for each Q1 row the master band, the header and
// then every Q2 row print, between a title and a summary that appear once.
TEST(VxReportPrint, BandsPrintOverTheirRows) {
  Sheet s;
  s.Memo(s.Band("pageheader", 0, 30), "Demo Traders");
  s.Memo(s.Band("reporttitle", 40, 30), "Invoice");
  s.Memo(s.Band("masterdata", 80, 25, "Q1"), "Customer [Q1.\"name\"]");
  s.Memo(s.Band("header", 110, 25), "Code");
  wyv::TVxMemo* amt = s.Memo(s.Band("detaildata", 140, 25, "Q2"), "[Q2.\"amt\"]");
  amt->DisplayFormatKind = "numeric";
  amt->DisplayFormat = "#,##0.00";
  // After its band, a query's current row is its last one.
  s.Memo(s.Band("reportsummary", 200, 25), "Last customer [Q1.\"name\"], [x] stays");
  // Design Top 900 only puts the band last on the design page; the printed place is checked
  // further down against the paper's height.
  s.Memo(s.Band("pagefooter", 900, 25), "Footer");
  std::vector<std::string> seen;
  s.r.OnBeforePrint = [&](wyv::TVxObject& o) { seen.push_back(o.Name); };

  ASSERT_TRUE(s.r.PrepareReport()) << s.r.ErrorText();
  // Q2 is walked once per customer, yet each query opens a single time, so the detail rows are
  // rewound and not fetched again.
  EXPECT_EQ(s.opened, 2);
  ASSERT_EQ(s.r.PreparedPages.size(), 1u);
  EXPECT_EQ(s.Texts(0), (std::vector<std::string>{
                            "Demo Traders", "Invoice", "Customer Ann", "Code", "1,200.00", "2.50",
                            "0.00", "Customer Bob", "Code", "1,200.00", "2.50", "0.00",
                            "Last customer Bob, [x] stays", "Footer"}));
  // Header, title, summary and footer give 4 prints, and two customers with 1 master, 1 header and
  // 3 detail bands give 10. Each band holds one memo, so 14 means one call per printed memo; calls
  // for the bands as well would make 28.
  EXPECT_EQ(seen.size(), 14u);
  // Index 4 is the first detail amount, after page header, title, customer and column header. It
  // keeps the raw number 1200 beside its printed text "1,200.00", which the sheet export needs,
  // while the customer line at index 2 is plain text.
  const auto& v = s.r.PreparedPages[0].Views;
  EXPECT_TRUE(v[4].IsNumber);
  EXPECT_DOUBLE_EQ(v[4].Number, 1200);
  EXPECT_EQ(v[4].NumberFormat, "#,##0.00");
  EXPECT_FALSE(v[2].IsNumber);
  // Bands follow each other down the page; the footer sits at the bottom.
  EXPECT_LT(v[2].Top, v[3].Top);
  EXPECT_LT(v[3].Top, v[4].Top);
  // A4 is 297 mm high; take off the 10 mm bottom margin and the footer band's own 25 px to get its
  // top.
  EXPECT_NEAR(v.back().Top, 297 * wyv::kPxPerMm - 10 * wyv::kPxPerMm - 25, 0.01);
  // The queries are closed after printing.
  EXPECT_FALSE(static_cast<TVxQuery*>(s.r.FindObject("Q1"))->Active);

  // Preparing again without clearing appends on a new page.
  ASSERT_TRUE(s.r.PrepareReport(false));
  EXPECT_EQ(s.r.PreparedPages.size(), 2u);
}

// Covers page breaks over many rows and, in the summary, a memo that grows with its text and
// pushes the one below it down.
TEST(VxReportPrint, PagesBreakAboveTheFooterAndViewsStretch) {
  Sheet s;
  // 100 rows of 30 px need 3000 px. An A4 page at 96 px per inch is about 1122 px high, so at
  // least three pages must come out even before headers and footers take their share.
  s.rows["Q1"].second.assign(100, {"row", "1"});
  s.Memo(s.Band("pageheader", 0, 30), "Head");
  s.Memo(s.Band("masterdata", 40, 30, "Q1"), "[Q1.\"name\"]");
  s.Memo(s.Band("pagefooter", 900, 20), "Foot");
  wyv::TVxBand* sum = s.Band("reportsummary", 100, 20);
  sum->Stretched = true;
  // Ten words in a view 60 px wide cannot fit on the one line its 20 px allow, so the memo has to
  // grow, and its band with it.
  wyv::TVxMemo* longText = s.Memo(sum, "one two three four five six seven eight nine ten", 0, 60);
  longText->StretchMode = "actualheight";
  wyv::TVxMemo* below = s.Memo(sum, "below", 0, 60);
  // The second memo starts exactly where the first one ends by design. Any growth of the first
  // therefore overlaps it, and this is what triggers the "whenoverlapped" shift.
  below->Top = 20;
  below->ShiftMode = "whenoverlapped";
  ASSERT_TRUE(s.r.PrepareReport()) << s.r.ErrorText();
  const auto& pages = s.r.PreparedPages;
  ASSERT_GT(pages.size(), 2u);
  std::size_t rows = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    auto t = s.Texts(p);
    EXPECT_EQ(t.front(), "Head") << p;
    EXPECT_EQ(t.back(), "Foot") << p;
    for (const auto& x : t) rows += x == "row";
    // The footer is the last view of each page, as just checked, so its top is the limit the
    // others may reach. The 0.01 absorbs rounding of the summed heights.
    const double footTop = pages[p].Views.back().Top;
    for (const auto& v : pages[p].Views)
      if (&v != &pages[p].Views.back()) EXPECT_LE(v.Top + v.Height, footTop + 0.01) << p;
  }
  EXPECT_EQ(rows, 100u);
  // The long text wraps into lines; the view below moves under it.
  const auto& last = pages.back().Views;
  // These point into the prepared views and hold only while PreparedPages is unchanged. Searching
  // by object name works on the last page because the summary prints after all rows.
  const wyv::TVxPrintedView* lt = nullptr;
  const wyv::TVxPrintedView* bl = nullptr;
  for (const auto& v : last) {
    if (v.Name == longText->Name) lt = &v;
    if (v.Name == below->Name) bl = &v;
  }
  ASSERT_TRUE(lt && bl);
  EXPECT_GT(lt->Lines.size(), 2u);
  EXPECT_GE(bl->Top, lt->Top + lt->Height - 0.01);
}

// Loading accepts an unknown kind and keeps it; it is PrepareReport that refuses, naming the
// object and its kind. The cases cover an unknown band on the page and an unknown object inside a
// band that has a row to print.
TEST(VxReportPrint, KindsThisServiceCannotPrintAreReported) {
  struct Case {
    std::string body, error;
  } cases[] = {
      {"<band name=\"X1\" kind=\"crosstab\"/>", "Object 'X1' of kind 'crosstab' cannot be printed by this service."},
      {"<band name=\"B\" kind=\"masterdata\" rowcount=\"1\"><barcode name=\"Bc1\"/></band>",
       "Object 'Bc1' of kind 'barcode' cannot be printed by this service."},
  };
  for (const Case& c : cases) {
    wyv::TVxReport r;
    ASSERT_TRUE(r.LoadFromStream("<vxreport version=\"1\"><page name=\"P\">" + c.body + "</page></vxreport>"));
    EXPECT_FALSE(r.PrepareReport());
    EXPECT_EQ(r.ErrorText(), c.error);
  }
}

// Checks the reduction of HTML to plain lines. Scripts and styles vanish with their content, runs
// of white space shrink to one blank, cells of a row are joined by two blanks, and an unknown
// entity stays as typed. Empty input gives no lines at all.
TEST(VxReportPrint, HtmlViewsPrintTheirText) {
  struct Case {
    std::string html;
    std::vector<std::string> lines;
  } cases[] = {
      {"<p>Customer: Ann Rome</p>", {"Customer: Ann Rome"}},
      {"A&nbsp;<b>B</b>", {"A B"}},
      {"<script>alert(1)</script><style>p{}</style>y", {"y"}},
      {"a<br>b<br/>c", {"a", "b", "c"}},
      {"<h1 style=\"x\">T</h1><p>x  \n y</p>", {"T", "x y"}},
      {"&#x41;&#66;&amp;&lt;&bogus;", {"AB&<&bogus;"}},
      {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", {"1  2", "3"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(wyv::HtmlTextLines(c.html), c.lines) << c.html;
}

// An HTML view printed through the subset: runs in their fonts at their
// places, cells in equal columns, pictures from data: URIs only.
TEST(VxReportPrint, HtmlViewsPrintTheSubset) {
  // A PNG signature followed by plain text, which no decoder could read as an image. The test
  // therefore depends on the size given in the style and on the bytes being passed through
  // unchanged.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const std::string uri = "data:image/png;base64," + wyv::VxBase64(png);
  // What one printed view should look like. The defaults are those of unstyled text, so a case
  // lists just what differs; the cases fill the fields by position, so their order must stay.
  struct Run {
    std::string text;
    bool bold = false, italic = false, underline = false, strike = false;
    int size = 10;
    wyv::TColor color = wyv::clBlack;
    std::string font = "Tahoma";
  };
  // Neighbours with the same look merge ("b" and "c" become "bc"), and blanks between runs get no
  // view of their own. 20px becomes 15 points (20 * 72 / 96). Colours are stored with blue in the
  // high byte, so blue is 0xFF0000 and rgb(0, 128, 0) is 0x008000. A font name keeps its letters
  // but loses quotes, colons, semicolons, slashes and brackets, so it cannot end the style it is
  // written into.
  struct Case {
    std::string html;
    std::vector<Run> runs;
  } cases[] = {
      {"<b>Bold</b> plain", {{"Bold", true}, {"plain"}}},
      {"<strong>a</strong><i>b</i><em>c</em>", {{"a", true}, {"bc", false, true}}},
      {"<u>u</u> <s>s</s> <strike>k</strike>",
       {{"u", false, false, true}, {"s k", false, false, false, true}}},
      {"<span style=\"font-size: 20px; color: #ff0000; font-family: 'Courier New', mono; font-weight: bold\">x</span>",
       {{"x", true, false, false, false, 15, wyv::clRed, "Courier New"}}},
      {"<font color=\"blue\" face=\"Times\" size=\"5\">y</font>",
       {{"y", false, false, false, false, 18, 0xFF0000, "Times"}}},
      {"<font face=\"x';background:url(http://h/)\">z</font>",
       {{"z", false, false, false, false, 10, wyv::clBlack, "xbackgroundurlhttph"}}},
      {"<div onclick=\"evil()\" style=\"color: rgb(0, 128, 0)\">g<script>bad()</script></div><a "
       "href=\"javascript:x()\">link</a>",
       {{"g", false, false, false, false, 10, 0x008000}, {"link"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    Sheet s;
    wyv::TVxHtmlView* h = s.r.CreateHtml(*s.Band("reporttitle", 0, 20));
    h->Width = 400;
    h->Html = c.html;
    ASSERT_TRUE(s.r.PrepareReport());
    const auto& views = s.r.PreparedPages[0].Views;
    // Must be an ASSERT: the loop below indexes the expected runs by the view's position.
    ASSERT_EQ(views.size(), c.runs.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
      const Run& want = c.runs[i];
      const wyv::TVxFont& f = views[i].Font;
      EXPECT_EQ(views[i].Lines, std::vector<std::string>{want.text});
      EXPECT_EQ(f.Bold, want.bold);
      EXPECT_EQ(f.Italic, want.italic);
      EXPECT_EQ(f.Underline, want.underline);
      EXPECT_EQ(f.Strike, want.strike);
      EXPECT_EQ(f.Size, want.size);
      EXPECT_EQ(f.Color, want.color);
      EXPECT_EQ(f.Name, want.font);
      // Only runs on one line are compared. In the last case the div ends its line, so "link"
      // starts again from the left.
      if (i > 0 && views[i].Top == views[i - 1].Top) EXPECT_GT(views[i].Left, views[i - 1].Left);
    }
  }

  // Cells in equal-width columns, alignment, pictures, lines.
  Sheet s;
  wyv::TVxHtmlView* h = s.r.CreateHtml(*s.Band("reporttitle", 0, 20));
  // Two cells share these 400 px, which puts the second column 200 px from the left edge.
  h->Width = 400;
  h->Html = "<table><tr><td>1</td><td>2</td></tr></table><p style=\"text-align: right\">R</p>"
            "<p align=\"center\">C</p><img src=\"" + uri + "\" style=\"width: 30px; height: 20px\" onerror=\"x()\">"
            "<img src=\"/etc/hostname\"><br>end";
  ASSERT_TRUE(s.r.PrepareReport());
  const auto& v = s.r.PreparedPages[0].Views;
  // Two cells, "R", "C", one picture and "end" make six. The image named by a path yields no view,
  // as only data: URIs are taken.
  ASSERT_EQ(v.size(), 6u);
  const double left = 10 * wyv::kPxPerMm;
  EXPECT_NEAR(v[0].Left, left, 0.01);
  EXPECT_NEAR(v[1].Left, left + 200, 0.01);
  EXPECT_EQ(v[0].Top, v[1].Top);
  EXPECT_EQ(v[2].Lines[0], "R");
  // A text view is 1 px wider than the text it was measured for, hence the -1 before comparing
  // with the right edge at 400.
  EXPECT_NEAR(v[2].Left + v[2].Width - 1, left + 400, 0.01);
  // A centred text straddles the middle at 200, so a single letter starts a little left of it,
  // well within the 50 px allowed.
  EXPECT_GT(v[3].Left, left + 150);
  EXPECT_LT(v[3].Left, left + 200);
  EXPECT_EQ(v[4].What, wyv::TVxPrintedView::Picture);
  EXPECT_EQ(v[4].Bytes, png);
  EXPECT_EQ(v[4].Width, 30);
  EXPECT_EQ(v[4].Height, 20);
  EXPECT_EQ(v[5].Lines[0], "end");
  // The break after the picture moves the text below the picture's full 20 px, so the line is as
  // high as the tallest thing in it.
  EXPECT_GE(v[5].Top, v[4].Top + 20);
  // The view grows to hold its lines.
  EXPECT_GT(v[5].Top + v[5].Height, 20);
  // In a sheet the view is one cell holding its text.
  const fs::path sheetDir = TempDir();
  // The sheet export puts the whole HTML view back into one cell, although it was printed as six
  // separate views.
  wyv::TVxXlsxExport().Export(s.r, sheetDir / "h.xlsx");
  std::vector<std::string> texts;
  for (auto& [ref, cell] : reportkit::ReadSheet((sheetDir / "h.xlsx").string()))
    if (!cell.value.empty()) texts.push_back(cell.value);
  EXPECT_EQ(texts, (std::vector<std::string>{"1  2\nR\nC\n\nend"}));  // the pictures' line is empty
  fs::remove_all(sheetDir);
  // The HTML file gets none of the markup but the subset.
  const std::string file = wyv::TVxHtmlExport().Html(s.r);
  // Table tags are missing as well, since the cells were already laid out as views with their own
  // places.
  for (const char* absent : {"onerror", "/etc/hostname", "<table", "<td"})
    EXPECT_EQ(file.find(absent), std::string::npos) << absent;
}

// In an HTML view, too, a word wider than the view breaks inside it.
TEST(VxReportPrint, HtmlWordsWiderThanTheViewBreak) {
  Sheet s;
  wyv::TVxHtmlView* h = s.r.CreateHtml(*s.Band("reporttitle", 0, 20));
  // The URL is far wider than 100 px and has no blank to break at.
  h->Width = 100;
  h->Html = "<p>see https://invoices.example.com/archive/2024/01/02/invoice-000123.pdf now</p>";
  ASSERT_TRUE(s.r.PrepareReport());
  std::string all;
  // Starts above any printed view, so the first comparison passes; from then on each view must lie
  // strictly lower, meaning one view per line.
  double top = -1;
  for (const auto& v : s.r.PreparedPages[0].Views) {
    // The limit is the 10 mm left margin, the view's 100 px and the extra 1 px a text view
    // carries, plus a rounding tolerance.
    EXPECT_LE(v.Left + v.Width, 10 * wyv::kPxPerMm + 101.01) << v.Lines[0];
    EXPECT_GT(v.Top, top) << v.Lines[0];
    top = v.Top;
    all += v.Lines[0];
  }
  // Joining the views shows that no character is lost or added where the URL is cut. The blanks at
  // the two line breaks are dropped, so "see" and "now" stand right against it.
  EXPECT_EQ(all, "seehttps://invoices.example.com/archive/2024/01/02/invoice-000123.pdfnow");
  // "see" and "now" have lines of their own, so more than three views means the URL itself was
  // split at least once.
  EXPECT_GT(s.r.PreparedPages[0].Views.size(), 3u);
}

TEST(VxReportPdf, TheFileShowsThePagesAndKeepsItsPassword) {
  if (Shell("which pdftotext").empty()) GTEST_SKIP() << "poppler-utils not installed";
  Sheet s;
  s.Memo(s.Band("pageheader", 0, 30), "Demo Traders");
  // The letter č is not in Windows-1252, so this page needs an embedded font, and the text must
  // still be extractable from it.
  s.Memo(s.Band("masterdata", 40, 25, "Q1"), "Customer: [Q1.\"name\"] čšž");
  wyv::TVxMemo* amt = s.Memo(s.Band("detaildata", 70, 25, "Q2"), "[Q2.\"amt\"]", 400, 100);
  amt->HAlign = "right";
  amt->Frame = "LRBT";
  amt->DisplayFormatKind = "numeric";
  amt->DisplayFormat = "#,##0.00";
  ASSERT_TRUE(s.r.PrepareReport()) << s.r.ErrorText();
  const fs::path dir = TempDir();
  wyv::TVxPdfExport pdf;
  pdf.Export(s.r, dir / "plain.pdf");
  const std::string text = Shell("pdftotext -layout " + (dir / "plain.pdf").string() + " -");
  EXPECT_NE(text.find("Demo Traders"), std::string::npos) << text;
  EXPECT_NE(text.find("Customer: Ann čšž"), std::string::npos) << text;
  EXPECT_NE(text.find("1,200.00"), std::string::npos) << text;
  const std::string info = Shell("pdfinfo " + (dir / "plain.pdf").string());
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;

  // The same exporter is used again, now with a password; the first file was written before it was
  // set and opens without one.
  pdf.UserPassword = "s3cret";
  pdf.Export(s.r, dir / "locked.pdf");
  // Shell marks a command that failed with "<failed>" at the start of its result, which is what
  // pdftotext must give when no password is passed.
  EXPECT_EQ(Shell("pdftotext " + (dir / "locked.pdf").string() + " -").substr(0, 8), "<failed>");
  EXPECT_NE(Shell("pdftotext -upw s3cret " + (dir / "locked.pdf").string() + " -").find("Demo Traders"),
            std::string::npos);
  fs::remove_all(dir);
}

// The worked detail table: captions in a header, a row per detail line.
void DetailSheet(Sheet& s) {
  // Replaces the default three rows, so that the table has exactly two lines below its captions.
  s.rows["Q2"].second = {{"P-1", "1200"}, {"P-2", "2.5"}};
  s.Memo(s.Band("reporttitle", 0, 30), "Invoice");
  wyv::TVxBand* head = s.Band("header", 40, 25);
  wyv::TVxBand* det = s.Band("detaildata", 70, 25, "Q2");
  // Created last but placed by its Top of 20 between title and header. With RowCount 1 and no
  // dataset it runs the header and details once, and having no memos it adds no line to the
  // exports.
  s.Band("masterdata", 20, 10)->RowCount = 1;
  // The columns start at 10 and 110 and are 100 wide, so they touch. The title starts at 0, which
  // makes it column A in a sheet and moves the captions to B and C.
  for (auto [cap, field, left] : {std::tuple{"code", "code", 10.0}, std::tuple{"amount", "amt", 110.0}}) {
    wyv::TVxMemo* c = s.Memo(head, cap, left, 100);
    c->Font.Bold = true;
    c->Frame = "LRBT";
    wyv::TVxMemo* d = s.Memo(det, std::string("[Q2.\"") + field + "\"]", left, 100);
    if (std::string(field) == "amt") {
      d->HAlign = "right";
      d->DisplayFormatKind = "numeric";
      d->DisplayFormat = "#,##0.00";
    }
  }
}

TEST(VxReportXlsx, CellsReadBackWithTheirTypesAndFormats) {
  Sheet s;
  DetailSheet(s);
  ASSERT_TRUE(s.r.PrepareReport()) << s.r.ErrorText();
  const fs::path dir = TempDir();
  wyv::TVxXlsxExport x;
  x.Export(s.r, dir / "r.xlsx");
  // Indexing a cell that does not exist gives an empty one, so a missing cell shows up as a failed
  // comparison.
  auto cells = reportkit::ReadSheet((dir / "r.xlsx").string());
  EXPECT_EQ(cells["A1"].value, "Invoice");
  EXPECT_EQ(cells["B2"].value, "code");
  EXPECT_EQ(cells["C2"].value, "amount");
  EXPECT_EQ(cells["B3"].value, "P-1");
  // The cell holds the raw 1200 and leaves "#,##0.00" to the sheet; writing the printed "1,200.00"
  // would turn it into text.
  EXPECT_TRUE(cells["C3"].number);
  EXPECT_EQ(cells["C3"].value, "1200");
  EXPECT_EQ(cells["C3"].numFormat, "#,##0.00");
  EXPECT_EQ(cells["C4"].value, "2.5");
  EXPECT_FALSE(cells["B4"].number);
  // No temporary is left beside the file.
  EXPECT_EQ(reportkit::RegularFiles(dir), 1u);
  fs::remove_all(dir);
}

// Cells of several lines wrap, whatever cell of the same style came first.
TEST(VxReportXlsx, CellsOfSeveralLinesWrap) {
  Sheet s;
  wyv::TVxBand* b = s.Band("reporttitle", 0, 60);
  s.Memo(b, "one line", 0, 300);
  // Same font as the first memo, but only 60 px wide, so it wraps. The two cells differ in
  // wrapping alone, which has to be part of what tells cell styles apart.
  s.Memo(b, "a text far too long for its narrow view", 400, 60);
  ASSERT_TRUE(s.r.PrepareReport());
  const fs::path dir = TempDir();
  wyv::TVxXlsxExport().Export(s.r, dir / "w.xlsx");
  auto cells = reportkit::ReadSheet((dir / "w.xlsx").string());
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells.at("A1").value, "one line");
  EXPECT_FALSE(cells.at("A1").wrap);
  EXPECT_TRUE(cells.at("B1").wrap);
  fs::remove_all(dir);
}

// Views sharing a cell: an empty one gives way, two with text (a number
// among them by its printed text) join in one wrapping cell, in print
// order and the first one's format.
TEST(VxReportXlsx, ViewsSharingACellJoin) {
  Sheet s;
  wyv::TVxBand* b = s.Band("masterdata", 0, 25, "Q1");
  // Three memos start at 0 and share column A: name, total and an empty one. Two start at 300 and
  // share column B: an empty one and the total.
  s.Memo(b, "[Q1.\"name\"]", 0, 200)->Font.Bold = true;
  wyv::TVxMemo* total = s.Memo(b, "[Q1.\"total\"]", 0, 200);
  total->DisplayFormatKind = "numeric";
  total->DisplayFormat = "#,##0.00";
  s.Memo(b, "", 0, 200);
  s.Memo(b, "", 300, 100);
  s.Memo(b, "[Q1.\"total\"]", 300, 100);
  // The second row has an empty name, so there only the total is left in column A.
  s.rows["Q1"].second = {{"Ann", "3600"}, {"", "10"}};
  ASSERT_TRUE(s.r.PrepareReport());
  const fs::path dir = TempDir();
  wyv::TVxXlsxExport().Export(s.r, dir / "j.xlsx");
  auto cells = reportkit::ReadSheet((dir / "j.xlsx").string());
  // Name and total both have content, so they join line by line. The total enters as its printed
  // "3,600.00", the cell becomes text, and bold comes from the name, the first of the two.
  EXPECT_EQ(cells["A1"].value, "Ann\n3,600.00");
  EXPECT_TRUE(cells["A1"].wrap);
  EXPECT_TRUE(cells["A1"].bold);
  EXPECT_FALSE(cells["A1"].number);
  // The empty memo gives way, and the total stays a number although its memo has no display
  // format.
  EXPECT_TRUE(cells["B1"].number);
  EXPECT_EQ(cells["B1"].value, "3600");
  // One view with content: its number, in its own format.
  EXPECT_TRUE(cells["A2"].number);
  EXPECT_EQ(cells["A2"].value, "10");
  EXPECT_EQ(cells["A2"].numFormat, "#,##0.00");
  EXPECT_FALSE(cells["A2"].bold);
  EXPECT_FALSE(cells["A2"].wrap);
  fs::remove_all(dir);
}

// Covers the plain text export: views placed by column on a character grid, and a form feed
// between pages that can be switched off.
TEST(VxReportText, TheGridHoldsTheTextsAtTheirPlaces) {
  Sheet s;
  DetailSheet(s);
  ASSERT_TRUE(s.r.PrepareReport());
  ASSERT_TRUE(s.r.PrepareReport(false));  // a second page
  wyv::TVxTextExport t;
  const std::string text = t.Text(s.r);
  ASSERT_NE(text.find('\f'), std::string::npos);
  const std::string first = text.substr(0, text.find('\f'));
  EXPECT_NE(first.find("Invoice"), std::string::npos);
  // Right-aligned amounts end at the column's right edge.
  const std::size_t p1 = first.find("P-1");
  ASSERT_NE(p1, std::string::npos);
  const std::string line = first.substr(p1, first.find("\r\n", p1) - p1);
  // "1,200.00" is 8 characters long, so this also shows that no blanks trail behind it. A line
  // shorter than that would make substr throw.
  EXPECT_EQ(line.substr(line.size() - 8), "1,200.00");
  t.PageBreaks = false;
  EXPECT_EQ(t.Text(s.r).find('\f'), std::string::npos);
}

TEST(VxReportHtml, TextsAreEscapedAndPicturesInline) {
  Sheet s;
  // Markup arriving as a query value must be shown as text, whereas markup in an HTML view is
  // interpreted. The test puts both on one page to keep the two paths apart.
  s.rows["Q1"].second = {{"<script>alert(1)</script>", "1"}};
  s.Memo(s.Band("masterdata", 0, 25, "Q1"), "[Q1.\"name\"] & co");
  wyv::TVxBand* b = s.Band("reportsummary", 40, 40);
  wyv::TVxPicture* pic = s.r.CreatePicture(*b);
  pic->Width = pic->Height = 20;
  pic->Bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  s.r.CreateHtml(*b)->Html = "<b onclick=\"x()\">Bold</b><script>evil()</script>";
  ASSERT_TRUE(s.r.PrepareReport());
  const std::string html = wyv::TVxHtmlExport().Html(s.r);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; co"), std::string::npos);
  // The memo's script survives only in escaped form, and the HTML view's script is gone with its
  // content, so the raw tag can come from neither.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("onclick"), std::string::npos);
  EXPECT_NE(html.find(">Bold<"), std::string::npos);
  // The picture's 12 bytes give exactly 16 base64 characters, so there is no "=" padding at the
  // end.
  EXPECT_NE(html.find("src=\"data:image/png;base64,iVBORw0KGgpyZXN0\""), std::string::npos);
}

TEST(VxReportWord, RtfAndDocxCarryTheTextsAndPages) {
  Sheet s;
  // Braces and backslashes are RTF syntax and need escaping there; in DOCX they are ordinary
  // characters. The letter č tests text beyond ASCII.
  s.rows["Q1"].second = {{"Ann Rome {x} \\ č", "1"}};
  wyv::TVxMemo* m = s.Memo(s.Band("masterdata", 0, 25, "Q1"), "[Q1.\"name\"]", 100, 400);
  m->Font.Bold = true;
  m->Font.Color = wyv::clRed;
  ASSERT_TRUE(s.r.PrepareReport());
  ASSERT_TRUE(s.r.PrepareReport(false));
  const std::string rtf = wyv::TVxRtfExport().Rtf(s.r);
  // rfind with position 0 can only match at the very start, so this is a "begins with" test.
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(rtf.find("\\b Ann Rome \\{x\\} \\\\ \\u269?"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\red255\\green0\\blue0;"), std::string::npos);
  EXPECT_NE(rtf.find("\\page"), std::string::npos);
  // A4 in twips, 1440 to the inch: 210 mm is 11906 and 297 mm is 16838.
  EXPECT_NE(rtf.find("\\paperw11906\\paperh16838"), std::string::npos);
  // The unsigned type matters: where char is signed, a byte from 0x80 up would be negative and
  // pass the test unnoticed.
  for (unsigned char c : rtf) EXPECT_LT(c, 0x80);

  const fs::path dir = TempDir();
  wyv::TVxDocxExport().Export(s.r, dir / "r.docx");
  const std::string doc = reportkit::ZipEntry((dir / "r.docx").string(), "word/document.xml");
  EXPECT_NE(doc.find("Ann Rome {x} \\ č"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<w:br w:type=\"page\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:color w:val=\"FF0000\"/>"), std::string::npos);
  EXPECT_FALSE(reportkit::ZipEntry((dir / "r.docx").string(), "[Content_Types].xml").empty());
  EXPECT_EQ(reportkit::RegularFiles(dir), 1u);
  fs::remove_all(dir);
}

// Lines break at the last blank that fits, else after the last character
// that fits, and say where they go on inside a word.
TEST(VxReportFonts, LinesBreakAtBlanksElseInsideWords) {
  wyv::TVxPdfDoc doc;
  wyv::TVxFontSet fonts(doc, "");
  wyv::TVxFont mono;
  mono.Name = "Courier New";
  // In a monospaced font this is the width of any ten characters, so the expected lines can be
  // counted by hand: 25 letters split into 10, 10 and 5.
  const double ten = fonts.TextWidth(mono, "0123456789");
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    // One flag per line, true when the line goes on inside a word begun above it. The list stays
    // empty when no word was cut.
    std::vector<bool> glued;
  } cases[] = {
      {"abc defghijklm", {"abc", "defghijklm"}, {}},
      {"abcdefghijklmnopqrstuvwxy", {"abcdefghij", "klmnopqrst", "uvwxy"}, {false, true, true}},
      {"abcdefghij klm", {"abcdefghij", "klm"}, {}},
      {"ab  cd", {"ab  cd"}, {}},
      {"a\nbcdefghijklm", {"a", "bcdefghijk", "lm"}, {false, false, true}},
      {"", {""}, {}},
  };
  for (const Case& c : cases) {
    // Starts with a stale entry, so the test also proves that WrapText resets the list and does
    // not append to it.
    std::vector<bool> glued{true};
    EXPECT_EQ(wyv::WrapText(fonts, mono, c.text, ten, &glued), c.lines) << c.text;
    EXPECT_EQ(glued, c.glued) << c.text;
  }
}

// A printed line is a table row from the page's margin: a gap cell, then
// the view's cell with its width, alignment and frame as its only borders.
TEST(VxReportWord, LinesAreTableRowsWithinTheMargins) {
  Sheet s;
  s.page->LeftMargin = 20;
  wyv::TVxMemo* m = s.Memo(s.Band("reporttitle", 0, 25), "Total", 100, 200);
  m->HAlign = "right";
  m->Frame = "TB";
  ASSERT_TRUE(s.r.PrepareReport());
  const std::string rtf = wyv::TVxRtfExport().Rtf(s.r);
  // Margins in twips: 20 mm is 1134 on the left, and the untouched 10 mm on the right is 567.
  EXPECT_NE(rtf.find("\\margl1134\\margr567"), std::string::npos) << rtf;
  // One pixel is 15 twips. The gap cell ends at 100 * 15 = 1500 and the view's cell at (100 + 200)
  // * 15 = 4500, because \cellx gives right edges and not widths. The row is the memo's 20 px
  // high, 300 twips, negative for an exact height. Frame "TB" yields a top and a bottom border
  // only.
  EXPECT_NE(rtf.find("\\trowd\\trgaph40\\trleft0\\trrh-300\\cellx1500\\clbrdrt\\brdrs\\brdrw10\\clbrdrb\\brdrs"
                     "\\brdrw10\\cellx4500\n"),
            std::string::npos)
      << rtf;
  // \fs counts half points, so 20 is the 10 point default font.
  EXPECT_NE(rtf.find("\\pard\\intbl\\plain\\qr\\sl-240\\slmult0{\\f0\\af0\\fs20\\afs20 Total}\\cell"), std::string::npos)
      << rtf;
  const std::string doc = wyv::TVxDocxExport().DocumentXml(s.r);
  EXPECT_NE(doc.find("<w:jc w:val=\"right\"/>"), std::string::npos) << doc;
  // The sides without a frame are written as "nil" explicitly. Size 4 is in eighths of a point,
  // the same half point as the 10 twips in the RTF.
  EXPECT_NE(doc.find("<w:tcBorders><w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"000000\"/><w:left "
                     "w:val=\"nil\"/><w:bottom w:val=\"single\""),
            std::string::npos)
      << doc;
  // Unlike \cellx, grid columns are widths: 1500 for the gap and 3000 for the 200 px view.
  EXPECT_NE(doc.find("<w:gridCol w:w=\"1500\"/><w:gridCol w:w=\"3000\"/>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("w:left=\"1134\""), std::string::npos) << doc;
}

// A value that is not UTF-8, or holds characters XML forbids, still gives
// well-formed parts.
TEST(VxReportWord, DocxTextIsAlwaysXml) {
  Sheet s;
  // Holds two control characters, an allowed tab, a byte that never occurs in UTF-8 and U+FFFE,
  // which XML forbids. The controls disappear, the tab stays, and the last two together leave a
  // single U+FFFD.
  s.rows["Q1"].second = {{std::string("a\x01\x07\tb\xff\xef\xbf\xbe<c>"), "1"}};
  s.Memo(s.Band("masterdata", 0, 25, "Q1"), "[Q1.\"name\"]", 0, 400);
  ASSERT_TRUE(s.r.PrepareReport());
  const std::string doc = wyv::TVxDocxExport().DocumentXml(s.r);
  EXPECT_NE(doc.find("a\tb\xEF\xBF\xBD&lt;c&gt;<"), std::string::npos) << doc;
  pugi::xml_document parsed;
  EXPECT_TRUE(parsed.load_string(doc.c_str()));
}

}  // namespace

// Page headers and footers of the first page as the document's own (RTF),
// pictures inline in both word formats.
TEST(VxReportWord, HeadersOfTheFirstPageAndPictures) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  Sheet s;
  s.Memo(s.Band("pageheader", 0, 25), "Head");
  s.Memo(s.Band("masterdata", 40, 25, "Q1"), "[Q1.\"name\"]");
  s.Memo(s.Band("pagefooter", 900, 25), "Foot");
  wyv::TVxPicture* pic = s.r.CreatePicture(*s.Band("reportsummary", 80, 40));
  pic->Width = 30;
  pic->Height = 20;
  pic->Bytes = png;
  ASSERT_TRUE(s.r.PrepareReport());
  ASSERT_TRUE(s.r.PrepareReport(false));  // two pages, each with header and footer
  // Counts occurrences of a text, so the checks can tell one per document from one per page.
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  wyv::TVxRtfExport rtf;
  std::string plain = rtf.Rtf(s.r);
  EXPECT_EQ(plain.find("{\\header"), std::string::npos);
  // By default the headers are printed in the body, once for each of the two pages. The blank
  // before and the brace after pin the text to a whole run.
  EXPECT_EQ(count(plain, " Head}"), 2);
  rtf.SuppressPageHeadersFooters = true;
  const std::string own = rtf.Rtf(s.r);
  const std::size_t header = own.find("{\\header"), footer = own.find("{\\footer");
  ASSERT_NE(header, std::string::npos);
  ASSERT_NE(footer, std::string::npos);
  // Now the text stands once, in the document's header group, and is gone from both pages' bodies;
  // the customer rows still appear on each page.
  EXPECT_EQ(count(own, " Head}"), 1);
  EXPECT_EQ(count(own, " Foot}"), 1);
  EXPECT_GT(own.find(" Head}"), header);
  EXPECT_LT(own.find(" Head}"), footer);
  EXPECT_EQ(count(own, " Ann}"), 2);
  // 30 by 20 px is 450 by 300 twips, followed by the picture's bytes in hex, the last four
  // spelling "rest".
  EXPECT_NE(own.find("\\pngblip\\picwgoal450\\pichgoal300 89504e470d0a1a0a72657374}"), std::string::npos);
  rtf.HeaderFooterMode = "hfNone";  // another mode keeps them in the body
  EXPECT_EQ(rtf.Rtf(s.r), plain);

  const fs::path dir = TempDir();
  wyv::TVxDocxExport().Export(s.r, dir / "p.docx");
  const std::string zip = (dir / "p.docx").string();
  const std::string doc = reportkit::ZipEntry(zip, "word/document.xml");
  // One picture per page. Each gets its own relationship id even though the bytes are the same,
  // and the id used in the document must also be in the rels part.
  EXPECT_EQ(count(doc, "<wp:inline"), 2);
  // DOCX sizes are in EMU, 9525 to the pixel: 30 * 9525 = 285750 and 20 * 9525 = 190500.
  EXPECT_NE(doc.find("<wp:extent cx=\"285750\" cy=\"190500\"/>"), std::string::npos);
  EXPECT_NE(doc.find("r:embed=\"rIdImg2\""), std::string::npos);
  EXPECT_EQ(reportkit::ZipEntry(zip, "word/media/image1.png"), png);
  EXPECT_NE(reportkit::ZipEntry(zip, "word/_rels/document.xml.rels").find("Id=\"rIdImg2\""), std::string::npos);
  EXPECT_NE(reportkit::ZipEntry(zip, "[Content_Types].xml").find("Extension=\"png\""), std::string::npos);
  fs::remove_all(dir);
}

// The standard PDF fonts serve pages whose text Windows-1252 holds; DejaVu
// is embedded when asked or when a page needs it.
TEST(VxReportPdf, StandardFontsUnlessEmbeddingIsNeeded) {
  if (Shell("which pdffonts").empty()) GTEST_SKIP() << "poppler-utils not installed";
  // ask is the exporter's setting and embedded the expected outcome. The third text has č and so
  // gets DejaVu without being asked, while the first, with é and €, stays with Helvetica.
  struct Case {
    std::string text, font;
    bool embedded, ask;
  } cases[] = {
      {"Caf\xC3\xA9 \xE2\x82\xAC 5", "Helvetica-Bold", false, false},
      {"Caf\xC3\xA9", "DejaVuSans-Bold", true, true},
      {"\xC4\x8D\xC5\xA1\xC5\xBE", "DejaVuSans-Bold", true, false},
  };
  const fs::path dir = TempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sheet s;
    wyv::TVxMemo* m = s.Memo(s.Band("reporttitle", 0, 25), c.text);
    m->Font.Bold = true;
    m->HAlign = "right";
    ASSERT_TRUE(s.r.PrepareReport());
    wyv::TVxPdfExport pdf;
    pdf.EmbeddedFonts = c.ask;
    pdf.Export(s.r, dir / "f.pdf");
    const std::string fonts = Shell("pdffonts " + (dir / "f.pdf").string());
    EXPECT_NE(fonts.find(c.font), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find("DejaVu") != std::string::npos, c.embedded) << fonts;
    // Whichever font is used, the text must come back out unchanged.
    EXPECT_NE(Shell("pdftotext " + (dir / "f.pdf").string() + " -").find(c.text), std::string::npos);
  }
  fs::remove_all(dir);
}

// The fallback families are taken in the setting's order; a character no
// face has is traced once.
TEST(VxReportPdf, FallbackFacesFollowTheSetting) {
  WYV_REQUIRE_READER("pdffonts -v");
  const fs::path dir = TempDir();
  // Naming UMing first makes it the chosen face, and a family that is not installed is passed
  // over, so a later fallback still prints the character.
  struct Case {
    std::string setting, face;
  } cases[] = {{"", "WenQuanYi"}, {"AR PL UMing CN, WenQuanYi Zen Hei", "UMing"}, {"No Such Family", "WenQuanYi"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Sheet s;
    s.r.FallbackFonts = c.setting;
    s.Memo(s.Band("reporttitle", 0, 25), "\xE7\xA5\xA8 \xF4\x8F\xBF\xBD \xF4\x8F\xBF\xBC");  // 票, two unassigned
    ASSERT_TRUE(s.r.PrepareReport());
    wyv::TVxPdfExport pdf;
    // Report and exporter each carry the setting, so both are given the same value.
    pdf.FallbackFonts = c.setting;
    std::vector<std::string> traces;
    pdf.OnTrace = [&](const std::string& m) { traces.push_back(m); };
    pdf.Export(s.r, dir / "f.pdf");
    const std::string fonts = Shell("pdffonts " + (dir / "f.pdf").string());
    EXPECT_NE(fonts.find(c.face), std::string::npos) << fonts;
    EXPECT_EQ(traces, std::vector<std::string>{"No report font has the character U+10FFFD; it prints as a box"});
  }
  fs::remove_all(dir);
}
