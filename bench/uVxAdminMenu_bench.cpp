// The web menu tree of a restricted user with a language, on PostgreSQL:
// MultiLevelMenuXML over 5,000 and 10,000 pages in three levels, each page
// reachable through an access row of its own, timed beside opening its final
// statement through a buffered TXDS and reading every column as text, in
// five rounds taken in turns (each printed; the figures are medians).
// Exits non-zero when the tree takes more than 3 times the statement, when
// 10,000 pages take more than 2.5 times 5,000, or when the memory the answer
// holds grows faster than the pages.
//   source /tmp/wyv-x/env && build/bench/uVxAdminMenu_bench
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "metadata/uVxProvider.h"
#include "sampleapp.h"
#include "uBenchTiming.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

long HeapKb() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// Heads of 9 sub-heads of 10 pages each, until n pages; every page
// translated and granted to the role "bench".
void Fill(const wyvtest::SampleDb& db, int n) {
  std::string pages =
      "delete from vxpages; delete from vxuseraccess; delete from vxlanguage where sname = "
      "'benchmenu'; insert into vxpages (name, caption, blobno, type, parent, ordno, levelno, "
      "visible, pagetype, webenable) values ";
  std::string grants = "insert into vxuseraccess (rname, sname, stype, blobno) values ";
  std::string lang =
      "insert into vxlanguage (sname, dispname, compname, compcaption) values ";
  int ord = 0;
  std::string head, sub;
  auto add = [&](const std::string& name, const char* type, const std::string& parent, int level) {
    ++ord;
    const char* sep = ord == 1 ? "" : ",";
    pages += std::string(sep) + "('" + name + "','Caption " + name + "',1,'" + type + "'," +
             (parent.empty() ? "null" : "'" + parent + "'") + "," + std::to_string(ord) + "," +
             std::to_string(level) + ",'T','" + (level == 2 ? "t" + name : "") + "','t')";
    grants += std::string(sep) + "('bench','" + name + "','p',1)";
    lang += std::string(sep) + "('benchmenu','tamil','" + name + "','Tamil " + name + "')";
  };
  for (int h = 0; ord < n; ++h) {
    head = "H" + std::to_string(h);
    add(head, "h", "", 0);
    for (int s = 0; s < 9 && ord < n; ++s) {
      sub = head + "S" + std::to_string(s);
      add(sub, "h", head, 1);
      for (int p = 0; p < 10 && ord < n; ++p) add(sub + "P" + std::to_string(p), "p", sub, 2);
    }
  }
  // The translation join reads by lower-cased name, as a real application
  // with a large menu would index it.
  wyvtest::SampleRows(db, pages + ";" + grants + ";" + lang +
                              ";create index if not exists vxlanguage_lcompname on vxlanguage "
                              "(lower(compname)); analyze vxpages; analyze vxlanguage; analyze "
                              "vxuseraccess");
}

struct Result {
  double menu = 1e9, statement = 1e9;  // medians of the rounds
  double ratio = 0;                    // the median of the rounds' tree / statement
  long heldKb = 0;
  std::size_t entries = 0;
};

std::size_t Count(pugi::xml_node n) {
  std::size_t c = 0;
  for (pugi::xml_node e = n.first_child(); e; e = e.next_sibling())
    if (std::string_view(e.name()) != "icon") c += 1 + Count(e);
  return c;
}

Result Measure(const wyvtest::SampleDb& db, const fs::path& lib, int n) {
  Fill(db, n);
  TDBManager dbm(lib.string());
  dbm.gf->IsService = true;
  dbm.ConnectToDatabase("wyvdemo");
  dbm.gf->connectionname = "wyvdemo";
  dbm.gf->userroles = "bench";
  dbm.gf->Applanguage = "tamil";
  std::string finalSql;
  dbm.gf->DoDebug.Msg = [&](std::string_view s) {
    if (s.rfind("select * from (", 0) == 0) finalSql = std::string(s);
  };
  TVxProvider p(&dbm);
  Result r;
  auto menu = [&] {
    const long before = HeapKb();
    auto t0 = Clock::now();
    TXMLDocumentRef doc = p.MultiLevelMenuXML("", "");
    const double s = Seconds(t0);
    r.heldKb = HeapKb() - before;
    r.entries = Count(doc->document_element());
    return s;
  };
  menu();  // finds the final statement
  dbm.gf->DoDebug.Msg = nullptr;
  auto statement = [&] {
    auto h = dbm.GetXDS();
    h->buffered(true);
    h->CDS.CommandText = finalSql;
    auto t0 = Clock::now();
    h->parambyname("lang").AsString("tamil");
    h->open();
    std::string v;
    std::size_t bytes = 0;
    for (h->first(); !h->eof(); h->next())
      for (const auto& f : h->Fields()) {
        v = h->fieldbyname(f.FieldName).AsString();
        bytes += v.size();
      }
    h->close();
    if (bytes == 0) std::printf("the final statement read nothing\n");
    return Seconds(t0);
  };
  // Five rounds, the statement and the tree in turns.
  auto t = benchtime::RoundsInTurns(5, {statement, menu});
  std::printf("%d pages:\n", n);
  benchtime::PrintRounds({"statement", "tree"}, t);
  r.statement = benchtime::Median(t[0]);
  r.menu = benchtime::Median(t[1]);
  r.ratio = benchtime::Median(benchtime::RoundRatios(t[1], t[0]));
  return r;
}

}  // namespace

int main() {
  auto pg = wyvtest::ReadServer("PG");
  if (!pg) {
    std::printf("PostgreSQL test server not started (scripts/servers.sh)\n");
    return 1;
  }
  const wyvtest::SampleDb db = wyvtest::LoadSamplePg(*pg, "adminbench");
  const fs::path lib = fs::temp_directory_path() / ("wyv-adminbench-" + std::to_string(getpid()));
  wyvtest::WriteVxApps(lib, db);
  const Result a = Measure(db, lib, 5000);
  const Result b = Measure(db, lib, 10000);
  std::error_code ec;
  fs::remove_all(lib, ec);
  const double ratio = a.ratio, growth = b.menu / a.menu;
  const double memGrowth = static_cast<double>(b.heldKb) / static_cast<double>(std::max(1L, a.heldKb));
  std::printf("5000 pages: tree %.1f ms, statement %.1f ms, ratio %.2f (limit 3), %zu entries, %ld kB held\n",
              a.menu * 1e3, a.statement * 1e3, ratio, a.entries, a.heldKb);
  std::printf("10000 pages: tree %.1f ms, statement %.1f ms, %zu entries, %ld kB held\n",
              b.menu * 1e3, b.statement * 1e3, b.entries, b.heldKb);
  std::printf("growth 5000 -> 10000: time %.2f (limit 2.5), memory %.2f (limit 2.5)\n", growth,
              memGrowth);
  bool ok = ratio <= 3.0 && growth <= 2.5 && memGrowth <= 2.5 && a.entries == 5000 &&
            b.entries == 10000;
  std::printf(ok ? "within limits\n" : "LIMIT MISSED\n");
  return ok ? 0 : 1;
}
