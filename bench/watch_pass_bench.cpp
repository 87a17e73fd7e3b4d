// One bot watch pass over a project with 20 bots whose sources did not change (a few
// issues, documents, channel messages and missions; every bot already looked once),
// against stat-ing the same source files and mind files once each (the floor: a pass
// that notices nothing changed cannot do less). Each figure is the median of five runs.
// Prints the ratio; asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bot/bot_folders.h"
#include "bot/watch_pass.h"
#include "hub/channel_post.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "ratio_reporter.h"
#include "system/json.h"

namespace {

namespace fs = std::filesystem;
using namespace bm;

// Creates a temporary hub with issues, documents, missions, channel messages and bots, then times
// repeated watch passes against plain stat calls. Everything lives in one Setup object that
// setup() builds once and both benchmarks share. Its state and clock carry over from pass to pass,
// which is what lets a pass find nothing new.
constexpr int kBots = 20;
constexpr int kIssues = 40;
constexpr int kDocs = 20;
constexpr int kMissions = 30;

struct Setup {
  fs::path root, data, hub;
  std::vector<bot::Bot> bots;
  std::vector<fs::path> files;  // what a pass's fingerprints and mind checks look at
  bot::ProjectWatchState state;
  // A made-up clock: the first pass runs at 100000 and each timed pass moves it on by one, so the
  // real time plays no part.
  double now = 100000;
};

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Setup& setup() {
  // The static local runs the lambda on the first call only. A step that reports failure aborts,
  // so no figure is taken from a half-built project.
  static Setup made = [] {
    Setup s;
    s.root = fs::temp_directory_path() / fmt::format("bm-bench-watch-{}", ::getpid());
    fs::remove_all(s.root);
    s.data = s.root / "home";
    ::setenv("BRINDLEMOR_HOME", s.data.c_str(), 1);
    ::setenv("HOME", (s.root / "user").c_str(), 1);
    fs::path folder = s.root / "projects" / "shop";
    fs::create_directories(folder);
    s.hub = hub::hub_folder_name(folder, s.data, "");
    if (!hub::create_hub_folder(s.hub, folder)) std::abort();
    for (int i = 0; i < kIssues; ++i)
      if (!hub::create_issue(s.hub, fmt::format("Issue {}", i), "The board loses its filter.", "Ann")) std::abort();
    for (int d = 0; d < kDocs; ++d) write(s.hub / "docs" / fmt::format("Doc {}.md", d), "# Notes\n\nThe plan.\n");
    for (int m = 1; m <= kMissions; ++m)
      write(s.hub / "missions" / fmt::format("{}.json", m),
            fmt::format(R"({{"id":{0},"title":"Mission {0}","status":"merged","agent":"claude","created":1.5,"updated":2.5}})", m));
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 20; ++i)
        if (!hub::post_channel_message(s.hub, fmt::format("team-{}", c), "Ann", fmt::format("message {}", i))) std::abort();
    // Each row is one bot's watch list, and an empty second entry means a single source. Twenty
    // bots over five rows give four bots per row; bots 4, 9, 14 and 19 watch both issues and docs.
    const char* sources[][2] = {{"docs", ""}, {"issues", ""}, {"channels", ""}, {"missions", "merges"}, {"issues", "docs"}};
    auto location = bot::hub_bots_location(s.hub);
    for (int b = 0; b < kBots; ++b) {
      std::string name = fmt::format("Watcher{}", b);
      if (!bot::write_bot(location, name, "Watches the shop.", "claude", false)) std::abort();
      Json list = Json::array({sources[b % 5][0]});
      if (*sources[b % 5][1]) list.push_back(sources[b % 5][1]);
      if (!bot::set_bot_watch(location, name, Json{{"sources", list}})) std::abort();
    }
    // Listed after all the watches are set, so the bots handed to the passes reflect them.
    s.bots = bot::list_bots(location);
    s.state.hub_dir = s.hub;
    s.state.data_dir = s.data;
    // This untimed pass uses up each bot's first look. It must use the same state object as the
    // timed passes, or they would start without its record.
    std::vector<bot::WakeJob> jobs;
    (void)bot::watch_pass(s.state, s.bots, std::nullopt, false, true, s.now, jobs);
    // Collected after the first pass, so files it left in these folders are counted too. Each
    // folder is added along with its direct entries, without descending further. A missing folder
    // adds just its own path, because the error_code overload yields an empty iteration instead of
    // throwing.
    for (const char* area : {"docs", "issues", "channels", "missions", "minds", "alerts"}) {
      s.files.push_back(s.hub / area);
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(s.hub / area, error)) s.files.push_back(entry.path());
    }
    return s;
  }();
  return made;
}

void BM_StatSourcesFloor(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    std::size_t seen = 0;
    struct stat st {};
    // Counting the successes and handing the sum to DoNotOptimize gives the loop a result that the
    // compiler must keep.
    for (const auto& file : s.files) seen += ::stat(file.c_str(), &st) == 0;
    benchmark::DoNotOptimize(seen);
  }
}

void BM_WatchPassUnchanged(benchmark::State& state) {
  Setup& s = setup();
  std::vector<bot::WakeJob> jobs;
  for (auto _ : state) {
    s.now += 1;
    auto results = bot::watch_pass(s.state, s.bots, std::nullopt, false, true, s.now, jobs);
    // A bot that looks does more than the unchanged case being measured, so any outcome other than
    // skipped marks the run as failed.
    for (const auto& result : results)
      if (result.outcome.kind != bot::LookKind::skipped) state.SkipWithError("a bot looked though nothing changed");
  }
}

using bm::bench::median_of_five;
BENCHMARK(BM_StatSourcesFloor)->Apply(median_of_five);
BENCHMARK(BM_WatchPassUnchanged)->Apply(median_of_five);

}  // namespace

int main(int argc, char** argv) {
  // Builds the project before any timing starts; otherwise the first benchmark to run would
  // trigger it.
  setup();
  int code = bm::bench::run_with_median_ratios(
      argc, argv,
      {{"watch pass of 20 bots, unchanged sources / stat floor", "BM_WatchPassUnchanged/repeats:5/real_time",
        "BM_StatSourcesFloor/repeats:5/real_time"}});
  fs::remove_all(setup().root);
  return code;
}
