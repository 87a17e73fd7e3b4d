/*
 * Runs serve_lines on a thread of the test's own process, fed through a pipe, and watches what it
 * does between requests. Upkeep hooks count their calls in atomics, because the loop's thread
 * changes them while the test's thread polls. Closing the write end ends the loop; the output is
 * read only after the join, since the string stream has no locking of its own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "server/server.h"

namespace bm::mcp {
namespace {

// The loop in this process over a real pipe, with upkeep hooks standing for the
// tool families' folder cache and workflow-run children.
TEST(ServeLines, EvictsAndReapsWhileIdleAndStillAnswersAfterwards) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::atomic<bool> cached{true};
  std::atomic<int> runs_left{2}, evictions{0}, reaps{0};
  ServerUpkeep upkeep;
  upkeep.folders_cached = [&] { return cached.load(); };
  upkeep.evict_idle_folders = [&]() -> std::size_t {
    // Returning 0 without counting makes evictions the number of real evictions, not of calls.
    if (!cached) return 0;
    cached = false;
    ++evictions;
    return 1;
  };
  upkeep.workflow_runs_running = [&] { return runs_left > 0; };
  upkeep.reap_workflow_runs = [&] {
    ++reaps;
    if (runs_left > 0) --runs_left;
  };
  // A short wait lets several idle rounds pass well within the deadline below.
  upkeep.idle_wait = std::chrono::milliseconds(10);

  std::ostringstream out;
  ServerState state;
  std::thread loop([&] { serve_lines(state, ends[0], out, upkeep); });
  // Nothing is written until everything held is let go.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls with a limit of ten seconds, so a loop that never does its upkeep fails the checks
  // instead of hanging the test.
  while ((cached || runs_left > 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(evictions, 1);
  // Each call takes off one run at most, so two runs need at least two calls.
  EXPECT_GE(reaps, 2);
  std::string request = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
  ASSERT_EQ(::write(ends[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::close(ends[1]);
  // The read end may be closed only after this, or the loop could read from a closed descriptor.
  loop.join();
  ::close(ends[0]);
  EXPECT_EQ(out.str(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// Memory goes back to the system once requests stop coming, not after each one.
TEST(ServeLines, GivesMemoryBackWhenTheInputGoesQuiet) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::atomic<int> trims{0};
  ServerUpkeep upkeep;
  upkeep.idle_trim = std::chrono::milliseconds(500);
  upkeep.release_memory = [&] { ++trims; };
  std::ostringstream out;
  ServerState state;
  std::thread loop([&] { serve_lines(state, ends[0], out, upkeep); });
  auto send = [&](int id) {
    std::string request = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"ping\"}\n";
    ASSERT_EQ(::write(ends[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  };
  // The gaps of about 10 ms stay far below the 500 ms of idle_trim, so no trim is due.
  for (int i = 1; i <= 20; ++i) {
    send(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(trims, 0) << "requests a few milliseconds apart keep the loop busy";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (trims == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(trims, 1);
  // Longer than idle_trim, so a loop that trimmed after every quiet spell would reach 2 here.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(trims, 1) << "a quiet loop that gave memory back waits without trimming again";
  send(21);
  ::close(ends[1]);
  loop.join();
  ::close(ends[0]);
  // The first and the last occurrence are the same, so the request was answered just once.
  EXPECT_EQ(out.str().find("\"id\":21"), out.str().rfind("\"id\":21"));
  EXPECT_NE(out.str().find("{\"id\":21,\"jsonrpc\":\"2.0\",\"result\":{}}\n"), std::string::npos);
}

}  // namespace
}  // namespace bm::mcp
