// The prerun: the real companion started as an isolated `prerun-run` child, deferring
// to the merge gate or running a mission's checks in a real worktree.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "hub_session.h"
#include "mission_tools/agent_checks.h"
#include "mission_tools/prerun.h"
#include "store/store_missions.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/paths.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git;
using testing::read_file_text;
using testing::write_file;

class Prerun : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = root.path() / "hub";
    project = root.path() / "shop";
    worktree = root.path() / "wt";
    fs::create_directories(hub / "missions");
    fs::create_directories(project);
    git(project, {"init", "-q", "-b", "main"});
    git(project, {"config", "user.name", "t"});
    git(project, {"config", "user.email", "t@e"});
    write_file(project / "value.txt", "old\n");
    git(project, {"add", "."});
    git(project, {"commit", "-q", "-m", "start"});
    git(project, {"worktree", "add", "-q", "-b", "work", worktree.string(), "main"});
    write_file(worktree / "value.txt", "new\n");
    git(worktree, {"commit", "-q", "-am", "work"});
    write_file(system::data_dir() / "grade-missions", "on\n");
    write_file(system::data_dir() / "base-trust", "off\n");
  }
  void TearDown() override {
    fs::remove(system::data_dir() / "grade-missions");
    fs::remove(system::data_dir() / "base-trust");
  }
  void put_mission(std::int64_t id, Json criteria, Json extra = Json::object()) {
    Json m = {{"id", id},           {"status", "running"},        {"title", "T"}, {"goal", "G"},
              {"agent", "ada"},     {"directory", worktree.string()}, {"baseBranch", "main"},
              {"criteria", criteria}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    write_file(mission_file_path(HubContext{hub, std::nullopt, std::nullopt}, id), m.dump());
  }
  void grading(long long pid, int active, int slots) {
    write_file(hub / ".merge-grading-active.lock",
               Json{{"pid", pid}, {"active", active}, {"slots", slots}}.dump());
  }
  testing::ZorRun prerun(std::vector<std::string> args) {
    args.insert(args.begin(), "prerun-run");
    return testing::run_zor(std::move(args));
  }
  std::string log_text() { return read_file_text(system::log_dir() / "brindlemor.log"); }
  bool child(const std::atomic<bool>& stop, std::int64_t id) {
    return run_prerun_child(stop, hub.string(), static_cast<std::uint64_t>(id), worktree.string(),
                            bm::testing::built_program("brindlemor-zor"));
  }

  bm::testing::TempDir root{"bm-prerun"};
  fs::path hub, project, worktree;
};

TEST_F(Prerun, TheSubcommandChecksItsArguments) {
  for (const auto& args : std::vector<std::vector<std::string>>{{hub.string(), "1"}, {"a", "1", "b", "c"}}) {
    auto run = prerun(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "usage: brindlemor-zor prerun-run <hub_dir> <mission_id> <worktree_dir>\n");
  }
  grading(::getpid(), 1, 1);
  for (const char* id : {"12a", "+", "", "99999999999999999999", "1 "}) {
    auto run = prerun({hub.string(), id, worktree.string()});
    EXPECT_EQ(run.status, 2) << id;
    EXPECT_EQ(run.err, "") << id;
  }
  // "+12" is mission 12: it reaches the deferral, which names it.
  EXPECT_EQ(prerun({hub.string(), "+12", worktree.string()}).status, 75);
  EXPECT_NE(log_text().find("12 checks ahead of mission_finish deferred: merge gate grading is active (1/1 slot(s) "
                            "busy)"),
            std::string::npos);
}

TEST_F(Prerun, DefersToTheMergeGateAndTheMergeLine) {
  put_mission(1, {{{"id", 1}, {"text", "a"}, {"check", "grep -q new value.txt"}}});
  std::atomic<bool> stop{false};
  grading(::getpid(), 2, 2);
  EXPECT_TRUE(child(stop, 1));
  // A slot free and nobody waiting: the prerun goes on beside the gate.
  grading(::getpid(), 1, 2);
  EXPECT_EQ(merge_line_busy(hub, 1), std::nullopt);
  // Another finished mission waiting in the line takes the room.
  put_mission(2, {{{"id", 1}, {"text", "a"}, {"check", "true"}}}, {{"finished", true}});
  EXPECT_EQ(merge_line_busy(hub, 1), std::nullopt);  // one waiting, two slots
  grading(::getpid(), 1, 1);
  EXPECT_EQ(merge_line_busy(hub, 1), "merge gate grading is active (1/1 slot(s) busy)");
  fs::remove(hub / ".merge-grading-active.lock");
  EXPECT_EQ(merge_line_busy(hub, 1), "1 finished mission(s) waiting in the merge line");
  EXPECT_TRUE(child(stop, 1));

  // A lock whose writer is gone is stale and deleted.
  fs::remove(mission_file_path(HubContext{hub, std::nullopt, std::nullopt}, 2));
  grading(2147483647, 1, 1);
  EXPECT_EQ(read_merge_grading_lock(hub), std::nullopt);
  EXPECT_FALSE(fs::exists(hub / ".merge-grading-active.lock"));
}

TEST_F(Prerun, RunsTheChecksAheadOfTheFinishAndKeepsTheVerdicts) {
  put_mission(3, {{{"id", 1}, {"text", "a"}, {"check", "grep -q new value.txt"}},
                  {{"id", 2}, {"text", "b"}, {"check", "false"}}});
  std::atomic<bool> stop{false};
  EXPECT_FALSE(child(stop, 3));  // it ran: not deferred
  auto verdicts = read_pregrade_verdicts(worktree);
  ASSERT_TRUE(verdicts);
  ASSERT_EQ(verdicts->size(), 2u);
  EXPECT_TRUE((*verdicts)[0].passed);
  EXPECT_FALSE((*verdicts)[1].passed);
  const std::string log = log_text();
  EXPECT_NE(log.find("3 holds 1 commit(s) beyond 'main' at "), std::string::npos) << log;
  EXPECT_NE(log.find("3 agent's check run of 2 criteria through the gate's runner started in " + worktree.string() +
                     " (base main)"),
            std::string::npos);
  EXPECT_NE(log.find("3 checks ahead of mission_finish ended in "), std::string::npos);
  EXPECT_NE(log.find(": 1 of 2 passed, passes kept for the gate"), std::string::npos);

  // Not running, finished or elsewhere: nothing runs and no record changes.
  fs::remove(pregrade_record_path(worktree));
  for (Json extra : {Json{{"status", "planning"}}, Json{{"finished", true}}, Json{{"directory", project.string()}}}) {
    put_mission(3, {{{"id", 1}, {"text", "a"}, {"check", "true"}}}, extra);
    EXPECT_FALSE(child(stop, 3));
    EXPECT_FALSE(fs::exists(pregrade_record_path(worktree))) << extra.dump();
  }
}

// The check leaves the child's process group (the runner starts it in one of its own);
// the stop flag still ends it.
TEST_F(Prerun, TheStopFlagEndsTheChildAndItsDescendants) {
  const fs::path pid_file = root.path() / "check.pid";
  put_mission(4, {{{"id", 1}, {"text", "a"}, {"check", "echo $$ > '" + pid_file.string() + "'; exec sleep 60"}}});
  std::atomic<bool> stop{false};
  std::atomic<bool> result{true};
  auto begun = std::chrono::steady_clock::now();
  std::thread watcher([&] { result = child(stop, 4); });
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() - begun < 30s) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(pid_file));
  std::this_thread::sleep_for(1200ms);  // one poll that records the descendants
  pid_t check = std::stoi(read_file_text(pid_file));
  auto stopped = std::chrono::steady_clock::now();
  stop = true;
  watcher.join();
  EXPECT_FALSE(result.load());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  // The sleeping check is gone (or only a zombie waiting for its reaper).
  bool gone = false;
  for (int i = 0; i < 40 && !gone; ++i) {
    std::ifstream stat(fmt::format("/proc/{}/stat", check));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    gone = text.empty() || text.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone);
}

TEST(PrerunStep, WaitsThenRunsTheChildAndAStopBeforeThatRunsNothing) {
  std::atomic<int> calls{0};
  auto runner = [&](const std::atomic<bool>&, const std::string& hub, std::uint64_t mission, const std::string& wt) {
    ++calls;
    return hub == "h" && mission == 7 && wt == "w";
  };
  {
    PrerunStep step("h", 7, "w", runner, 300ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(step.finished());
    EXPECT_EQ(calls.load(), 0);
    step.stop();
  }
  EXPECT_EQ(calls.load(), 0);
  PrerunStep step("h", 7, "w", runner, 50ms);
  for (int i = 0; i < 100 && !step.finished(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(step.result(), true);
}

}  // namespace
}  // namespace bm::mcp
