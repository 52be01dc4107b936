// One report of many scripts printed from PostgreSQL rows and exported to
// every format, each file read back by the program its readers use:
// poppler for PDF, openpyxl for XLSX, xmllint and python-docx for DOCX,
// unrtf for RTF, tidy for HTML.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "reports/uVxReportExport.h"
#include "reports_testkit.h"
#include "shell_output.h"
#include "testfiles.h"

namespace {

namespace fs = std::filesystem;
using reportkit::Shell;

const std::string kChinese = "中华人民共和国增值税专用发票王小明先生购买商品明细清单合计金额人民币壹仟贰佰元整";
const std::string kUrl = "https://invoices.example.com/archive/2024/01/02/customer-0001/invoice-000123.pdf";
const std::string kGlyphs = "王小明中国发票";
const std::vector<std::string> kNames = {"Ann Rome", "Αλέξανδρος Παππάς", "Пётр Иванов", "தமிழ் செல்வன்",
                                         "王小明"};

// The output of a reader script run on a file by the system's python3 (where
// the Debian readers are); "<failed>" in front when it fails.
std::string Python(const fs::path& dir, const std::string& script, const fs::path& file) {
  const fs::path py = dir / "reader.py";
  std::ofstream(py) << script;
  return Shell("/usr/bin/python3 " + py.string() + " " + file.string());
}

class ReadersDb : public reportkit::ReportDb {
 protected:
  void SetUp() override {
    ReportDb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Run("drop table if exists rdr_lines");
    Run("create table rdr_lines (n integer, name varchar(60), descr varchar(60), flabel varchar(60), "
        "amt numeric(12,2), dt varchar(10))");
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      const bool even = i % 2 == 0;
      // Descriptions on the even rows, labels on the odd ones; one label
      // holds a bell character.
      Run("insert into rdr_lines values (" + std::to_string(i + 1) + ", " + Lit(kNames[i]) + ", " +
          Lit(even ? "Description " + std::to_string(i + 1) : "") + ", " +
          Lit(even ? "" : i == 1 ? "Label\a2" : "Label " + std::to_string(i + 1)) + ", " +
          std::to_string(1000 * (i + 1)) + ".25, '02/01/2024')");
    }
    run = std::make_unique<TVxfastRun>(r->p.get());
    Build(run->frxReport);
    ASSERT_TRUE(run->frxReport.PrepareReport()) << run->frxReport.ErrorText();
    out = dir / "out";
    fs::create_directories(out);
  }

  // A page header whose one-line memo holds two lines above the column
  // captions; a row per line with a name, a description and a label
  // sharing one place, a date in a narrow memo and a framed right-aligned
  // amount; a summary with a long Chinese text and a URL in 250 pixels; a
  // footer.
  static void Build(wyv::TVxReport& r) {
    wyv::TVxQuery* q = r.CreateQuery(*r.CreateDataPage(), "Q", "dbx");
    q->SQL = "select n, name, descr, flabel, amt, dt from rdr_lines order by n";
    wyv::TVxPage* page = r.CreatePage();
    auto band = [&](const char* kind, double top, double height) {
      return reportkit::AddBand(r, *page, kind, top, height);
    };
    auto memo = [&](wyv::TVxBand* b, const std::string& text, double left, double top, double width,
                    double height) {
      wyv::TVxMemo* m = r.CreateMemo(*b);
      m->SetText(text);
      m->Left = left;
      m->Top = top;
      m->Width = width;
      m->Height = height;
      m->Font.Size = 9;
      return m;
    };
    memo(band("reporttitle", 0, 30), kGlyphs, 0, 0, 300, 24)->Font.Size = 14;
    wyv::TVxBand* head = band("pageheader", 30, 40);
    memo(head, "Demo Traders\nInvoice list", 0, 0, 400, 16);
    memo(head, "Name", 0, 18, 150, 16);
    memo(head, "Description", 160, 18, 250, 16);
    memo(head, "Date", 420, 18, 75, 16);
    memo(head, "Amount", 600, 18, 100, 16)->HAlign = "right";
    wyv::TVxBand* data = band("masterdata", 80, 20);
    data->DataSet = "Q";
    memo(data, "[Q.\"name\"]", 0, 0, 150, 18);
    memo(data, "[Q.\"descr\"]", 160, 0, 250, 18);
    memo(data, "[Q.\"flabel\"]", 160, 0, 250, 18);
    memo(data, "[Q.\"dt\"]", 420, 0, 75, 18);
    wyv::TVxMemo* amt = memo(data, "[Q.\"amt\"]", 600, 0, 100, 18);
    amt->HAlign = "right";
    amt->Frame = "LRTB";
    amt->DisplayFormatKind = "numeric";
    amt->DisplayFormat = "#,##0.00";
    wyv::TVxBand* sum = band("reportsummary", 110, 20);
    sum->Stretched = true;
    memo(sum, kChinese, 0, 0, 250, 18)->StretchMode = "actualheight";
    memo(sum, kUrl, 300, 0, 250, 18)->StretchMode = "actualheight";
    memo(band("pagefooter", 1000, 20), "Thank you for your business", 0, 0, 400, 18);
  }

  std::unique_ptr<TVxfastRun> run;
  fs::path out;
};

// Every part of the DOCX is well-formed XML and python-docx opens the file:
// a control character in a value is dropped, not written.
TEST_P(ReadersDb, DocxOpensInItsReaders) {
  WYV_REQUIRE_READER("xmllint --version");
  WYV_REQUIRE_READER("/usr/bin/python3 -c 'import docx'");
  const fs::path file = out / "r.docx";
  wyv::TVxDocxExport().Export(run->frxReport, file);
  const fs::path parts = out / "parts";
  ASSERT_EQ(Shell("cd " + out.string() + " && mkdir -p parts && cd parts && /usr/bin/python3 -m zipfile -e " +
                  file.string() + " ."),
            "");
  int checked = 0;
  for (const auto& e : fs::recursive_directory_iterator(parts)) {
    const std::string ext = e.path().extension().string(), name = e.path().filename().string();
    if (ext != ".xml" && ext != ".rels" && name != ".rels") continue;
    ++checked;
    EXPECT_EQ(Shell("xmllint --noout " + e.path().string() + " && echo ok"), "ok\n") << e.path();
  }
  EXPECT_GE(checked, 4);
  const std::string text = Python(out, R"(import sys, docx
d = docx.Document(sys.argv[1])
for p in d.element.body.iter('{http://schemas.openxmlformats.org/wordprocessingml/2006/main}t'):
    print(p.text)
)", file);
  ASSERT_EQ(text.rfind("<failed>", 0), std::string::npos) << text;
  EXPECT_NE(text.find("Label2"), std::string::npos) << text;
  EXPECT_NE(text.find("Пётр Иванов"), std::string::npos) << text;

  // The body's table rows, and the header's and footer's, as python-docx
  // reads their cells (the filled ones, in order).
  const std::string tables = Python(out, R"(import sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
def rows(name, tables):
    for t in tables:
        for tr in t._tbl.tr_lst:
            cells = ["".join((x.text or "") if x.tag == qn("w:t") else "/" for x in tc.iter(qn("w:t"), qn("w:br")))
                     for tc in tr.tc_lst]
            print(name + ": " + " | ".join(c for c in cells if c))
rows("body", d.tables)
rows("header", d.sections[0].header.tables)
rows("footer", d.sections[0].footer.tables)
)", file);
  // The header memo's line break stays one.
  for (const char* row : {"header: Demo Traders/Invoice list\n", "header: Name | Description | Date | Amount\n",
                          "body: Ann Rome | Description 1 | 02/01/2024 | 1,000.25\n",
                          "body: Αλέξανδρος Παππάς | Label2 | 02/01/2024 | 2,000.25\n",
                          "footer: Thank you for your business\n"})
    EXPECT_NE(tables.find(row), std::string::npos) << row << tables;
  EXPECT_EQ(tables.find("body: Thank you"), std::string::npos) << tables;
  EXPECT_EQ(tables.find("body: Name"), std::string::npos) << tables;
}

// unrtf reads the RTF's printed lines as table rows with their cells in
// order.
TEST_P(ReadersDb, RtfKeepsTheColumns) {
  WYV_REQUIRE_READER("unrtf --version");
  const fs::path file = out / "r.doc";
  wyv::TVxRtfExport rtf;
  rtf.SuppressPageHeadersFooters = true;
  rtf.Export(run->frxReport, file);
  const fs::path html = out / "r.html";
  ASSERT_EQ(Shell("unrtf --html " + file.string() + " > " + html.string()), "");
  const std::string rows = Python(out, R"(import sys, re, html
t = open(sys.argv[1], encoding="utf-8", errors="replace").read()
for tr in re.findall(r"<tr[^>]*>(.*?)</tr>", t, re.S | re.I):
    cells = [html.unescape(re.sub(r"<[^>]+>", "", td)).strip() for td in re.findall(r"<td[^>]*>(.*?)</td>", tr, re.S | re.I)]
    print(" | ".join(c for c in cells if c))
)", html);
  for (const std::string& row :
       {std::string("Ann Rome | Description 1 | 02/01/2024 | 1,000.25\n"),
        std::string("Пётр Иванов | Description 3 | 02/01/2024 | 3,000.25\n"), kChinese + " | " + kUrl + "\n"})
    EXPECT_NE(rows.find(row), std::string::npos) << row << rows;
}

// The words of a PDF page as pdftotext -bbox finds them, in points from the
// page's top left.
struct TWord {
  double x0, y0, x1, y1;
  std::string text;
};
std::vector<TWord> PdfWords(const fs::path& file) {
  std::vector<TWord> out;
  const std::string html = Shell("pdftotext -bbox " + file.string() + " -");
  for (std::size_t p = html.find("<word "); p != std::string::npos; p = html.find("<word ", p + 1)) {
    TWord w{};
    auto attr = [&](const char* name) {
      const std::size_t a = html.find(std::string(name) + "=\"", p) + std::strlen(name) + 2;
      return std::stod(html.substr(a, html.find('"', a) - a));
    };
    w.x0 = attr("xMin");
    w.y0 = attr("yMin");
    w.x1 = attr("xMax");
    w.y1 = attr("yMax");
    const std::size_t t = html.find('>', p) + 1;
    w.text = html.substr(t, html.find("</word>", t) - t);
    for (auto [from, to] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}})
      for (std::size_t q = w.text.find(from); q != std::string::npos; q = w.text.find(from, q))
        w.text.replace(q, std::strlen(from), to);
    out.push_back(w);
  }
  return out;
}

// The text of a printed view, its lines joined without blanks.
std::string Glued(const wyv::TVxPrintedView& v) {
  std::string t;
  for (const auto& l : v.Lines) t += l;
  return t;
}

// Every word lies inside the rectangle of a view that prints it; the long
// texts come out whole; a face besides DejaVu is embedded for the scripts
// DejaVu lacks.
TEST_P(ReadersDb, PdfTextStaysInsideItsViews) {
  WYV_REQUIRE_READER("pdftotext -v");
  const fs::path file = out / "r.pdf";
  wyv::TVxPdfExport().Export(run->frxReport, file);
  const auto& page = run->frxReport.PreparedPages.at(0);
  const auto words = PdfWords(file);
  ASSERT_FALSE(words.empty());
  std::string all;
  for (const TWord& w : words) {
    all += w.text;
    bool inside = false;
    for (const auto& v : page.Views) {
      const double tol = 1;
      std::string text = Glued(v);
      for (const auto& l : v.Lines) text += " " + l;
      text += " " + v.ShownLast;  // a clipped view's last line, marked
      if (text.find(w.text) == std::string::npos) continue;
      inside = inside || (w.x0 >= v.Left * 0.75 - tol && w.x1 <= (v.Left + v.Width) * 0.75 + tol &&
                          w.y0 >= v.Top * 0.75 - tol && w.y1 <= (v.Top + v.Height) * 0.75 + tol);
    }
    EXPECT_TRUE(inside) << w.text << " at " << w.x0 << "," << w.y0 << " - " << w.x1 << "," << w.y1;
  }
  EXPECT_NE(all.find(kUrl), std::string::npos) << all;
  EXPECT_NE(all.find(kChinese), std::string::npos) << all;
  for (const std::string& name : kNames) {
    std::string glued = name;
    glued.erase(std::remove(glued.begin(), glued.end(), ' '), glued.end());
    EXPECT_NE(all.find(glued), std::string::npos) << name;
  }
  // The second line of the one-line memo is not drawn at all.
  EXPECT_EQ(all.find("Invoicelist"), std::string::npos) << all;
}

// A page rendered by pdftoppm: width, height and grey values of a PPM.
struct TRaster {
  int w = 0, h = 0;
  std::vector<unsigned char> grey;
  bool Dark(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && grey[std::size_t(y) * w + x] < 128; }
};
TRaster Render(const fs::path& pdf, const fs::path& prefix) {
  TRaster r;
  if (Shell("pdftoppm -r 100 -f 1 -l 1 -singlefile " + pdf.string() + " " + prefix.string()).rfind("<failed>", 0) == 0)
    return r;
  std::ifstream in(prefix.string() + ".ppm", std::ios::binary);
  std::string magic;
  int maxv = 0;
  in >> magic >> r.w >> r.h >> maxv;
  in.get();
  std::vector<unsigned char> rgb(std::size_t(r.w) * r.h * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  for (std::size_t i = 0; i < rgb.size(); i += 3) r.grey.push_back(static_cast<unsigned char>((rgb[i] + rgb[i + 1] + rgb[i + 2]) / 3));
  return r;
}

// The Chinese characters are drawn in a face that has them: each one's box
// on the rendered page holds ink of its own shape, not one empty box
// repeated; the face is embedded beside DejaVu.
TEST_P(ReadersDb, PdfDrawsEveryScriptInAFaceThatHasIt) {
  WYV_REQUIRE_READER("pdftoppm -v");
  const fs::path file = out / "g.pdf";
  wyv::TVxPdfExport().Export(run->frxReport, file);
  const std::string fonts = Shell("pdffonts " + file.string());
  int embeddedOthers = 0;
  std::istringstream in(fonts);
  for (std::string line; std::getline(in, line);)
    if (line.find("DejaVu") == std::string::npos && line.find(" yes ") != std::string::npos &&
        line.find("CID TrueType") != std::string::npos)
      ++embeddedOthers;
  EXPECT_GE(embeddedOthers, 1) << fonts;

  const TWord* word = nullptr;
  const auto words = PdfWords(file);
  for (const TWord& w : words)
    if (w.text == kGlyphs) word = &w;
  ASSERT_TRUE(word) << "no word " << kGlyphs;
  const TRaster page = Render(file, out / "page");
  ASSERT_GT(page.w, 0);
  const std::u32string chars = U"王小明中国发票";
  const double scale = 100.0 / 72, each = (word->x1 - word->x0) / static_cast<double>(chars.size());
  std::map<char32_t, std::vector<bool>> shapes;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == U'中' || chars[i] == U'发') continue;
    const int x0 = static_cast<int>((word->x0 + each * static_cast<double>(i)) * scale);
    const int x1 = static_cast<int>((word->x0 + each * static_cast<double>(i + 1)) * scale);
    const int y0 = static_cast<int>(word->y0 * scale), y1 = static_cast<int>(word->y1 * scale);
    std::vector<bool> shape;
    int ink = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x0 + (x1 - x0); ++x) {
        shape.push_back(page.Dark(x, y));
        ink += page.Dark(x, y);
      }
    EXPECT_GT(ink, 10) << "no ink in the box of character " << i;
    shapes[chars[i]] = shape;
  }
  for (auto a = shapes.begin(); a != shapes.end(); ++a)
    for (auto b = std::next(a); b != shapes.end(); ++b)
      EXPECT_TRUE(a->second != b->second) << "characters " << std::hex << static_cast<unsigned>(a->first) << " and "
                                      << static_cast<unsigned>(b->first) << " look the same";
}

// tidy finds nothing to say of the HTML file; each text box keeps its text
// inside, in a family the browser has.
TEST_P(ReadersDb, HtmlIsCleanForTidy) {
  WYV_REQUIRE_READER("tidy -v");
  const fs::path file = out / "r.html";
  wyv::TVxHtmlExport().Export(run->frxReport, file);
  EXPECT_EQ(Shell("(tidy -e -q " + file.string() + " 2>&1)"), "");
  const std::string html = wyvtest::ReadFile(file);
  EXPECT_NE(html.find("overflow:hidden;white-space:pre;line-height:14.4px;font-family:'Tahoma',sans-serif;"),
            std::string::npos);
}

// The text grid cuts nothing and overwrites nothing: every date and every
// word of every name stands whole on its row, and every blank-separated
// piece of a row is the text of one view.
TEST_P(ReadersDb, TextGridKeepsEveryCharacter) {
  const std::string text = wyv::TVxTextExport().Text(run->frxReport);
  std::vector<std::string> texts;
  for (const auto& p : run->frxReport.PreparedPages)
    for (const auto& v : p.Views) texts.push_back(Glued(v));
  std::map<std::string, int> tokens;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row, '\n');) {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    std::istringstream words(row);
    for (std::string w; words >> w;) {
      ++tokens[w];
      bool one = false;
      for (const std::string& t : texts) one = one || t.find(w) != std::string::npos;
      EXPECT_TRUE(one) << "\"" << w << "\" mixes views in the row \"" << row << "\"";
    }
  }
  EXPECT_EQ(tokens["02/01/2024"], static_cast<int>(kNames.size())) << text;
  for (const std::string& name : kNames) {
    std::istringstream words(name);
    for (std::string w; words >> w;) EXPECT_GE(tokens[w], 1) << w << "\n" << text;
  }
  for (const char* word : {"Demo", "Traders", "Invoice", "list", "Name", "Date", "Amount"})
    EXPECT_EQ(tokens[word], 1) << word << "\n" << text;
}

// The sheet's rows as openpyxl reads them: cells separated by " | ", a
// line feed inside a cell shown as "\\n".
const char* kSheetRows = R"(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
for row in ws.iter_rows(values_only=True):
    cells = ["" if v is None else str(v).replace("\n", "\\n") for v in row]
    while cells and cells[-1] == "":
        cells.pop()
    print(" | ".join(cells))
)";

// A description and a label at one place each keep their rows.
TEST_P(ReadersDb, XlsxKeepsEveryView) {
  WYV_REQUIRE_READER("/usr/bin/python3 -c 'import openpyxl'");
  const fs::path file = out / "r.xlsx";
  wyv::TVxXlsxExport x;
  x.EmptyLines = x.ExportPageBreaks = true;
  x.Export(run->frxReport, file);
  const std::string rows = Python(out, kSheetRows, file);
  ASSERT_EQ(rows.rfind("<failed>", 0), std::string::npos) << rows;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // libxlsxwriter writes the bell as "_x0007_", which openpyxl shows as it stands.
    const std::string want = i % 2 == 0 ? "Description " + std::to_string(i + 1)
                                        : i == 1 ? "Label_x0007_2" : "Label " + std::to_string(i + 1);
    // The row of the name holds its description or label, and no line feed.
    const std::size_t at = rows.find(kNames[i] + " | ");
    ASSERT_NE(at, std::string::npos) << kNames[i] << "\n" << rows;
    const std::string row = rows.substr(at, rows.find('\n', at) - at);
    EXPECT_NE(row.find(" | " + want + " | "), std::string::npos) << row;
  }
  // The URL broke over lines inside its memo; its cell holds it whole.
  EXPECT_NE(rows.find(" | " + kUrl + "\n"), std::string::npos) << rows;
}

INSTANTIATE_TEST_SUITE_P(Servers, ReadersDb, ::testing::Values("pg"));

// A library host (not the service) whose application sets "cursep" to ".":
// its session writes decimals with ",", and the report still reads and
// prints them whole.
class LibraryHostDb : public reportkit::ReportDb {};

TEST_P(LibraryHostDb, DecimalsSurviveTheSessionsSeparator) {
  WYV_REQUIRE_READER("/usr/bin/python3 -c 'import openpyxl'");
  TDBManager dbm(dir.string());
  dbm.gf->IsService = false;
  dbm.ConnectToDatabase("wyvdemo");
  dbm.gf->StartPath = dir.string();
  ASSERT_EQ(dbm.gf->LocDecimalSeparator, ",");
  TVxProvider provider(&dbm);
  TVxfastRun run(&provider);
  wyv::TVxReport& rep = run.frxReport;
  wyv::TVxQuery* q = rep.CreateQuery(*rep.CreateDataPage(), "Q", "dbx");
  q->SQL = "select amt from sinv where sinvid = 101";
  Run("update sinv set amt = 9.25 where sinvid = 101");
  wyv::TVxBand* b = reportkit::AddBand(rep, *rep.CreatePage(), "masterdata", 0, 20);
  b->DataSet = "Q";
  wyv::TVxMemo* formatted = rep.CreateMemo(*b);
  formatted->SetText("[Q.\"amt\"]");
  formatted->DisplayFormatKind = "numeric";
  formatted->DisplayFormat = "#,##0.00";
  formatted->Width = 100;
  wyv::TVxMemo* plain = rep.CreateMemo(*b);
  plain->SetText("[Q.\"amt\"]");
  plain->Left = 200;
  plain->Width = 100;
  ASSERT_TRUE(rep.PrepareReport()) << rep.ErrorText();
  const auto& views = rep.PreparedPages.at(0).Views;
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].Lines, std::vector<std::string>{"9.25"});
  EXPECT_EQ(views[1].Lines, std::vector<std::string>{"9.25"});
  const fs::path file = dir / "host.xlsx";
  wyv::TVxXlsxExport().Export(rep, file);
  EXPECT_EQ(Python(dir, R"(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(repr(ws["A1"].value), repr(ws["B1"].value))
)", file), "9.25 9.25\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, LibraryHostDb, ::testing::Values("pg", "mariadb"));

}  // namespace
