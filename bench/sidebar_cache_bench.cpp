// The window's repeated asks for sidebar listings: 50 projects with 200 missions each,
// eight askers at once, each asking for every project once per round (each starting at
// another project). Three ways: every ask builds its listing (the uncached listing, with
// the inner record caches warm); every ask goes through the kept listings; and the same
// after a hub change announced for every project before each round, so the askers of a
// project share its one build. Each figure is the median of five runs. Prints the ratios
// against the uncached listing; asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hub/hub_folders.h"
#include "project/shared_reads.h"
#include "project/sidebar_listing.h"
#include "project/tree_cache.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 50;
constexpr int kMissions = 200;
constexpr int kAskers = 8;

struct Setup {
  fs::path root;
  fs::path data;
  std::vector<fs::path> hubs;
  std::vector<fs::path> workflows;
};

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string mission_text(int id) {
  // Most missions are merged long ago; a tenth are still open, without a worktree.
  std::string_view status = id % 10 == 0 ? "running" : (id % 10 == 5 ? "planning" : "merged");
  return fmt::format(
      R"({{"id":{0},"title":"Mission {0}: keep the board filter","goal":"Keep the rows when the board is filtered by label; add a test.","status":"{1}","agent":"claude","created":788000000.5,"updated":788000{0:03}.25,"issue":{0}}})",
      id, status);
}

Setup& setup() {
  static Setup made = [] {
    Setup s;
    s.root = fs::temp_directory_path() / fmt::format("bm-bench-sidebar-cache-{}", ::getpid());
    fs::remove_all(s.root);
    s.data = s.root / "home";
    ::setenv("BRINDLEMOR_HOME", s.data.c_str(), 1);
    ::setenv("HOME", (s.root / "user").c_str(), 1);
    for (int p = 0; p < kProjects; ++p) {
      fs::path folder = s.root / "projects" / fmt::format("shop-{:02}", p);
      fs::create_directories(folder);
      fs::path hub = s.data / "hubs" / fmt::format("shop-{:02}", p);
      if (!bm::hub::create_hub_folder(hub, folder)) std::abort();
      for (int id = 1; id <= kMissions; ++id) write(hub / "missions" / fmt::format("{}.json", id), mission_text(id));
      write(hub / "docs" / "Plan.md", "# Plan\n\nNotes of the plan.\n");
      fs::path workflows = s.data / "workflows" / fmt::format("shop-{:02}", p);
      fs::create_directories(workflows);
      s.hubs.push_back(hub);
      s.workflows.push_back(workflows);
    }
    return s;
  }();
  return made;
}

// The open missions of every project, as each asker sees them.
constexpr std::size_t kShown = static_cast<std::size_t>(kProjects) * (kMissions / 5);

// One round: every asker asks for every project; gives whether every answer was whole.
template <typename Ask>
bool round_of_askers(const Setup& s, Ask&& ask) {
  std::atomic<bool> whole{true};
  std::vector<std::thread> askers;
  for (int a = 0; a < kAskers; ++a)
    askers.emplace_back([&, a] {
      std::size_t shown = 0;
      for (int n = 0; n < kProjects; ++n) {
        int p = (n + a * (kProjects / kAskers)) % kProjects;
        bm::project::ProjectSidebarListing listing = ask(s.hubs[p], s.workflows[p]);
        if (listing.missed) whole = false;
        shown += listing.missions.size();
      }
      if (shown != kShown) whole = false;
    });
  for (auto& asker : askers) asker.join();
  return whole;
}

void BM_UncachedListing(benchmark::State& state) {
  const Setup& s = setup();
  auto build = [&](const fs::path& hub, const fs::path& workflows) {
    return bm::project::build_sidebar_listing(hub, workflows, s.data);
  };
  round_of_askers(s, build);  // the inner record caches warm, as in a running window
  for (auto _ : state)
    if (!round_of_askers(s, build)) state.SkipWithError("an answer left something out");
}

void BM_CachedListing(benchmark::State& state) {
  const Setup& s = setup();
  auto ask = [&](const fs::path& hub, const fs::path& workflows) {
    return bm::project::cached_sidebar_listing(hub, workflows, s.data);
  };
  round_of_askers(s, ask);
  for (auto _ : state)
    if (!round_of_askers(s, ask)) state.SkipWithError("an answer left something out");
}

void BM_CachedListingAfterChange(benchmark::State& state) {
  const Setup& s = setup();
  auto ask = [&](const fs::path& hub, const fs::path& workflows) {
    return bm::project::cached_sidebar_listing(hub, workflows, s.data);
  };
  round_of_askers(s, ask);
  std::uint64_t builds = 0, rounds = 0;
  for (auto _ : state) {
    for (const auto& hub : s.hubs) bm::project::bump_change_token(hub, {"missions"});
    std::uint64_t before = bm::project::sidebar_listing_builds();
    if (!round_of_askers(s, ask)) state.SkipWithError("an answer left something out");
    builds += bm::project::sidebar_listing_builds() - before;
    ++rounds;
  }
  // One build per project and round when the askers share them.
  state.counters["builds/round"] = rounds ? static_cast<double>(builds) / static_cast<double>(rounds) : 0;
}

using bm::bench::median_of_five;
BENCHMARK(BM_UncachedListing)->Apply(median_of_five);
BENCHMARK(BM_CachedListing)->Apply(median_of_five);
BENCHMARK(BM_CachedListingAfterChange)->Apply(median_of_five);

}  // namespace

int main(int argc, char** argv) {
  setup();
  int code = bm::bench::run_with_median_ratios(
      argc, argv,
      {{"sidebar listing, 8 askers, cached / uncached", "BM_CachedListing/repeats:5/real_time",
        "BM_UncachedListing/repeats:5/real_time"},
       {"sidebar listing, 8 askers, cached after a change / uncached",
        "BM_CachedListingAfterChange/repeats:5/real_time", "BM_UncachedListing/repeats:5/real_time"}});
  fs::remove_all(setup().root);
  return code;
}
