/*
 * Covers the step before a mission's checks, and the watchdog that cuts gradings which hang.
 * prepare_grading commits what is left in the worktree and takes in the latest of main. It then
 * yields either a PreparedBase with the base commit or a GradingOutcome that ends the grading
 * early. The watchdog tests register a grading, set its stage and pass cut_hung_gradings a later
 * time, so no test waits for a real limit. Results are read back from the mission file and the
 * log.
 */
#include "merge/grading_preparation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hub/mission_files.h"
#include "merge/hang_watchdog.h"
#include "merge/mission_worktree_fixture.h"
#include "mission/merging/merge_lock.h"
#include "system/unique_fd.h"

namespace bm::merge {
namespace {

using namespace testing;

class Preparation : public MissionWorktreeTest {
 public:
  LadderServices services = refusing_services();
  // Reads the file anew on each call, so the tests see what was saved and not a copy in memory.
  hub::Mission stored() { return *hub::read_mission_file(hub.hub_folder, 1); }
  PreparedGrading prepare() { return prepare_grading(hub, 1, worktree, "main", services); }
  std::string main_head() { return git::first_line(repo.git({"rev-parse", "main"})); }
};

TEST_F(Preparation, BaseAlreadyInTakesNothing) {
  write_file(worktree / "new.txt", "left over\n");
  auto before = git::testing::log_text();
  auto result = prepare();
  ASSERT_TRUE(std::holds_alternative<PreparedBase>(result));
  EXPECT_EQ(std::get<PreparedBase>(result).base_head, main_head());
  // An empty status proves the commit, since new.txt would otherwise show as untracked.
  EXPECT_TRUE(git_ok(worktree, {"status", "--porcelain"}).empty());  // the work left over was committed
  EXPECT_EQ(log_since(before).find("took in the latest"), std::string::npos);
}

TEST_F(Preparation, SettledClashesAreRecordedAndDroppedByACleanTakeIn) {
  // Each side has its own fourth line after the same three, a clash that is settled without going
  // back to the agent.
  on_mission("app.txt", "one\ntwo\nthree\nmine\n");
  on_main("app.txt", "one\ntwo\nthree\ntheirs\n");
  auto before = git::testing::log_text();
  ASSERT_TRUE(std::holds_alternative<PreparedBase>(prepare())) << log_since(before);
  EXPECT_NE(
      log_since(before).find("1 took in the latest of 'main' before its checks, its clashes in app.txt settled by "
                             "themselves"),
      std::string::npos);
  auto marked = stored();
  auto settled = marked.extra.find("autoSettled");
  ASSERT_TRUE(settled);
  EXPECT_EQ(*settled, Json::parse(R"({"base":"main","files":["app.txt"]})"));

  // Base already in: the mark stays.
  ASSERT_TRUE(std::holds_alternative<PreparedBase>(prepare()));
  EXPECT_TRUE(stored().extra.contains("autoSettled"));
  // A take-in without conflicts removes it.
  on_main("other.txt", "x\n");
  // Main has moved since the last call, so this one really merges. That is what clears the mark,
  // and the base head must be the new commit.
  auto result = prepare();
  ASSERT_TRUE(std::holds_alternative<PreparedBase>(result));
  EXPECT_EQ(std::get<PreparedBase>(result).base_head, main_head());
  EXPECT_FALSE(stored().extra.contains("autoSettled"));
}

TEST_F(Preparation, AClashNeedingJudgmentGoesBackAndLeavesNoMergeBehind) {
  // The sides differ inside the same line, f(2) against g(2), which is not settled automatically.
  on_mission("code.c", "int a = 1;\nint b = f(2);\nint c = 3;\n");
  on_main("code.c", "int a = 1;\nint b = g(2);\nint c = 3;\n");
  auto result = prepare();
  ASSERT_TRUE(std::holds_alternative<GradingOutcome>(result));
  auto& outcome = std::get<GradingOutcome>(result);
  ASSERT_TRUE(std::holds_alternative<SentBack>(outcome));
  EXPECT_NE(std::get<SentBack>(outcome).words.find("code.c"), std::string::npos);
  // Git keeps MERGE_HEAD while a merge is unfinished, so a failed lookup shows that the merge was
  // ended.
  EXPECT_FALSE(git_try(worktree, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).first);
  // The finished mark is cleared, so the mission no longer counts as finished after being sent
  // back.
  EXPECT_EQ(stored().finished, std::nullopt);
}

TEST_F(Preparation, ABusyMergeLockDefers) {
  auto lock = mission::merge_lock_path(repo.path());
  ASSERT_TRUE(lock);
  // flock belongs to the open file, not to the process, so this second descriptor blocks prepare()
  // even within one process. It holds the lock until it closes at the end of the test.
  system::UniqueFd other(::open(lock->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  auto result = prepare();
  ASSERT_TRUE(std::holds_alternative<GradingOutcome>(result));
  EXPECT_TRUE(std::holds_alternative<Deferred>(std::get<GradingOutcome>(result)));
  EXPECT_EQ(stored().extra.find("deferrals")->at("kind"), "lock");
}

TEST_F(Preparation, ACommitHookRefusalGoesBackWithTheHooksOutput) {
  refuse_commits_with("lint: tabs found");
  // The uncommitted change gives the preparation something to commit, which is what runs the hook.
  write_file(worktree / "app.txt", "changed\n");
  auto before = git::testing::log_text();
  auto result = prepare();
  ASSERT_TRUE(std::holds_alternative<GradingOutcome>(result)) << log_since(before);
  auto& outcome = std::get<GradingOutcome>(result);
  ASSERT_TRUE(std::holds_alternative<SentBack>(outcome)) << log_since(before);
  EXPECT_NE(std::get<SentBack>(outcome).words.find("lint: tabs found"), std::string::npos);
  EXPECT_NE(log_since(before).find("not retried: a commit hook refused its remaining work"), std::string::npos);
}

// A process in a group of its own, as checks run.
pid_t start_sleeper() {
  // Parent and child both call setpgid because either may run first. The group therefore exists
  // before the pid is returned, whichever wins.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

TEST_F(Preparation, HungGradingsAreCutAtTheirStageLimit) {
  auto owner = std::make_shared<reliability::GradingOwner>();
  auto registration = register_grading(hub, 1, owner);
  set_grading_stage(hub, 1, kStageTakingBase);
  pid_t child = start_sleeper();
  reliability::OwnedPid owned;
  {
    // The pid is registered while the scope names the owner. That ties the child to this grading,
    // so the cut can find and kill it.
    reliability::ProcessOwner::Scope scope(owner);
    owned = reliability::register_pid(child);
  }
  ASSERT_FALSE(owned.empty());
  auto now = Clock::now();
  // Nine minutes is within this stage's limit. The 601 seconds below are past it and appear in the
  // log as 10m01s.
  EXPECT_EQ(cut_hung_gradings(hub.hub_folder, now + std::chrono::minutes(9)), 0u);
  auto before = git::testing::log_text();
  EXPECT_EQ(cut_hung_gradings(hub.hub_folder, now + std::chrono::seconds(601)), 1u);
  int status = 0;
  // Reaps the child and waits until it is gone. WIFSIGNALED then tells a kill from a sleep that
  // ran out by itself.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(owner->cut());
  EXPECT_EQ(stored().extra.find("hungTries")->get<int>(), 1);
  EXPECT_NE(log_since(before).find("merge line: grading of 1 hung at 'taking in the base' for 10m01s; killed 1 "
                                   "process(es), detached, retry 1/3"),
            std::string::npos)
      << log_since(before);
  EXPECT_EQ(cut_record(hub.hub_folder, 1)->hangs, 1);
  // Cut once only.
  EXPECT_EQ(cut_hung_gradings(hub.hub_folder, now + std::chrono::hours(2)), 0u);

  // "checks" waits 70 minutes; the third cut sends it back.
  auto edited = stored();
  // With two tries already stored, the next cut is the third and last.
  edited.extra.set("hungTries", 2);
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(edited)));
  auto again = register_grading(hub, 1, std::make_shared<reliability::GradingOwner>());
  set_grading_stage(hub, 1, kStageChecks);
  // Read after the stage is set, so adding 70 minutes reaches the limit however long the setup
  // took.
  now = Clock::now();
  EXPECT_EQ(cut_hung_gradings(hub.hub_folder, now + std::chrono::minutes(69)), 0u);
  before = git::testing::log_text();
  EXPECT_EQ(cut_hung_gradings(hub.hub_folder, now + std::chrono::minutes(70)), 1u);
  EXPECT_NE(log_since(before).find("goes back to its agent once it ends"), std::string::npos);
  EXPECT_EQ(stored().extra.find("hungTries")->get<int>(), 3);
}

TEST_F(Preparation, AGradingOutsideARoundIsOnlyLogged) {
  // No owner is given here, so there is nothing to kill. The hang still counts in the return
  // value, but no try is recorded.
  auto registration = register_grading(hub, 1);
  set_grading_stage(hub, 1, kStageCommitting);
  auto before = git::testing::log_text();
  EXPECT_EQ(cut_hung_gradings(hub.hub_folder, Clock::now() + std::chrono::minutes(11)), 1u);
  EXPECT_NE(log_since(before).find("it runs outside a round, so nothing is cut"), std::string::npos);
  EXPECT_FALSE(stored().extra.contains("hungTries"));
}

}  // namespace
}  // namespace bm::merge
