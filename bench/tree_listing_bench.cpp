// The file pane's tree listing of a 100,000-file repository (half of it committed, half
// untracked, an ignored build folder and a few hundred empty folders) against git's own
// `ls-files --cached --others --exclude-standard` on the same tree (the floor). Each
// figure is the median of five runs. Prints the ratio; asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "git/runner.h"
#include "project/tree_listing.h"
#include "ratio_reporter.h"

namespace {
namespace fs = std::filesystem;

// Builds a throwaway repository in a process-specific temporary folder and times two ways of
// listing it. main must create it before running the benchmarks, since both read g_repo, and
// removes the whole root afterwards. HOME is redirected before the first git call, which keeps the
// user's own git configuration out of the figures.
constexpr int kFiles = 100'000;
constexpr std::size_t kLimit = 1'000'000;
fs::path g_root;
fs::path g_repo;

bool git_in_repo(const bm::git::Args& args) { return bm::git::spawn_git(args, g_repo).ok; }

bool make_repository() {
  g_root = fs::temp_directory_path() / fmt::format("bm-bench-tree-{}", ::getpid());
  g_repo = g_root / "repo";
  fs::create_directories(g_root / "home");
  ::setenv("HOME", (g_root / "home").c_str(), 1);
  ::setenv("BRINDLEMOR_HOME", (g_root / "data").c_str(), 1);
  fs::create_directories(g_repo);
  if (!git_in_repo({"init", "-q", "-b", "main"})) return false;
  std::ofstream(g_repo / ".gitignore") << "build/\n";
  for (int i = 0; i < kFiles; ++i) {
    // File 12345 becomes src/m012/d06/f12345.txt. Each m folder holds 1,000 files, spread over 20
    // d folders of 50.
    fs::path file = g_repo / fmt::format("src/m{:03}/d{:02}/f{:05}.txt", i / 1000, (i / 50) % 20, i);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << i << '\n';
    // At i = 49,999 exactly the first half exists, so add -A stages that half and later files stay
    // untracked. The identity is passed on the command line because the new HOME has no git
    // configuration.
    if (i == kFiles / 2 - 1) {
      if (!git_in_repo({"add", "-A"})) return false;
      if (!git_in_repo({"-c", "user.name=B", "-c", "user.email=b@example.invalid", "commit", "-q", "-m", "half"}))
        return false;
    }
  }
  // Git does not list empty folders, so these add work only to the tree listing.
  for (int i = 0; i < 300; ++i) fs::create_directories(g_repo / fmt::format("empty/e{:03}/inner", i));
  for (int i = 0; i < 2000; ++i) {
    fs::create_directories(g_repo / "build/out");
    std::ofstream(g_repo / fmt::format("build/out/o{}.o", i)) << i;
  }
  return true;
}

void BM_TreeListing(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) n = bm::project::list_tree_entries(g_repo, kLimit).size();
  state.counters["entries"] = static_cast<double>(n);
}

void BM_GitLsFiles(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state)
    n = bm::git::spawn_git({"--no-optional-locks", "ls-files", "-z", "--cached", "--others", "--exclude-standard"},
                           g_repo)
            .stdout_text.size();
  // This is the size of the NUL-separated output, not a number of paths, so it cannot be compared
  // with the entries counter.
  state.counters["bytes"] = static_cast<double>(n);
}

BENCHMARK(BM_TreeListing)->Apply(bm::bench::median_of_five);
BENCHMARK(BM_GitLsFiles)->Apply(bm::bench::median_of_five);

}  // namespace

int main(int argc, char** argv) {
  if (!make_repository()) {
    std::fprintf(stderr, "the benchmark repository could not be made in %s\n", g_root.c_str());
    return 1;
  }
  // The names include the suffixes the library adds for repetitions and real time, so they must
  // change along with those settings.
  int code = bm::bench::run_with_median_ratios(
      argc, argv,
      {{"tree listing / git ls-files (floor)", "BM_TreeListing/repeats:5/real_time",
        "BM_GitLsFiles/repeats:5/real_time"}});
  // The error_code overload keeps a failed cleanup from throwing and losing the exit code.
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return code;
}
