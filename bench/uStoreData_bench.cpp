// Saving and loading a transaction of 1 header and N grid rows on
// PostgreSQL in service mode, against floors made of plain TXDS calls:
//   save: StoreTrans + EndSave in one transaction, against one Gen_id and
//         one Append/Submit/Post per row of the same columns;
//   load: LoadTrans, against a buffered read of the same rows with every
//         column read as text.
// Limits: each at most 1.5 times its floor at 500 rows, and the 5,000-row
// save at most 11 times the 500-row save where the floor's own saves scale
// by 10: the store's growth is judged against the floor's growth of the
// same run (at most 1.1 times it), so that a machine whose server slows
// on the larger transaction moves both alike. Prints the heap that a save takes
// beyond the field list per row at both sizes. Exits 1 when a limit is missed.
// Each figure is the median of several runs, taken in turns with its
// counterpart: the load with its floor, the 500-row save with the 5,000-row
// one, then the floor's two saves. Profiling: WYV_BENCH_LOADS=n (n loads, WYV_BENCH_FLOOR=1 for the
// floor's), WYV_BENCH_SAVE=rows with WYV_BENCH_SAVES=n (n saves).
//   source /tmp/wyv-x/env && build/bench/uStoreData_bench
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "data/dbtestkit.h"
#include "uBenchTiming.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "sampleapp.h"
#include "storage/uStoreData.h"
#include "structure/uStructDef.h"

namespace {

using benchtime::MedianInTurns;
using benchtime::Clock;
using benchtime::Seconds;

// The 5,000-row save against the 500-row save: this growth where the
// floor's own saves grow by kFloorGrowth.
constexpr double kGrowthLimit = 11;
constexpr double kFloorGrowth = 10;

long HeapKb() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

struct Rig {
  wyvtest::SampleDb db;
  std::string schema;
  std::unique_ptr<TDBManager> m;
  std::unique_ptr<TVxProvider> prov;
  std::unique_ptr<TStructDef> sd;
  std::string name;
};

std::string ReadFixture(const std::string& f) {
  return wyvtest::ReadWholeFile(std::filesystem::path(WYV_FIXTURES_DIR) / "storage" / f);
}

void Fill(TStoreData& s, int rows) {
  s.NewTrans = true;
  s.SubmitValue("docno", 1, "D1", "", 0, 0, 0);
  s.SubmitValue("orderdate", 1, "26/12/2026", "", 0, 0, 0);
  s.SubmitValue("remarks", 1, "bench", "", 0, 0, 0);
  for (int r = 1; r <= rows; ++r) {
    s.SubmitValue("item", r, "I" + std::to_string(r % 97), "", 0, 0, 0);
    s.SubmitValue("qty", r, std::to_string(r % 13 + 1), "", 0, 0, 0);
    s.SubmitValue("rate", r, "12.50", "", 0, 0, 0);
    s.SubmitValue("amount", r, "1,234.50", "", 0, 0, 0);
    s.SubmitValue("stkid", r, std::to_string(r), "", 0, 0, 0);
  }
}

std::unique_ptr<TStoreData> NewStore(Rig& g) {
  auto s = std::make_unique<TStoreData>(g.sd.get(), "sorder");
  s->SubFrames.Add("3");
  s->SubFramesParent.Add("2");
  s->SetPrimaryTableName("sorder");
  s->UserName = "bench";
  return s;
}

// The store's save; answers its seconds, the new id and the heap it took
// beyond the filled list.
double StoreSave(Rig& g, int rows, double& id, long& extraKb) {
  auto s = NewStore(g);
  Fill(*s, rows);
  long before = HeapKb();
  auto t0 = Clock::now();
  g.m->StartTransaction(g.name);
  s->StoreTrans();
  g.m->Commit(g.name);
  id = s->LastSavedRecordId;
  s->EndSave();
  double t = Seconds(t0);
  extraKb = HeapKb() - before;
  return t;
}

// The same rows through plain handle calls.
double FloorSave(Rig& g, int rows) {
  auto x = g.m->GetXDS();
  const std::string S = g.schema + ".";
  const std::string now = g.m->gf->DateTimeToStr(g.m->GetServerDateTime());
  auto t0 = Clock::now();
  g.m->StartTransaction(g.name);
  const std::string hid = RecordIdText(static_cast<double>(g.m->Gen_id(g.m->Connection)));
  x->Append(S + "sorder");
  for (const auto& [c, v, t] : std::initializer_list<std::tuple<const char*, std::string, const char*>>{
           {"sorderid", hid, "n"}, {"docno", "D1", "c"}, {"orderdate", "26/12/2026", "d"},
           {"remarks", "bench", "t"}, {"sman", "", "c"}, {"sourceid", "0", "n"}, {"mapname", "", "c"},
           {"cancel", "F", "c"}, {"createdby", "bench", "c"}, {"createdon", now, "d"},
           {"username", "bench", "c"}, {"modifiedon", now, "d"}, {"siteno", "0", "n"},
           {"app_desc", "1", "c"}, {"app_level", "1", "c"}})
    x->Submit(c, v, t);
  x->Post();
  for (int r = 1; r <= rows; ++r) {
    x->Append(S + "sorderdet");
    x->Submit("sorderdetid", RecordIdText(static_cast<double>(g.m->Gen_id(g.m->Connection))), "n");
    x->Submit("sorderid", hid, "n");
    x->Submit("cancel", "F", "c");
    x->Submit("username", "bench", "c");
    x->Submit("modifiedon", now, "d");
    x->Submit("item", "I" + std::to_string(r % 97), "c");
    x->Submit("qty", std::to_string(r % 13 + 1), "n");
    x->Submit("rate", "12.50", "n");
    x->Submit("amount", "1234.50", "n");
    x->Submit("stkid", std::to_string(r), "n");
    x->Submit("sorderdetrow", std::to_string(r), "n");
    x->Post();
  }
  g.m->Commit(g.name);
  return Seconds(t0);
}

double StoreLoad(Rig& g, double id) {
  auto s = NewStore(g);
  auto t0 = Clock::now();
  s->LoadTrans(id);
  return Seconds(t0);
}

double FloorLoad(Rig& g, double id) {
  auto t0 = Clock::now();
  std::size_t bytes = 0;
  for (const char* t : {"sorder", "sorderdet", "sorderbat"}) {
    auto x = g.m->GetXDS();
    x->buffered(true);
    x->CDS.CommandText =
        "select * from " + g.schema + "." + t + " where sorderid = " + RecordIdText(id);
    x->open();
    const auto cols = x->Fields();
    for (; !x->eof(); x->next())
      for (const auto& c : cols) bytes += x->fieldbyname(c.FieldName).AsString().size();
    x->close();
  }
  double s = Seconds(t0);
  return bytes > 0 ? s : s;
}


}  // namespace

int main() {
  auto env = wyvtest::ReadServer("PG");
  if (!env) {
    std::printf("PostgreSQL not started (scripts/servers.sh); nothing measured\n");
    return 0;
  }
  Rig g;
  g.db = wyvtest::LoadSamplePg(*env, "storage");
  g.schema = "stbench" + std::to_string(::getpid());
  wyvtest::SampleRows(g.db, TGeneralFunctions::FindAndReplace(ReadFixture("tables_pg.sql"), "@S@", g.schema));
  g.m = dbkit::Connect(dbkit::LibDir(g.db, "-storagebench"));
  g.m->gf->PostAutoGen = false;
  g.name = g.m->Connection->ConnectionName;
  g.prov = std::make_unique<TVxProvider>(g.m.get());
  g.sd = std::make_unique<TStructDef>(
      g.prov.get(), "sorder", "", "",
      TGeneralFunctions::FindAndReplace(ReadFixture("sorder.xml"), "@SCHEMA@", g.schema));

  double id = 0;
  long extra500 = 0, extra5000 = 0;
  if (const char* n = std::getenv("WYV_BENCH_LOADS")) {  // profiling: loads only
    StoreSave(g, 500, id, extra500);
    const bool floor = std::getenv("WYV_BENCH_FLOOR") != nullptr;  // the floor's loads instead
    for (int i = 0; i < std::atoi(n); ++i) floor ? FloorLoad(g, id) : StoreLoad(g, id);
    return 0;
  }
  if (const char* n = std::getenv("WYV_BENCH_SAVE")) {  // profiling: saves of n rows
    const char* k = std::getenv("WYV_BENCH_SAVES");
    for (int i = 0; i < (k ? std::atoi(k) : 1); ++i) StoreSave(g, std::atoi(n), id, extra500);
    return 0;
  }
  StoreSave(g, 50, id, extra500);  // warm up
  FloorSave(g, 50);
  // The loads read a transaction of 500 rows.
  StoreSave(g, 500, id, extra500);
  const auto [load500, floorLoad] =
      MedianInTurns(21, [&] { return StoreLoad(g, id); }, [&] { return FloorLoad(g, id); });
  // The growth compares the store with itself: its two sizes are saved in
  // turns, before the floor's many savepoints leave their rows to be checked
  // by whoever writes the table next. Medians: the best of a few short runs
  // would be luckier than the best of as many long ones.
  const auto [save500, save5000] = MedianInTurns(
      5, [&] { return StoreSave(g, 500, id, extra500); }, [&] { return StoreSave(g, 5000, id, extra5000); });
  const auto [floor500, floor5000] =
      MedianInTurns(3, [&] { return FloorSave(g, 500); }, [&] { return FloorSave(g, 5000); });

  std::printf("save 500 rows: store %.1f ms, floor %.1f ms, ratio %.2f (limit 1.5)\n", save500 * 1e3,
              floor500 * 1e3, save500 / floor500);
  std::printf("load 500 rows: store %.1f ms, floor %.1f ms, ratio %.2f (limit 1.5)\n", load500 * 1e3,
              floorLoad * 1e3, load500 / floorLoad);
  const double growth = save5000 / save500, floorGrowth = floor5000 / floor500;
  const double growthLimit = kGrowthLimit * floorGrowth / kFloorGrowth;
  std::printf("floor 5000 rows: %.1f ms, %.2f times the 500-row floor\n", floor5000 * 1e3, floorGrowth);
  std::printf("save 5000 rows: %.1f ms, %.2f times the 500-row save (limit %.2f: 11 on a floor that scales by 10)\n",
              save5000 * 1e3, growth, growthLimit);
  std::printf("heap beyond the field list after the save: %ld kB at 500 rows, %ld kB at 5000 rows\n",
              extra500, extra5000);
  wyvtest::SampleRows(g.db, "set client_min_messages = warning; drop schema " + g.schema + " cascade");
  bool ok = save500 / floor500 <= 1.5 && load500 / floorLoad <= 1.5 && growth <= growthLimit;
  if (!ok) std::printf("LIMIT MISSED\n");
  return ok ? 0 : 1;
}
