// The invoice and the 1,000-row list exported to every format and read
// back the way their readers show them: PDF by pdftotext, DOCX and RTF
// through LibreOffice (converted to PDF, then pdftotext), HTML in headless
// Chromium, XLSX by openpyxl, the text export as a terminal shows it. Each
// test converts its files in one reader run, with a time limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "common/uUtf8.h"
#include "common/uVlxText.h"
#include "report_fixtures.h"
#include "reports/uVxPageCells.h"
#include "reports/uVxReportExport.h"
#include "reports/uVxReportFonts.h"
#include "shell_output.h"
#include "testfiles.h"

namespace {

namespace fs = std::filesystem;
using reportkit::Shell;

// The 32-bit root installs no office suite or browser: the tests that need
// them skip there, by name, and run everywhere else (failing under CI when
// a reader is missing).
#define WYV_REQUIRE_DESKTOP_READER(cmd)                                                                    \
  do {                                                                                                     \
    if (sizeof(void*) == 4)                                                                                \
      GTEST_SKIP() << "the 32-bit root has no LibreOffice or Chromium; this run leaves out "               \
                      "ReportReaders.DocxInLibreOfficeShowsThePdfRows, "                                   \
                      "ReportReaders.RtfInLibreOfficeShowsThePdfRows and "                                 \
                      "ReportReaders.HtmlBoxesHoldTheirLinesInChromium";                                   \
    WYV_REQUIRE_READER(cmd);                                                                               \
  } while (0)

struct TExported {
  std::string name;  // "invoice" or "scripts"
  std::unique_ptr<wyv::TVxReport> report;
};

class ReportReaders : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/wyvreaders.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    for (const char* name : {"invoice", "scripts"}) {
      TExported e;
      e.name = name;
      e.report = std::make_unique<wyv::TVxReport>();
      ASSERT_TRUE(reportfix::LoadFixture(*e.report, wyvtest::ReadFixture(std::string("reports/") + name + ".xml"),
                                         e.name == "invoice"))
          << e.report->ErrorText();
      ASSERT_TRUE(e.report->PrepareReport()) << e.report->ErrorText();
      reports.push_back(std::move(e));
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  fs::path File(const TExported& e, const char* ext) const { return dir / (e.name + ext); }
  const fs::path& Dir() const { return dir; }
  const std::vector<TExported>& Reports() const { return reports; }

  // pdftotext's text of a PDF (-layout: a table row on one line).
  static std::string PdfText(const fs::path& pdf, bool layout = true) {
    return Shell("timeout 60 pdftotext -enc UTF-8 " + std::string(layout ? "-layout " : "") + pdf.string() + " -");
  }
  static int PdfPages(const fs::path& pdf) {
    const std::string info = Shell("pdfinfo " + pdf.string());
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
  }

  // The files converted to PDF by one headless LibreOffice run with a
  // profile of its own.
  void LibreOfficeToPdf(const std::vector<fs::path>& files) const {
    std::string cmd = "timeout 180 soffice --headless --norestore --nolockcheck -env:UserInstallation=file://" +
                      (dir / "lo-profile").string() + " --convert-to pdf --outdir " + (dir / "lo").string();
    for (const fs::path& f : files) cmd += " " + f.string();
    Shell(cmd + " >/dev/null");
  }

  fs::path dir;
  std::vector<TExported> reports;
};

// The texts a row of a prepared page prints, word by word.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// NFKC by python (the presentation forms of Arabic become its letters),
// blanks and line breaks removed.
std::string Normalized(const fs::path& dir, const std::string& text) {
  const fs::path in = dir / "nfkc.in";
  std::ofstream(in, std::ios::binary) << text;
  return Shell("/usr/bin/python3 -c \"import sys, unicodedata, re; "
               "print(re.sub(r'\\s+', '', unicodedata.normalize('NFKC', open(sys.argv[1], encoding='utf-8').read())))\" " +
               in.string());
}

// ------------------------------------------------------------------ PDF

// pdftotext reads each value as the report holds it: the Arabic title in
// its reading order, a number too wide for its view as "#" signs and never
// a part of its digits, a character in place of each emoji, the clipped
// note ending in "…".
TEST_F(ReportReaders, PdfShowsEveryValueAsItsReaderReads) {
  WYV_REQUIRE_READER("pdftotext -v");
  const TExported& inv = reports[0];
  const fs::path pdf = File(inv, ".pdf");
  wyv::TVxPdfExport().Export(*inv.report, pdf);
  const std::string raw = PdfText(pdf, false);
  const std::string text = Normalized(dir, raw);
  EXPECT_NE(text.find("فاتورة"), std::string::npos) << raw.substr(0, 400);
  EXPECT_EQ(text.find("ةروتاف"), std::string::npos);
  EXPECT_EQ(text.find("-12,34\n"), std::string::npos);
  for (const char* cut : {"-12,34#", "-123456#", "-12,34-", "-1234567.8"})
    EXPECT_EQ(raw.find(std::string(cut) + "\n"), std::string::npos) << cut;
  // Every amount either whole or as "#" signs: never a piece of it.
  const std::regex amountCut("(^|\\s)-12,3[0-9,.]*(\\s|$)");
  std::smatch m;
  for (std::string rest = raw; std::regex_search(rest, m, amountCut); rest = m.suffix())
    EXPECT_EQ(std::string(wyv::TrimView(m.str())), "-12,345,678.90");
  EXPECT_NE(raw.find("###"), std::string::npos);
  EXPECT_EQ(raw.find("-1763.66841442\n9"), std::string::npos);
  // 3 emoji in every seventh row: a box for each (libharu encodes no
  // character above U+FFFF).
  std::size_t emoji = 0, boxes = 0;
  for (char32_t c : wyv::Utf8ToCodePoints(raw)) {
    emoji += c >= 0x1F000;
    boxes += c == 0x25A1;
  }
  EXPECT_EQ(emoji + boxes, 3u * 17) << raw.substr(0, 2000);
  EXPECT_NE(raw.find("\xE2\x80\xA6"), std::string::npos);
}

// The words of the report's pages that its PDF shows: each text view's
// lines as drawn, a clipped view's marked last line left out, a number
// whole (the exports that keep every character show it whole).
std::vector<std::string> ShownWords(const wyv::TVxReport& r) {
  std::vector<std::string> out;
  for (const auto& p : r.PreparedPages)
    for (const auto& v : p.Views) {
      if (v.What != wyv::TVxPrintedView::Text || v.Html == wyv::TVxPrintedView::HtmlRest) continue;
      std::size_t count = v.Shown < 0 ? v.Lines.size() : static_cast<std::size_t>(v.Shown);
      if (!v.ShownLast.empty() && !v.NumberText && count > 0) --count;
      wyv::TVxPrintedView shown = v;
      shown.Lines.resize(std::min(count, v.Lines.size()));
      // Characters above U+FFFF print as boxes in the PDF: left out.
      std::string text;
      for (char32_t c : wyv::Utf8ToCodePoints(wyv::VxViewText(shown, " ")))
        if (c <= 0xFFFF) wyv::AppendUtf8(text, c);
      for (const std::string& w : Words(text)) {
        bool onOneLine = false;
        for (const std::string& line : shown.Lines) onOneLine = onOneLine || line.find(w) != std::string::npos;
        const std::u32string cps = wyv::Utf8ToCodePoints(w);
        if (onOneLine || cps.size() < 16) {
          out.push_back(w);
          continue;
        }
        // A word the layout broke: each reader breaks it where its own
        // face makes it; its start and its end stand whole.
        std::string head, tail;
        for (std::size_t i = 0; i < 8; ++i) wyv::AppendUtf8(head, cps[i]);
        for (std::size_t i = cps.size() - 8; i < cps.size(); ++i) wyv::AppendUtf8(tail, cps[i]);
        out.push_back(head);
        out.push_back(tail);
      }
    }
  return out;
}

// The words of the list that the text, after NFKC and without blanks, does
// not hold (one a line).
std::string MissingWords(const fs::path& dir, const std::string& text, const std::vector<std::string>& words) {
  std::ofstream(dir / "words.txt", std::ios::binary) << text;
  std::ofstream list(dir / "words.lst", std::ios::binary);
  for (const std::string& w : words) list << w << "\n";
  list.close();
  std::ofstream(dir / "missing.py") << R"(import sys, unicodedata, re
n = lambda s: re.sub(r'\s+', '', unicodedata.normalize('NFKC', s))
text = n(open(sys.argv[1], encoding='utf-8').read())
seen = set()
for w in open(sys.argv[2], encoding='utf-8').read().split('\n'):
    if w and w not in seen and n(w) not in text:
        seen.add(w)
        print(w)
)";
  return Shell("/usr/bin/python3 " + (dir / "missing.py").string() + " " + (dir / "words.txt").string() + " " +
               (dir / "words.lst").string());
}

// ------------------------------------------------------- DOCX and RTF

// The first row code ("SKU-..." or "C-...") of each page of a PDF.
std::vector<std::string> FirstCodes(const fs::path& pdf) {
  std::vector<std::string> out;
  const std::regex code("(SKU|C)-[0-9]+");
  for (int p = 1, n = ReportReaders::PdfPages(pdf); p <= n; ++p) {
    const std::string text = Shell("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " " +
                                   pdf.string() + " -");
    std::smatch m;
    out.push_back(std::regex_search(text, m, code) ? m.str() : "");
  }
  return out;
}

// LibreOffice shows every word the PDF shows, on pages within one of the
// PDF's count: no view shrinks under an empty one, no page spills over.
void OfficeShowsThePdfRows(ReportReaders& t, const char* ext,
                           const std::function<void(const wyv::TVxReport&, const fs::path&)>& exportTo) {
  std::vector<fs::path> files;
  for (const TExported& e : t.Reports()) {
    files.push_back(t.File(e, ext));
    exportTo(*e.report, files.back());
    wyv::TVxPdfExport().Export(*e.report, t.File(e, ".pdf"));
  }
  t.LibreOfficeToPdf(files);
  for (const TExported& e : t.Reports()) {
    const fs::path converted = t.Dir() / "lo" / (e.name + ".pdf");
    ASSERT_TRUE(fs::exists(converted)) << "LibreOffice did not convert " << e.name << ext;
    const int pages = ReportReaders::PdfPages(t.File(e, ".pdf")), office = ReportReaders::PdfPages(converted);
    EXPECT_LE(std::abs(office - pages), 1) << e.name << ext << ": " << office << " pages for the PDF's " << pages;
    // Each page starts with the row the PDF's page starts with: the page
    // breaks are honoured and no page spills over.
    EXPECT_EQ(FirstCodes(converted), FirstCodes(t.File(e, ".pdf"))) << e.name << ext;
    // A cell's lines stand together in reading order; a table row's
    // cells on one line with -layout.
    const std::string missing =
        MissingWords(t.Dir(), ReportReaders::PdfText(converted) + ReportReaders::PdfText(converted, false),
                     ShownWords(*e.report));
    EXPECT_EQ(missing.substr(0, 600), "") << e.name << ext;
  }
}

TEST_F(ReportReaders, DocxInLibreOfficeShowsThePdfRows) {
  WYV_REQUIRE_DESKTOP_READER("soffice --version");
  OfficeShowsThePdfRows(*this, ".docx", [](const wyv::TVxReport& r, const fs::path& f) { wyv::TVxDocxExport().Export(r, f); });
}

TEST_F(ReportReaders, RtfInLibreOfficeShowsThePdfRows) {
  WYV_REQUIRE_DESKTOP_READER("soffice --version");
  // As the "msword" export writes it: the page header and footer in the
  // document's own.
  OfficeShowsThePdfRows(*this, ".rtf", [](const wyv::TVxReport& r, const fs::path& f) {
    wyv::TVxRtfExport x;
    x.SuppressPageHeadersFooters = true;
    x.Export(r, f);
  });
}

// ------------------------------------------------------------------ HTML

// Chromium lays the pages out and finds no box whose content is taller
// than the box (a line lost below its edge).
TEST_F(ReportReaders, HtmlBoxesHoldTheirLinesInChromium) {
  WYV_REQUIRE_DESKTOP_READER("chromium --version");
  for (const TExported& e : reports) {
    std::string html = wyv::TVxHtmlExport().Html(*e.report);
    const std::size_t end = html.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    html.insert(end, R"(<script>
var bad = [], n = 0;
document.querySelectorAll('div[style*="position:absolute"]').forEach(function (d) {
  n++;
  if (d.scrollHeight > d.clientHeight + 1) bad.push(d.scrollHeight + '>' + d.clientHeight + ': ' + d.textContent);
});
var p = document.createElement('pre');
p.id = 'wyvresult';
p.textContent = 'boxes ' + n + '|' + bad.slice(0, 10).join('|') + '|bad ' + bad.length;
document.body.appendChild(p);
</script>
)");
    const fs::path page = File(e, ".html");
    std::ofstream(page, std::ios::binary) << html;
    const std::string dom =
        Shell("timeout 120 chromium --headless --disable-gpu --no-first-run --disable-background-networking "
              "--disable-component-update --disable-sync --user-data-dir=" + (dir / ("chromium-" + e.name)).string() +
              (geteuid() == 0 ? " --no-sandbox" : "") + " --dump-dom file://" + page.string());
    const std::size_t at = dom.find("<pre id=\"wyvresult\">");
    ASSERT_NE(at, std::string::npos) << dom.substr(0, 300);
    const std::string result = dom.substr(at, dom.find("</pre>", at) - at);
    EXPECT_NE(result.find("|bad 0"), std::string::npos) << e.name << ": " << result;
    EXPECT_EQ(result.find("boxes 0|"), std::string::npos) << result;
  }
}

// ------------------------------------------------------------------ XLSX

// openpyxl finds each multi-line row at least as tall as its lines, and
// the 16-point title's row taller than the sheet's default.
TEST_F(ReportReaders, XlsxRowsAreAsTallAsTheirLines) {
  WYV_REQUIRE_READER("/usr/bin/python3 -c 'import openpyxl'");
  const TExported& inv = reports[0];
  const fs::path file = File(inv, ".xlsx");
  wyv::TVxXlsxExport().Export(*inv.report, file);
  std::ofstream(dir / "rows.py") << R"(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
checked = 0
for row in ws.iter_rows():
    for c in row:
        if c.value is None:
            continue
        lines = str(c.value).count('\n') + 1
        need = lines * c.font.sz * 1.2
        if lines > 1 or need > 15:
            checked += 1
            h = ws.row_dimensions[c.row].height
            if h is None or h + 0.01 < need:
                print('short', c.coordinate, lines, c.font.sz, h)
print('checked', checked)
)";
  const std::string out = Shell("/usr/bin/python3 " + (dir / "rows.py").string() + " " + file.string());
  EXPECT_EQ(out.find("short"), std::string::npos) << out.substr(0, 600);
  EXPECT_EQ(out.rfind("<failed>", 0), std::string::npos) << out;
  const std::size_t at = out.find("checked ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GE(std::atoi(out.c_str() + at + 8), 20) << out;
}

// ------------------------------------------------------------------ text

// Every date stands whole, and on the line of each row's code every value
// of the row's one-word views stands as a word of its own.
TEST_F(ReportReaders, TextKeepsDatesWholeAndValuesApart) {
  for (const TExported& e : reports) {
    const std::string text = wyv::TVxTextExport().Text(*e.report);
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::size_t dates = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      lines.emplace_back();
      for (std::string w; words >> w;) {
        dates += w == "02/01/2024";
        lines.back().push_back(w);
      }
    }
    const std::size_t rows = e.name == "invoice" ? 120 : 1000;
    EXPECT_EQ(dates, rows) << e.name;
    std::size_t checked = 0;
    for (const auto& p : e.report->PreparedPages) {
      // The row's code first, then its other one-word values.
      std::map<long, std::vector<std::string>> byTop;
      for (const auto& v : p.Views) {
        const std::string value = wyv::VxViewText(v, " ");
        if (v.BandKind != "masterdata" || value.empty() || value.find_first_of(" \n") != std::string::npos) continue;
        auto& values = byTop[std::lround(v.Top)];
        if (v.Name == "Code") values.insert(values.begin(), value);
        else values.push_back(value);
      }
      for (const auto& [top, values] : byTop) {
        const std::string& code = values.front();
        auto line = std::find_if(lines.begin(), lines.end(), [&](const std::vector<std::string>& l) {
          return std::find(l.begin(), l.end(), code) != l.end();
        });
        ASSERT_NE(line, lines.end()) << code;
        for (const std::string& v : values)
          EXPECT_NE(std::find(line->begin(), line->end(), v), line->end()) << e.name << ": " << v << " beside " << code;
        ++checked;
      }
    }
    EXPECT_EQ(checked, rows) << e.name;
  }
}

}  // namespace
