/*
 * Runs take_in_base_after_clash and settle_worktree_conflicts on real git repositories and checks
 * the returned lists, the log and the state git is left in. The first tests go through the hub and
 * a mission: the base is taken in whole, or the worktree ends at the commit it had before. The
 * later ones stop a merge with git themselves and hand the conflicted folder straight to the
 * settler, which reports settled and left paths separately. Log checks read from a mark set just
 * before the call, so output from the set-up cannot satisfy them.
 */
#include "merge/worktree_settle.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "git/git_fixture.h"
#include "hub/mission_save.h"
#include "merge/mission_worktree_fixture.h"
#include "mission/merging/merge_lock.h"
#include "support/env.h"
#include "system/unique_fd.h"

namespace bm::merge {
namespace {

using namespace testing;

namespace fs = std::filesystem;
using git::testing::git_ok;
using git::testing::git_try;
using git::testing::read_file;
using git::testing::write_file;

// Only the mission side moves here, so main is already part of its history. taken_in means "the
// worktree holds the base", not "a merge was made": it is true with an empty file list, and the
// unchanged head shows that no merge commit was added.
TEST_F(MissionWorktreeTest, BaseAlreadyHeldTakesNothingIn) {
  on_mission("app.txt", "one\ntwo\nthree\nmine\n");
  auto head = worktree_head();
  auto before = git::testing::log_text();
  auto result = take_in_base_after_clash(hub, 1);
  EXPECT_TRUE(result.taken_in);
  EXPECT_TRUE(result.files.empty());
  EXPECT_EQ(worktree_head(), head);
  EXPECT_NE(log_since(before).find("1 already holds the latest of 'main'"), std::string::npos);
}

TEST_F(MissionWorktreeTest, AppendsOnBothSidesAreSettledAndCommitted) {
  write_file(worktree / "app.txt", "one\ntwo\nthree\nmine\n");  // left uncommitted: committed first
  // Both sides add a line after "three", so git sees a conflict although neither side altered a
  // shared line. That is what makes it possible to settle without judgment.
  on_main("app.txt", "one\ntwo\nthree\ntheirs\n");
  auto before = git::testing::log_text();
  auto result = take_in_base_after_clash(hub, 1);
  ASSERT_TRUE(result.taken_in) << log_since(before);
  EXPECT_EQ(result.files, (std::vector<std::string>{"app.txt"}));
  // Both additions survive, with the line from main ahead of the mission's own: "theirs", then
  // "mine".
  EXPECT_EQ(read_file(worktree / "app.txt"), "one\ntwo\nthree\ntheirs\nmine\n");
  EXPECT_FALSE(merge_in_progress());
  // The text alone could have been copied in. Ancestry proves a true merge, so the next merge of
  // main will not meet the same clash again.
  EXPECT_TRUE(git_try(worktree, {"merge-base", "--is-ancestor", "main", "HEAD"}).first);
  EXPECT_TRUE(git_ok(worktree, {"status", "--porcelain"}).empty());
  EXPECT_NE(log_since(before).find("1 took in the latest of 'main' after its clash, settling app.txt by itself"),
            std::string::npos);
  EXPECT_NE(log_since(before).find("settled 1 conflict(s) in"), std::string::npos);
}

TEST_F(MissionWorktreeTest, OneFileNeedingJudgmentTakesTheWholeMergeBack) {
  // app.txt has the same two appends that are settled in the test above, while code.c has one line
  // changed differently on each side. A single file of the second sort is enough to undo the whole
  // merge, so a half-settled tree is not kept.
  on_mission("app.txt", "one\ntwo\nthree\nmine\n");
  on_mission("code.c", "int a = 1;\nint b = f(2);\nint c = 3;\n");
  repo.write("app.txt", "one\ntwo\nthree\ntheirs\n");
  repo.write("code.c", "int a = 1;\nint b = g(2);\nint c = 3;\n");
  repo.commit_all("main moved");
  // Taken after both mission commits, so equality later means the worktree is back at exactly the
  // agent's last commit.
  auto head = worktree_head();
  auto before = git::testing::log_text();
  auto result = take_in_base_after_clash(hub, 1);
  EXPECT_FALSE(result.taken_in);
  // Both clashing paths are reported, including app.txt, because the rollback also discards its
  // settlement and the agent will meet both again.
  EXPECT_EQ(result.files, (std::vector<std::string>{"app.txt", "code.c"}));
  EXPECT_EQ(worktree_head(), head);
  EXPECT_FALSE(merge_in_progress());
  EXPECT_EQ(read_file(worktree / "app.txt"), "one\ntwo\nthree\nmine\n");
  auto log = log_since(before);
  EXPECT_NE(log.find("left for the agent: 1 of 2 need judgment (code.c)"), std::string::npos) << log;
  EXPECT_NE(log.find("1 took back its merge of 'main': ok"), std::string::npos);
  EXPECT_NE(log.find("1 clash with 'main' needs its agent in app.txt, code.c"), std::string::npos);
}

TEST_F(MissionWorktreeTest, ABusyMergeLockTouchesNothing) {
  write_file(worktree / "app.txt", "one\ntwo\nthree\nmine\n");
  on_main("app.txt", "one\ntwo\nthree\ntheirs\n");
  auto lock = mission::merge_lock_path(repo.path());
  ASSERT_TRUE(lock);
  // An flock belongs to the open file description, so a lock held through this descriptor also
  // blocks a second open of the file within the same process. LOCK_NB turns an unexpected holder
  // into a failed assertion instead of a hang, and the lock lasts until `other` closes at the end
  // of the test.
  system::UniqueFd other(::open(lock->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  auto head = worktree_head();
  auto before = git::testing::log_text();
  auto result = take_in_base_after_clash(hub, 1);
  EXPECT_FALSE(result.taken_in);
  // An empty list with taken_in false sets this apart from a real clash, which names its files.
  EXPECT_TRUE(result.files.empty());
  EXPECT_EQ(worktree_head(), head);
  // The lock comes before the commit of pending work; in the settled case above, the same
  // uncommitted edit was committed first.
  EXPECT_FALSE(git_ok(worktree, {"status", "--porcelain"}).empty());  // the work is still uncommitted
  EXPECT_NE(log_since(before).find("1 could not take in 'main' after its clash: the merge lock is held"),
            std::string::npos);
}

TEST_F(MissionWorktreeTest, AMissionWithoutBaseOrRecordIsAClashWithNoFiles) {
  auto result = take_in_base_after_clash(hub, 99);
  EXPECT_FALSE(result.taken_in);
  EXPECT_TRUE(result.files.empty());
}

// Stops a merge of main into the worktree and settles it directly.
class StoppedMerge : public MissionWorktreeTest {
 protected:
  // Both sides must have committed clashing changes before this is called. If a path is left, the
  // merge stays open and the caller has to abort it.
  SettleResult stop_and_settle() {
    // rerere is switched off so that a resolution remembered from an earlier merge cannot fill in
    // the files before the settler sees them.
    EXPECT_FALSE(git_try(worktree, {"-c", "rerere.enabled=false", "merge", "--no-edit", "main"}).first);
    return settle_worktree_conflicts(worktree);
  }
};

TEST_F(StoppedMerge, PathsThatNeedJudgmentAreLeft) {
  struct Case {
    const char* name;
    std::function<void(StoppedMerge&)> make;
  } cases[] = {
      {"deleted on one side, changed on the other",
       [](StoppedMerge& t) {
         // The deletion is committed, so the mission side has no version of the file to combine
         // with main's added line.
         git_ok(t.worktree, {"rm", "-q", "app.txt"});
         git_ok(t.worktree, {"commit", "-qm", "drop"});
         t.on_main("app.txt", "one\ntwo\nthree\nfour\n");
       }},
      {"executable bits differ",
       [](StoppedMerge& t) {
         // The bit is set before on_mission so that it goes in with that change. The text is again
         // a plain append on both sides, which leaves the mode as the only reason to hold back.
         fs::permissions(t.worktree / "app.txt", fs::perms::owner_exec, fs::perm_options::add);
         t.on_mission("app.txt", "one\ntwo\nthree\nmine\n");
         t.on_main("app.txt", "one\ntwo\nthree\ntheirs\n");
       }},
      {"binary content",
       [](StoppedMerge& t) {
         // The length is given because a plain C string would end at the NUL: 14 bytes for the
         // first three lines, then "m", the NUL and "ine\n" make 20.
         t.on_mission("app.txt", std::string("one\ntwo\nthree\nm\0ine\n", 20));
         t.on_main("app.txt", "one\ntwo\nthree\ntheirs\n");
       }},
  };
  auto start = worktree_head();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(*this);
    auto result = stop_and_settle();
    EXPECT_TRUE(result.settled.empty());
    EXPECT_EQ(result.left, (std::vector<std::string>{"app.txt"}));
    EXPECT_TRUE(merge_in_progress());
    // Each case builds its clash from the starting commit, so the open merge is dropped and then
    // both the worktree and main go back to `start`. Otherwise the next case would begin with the
    // changes of the last one.
    git_ok(worktree, {"merge", "--abort"});
    git_ok(worktree, {"reset", "-q", "--hard", start});
    repo.git({"reset", "-q", "--hard", start});
  }
}

TEST(ConflictLines, FilesFromTheMergeOutput) {
  // a.txt is reported twice but listed once, in order of first appearance. The "Auto-merging" line
  // adds nothing, and the modify/delete line still yields its path, b.txt.
  EXPECT_EQ(
      conflict_files_in_output("Auto-merging a\nCONFLICT (content): Merge conflict in a.txt\nCONFLICT (modify/delete): "
                               "x in b.txt\nCONFLICT (content): Merge conflict in a.txt\nAutomatic merge failed\n"),
      (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Submodule pointers: the descendant of the two commits is chosen, unrelated ones are left.
TEST(SubmoduleConflicts, AncestryDecides) {
  git::testing::SuperWithSub project;
  auto& super = project.super;
  // Git refuses the file protocol for submodule clones by default, so it is allowed for this one
  // command.
  super.git({"-c", "protocol.file.allow=always", "submodule", "update", "--init", "-q"});
  super.git({"checkout", "-q", "-b", "side"});
  // Side moves the pointer backwards. Git advances a submodule by itself only when both sides move
  // forward from the base, so this makes the later merge stop.
  super.git({"-C", "sub", "checkout", "-q", project.older});
  super.commit_all("sub back to older");
  super.git({"checkout", "-q", "main"});
  super.write("README", "moved\n");
  super.commit_all("main moved");
  super.git({"checkout", "-q", "side"});
  // Make the two sides clash on the pointer: main moves sub to a newer commit of its own.
  project.sub.write("third.txt", "3\n");
  auto third = project.sub.commit_all("third");
  // Ancestry is judged from the commits in this clone of sub, so `third` has to be fetched into it
  // first.
  super.git({"-C", "sub", "fetch", "-q", "origin"});
  super.git({"checkout", "-q", "main"});
  super.git({"-C", "sub", "checkout", "-q", third});
  super.commit_all("sub at third");
  super.git({"checkout", "-q", "side"});
  // Checking out side changes the recorded pointer but not the files in sub, which would otherwise
  // still be at `third`.
  super.git({"-c", "protocol.file.allow=always", "submodule", "update", "-q"});
  EXPECT_FALSE(git_try(super.path(), {"merge", "--no-edit", "main"}).first);
  auto result = settle_worktree_conflicts(super.path());
  EXPECT_EQ(result.settled, (std::vector<std::string>{"sub"}));
  // Before the merge, HEAD on side recorded the older commit. Finding `third` there shows that the
  // settled pointer was committed, and the 160000 mode shows that it is still a submodule entry.
  EXPECT_NE(super.git({"ls-tree", "HEAD", "sub"}).find(third), std::string::npos);
  EXPECT_NE(super.git({"ls-tree", "HEAD", "sub"}).find("160000"), std::string::npos);
}

// A pointer to a commit this computer never fetched, or two commits that went apart: left.
TEST(SubmoduleConflicts, UnknownOrDivergedCommitsAreLeft) {
  for (bool fetched : {false, true}) {
    SCOPED_TRACE(fetched ? "went apart" : "not fetched");
    git::testing::SuperWithSub project;
    auto& super = project.super;
    super.git({"-c", "protocol.file.allow=always", "submodule", "update", "--init", "-q"});
    super.git({"checkout", "-q", "-b", "side"});
    super.git({"-C", "sub", "checkout", "-q", project.older});
    // One branch grows from older and, further down, another from newer, so neither tip is an
    // ancestor of the other.
    project.sub.git({"checkout", "-q", "-b", "apart", project.older});
    project.sub.write("apart.txt", "apart\n");
    auto apart = project.sub.commit_all("apart");
    // Once fetched, side points at `apart` and the two tips have diverged. Otherwise side points
    // at older, from which `later` does descend, but the clone lacks `later` and cannot show it.
    if (fetched) {
      super.git({"-C", "sub", "fetch", "-q", "origin", "apart"});
      super.git({"-C", "sub", "checkout", "-q", apart});
      super.commit_all("sub apart on side");
    } else {
      super.commit_all("sub back to older");
    }
    super.git({"checkout", "-q", "main"});
    project.sub.git({"checkout", "-q", "-b", "unfetched", project.newer});  // fetched in the second case
    project.sub.write("later.txt", "later\n");
    auto later = project.sub.commit_all("later");
    if (fetched) super.git({"-C", "sub", "fetch", "-q", "origin", "unfetched"});
    // The pointer is written straight into the index, since a commit missing from the clone could
    // not be checked out in sub.
    super.git({"update-index", "--cacheinfo", "160000," + later + ",sub"});
    super.git({"commit", "-qm", "sub at a commit never fetched here"});
    super.git({"checkout", "-q", "side"});
    auto before = git::testing::log_text();
    EXPECT_FALSE(git_try(super.path(), {"merge", "--no-edit", "main"}).first);
    auto result = settle_worktree_conflicts(super.path());
    EXPECT_TRUE(result.settled.empty());
    EXPECT_EQ(result.left, (std::vector<std::string>{"sub"}));
    auto log = log_since(before);
    EXPECT_NE(log.find(fetched ? "went apart: left for the agent" : "are not on this computer: left for the agent"),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace bm::merge
