// get_app_state of a real GTK program (gtk3-widget-factory on a private accessibility bus
// and Xvfb) against a plain pyatspi walk of the same program that reads the same fields
// of every object. Prints the ratio of the walk's time to the tool's; asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "computer/app_tools.h"
#include "computer/atspi_nodes.h"
#include "ratio_reporter.h"
#include "support/a11y_session.h"

namespace {

bm::computer::AppToolState* g_state = nullptr;
FILE* g_walk_in = nullptr;
FILE* g_walk_out = nullptr;

void BM_GetAppState(benchmark::State& state) {
  for (auto _ : state) {
    // from 1 renders the whole reading every time instead of answering "nothing changed"
    auto reply = bm::computer::call_app_tool(*g_state, "get_app_state", bm::Json{{"app", "gtk3-widget-factory"}, {"from", 1}});
    if (reply.error) state.SkipWithError(reply.text.c_str());
    benchmark::DoNotOptimize(reply.text.data());
  }
}

void BM_PyatspiWalk(benchmark::State& state) {
  char line[64];
  for (auto _ : state) {
    std::fputs("walk\n", g_walk_in);
    std::fflush(g_walk_in);
    if (!std::fgets(line, sizeof line, g_walk_out)) state.SkipWithError("the pyatspi walker ended");
  }
}

BENCHMARK(BM_GetAppState)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PyatspiWalk)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("BM_SOURCE_DIR", BM_SOURCE_ROOT, 0);
  auto home = std::filesystem::temp_directory_path() / fmt::format("bm-bench-appstate-{}", ::getpid());
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("BRINDLEMOR_HOME", (home / ".brindlemor").c_str(), 1);
  bm::testing::AccessibilitySession session;
  session.start_program({"gtk3-widget-factory"});
  for (int i = 0; i < 300; ++i) {
    auto attached = bm::computer::attach_app("gtk3-widget-factory");
    if (attached && !bm::computer::app_children(*attached).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  bm::computer::AppToolState state;
  g_state = &state;
  int to_walker[2], from_walker[2];
  if (::pipe(to_walker) != 0 || ::pipe(from_walker) != 0) return 1;
  pid_t walker = ::fork();
  if (walker == 0) {
    ::dup2(to_walker[0], 0);
    ::dup2(from_walker[1], 1);
    ::close(to_walker[1]);
    ::close(from_walker[0]);
    std::string script = std::string(BM_SOURCE_ROOT) + "/bench/pyatspi_walk.py";
    ::execl("/usr/bin/python3", "python3", script.c_str(), "gtk3-widget-factory", nullptr);
    ::_exit(127);
  }
  ::close(to_walker[0]);
  ::close(from_walker[1]);
  g_walk_in = ::fdopen(to_walker[1], "w");
  g_walk_out = ::fdopen(from_walker[0], "r");

  benchmark::Initialize(&argc, argv);
  bm::bench::RatioReporter reporter({{"pyatspi walk / get_app_state", "BM_PyatspiWalk/min_time:3.000", "BM_GetAppState/min_time:3.000"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fclose(g_walk_in);
  std::fclose(g_walk_out);
  int status = 0;
  ::waitpid(walker, &status, 0);
  std::filesystem::remove_all(home);
  return 0;
}
