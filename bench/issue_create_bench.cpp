// Issues created per second in one hub, against the floor of writing the same number
// of small files with a plain open, write and close. Prints the ratio; asserts no time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "hub/issue_store.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

fs::path fresh_folder(const char* name) {
  fs::path root = fs::temp_directory_path() / fmt::format("bm-bench-{}-{}", name, ::getpid());
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

void BM_CreateIssue(benchmark::State& state) {
  fs::path root = fresh_folder("create");
  ::setenv("BRINDLEMOR_HOME", (root / "data").c_str(), 1);
  fs::path hub = root / "data" / "hub" / "bench-0000abcd";
  fs::create_directories(hub);
  int64_t made = 0;
  for (auto _ : state) {
    auto issue = bm::hub::create_issue(hub, fmt::format("Issue {}", made), "The board drops rows.", "Me");
    benchmark::DoNotOptimize(issue);
    ++made;
  }
  state.SetItemsProcessed(made);
  fs::remove_all(root);
}

void BM_PlainFileWriteFloor(benchmark::State& state) {
  fs::path root = fresh_folder("floor");
  std::string bytes(420, 'x');
  int64_t made = 0;
  for (auto _ : state) {
    fs::path file = root / fmt::format("{}.json", ++made);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  }
  state.SetItemsProcessed(made);
  fs::remove_all(root);
}

BENCHMARK(BM_CreateIssue)->Iterations(2000);
BENCHMARK(BM_PlainFileWriteFloor)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
  return bm::bench::run_with_ratios(
      argc, argv, {{"issue creation / plain file write", "BM_CreateIssue/iterations:2000", "BM_PlainFileWriteFloor/iterations:2000"}});
}
