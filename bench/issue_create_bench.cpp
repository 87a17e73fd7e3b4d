// Issues created per second in one hub that already holds 10,000 issues, against the
// floor of writing the same number of small files with a plain open, write and close into
// a folder of as many files. Prints the ratio; asserts no time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "hub/issue_store.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kHeld = 10'000;

fs::path fresh_folder(const char* name) {
  fs::path root = fs::temp_directory_path() / fmt::format("bm-bench-{}-{}", name, ::getpid());
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

void write_plain(const fs::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

// `count` issue files numbered from 1, as a board of that size holds them.
void fill_issues(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int n = 1; n <= count; ++n)
    write_plain(folder / fmt::format("{}.json", n),
                fmt::format(R"({{"id":{},"title":"Held {}","body":"","status":"todo","assignee":"","created":1,)"
                            R"("updated":1,"comments":[]}})",
                            n, n));
}

void BM_CreateIssue(benchmark::State& state) {
  fs::path root = fresh_folder("create");
  ::setenv("BRINDLEMOR_HOME", (root / "data").c_str(), 1);
  fs::path hub = root / "data" / "hub" / "bench-0000abcd";
  fill_issues(hub / "issues", kHeld);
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
  fill_issues(root, kHeld);
  std::string bytes(420, 'x');
  int64_t made = kHeld;
  for (auto _ : state) write_plain(root / fmt::format("{}.json", ++made), bytes);
  made -= kHeld;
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
