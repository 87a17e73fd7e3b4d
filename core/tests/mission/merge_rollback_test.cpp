/*
 * Rolls a merge back in a real repository and checks that uncommitted edits are never lost, then
 * tests the refusals for paused and waiting missions. The string returned by roll_back_merged_tree
 * names the way that worked, or starts with "FAILED: ". The tests go from the gentlest way to the
 * last: a merge reset, a hard reset with the edits re-applied, a hard reset with the edits left in
 * the stash, and a refusal that moves nothing.
 */
#include "mission/merging/merge_rollback.h"

#include <gtest/gtest.h>

#include "../git/git_fixture.h"
#include "mission/launch/mission_refusals.h"
#include "mission_test_support.h"
#include "support/env.h"

namespace bm::mission {
namespace {

using bm::git::testing::FileHolder;
using namespace testing;

// A base folder where a merge commit M landed on top of C; the rollback goes back to C.
class RollbackTest : public ::testing::Test {
 protected:
  Repo repo{"base"};
  std::string before;
  std::string merged;

  void SetUp() override {
    // Ten lines keep the first and the last far enough apart for git to treat edits to them as
    // separate hunks.
    repo.write("f.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    repo.write("other.txt", "other\n");
    before = repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "work"});
    repo.write("f.txt", "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    repo.commit_all("work");
    repo.git({"checkout", "-q", "main"});
    // main has not moved since work branched off, so without --no-ff git would fast-forward and
    // create no merge commit.
    repo.git({"merge", "-q", "--no-ff", "-m", "merge work", "work"});
    merged = repo.head();
    ASSERT_NE(merged, before);
  }
};

TEST_F(RollbackTest, NoCommitGivenDoesNothing) {
  EXPECT_EQ(roll_back_merged_tree(repo.path(), ""), "no parent commit");
  EXPECT_EQ(repo.head(), merged);
}

TEST_F(RollbackTest, CleanOrUnrelatedEditsGoBackWithResetMerge) {
  // The merge did not touch this file, so git's merge reset can move HEAD back and leave the edit
  // in place.
  repo.write("other.txt", "edited\n");
  EXPECT_EQ(roll_back_merged_tree(repo.path(), before), "reset --merge");
  EXPECT_EQ(repo.head(), before);
  EXPECT_EQ(read_file(repo / "other.txt"), "edited\n");
  EXPECT_EQ(repo.git({"stash", "list"}), "");
}

TEST_F(RollbackTest, EditsOfMergedFilesAreReappliedAfterAHardReset) {
  // The first line is the merge's and the last is the user's. Git will not merge-reset a file that
  // has both, so the edit is stashed; re-applied on the old commit it gives "1" at the top and
  // "ten" at the end.
  repo.write("f.txt", "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n");
  EXPECT_EQ(roll_back_merged_tree(repo.path(), before), "reset --hard + stash apply");
  EXPECT_EQ(repo.head(), before);
  EXPECT_EQ(read_file(repo / "f.txt"), "1\n2\n3\n4\n5\n6\n7\n8\n9\nten\n");
}

TEST_F(RollbackTest, ClashingEditsAreKeptInTheStashListAndTheTreeIsClean) {
  // This edit replaces the very line the merge changed. It was made over "one", but the reset
  // restores "1", so it cannot be re-applied.
  repo.write("f.txt", "ONE\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  EXPECT_EQ(roll_back_merged_tree(repo.path(), before), "reset --hard + stash store");
  EXPECT_EQ(repo.head(), before);
  EXPECT_EQ(read_file(repo / "f.txt"), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  EXPECT_NE(repo.git({"stash", "list"}).find("brindlemor: uncommitted edits saved during merged-tree check rollback"),
            std::string::npos);
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=no"}), "");
  EXPECT_NE(log_text().find("could not re-apply uncommitted edits cleanly; saved them in git stash ("),
            std::string::npos);
}

TEST_F(RollbackTest, EditsThatCannotBeStashedRefuseTheHardReset) {
  // A held index lock stops both resets and the stash; the edits must survive.
  repo.write("f.txt", "ONE\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  // Git creates this file to lock the index and gives up when it already exists.
  bm::git::testing::write_file(repo / ".git/index.lock", "");
  FileHolder holder(repo / ".git/index.lock");
  std::string result = roll_back_merged_tree(repo.path(), before);
  EXPECT_TRUE(result.starts_with(
      "FAILED: refused hard reset because uncommitted edits could not be stashed (reset --merge: "))
      << result;
  // Git's errors can span lines; the result has to stay on one.
  EXPECT_EQ(result.find('\n'), std::string::npos);
  EXPECT_EQ(repo.head(), merged);
  EXPECT_EQ(read_file(repo / "f.txt"), "ONE\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
}

TEST_F(RollbackTest, AnUnknownCommitFailsWithGitsWords) {
  // A well-formed hash that names no commit in this repository.
  std::string result = roll_back_merged_tree(repo.path(), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_TRUE(result.starts_with("FAILED: ")) << result;
  EXPECT_EQ(repo.head(), merged);
}

TEST(MissionRefusals, PausedAndWaitingMissions) {
  hub::Mission m = testing::plain_mission(5, "running");
  // An unset pause and an explicit false both let the mission pass.
  EXPECT_FALSE(refuse_paused_mission(m, "merged"));
  m.paused = false;
  EXPECT_FALSE(refuse_paused_mission(m, "merged"));
  m.paused = true;
  EXPECT_EQ(refuse_paused_mission(m, "merged"), "This mission is paused. Resume it first.");
  EXPECT_NE(log_text().find("5 not merged: mission is paused"), std::string::npos);

  struct {
    const char* status;
    // The status is compared case-sensitively: "Waiting" is not refused.
    bool refused;
  } cases[] = {{"waiting", true}, {"Waiting", false}, {"running", false}, {"planning", false}};
  for (const auto& c : cases) {
    hub::Mission w = testing::plain_mission(6, c.status);
    auto refusal = refuse_waiting_mission(w);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.status;
    if (c.refused) {
      EXPECT_EQ(*refusal, "This mission is waiting. Move its ticket back to todo first.");
    }
  }
  EXPECT_NE(log_text().find("6 not started: its issue is waiting"), std::string::npos);
}

TEST(MissionRefusals, KoreanInterfaceGetsKoreanSentences) {
  bm::testing::ScopedEnv lang{"BRINDLEMOR_LANGUAGE", "ko"};
  hub::Mission m = testing::plain_mission(5, "waiting");
  m.paused = true;
  // The action word passed in does not show in the sentence.
  EXPECT_EQ(refuse_paused_mission(m, "finished"), "일시 정지된 작업입니다. 먼저 작업을 재개해 주세요.");
  EXPECT_EQ(refuse_waiting_mission(m), "대기 중인 작업입니다. 티켓을 '할 일'로 옮긴 뒤 다시 해 주세요.");
}

}  // namespace
}  // namespace bm::mission
