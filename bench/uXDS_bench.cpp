// Reading 1,000,000 rows of 5 columns from PostgreSQL: a plain libpq loop,
// TXDS unbuffered (open, next, fieldbyname on each column) and TXDS
// buffered, timed side by side in five rounds taken in turns; prints every
// round, the medians of the rounds' ratios and the memory that the buffered
// rows take at two result sizes.
//   source /tmp/wyv-x/env && build/bench/uXDS_bench [rows]
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>

#include "data/uXDS.h"
#include "testenv.h"
#include "uBenchTiming.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Query(long rows) {
  return "select g as a, g*2 as b, 'name'||g as c, (g*1.5)::numeric(12,2) as d, "
         "date '2024-01-01' + (g%300) as e from generate_series(1," + std::to_string(rows) + ") g";
}

double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Heap in use, in kB: what the buffered rows hold while the handle is open.
long HeapKb() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// The baseline: the same rows, each value copied out once.
double PlainLoop(const wyvtest::ServerEnv& e, const std::string& sql, std::size_t& bytes) {
  std::string port = std::to_string(e.port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* vals[] = {e.host.c_str(), port.c_str(), e.user.c_str(), e.password.c_str(),
                        e.database.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, vals, 0);
  auto t0 = Clock::now();
  PQsendQuery(c, sql.c_str());
  PQsetSingleRowMode(c);
  std::string v;
  while (PGresult* r = PQgetResult(c)) {
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE)
      for (int j = 0; j < 5; ++j) {
        v.assign(PQgetvalue(r, 0, j), static_cast<std::size_t>(PQgetlength(r, 0, j)));
        bytes += v.size();
      }
    PQclear(r);
  }
  double s = Seconds(t0);
  PQfinish(c);
  return s;
}

struct Handle {
  TGeneralFunctions gf;
  TConnection c;
  explicit Handle(const wyvtest::ServerEnv& e) {
    c.DbType = "postgre";
    c.Driver = "dbx";
    c.db = wyv::ConnectPostgres({e.host, std::to_string(e.port), e.user, e.password, e.database, 0, {}});
  }
};

double XdsLoop(const wyvtest::ServerEnv& e, const std::string& sql, bool buffered,
               std::size_t& bytes, long* memkb) {
  Handle h(e);
  TXDS x("bench", &h.c, &h.gf);
  const char* cols[] = {"a", "b", "c", "d", "e"};
  long before = HeapKb();
  auto t0 = Clock::now();
  if (buffered) {
    x.buffered(true);
    x.CDS.CommandText = sql;
  } else {
    x.SqlText(sql);
  }
  x.open();
  if (memkb) *memkb = HeapKb() - before;
  for (; !x.eof(); x.next())
    for (const char* col : cols) bytes += x.fieldbyname(col).value.size();
  return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  auto env = wyvtest::ReadServer("PG");
  if (!env) {
    std::fprintf(stderr, "WYV_PG_* not set: source the env of scripts/servers.sh\n");
    return 2;
  }
  long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string sql = Query(rows);
  std::size_t b0 = 0, b1 = 0, b2 = 0;
  PlainLoop(*env, Query(1000), b0);  // warm the server
  b0 = 0;
  // Five rounds, the three readers in turns; each round is printed and the
  // verdicts are the medians of the rounds' ratios to the plain loop, so
  // that a passing disturbance of the machine does not decide them.
  long mem_full = 0, mem_quarter = 0;
  auto t = benchtime::RoundsInTurns(5, {[&] { return PlainLoop(*env, sql, b0 = 0); },
                                        [&] { return XdsLoop(*env, sql, false, b1 = 0, nullptr); },
                                        [&] { return XdsLoop(*env, sql, true, b2 = 0, &mem_full); }});
  benchtime::PrintRounds({"libpq", "unbuffered", "buffered"}, t);
  const double plain = benchtime::Median(t[0]), unbuf = benchtime::Median(t[1]), buf = benchtime::Median(t[2]);
  const double unbufRatio = benchtime::Median(benchtime::RoundRatios(t[1], t[0]));
  const double bufRatio = benchtime::Median(benchtime::RoundRatios(t[2], t[0]));
  std::size_t bq = 0;
  XdsLoop(*env, Query(rows / 4), true, bq, &mem_quarter);
  std::printf("rows %ld: plain libpq %.3f s, TXDS unbuffered %.3f s (ratio %.2f, limit 1.30), "
              "TXDS buffered %.3f s (ratio %.2f, limit 2.00)\n",
              rows, plain, unbuf, unbufRatio, buf, bufRatio);
  std::printf("buffered memory: %ld kB for %ld rows, %ld kB for %ld rows (ratio %.2f, linear 4.00)\n",
              mem_full, rows, mem_quarter, rows / 4,
              mem_quarter > 0 ? static_cast<double>(mem_full) / mem_quarter : 0.0);
  std::printf("bytes read: %zu / %zu / %zu\n", b0, b1, b2);
  bool ok = unbufRatio <= 1.3 && bufRatio <= 2.0;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
