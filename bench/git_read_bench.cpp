// The in-process git reader against starting git for the same questions on one
// repository: HEAD, a ref, a config value and the worktree list. Prints the ratio of
// git's time to the reader's per question; asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "git/reader_entry.h"
#include "git/runner.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using bm::git::Args;

struct Question {
  const char* name;
  Args args;
};

const Question kQuestions[] = {
    {"Head", {"rev-parse", "HEAD"}},
    {"Ref", {"rev-parse", "-q", "--verify", "refs/heads/main"}},
    {"ConfigValue", {"config", "--get", "user.name"}},
    {"WorktreeList", {"worktree", "list", "--porcelain"}},
};

fs::path g_repo;

bool setup_repository() {
  fs::path root = fs::temp_directory_path() / fmt::format("bm-bench-gitread-{}", ::getpid());
  fs::remove_all(root);
  fs::create_directories(root / "home");
  // Keep the user's own home and data folder out of it.
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("BRINDLEMOR_HOME", (root / "data").c_str(), 1);
  g_repo = root / "repo";
  fs::create_directories(g_repo);
  for (const Args& args :
       {Args{"init", "-q", "-b", "main"}, Args{"config", "user.name", "Bench"},
        Args{"config", "user.email", "bench@example.invalid"}, Args{"commit", "-q", "--allow-empty", "-m", "first"},
        Args{"worktree", "add", "-q", "-b", "side", (root / "side").string()}}) {
    if (!bm::git::spawn_git(args, g_repo).ok) return false;
  }
  return true;
}

void BM_InProcess(benchmark::State& state, const Args& args) {
  if (!bm::git::read_git_in_process(args, g_repo)) {
    state.SkipWithError("the reader did not answer");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bm::git::read_git_in_process(args, g_repo));
}

void BM_Spawn(benchmark::State& state, const Args& args) {
  for (auto _ : state) benchmark::DoNotOptimize(bm::git::spawn_git(args, g_repo));
}

}  // namespace

int main(int argc, char** argv) {
  if (!setup_repository()) {
    fmt::print(stderr, "could not set up the benchmark repository\n");
    return 1;
  }
  std::vector<bm::bench::TimeRatio> ratios;
  for (const auto& q : kQuestions) {
    std::string reader = fmt::format("BM_InProcess/{}", q.name), git = fmt::format("BM_Spawn/{}", q.name);
    benchmark::RegisterBenchmark(reader.c_str(), BM_InProcess, q.args);
    benchmark::RegisterBenchmark(git.c_str(), BM_Spawn, q.args);
    ratios.push_back({fmt::format("{}: git / in-process", q.name), git, reader});
  }
  int result = bm::bench::run_with_ratios(argc, argv, std::move(ratios));
  fs::remove_all(g_repo.parent_path());
  return result;
}
