/*
 * Checks how paused_operation names a git operation that stopped half way and which files it
 * lists, and how files_with_conflict_markers tells real marker lines from similar text. Most tests
 * provoke a real conflict with git; the order of precedence is tested by writing the state files
 * into .git directly. The two lists differ on purpose: unmerged follows git's index, while
 * conflicted follows the text now on disk.
 */
#include "git/paused_operation.h"

#include <gtest/gtest.h>
#include <optional>

#include "git_fixture.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using testing::Repo;
using Paths = std::vector<std::string>;

// main and side both change f.txt (and side also changes g.txt cleanly): merging,
// rebasing or cherry-picking side onto main stops on f.txt.
struct Diverged {
  Repo repo;
  std::string side_tip;
  // Ends with main checked out and one commit on each branch since the common base. commit_all
  // returns the name of the side commit, which the revert case needs.
  Diverged() {
    repo.write("f.txt", "base\n");
    repo.write("g.txt", "g\n");
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "side"});
    repo.write("f.txt", "side\n");
    side_tip = repo.commit_all("side");
    repo.git({"checkout", "-q", "main"});
    repo.write("f.txt", "main\n");
    repo.commit_all("main");
  }
  std::string root() const { return fs::canonical(repo.path()).string(); }
};

TEST(PausedOperation, NothingForACleanTreeOrOutsideARepository) {
  Repo repo;
  EXPECT_EQ(paused_operation(repo.path().string()), std::nullopt);
  bm::testing::TempDir outside;
  EXPECT_EQ(paused_operation(outside.path().string()), std::nullopt);
}

TEST(PausedOperation, NamesEachStoppedOperationWithItsConflicts) {
  // The rebase replays main's commit onto side, the opposite direction to merge and cherry-pick,
  // but it stops on the same file.
  struct {
    const char* operation;
    std::vector<std::string> args;  // {} for a revert of main's own commit
  } cases[] = {
      {"merge", {"merge", "-q", "side"}},
      {"rebase", {"rebase", "side"}},
      {"cherry-pick", {"cherry-pick", "side"}},
      {"revert", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    Diverged d;
    if (c.args.empty()) {
      // Reverting the base commit clashes with main's later change of f.txt.
      d.repo.git({"checkout", "-q", "side"});
      // Undoing side_tip means turning "side" back into "base". The file now reads "side again",
      // so the revert stops on f.txt.
      d.repo.write("f.txt", "side again\n");
      d.repo.commit_all("side again");
      testing::git_try(d.repo.path(), {"revert", "--no-edit", d.side_tip});
    } else {
      // Git must report failure here; without a conflict there would be no paused operation to
      // look at.
      EXPECT_FALSE(testing::git_try(d.repo.path(), c.args).first);
    }
    auto paused = paused_operation(d.root());
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->operation, c.operation);
    EXPECT_EQ(paused->unmerged, Paths{"f.txt"});
    EXPECT_EQ(paused->conflicted, Paths{"f.txt"});
  }
}

TEST(PausedOperation, AResolvedButUnstagedFileStaysUnmergedWithoutConflict) {
  Diverged d;
  testing::git_try(d.repo.path(), {"merge", "-q", "side"});
  // Writing the file removes the markers, but without "git add" the index still holds the
  // conflicting versions, so the path stays unmerged.
  d.repo.write("f.txt", "settled\n");
  auto paused = paused_operation(d.root());
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->unmerged, Paths{"f.txt"});
  EXPECT_EQ(paused->conflicted, Paths{});
}

TEST(PausedOperation, ADeletedFileConflictHasNoFileToRead) {
  Repo repo;
  repo.write("f.txt", "base\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "side"});
  // One branch deletes the file and the other changes it, a conflict for which git writes no
  // markers.
  repo.git({"rm", "-q", "f.txt"});
  repo.git({"commit", "-q", "-m", "drop"});
  repo.git({"checkout", "-q", "main"});
  repo.write("f.txt", "changed\n");
  repo.commit_all("change");
  testing::git_try(repo.path(), {"merge", "-q", "side"});
  // Git leaves main's version in the folder. Removing it gives an unmerged path with no file
  // behind it, which has to be left out of conflicted without an error.
  fs::remove(repo / "f.txt");
  auto paused = paused_operation(repo.path().string());
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->operation, "merge");
  EXPECT_EQ(paused->unmerged, Paths{"f.txt"});
  EXPECT_EQ(paused->conflicted, Paths{});
}

TEST(PausedOperation, TellsTheOperationFromTheGitFoldersFiles) {
  // The expected order is rebase, merge, cherry-pick, revert. A rebase-apply folder counts as a
  // rebase unless it holds "applying", which marks a mailbox apply; that one is passed over and
  // the search goes on, so a MERGE_HEAD beside it still gives "merge".
  struct {
    const char* name;
    std::vector<std::string> files;
    std::optional<std::string> operation;
  } cases[] = {
      {"mailbox apply", {"rebase-apply/applying"}, std::nullopt},
      {"mailbox apply and a merge", {"rebase-apply/applying", "MERGE_HEAD"}, "merge"},
      {"apply rebase", {"rebase-apply/next"}, "rebase"},
      {"rebase before merge", {"rebase-merge/head-name", "MERGE_HEAD"}, "rebase"},
      {"merge before cherry-pick", {"MERGE_HEAD", "CHERRY_PICK_HEAD"}, "merge"},
      {"cherry-pick before revert", {"CHERRY_PICK_HEAD", "REVERT_HEAD"}, "cherry-pick"},
      {"revert", {"REVERT_HEAD"}, "revert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    // "x" is no commit id, so the presence of a file has to decide and not its content.
    for (const auto& file : c.files) testing::write_file(repo / ".git" / file, "x\n");
    auto paused = paused_operation(repo.path().string());
    EXPECT_EQ(paused ? std::optional(paused->operation) : std::nullopt, c.operation);
  }
}

TEST(PausedOperation, ReadsALinkedWorktreesOwnGitFolder) {
  Diverged d;
  fs::path linked = d.repo.path().parent_path() / "linked";
  // A new branch is needed because main is already checked out in the first folder.
  d.repo.git({"worktree", "add", "-q", "-b", "other", linked.string(), "main"});
  testing::git_try(linked, {"merge", "-q", "side"});
  // Git keeps a linked worktree's MERGE_HEAD in that worktree's own git folder, so the main
  // checkout must not show the merge.
  EXPECT_EQ(paused_operation(d.root()), std::nullopt);
  auto paused = paused_operation(fs::canonical(linked).string());
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->operation, "merge");
}

TEST(FilesWithConflictMarkers, KnowsAMarkerLineFromLookAlikes) {
  bm::testing::TempDir dir;
  // The arrow markers need seven signs at the start of a line and a blank after them. The
  // separator has to be the whole line, with a carriage return or a missing line end allowed; an
  // eighth sign, a trailing blank or an indent rules a line out.
  struct {
    const char* name;
    std::string content;
    bool marked;
  } cases[] = {
      {"ours", "a\n<<<<<<< HEAD\nb\n", true},       {"theirs", ">>>>>>> side\n", true},
      {"separator", "x\n=======\ny\n", true},       {"separator-crlf", "x\r\n=======\r\ny\r\n", true},
      {"separator-unended", "x\n=======", true},    {"separator-with-blank", "======= \n", false},
      {"separator-with-text", "=======x\n", false}, {"bare-signs", "<<<<<<<\n", false},
      {"eight-equal-signs", "========\n", false},   {"indented", " <<<<<<< HEAD\n", false},
      {"plain", "nothing here\n", false},
  };
  Paths all;
  Paths expected;
  for (const auto& c : cases) {
    testing::write_file(dir / c.name, c.content);
    all.push_back(c.name);
    if (c.marked) expected.push_back(c.name);
  }
  // No such file was written: it must be skipped, not fail the call. The result keeps the order of
  // the names passed in.
  all.push_back("missing");
  EXPECT_EQ(files_with_conflict_markers(dir.path(), all), expected);
}

TEST(FilesWithConflictMarkers, LooksOnlyAtTheFirstTwoMebibytes) {
  bm::testing::TempDir dir;
  // 2 MiB is 2,097,152 bytes, so this filler leaves room for exactly seven more. Its last byte
  // becomes a line feed so that the marker starts a line.
  std::string filler(2'097'145, 'x');
  filler.back() = '\n';
  // The marker's seven signs end the first 2 MiB; the blank after them lies beyond.
  testing::write_file(dir / "late", filler + "<<<<<<< HEAD\n");
  // A separator needs nothing after it, so it still counts when its last sign is the last byte
  // read.
  testing::write_file(dir / "just-in", filler + "=======");
  EXPECT_EQ(files_with_conflict_markers(dir.path(), {"late", "just-in"}), Paths{"just-in"});
}

}  // namespace
}  // namespace bm::git
