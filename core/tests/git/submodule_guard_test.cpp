/*
 * Checks that a submodule pointer does not slip back to an older commit when committing, syncing
 * or merging. The tests share a superproject whose "sub" has an older and a newer commit, with the
 * newer one recorded, and move the checkout by hand to create each situation. Ancestry decides the
 * outcome: a checkout behind the recorded commit is corrected, one with commits of its own is
 * kept. The helpers below read the index or a revision for the recorded pointer and sub's own HEAD
 * for the checkout, since the two can differ.
 */
#include "git/submodule_guard.h"

#include <gtest/gtest.h>

#include "git_fixture.h"

namespace bm::git {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Git ends its output with a newline, which would spoil comparisons and hashes used in further
// arguments.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The pointer the superproject holds for sub: from the index by default, or from the commit given
// in rev.
std::string recorded(const SuperWithSub& s, const std::string& rev = ":0") {
  // A line of "ls-files -s" starts with the six-digit mode 160000 and a space, so the hash begins
  // at 7; the 40 characters assume SHA-1.
  if (rev == ":0") return trimmed(s.super.git({"ls-files", "-s", "--", "sub"})).substr(7, 40);
  return trimmed(s.super.git({"rev-parse", rev + ":sub"}));
}

// The commit actually checked out in sub, whatever the superproject records.
std::string sub_head(const SuperWithSub& s) { return trimmed(git_ok(s.super / "sub", {"rev-parse", "HEAD"})); }

// Staging sub while its checkout is old would commit a step back. The call has to mend two places,
// the index entry and the checkout, because a stale checkout left in place would be staged again
// by the next add.
TEST(StaleSubmodulePointers, BackwardStagedPointerIsLeftOutAndCheckedOutAgain) {
  SuperWithSub s;
  git_ok(s.super / "sub", {"checkout", "-q", s.older});
  s.super.git({"add", "sub"});
  EXPECT_TRUE(has_staged_changes(s.super.path()));

  EXPECT_EQ(unstage_submodule_pointers(s.super.path(), "mission"), std::vector<std::string>{"sub"});
  EXPECT_EQ(recorded(s), s.newer);
  EXPECT_EQ(sub_head(s), s.newer);
  // The stale pointer was the sole staged change, so nothing is left to commit.
  EXPECT_FALSE(has_staged_changes(s.super.path()));
  EXPECT_NE(log_text().find("left out gitlink sub in " + s.super.path().string() + ": the stale checkout " +
                            s.older.substr(0, 8) + " is an ancestor of the recorded " + s.newer.substr(0, 8) + "\n"),
            std::string::npos);
  EXPECT_NE(log_text().find("checked out submodule sub in " + s.super.path().string() + " at " + s.newer.substr(0, 8)),
            std::string::npos);
}

// The third commit descends from the recorded one, so this is real progress and must survive the
// same call.
TEST(StaleSubmodulePointers, ForwardPointerStaysStaged) {
  SuperWithSub s;
  testing::write_file(s.super / "sub" / "third.txt", "3\n");
  git_ok(s.super / "sub", {"add", "-A"});
  git_ok(s.super / "sub", {"commit", "-q", "-m", "third"});
  s.super.git({"add", "sub"});
  EXPECT_TRUE(unstage_submodule_pointers(s.super.path(), "mission").empty());
  EXPECT_EQ(recorded(s), sub_head(s));
  EXPECT_TRUE(has_staged_changes(s.super.path()));

  // A folder without a repository answers true, so a check that cannot be made is not mistaken for
  // "nothing staged".
  bm::testing::TempDir plain;
  EXPECT_TRUE(has_staged_changes(plain.path()));
}

// Three states are tried in turn: behind and without tracked changes, behind with a changed
// tracked file, and ahead. Only the first is moved.
TEST(SubmoduleGuard, BehindCheckoutsAreSyncedOthersLeftAlone) {
  SuperWithSub s;
  auto sub = s.super / "sub";
  EXPECT_TRUE(sync_behind_submodules(s.super.path(), "work-branch").empty());  // already equal

  git_ok(sub, {"checkout", "-q", s.older});
  testing::write_file(sub / "untracked", "u");  // untracked files do not count
  EXPECT_EQ(sync_behind_submodules(s.super.path(), "work-branch"), std::vector<std::string>{"sub"});
  EXPECT_EQ(sub_head(s), s.newer);
  EXPECT_NE(log_text().find("sub in " + s.super.path().string() + " was behind: synced " + s.older.substr(0, 8) +
                            " -> " + s.newer.substr(0, 8)),
            std::string::npos);

  git_ok(sub, {"checkout", "-q", s.older});
  // Changing a tracked file blocks the sync, since moving the checkout could lose the edit.
  testing::write_file(sub / "README", "changed\n");
  EXPECT_FALSE(sync_behind_submodule(s.super.path(), "sub", "work-branch"));
  EXPECT_NE(log_text().find("left alone: it has local changes"), std::string::npos);
  // Undoes the edit so that the next case is refused for its commits and not for local changes.
  git_ok(sub, {"checkout", "-q", "--", "README"});

  git_ok(sub, {"checkout", "-q", s.newer});
  // A new commit on top of the newer one puts sub ahead of the record; syncing would drop it from
  // the checkout.
  testing::write_file(sub / "ahead.txt", "a\n");
  git_ok(sub, {"add", "ahead.txt"});
  git_ok(sub, {"commit", "-q", "-m", "ahead"});
  EXPECT_FALSE(sync_behind_submodule(s.super.path(), "sub", "work-branch"));
  EXPECT_NE(log_text().find("which is not behind the recorded " + s.newer.substr(0, 8) + "; left alone"),
            std::string::npos);
}

// Since the branches parted, side alone changed the sub pointer, so git takes side's older commit
// without a conflict. The merge must then be rewritten with the newer pointer and otherwise stay
// the same commit.
TEST(SubmoduleGuard, MergeThatTookAnOlderPointerIsRewrittenToKeepTheNewer) {
  SuperWithSub s;
  auto& super = s.super;
  super.git({"checkout", "-q", "-b", "side"});
  git_ok(super / "sub", {"checkout", "-q", s.older});
  super.git({"add", "sub"});
  super.git({"commit", "-q", "-m", "sub back on side"});
  super.git({"checkout", "-q", "main"});
  // Switching the superproject to main does not move sub's own checkout, so it is put back by hand
  // before main's work is committed.
  git_ok(super / "sub", {"checkout", "-q", s.newer});
  super.write("other.txt", "o\n");
  // This commit makes the branches diverge; without it the merge would fast-forward and there
  // would be no merge commit to rewrite. Its hash is also the state that the pointers are later
  // compared with.
  auto before = super.commit_all("main work");
  super.git({"merge", "-q", "--no-edit", "side"});
  auto merge = super.head();
  // If the merge had not gone backward, the rest would prove nothing.
  ASSERT_EQ(recorded(s, "HEAD"), s.older);

  auto kept = keep_newer_submodule_pointers(super.path(), before);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, "sub");
  auto rewritten = super.head();
  EXPECT_NE(rewritten, merge);
  EXPECT_EQ(recorded(s, "HEAD"), s.newer);
  EXPECT_EQ(recorded(s), s.newer);
  // Both parents must be the same and in the same order, or the history of one side would be lost
  // or swapped.
  EXPECT_EQ(super.git({"rev-parse", "HEAD^1", "HEAD^2"}), super.git({"rev-parse", merge + "^1", merge + "^2"}));
  // Message, author name, author mail and author date are carried over.
  EXPECT_EQ(super.git({"log", "-1", "--format=%B%an%ae%ad", "HEAD"}),
            super.git({"log", "-1", "--format=%B%an%ae%ad", merge}));
  EXPECT_NE(super.git({"reflog", "-1", "--format=%gs", "main"}).find("keep newer submodule pointer"),
            std::string::npos);
  EXPECT_NE(log_text().find("(merge commit " + merge.substr(0, 8) + " rewritten as " + rewritten.substr(0, 8) + ")"),
            std::string::npos);

  // Nothing moved backward this time: no rewrite.
  EXPECT_TRUE(keep_newer_submodule_pointers(super.path(), merge).empty());
  // Measured from the old merge, the pointer went from older to newer, so HEAD stays put.
  EXPECT_EQ(super.head(), rewritten);
}

}  // namespace
}  // namespace bm::git
