// Wall-clock helpers of the benchmarks that time one call at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>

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

// The best of each of two measurements, taken in turns, so that a busy
// moment of the machine falls on both alike.
template <class F, class G>
std::pair<double, double> BestInTurns(int n, F&& f, G&& g) {
  double a = 1e9, b = 1e9;
  for (int i = 0; i < n; ++i) {
    a = std::min(a, f());
    b = std::min(b, g());
  }
  return {a, b};
}

}  // namespace benchtime
