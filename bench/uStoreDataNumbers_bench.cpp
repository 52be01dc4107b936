// Automatic numbers and the web load of the transaction store, on
// PostgreSQL and on MariaDB, against floors made of plain TXDS calls:
//   numbers: 16 connections draw 3,200 numbers through GetLastNo, each in
//            its own transaction, against the same connections running the
//            bare locking read, advance and commit on the same counter row
//            (three rounds in turns, each printed; the median of their ratios);
//   memory:  the heap of one store over 10,000 numbers;
//   web load: LoadTransForWeb of 1 header and 500 grid rows, against a
//            buffered read of the same rows (medians of 21, in turns).
// Limits: the store's rate at least 0.7 times the floor's with no number
// twice; the heap flat (under 256 kB more after 10,000 numbers than after
// 1,000); the web load at most 1.5 times its floor. Exits 1 when a limit is
// missed.
//   source /tmp/wyv-x/env && build/bench/uStoreDataNumbers_bench
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/dbtestkit.h"
#include "uBenchTiming.h"
#include "data/uDBManager.h"
#include "expr/UParse.h"
#include "metadata/uVxProvider.h"
#include "sampleapp.h"
#include "storage/uStoreData.h"
#include "structure/uStructDef.h"

namespace {

using benchtime::Best;
using benchtime::MedianInTurns;
using benchtime::Clock;
using benchtime::Seconds;
constexpr int kConnections = 16;
constexpr int kPerConnection = 200;

long HeapKb() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

std::string ReadFixture(const std::string& f) {
  return wyvtest::ReadWholeFile(std::filesystem::path(WYV_FIXTURES_DIR) / "storage" / f);
}

// One connection with its structure and store.
struct Session {
  std::unique_ptr<TDBManager> m;
  std::unique_ptr<TVxProvider> prov;
  std::unique_ptr<TStructDef> sd;
  std::unique_ptr<TStoreData> st;
};

struct Server {
  wyvtest::SampleDb db;
  std::string schema;
  std::filesystem::path lib;

  Session Open() const {
    Session s;
    s.m = dbkit::Connect(lib);
    s.m->gf->PostAutoGen = false;
    s.prov = std::make_unique<TVxProvider>(s.m.get());
    s.sd = std::make_unique<TStructDef>(
        s.prov.get(), "sorder", "", "",
        TGeneralFunctions::FindAndReplace(ReadFixture("sorder.xml"), "@SCHEMA@", schema));
    s.sd->GetField("docno")->ModeofEntry = "autogenerate";
    s.sd->HasAutoGenFields = true;
    s.st = std::make_unique<TStoreData>(s.sd.get(), "sorder");
    s.st->SubFrames.Add("3");
    s.st->SubFramesParent.Add("2");
    s.st->SetPrimaryTableName("sorder");
    s.st->UserName = "bench";
    s.st->NewTrans = true;
    return s;
  }
  void Run(const std::string& sql) const {
    wyvtest::SampleRows(db, TGeneralFunctions::FindAndReplace(sql, "S.", schema + "."));
  }
};

// 16 connections at once, each running draw kPerConnection times; answers
// the numbers per second and collects the numbers.
template <class F>
double Rate(std::vector<Session>& ss, std::vector<std::vector<std::string>>& got, F&& draw) {
  got.assign(ss.size(), {});
  std::vector<std::thread> th;
  auto t0 = Clock::now();
  for (std::size_t i = 0; i < ss.size(); ++i)
    th.emplace_back([&, i] {
      for (int k = 0; k < kPerConnection; ++k) got[i].push_back(draw(ss[i]));
    });
  for (auto& t : th) t.join();
  return static_cast<double>(ss.size() * kPerConnection) / Seconds(t0);
}

std::size_t Duplicates(const std::vector<std::vector<std::string>>& got) {
  std::set<std::string> all;
  std::size_t dup = 0;
  for (const auto& v : got)
    for (const auto& s : v) dup += !all.insert(s).second;
  return dup;
}

// The bare locking read, advance and commit.
std::string FloorDraw(Session& s, const std::string& schema) {
  const std::string name = s.m->Connection->ConnectionName;
  auto x = s.m->GetXDS();
  s.m->StartTransaction(name);
  x->buffered(true);
  x->CDS.CommandText = "select lastno from " + schema + ".sequence where sequenceid = 1 for update";
  x->open();
  const std::string last = x->fieldbyname("lastno").AsString();
  x->close();
  auto u = s.m->GetXDS();
  u->SqlText("update " + schema + ".sequence set lastno = :nx where sequenceid = 1");
  u->parambyname("nx").AsString(std::to_string(std::stoll(last) + 1));
  u->execsql();
  s.m->Commit(name);
  return last;
}

double FloorLoad(Session& s, const std::string& schema, double id) {
  auto t0 = Clock::now();
  std::size_t bytes = 0;
  for (const char* t : {"sorder", "sorderdet", "sorderbat"}) {
    auto x = s.m->GetXDS();
    x->buffered(true);
    x->CDS.CommandText = "select * from " + schema + "." + t + " where sorderid = " + RecordIdText(id);
    x->open();
    const auto cols = x->Fields();
    for (; !x->eof(); x->next())
      for (const auto& c : cols) bytes += x->fieldbyname(c.FieldName).AsString().size();
    x->close();
  }
  const double sec = Seconds(t0);
  return bytes > 0 ? sec : sec;
}


bool MeasureNumbers(const char* label, Server& sv, std::vector<Session>& ss) {
  std::vector<std::vector<std::string>> got;
  for (auto& s : ss) s.st->GetLastNo("docno", false);  // warm up
  // Three rounds, the floor and the store in turns; the verdict is the
  // median of the rounds' ratios. Duplicates are counted over every number
  // a side drew.
  std::vector<std::vector<std::string>> allStore, allFloor;
  std::vector<double> stores, floors, ratios;
  for (int round = 0; round < 3; ++round) {
    floors.push_back(Rate(ss, got, [&](Session& s) { return FloorDraw(s, sv.schema); }));
    allFloor.insert(allFloor.end(), got.begin(), got.end());
    stores.push_back(Rate(ss, got, [](Session& s) { return s.st->GetLastNo("docno", false); }));
    allStore.insert(allStore.end(), got.begin(), got.end());
    ratios.push_back(stores.back() / floors.back());
    std::printf("%s numbers round %d: floor %.0f/s, store %.0f/s, ratio %.2f\n", label, round + 1, floors.back(),
                stores.back(), ratios.back());
  }
  const double store = benchtime::Median(stores), floor = benchtime::Median(floors);
  const double ratio = benchtime::Median(ratios);
  const std::size_t dupStore = Duplicates(allStore);
  const std::size_t dupFloor = Duplicates(allFloor);

  // The heap of one store over many numbers.
  Session& one = ss[0];
  for (int k = 0; k < 1000; ++k) one.st->GetLastNo("docno", false);
  const long heap1000 = HeapKb();
  for (int k = 0; k < 9000; ++k) one.st->GetLastNo("docno", false);
  const long heap10000 = HeapKb();

  std::printf("%s numbers, medians: store %.0f/s, floor %.0f/s, ratio %.2f (limit 0.7); duplicates %zu (floor %zu)\n",
              label, store, floor, ratio, dupStore, dupFloor);
  std::printf("%s heap: %ld kB after 1,000 numbers, %ld kB after 10,000 (limit +256 kB)\n", label, heap1000,
              heap10000);
  return ratio >= 0.7 && dupStore == 0 && heap10000 - heap1000 < 256;
}

bool MeasureWeb(const char* label, Session& one, const std::string& schema) {
  // The web load of 1 header and 500 grid rows.
  auto w = std::make_unique<TStoreData>(one.sd.get(), "sorder");
  w->SubFrames.Add("3");
  w->SubFramesParent.Add("2");
  w->SetPrimaryTableName("sorder");
  w->UserName = "bench";
  w->NewTrans = true;
  w->SubmitValue("docno", 1, "D1", "", 0, 0, 0);
  w->SubmitValue("orderdate", 1, "26/12/2026", "", 0, 0, 0);
  for (int r = 1; r <= 500; ++r) {
    w->SubmitValue("item", r, "I" + std::to_string(r % 97), "", 0, 0, 0);
    w->SubmitValue("qty", r, std::to_string(r % 13 + 1), "", 0, 0, 0);
    w->SubmitValue("rate", r, "12.50", "", 0, 0, 0);
    w->SubmitValue("amount", r, "1234.50", "", 0, 0, 0);
  }
  const std::string name = one.m->Connection->ConnectionName;
  one.m->StartTransaction(name);
  w->StoreTrans();
  one.m->Commit(name);
  const double id = w->LastSavedRecordId;
  TEVAL parser(one.prov.get(), *one.m->gf);
  const char* only = std::getenv("WYV_BENCH_WEBLOADS");  // profiling: web loads only
  auto webLoad = [&] {
    auto l = std::make_unique<TStoreData>(one.sd.get(), "sorder");
    l->SubFrames.Add("3");
    l->SubFramesParent.Add("2");
    l->SetPrimaryTableName("sorder");
    l->Parser = &parser;
    auto t0 = Clock::now();
    l->LoadTransForWeb(id);
    return Seconds(t0);
  };
  if (only) {
    Best(std::atoi(only), webLoad);
    return true;
  }
  const auto [web, webFloor] = MedianInTurns(21, webLoad, [&] { return FloorLoad(one, schema, id); });
  // For comparison: the store's own load of the same transaction.
  const double plain = Best(20, [&] {
    auto l = std::make_unique<TStoreData>(one.sd.get(), "sorder");
    l->SubFrames.Add("3");
    l->SubFramesParent.Add("2");
    l->SetPrimaryTableName("sorder");
    auto t0 = Clock::now();
    l->LoadTrans(id);
    return Seconds(t0);
  });

  std::printf("%s web load 500 rows: store %.1f ms, floor %.1f ms, ratio %.2f (limit 1.5); LoadTrans %.1f ms\n",
              label, web * 1e3, webFloor * 1e3, web / webFloor, plain * 1e3);
  return web / webFloor <= 1.5;
}

}  // namespace

int main() {
  bool ok = true, any = false;
  for (const char* kind : {"PG", "MY"}) {
    auto env = wyvtest::ReadServer(kind);
    if (!env) continue;
    any = true;
    const bool pg = std::string(kind) == "PG";
    Server sv;
    sv.db = pg ? wyvtest::LoadSamplePg(*env, "storage") : wyvtest::LoadSampleMy(*env, "storage");
    sv.schema = "stnum" + std::to_string(::getpid());
    wyvtest::SampleRows(sv.db, TGeneralFunctions::FindAndReplace(
                                   ReadFixture(pg ? "tables_pg.sql" : "tables_mariadb.sql"), "@S@", sv.schema));
    sv.lib = dbkit::LibDir(sv.db, "-numbersbench");
    const char* label = pg ? "PostgreSQL" : "MariaDB";
    sv.Run("create table S.sequence (sequenceid numeric(16), prefix varchar(40), transtype varchar(40), "
           "fieldname varchar(40), activesequence varchar(1), description varchar(60), prefixfield varchar(40), "
           "lastno integer, noofdigits integer, constraint sequence_key unique (transtype, fieldname, prefix))");
    sv.Run("create table S.usersequence (transtype varchar(40), fieldname varchar(40), uname varchar(40), "
           "prefix varchar(40))");
    sv.Run("insert into S.sequence values (1, 'inv/', 'sorder', 'docno', 'T', '', '', 1, 5)");
    std::vector<Session> ss;
    for (int i = 0; i < kConnections; ++i) ss.push_back(sv.Open());
    if (!std::getenv("WYV_BENCH_WEBLOADS")) ok = MeasureNumbers(label, sv, ss) && ok;
    ok = MeasureWeb(label, ss[0], sv.schema) && ok;
    wyvtest::SampleRows(sv.db, pg ? "set client_min_messages = warning; drop schema " + sv.schema + " cascade"
                                  : "drop database " + sv.schema);
  }
  if (!any) std::printf("no server started (scripts/servers.sh); nothing measured\n");
  if (!ok) std::printf("LIMIT MISSED\n");
  return ok ? 0 : 1;
}
