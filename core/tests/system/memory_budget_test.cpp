/*
 * Checks the guard that ends a heavy process when the app holds too much memory, and the cap,
 * process and census functions around it. The Guard fixture feeds one guard step from its own
 * fields: a test sets the machine and the app's processes, calls tick and reads what was ended or
 * logged. The step looks at the machine first, then at the app's total, and then picks a victim.
 * The process and census tests use real forked children, which they must end and reap themselves.
 */
#include "system/memory_budget.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::uint64_t MiB = 1'048'576;
constexpr std::uint64_t GiB = 1'073'741'824;

TEST(MemoryGuardCap, EnvironmentCapOrEightyPercent) {
  constexpr std::uint64_t physical = 16 * GiB;
  {
    testing::ScopedEnv unset{"BM_MEMORY_GUARD_CAP_MB", nullptr};
    // The division comes before the multiplication, in whole numbers: 17,179,869,184 / 100 =
    // 171,798,691, times 80 is 13,743,895,280. That is also why 99 bytes give 0.
    EXPECT_EQ(memory_guard_cap(physical), 13'743'895'280u);
    EXPECT_EQ(memory_guard_cap(99), 0u);
  }
  struct Case {
    const char* value;
    std::uint64_t cap;
  };
  // The value is in units of 1,048,576 bytes; spaces around it and a plus sign are accepted. Zero,
  // a negative number, a word and an empty value fall back to the 80 percent.
  for (const auto& c : std::vector<Case>{{" 4096 ", 4'294'967'296},
                                         {"+1", MiB},
                                         {"0", 13'743'895'280},
                                         {"abc", 13'743'895'280},
                                         {"-5", 13'743'895'280},
                                         {"", 13'743'895'280}}) {
    testing::ScopedEnv set{"BM_MEMORY_GUARD_CAP_MB", c.value};
    EXPECT_EQ(memory_guard_cap(physical), c.cap) << "'" << c.value << "'";
  }
}

TEST(ProtectedNames, CompanionAndWebViewProcesses) {
  EXPECT_TRUE(is_protected_process_name("brindlemor-zor"));
  EXPECT_TRUE(is_protected_process_name("Brindlemor-ZOR host"));
  EXPECT_TRUE(is_protected_process_name("com.apple.WebKit.WebContent"));
  EXPECT_FALSE(is_protected_process_name("brindlemor"));
  EXPECT_FALSE(is_protected_process_name("cargo"));
  EXPECT_FALSE(is_protected_process_name("com.apple.webkit"));
}

// A guard step over a machine and an app census the test sets.
struct Guard : ::testing::Test {
  testing::TempDir data{"bm-guard"};
  testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  // Unset, so that a value in the caller's environment can't shift the 80 percent cap the cases
  // count on.
  testing::ScopedEnv cap{"BM_MEMORY_GUARD_CAP_MB", nullptr};
  MemoryInfo machine{16 * GiB, 15 * GiB, "normal", 0};  // load over the 12.8 GiB cap
  AppMemoryCensus census;
  std::map<std::int32_t, std::string> names;
  std::vector<std::int32_t> ended;
  // What terminate reports; false plays a victim that survives.
  bool can_end = true;
  int census_reads = 0;

  // The services read the fixture's fields when called, so a test may change them between two
  // ticks. Pid 100 stands for the guard's own process, and a pid without an entry in names gets an
  // empty name.
  std::optional<GuardAction> tick() {
    GuardServices services;
    services.snapshot = [this] { return machine; };
    services.census = [this] {
      ++census_reads;
      return census;
    };
    services.process_name = [this](std::int32_t pid) { return names.contains(pid) ? names[pid] : std::string(); };
    services.terminate = [this](std::int32_t pid, std::chrono::milliseconds grace) {
      EXPECT_EQ(grace, std::chrono::milliseconds(1500));
      // Recorded before the result is known, so ended lists attempts, including failed ones.
      ended.push_back(pid);
      return can_end;
    };
    services.own_pid = 100;
    return memory_guard_tick(services);
  }
  void app(std::vector<std::pair<std::int32_t, std::uint64_t>> processes) {
    census.processes = std::move(processes);
    census.app_total = 0;
    for (const auto& [_, rss] : census.processes) census.app_total += rss;
  }
};

TEST_F(Guard, AMachineWithRoomIsLeftAlone) {
  machine.used = 4 * GiB;
  machine.swap_used = GiB;  // 4 + 3 x 1 = 7 GiB, below the cap
  app({{200, 14 * GiB}});
  names[200] = "cargo";
  // The app's 14 GiB alone would pass the cap, so it is the machine's load that stops the step,
  // before the costlier census is read.
  EXPECT_EQ(tick(), std::nullopt);
  EXPECT_EQ(census_reads, 0);

  machine.swap_used = 3 * GiB;  // 4 + 9 = 13 GiB: over the cap
  EXPECT_TRUE(tick().has_value());
  EXPECT_EQ(ended, std::vector<std::int32_t>{200});
}

TEST_F(Guard, CriticalPressureLooksAtTheAppEvenBelowTheCap) {
  machine.used = GiB;
  machine.pressure = "critical";
  // Critical pressure skips the machine's load check only; the app's 13 GiB must still pass the
  // 12.8 GiB cap.
  app({{200, 13 * GiB}});
  names[200] = "node";
  auto action = tick();
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(*action, (GuardAction{"node", 13 * GiB, 13 * GiB, 200}));
}

TEST_F(Guard, AnAppBelowTheCapKeepsItsProcesses) {
  app({{200, 12 * GiB}});
  EXPECT_EQ(tick(), std::nullopt);
  EXPECT_EQ(census_reads, 1);
  EXPECT_TRUE(ended.empty());
}

TEST_F(Guard, EndsTheHeaviestForeignProcessAndExplainsWhy) {
  app({{100, 5 * GiB}, {1, 4 * GiB}, {300, 2 * GiB}, {301, 2 * GiB}, {302, 3 * GiB}, {303, 512 * MiB}});
  names = {{100, "brindlemor"}, {1, "init"}, {300, "rustc"}, {301, "cargo"}, {302, "brindlemor-zor"}, {303, "sh"}};
  testing::LogSince log;
  auto action = tick();
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(action->pid, 301) << "own pid, pid 1 and the companion are spared; of equal sizes the later wins";
  EXPECT_EQ(action->name, "cargo");
  EXPECT_EQ(action->app_total, census.app_total);
  // The sizes add up to 16.5 GiB, or 16,896 MB of 1,048,576 bytes, and the cap of 13,107.2 MB is
  // cut to 13107. The list shows the five largest, protected ones included, so sh is missing;
  // equal sizes keep their census order, although the later one is the victim.
  EXPECT_TRUE(log.has(
      "memory: guard: the app's processes held 16896 MB of 16384 MB physical (cap 13107 MB, pressure normal, "
      "compressed 0 MB, detached 0 MB in 0 process(es)); ended cargo (pid 301, 2048 MB); heaviest: brindlemor 100 "
      "5120 MB, init 1 4096 MB, brindlemor-zor 302 3072 MB, rustc 300 2048 MB, cargo 301 2048 MB\n"))
      << log.text();
}

TEST_F(Guard, AShortCensusListsWhatItHas) {
  app({{200, 6 * GiB}, {201, 4 * GiB}, {202, 4 * GiB}});
  names = {{200, "a"}, {201, "b"}, {202, "c"}};
  can_end = false;
  testing::LogSince log;
  EXPECT_EQ(tick(), std::nullopt) << "nothing is returned when the victim survives";
  EXPECT_TRUE(log.has("; could not end a (pid 200, 6144 MB); heaviest: a 200 6144 MB, b 201 4096 MB, c 202 4096 MB\n"))
      << log.text();
}

TEST_F(Guard, ProcessesBelowOneGibibyteAreNeverEnded) {
  std::vector<std::pair<std::int32_t, std::uint64_t>> small;
  // Thirty of these come to almost 30 GiB, far over the cap, yet none is large enough to be a
  // victim, and the step logs nothing.
  for (std::int32_t pid = 200; pid < 230; ++pid) small.emplace_back(pid, GiB - 1);
  app(small);
  testing::LogSince log;
  EXPECT_EQ(tick(), std::nullopt);
  EXPECT_TRUE(ended.empty());
  EXPECT_FALSE(log.has("guard:"));
}

TEST_F(Guard, AnUnreadableMachineStillHonoursTheEnvironmentCap) {
  // With all sizes at zero the load can't pass a cap, yet the app must still be measured against
  // the 2 GiB from the environment. Without that variable the cap is 80 percent of 0.
  machine = MemoryInfo{};
  testing::ScopedEnv set{"BM_MEMORY_GUARD_CAP_MB", "2048"};
  app({{200, 3 * GiB}});
  names[200] = "java";
  EXPECT_TRUE(tick().has_value());
  testing::ScopedEnv unset{"BM_MEMORY_GUARD_CAP_MB", nullptr};
  EXPECT_EQ(tick(), std::nullopt) << "a cap of 0 never triggers";
}

// A child that sleeps, optionally deaf to SIGTERM.
pid_t spawn_sleeper(bool ignore_term) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (ignore_term) ::signal(SIGTERM, SIG_IGN);
    // pause returns after a handled signal, so the loop keeps the child from ever returning into
    // the test program.
    for (;;) ::pause();
  }
  return pid;
}

// Blocks until the child has ended, so it must be signalled first.
void reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(TerminateProcess, EndsAChildPolitelyOrByForce) {
  pid_t polite = spawn_sleeper(false);
  ASSERT_GT(polite, 0);
  EXPECT_TRUE(process_alive(polite));
  EXPECT_TRUE(terminate_process(polite, std::chrono::milliseconds(1500)));
  EXPECT_FALSE(process_alive(polite)) << "an unreaped child is a zombie, which counts as gone";
  reap(polite);

  pid_t deaf = spawn_sleeper(true);
  ASSERT_GT(deaf, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it install its handler
  EXPECT_TRUE(terminate_process(deaf, std::chrono::milliseconds(200)));
  int status = 0;
  // Waits here instead of calling reap because the status is needed: SIGKILL as the ending signal
  // proves that the ignored SIGTERM was followed by force once the 200 ms had passed.
  ASSERT_EQ(::waitpid(deaf, &status, 0), deaf);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(TerminateProcess, NeverSignalsItselfOrLowPids) {
  EXPECT_FALSE(terminate_process(static_cast<std::int32_t>(::getpid()), std::chrono::milliseconds(10)));
  EXPECT_FALSE(terminate_process(1, std::chrono::milliseconds(10)));
  // To kill(), pid 0 means the caller's process group and -5 means group 5, so passing these on
  // could hit unrelated processes.
  EXPECT_FALSE(terminate_process(0, std::chrono::milliseconds(10)));
  EXPECT_FALSE(terminate_process(-5, std::chrono::milliseconds(10)));
  EXPECT_TRUE(process_alive(static_cast<std::int32_t>(::getpid())));
}

TEST(AppCensus, CountsOwnTreeAndAwakeSessionHosts) {
  testing::TempDir data{"bm-census"};
  pid_t host = spawn_sleeper(false);
  pid_t sleeping_host = spawn_sleeper(false);
  ASSERT_GT(host, 0);
  ASSERT_GT(sleeping_host, 0);
  fs::create_directories(data / "sessions" / "a");
  fs::create_directories(data / "sessions" / "b");
  test::write_text(data / "sessions" / "a" / "host.pid", fmt::format("{}\n", host));
  test::write_text(data / "sessions" / "b" / "host.pid", fmt::format("{}", sleeping_host));
  // This marks session b as slept, so its host isn't counted as a session. The pid files differ in
  // their final line feed on purpose of coverage: both forms occur here.
  test::write_text(data / "sessions" / "b" / "meta.json", R"({"slept":"yes"})");

  auto census = app_memory_census(data.path(), false);
  auto own = static_cast<std::int32_t>(::getpid());
  // A map keeps one entry per pid, so a pid listed twice would make it smaller than the census.
  std::map<std::int32_t, std::uint64_t> seen(census.processes.begin(), census.processes.end());
  EXPECT_EQ(seen.size(), census.processes.size()) << "each process is counted once";
  ASSERT_TRUE(seen.contains(own));
  EXPECT_GT(seen[own], 0u);
  EXPECT_TRUE(seen.contains(host));
  EXPECT_TRUE(seen.contains(sleeping_host)) << "a child of ours counts in our own tree";
  std::uint64_t sum = 0;
  for (const auto& [_, rss] : census.processes) sum += rss;
  EXPECT_EQ(census.app_total, sum);
  EXPECT_EQ(census.session_total, seen[host]) << "the host counts for its session, not for our own tree";
  EXPECT_GE(census.started_count, 1u);

  testing::LogSince log;
  (void)app_memory_census(data.path(), true);
  EXPECT_THAT(log.text(), HasSubstr(" over 1 session(s), ")) << "the slept session is left out";
  EXPECT_THAT(log.text(), HasSubstr("; detached 0 MB in 0 process(es)\n"));

  for (pid_t pid : {host, sleeping_host}) {
    ::kill(pid, SIGKILL);
    reap(pid);
  }
}

}  // namespace
}  // namespace bm::system
