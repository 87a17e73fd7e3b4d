// Asset lookups as the web view makes them, against a plain sorted-vector search
// over the same keys (the baseline). Prints the ratio of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace {

std::vector<std::string> request_paths() {
  std::vector<std::string> paths;
  for (const auto& asset : bm::app::shell::embedded_assets().assets) paths.emplace_back(asset.key);
  paths.emplace_back("/");
  paths.emplace_back("/no/such/file.js");
  return paths;
}

void BM_ServeAsset(benchmark::State& state) {
  const auto& table = bm::app::shell::embedded_assets();
  auto paths = request_paths();
  for (auto _ : state)
    for (const auto& p : paths) benchmark::DoNotOptimize(bm::app::shell::serve_asset(table, p));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}

void BM_SortedSearchBaseline(benchmark::State& state) {
  auto paths = request_paths();
  std::vector<std::string> keys(paths.begin(), paths.end() - 2);
  std::sort(keys.begin(), keys.end());
  for (auto _ : state)
    for (const auto& p : paths) benchmark::DoNotOptimize(std::binary_search(keys.begin(), keys.end(), p));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}

BENCHMARK(BM_ServeAsset);
BENCHMARK(BM_SortedSearchBaseline);

}  // namespace

BENCHMARK_MAIN();
