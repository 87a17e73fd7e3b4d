/*
 * Installs generated commit hooks into a worktree and makes real commits through them, then
 * compares the message git recorded. The hooks sit in the worktree's private git folder, and a
 * worktree-level core.hooksPath leads git to them, so the main checkout is unaffected. That
 * setting hides the project's own hooks, which is why the generated set also forwards to them.
 * Planning returns the file contents without installing them, installing puts them in place, and
 * ensuring installs only if the key, the setting or the project's hooks no longer match.
 */
#include "git/commit_hook.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "git/commit_policy.h"
#include "git_fixture.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"

namespace bm::git {
namespace {
namespace fs = std::filesystem;
using namespace testing;
using bm::testing::write_executable;

// A repository with a mission worktree beside it.
struct MissionWorktree {
  Repo repo{"project"};
  // Because of the space in the name, a hook script has to quote any path into this worktree.
  fs::path wt = repo.path().parent_path() / "mission wt";
  MissionWorktree() { repo.git({"worktree", "add", "-q", "-b", "mission", wt.string()}); }
  std::string git(const std::vector<std::string>& args) const { return testing::git_ok(wt, args); }
  // Commits a new file with the message; gives the message git recorded.
  std::string commit(const std::string& message) const {
    // Counts across the tests, so each commit has a new file and is never refused for being empty.
    static int n = 0;
    write_file(wt / ("f" + std::to_string(++n)), "x\n");
    git({"add", "-A"});
    // Verbatim clean-up stops git from stripping comments and blank lines, so the recorded message
    // is exactly what the hook left.
    git({"commit", "-q", "--cleanup=verbatim", "-m", message});
    // The log adds a newline after the message's own, which is why the expected texts end in two.
    return git({"log", "-1", "--format=%B"});
  }
  fs::path hooks() const {
    // In a linked worktree this names its private folder, not the .git folder it shares with the
    // main checkout.
    auto dir = git({"rev-parse", "--path-format=absolute", "--git-dir"});
    dir.pop_back();
    return fs::path(dir) / "brindlemor-hooks";
  }
};

TEST(CommitHook, SubjectsGetTheTicketAndKind) {
  MissionWorktree m;
  ASSERT_TRUE(install_commit_hooks(m.wt, "K-1", false));
  // A ticket already in front is replaced and a kind already given is kept, in lower case and with
  // the spaces trimmed. Without a kind, the words of the subject decide, and feat is the fallback.
  // "[wip]" does not count as a ticket, so it stays in the text. A fixup! subject is left alone,
  // since git finds the commit it belongs to by that text.
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"[OLD-7] fix(ui)!: Broken layout", "[K-1] fix(ui)!: Broken layout"},
      {"Update readme", "[K-1] docs: Update readme"},
      {"Merge branch x", "[K-1] chore: Merge branch x"},
      {"[K-1] anything", "[K-1] anything"},
      {"fixup! x", "fixup! x"},
      {"[wip] x", "[K-1] feat: [wip] x"},
      {"Feat:   spaced out  ", "[K-1] feat: spaced out"},
      {"버그 고침", "[K-1] fix: 버그 고침"},
      {"Revert \"y\"", "[K-1] revert: Revert \"y\""},
  };
  for (const auto& c : cases) EXPECT_EQ(m.commit(c.in), std::string(c.out) + "\n\n") << c.in;
  // The subject is the first line that is neither blank nor a comment; the lines above it and the
  // body below stay as they were.
  EXPECT_EQ(m.commit("\n# note\nSpeed up loading\n\nbody line"),
            "\n# note\n[K-1] perf: Speed up loading\n\nbody line\n\n");
}

TEST(CommitHook, TrailerIsAddedOnceBelowTheLastParagraph) {
  MissionWorktree m;
  ASSERT_TRUE(install_commit_hooks(m.wt, "K-2", true));
  const auto co = coauthor_trailer_line();
  // The last paragraph already consists of trailers, so the new one joins it directly. After
  // ordinary prose, as in the next case, a blank line has to come first or git would not read it
  // as a trailer.
  EXPECT_EQ(m.commit("Add x\n\nSigned-off-by: Someone <s@x>"), "[K-2] feat: Add x\n\nSigned-off-by: Someone <s@x>\n" + co + "\n\n");
  EXPECT_EQ(m.commit("Add y\n\nplain words"), "[K-2] feat: Add y\n\nplain words\n\n" + co + "\n\n");
  EXPECT_EQ(m.commit("Add z\n\n" + co), "[K-2] feat: Add z\n\n" + co + "\n\n");
  // A squash! message gets neither a ticket nor the trailer.
  EXPECT_EQ(m.commit("squash! Add z"), "squash! Add z\n\n");
  // The trailer goes above the closing comments and the scissors line. The Signed-off-by below the
  // scissors is not part of the message, so it does not count as an existing trailer block.
  EXPECT_EQ(m.commit("Add w\n# trailing comment\n# ------------------------ >8 ------------------------\nSigned-off-by: a b"),
            "[K-2] feat: Add w\n\n" + co + "\n# trailing comment\n# ------------------------ >8 ------------------------\nSigned-off-by: a b\n\n");
}

TEST(CommitHook, ProjectHooksForwardAndChainAndCanStillRefuse) {
  MissionWorktree m;
  auto hooks = m.repo.path() / ".git" / "hooks";
  fs::create_directories(hooks);
  auto ran = m.repo.path().parent_path() / "ran";
  // Records the first line of the message it is given, then refuses with code 3 if the message
  // contains "forbidden".
  write_executable(hooks / "commit-msg", "#!/bin/sh\nhead -1 \"$1\" >> '" + ran.string() +
                                             "'\ngrep -q forbidden \"$1\" && exit 3\nexit 0\n");
  write_executable(hooks / "post-commit", "#!/bin/sh\necho post >> '" + ran.string() + "'\n");
  // Neither this file nor the next gets a forwarder: ".sample" is no hook name that git runs, and
  // pre-push is written without the executable bit, so git would skip it.
  write_executable(hooks / "pre-commit.sample", "#!/bin/sh\nexit 1\n");
  write_file(hooks / "pre-push", "#!/bin/sh\n");
  auto plan = plan_commit_hooks(m.wt, "K-3", false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->project_hooks_dir, hooks.string());
  std::vector<std::string> names;
  for (const auto& [name, _] : plan->files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"commit-msg", "post-commit"}));

  ASSERT_TRUE(install_commit_hooks(m.wt, "K-3", false));
  m.commit("tidy");
  EXPECT_EQ(read_file(ran), "[K-3] feat: tidy\npost\n");  // the project's hook saw the formed subject
  write_file(m.wt / "g", "g");
  m.git({"add", "g"});
  // The project hook's refusal has to pass through the generated commit-msg for git to abort the
  // commit.
  auto [ok, out] = git_try(m.wt, {"commit", "-q", "-m", "forbidden"});
  EXPECT_FALSE(ok) << out;
  // The main checkout keeps git's own hooks only.
  EXPECT_FALSE(git_try(m.repo.path(), {"config", "--worktree", "--get", "core.hooksPath"}).first);
}

TEST(CommitHook, GithooksPreCommitRunsWhenTheProjectUsesThatFolder) {
  MissionWorktree m;
  // Git resolves a relative hooks path from the top of the worktree in use, so this leads to the
  // copy inside the mission worktree.
  m.repo.git({"config", "core.hooksPath", ".githooks"});
  auto ran = m.repo.path().parent_path() / "ran";
  write_executable(m.wt / ".githooks" / "pre-commit", "#!/bin/sh\necho githooks >> '" + ran.string() + "'\n");
  auto plan = plan_commit_hooks(m.wt, "K-4", false);
  ASSERT_TRUE(plan);
  // The worktree's own copy is forwarded as the project's pre-commit already.
  EXPECT_EQ(plan->files.at("pre-commit"),
            "#!/bin/sh\nexec '" + (m.wt / ".githooks" / "pre-commit").string() + "' \"$@\"\n");

  // Without the project's own hook the rule writes the hand-over itself.
  bm::testing::ScopedEnv chain("BRINDLEMOR_CHAIN_GITHOOKS", "1");
  // Now the project has no pre-commit hook of its own to forward to. The plan must still hold the
  // same script, this time because of the environment variable.
  m.repo.git({"config", "--unset", "core.hooksPath"});
  plan = plan_commit_hooks(m.wt, "K-4", false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->files.at("pre-commit"),
            "#!/bin/sh\nexec '" + (m.wt / ".githooks" / "pre-commit").string() + "' \"$@\"\n");
  ASSERT_TRUE(install_commit_hooks(m.wt, "K-4", false));
  m.commit("run it");
  EXPECT_EQ(read_file(ran), "githooks\n");
}

TEST(CommitHook, GithooksRuleFollowsTheProjectsPreCommitHandOvers) {
  MissionWorktree m;
  bm::testing::ScopedEnv chain("BRINDLEMOR_CHAIN_GITHOOKS", "1");
  auto target = m.wt / ".githooks" / "pre-commit";
  write_executable(target, "#!/bin/sh\n");
  auto project = m.repo.path() / ".git" / "hooks";
  fs::create_directories(project);
  auto own = (project / "pre-commit").string();
  // With exec the project's hook takes the place of the shell, so its exit code is the one git
  // sees.
  const std::string forward = "#!/bin/sh\nexec '" + own + "' \"$@\"\n";
  const std::string run_target = "exec '" + target.string() + "' \"$@\"\n";
  static const struct {
    std::string body;
    bool runs_target_after_own;
    bool runs_target_only;
  } cases[] = {
      {"exec '" + target.string() + "' \"$@\"\n", false, false},  // already reaches it
      {"exec \"$HOOKS/x\" \"$@\"\n", true, false},                   // no hand-over that can be followed
      {"exec /no/such/hook \"$@\"\n", false, true},                  // hands over to a missing file
  };
  // Each case rewrites the same project hook, and the plan depends on what that hook hands over
  // to. If it already reaches the target, plain forwarding is enough, and a second call would run
  // the target twice.
  for (const auto& c : cases) {
    write_executable(own, "#!/bin/sh\n" + c.body);
    auto plan = plan_commit_hooks(m.wt, "K-9", false);
    ASSERT_TRUE(plan);
    std::string expected = forward;
    // Here the project's hook runs without exec, because control has to come back for the target
    // afterwards. The "|| exit $?" keeps a refusal by the first hook from being lost.
    if (c.runs_target_after_own) expected = "#!/bin/sh\n'" + own + "' \"$@\" || exit $?\n" + run_target;
    // The project's hook would fail on the missing file and block each commit, so it is left out
    // and only the target runs.
    if (c.runs_target_only) expected = "#!/bin/sh\n" + run_target;
    EXPECT_EQ(plan->files.at("pre-commit"), expected) << c.body;
  }
}

TEST(CommitHook, InstalledKeyAndEnsureFollowTheSettingAndTheProjectsHooks) {
  MissionWorktree m;
  EXPECT_EQ(installed_hook_key(m.wt, false), std::nullopt);
  auto first = ensure_commit_hooks(m.wt, "K-5", false);
  EXPECT_EQ(first.kind, HookInstallOutcome::Kind::installed) << first.error;
  EXPECT_EQ(installed_hook_key(m.wt, false), "K-5");
  // The key matches but the trailer setting does not, so these hooks do not count as installed.
  EXPECT_EQ(installed_hook_key(m.wt, true), std::nullopt);
  EXPECT_EQ(ensure_commit_hooks(m.wt, "K-5", false).kind, HookInstallOutcome::Kind::already_in_place);

  auto hooks = m.repo.path() / ".git" / "hooks";
  fs::create_directories(hooks);
  write_executable(hooks / "pre-push", "#!/bin/sh\n");
  // Key and setting are unchanged, but the project has gained a hook without a forwarder, so the
  // set is written again.
  EXPECT_EQ(ensure_commit_hooks(m.wt, "K-5", false).kind, HookInstallOutcome::Kind::installed);
  EXPECT_TRUE(fs::exists(m.hooks() / "pre-push"));
  EXPECT_EQ(ensure_commit_hooks(m.wt, "K-6", false).kind, HookInstallOutcome::Kind::installed);
  EXPECT_EQ(installed_hook_key(m.wt, false), "K-6");

  ::chmod((m.hooks() / "commit-msg").c_str(), 0644);
  // Git skips a hook that is not executable, so the files being there is not enough to count as
  // installed.
  EXPECT_EQ(installed_hook_key(m.wt, false), std::nullopt);
  ::chmod((m.hooks() / "commit-msg").c_str(), 0755);
  m.git({"config", "--worktree", "core.hooksPath", "/elsewhere"});
  // The files are intact, but git now looks elsewhere and would not run them, so no key is
  // reported.
  EXPECT_EQ(installed_hook_key(m.wt, false), std::nullopt);
}

TEST(CommitHook, RefusesTheProjectsOwnCheckoutAndOtherFolders) {
  MissionWorktree m;
  auto own = install_commit_hooks(m.repo.path(), "K-7", false);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), "it is the project's own folder, not a worktree of it");
  bm::testing::TempDir plain;
  // Installing returns the error text, while ensuring reports it as a failed outcome and also
  // writes it to the log.
  auto none = ensure_commit_hooks(plain.path(), "K-7", false);
  EXPECT_EQ(none.kind, HookInstallOutcome::Kind::failed);
  EXPECT_EQ(none.error, "not a git folder: " + plain.path().string());
  EXPECT_NE(testing::log_text().find("not installed in " + plain.path().string()), std::string::npos);
}

TEST(CommitHook, AFailingAwkLeavesTheMessageAloneAndDoesNotRefuse) {
  MissionWorktree m;
  ASSERT_TRUE(install_commit_hooks(m.wt, "K-8", true));
  // No such file exists, so the script started directly below has no message to read or rewrite.
  auto missing = m.wt / "no-such-message";
  reliability::ChildCommand command;
  command.program = (m.hooks() / "commit-msg").string();
  command.args = {missing.string()};
  command.cwd = m.wt;
  auto result = reliability::wait_with_timeout(command, std::chrono::seconds(20), false);
  ASSERT_TRUE(result);
  // Any other code would make git abort the commit, so a failed rewrite still has to end with 0.
  EXPECT_EQ(result->code, 0) << result->stderr_bytes;
  EXPECT_FALSE(fs::exists(missing));
  // The rewrite goes through a file beside the message, which must not be left behind after a
  // failure.
  EXPECT_FALSE(fs::exists(m.wt / "no-such-message.brindlemor"));
}

}  // namespace
}  // namespace bm::git
