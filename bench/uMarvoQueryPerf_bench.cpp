// The fast XML path on a rowdata text of 100,000 rows of 8 attributes, run
// through the recording session as MS SQL answers it, against a plain
// pugixml parse of the same text, side by side in one run. Measures the time
// of FillDataFromPerfXML and of the whole view run, and the peak heap each
// holds beyond what was there before (the text itself excluded: both read
// the same one). Seven rounds take the parse and the run in turns; the
// verdicts are the medians of the rounds' ratios. Exits non-zero when
// FillDataFromPerfXML takes more than 1.3 times the plain parse, or its run
// holds more than 1.5 times the plain parse's heap at its peak (the rows
// must be held once, in Data).
//   build/bench/uMarvoQueryPerf_bench [rows]
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "uBenchTiming.h"

#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "viewengine/perfrig.h"
#include "viewengine/uMarvoQuery.h"

namespace {

// Heap accounting of every allocation of the program (operator new and
// pugixml's own), current and peak bytes.
std::atomic<long long> gCur{0}, gPeak{0};

void* Counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) return nullptr;
  long long now = gCur += static_cast<long long>(malloc_usable_size(p));
  long long peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void Uncounted(void* p) {
  if (!p) return;
  gCur -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

// The peak above the heap held when it is made.
struct PeakWatch {
  long long base = gCur.load();
  PeakWatch() { gPeak = base; }
  long long Above() const { return gPeak.load() - base; }
};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string RowdataText(long rows) {
  std::string s = "<rowdata>";
  s.reserve(static_cast<std::size_t>(rows) * 130);
  for (long i = 1; i <= rows; ++i) {
    std::string n = std::to_string(i);
    s += "<row id=\"" + n + "\" code=\"C" + n + "\" name=\"Item " + n + "\" region=\"R" + std::to_string(i % 7) +
         "\" qty=\"" + std::to_string(i % 100) + "\" price=\"" + std::to_string(i % 13) + ".25\" amount=\"" + n +
         ".50\" note=\"n\"/>";
  }
  return s + "</rowdata>";
}

struct Measure {
  double seconds = 1e9;
  long long heap = 0;
};

Measure PlainParse(const std::string& text) {
  Measure m;
  PeakWatch w;
  auto t0 = Clock::now();
  {
    pugi::xml_document d;
    if (!d.load_buffer(text.data(), text.size())) std::fprintf(stderr, "plain parse failed\n");
    m.seconds = Seconds(t0);
    m.heap = w.Above();
  }
  return m;
}

struct PerfMeasure {
  Measure run, fill;
  int rows = 0;
};

PerfMeasure PerfRun(const std::string& text) {
  PerfMeasure out;
  wyvtest::PerfRig r("ms sql");
  r.xml = text;
  PeakWatch w;
  auto t0 = Clock::now();
  r.Run("select id, code, name, region, qty, price, amount, note from items order by id", "",
        {{"id", "Numeric"},
         {"code", "Character"},
         {"name", "Character"},
         {"region", "Character"},
         {"qty", "Numeric"},
         {"price", "Numeric"},
         {"amount", "Numeric"},
         {"note", "Character"}});
  out.run.seconds = Seconds(t0);
  out.run.heap = w.Above();
  out.rows = r.q->xmlrow;
  // FillDataFromPerfXML alone, on the dataset the run left open: the
  // rowdata element goes and the text is moved in again.
  pugi::xml_node root = r.q->Data.document_element();
  root.remove_child(root.last_child());
  PeakWatch f;
  auto t1 = Clock::now();
  r.q->FillDataFromPerfXML();
  out.fill.seconds = Seconds(t1);
  out.fill.heap = f.Above();
  if (!r.q->Errorstr.empty()) std::fprintf(stderr, "fill: %s\n", r.q->Errorstr.c_str());
  return out;
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = Counted(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }

int main(int argc, char** argv) {
  pugi::set_memory_management_functions(Counted, Uncounted);
  // The data layer keeps its connection list in the working folder.
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("wyv-bench-perfxml-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  long rows = argc > 1 ? std::atol(argv[1]) : 100000;
  const std::string text = RowdataText(rows);
  PlainParse(text);  // warm the allocator
  Measure plain;
  PerfMeasure perf;
  // Seven rounds, the plain parse and the run in turns; the figures are
  // the medians of the rounds (the ratios of each round to its parse).
  std::vector<double> fillRatios, runRatios;
  auto t = benchtime::RoundsInTurns(
      7, {[&] {
            plain = PlainParse(text);
            return plain.seconds;
          },
          [&] {
            PerfMeasure e = PerfRun(text);
            perf.run.heap = e.run.heap;
            perf.rows = e.rows;
            fillRatios.push_back(e.fill.seconds / plain.seconds);
            runRatios.push_back(e.run.seconds / plain.seconds);
            return e.fill.seconds;
          }});
  benchtime::PrintRounds({"plain parse", "fill"}, t);
  plain.seconds = benchtime::Median(t[0]);
  perf.fill.seconds = benchtime::Median(t[1]);
  const double fillRatio = benchtime::Median(fillRatios), runRatio = benchtime::Median(runRatios);
  perf.run.seconds = runRatio * plain.seconds;
  const double mb = 1024.0 * 1024.0;
  std::printf("rowdata text: %ld rows, %.1f MB\n", rows, static_cast<double>(text.size()) / mb);
  std::printf("plain parse:          %8.1f ms  heap %7.1f MB\n", plain.seconds * 1000, plain.heap / mb);
  std::printf("FillDataFromPerfXML:  %8.1f ms  (%.2fx time, median of the rounds' ratios)\n", perf.fill.seconds * 1000,
              fillRatio);
  std::printf("whole run:            %8.1f ms  heap %7.1f MB  (%.2fx time, %.2fx heap)\n", perf.run.seconds * 1000,
              perf.run.heap / mb, runRatio, static_cast<double>(perf.run.heap) / static_cast<double>(plain.heap));
  std::error_code ec;
  std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
  std::filesystem::remove_all(work, ec);
  int rc = 0;
  if (perf.rows != rows) {
    std::printf("FAIL: %d rows in Data, %ld expected\n", perf.rows, rows);
    rc = 1;
  }
  if (fillRatio > 1.3) {
    std::printf("FAIL: FillDataFromPerfXML takes more than 1.3 times the plain parse\n");
    rc = 1;
  }
  if (static_cast<double>(perf.run.heap) > 1.5 * static_cast<double>(plain.heap)) {
    std::printf("FAIL: the run's peak heap is above 1.5 times the plain parse's\n");
    rc = 1;
  }
  return rc;
}
