// Console output of a benchmark run, followed by ratios of two runs' times per
// iteration, one line each.
#pragma once
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bm::bench {

struct TimeRatio {
  std::string label;      // printed before the value
  std::string numerator;  // run names as the console shows them
  std::string denominator;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<TimeRatio> ratios) : m_ratios(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& r : m_ratios) {
      auto a = m_times.find(r.numerator), b = m_times.find(r.denominator);
      if (a == m_times.end() || b == m_times.end() || b->second <= 0) continue;
      fmt::print("{}: {:.2f}\n", r.label, a->second / b->second);
    }
  }

 private:
  std::vector<TimeRatio> m_ratios;
  std::map<std::string, double> m_times;
};

// Runs the benchmarks the command line selects and prints the ratios after them.
inline int run_with_ratios(int argc, char** argv, std::vector<TimeRatio> ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bm::bench
