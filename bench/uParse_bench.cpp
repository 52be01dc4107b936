// Throughput of the evaluator on the view engine's hot path, measured side by
// side in one run: a prepared column expression run once per row after one
// variable changed (with its number normalisation), the same text compiled
// afresh by Evaluate each time, and a short line script, in five rounds
// taken in turns. Prints every round, the median rates, their ratio and the
// floor each must reach on one core.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "expr/UParse.h"
#include "uBenchTiming.h"

namespace {

// 10 operators over 3 variables.
const char* const kExpr = "(a + b * 2 - c / 4) * 3 + a - b > 10 & c < 100";

template <class F>
double Rate(F&& f, int n) {
  for (int i = 0; i < n / 10; ++i) f(i);  // warm up
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f(i);
  std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
  return n / s.count();
}

}  // namespace

int main() {
  TGeneralFunctions gf;
  TEVAL ev(nullptr, gf);
  int a = ev.RegisterVar("a", "n", "1");
  ev.RegisterVar("b", "n", "2.5");
  ev.RegisterVar("c", "n", "40");
  std::vector<std::string> values;
  for (int i = 0; i < 64; ++i) values.push_back(std::to_string(i) + ",234.5" + std::to_string(i % 10));
  const int h = ev.Prepare(kExpr);
  const std::string text = kExpr;
  const std::vector<std::string> script{"// running totals", "t := a + b", "u := t * c",
                                        "flag := iif(u > 100, {T}, {F})"};
  bool ok = true;
  // Five rounds, the three measurements in turns; the rates are medians.
  auto t = benchtime::RoundsInTurns(
      5, {[&] {
            return Rate(
                [&](int i) {
                  ev.SetVarValue(a, "n", values[static_cast<size_t>(i) & 63]);
                  ok &= ev.EvalPrepared(h);
                },
                600000);
          },
          [&] {
            return Rate(
                [&](int) {
                  std::string fresh = text;
                  ok &= ev.Evaluate(fresh);
                },
                200000);
          },
          [&] { return Rate([&](int) { ev.EvalExps(script); }, 60000); }});
  for (std::size_t r = 0; r < t[0].size(); ++r)
    std::printf("round %zu: prepared %.0f /s, fresh %.0f /s, script %.0f /s\n", r + 1, t[0][r], t[1][r], t[2][r]);
  const double prepared = benchtime::Median(t[0]), fresh = benchtime::Median(t[1]), lines = benchtime::Median(t[2]);
  std::printf("prepared + SetVarValue : %10.0f /s  (floor 2000000) %s\n", prepared,
              prepared >= 2e6 ? "ok" : "BELOW");
  std::printf("Evaluate of fresh text : %10.0f /s  (floor  500000) %s\n", fresh,
              fresh >= 5e5 ? "ok" : "BELOW");
  std::printf("script of 3 assignments: %10.0f /s\n", lines);
  std::printf("prepared / fresh       : %10.2f\n", prepared / fresh);
  if (!ok) std::printf("an evaluation failed: %s\n", ev.ErrorMsg.c_str());
  return ok ? 0 : 1;
}
