/*
 * Runs real git commands against repositories whose main checkout is guarded by installed hook
 * scripts. The tests of hook behaviour install a shell script as the companion, act as a user or,
 * with BRINDLEMOR_AGENT set, as an agent, and then read which calls the script recorded. The hooks
 * inherit their environment through git, so a variable has to be set before the git command it
 * should affect. The last test covers the entries added to a repository's local exclude file.
 */
#include "git/main_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/hook_files.h"
#include "git_fixture.h"
#include "support/env.h"
#include "support/files.h"

namespace bm::git {
namespace {
namespace fs = std::filesystem;
using namespace testing;
using bm::testing::write_executable;

// A companion in a folder whose name needs quoting: notes each call's arguments (one per
// line), the agent variable, the git pid and its input, and exits with the status kept
// in "verdict" beside it.
class StandInCompanion {
 public:
  StandInCompanion() : m_dir("bm-it's a companion") {
    m_path = m_dir.path() / "brindlemor zor";
    write_file(m_dir.path() / "verdict", "0");
    // The script finds its files through $0, so it does not depend on the folder git runs hooks
    // in. It reads standard input only for reference-transaction, where git passes the ref
    // updates. The verdict is read on each call, so a test can change the answer without
    // installing the hooks again.
    write_executable(m_path,
                     "#!/bin/sh\n"
                     "d=$(dirname \"$0\")\n"
                     "{ echo CALL; for a in \"$@\"; do echo \"arg:$a\"; done;\n"
                     "  echo \"agent:${BRINDLEMOR_AGENT:-}\"; [ -n \"${BRINDLEMOR_GIT_PID:-}\" ] && echo pid:set;\n"
                     "  if [ \"$1\" = guard-git ] && [ \"$2\" = reference-transaction ]; then cat; fi; } >> \"$d/calls\"\n"
                     "exit $(cat \"$d/verdict\")\n");
  }
  const fs::path& path() const { return m_path; }
  void refuse() const { write_file(m_dir.path() / "verdict", "1"); }
  std::string calls() const {
    auto file = m_dir.path() / "calls";
    return fs::exists(file) ? read_file(file) : "";
  }
  // Drops the record only: a refusal set by refuse() stays in force, and the script makes the
  // record anew on its next call.
  void clear() const { fs::remove(m_dir.path() / "calls"); }

 private:
  bm::testing::TempDir m_dir;
  fs::path m_path;
};

std::string main_hooks(const Repo& repo) { return (repo.path() / ".git" / "brindlemor-main-hooks").string(); }

TEST(MainGuard, AgentCommitsReachTheCompanionWithQuotedPathsAndARefusalStopsThem) {
  Repo repo("it's main dir");
  StandInCompanion companion;
  auto hub = repo.path().parent_path() / "hub folder";
  auto installed = set_guard_hub_config(repo.path(), companion.path(), hub);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(*installed);
  EXPECT_EQ(repo.git({"config", "--worktree", "--get", "core.hooksPath"}), main_hooks(repo) + "\n");
  EXPECT_EQ(repo.git({"config", "--worktree", "--get", "brindlemor.guardHub"}), hub.string() + "\n");

  // The user's own commit still asks the companion, without the agent mark.
  repo.write("a.txt", "a\n");
  repo.commit_all("user work");
  auto checkout = repo.path().string();
  // The whole record is compared, so this also shows that the commit's reference transactions
  // added no call and that no pid was passed.
  EXPECT_EQ(companion.calls(), "CALL\narg:guard-git\narg:pre-commit\narg:" + checkout + "\nagent:\n");

  // An agent's commit is refused when the companion says no; a user's reference
  // transactions never reach it.
  companion.clear();
  companion.refuse();
  bm::testing::ScopedEnv agent("BRINDLEMOR_AGENT", "codex");
  repo.write("b.txt", "b\n");
  repo.git({"add", "b.txt"});
  auto [ok, out] = git_try(repo.path(), {"commit", "-q", "-m", "agent work"});
  EXPECT_FALSE(ok) << out;
  EXPECT_NE(companion.calls().find("agent:codex"), std::string::npos);
}

TEST(MainGuard, BranchMovesByAgentsAreCheckedOnlyForBranchesAndPreparedOrAborted) {
  Repo repo;
  StandInCompanion companion;
  ASSERT_TRUE(install_main_guard_hooks(repo.path(), companion.path()));
  auto head = repo.head();
  repo.write("c.txt", "c\n");
  auto second = repo.commit_all("second");  // user: no transaction reaches the companion
  companion.clear();
  EXPECT_EQ(companion.calls(), "");

  bm::testing::ScopedEnv agent("BRINDLEMOR_AGENT", "claude");
  repo.git({"tag", "v1"});  // tags only: not consulted
  EXPECT_EQ(companion.calls(), "");

  companion.refuse();
  // Tries to move main back from the second commit to the first. Git aborts a reference
  // transaction when its hook fails in the prepared state, so main must stay where it is.
  auto [ok, out] = git_try(repo.path(), {"update-ref", "refs/heads/main", head});
  EXPECT_FALSE(ok) << out;
  EXPECT_EQ(repo.head(), second);
  auto calls = companion.calls();
  EXPECT_NE(calls.find("arg:reference-transaction\narg:" + repo.path().string() + "\narg:prepared\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("pid:set"), std::string::npos);
  // Git feeds the hook one line per ref, as old value, new value and ref name; the leading space
  // makes sure that head stands in the place of the new value.
  EXPECT_NE(calls.find(" " + head + " refs/heads/main\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("arg:committed"), std::string::npos);

  // The guard's own repair commands pass untouched.
  companion.clear();
  // The companion still answers 1 and the agent variable is still set, so the move can succeed
  // only if this variable makes the hook ignore both.
  bm::testing::ScopedEnv undo("BRINDLEMOR_GUARD_UNDO", "1");
  repo.git({"update-ref", "refs/heads/main", head});
  EXPECT_EQ(repo.head(), head);
  EXPECT_EQ(companion.calls(), "");
}

TEST(MainGuard, AgentBranchSwitchGoesToTheCompanionAndAMissingOneOnlyWarns) {
  Repo repo;
  repo.git({"branch", "other"});
  StandInCompanion companion;
  ASSERT_TRUE(install_main_guard_hooks(repo.path(), companion.path()));
  bm::testing::ScopedEnv agent("BRINDLEMOR_AGENT", "grok");
  repo.git({"checkout", "-q", "other"});
  EXPECT_NE(companion.calls().find("arg:post-checkout\narg:" + repo.path().string() + "\narg:"), std::string::npos);

  ASSERT_TRUE(install_main_guard_hooks(repo.path(), repo.path() / "no such companion"));
  auto [ok, out] = git_try(repo.path(), {"checkout", "-q", "main"});
  // git checkout exits with the status of post-checkout, so success means that the hook itself
  // ended with 0 despite the missing companion.
  EXPECT_TRUE(ok);
  EXPECT_NE(out.find("the main folder's guard did not run, "), std::string::npos) << out;
}

TEST(MainGuard, ProjectHooksKeepRunningThroughChainsAndForwards) {
  Repo repo;
  auto hooks = repo.path() / ".git" / "hooks";
  fs::create_directories(hooks);
  auto ran = repo.path().parent_path() / "ran";
  write_executable(hooks / "pre-commit", "#!/bin/sh\necho pre-commit >> '" + ran.string() + "'\n");
  write_executable(hooks / "post-commit", "#!/bin/sh\necho post-commit \"$#\" >> '" + ran.string() + "'\n");
  // Writes a line only when grep finds main in the hook's input. Without the final exit 0, a
  // prepared transaction that does not touch main would end in failure and be aborted.
  write_executable(hooks / "reference-transaction",
                   "#!/bin/sh\ngrep -q refs/heads/main && echo ref-$1 >> '" + ran.string() + "'\nexit 0\n");
  // Would stop the commit below if the install took it for a hook.
  write_executable(hooks / "pre-commit.sample", "#!/bin/sh\nexit 1\n");
  write_file(hooks / "pre-push", "#!/bin/sh\n");  // not executable
  StandInCompanion companion;
  ASSERT_TRUE(install_main_guard_hooks(repo.path(), companion.path()));

  auto folder = read_hooks_folder(main_hooks(repo));
  ASSERT_TRUE(folder);
  std::vector<std::string> names;
  for (const auto& [name, _] : *folder) names.push_back(name);
  // Three of these are the guard's own. post-commit is there because core.hooksPath turns git away
  // from the project's hooks folder, so that hook needs a script that forwards to it.
  EXPECT_EQ(names, (std::vector<std::string>{"post-checkout", "post-commit", "pre-commit", "reference-transaction"}));
  EXPECT_EQ(folder->at("post-commit"), "#!/bin/sh\nexec '" + (hooks / "post-commit").string() + "' \"$@\"\n");

  repo.write("d.txt", "d\n");
  repo.commit_all("with hooks");
  auto text = read_file(ran);
  EXPECT_NE(text.find("pre-commit\n"), std::string::npos) << text;
  EXPECT_NE(text.find("post-commit 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ref-prepared\n"), std::string::npos) << text;  // the input reached it
}

TEST(MainGuard, SecondInstallWritesNothingButAStrayFileForcesARewrite) {
  Repo repo;
  StandInCompanion companion;
  ASSERT_TRUE(set_guard_hub_config(repo.path(), companion.path(), "/hub/one"));
  auto before = log_text();
  auto again = set_guard_hub_config(repo.path(), companion.path(), "/hub/two");
  ASSERT_TRUE(again);
  // False although the hub changed: the value tells whether hook files were written, and the new
  // hub is stored all the same.
  EXPECT_FALSE(*again);
  EXPECT_EQ(log_text(), before);
  EXPECT_EQ(repo.git({"config", "--worktree", "--get", "brindlemor.guardHub"}), "/hub/two\n");

  write_file(fs::path(main_hooks(repo)) / "stray", "x");
  auto third = install_main_guard_hooks(repo.path(), companion.path());
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
  EXPECT_FALSE(fs::exists(fs::path(main_hooks(repo)) / "stray"));
}

TEST(MainGuard, NotAGitFolderIsRefusedAndNothingWritten) {
  bm::testing::TempDir dir;
  auto result = install_main_guard_hooks(dir.path(), "/usr/bin/true");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("not a git folder: ")) << result.error();
  EXPECT_NE(log_text().find("git hooks not installed in " + dir.path().string()), std::string::npos);
}

TEST(MainGuard, ControlCharactersNeverEndTheCommentLine) {
  bm::testing::TempDir dir;
  auto odd = dir.path() / "a\nb\tc";
  fs::create_directories(odd);
  testing::git_ok(odd, {"init", "-q", "-b", "main"});
  ASSERT_TRUE(install_main_guard_hooks(odd, "/opt/x"));
  auto script = read_file(odd / ".git" / "brindlemor-main-hooks" / "pre-commit");
  // A line feed left in the comment would end it, and the shell would run the rest of the folder
  // name. The quoted argument checked next keeps the real name, since single quotes may hold a
  // line feed.
  EXPECT_NE(script.find("started in " + (dir.path() / "a?b?c").string() + ", and blocks"), std::string::npos) << script;
  EXPECT_NE(script.find("pre-commit '" + odd.string() + "' \"$@\""), std::string::npos);
  // 0x7f and the two-byte control character U+0085 each become one question mark, while the two
  // bytes of U+00E9 stay as they are.
  EXPECT_EQ(comment_safe_text("x\x7f\xc2\x85\xc3\xa9"), "x??\xc3\xa9");
}

TEST(LocalExcludes, MainCheckoutGetsTheMissingEntriesAndWorktreesAreLeftAlone) {
  Repo repo;
  auto exclude = repo.path() / ".git" / "info" / "exclude";
  // With no final line feed here, one must be added before the first new entry, or that entry
  // would run into Thumbs.db.
  write_file(exclude, ".DS_Store\nThumbs.db");
  EXPECT_TRUE(ensure_local_excludes(repo.path()));
  EXPECT_EQ(read_file(exclude), ".DS_Store\nThumbs.db\n._*\ndesktop.ini\nCLAUDE.local.md\nAGENTS.override.md\n");
  EXPECT_FALSE(ensure_local_excludes(repo.path()));

  auto linked = repo.path().parent_path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  EXPECT_TRUE(is_main_checkout(repo.path()));
  EXPECT_FALSE(is_main_checkout(linked));
  // Linked worktrees share this file with the main checkout, so it is emptied to make a write on
  // behalf of the linked one show.
  write_file(exclude, "");
  EXPECT_FALSE(ensure_local_excludes(linked));
  EXPECT_EQ(read_file(exclude), "");
}

}  // namespace
}  // namespace bm::git
