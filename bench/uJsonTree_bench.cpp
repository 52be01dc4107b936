// The answer serializer against Boost.JSON's on the same rows, in one run:
// a view answer of many thousand row objects with escaped text.
#include "common/uJsonTree.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <string>

namespace {

constexpr int kRows = 20000;

wyv::JsonPtr OurRows() {
  auto rows = wyv::JsonNode::MakeArray();
  rows->Reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    auto r = wyv::JsonNode::MakeObject();
    r->AddNumber("id", std::to_string(i));
    r->AddString("name", "Customer \"" + std::to_string(i) + "\"");
    r->AddString("city", "K\xc3\xb6ln");
    r->AddNumber("amount", "1234.50");
    rows->Append(r);
  }
  auto root = wyv::JsonNode::MakeObject();
  root->Add("row", rows);
  return root;
}

boost::json::value BoostRows() {
  boost::json::array rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i)
    rows.push_back(boost::json::object{{"id", i},
                                       {"name", "Customer \"" + std::to_string(i) + "\""},
                                       {"city", "K\xc3\xb6ln"},
                                       {"amount", 1234.50}});
  return boost::json::object{{"row", rows}};
}

void BM_JsonTreeSerialize(benchmark::State& state) {
  auto root = OurRows();
  for (auto _ : state) {
    std::string out = root->ToString();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_JsonTreeSerialize);

void BM_BoostJsonSerialize(benchmark::State& state) {
  auto root = BoostRows();
  for (auto _ : state) {
    std::string out = boost::json::serialize(root);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BoostJsonSerialize);

void BM_JsonTreeParse(benchmark::State& state) {
  std::string text = OurRows()->ToString();
  for (auto _ : state) benchmark::DoNotOptimize(wyv::JsonNode::Parse(text));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_JsonTreeParse);

}  // namespace

