/*
 * Checks merging a branch into a checkout that may hold uncommitted edits, untracked files, an
 * unfinished merge or a held index lock. The merge tests prepare commits on both branches as
 * needed, merge side into main, and compare the returned value with the commits, the files and the
 * log. A failure carries a kind, with the paths or a text that explain it. The log is part of what
 * is checked: where a backup was kept, for example, is read from there.
 */
#include "git/merge_into_tree.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git_fixture.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// main and a branch "side" made from it; the test adds commits to either.
struct Branches {
  Repo repo;
  Branches() { repo.git({"branch", "side"}); }
  // Ends with main checked out again. Uncommitted files meant for main have to be written after
  // this call, because git would carry them over to side or refuse the switch.
  void on_side(const std::vector<std::pair<std::string, std::string>>& files, const char* message = "side") {
    repo.git({"checkout", "-q", "side"});
    for (const auto& [name, text] : files) repo.write(name, text);
    repo.commit_all(message);
    repo.git({"checkout", "-q", "main"});
  }
  std::string parents() const { return repo.git({"rev-list", "--parents", "-n", "1", "HEAD"}); }
};

// Meant for comparing before and after a merge, since the folder may already hold other backups.
// With the error code passed in, a missing tmp folder gives 0 instead of an exception.
size_t backup_folders() {
  size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(system::data_dir() / "tmp", ec)) {
    if (entry.path().filename().string().starts_with("brindlemor-merge-untracked")) ++n;
  }
  return n;
}

TEST(MergeIntoTree, MergesACleanTreeWithAMergeCommit) {
  Branches b;
  b.on_side({{"new.txt", "from side\n"}});
  std::string before = b.repo.head();
  auto merged = merge_into_tree("side", b.repo.path(), "Merge side");
  ASSERT_TRUE(merged) << merged.error().text;
  EXPECT_TRUE(merged->unmerged.empty());
  EXPECT_TRUE(merged->kept_untracked.empty());
  EXPECT_EQ(testing::read_file(b.repo / "new.txt"), "from side\n");
  EXPECT_EQ(b.repo.git({"log", "-1", "--format=%s"}), "Merge side\n");
  // --no-ff: a merge commit even where a fast-forward was possible.
  EXPECT_EQ(b.repo.git({"rev-parse", "HEAD^1"}), before + "\n");
  EXPECT_NE(testing::log_text().find("merged side in " + b.repo.path().string()), std::string::npos);
}

TEST(MergeIntoTree, RefusesUncommittedWorkOnTheSameLinesBeforeMerging) {
  Branches b;
  b.on_side({{"README", "side line\n"}});
  b.repo.write("README", "my edit\n");
  std::string before = b.repo.head();
  auto merged = merge_into_tree("side", b.repo.path(), "Merge side");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind, MergeError::Kind::Dirty);
  EXPECT_EQ(merged.error().paths, std::vector<std::string>{"README"});
  EXPECT_EQ(b.repo.head(), before);
  EXPECT_EQ(testing::read_file(b.repo / "README"), "my edit\n");
  EXPECT_NE(testing::log_text().find("merge of side not begun in " + b.repo.path().string() +
                                     ": uncommitted work there changes the same lines in README"),
            std::string::npos);
}

TEST(MergeIntoTree, CarriesUncommittedWorkElsewhereThroughTheMerge) {
  Branches b;
  // Committed on main only, after side was made, so the later edit is to a tracked file that side
  // does not touch, and both branches have commits of their own.
  b.repo.write("mine.txt", "committed\n");
  b.repo.commit_all("mine");
  b.on_side({{"README", "side line\n"}});
  b.repo.write("mine.txt", "my edit\n");
  auto merged = merge_into_tree("side", b.repo.path(), "Merge side");
  ASSERT_TRUE(merged) << merged.error().text;
  EXPECT_EQ(testing::read_file(b.repo / "README"), "side line\n");
  EXPECT_EQ(testing::read_file(b.repo / "mine.txt"), "my edit\n");
  EXPECT_NE(testing::log_text().find("uncommitted work in " + b.repo.path().string() +
                                     " goes with side: it is kept through the merge"),
            std::string::npos);
}

TEST(MergeIntoTree, MovesUntrackedFilesAsideAndKeepsThoseThatDiffer) {
  Branches b;
  b.on_side({{"same.txt", "same\n"}, {"differs.txt", "theirs\n"}});
  // Back on main neither file exists, so these are untracked copies in the way of the files the
  // merge brings.
  b.repo.write("same.txt", "same\n");
  b.repo.write("differs.txt", "mine\n");
  size_t folders_before = backup_folders();
  auto merged = merge_into_tree("side", b.repo.path(), "Merge side");
  ASSERT_TRUE(merged) << merged.error().text;
  EXPECT_EQ(merged->kept_untracked, std::vector<std::string>{"differs.txt"});
  EXPECT_EQ(testing::read_file(b.repo / "differs.txt"), "theirs\n");
  std::string log = testing::log_text();
  EXPECT_NE(log.find("would write over 2 untracked file(s)"), std::string::npos);
  EXPECT_NE(log.find("untracked same.txt in " + b.repo.path().string() +
                     " is what the merge of side wrote there: deleted its backup"),
            std::string::npos);
  size_t kept_at = log.find("untracked differs.txt in " + b.repo.path().string() +
                            " differs from what the merge of side wrote there: backup kept at ");
  ASSERT_NE(kept_at, std::string::npos);
  std::string rest = log.substr(kept_at);
  // The 8 is the length of "kept at "; the path runs from there to the end of that log line.
  // Cutting the log at kept_at first makes the match the one for differs.txt.
  std::string backup = rest.substr(rest.find("kept at ") + 8, rest.find('\n') - rest.find("kept at ") - 8);
  EXPECT_EQ(testing::read_file(backup), "mine\n");
  // Both files share one backup folder, which stays because the copy of differs.txt is still in
  // it.
  EXPECT_EQ(backup_folders(), folders_before + 1);
}

TEST(MergeIntoTree, RemovesTheBackupFolderWhenEverythingMatched) {
  Branches b;
  b.on_side({{"same.txt", "same\n"}});
  b.repo.write("same.txt", "same\n");
  size_t folders_before = backup_folders();
  auto merged = merge_into_tree("side", b.repo.path(), "Merge side");
  ASSERT_TRUE(merged) << merged.error().text;
  EXPECT_TRUE(merged->kept_untracked.empty());
  EXPECT_EQ(backup_folders(), folders_before);
}

TEST(MergeIntoTree, AsksAboutUntrackedFilesInBatchesOf200) {
  Branches b;
  std::vector<std::pair<std::string, std::string>> files;
  // Names run from f000.txt to f449.txt. The 450 paths make batches of 200, 200 and 50, hence the
  // 3 expected below.
  for (int i = 0; i < 450; ++i) files.emplace_back(fmt::format("f{:03}.txt", i), "x\n");
  b.on_side(files);
  for (const auto& [name, text] : files) b.repo.write(name, text);
  testing::RecordingGit recorded;
  auto merged = merge_into_tree("side", b.repo.path(), "Merge side");
  ASSERT_TRUE(merged) << merged.error().text;
  size_t batches = 0;
  for (const auto& run : recorded.runs_args()) {
    if (run.find("ls-files --others -z --") != std::string::npos) ++batches;
  }
  EXPECT_EQ(batches, 3u);
  EXPECT_NE(testing::log_text().find("would write over 450 untracked file(s)"), std::string::npos);
}

TEST(MergeIntoTree, TakesBackAConflictingMergeAndNamesTheFiles) {
  Branches b;
  // README is changed on both branches and other.txt is added on both, so a content conflict and
  // an add/add conflict must both be named.
  b.on_side({{"README", "side\n"}, {"other.txt", "side other\n"}});
  b.repo.write("README", "main\n");
  b.repo.write("other.txt", "main other\n");
  b.repo.commit_all("main");
  std::string before = b.repo.head();
  auto merged = merge_into_tree("side", b.repo.path(), "Merge side");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind, MergeError::Kind::Conflict);
  EXPECT_EQ(merged.error().paths, (std::vector<std::string>{"README", "other.txt"}));
  EXPECT_EQ(b.repo.head(), before);
  // Git keeps MERGE_HEAD while a merge is unfinished. Its absence, the old HEAD and a README
  // without conflict markers together show that the merge was undone.
  EXPECT_FALSE(fs::exists(b.repo / ".git/MERGE_HEAD"));
  EXPECT_EQ(testing::read_file(b.repo / "README"), "main\n");
  EXPECT_NE(testing::log_text().find("merge of side taken back in " + b.repo.path().string()), std::string::npos);
}

TEST(MergeIntoTree, AbortsALeftOverMergeFirst) {
  Branches b;
  b.on_side({{"side.txt", "side\n"}});
  // clash starts from main, not from side, so it conflicts with main over README while side, which
  // adds only side.txt, can still be merged afterwards.
  b.repo.git({"branch", "clash"});
  b.repo.git({"checkout", "-q", "clash"});
  b.repo.write("README", "clash\n");
  b.repo.commit_all("clash");
  b.repo.git({"checkout", "-q", "main"});
  b.repo.write("README", "main\n");
  b.repo.commit_all("main");
  EXPECT_FALSE(testing::git_try(b.repo.path(), {"merge", "clash"}).first);
  ASSERT_TRUE(fs::exists(b.repo / ".git/MERGE_HEAD"));
  auto merged = merge_into_tree("side", b.repo.path(), "Merge side");
  ASSERT_TRUE(merged) << merged.error().text;
  EXPECT_EQ(testing::read_file(b.repo / "side.txt"), "side\n");
  EXPECT_NE(testing::log_text().find("found stale MERGE_HEAD in " + b.repo.path().string() +
                                     " (abort stale git state before merging side)"),
            std::string::npos);
}

TEST(MergeIntoTree, AHeldIndexLockIsLocked) {
  Branches b;
  b.on_side({{"side.txt", "side\n"}});
  b.repo.git({"config", "brindlemor.lockPatienceMs", "0"});
  // Git creates index.lock before it writes the index and fails if the file is already there.
  testing::write_file(b.repo / ".git/index.lock", "");
  FileHolder holder(b.repo / ".git/index.lock");
  auto merged = merge_into_tree("side", b.repo.path(), "Merge side");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind, MergeError::Kind::Locked);
  EXPECT_NE(merged.error().text.find("(pid " + std::to_string(holder.pid()) + ")"), std::string::npos);
  EXPECT_FALSE(fs::exists(b.repo / "side.txt"));
}

TEST(MergeIntoTree, KeepsTheNewerSubmodulePointer) {
  testing::SuperWithSub repos;
  const Repo& super = repos.super;
  const std::string& older = repos.older;
  const std::string& newer = repos.newer;
  fs::path sub_checkout = super / "sub";
  // The branch moves the pointer back to the older commit.
  super.git({"checkout", "-q", "-b", "side"});
  // The commit checked out in the submodule is what gets recorded as the pointer, so this makes
  // side's commit point to older.
  testing::git_ok(sub_checkout, {"checkout", "-q", older});
  super.write("side.txt", "side\n");
  super.commit_all("side");
  super.git({"checkout", "-q", "main"});
  // Switching the outer branch does not by default move the submodule's checkout, so it is set
  // back by hand; otherwise sub would show as changed on main.
  testing::git_ok(sub_checkout, {"checkout", "-q", newer});

  auto merged = merge_into_tree("side", super.path(), "Merge side");
  ASSERT_TRUE(merged) << merged.error().text;
  // Only side changed the pointer since the branches parted, so a plain three-way merge would
  // settle on older without a conflict. Newer has to be put back on purpose, because older is its
  // ancestor.
  EXPECT_EQ(super.git({"rev-parse", "HEAD:sub"}), newer + "\n");
  // "Merge side" and its line feed are 11 characters, so the cut drops the parent hashes. The
  // newest commit still bears the merge's message after the pointer was put back.
  EXPECT_EQ(super.git({"log", "-1", "--format=%s%n%p"}).substr(0, 11), "Merge side\n");
  EXPECT_EQ(testing::read_file(super / "side.txt"), "side\n");
  EXPECT_NE(testing::log_text().find("merge in " + super.path().string() + " moved gitlink sub back from " +
                                     newer.substr(0, 8) + " to its ancestor " + older.substr(0, 8)),
            std::string::npos);
}

TEST(MergeCommittingLeftWork, CommitsOnlyWorkLeftAloneLongEnough) {
  Branches b;
  b.on_side({{"README", "side line\n"}});
  b.repo.write("README", "left edit\n");
  // The age of the work comes from the file's modification time. 5 minutes is 300s, under the 600s
  // of the 10-minute limit, so nothing is committed and the edit blocks the merge.
  fs::last_write_time(b.repo / "README", fs::file_time_type::clock::now() - std::chrono::minutes(5));
  auto young = merge_committing_left_work("side", b.repo.path(), "Merge side", std::chrono::minutes(10),
                                          std::string("work left behind"));
  ASSERT_FALSE(young);
  EXPECT_EQ(young.error().kind, MergeError::Kind::Dirty);
  EXPECT_NE(testing::log_text().find("leaves uncommitted work of " + b.repo.path().string() +
                                     " in README alone: written 300s ago, under 600s"),
            std::string::npos);

  // 11 minutes is past the limit, so the edit is committed under the given message before the
  // merge is tried.
  fs::last_write_time(b.repo / "README", fs::file_time_type::clock::now() - std::chrono::minutes(11));
  std::string before = b.repo.head();
  auto old = merge_committing_left_work("side", b.repo.path(), "Merge side", std::chrono::minutes(10),
                                        std::string("work left behind"));
  // The committed edit now clashes with the branch as a plain conflict.
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().kind, MergeError::Kind::Conflict);
  // The commit of the left work stays even though the merge is taken back, so HEAD is one commit
  // past before.
  EXPECT_EQ(b.repo.git({"log", "-1", "--format=%s"}), "work left behind\n");
  EXPECT_EQ(b.repo.git({"rev-parse", "HEAD^"}), before + "\n");
  EXPECT_NE(testing::log_text().find("committed work left uncommitted in " + b.repo.path().string() +
                                     " for 11 min (README) as 'work left behind'"),
            std::string::npos);

  // Without the options it is a plain merge.
  b.repo.git({"reset", "-q", "--hard", before});
  // The reset dropped that commit, so the edit is made afresh. With no age limit and no message it
  // stays uncommitted and blocks the merge.
  b.repo.write("README", "left edit\n");
  auto plain = merge_committing_left_work("side", b.repo.path(), "Merge side", std::nullopt, std::nullopt);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, MergeError::Kind::Dirty);
}

TEST(ConflictFiles, TakesThePathAfterTheLastIn) {
  std::string text =
      "Auto-merging a.txt\nCONFLICT (content): Merge conflict in a.txt\r\nCONFLICT (add/add): Merge conflict in "
      "dir/b in c.txt\nCONFLICT (content): Merge conflict in a.txt\nCONFLICT odd\nnot CONFLICT in x\n";
  // The carriage return is cut off, the second a.txt is dropped as a duplicate, and "dir/b in
  // c.txt" gives c.txt. A CONFLICT line without " in " is kept whole, and a line that merely
  // contains the word further on is skipped.
  EXPECT_EQ(conflict_files(text), (std::vector<std::string>{"a.txt", "c.txt", "CONFLICT odd"}));
}

}  // namespace
}  // namespace bm::git
