// A view of 100,000 rows (8 columns: 6 read, 2 computed; two subtotal levels
// and a grand total) run by the view engine from PostgreSQL to a writer
// family that only counts, against reading the same rows through a buffered
// TXDS with every field read as text, side by side in one run. Also checks
// that the heap the run holds beyond the buffered rows stays flat while the
// rows are walked, and the whole JSON answer of GetIView (the JSON family
// and its text, no HTTP). The same rows as a list view answered whole, as
// GetLView answers it, with a text template filled per row.
// Seven rounds, each taking the plain read, the engine, the JSON answer and
// the list view in turns; every round is printed with the load average at
// its start and end, and each verdict is the median of the rounds' ratios
// to the plain read of the same round, so that one busy moment of the
// machine cannot flip it. Exits non-zero when the
// engine takes more than 1.4 times the plain read, the JSON answer more than
// 1.6 times, the list view more than 1.5 times, when its serializing takes
// more than 30% of the JSON answer, or when the heap grows with the rows.
//   source /tmp/wyvsrv.X/env && build/bench/uMarvoQuery_bench [rows] [rounds]
// Profiling: WYV_BENCH_ONLY=plain, engine, json or list runs that side alone
// [rounds] times.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "uBenchTiming.h"

#include "common/uStringList.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "sampleapp.h"
#include "viewengine/uMarvoQuery.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long HeapKb() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

const char* kSql =
    "select g as id, 'R' || (g / 50000) as region, 'C' || (g / 1000) as city, "
    "(g * 1.5)::numeric(14,2) as amount, (g % 7)::numeric(10,0) as qty, "
    "(g % 13 + 0.25)::numeric(10,2) as price from generate_series(1, {benchrows}) g order by g";

std::string Col(const char* name, const char* type, int dec, const char* extra = "", bool query = true) {
  std::string s = std::string("<") + name + (query ? " cat=\"querycol\"><a1>q1</a1>" : " cat=\"column\">") + "<a2>" +
                  name + "</a2><a3>" + name + "</a3><a4>" + type + "</a4><a5>" + std::to_string(dec) + "</a5>" + extra +
                  "<a17>80</a17></" + name + ">";
  return s;
}

std::string ViewXml() {
  return std::string("<root><iview cat=\"iview\"><a0>eng_bench</a0><a2>Bench</a2><a11>true</a11><a32>1</a32></iview>") +
         "<q1 cat=\"sql\"><a1>q1</a1><a2>" + kSql + "</a2><a4>ReportSQL</a4></q1>" + Col("id", "Numeric", 0) +
         Col("region", "Character", 0) + Col("city", "Character", 0) + Col("amount", "Numeric", 2, "<a8>true</a8>") +
         Col("qty", "Numeric", 0, "<a8>true</a8>") + Col("price", "Numeric", 2) +
         Col("value", "Numeric", 2, "<a6>qty * price</a6><a8>true</a8>", false) +
         Col("half", "Numeric", 2, "<a6>amount / 2</a6>", false) +
         "<st1 cat=\"subtotals\"><a1>region</a1><a13>0</a13></st1>"
         "<st2 cat=\"subtotals\"><a1>city</a1><a13>1</a13></st2></root>";
}

// The rows as a list view (no totals: a list view has none).
std::string ListViewXml() {
  return std::string("<root><iview cat=\"iview\"><a0>eng_benchlist</a0><a2>Bench list</a2><a32>1</a32><a3>eng_ts</a3></iview>") +
         "<q1 cat=\"sql\"><a1>q1</a1><a2>" + kSql + "</a2><a4>ReportSQL</a4></q1>" + Col("id", "Numeric", 0) +
         Col("region", "Character", 0) + Col("city", "Character", 0) + Col("amount", "Numeric", 2) +
         Col("qty", "Numeric", 0) + Col("price", "Numeric", 2) + "</root>";
}

struct Request {
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TVxProvider> vx;
  explicit Request(const fs::path& lib) {
    dbm = std::make_unique<TDBManager>(lib.string());
    dbm->gf->IsService = true;
    dbm->gf->MobileWSFlag = true;
    dbm->ConnectToDatabase("wyvdemo");
    dbm->gf->username = "bench";
    dbm->gf->StartPath = (lib / "MobileLog" / "bench").string();
    vx = std::make_unique<TVxProvider>(dbm.get());
  }
};

// Every timed part runs in here, so that a profiler can count them alone
// (valgrind --tool=callgrind --toggle-collect='*TimedPart*').
[[gnu::noinline]] void TimedPart(const std::function<void()>& f) { f(); }

// The baseline: the rows through a buffered handle, every field read as text.
double PlainRead(const fs::path& lib, long rows) {
  Request r(lib);
  auto x = r.dbm->GetXDS();
  x->buffered(true);
  std::string sql = kSql;
  sql.replace(sql.find("{benchrows}"), 11, std::to_string(rows));
  x->CDS.CommandText = sql;
  const char* cols[] = {"id", "region", "city", "amount", "qty", "price"};
  std::string v;
  std::size_t bytes = 0;
  auto t0 = Clock::now();
  TimedPart([&] {
    x->open();
    for (x->first(); !x->eof(); x->next())
      for (const char* c : cols) {
        v.assign(x->fieldbyname(c).AsString());
        bytes += v.size();
      }
  });
  double s = Seconds(t0);
  if (bytes == 0) std::fprintf(stderr, "no rows read\n");
  return s;
}

struct EngineRun {
  double seconds = 0;
  long rows = 0, footers = 0;
  long heapAtStart = 0, heapAtEnd = 0;
  std::string grand;
};

// An engine set up as GetIView sets it: the JSON family on no grid.
void AsJson(TMarvoQuery& q) {
  q.ShowAsJson = true;
  q.InitJsonVars();
  q.SetStringGrid(nullptr);
}

void RunBenchView(TMarvoQuery& q, Request& r, long rows) {
  q.dbm = r.dbm.get();
  q.SetQueryName("eng_bench");
  q.parser->RegisterVar("benchrows", "c", std::to_string(rows));
  q.ParamsGiven = true;
  q.ExecuteQuery();
}

EngineRun Engine(const fs::path& lib, long rows) {
  Request r(lib);
  TMarvoQuery q(r.vx.get());
  AsJson(q);
  EngineRun out;
  TMarvoWriters w;
  std::size_t bytes = 0;
  w.CallCreateColumns = [] {};
  w.CallPrintFirstHeading = [] {};
  w.CallCopyNewValues = [&] {
    ++out.rows;
    for (const auto& v : q.NewValues) bytes += v.size();
    if (out.rows == 1000) out.heapAtStart = HeapKb();
    if (out.rows == rows) out.heapAtEnd = HeapKb();
  };
  w.CallDisplayGrandTotal = [&] { out.grand = q.Grandtotals[3]; };
  w.CallAddCol = [] {};
  w.CallDisplayFooter = [&](int) { ++out.footers; };
  w.CallDisplayHeader = [](int) {};
  w.CallDispAdvLine = [](pugi::xml_node) {};
  q.SetWriters(w);
  auto t0 = Clock::now();
  TimedPart([&] { RunBenchView(q, r, rows); });
  out.seconds = Seconds(t0);
  if (bytes == 0) std::fprintf(stderr, "no values written\n");
  return out;
}

// The same view with the JSON family of GetIView and the answer serialized,
// timing the serializer apart.
struct JsonRun {
  double whole = 0, serialize = 0;
  std::size_t bytes = 0;
};


JsonRun EngineJson(const fs::path& lib, long rows) {
  Request r(lib);
  TMarvoQuery q(r.vx.get());
  AsJson(q);
  JsonRun out;
  auto t0 = Clock::now();
  TimedPart([&] { RunBenchView(q, r, rows); });
  auto t1 = Clock::now();
  std::string text;
  TimedPart([&] { text = q.JsonData->ToString(); });
  out.serialize = Seconds(t1);
  out.whole = Seconds(t0);
  out.bytes = text.size();
  return out;
}

// The list view answered whole (page 1, no page size) with its row text.
JsonRun EngineList(const fs::path& lib, long rows) {
  Request r(lib);
  r.dbm->gf->pagination_pageno = 1;
  r.dbm->gf->pagination_pagesize = 0;
  TMarvoQuery q(r.vx.get());
  AsJson(q);
  q.purpose = "list";
  q.VxTxtList = std::make_unique<TStringList>();
  q.VxTextList = "Sold in :region / :city for :amount";
  q.dbm = r.dbm.get();
  JsonRun out;
  auto t0 = Clock::now();
  TimedPart([&] {
    q.SetQueryName("eng_benchlist");
    q.parser->RegisterVar("benchrows", "c", std::to_string(rows));
    q.ParamsGiven = true;
    q.ExecuteQuery();
  });
  auto t1 = Clock::now();
  std::string text;
  TimedPart([&] { text = q.JsonData->ToString(); });
  out.serialize = Seconds(t1);
  out.whole = Seconds(t0);
  out.bytes = text.size();
  if (r.dbm->gf->pagination_totalrows != rows) std::fprintf(stderr, "list view counted %d rows\n", r.dbm->gf->pagination_totalrows);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto env = wyvtest::ReadServer("PG");
  if (!env) {
    std::fprintf(stderr, "WYV_PG_* not set: source the env of scripts/servers.sh\n");
    return 2;
  }
  long rows = argc > 1 ? std::atol(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  auto db = wyvtest::LoadSamplePg(*env, "bench");
  fs::path lib = fs::temp_directory_path() / ("wyv-bench-engine-" + std::to_string(getpid()));
  fs::create_directories(lib);
  wyvtest::WriteVxApps(lib, db);
  wyvtest::SampleRows(db, "delete from iviews where name = 'eng_bench'");
  wyvtest::PgConn c(db.server, db.server.database);
  c.Run("insert into iviews (name, caption, blobno, props) values ('eng_bench', 'Bench', 1, $1)", {ViewXml()});
  wyvtest::SampleRows(db, "delete from lviews where name = 'eng_benchlist'");
  c.Run("insert into lviews (name, caption, blobno, props, username, transid) values ('eng_benchlist', 'Bench list', 1, "
        "$1, 'all', '')",
        {ListViewXml()});

  if (const char* only = std::getenv("WYV_BENCH_ONLY")) {  // one side over and over, for a profiler
    const std::string side = only;
    for (int i = 0; i < rounds; ++i) {
      if (side == "plain") PlainRead(lib, rows);
      if (side == "engine") Engine(lib, rows);
      if (side == "json") EngineJson(lib, rows);
      if (side == "list") EngineList(lib, rows);
    }
    return 0;
  }
  PlainRead(lib, rows);  // warm the server and the client
  Engine(lib, rows);
  EngineRun last;
  JsonRun json, list;
  std::vector<double> serialShares;
  std::vector<benchtime::RoundLoad> loads;
  auto t = benchtime::RoundsInTurns(
      rounds, {[&] { return PlainRead(lib, rows); },
               [&] {
                 last = Engine(lib, rows);
                 return last.seconds;
               },
               [&] {
                 json = EngineJson(lib, rows);
                 serialShares.push_back(json.serialize / json.whole);
                 return json.whole;
               },
               [&] {
                 list = EngineList(lib, rows);
                 return list.whole;
               }},
      &loads);
  const auto engineR = benchtime::RoundRatios(t[1], t[0]);
  const auto jsonR = benchtime::RoundRatios(t[2], t[0]);
  const auto listR = benchtime::RoundRatios(t[3], t[0]);
  std::printf("round  plain s  engine s  json s  list s   engine  json  list (ratios to the plain read)  load average at start / end\n");
  for (int i = 0; i < rounds; ++i) {
    const auto& load = loads[static_cast<std::size_t>(i)];
    std::printf("%5d  %7.3f  %8.3f  %6.3f  %6.3f   %6.2f  %4.2f  %4.2f   %s / %s\n", i + 1, t[0][i], t[1][i], t[2][i],
                t[3][i], engineR[i], jsonR[i], listR[i], load.start.c_str(), load.end.c_str());
  }
  const double ratio = benchtime::Median(engineR), jsonRatio = benchtime::Median(jsonR),
               listRatio = benchtime::Median(listR), serialShare = benchtime::Median(serialShares);
  long growth = last.heapAtEnd - last.heapAtStart;
  std::printf("rows %ld  medians of %d rounds: plain buffered read %.3f s  engine %.3f s  ratio %.2f (limit 1.40)\n",
              rows, rounds, benchtime::Median(t[0]), benchtime::Median(t[1]), ratio);
  std::printf("rows written %ld  subtotal footers %ld  grand total amount %s\n", last.rows, last.footers,
              last.grand.c_str());
  std::printf("heap at row 1000 %ld kB, at the last row %ld kB: growth %ld kB (limit 1024 kB)\n", last.heapAtStart,
              last.heapAtEnd, growth);
  std::printf("JSON answer: engine and its text %.3f s  ratio %.2f (limit 1.60)  serializing %.0f%% (limit 30%%)  %zu bytes\n",
              benchtime::Median(t[2]), jsonRatio, serialShare * 100, json.bytes);
  std::printf("list view answered whole with its row text: %.3f s  ratio %.2f (limit 1.50)  %zu bytes\n",
              benchtime::Median(t[3]), listRatio, list.bytes);
  std::error_code ec;
  fs::remove_all(lib, ec);
  bool ok = ratio <= 1.4 && growth <= 1024 && last.rows == rows && jsonRatio <= 1.6 && serialShare <= 0.30 &&
            listRatio <= 1.5;
  if (!ok) std::printf("FAILED\n");
  return ok ? 0 : 1;
}
