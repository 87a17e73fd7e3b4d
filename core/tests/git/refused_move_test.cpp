/*
 * Checks how a branch move that was refused gets cleaned up: which git commands need a repair, how
 * the guarded runner marks its git processes, and what the repair does to index and files. The
 * repair is chosen from the command's words, then applied by comparing the branch's tip with the
 * commit the command had moved to. The Moved fixture builds the state such a refusal leaves
 * behind, with the branch still at its tip while the index, and perhaps the files, are at the
 * target.
 */
#include "git/refused_move.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "git_fixture.h"
#include "support/app_log.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using testing::Repo;

TEST(RefusedMoveRepair, FindsTheSubcommandPastGitsOptionsAndTheResetMode) {
  struct {
    std::vector<std::string> argv;
    // Empty where nothing is to be put back. The flag is false for a mixed reset, which changes
    // the index alone, and true where the files changed too. The last mode given wins, so "--hard
    // --soft" needs no repair and "--soft --hard" does, while a word after "--" is a path and sets
    // no mode.
    std::optional<MoveRepair> repair;
  } cases[] = {
      {{"git", "-C", "/x", "-c", "a=b", "reset", "--hard", "abc"}, MoveRepair{"git reset --hard", true}},
      {{"git", "--git-dir=/x/.git", "--no-pager", "merge", "feature"}, MoveRepair{"git merge", true}},
      // "--work-tree" takes "reset" as its folder: the subcommand is the word after.
      {{"git", "--work-tree", "reset", "merge", "--soft"}, MoveRepair{"git merge", true}},
      {{"git", "reset", "abc"}, MoveRepair{"git reset --mixed", false}},
      {{"git", "reset", "--keep", "abc"}, MoveRepair{"git reset --keep", true}},
      {{"git", "reset", "--merge", "abc"}, MoveRepair{"git reset --merge", true}},
      {{"git", "reset", "--soft", "abc"}, std::nullopt},
      {{"git", "reset", "--hard", "--soft", "abc"}, std::nullopt},
      {{"git", "reset", "--soft", "--hard", "abc"}, MoveRepair{"git reset --hard", true}},
      {{"git", "reset", "abc", "--", "--hard"}, MoveRepair{"git reset --mixed", false}},
      {{"git", "commit", "--no-verify", "-m", "x"}, std::nullopt},
      {{"git", "update-ref", "refs/heads/main", "abc"}, std::nullopt},
      {{"git", "", "reset"}, std::nullopt},
      {{"git", "-C", "/x"}, std::nullopt},
      {{"git"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& word : c.argv) shown += word + " ";
    EXPECT_EQ(refused_move_repair(c.argv), c.repair) << shown;
  }
}

TEST(RunGitGuarded, MarksItsCommandsForTheHooksAndFeedsTheInput) {
  Repo repo;
  // An alias that starts with "!" runs a shell command below git, so the output shows the
  // environment that a hook would inherit.
  auto env = run_git_guarded({"-c", "alias.env=!env", "env"}, repo.path());
  ASSERT_TRUE(env.ok) << env.stderr_text;
  // The newlines on both sides pin the whole line, so a longer name or value does not match.
  EXPECT_NE(env.stdout_text.find("\nBRINDLEMOR_GUARD_UNDO=1\n"), std::string::npos);
  EXPECT_NE(env.stdout_text.find("\nGIT_OPTIONAL_LOCKS=0\n"), std::string::npos);
  EXPECT_NE(env.stdout_text.find("\nGIT_TERMINAL_PROMPT=0\n"), std::string::npos);

  // This is git's blob id for the six bytes "hello\n", so it proves that the input arrived
  // complete and unchanged.
  auto piped = run_git_guarded({"hash-object", "--stdin"}, repo.path(), std::string("hello\n"));
  EXPECT_TRUE(piped.ok);
  EXPECT_EQ(piped.stdout_text, "ce013625030ba8dba906f756967f9e9ca394464a\n");
  // Without input the child reads an end of file at once, which gives the id of the empty blob,
  // instead of waiting on the caller's stdin.
  auto nothing = run_git_guarded({"hash-object", "--stdin"}, repo.path());
  EXPECT_EQ(nothing.stdout_text, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");  // the null device

  auto failed = run_git_guarded({"rev-parse", "--verify", "no-such-ref"}, repo.path());
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.stderr_text.starts_with("fatal: ")) << failed.stderr_text;
}

// What a refused move leaves: the branch at `tip`, index and files at `target`.
struct Moved {
  Repo repo;
  std::string tip, target;
  // The target is the fixture's first commit and the tip adds two files, so a full repair has
  // exactly two paths to bring back. One of them has a space and a folder in its name to test path
  // handling.
  Moved() {
    target = repo.head();
    repo.write("a.txt", "a\n");
    repo.write("dir/b c.txt", "b\n");
    tip = repo.commit_all("two files");
  }
  // Uses read-tree because it changes the index, and with -u the files, without moving the branch.
  // A real reset would move the branch as well and lose the state under test.
  void leave_at_target(bool worktree) const {
    repo.git(worktree ? std::vector<std::string>{"read-tree", "-u", "--reset", target}
                      : std::vector<std::string>{"read-tree", target});
  }
  RefusedMove move(std::vector<std::string> argv) const {
    // "/canon" differs from the checkout's real path, so the log checks can tell which of the two
    // folders a message names.
    return RefusedMove{"/canon", repo.path().string(), "main", tip, target, "codex", std::move(argv)};
  }
};

TEST(PutBackRefusedMove, RestoresWhatTheResetChangedFromTheBranch) {
  Moved m;
  m.leave_at_target(true);
  // Makes sure that the files are really gone, since the checks below would otherwise pass without
  // any repair.
  ASSERT_FALSE(fs::exists(m.repo / "a.txt"));
  bm::testing::LogSince log;
  put_back_refused_move(m.move({"git", "reset", "--hard", m.target}));
  // An empty status means that index and files both match the tip again.
  EXPECT_EQ(m.repo.git({"status", "--porcelain"}), "");
  EXPECT_TRUE(fs::exists(m.repo / "dir/b c.txt"));
  EXPECT_TRUE(log.has("main-guard: after refused git reset --hard by agent codex in /canon: put back 2 path(s) on 'main'"));
}

TEST(PutBackRefusedMove, AMixedResetGetsOnlyItsIndexBack) {
  Moved m;
  m.leave_at_target(false);
  m.repo.write("a.txt", "edited\n");
  put_back_refused_move(m.move({"git", "reset", m.target}));
  // The blank first column says the index matches the tip again, and the M in the second says the
  // file still differs. Restoring files here too would destroy the user's edit.
  EXPECT_EQ(m.repo.git({"status", "--porcelain"}), " M a.txt\n");
  EXPECT_EQ(testing::read_file(m.repo / "a.txt"), "edited\n");
}

TEST(PutBackRefusedMove, SoftResetsCommitsDeletionsAndUnknownCommandsChangeNothing) {
  Moved m;
  m.leave_at_target(true);
  bm::testing::LogSince log;
  auto gone = m.move({"git", "reset", "--hard", m.target});
  // A new id of all zeros stands for a deleted branch, so there is no target commit to compare
  // with.
  gone.new_id = std::string(40, '0');
  auto no_tip = m.move({"git", "reset", "--hard", m.target});
  no_tip.tip.clear();
  auto bad_id = m.move({"git", "reset", "--hard", m.target});
  bad_id.new_id = "not-a-commit";
  // The moves share one checkout, so a single repair among them would bring a.txt back and fail
  // the check below.
  for (const auto& move : {m.move({"git", "reset", "--soft", m.target}), m.move({"git", "commit", "--no-verify"}),
                           m.move({}), gone, no_tip, bad_id})
    put_back_refused_move(move);
  EXPECT_FALSE(fs::exists(m.repo / "a.txt"));
  EXPECT_FALSE(log.has("after refused"));
}

TEST(PutBackRefusedMove, AMergeIsQuitEvenWithNothingToPutBack) {
  Moved m;
  auto merge_head = m.repo / ".git" / "MERGE_HEAD";
  // Git takes this file as the sign of a merge in progress. Left behind, it would turn the next
  // commit into a merge commit.
  testing::write_file(merge_head, m.target + "\n");
  bm::testing::LogSince log;
  auto move = m.move({"git", "merge", "feature"});
  // With the new id equal to the tip no path differs, hence the count of 0 in the log. The merge
  // state must go even so.
  move.new_id = m.tip;  // a diff of nothing
  put_back_refused_move(move);
  EXPECT_FALSE(fs::exists(merge_head));
  EXPECT_TRUE(log.has("after refused git merge by agent codex in /canon: put back 0 path(s) on 'main'"));
}

}  // namespace
}  // namespace bm::git
