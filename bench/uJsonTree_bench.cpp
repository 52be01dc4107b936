// The answer serializer against Boost.JSON's on the same document, in one
// run: a view answer of 10,000 row objects of string cells (some escaped,
// some not ASCII), as the view writers build it. 31 rounds, each taking
// Boost.JSON and ours in turns; prints every round, and exits non-zero when
// the median of the rounds' ratios says ours is slower than Boost.JSON.
//   build/bench/uJsonTree_bench [rows]
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/uJsonTree.h"
#include "uBenchTiming.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kCols[] = {"engid", "region", "city", "amount", "note", "vxtxtlist"};

std::string Cell(int row, int col) {
  switch (col) {
    case 0: return std::to_string(row);
    case 1: return row % 2 ? "North" : "South";
    case 2: return "K\xc3\xb6ln " + std::to_string(row % 50);
    case 3: return std::to_string(row) + ".50";
    case 4: return "Customer \"" + std::to_string(row) + "\"\nsecond line";
    default: return "Name: Ann Rome";
  }
}

wyv::JsonPtr OurAnswer(int rows) {
  auto arr = wyv::JsonNode::MakeArray();
  arr->Reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    auto r = wyv::JsonNode::MakeObject();
    r->AddString("rowno", std::to_string(i + 1));
    for (int c = 0; c < 6; ++c) r->AddString(kCols[c], Cell(i, c));
    arr->Append(r);
  }
  auto root = wyv::JsonNode::MakeObject();
  root->Add("row", arr);
  return root;
}

boost::json::value BoostAnswer(int rows) {
  boost::json::array arr;
  arr.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    boost::json::object r;
    r["rowno"] = std::to_string(i + 1);
    for (int c = 0; c < 6; ++c) r[kCols[c]] = Cell(i, c);
    arr.push_back(std::move(r));
  }
  return boost::json::object{{"row", std::move(arr)}};
}

// One serialization, timed.
template <class F>
double Once(F f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  auto ours = OurAnswer(rows);
  auto theirs = BoostAnswer(rows);
  std::size_t a = 0, b = 0;
  auto t = benchtime::RoundsInTurns(31, {[&] { return Once([&] { b += boost::json::serialize(theirs).size(); }); },
                                         [&] { return Once([&] { a += ours->ToString().size(); }); }});
  benchtime::PrintRounds({"Boost.JSON", "ours"}, t);
  std::string text = ours->ToString();
  bool same = boost::json::parse(text) == theirs;
  double ratio = benchtime::Median(benchtime::RoundRatios(t[1], t[0]));
  std::printf("rows %d  answer %zu bytes  medians of 31 rounds in turns: ours %.3f ms  Boost.JSON %.3f ms  ratio %.2f "
              "(limit 1.00)  same document: %s\n",
              rows, text.size(), benchtime::Median(t[1]) * 1e3, benchtime::Median(t[0]) * 1e3, ratio, same ? "yes" : "no");
  bool ok = ratio <= 1.0 && same && a > 0 && b > 0;
  if (!ok) std::printf("FAILED\n");
  return ok ? 0 : 1;
}
