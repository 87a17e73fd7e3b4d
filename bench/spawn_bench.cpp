// Starting /bin/true and reaping it from a parent holding 50, 500 and 2,000 MB of touched
// memory: the core's child start (posix_spawn) against fork + exec, whose cost grows with
// the page tables it copies. Each figure is the median of five runs. Prints the ratios;
// asserts nothing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ratio_reporter.h"
#include "reliability/process.h"

namespace {

// The parent's size for the current run: the memory is written, so every page is mapped.
struct Ballast {
  std::size_t megabytes = 0;
  std::unique_ptr<char[]> bytes;
};
Ballast& ballast_of(std::size_t megabytes) {
  static Ballast held;
  if (held.megabytes != megabytes) {
    held.bytes.reset();
    held.bytes.reset(new char[megabytes << 20]);
    std::memset(held.bytes.get(), 1, megabytes << 20);
    held.megabytes = megabytes;
  }
  return held;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void BM_Spawn(benchmark::State& state) {
  benchmark::DoNotOptimize(ballast_of(static_cast<std::size_t>(state.range(0))).bytes.get());
  bm::reliability::ChildCommand command;
  command.program = "/bin/true";
  command.stdout_mode = command.stderr_mode = bm::reliability::ChildCommand::Output::null;
  for (auto _ : state) {
    auto child = bm::reliability::start_child(command);
    if (!child) {
      state.SkipWithError(child.error().c_str());
      return;
    }
    reap(child->pid);
  }
}

void BM_Fork(benchmark::State& state) {
  benchmark::DoNotOptimize(ballast_of(static_cast<std::size_t>(state.range(0))).bytes.get());
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execv(program, argv);
      ::_exit(127);
    }
    if (pid < 0) {
      state.SkipWithError("fork failed");
      return;
    }
    reap(pid);
  }
}

// The bigger parent last, so each size is allocated once.
BENCHMARK(BM_Spawn)->Arg(50)->Arg(500)->Arg(2000)->Apply(bm::bench::median_of_five)->Iterations(20);
BENCHMARK(BM_Fork)->Arg(50)->Arg(500)->Arg(2000)->Apply(bm::bench::median_of_five)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  std::vector<bm::bench::TimeRatio> ratios;
  for (int mb : {50, 500, 2000})
    ratios.push_back({fmt::format("fork / posix_spawn at {} MB", mb),
                      fmt::format("BM_Fork/{}/iterations:20/repeats:5/real_time", mb),
                      fmt::format("BM_Spawn/{}/iterations:20/repeats:5/real_time", mb)});
  return bm::bench::run_with_median_ratios(argc, argv, std::move(ratios));
}
