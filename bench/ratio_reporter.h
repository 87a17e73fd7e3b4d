// Console output of a benchmark run, followed by ratios of two runs' times per
// iteration, one line each.
#pragma once
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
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

// Five repetitions in real time, reported by their aggregates only.
inline void median_of_five(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
}

// Keeps the median of each benchmark's repetitions under the run's name (without the
// aggregate's suffix), failed runs left out, and prints the ratios after the console output.
class MedianRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit MedianRatioReporter(std::vector<TimeRatio> ratios) : m_ratios(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
        m_times[run.run_name.str()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& r : m_ratios) {
      auto a = m_times.find(r.numerator), b = m_times.find(r.denominator);
      if (a == m_times.end() || b == m_times.end() || a->second <= 0 || b->second <= 0) continue;
      fmt::print("{}: {:.2f}\n", r.label, a->second / b->second);
    }
  }

 private:
  std::vector<TimeRatio> m_ratios;
  std::map<std::string, double> m_times;
};

// Runs the benchmarks the command line selects, five times each, and prints the ratios of
// their medians; an unknown argument ends it with 1.
inline int run_with_median_ratios(int argc, char** argv, std::vector<TimeRatio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianRatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The floor under any reading of the files: their bytes through open/read, nothing decoded.
inline std::size_t read_bytes_floor(const std::vector<std::filesystem::path>& files, std::vector<char>& buf) {
  std::size_t total = 0;
  for (const auto& path : files) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<std::size_t>(n);
    ::close(fd);
  }
  return total;
}

}  // namespace bm::bench
