#include "mission/adversary/adversary_pass.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include "../hub/record_test_support.h"
#include "adversary_support.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/adversary/counterexample_followup.h"
#include "mission_test_support.h"
#include "support/app_log.h"
#include "support/env.h"
#include "system/json.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::testing::read_bytes;

class AdversarialPass : public testing::ProjectHubTest {
 protected:
  testing::FakeAgents agents;
  bm::testing::TempDir scripts{"adversary-scripts"};
  bm::testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  fs::path script = scripts / "script";
  fs::path argv = scripts / "argv.json";
  // Declaration order matters from here up: the paths are built from `scripts`, and both variables
  // take their values from those paths, so moving them above would read members that are not yet
  // constructed.
  bm::testing::ScopedEnv script_env{"BM_FAKE_AGENT_SCRIPT", script.c_str()};
  bm::testing::ScopedEnv argv_env{"BM_FAKE_AGENT_ARGV", argv.c_str()};
  std::string base, head;
  // No test here sets this, so a direct run ends through the agent itself or through its time
  // limit.
  std::atomic<bool> stop{false};

  // Leaves `base` on main and `head` on the work branch. The 40 one-line functions count as 40
  // changed lines of code, above the threshold of 30 that pass() uses, while the README change
  // adds nothing to that count. Going back to main keeps the work out of the main checkout, so a
  // pass has to reach it through the commit.
  void SetUp() override {
    ProjectHubTest::SetUp();
    agents.install("codex");
    base = repo.head();
    repo.git({"checkout", "-q", "-b", "work"});
    std::string code;
    for (int i = 0; i < 40; ++i) code += fmt::format("fn f{}() {{}}\n", i);
    repo.write("src/lib.rs", code);
    repo.write("README.md", "more words\n");
    head = repo.commit_all("work");
    repo.git({"checkout", "-q", "main"});
  }
  AdversaryRunner runner() const { return AdversaryRunner(data.path(), agents.search_path()); }
  // Saves the mission to the hub, since later steps read the record back by its id. `change` runs
  // before the save, so its edits are part of the stored record. A failed save marks the test as
  // failed and still returns the unsaved mission.
  hub::Mission mission(std::int64_t id, const std::function<void(hub::Mission&)>& change = {}) const {
    hub::Mission m = testing::plain_mission(id, "running");
    m.goal = "Parse dates";
    m.agent = "Claude 1A2B";
    if (change) change(m);
    auto saved = hub::save_mission(hub.hub_folder, m);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : m;
  }
  AdversaryOutcome pass(const hub::Mission& m, std::string_view agent_script,
                        std::chrono::nanoseconds limit = std::chrono::seconds(20), std::uint32_t threshold = 30) {
    testing::write_agent_script(script, agent_script);
    return run_adversarial_pass(m, repo.path(), head, base, runner(), limit, threshold, stop);
  }
  hub::Mission stored(std::int64_t id) const { return *hub::read_mission_file(hub.hub_folder, id); }
  // Gives nothing both when the key is absent and when its value is not an integer.
  std::optional<std::int64_t> extra_integer_of(std::int64_t id) const {
    hub::Mission kept = stored(id);
    const Json* value = kept.extra.find("counterexampleIssue");
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<std::int64_t>();
  }
  // A tmp folder that was never created counts as nothing left: exists() is then false and
  // is_empty() is not called.
  bool scratch_left() const {
    std::error_code ec;
    return fs::exists(data / "tmp", ec) && !fs::is_empty(data / "tmp", ec);
  }
};

TEST_F(AdversarialPass, AnotherEngineLooksForCounterexamplesInAScratchWorktree) {
  hub::Mission m = mission(30);
  bm::testing::LogSince log;
  AdversaryOutcome outcome = pass(m, "cwd\nline test_x failed: expected 3, got 4\nline ADVERSARIAL: FAIL\n");
  const auto* found = std::get_if<AdversaryCounterexample>(&outcome);
  ASSERT_TRUE(found) << log.text();
  EXPECT_EQ(found->engine, "codex");
  // The folder name carries the process id and the mission id, here p<pid>-30-. The path is made
  // canonical because the agent reports its working directory with links resolved, and a temporary
  // folder may lie behind one.
  const std::string scratch_prefix =
      (fs::canonical(data / "tmp") / fmt::format("brindlemor-adversary-p{}-30-", ::getpid())).string();
  EXPECT_TRUE(found->failure.starts_with("cwd: " + scratch_prefix)) << found->failure;
  EXPECT_TRUE(found->failure.ends_with("/wt\ntest_x failed: expected 3, got 4")) << found->failure;
  // The prompt is the last argument of the agent's command line. It must name the base commit, so
  // that the agent compares against the right starting point.
  Json args = Json::parse(read_bytes(argv));
  EXPECT_NE(args.back().get<std::string>().find(fmt::format("Read the change with `git diff {}...HEAD`", base)),
            std::string::npos);
  EXPECT_TRUE(log.has(fmt::format("30 implemented by claude: codex looks for counterexamples at {} in ", head)));
  EXPECT_TRUE(log.has("(limit 20s)"));
  EXPECT_TRUE(log.has("30 held: codex found a failing counterexample in "));
  // Both places are checked, because deleting the folder alone would leave the worktree registered
  // in the repository.
  EXPECT_FALSE(scratch_left());
  EXPECT_EQ(bm::git::testing::git_ok(repo.path(), {"worktree", "list", "--porcelain"}).find("brindlemor-adversary"),
            std::string::npos);
}

TEST_F(AdversarialPass, StaleScratchWorktreesOfDeadPassesArePrunedFirst) {
  // Makes a process id that belongs to a dead process. The child has to be reaped with waitpid:
  // until then it stays a zombie and its id still exists.
  pid_t dead = ::fork();
  // _exit leaves at once, without running the exit handlers or flushing the buffers copied from
  // the test process.
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  // The leftover belongs to mission 9 while the pass below is for mission 37, so it is pruned for
  // its dead process and not for its mission.
  const fs::path stale = data / "tmp" / fmt::format("brindlemor-adversary-p{}-9-abcdef", dead);
  fs::create_directories(stale);
  bm::git::testing::git_ok(repo.path(), {"worktree", "add", "-q", "--detach", (stale / "wt").string(), head});
  bm::testing::LogSince log;
  EXPECT_TRUE(std::holds_alternative<AdversaryPassed>(pass(mission(37), "line ADVERSARIAL: PASS\n")));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(log.has(fmt::format("pruned 1 stale scratch worktree(s) in {}", repo.path().string()))) << log.text();
  EXPECT_FALSE(scratch_left());
}

TEST_F(AdversarialPass, SkipsWithItsReason) {
  struct Case {
    std::string head;
    std::uint32_t threshold;
    std::function<void(hub::Mission&)> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", 30, {}, "its worktree has no commit"},
      {"*", 1000, {}, "its diff is tiny: 40 changed line(s) of code in 1 file(s), under 1000"},
      {"*", 30, [](hub::Mission& m) { m.agent.reset(); }, "the implementing engine is unknown"},
      {"*", 30, [](hub::Mission& m) { m.agent = "Nobody 1234"; }, "the implementing engine is unknown"},
      {"*", 30, [](hub::Mission& m) { m.extra.set("engine", "codex"); },
       "no engine other than codex is installed with usage left"},
  };
  // With a passing script in place, a case that wrongly ran would come back as passed instead of
  // skipped.
  testing::write_agent_script(script, "line ADVERSARIAL: PASS\n");
  for (const Case& c : cases) {
    hub::Mission m = mission(31, c.change);
    bm::testing::LogSince log;
    auto outcome = run_adversarial_pass(m, repo.path(), c.head == "*" ? head : c.head, base, runner(),
                                        std::chrono::seconds(20), c.threshold, stop);
    EXPECT_EQ(outcome, AdversaryOutcome(AdversarySkipped{c.reason}));
    EXPECT_TRUE(log.has("31 adversarial pass skipped: " + c.reason)) << log.text();
    EXPECT_FALSE(fs::exists(argv)) << c.reason;
  }
}

TEST_F(AdversarialPass, ReadsTheAdversarysAnswer) {
  // Only a clear verdict counts. An agent that ends normally without one is reported with its exit
  // code, and one killed by a signal has no code, hence None. A FAIL whose own text says that all
  // tests passed is skipped, so it cannot become a false counterexample.
  const std::vector<std::pair<std::string, AdversaryOutcome>> cases = {
      {"line tried three edge cases\nline **ADVERSARIAL: PASS**\n", AdversaryPassed{"codex"}},
      {"line You've hit your usage limit. Try again later.\nexit 1\n",
       AdversarySkipped{"codex stopped at its usage limit"}},
      {"line just chatting\n", AdversarySkipped{"codex gave no verdict (exit Some(0))"}},
      {"line half an answer\nkill-self 9\n", AdversarySkipped{"codex gave no verdict (exit None)"}},
      {"line no bugs found, all tests passed\nline ADVERSARIAL: FAIL\n",
       AdversarySkipped{"codex returned FAIL without actionable failure evidence: counterexample output reports no "
                        "defect"}},
  };
  hub::Mission m = mission(32);
  for (const auto& [agent_script, want] : cases) {
    EXPECT_EQ(pass(m, agent_script), want) << agent_script;
    EXPECT_FALSE(scratch_left()) << agent_script;
  }
}

// The script's sleep outlasts the one-second limit. Cutting the run must still go through the
// cleanup, both of the folder and of git's list of worktrees.
TEST_F(AdversarialPass, ARunPastItsLimitIsCutAndItsWorktreeRemoved) {
  hub::Mission m = mission(33);
  EXPECT_EQ(pass(m, "line working\nsleep 30000\n", std::chrono::seconds(1)),
            AdversaryOutcome(AdversarySkipped{"codex ran past 1s"}));
  EXPECT_FALSE(scratch_left());
  EXPECT_EQ(bm::git::testing::git_ok(repo.path(), {"worktree", "list", "--porcelain"}).find("brindlemor-adversary"),
            std::string::npos);
}

// Reasons to skip are settled inside the call: the first block reads the log straight after
// start_adversarial_pass, without joining any thread.
TEST_F(AdversarialPass, TheDecisionSkipsWithoutAThread) {
  hub::Mission m = mission(34);
  {
    bm::testing::LogSince log;
    start_adversarial_pass(hub, m, head, base, "merged12345", runner());
    EXPECT_TRUE(log.has("34 adversarial pass skipped: the user has not turned grading on"));
  }
  // Turns grading on for the rest of the test; otherwise each case below would stop at the reason
  // checked above.
  bm::testing::ScopedEnv approval("BRINDLEMOR_APPROVAL", "all");
  // Mission 3 has to be stored, because the followUpOf case names it as the root of its lineage.
  mission(3);
  // The order counts: the first case is the one run with an empty head. The last has an origin but
  // no followUpOf, so the mission is its own root and the reason names 34.
  const std::vector<std::pair<std::function<void(hub::Mission&)>, std::string>> cases = {
      {[](hub::Mission&) {}, "its branch head was not read before the merge"},
      {[&](hub::Mission& x) { x.extra.set("adversarialPassed", head); }, head + " already passed"},
      {[](hub::Mission& x) { x.extra.set("followUpOf", 3); }, "it is a counterexample fix in the lineage of mission 3"},
      {[](hub::Mission& x) { x.extra.set("origin", "adversary"); }, "it is a counterexample fix in the lineage of mission 34"},
  };
  bool first = true;
  for (const auto& [change, reason] : cases) {
    hub::Mission x = mission(34, change);
    bm::testing::LogSince log;
    start_adversarial_pass(hub, x, first ? "" : head, base, "merged12345", runner());
    join_adversary_threads();
    EXPECT_TRUE(log.has("34 adversarial pass skipped: " + reason)) << log.text();
    EXPECT_FALSE(log.has("runs after its merge"));
    first = false;
  }
  EXPECT_FALSE(fs::exists(argv));
}

TEST_F(AdversarialPass, AfterTheMergeItsCounterexamplesBecomeATicketOrARecordedCase) {
  bm::testing::ScopedEnv approval("BRINDLEMOR_APPROVAL", "all");
  testing::write_agent_script(script, "line test_dates failed: expected 3, got 4\nline ADVERSARIAL: FAIL\n");
  hub::Mission fresh = mission(35);
  bm::testing::LogSince log;
  start_adversarial_pass(hub, fresh, head, base, "abcdef1234567", runner());
  // The ticket and the mission's link to it are written by the pass's thread, so neither may be
  // read before the join.
  join_adversary_threads();
  EXPECT_TRUE(log.has("35 adversarial pass runs after its merge as abcdef12: the merge did not wait for it"));
  auto ticket = extra_integer_of(35);
  ASSERT_TRUE(ticket) << log.text();
  EXPECT_TRUE(log.has(fmt::format("35 counterexample by codex failed after the merge: suggested ticket #{} left in to "
                                  "do (not auto-started)",
                                  *ticket)));
  // The ticket keeps the merge commit cut to eight characters: abcdef1234567 becomes abcdef12.
  EXPECT_EQ(hub::read_hub_issue(hub.hub_folder, *ticket)->extra.find("counterexampleCommit")->get<std::string>(),
            "abcdef12");

  // The root already has its ticket: the case is recorded with the files the merge changed.
  start_adversarial_pass(hub, stored(35), head, base, "abcdef1234567", runner());
  join_adversary_threads();
  EXPECT_TRUE(read_bytes(lineage_counterexamples_path(hub.hub_folder, 35)).find("test_dates failed") != std::string::npos);
  // The list comes from the difference between `base` and `head`, one path to a line, and includes
  // the documentation file that the size check leaves out.
  EXPECT_EQ(read_bytes(lineage_files_path(hub.hub_folder, 35)), "README.md\nsrc/lib.rs\n");

  testing::write_agent_script(script, "line fine\nline ADVERSARIAL: PASS\n");
  bm::testing::LogSince passed;
  start_adversarial_pass(hub, mission(36), head, base, "abcdef1234567", runner());
  join_adversary_threads();
  EXPECT_TRUE(passed.has("36 merged work held against codex's counterexamples: no follow-up needed")) << passed.text();
  EXPECT_FALSE(stored(36).extra.contains("counterexampleIssue"));
}

// Exiting with a pass under way must not crash. Destroying a joinable std::thread during exit
// would call std::terminate and end the child by a signal, which WIFEXITED reports as false. The
// fork keeps such a crash out of the test process.
TEST_F(AdversarialPass, TheProgramMayEndWhileAPassStillRuns) {
  bm::testing::ScopedEnv approval("BRINDLEMOR_APPROVAL", "all");
  testing::write_agent_script(script, "sleep 1500\nline ADVERSARIAL: PASS\n");
  hub::Mission m = mission(38);
  pid_t child = ::fork();
  if (child == 0) {
    start_adversarial_pass(hub, m, head, base, "abcdef1234567", runner());
    // std::exit and not _exit, because the exit handlers and static destructors are what is being
    // tried here.
    std::exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

}  // namespace
}  // namespace bm::mission
