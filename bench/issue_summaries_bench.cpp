// Listing the issue summaries of a hub of 10,000 issue files through the folder scan,
// with the record caches cold and warm, against a plain loop that only reads the same
// files' bytes with open/read (the floor) and a plain sequential loop that reads and
// decodes each file on one thread, and the same scan held to one thread. "Cold" is the
// first listing of a process: the record caches empty, the files in the page cache.
// "Uncached" also drops the files' pages first (posix_fadvise, these files only), for
// the floor and the listing alike. Each figure is the median of five runs. Prints the
// ratios; asserts no time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hub/cached_reads.h"
#include "hub/issue_store.h"
#include "hub/issue_summary.h"
#include "hub/listing_threads.h"
#include "hub/record_caches.h"
#include "ratio_reporter.h"

namespace {

constexpr int kIssues = 10'000;

struct Hub {
  std::filesystem::path root;
  std::filesystem::path hub;
  std::vector<std::filesystem::path> files;
};

std::string issue_text(int id) {
  return fmt::format(
      R"({{"id":{0},"title":"Issue {0}: the board/filter drops rows","body":"Steps to reproduce:\n1. open the board\n2. filter by label\nExpected the rows to stay.","status":"{1}","assignee":"claude","created":788000000.{2},"updated":788000100.5,"comments":[{{"author":"alice","text":"Seen on my machine too.","time":788000050.25}},{{"author":"bob","text":"Same here","time":788000060.0,"app":true}}],"unseen":false,"mission":{0},"labels":["bug","board"],"workStarted":788000001.0,"author":"alice"}})",
      id, id % 5 == 0 ? "done" : (id % 3 == 0 ? "doing" : "todo"), id % 10);
}

Hub& hub() {
  static Hub h = [] {
    Hub made;
    made.root = std::filesystem::temp_directory_path() / fmt::format("bm-bench-issues-{}", ::getpid());
    made.hub = made.root / "hub" / "bench-0000abcd";
    std::filesystem::create_directories(made.hub / "issues");
    // Log lines of the run stay in the bench's own folder.
    ::setenv("BRINDLEMOR_HOME", (made.root / "home").c_str(), 1);
    for (int id = 1; id <= kIssues; ++id) {
      auto path = made.hub / "issues" / fmt::format("{}.json", id);
      std::ofstream(path, std::ios::binary) << issue_text(id);
      made.files.push_back(path);
    }
    // Written back once, so that their pages can be dropped from the page cache.
    if (int fd = ::open(made.hub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
      ::syncfs(fd);
      ::close(fd);
    }
    return made;
  }();
  return h;
}

// Drops the hub's files from the page cache, so that the next read goes to the disk.
void drop_file_pages(const Hub& h) {
  for (const auto& path : h.files) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// The argument says whether the files' pages are dropped before each run.
void BM_ReadBytesFloor(benchmark::State& state) {
  const Hub& h = hub();
  std::vector<char> buf(1 << 16);
  for (auto _ : state) {
    if (state.range(0)) {
      state.PauseTiming();
      drop_file_pages(h);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(bm::bench::read_bytes_floor(h.files, buf));
  }
  state.SetItemsProcessed(state.iterations() * kIssues);
}

// What the scan saves on a cold cache: the same reads and decodes, one file after another.
void BM_SequentialSummaries(benchmark::State& state) {
  const Hub& h = hub();
  for (auto _ : state) {
    std::size_t decoded = 0;
    for (const auto& path : h.files) {
      auto bytes = bm::hub::read_file_bytes(path);
      if (bytes && bm::hub::decode_issue_summary(*bytes)) ++decoded;
    }
    if (decoded != static_cast<std::size_t>(kIssues)) state.SkipWithError("an issue was left out");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations() * kIssues);
}

// Cold listings through the scan; the first argument is the processors the scan may
// believe in (0: the machine's own), so that one worker and two can be compared on the
// same hub; the second whether the files' pages are dropped too.
void BM_IssueSummariesCold(benchmark::State& state) {
  const Hub& h = hub();
  auto processors = static_cast<std::size_t>(state.range(0));
  bm::hub::set_listing_processors_for_testing(processors ? std::optional(processors) : std::nullopt);
  for (auto _ : state) {
    state.PauseTiming();
    bm::hub::reset_hub_caches_for_testing();
    if (state.range(1)) drop_file_pages(h);
    state.ResumeTiming();
    auto listed = bm::hub::read_issues(h.hub);
    if (listed.size() != static_cast<std::size_t>(kIssues)) state.SkipWithError("an issue was left out");
    benchmark::DoNotOptimize(listed);
  }
  bm::hub::set_listing_processors_for_testing(std::nullopt);
  state.SetItemsProcessed(state.iterations() * kIssues);
}

void BM_IssueSummariesWarm(benchmark::State& state) {
  const Hub& h = hub();
  bm::hub::reset_hub_caches_for_testing();
  bm::hub::read_issues(h.hub);
  for (auto _ : state) {
    auto listed = bm::hub::read_issues(h.hub);
    if (listed.size() != static_cast<std::size_t>(kIssues)) state.SkipWithError("an issue was left out");
    benchmark::DoNotOptimize(listed);
  }
  state.SetItemsProcessed(state.iterations() * kIssues);
}

using bm::bench::median_of_five;
BENCHMARK(BM_ReadBytesFloor)->Arg(0)->Arg(1)->Apply(median_of_five);
BENCHMARK(BM_SequentialSummaries)->Apply(median_of_five);
BENCHMARK(BM_IssueSummariesCold)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Apply(median_of_five);
BENCHMARK(BM_IssueSummariesWarm)->Apply(median_of_five);

}  // namespace

int main(int argc, char** argv) {
  int code = bm::bench::run_with_median_ratios(
      argc, argv,
      {{"scan warm / floor", "BM_IssueSummariesWarm/repeats:5/real_time", "BM_ReadBytesFloor/0/repeats:5/real_time"},
       {"scan cold / floor", "BM_IssueSummariesCold/0/0/repeats:5/real_time", "BM_ReadBytesFloor/0/repeats:5/real_time"},
       {"scan uncached / floor uncached", "BM_IssueSummariesCold/0/1/repeats:5/real_time",
        "BM_ReadBytesFloor/1/repeats:5/real_time"},
       {"scan cold / plain sequential read and decode", "BM_IssueSummariesCold/0/0/repeats:5/real_time",
        "BM_SequentialSummaries/repeats:5/real_time"},
       {"scan cold / the same scan on one thread", "BM_IssueSummariesCold/0/0/repeats:5/real_time",
        "BM_IssueSummariesCold/1/0/repeats:5/real_time"}});
  std::error_code ec;
  std::filesystem::remove_all(hub().root, ec);
  return code;
}
