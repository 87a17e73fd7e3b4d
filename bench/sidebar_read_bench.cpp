// The sidebar's first full read of every project: 50 projects with 200 missions each,
// a few documents and workflows, and one layout file whose shared folders hold some of
// each project's documents. Measured cold (every sidebar and hub cache emptied before
// each read, the files in the page cache) and warm (the caches as the previous read left
// them), against a plain loop that only reads the same files' bytes with open/read (the
// floor). Each figure is the median of five runs. Prints the ratios; asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hub/hub_folders.h"
#include "hub/record_caches.h"
#include "project/channel_rows.h"
#include "project/listings.h"
#include "project/sidebar_folder_listing.h"
#include "project/sidebar_listing.h"
#include "project/workflow_entries.h"
#include "project/workflow_rows.h"
#include "ratio_reporter.h"
#include "system/json.h"
#include "workflow/workflow_file.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 50;
constexpr int kMissions = 200;
constexpr int kDocs = 6;
constexpr int kWorkflows = 3;

struct Project {
  fs::path hub;
  fs::path workflows;
};

struct Setup {
  fs::path root;
  fs::path data;
  std::vector<Project> projects;
  std::vector<fs::path> files;  // everything the read may open, for the floor
};

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string mission_text(int id) {
  // Most missions are merged long ago; a tenth are still open, without a worktree.
  std::string_view status = id % 10 == 0 ? "running" : (id % 10 == 5 ? "planning" : "merged");
  return fmt::format(
      R"({{"id":{0},"title":"Mission {0}: keep the board filter","goal":"Keep the rows when the board is filtered by label; add a test.","status":"{1}","agent":"claude","created":788000000.5,"updated":788000{0:03}.25,"issue":{0},"docs":["Plan"],"log":[{{"time":788000010.0,"text":"started"}},{{"time":788000020.0,"text":"tests pass"}}]}})",
      id, status);
}

Setup& setup() {
  static Setup made = [] {
    Setup s;
    s.root = fs::temp_directory_path() / fmt::format("bm-bench-sidebar-{}", ::getpid());
    fs::remove_all(s.root);
    s.data = s.root / "home";
    ::setenv("BRINDLEMOR_HOME", s.data.c_str(), 1);
    ::setenv("HOME", (s.root / "user").c_str(), 1);
    bm::Json groups = bm::Json::array(), membership = bm::Json::object(), order = bm::Json::object();
    for (int p = 0; p < kProjects; ++p) {
      fs::path folder = s.root / "projects" / fmt::format("shop-{:02}", p);
      fs::create_directories(folder);
      Project project{s.data / "hubs" / fmt::format("shop-{:02}", p), s.data / "workflows" / fmt::format("shop-{:02}", p)};
      if (!bm::hub::create_hub_folder(project.hub, folder)) std::abort();
      for (int id = 1; id <= kMissions; ++id)
        write(project.hub / "missions" / fmt::format("{}.json", id), mission_text(id));
      for (int d = 0; d < kDocs; ++d)
        write(project.hub / "docs" / fmt::format("Doc {}.md", d), fmt::format("# Doc {}\n\nNotes of the plan.\n", d));
      for (int w = 1; w <= kWorkflows; ++w) {
        bm::workflow::Workflow definition;
        definition.id = w;
        definition.name = fmt::format("nightly {}", w);
        definition.routine.kind = "none";
        if (w == 1) definition.folder = "Checks";
        fs::create_directories(project.workflows);
        if (!bm::workflow::write_workflow_file(definition, bm::workflow::workflow_file_path(project.workflows, w)))
          std::abort();
      }
      std::string key = folder.string();
      groups.push_back({{"name", "Plans"}, {"collapsed", false}, {"project", key}});
      for (int d = 0; d < kDocs / 2; ++d) membership[fmt::format("d|{}|Doc {}", key, d)] = key + "|Plans";
      order["group|" + key + "|Plans"] = {fmt::format("d|{}|Doc 2", key), fmt::format("d|{}|Doc 0", key)};
      s.projects.push_back(std::move(project));
    }
    write(s.data / "sidebar.json", bm::Json({{"groups", groups}, {"membership", membership}, {"order", order}}).dump());
    for (const auto& base : {s.data / "hubs", s.data / "workflows"})
      for (const auto& entry : fs::recursive_directory_iterator(base))
        if (entry.is_regular_file()) s.files.push_back(entry.path());
    s.files.push_back(s.data / "sidebar.json");
    return s;
  }();
  return made;
}

void empty_caches() {
  bm::project::trim_listing_caches({});
  bm::project::trim_workflow_caches({});
  bm::project::clear_unread_cache_for_testing();
  bm::project::clear_workflow_row_caches_for_testing();
  bm::project::prune_sidebar_cache({});
  bm::hub::reset_hub_caches_for_testing();
}

std::size_t read_all(const Setup& s) {
  std::size_t shown = 0;
  for (const auto& project : s.projects) {
    auto listing = bm::project::build_sidebar_listing(project.hub, project.workflows, s.data);
    shown += listing.missions.size() + listing.folders.size();
  }
  return shown;
}

void BM_ReadBytesFloor(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<char> buf(1 << 16);
  for (auto _ : state) benchmark::DoNotOptimize(bm::bench::read_bytes_floor(s.files, buf));
}

// The open missions and the one shared folder of every project.
constexpr std::size_t kShown = kProjects * (kMissions / 5 + 1);

void BM_SidebarReadCold(benchmark::State& state) {
  const Setup& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    empty_caches();
    state.ResumeTiming();
    if (read_all(s) != kShown) state.SkipWithError("the listing left something out");
  }
}

void BM_SidebarReadWarm(benchmark::State& state) {
  const Setup& s = setup();
  empty_caches();
  read_all(s);
  for (auto _ : state)
    if (read_all(s) != kShown) state.SkipWithError("the listing left something out");
}

using bm::bench::median_of_five;
BENCHMARK(BM_ReadBytesFloor)->Apply(median_of_five);
BENCHMARK(BM_SidebarReadCold)->Apply(median_of_five);
BENCHMARK(BM_SidebarReadWarm)->Apply(median_of_five);

}  // namespace

int main(int argc, char** argv) {
  setup();
  int code = bm::bench::run_with_median_ratios(
      argc, argv,
      {{"sidebar full read, cold / bytes floor", "BM_SidebarReadCold/repeats:5/real_time",
        "BM_ReadBytesFloor/repeats:5/real_time"},
       {"sidebar full read, warm / bytes floor", "BM_SidebarReadWarm/repeats:5/real_time",
        "BM_ReadBytesFloor/repeats:5/real_time"},
       {"sidebar full read, cold / warm", "BM_SidebarReadCold/repeats:5/real_time",
        "BM_SidebarReadWarm/repeats:5/real_time"}});
  fs::remove_all(setup().root);
  return code;
}
