// Wall-clock helpers of the benchmarks that time one call at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace benchtime {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The best of n results of f, each its own seconds.
template <class F>
double Best(int n, F&& f) {
  double b = 1e9;
  for (int i = 0; i < n; ++i) b = std::min(b, f());
  return b;
}

// The median of each of two measurements, taken in turns: one lucky or
// unlucky run moves neither side.
template <class F, class G>
std::pair<double, double> MedianInTurns(int n, F&& f, G&& g) {
  std::vector<double> a, b;
  for (int i = 0; i < n; ++i) {
    a.push_back(f());
    b.push_back(g());
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
  };
  if (const char* d = std::getenv("WYV_BENCH_SPREAD")) {  // the sorted times of both sides
    std::vector<double> sa = a, sb = b;
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    for (std::size_t i = 0; i < sa.size(); ++i) std::fprintf(stderr, "%s %.3f %.3f\n", d, sa[i] * 1e3, sb[i] * 1e3);
  }
  return {median(a), median(b)};
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// The machine's load average over 1, 5 and 15 minutes ("" where the
// system does not tell).
inline std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  if (!(f >> a >> b >> c)) return "";
  return a + " " + b + " " + c;
}

// The load average at a round's start and end.
struct RoundLoad {
  std::string start, end;
};

// Rounds of several measurements taken in turns, each side once per round,
// so that a busy moment of the machine falls on every side alike: the
// figures of side k are out[k][round]; loads, when given, gets each
// round's load average at its start and end.
inline std::vector<std::vector<double>> RoundsInTurns(int rounds, const std::vector<std::function<double()>>& sides,
                                                      std::vector<RoundLoad>* loads = nullptr) {
  std::vector<std::vector<double>> out(sides.size());
  for (int r = 0; r < rounds; ++r) {
    RoundLoad load{LoadAverage(), ""};
    for (std::size_t k = 0; k < sides.size(); ++k) out[k].push_back(sides[k]());
    load.end = LoadAverage();
    if (loads) loads->push_back(std::move(load));
  }
  return out;
}

// The ratio of each round's figures (a[i] / b[i]), whose median is the
// verdict: each pair was taken side by side.
inline std::vector<double> RoundRatios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  return r;
}

// Prints every round: the seconds of each side in milliseconds, then the
// ratios of each side after the first to the first (its floor).
inline void PrintRounds(const std::vector<const char*>& names, const std::vector<std::vector<double>>& t) {
  std::printf("round");
  for (const char* n : names) std::printf("  %12s ms", n);
  for (std::size_t k = 1; k < names.size(); ++k) std::printf("  %8s/%s", names[k], names[0]);
  std::printf("\n");
  for (std::size_t r = 0; !t.empty() && r < t[0].size(); ++r) {
    std::printf("%5zu", r + 1);
    for (const auto& side : t) std::printf("  %15.3f", side[r] * 1e3);
    for (std::size_t k = 1; k < t.size(); ++k) std::printf("  %*.2f", static_cast<int>(std::strlen(names[k]) + std::strlen(names[0]) + 1), t[0][r] > 0 ? t[k][r] / t[0][r] : 0.0);
    std::printf("\n");
  }
}

}  // namespace benchtime
