// The report exports against the libraries they stand on, side by side in
// one run:
//  1. SendToExcel of a view result of 10,000 rows x 8 columns against
//     libxlsxwriter writing the same 80,000 cells with the same formats
//     (limit 1.5); the export's peak memory beyond the loaded document at
//     100,000 rows against 10,000 (limit 1.2: constant-memory mode);
//  2. preparing a template over 10,000 detail rows from PostgreSQL and
//     exporting it to XLSX against reading the rows through TXDS and
//     writing the same cells with libxlsxwriter (limit 3);
//  3. the same to PDF against reading the rows and drawing the same strings
//     at the same places with libharu (limit 2.5); and beside it a list of
//     10,000 rows in Latin, Cyrillic, Greek, Chinese and Tamil (the reader
//     tests' fixture template) against the same drawn in the same faces;
//  4. prepared pages: their memory grows with the printed views (20,000
//     rows within 1.2 of twice 10,000) and is freed with the report;
//  5. a memo filled from a 100 KB form value that names itself against the
//     same value without the self-reference (limit 2; medians of rounds
//     taken in turns).
// Exits 1 when a limit is missed.
//   source /tmp/wyv-x/env && build/bench/uVxReports_bench
#include <hpdf.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "business/uTestStore.h"
#include "uBenchTiming.h"

#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uVxProvider.h"
#include "reports/uSaveAsXL.h"
#include "reports/uVxReportExport.h"
#include "reports/uVxfastRun.h"
#include "sampleapp.h"
#include "testenv.h"
#include "uBenchTiming.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The best of three runs: the machine is shared.
double Best(const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) best = std::min(best, Seconds(f));
  return best;
}

// Seven rounds of each, taken in turns, so that a busy moment of the shared
// machine weighs on both sides alike: every round printed, the medians of
// each side and of the rounds' ratios.
struct TInTurns {
  double ours = 0, theirs = 0, ratio = 0;
};
TInTurns InTurns(const std::function<void()>& ours, const std::function<void()>& theirs) {
  auto t = benchtime::RoundsInTurns(7, {[&] { return Seconds(theirs); }, [&] { return Seconds(ours); }});
  benchtime::PrintRounds({"theirs", "ours"}, t);
  return {benchtime::Median(t[1]), benchtime::Median(t[0]), benchtime::Median(benchtime::RoundRatios(t[1], t[0]))};
}

long HeapBytes() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<long>(m.uordblks + m.hblkhd);
}

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return 0;
}

// ------------------------------------------------------------ 1. SendToExcel

std::string ResultDocument(int rows) {
  std::string d = "<Data><headrow><rowno hide=\"true\" width=\"10\">Row</rowno><t hide=\"true\" width=\"10\">T</t>";
  const char* types = "cncndcnc";
  for (int c = 0; c < 8; ++c)
    d += "<c" + std::to_string(c) + " hide=\"false\" width=\"80\" type=\"" + types[c] + "\">Col " +
         std::to_string(c) + "</c" + std::to_string(c) + ">";
  d += "</headrow><comps><x cat=\"txt\" caption=\"Sales\"/></comps>";
  for (int r = 0; r < rows; ++r) {
    d += "<row><rowno>" + std::to_string(r + 1) + "</rowno><t></t>";
    for (int c = 0; c < 8; ++c) {
      std::string v;
      if (types[c] == 'n') v = std::to_string(r * 3 + c) + ".50";
      else if (types[c] == 'd') v = std::to_string(1 + r % 28) + "/0" + std::to_string(1 + r % 9) + "/2023";
      else v = "text " + std::to_string(r) + "-" + std::to_string(c);
      d += "<c" + std::to_string(c) + ">" + v + "</c" + std::to_string(c) + ">";
    }
    d += "</row>";
  }
  return d + "</Data>";
}

void SendToExcel(const fs::path& dir, pugi::xml_document& doc) {
  TDBManager dbm;
  dbm.gf->StartPath = dir.string();
  TSendToXL x;
  x.XL_FileName = "bench.xlsx";
  x.OVerWrite = true;
  x.enode = doc.document_element();
  x.dbm = &dbm;
  const std::string out = x.SendToExcel();
  if (out.rfind("<error>", 0) == 0) {
    std::fprintf(stderr, "%s\n", out.c_str());
    std::exit(2);
  }
}

// The same cells written directly: text, numbers with "#,##0.00", dates
// with the short date format, thin borders.
void DirectXlsx(const fs::path& file, int rows) {
  lxw_workbook_options opt{};
  opt.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(file.c_str(), &opt);
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  lxw_format* text = workbook_add_format(wb);
  format_set_border(text, LXW_BORDER_THIN);
  lxw_format* num = workbook_add_format(wb);
  format_set_border(num, LXW_BORDER_THIN);
  format_set_num_format(num, "#,##0.00");
  format_set_align(num, LXW_ALIGN_RIGHT);
  lxw_format* date = workbook_add_format(wb);
  format_set_border(date, LXW_BORDER_THIN);
  format_set_num_format_index(date, 14);
  lxw_format* head = workbook_add_format(wb);
  format_set_bold(head);
  worksheet_write_string(ws, 0, 0, "Sales", head);
  for (int c = 0; c < 8; ++c) worksheet_write_string(ws, 1, static_cast<lxw_col_t>(c), ("Col " + std::to_string(c)).c_str(), head);
  const char* types = "cncndcnc";
  std::string v;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 8; ++c) {
      const lxw_row_t row = static_cast<lxw_row_t>(r + 2);
      const lxw_col_t col = static_cast<lxw_col_t>(c);
      if (types[c] == 'n') worksheet_write_number(ws, row, col, r * 3 + c + 0.5, num);
      else if (types[c] == 'd') worksheet_write_number(ws, row, col, 44927 + r % 200, date);
      else {
        v = "text " + std::to_string(r) + "-" + std::to_string(c);
        worksheet_write_string(ws, row, col, v.c_str(), text);
      }
    }
  workbook_close(wb);
}

// The export's peak memory beyond the loaded document, in a child process
// (so no earlier run's heap is reused).
long ExportPeakKb(const fs::path& dir, int rows) {
  int fd[2];
  if (pipe(fd) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    pugi::xml_document doc;
    doc.load_string(ResultDocument(rows).c_str());
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // peak := current
    const long base = StatusKb("VmRSS:");
    SendToExcel(dir, doc);
    const long peak = StatusKb("VmHWM:") - base;
    if (write(fd[1], &peak, sizeof peak) != sizeof peak) _exit(1);
    _exit(0);
  }
  close(fd[1]);
  long peak = -1;
  if (read(fd[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return peak;
}

// ------------------------------------------------------- 2. and 3. reports

const char* kDetailSql =
    "select 'P-' || g as code, (g % 97) + 1 as qty, ((g % 500) * 1.25)::numeric(12,2) as rate, "
    "'line ' || g as note from generate_series(1, 10000) g";

// A template over the detail rows: a title, a page header, one master
// band of four memos per row, a page footer.
void BuildReport(TVxfastRun& run, int rows) {
  wyv::TVxReport& r = run.frxReport;
  r.Clear();
  wyv::TVxQuery* q = r.CreateQuery(*r.CreateDataPage(), "DBXQuery1", "dbx");
  q->SQL = std::string(kDetailSql);
  q->SQL.replace(q->SQL.find("10000"), 5, std::to_string(rows));
  wyv::TVxPage* page = r.CreatePage();
  auto band = [&](const char* kind, double top, double height) {
    wyv::TVxBand* b = r.CreateBand(*page, kind);
    b->Top = top;
    b->Height = height;
    b->Width = 718;
    return b;
  };
  auto memo = [&](wyv::TVxBand* b, const std::string& text, double left, double width) {
    wyv::TVxMemo* m = r.CreateMemo(*b);
    m->SetText(text);
    m->Left = left;
    m->Width = width;
    m->Height = 18;
    return m;
  };
  memo(band("reporttitle", 0, 30), "Detail lines", 0, 400);
  memo(band("pageheader", 40, 20), "Code      Qty      Rate      Note", 0, 400);
  wyv::TVxBand* data = band("masterdata", 70, 18);
  data->DataSet = "DBXQuery1";
  memo(data, "[DBXQuery1.\"code\"]", 0, 100);
  memo(data, "[DBXQuery1.\"qty\"]", 110, 80)->HAlign = "right";
  wyv::TVxMemo* rate = memo(data, "[DBXQuery1.\"rate\"]", 200, 100);
  rate->HAlign = "right";
  rate->DisplayFormatKind = "numeric";
  rate->DisplayFormat = "#,##0.00";
  memo(data, "[DBXQuery1.\"note\"]", 310, 200);
  memo(band("pagefooter", 1000, 20), "Page footer", 0, 400);
}

// The rows read through TXDS, as the report reads them.
std::vector<std::vector<std::string>> ReadRows(TDBManager& dbm) {
  auto x = dbm.GetXDS();
  x->SqlText(kDetailSql);
  x->open();
  std::vector<std::vector<std::string>> rows;
  const char* names[] = {"code", "qty", "rate", "note"};
  for (; !x->eof(); x->next()) {
    auto& row = rows.emplace_back();
    for (const char* n : names) row.push_back(x->fieldbyname(n).value);
  }
  x->close();
  return rows;
}

// The prepared views' texts and places, so the direct writers draw exactly
// what the report prints.
struct TDrawn {
  double left, top;
  std::string text;
  bool number;
  double value;
};
std::vector<std::vector<TDrawn>> PreparedTexts(const wyv::TVxReport& r) {
  std::vector<std::vector<TDrawn>> pages;
  for (const auto& p : r.PreparedPages) {
    auto& out = pages.emplace_back();
    for (const auto& v : p.Views)
      out.push_back({v.Left, v.Top, v.Lines.empty() ? std::string() : v.Lines[0], v.IsNumber, v.Number});
  }
  return pages;
}

void DirectSheet(const fs::path& file, TDBManager& dbm, const std::vector<std::vector<TDrawn>>& pages) {
  auto rows = ReadRows(dbm);
  lxw_workbook_options opt{};
  opt.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(file.c_str(), &opt);
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  lxw_format* num = workbook_add_format(wb);
  format_set_num_format(num, "#,##0.00");
  lxw_row_t row = 0;
  for (const auto& p : pages) {
    double top = -1;
    lxw_col_t col = 0;
    for (const TDrawn& d : p) {
      if (d.top != top) {
        if (top >= 0) ++row;
        top = d.top;
        col = 0;
      }
      if (d.number) worksheet_write_number(ws, row, col++, d.value, num);
      else worksheet_write_string(ws, row, col++, d.text.c_str(), nullptr);
    }
    ++row;
  }
  workbook_close(wb);
  if (rows.empty()) std::exit(2);
}

// The texts drawn at their places, each in the face faceOf gives it, and
// the document saved and freed.
void DrawPages(HPDF_Doc doc, const fs::path& file, const std::vector<std::vector<TDrawn>>& pages,
               const std::function<HPDF_Font(const std::string&)>& faceOf, double size) {
  for (const auto& p : pages) {
    HPDF_Page page = HPDF_AddPage(doc);
    HPDF_Page_SetWidth(page, 595);
    HPDF_Page_SetHeight(page, 842);
    for (const TDrawn& d : p) {
      if (d.text.empty()) continue;
      HPDF_Page_BeginText(page);
      HPDF_Page_SetFontAndSize(page, faceOf(d.text), static_cast<HPDF_REAL>(size));
      HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(d.left * 0.75), static_cast<HPDF_REAL>(842 - d.top * 0.75 - 10),
                        d.text.c_str());
      HPDF_Page_EndText(page);
    }
  }
  HPDF_SaveToFile(doc, file.c_str());
  HPDF_Free(doc);
}

void DirectPdf(const fs::path& file, TDBManager& dbm, const std::vector<std::vector<TDrawn>>& pages) {
  auto rows = ReadRows(dbm);
  HPDF_Doc doc = HPDF_New(nullptr, nullptr);
  HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
  HPDF_Font font = HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding");
  DrawPages(doc, file, pages, [&](const std::string&) { return font; }, 10);
  if (rows.empty()) std::exit(2);
}

// ------------------------------------------- 3b. a report of many scripts

// The rows of the 1,000-row list of the reader tests (Latin, Cyrillic,
// Greek, Chinese and Tamil names and descriptions), here 10,000 of them.
const char* kScriptsSql =
    "select 'C-' || (10000 + g) as code, (array['Margaret Thompson', 'Пётр Сергеевич Иванов', "
    "'Αλέξανδρος Παππάς', '王小明有限公司', 'தமிழ் செல்வன் நிறுவனம்'])[g % 5 + 1] as customer, "
    "(array['Office chair, black leather', 'Стол письменный дубовый', 'Ξύλινο γραφείο γραφής', "
    "'办公椅黑色皮革转椅', 'மர மேசை மற்றும் நாற்காலி'])[g % 5 + 1] as descr, '02/01/2024' as dt, "
    "g % 9 - 2 as qty, ((g * 37) % 100000 + 0.25)::numeric(12,2) as amount from generate_series(0, 9999) g";

// The fixture template of that list over those rows.
bool BuildScriptsReport(TVxfastRun& run) {
  wyv::TVxReport& r = run.frxReport;
  std::ifstream in(fs::path(WYV_FIXTURES_DIR) / "reports" / "scripts.xml", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!r.LoadFromStream(text)) return false;
  auto* q = dynamic_cast<wyv::TVxQuery*>(r.FindObject("Q"));
  if (!q) return false;
  q->SQL = kScriptsSql;
  return true;
}

std::vector<std::vector<std::string>> ReadScriptRows(TDBManager& dbm) {
  auto x = dbm.GetXDS();
  x->SqlText(kScriptsSql);
  x->open();
  std::vector<std::vector<std::string>> rows;
  const char* names[] = {"code", "customer", "descr", "dt", "qty", "amount"};
  for (; !x->eof(); x->next()) {
    auto& row = rows.emplace_back();
    for (const char* n : names) row.push_back(x->fieldbyname(n).value);
  }
  x->close();
  return rows;
}

// The same texts at the same places with libharu in the faces the report
// draws them with: DejaVu Sans, WenQuanYi Zen Hei for Chinese, Noto Sans
// Tamil for Tamil.
void DirectScriptsPdf(const fs::path& file, TDBManager& dbm, const std::vector<std::vector<TDrawn>>& pages) {
  auto rows = ReadScriptRows(dbm);
  HPDF_Doc doc = HPDF_New(nullptr, nullptr);
  HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
  HPDF_UseUTFEncodings(doc);
  auto load = [&](const char* path, bool collection) {
    const char* name = collection ? HPDF_LoadTTFontFromFile2(doc, path, 0, HPDF_TRUE)
                                  : HPDF_LoadTTFontFromFile(doc, path, HPDF_TRUE);
    return HPDF_GetFont(doc, name, "UTF-8");
  };
  HPDF_Font latin = load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false);
  HPDF_Font chinese = load("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", true);
  HPDF_Font tamil = load("/usr/share/fonts/truetype/noto/NotoSansTamil-Regular.ttf", false);
  auto faceOf = [&](const std::string& t) {
    for (std::size_t i = 0; i + 2 < t.size(); ++i) {
      const unsigned char a = static_cast<unsigned char>(t[i]), b = static_cast<unsigned char>(t[i + 1]);
      if (a >= 0xE4 && a <= 0xE9) return chinese;
      if (a == 0xE0 && (b == 0xAE || b == 0xAF)) return tamil;
    }
    return latin;
  };
  DrawPages(doc, file, pages, faceOf, 9);
  if (rows.empty()) std::exit(2);
}

// ------------------------------------------------------ 5. text fill

// A memo's text "{note}" whose field holds 100 KB of lines, each naming a
// second field and, when selfRef is set, the field "note" itself.
wyvtest::TestStore FillStore(bool selfRef) {
  wyvtest::TestStore s;
  std::string v;
  while (v.size() < 100 * 1024) v += selfRef ? "note line {note} of {who}\n" : "note line (note) of {who}\n";
  for (auto [name, value] : {std::pair<const char*, std::string>{"note", v}, {"who", "Ann Rome"}}) {
    TStoreStructField f;
    f.FieldName = name;
    f.DataType = "c";
    s.fields.push_back(f);
    s.SubmitValue(name, 1, value, "", 0, 0, 0);
  }
  return s;
}

std::pair<double, double> FillBoth(TVxProvider& provider) {
  TVxfastRun run(&provider);
  wyvtest::TestStore self = FillStore(true), plain = FillStore(false);
  const std::size_t size = self.GetFieldValue("note", 1).size();
  auto fill = [&](wyvtest::TestStore& s) {
    run.storedata = &s;
    const auto t0 = benchtime::Clock::now();
    std::size_t n = 0;
    for (int i = 0; i < 20; ++i) n += run.FillTextWithFormValues("{note}").size();
    const double secs = benchtime::Seconds(t0);
    if (n < 20 * size) std::exit(2);  // the value went in once each time
    return secs;
  };
  return benchtime::MedianInTurns(9, [&] { return fill(self); }, [&] { return fill(plain); });
}

// Preparing the report and writing its PDF, in turns with direct.
TInTurns PdfInTurns(TVxfastRun& run, const fs::path& file, const std::function<void()>& direct) {
  return InTurns(
      [&] {
        run.frxReport.PrepareReport();
        wyv::TVxPdfExport().Export(run.frxReport, file);
      },
      direct);
}

bool Check(const char* what, double ratio, double limit) {
  const bool ok = ratio <= limit;
  std::printf("%-60s %6.2f  (limit %.2f)%s\n", what, ratio, limit, ok ? "" : "  MISSED");
  return ok;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("wyv-reports-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  bool ok = true;

  // 1. SendToExcel.
  {
    pugi::xml_document doc;
    doc.load_string(ResultDocument(10000).c_str());
    const auto e = InTurns([&] { SendToExcel(dir, doc); }, [&] { DirectXlsx(dir / "direct.xlsx", 10000); });
    std::printf("SendToExcel 10,000 x 8: %.3f s, libxlsxwriter directly %.3f s\n", e.ours, e.theirs);
    ok &= Check("SendToExcel / libxlsxwriter", e.ratio, 1.5);
    const long small = ExportPeakKb(dir, 10000), large = ExportPeakKb(dir, 100000);
    std::printf("SendToExcel peak beyond the document: %ld kB at 10,000 rows, %ld kB at 100,000\n", small, large);
    ok &= Check("peak memory 100,000 rows / 10,000 rows", static_cast<double>(large) / std::max(1L, small), 1.2);
  }

  // 2.-4. Templates over PostgreSQL rows.
  auto pg = wyvtest::ReadServer("PG");
  if (!pg) {
    std::printf("PostgreSQL test server not started (WYV_PG_PORT unset): report benchmarks skipped\n");
    fs::remove_all(dir);
    return ok ? 0 : 1;
  }
  wyvtest::SampleDb db = wyvtest::LoadSamplePg(*pg, "bench");
  wyvtest::WriteVxApps(dir, db);
  TDBManager dbm(dir.string());
  dbm.ConnectToDatabase("wyvdemo");
  dbm.gf->StartPath = dir.string();
  TVxProvider provider(&dbm);
  {
    TVxfastRun run(&provider);
    BuildReport(run, 10000);
    if (!run.frxReport.PrepareReport()) {
      std::fprintf(stderr, "%s\n", run.frxReport.ErrorText().c_str());
      return 2;
    }
    const auto pages = PreparedTexts(run.frxReport);
    // This host's session writes decimals with "," ("cursep"): the rates
    // still print with their fractions. Row 1's rate, 1.25, follows the
    // title, the page header and the row's code and quantity.
    const std::string rate1 = pages.empty() || pages[0].size() < 5 ? std::string() : pages[0][4].text;
    if (rate1 != "1.25") {
      std::fprintf(stderr, "the first rate printed \"%s\", not \"1.25\"\n", rate1.c_str());
      return 2;
    }
    const double prepare = Best([&] { run.frxReport.PrepareReport(); });
    std::printf("template over 10,000 rows: %zu pages, prepared in %.3f s\n", pages.size(), prepare);
    const auto xlsx = InTurns(
        [&] {
          run.frxReport.PrepareReport();
          wyv::TVxXlsxExport x;
          x.EmptyLines = x.ExportPageBreaks = true;
          x.Export(run.frxReport, dir / "report.xlsx");
        },
        [&] { DirectSheet(dir / "direct-report.xlsx", dbm, pages); });
    std::printf("prepare + XLSX %.3f s, TXDS + libxlsxwriter %.3f s\n", xlsx.ours, xlsx.theirs);
    ok &= Check("prepare + XLSX / TXDS + libxlsxwriter", xlsx.ratio, 3);
    const auto pdf = PdfInTurns(run, dir / "report.pdf", [&] { DirectPdf(dir / "direct-report.pdf", dbm, pages); });
    std::printf("prepare + PDF %.3f s, TXDS + libharu %.3f s\n", pdf.ours, pdf.theirs);
    ok &= Check("prepare + PDF / TXDS + libharu", pdf.ratio, 2.5);
  }
  {
    // The same beside it for a report of many scripts.
    TVxfastRun run(&provider);
    if (!BuildScriptsReport(run) || !run.frxReport.PrepareReport()) {
      std::fprintf(stderr, "the list of many scripts does not print: %s\n", run.frxReport.ErrorText().c_str());
      return 2;
    }
    const auto pages = PreparedTexts(run.frxReport);
    const auto pdf =
        PdfInTurns(run, dir / "scripts.pdf", [&] { DirectScriptsPdf(dir / "direct-scripts.pdf", dbm, pages); });
    std::printf("many scripts, 10,000 rows, %zu pages: prepare + PDF %.3f s, TXDS + libharu %.3f s\n", pages.size(),
                pdf.ours, pdf.theirs);
    ok &= Check("many scripts: prepare + PDF / TXDS + libharu", pdf.ratio, 2.5);
  }
  {
    auto preparedBytes = [&](int rows, long& left) {
      malloc_trim(0);
      const long before = HeapBytes();
      long grown = 0;
      {
        TVxfastRun run(&provider);
        BuildReport(run, rows);
        const long built = HeapBytes();
        run.frxReport.PrepareReport();
        grown = HeapBytes() - built;
      }
      malloc_trim(0);
      left = HeapBytes() - before;
      return grown;
    };
    long left10 = 0, left20 = 0;
    const long m10 = preparedBytes(10000, left10), m20 = preparedBytes(20000, left20);
    std::printf("prepared pages: %ld kB at 10,000 rows, %ld kB at 20,000; left after the report: %ld kB, %ld kB\n",
                m10 / 1024, m20 / 1024, left10 / 1024, left20 / 1024);
    ok &= Check("prepared memory 20,000 rows / (2 x 10,000 rows)", static_cast<double>(m20) / (2.0 * m10), 1.2);
    ok &= Check("memory left after the report / prepared memory", static_cast<double>(std::max(0L, left20)) / m20, 0.05);
  }
  {
    const auto [self, plain] = FillBoth(provider);
    std::printf("20 fills of a 100 KB memo: naming itself %.3f s, without %.3f s\n", self, plain);
    ok &= Check("text fill naming itself / without", self / plain, 2);
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
