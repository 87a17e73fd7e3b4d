/*
 * Tests the smaller pieces that merging relies on: reading and writing its messages, the registry
 * of gradings in progress, the per-project mutexes, display keys and partial merges. The registry
 * and the mutexes are shared across the process and looked up by folder, so their tests depend on
 * how long the returned objects live. Partial merges are driven through a callback that records
 * how it was called, so no repository is merged.
 */
#include "merge/merge_line_state.h"

#include <gtest/gtest.h>
#include <optional>

#include "../mission/mission_test_support.h"
#include "git/git_fixture.h"
#include "hub/issue_store.h"
#include "hub/mission_save.h"
#include "merge/partial_merge.h"
#include "support/env.h"
#include "support/files.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;
using mission::testing::ProjectHubTest;

TEST(OverlapBlockText, ReadsFolderAndFilesOrNothing) {
  // The file list ends where the next sentence begins, but the dots inside a.rs and b.rs are kept.
  // The sentence after it is optional, as the second text shows. Text in front of the opening
  // words makes the whole message unrecognised.
  auto block = base_conflict_message(
      "Uncommitted work in /repo changes the same lines as the mission in a.rs, b.rs. Commit those changes and merge "
      "again.");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->base_folder, "/repo");
  EXPECT_EQ(block->files, (std::vector<std::string>{"a.rs", "b.rs"}));
  auto bare = base_conflict_message("Uncommitted work in /w changes the same lines as x in one.txt");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->files, (std::vector<std::string>{"one.txt"}));
  EXPECT_FALSE(base_conflict_message("Merge refused: uncommitted work in /repo changes the same lines as x in a"));
  EXPECT_FALSE(base_conflict_message("Uncommitted work in /repo is in the way"));
}

TEST(MergedCheckWords, FillTheTextAndAppendTheTrimmedError) {
  // The error is trimmed at both ends and put on a line of its own.
  auto words = merged_check_failure_words("AB-3", "main", 7, "  boom\n");
  EXPECT_EQ(words,
            "After merging AB-3 into 'main', the merged-tree check (.brindlemor/merged-check.sh) failed, so the merge "
            "commit was rolled back. Run git merge main in this folder, fix the error below, verify, and call "
            "mission_finish again with 7 as id.\nboom");
  // Switches the language for the rest of the test. Read in Korean, 3 and 7 both end in a
  // consonant, so each takes the particle 을.
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  auto ko = merged_check_failure_words("AB-3", "main", 7, "boom");
  EXPECT_TRUE(ko.starts_with("AB-3을 'main'에 병합한 직후")) << ko;
  EXPECT_TRUE(ko.ends_with("id에는 7을 넣으세요.\nboom")) << ko;
}

TEST(InFlightRegistry, RegisterReplaceStageAndRemoveOnDrop) {
  mission::Hub hub;
  hub.hub_folder = "/tmp/some/hub";
  {
    auto first = register_grading(hub, 5);
    set_grading_stage(hub, 5, kStageChecks);
    // Another spelling of the same folder finds the entry, since paths are compared in normal
    // form.
    auto entry = in_flight_entry("/tmp/some/./hub/", 5);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->stage, "checks");
    // The second registration replaces the entry while the first object is still alive. Once both
    // are dropped at the end of the block, no entry remains.
    auto again = register_grading(hub, 5);
    EXPECT_EQ(in_flight_entry(hub.hub_folder, 5)->stage, "");  // replaced by the new entry
    set_grading_stage(hub, 6, kStageMerging);                  // no entry: nothing happens
    EXPECT_FALSE(in_flight_entry(hub.hub_folder, 6));
  }
  EXPECT_FALSE(in_flight_entry(hub.hub_folder, 5));
}

TEST(MergeGates, SharedPerFolderAndDroppedWhenTheFolderIsGone) {
  bm::testing::TempDir root;
  fs::create_directories(root / "a");
  fs::create_directories(root / "gone");
  auto a = project_merge_gate(root / "a");
  // The empty last part adds a trailing slash, which must still lead to the same mutex.
  EXPECT_EQ(a, project_merge_gate(root / "a" / ""));
  // A weak pointer watches the gate without holding it. A shared one would count as a user and
  // keep it from being dropped.
  std::weak_ptr<std::mutex> gone = project_merge_gate(root / "gone");
  fs::remove(root / "gone");
  auto before = git::testing::log_text();
  // Asking for one project's gate also clears out the unused gates of removed folders.
  project_merge_gate(root / "a");
  EXPECT_TRUE(gone.expired());
  EXPECT_NE(git::testing::log_text().substr(before.size()).find("dropped 1 merge gate(s) of removed projects"),
            std::string::npos);
  // A held gate of a removed folder stays.
  fs::create_directories(root / "held");
  // If a gate in use were dropped, the next caller would get a new mutex and could run alongside
  // the holder.
  auto held = project_merge_gate(root / "held");
  fs::remove(root / "held");
  EXPECT_EQ(held, project_merge_gate(root / "held"));
}

class MergeLineHub : public ProjectHubTest {};

TEST_F(MergeLineHub, DisplayKeyIsTheIssueKeyElseMission) {
  EXPECT_EQ(mission_display_key(hub.hub_folder, 4), "mission 4");
  auto issue = hub::create_issue(hub.hub_folder, "Title", "", "");
  ASSERT_TRUE(issue) << issue.error();
  issue->mission = 4;
  // The link to mission 4 takes effect only once the issue is written, because the key is looked
  // up from the hub folder.
  ASSERT_TRUE(hub::write_issue(hub.hub_folder, *issue));
  EXPECT_EQ(mission_display_key(hub.hub_folder, 4), *hub::issue_ticket_key(hub.hub_folder, 4));
  EXPECT_NE(mission_display_key(hub.hub_folder, 4), "mission 4");
}

TEST_F(MergeLineHub, PartialMergeAnswers) {
  std::vector<std::string> reasons;
  auto answer = [&](std::expected<hub::Mission, std::string> result) {
    // The result is captured by copy because the outer call's parameter is gone when the callback
    // runs. The list of reasons outlives both and is shared by reference.
    return [&, result](const mission::Hub&, std::int64_t, std::string_view reason, std::string_view by) {
      reasons.push_back(std::string(reason) + "|" + std::string(by));
      return result;
    };
  };
  hub::Mission finished = mission::testing::plain_mission(3, "running");
  finished.finished = true;

  // Grading off: nothing is aborted.
  EXPECT_EQ(try_partial_merge(hub, 3, "why", answer(finished)), "grading is turned off, so no check could run");
  EXPECT_TRUE(reasons.empty());

  // Turns grading on for the rest of the test. Before this, the call ends without reaching the
  // callback.
  bm::testing::ScopedEnv approval("BRINDLEMOR_APPROVAL", "all");
  // Only the first line of the reason is passed on, cut before the carriage return.
  EXPECT_EQ(try_partial_merge(hub, 3, "first line\r\nsecond", answer(finished)), std::nullopt);
  EXPECT_EQ(reasons.back(), "first line|Brindlemor");
  // An error from the callback is handed back unchanged.
  EXPECT_EQ(try_partial_merge(hub, 3, "one line", answer(std::unexpected(std::string("It is merged already.")))),
            "It is merged already.");
  EXPECT_EQ(reasons.back(), "one line|Brindlemor");
  // A mission that is still running and not finished means that no part could merge. A finished or
  // merged one counts as success, which is an empty answer.
  hub::Mission running = mission::testing::plain_mission(3, "running");
  EXPECT_EQ(try_partial_merge(hub, 3, "x", answer(running)),
            "the repository's merge check fails, so no part of it can merge");
  hub::Mission merged = mission::testing::plain_mission(3, "merged");
  EXPECT_EQ(try_partial_merge(hub, 3, "x", answer(merged)), std::nullopt);
}

}  // namespace
}  // namespace bm::merge
