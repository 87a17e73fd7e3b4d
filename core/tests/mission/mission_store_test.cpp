/*
 * Saves missions and checks what save_mission does beyond writing the file: it corrects the
 * record, keeps the issue card in step, publishes events and logs. Its decisions depend on the
 * stored mission and on the card as they stand, so many tests save once to set up the former
 * state, then change the record or the card and save again. A save can alter the record it is
 * given, so the tests go on with the returned or stored one. Cards are moved by writing their
 * files directly, which leaves the mission to notice at its next save.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../hub/record_test_support.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_issue_sync.h"
#include "hub/mission_line.h"
#include "hub/mission_save.h"
#include "hub/update_fix.h"
#include "mission_test_support.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/paths.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A hub folder with its ticket prefix, so handles read "APP-<n>".
class MissionStore : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"mission-store"};
  // The last part of this path serves as the project name in the update fix test.
  fs::path hub = root.path() / "hub" / "app-0000abcd";

  void SetUp() override { write_bytes(hub / "ticket-prefix", "APP"); }

  hub::Mission mission(std::int64_t id, std::string status = "planning") {
    return testing::plain_mission(id, std::move(status));
  }
  // Returns the record as the save settled it, which can differ from the one passed in. A failed
  // save marks the test as failed and gives an empty mission, so the error is not dereferenced.
  hub::Mission save(hub::Mission m) {
    auto saved = hub::save_mission(hub, std::move(m));
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : hub::Mission{};
  }
  // The mission must have been saved before, since the result is dereferenced at once.
  hub::Mission stored(std::int64_t id) { return *hub::read_mission_file(hub, id); }
  // Ticket numbers and mission numbers are separate, so the card is looked up through its mission.
  // It must be there.
  hub::Issue card(std::int64_t mission_id) {
    auto n = hub::find_issue_number(hub, mission_id);
    EXPECT_TRUE(n);
    return *hub::read_hub_issue(hub, *n);
  }
  // The app events published for the hub, as "topic|message" lines.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    std::string text = fs::exists(hub / "events" / "events.jsonl") ? read_bytes(hub / "events" / "events.jsonl") : "";
    std::size_t at = 0;
    // Takes one line per turn and relies on the newline after each event to move on. A missing
    // file was read as empty text above and gives no events.
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      Json e = *parse_json(text.substr(at, end - at));
      out.push_back(e["topic"].get<std::string>() + "|" + e["message"].get<std::string>());
      at = end + 1;
    }
    return out;
  }
  // Writes the card without touching the mission, as if it had been moved on the board. An empty
  // waiting_on leaves that key of the card as it was.
  void move_card(std::int64_t mission_id, std::string status, std::string waiting_on = "") {
    hub::Issue i = card(mission_id);
    i.status = std::move(status);
    if (!waiting_on.empty()) i.extra.set("waitingOn", waiting_on);
    ASSERT_TRUE(hub::serialize_issue(hub, i, hub::active_issue_path(hub, i.id)));
  }
};

// The late save succeeds but has no say in the status: it is put back to merged, and the start
// error that came with it is dropped. The returned record equals the stored one.
TEST_F(MissionStore, AMergedMissionStaysMergedWhateverIsSavedLater) {
  save(mission(1, "merged"));
  hub::Mission late = stored(1);
  late.status = "running";
  late.extra.set("startError", "no room");
  hub::Mission back = save(late);
  EXPECT_EQ(back.status, "merged");
  EXPECT_FALSE(back.extra.contains("startError"));
  EXPECT_EQ(stored(1), back);
  EXPECT_EQ(log_count("1 stays merged: a save as running came after its merge"), 1u);
}

// Four saves give two events: the first only sets the former state, the second finishes, the third
// merges and the fourth brings nothing new. The display title appears without its outer spaces.
TEST_F(MissionStore, EventsFollowTransitionsAndTheFirstSaveAnnouncesNothing) {
  hub::Mission m = save(mission(2, "running"));
  EXPECT_TRUE(events().empty());
  std::int64_t ticket = card(2).id;
  m.extra.set("displayTitle", "  Shown  ");
  m.finished = true;
  m = save(m);
  m.status = "merged";
  m = save(m);
  m = save(m);
  std::string handle = fmt::format("APP-{}", ticket);
  EXPECT_EQ(events(), (std::vector<std::string>{"mission.finished|" + handle + " finished: Shown",
                                                "mission.merged|" + handle + " merged: Shown"}));
  EXPECT_EQ(log_count("2 running -> merged"), 1u);
}

// The first change sets the stuck mark and raises sent_back from 0 to 1 in one save, which gives
// two events, stuck first. The mark is still set in the next saves but is not announced again, so
// the abort is the third and last.
TEST_F(MissionStore, StuckAbortedAndSentBackAreAnnouncedOnce) {
  hub::Mission m = save(mission(3, "running"));
  m.stuck = true;
  m.extra.set("stuckReason", "no engine left");
  m.sent_back = 1;
  m = save(m);
  m.sent_back = 0;  // lowering announces nothing
  m = save(m);
  m.extra.set("aborted", true);
  m.extra.set("abortReason", "not needed");
  m = save(m);
  auto seen = events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].ends_with("stuck: no engine left"));
  EXPECT_TRUE(seen[1].starts_with("merge.check_failed|")) << seen[1];
  EXPECT_TRUE(seen[2].ends_with("aborted: Title (not needed)")) << seen[2];
  // A conflict mark keeps a send-back quiet.
  hub::Mission c = save(mission(4, "running"));
  c.conflict = true;
  c.sent_back = 1;
  save(c);
  // Still the three events of mission 3; mission 4 added none.
  EXPECT_EQ(events().size(), 3u);
}

// The mission is finished and has a branch and a folder, so it stands in the merge line. One try
// there is kept quiet, as the block may pass; the save with blockedTries at 2 publishes the event.
TEST_F(MissionStore, AFirstBlockOfAFinishedMissionInPlaceIsQuietARepeatIsNot) {
  bm::testing::TempDir worktree("mission-wt");
  hub::Mission m = mission(5, "running");
  m.finished = true;
  m.branch = "app-5";
  m.directory = worktree.path().string();
  m = save(m);
  m.blocked = "base checkout is dirty";
  m.extra.set("blockedAt", 10.0);
  m.extra.set("blockedTries", 1);
  m = save(m);
  EXPECT_TRUE(hub::blocked_once_in_line(m));
  EXPECT_TRUE(events().empty());
  m.extra.set("blockedTries", 2);
  save(m);
  auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].ends_with("blocked: base checkout is dirty")) << seen[1];
}

TEST_F(MissionStore, TheMissionFollowsItsIssueIntoAndOutOfWaiting) {
  hub::Mission m = mission(6, "running");
  m.criteria.push_back(testing::criterion(1, "works"));
  save(m);
  move_card(6, "waiting", "the user's answer");
  // Nothing in the mission has changed here. The save reads the card, takes over its waiting state
  // and remembers "running" for the way back.
  hub::Mission waiting = save(stored(6));
  EXPECT_EQ(waiting.status, "waiting");
  EXPECT_EQ(waiting.status_before_wait, "running");
  EXPECT_EQ(waiting.waiting_on, "the user's answer");
  // A count set while waiting, to show that coming back clears it.
  waiting.extra.set("starts", 2);
  save(waiting);
  move_card(6, "doing");
  hub::Mission back = save(stored(6));
  EXPECT_EQ(back.status, "running");
  EXPECT_FALSE(back.status_before_wait);
  EXPECT_FALSE(back.waiting_on);
  EXPECT_FALSE(back.extra.contains("starts"));

  // With no former status and no criteria it comes back as planning.
  hub::Mission bare = save(mission(7, "planning"));
  move_card(7, "todo");
  bare.status = "waiting";
  EXPECT_EQ(save(bare).status, "planning");
}

// Both nudge marks go in either case; the start error decides only whether the stuck mark stays.
TEST_F(MissionStore, AWaitingIssueLiftsANudgedStuckMarkUnlessTheStartFailed) {
  struct {
    const char* extra_key;  // what else the stuck mission carries, or nullptr
    bool stays_stuck;
  } cases[] = {{nullptr, false}, {"startError", true}};
  // Each case gets its own mission, 40 and 41, so they share neither a record nor a card.
  std::int64_t id = 40;
  for (const auto& c : cases) {
    hub::Mission m = save(mission(id, "running"));
    move_card(id, "waiting");
    m.stuck = true;
    m.extra.set("nudged", true);
    m.extra.set("nudges", 2);
    if (c.extra_key) m.extra.set(c.extra_key, "x");
    hub::Mission back = save(m);
    EXPECT_EQ(back.stuck.value_or(false), c.stays_stuck) << id;
    EXPECT_FALSE(back.extra.contains("nudged"));
    EXPECT_FALSE(back.extra.contains("nudges"));
    ++id;
  }
}

TEST_F(MissionStore, AnAbortedMissionLeavesItsDoneCardInDone) {
  hub::Mission m = save(mission(45, "running"));
  move_card(45, "done");
  m.extra.set("aborted", true);
  save(m);
  EXPECT_EQ(card(45).status, "done");
  hub::Mission other = save(mission(46, "running"));
  move_card(46, "done");
  save(other);
  EXPECT_EQ(card(46).status, "todo");  // a card moved by hand follows its mission back
}

TEST_F(MissionStore, FinishingWhileTheIssueWaitsIsRefusedUnlessItWasFinishedBefore) {
  save(mission(8, "running"));
  move_card(8, "waiting");
  hub::Mission m = stored(8);
  // The file's bytes are kept to show that a refused save writes nothing, not even a new time.
  std::string before = read_bytes(hub::mission_file_path(hub, 8));
  m.finished = true;
  auto refused = hub::save_mission(hub, m);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Move the waiting ticket back to todo before finishing its mission.");
  EXPECT_EQ(read_bytes(hub::mission_file_path(hub, 8)), before);

  // This mission was finished before its card was moved, so the save does not finish it now and is
  // let through.
  hub::Mission done = mission(9, "running");
  done.finished = true;
  save(done);
  move_card(9, "waiting");
  hub::Mission again = save(stored(9));
  EXPECT_EQ(again.status, "running");  // a finished mission never waits
}

// Follows two times with different lifetimes. `lined` lasts while the mission stands in the merge
// line and goes when it is paused; lineSince lasts as long as the mission is finished, so it
// survives the pause and goes only when finished is taken back.
TEST_F(MissionStore, LineTimesAreSetOnEntryAndKept) {
  hub::Mission m = mission(10, "running");
  m.branch = "app-10";
  m = save(m);
  EXPECT_FALSE(m.lined);
  EXPECT_FALSE(m.extra.contains("lineSince"));
  m.finished = true;
  m = save(m);
  ASSERT_TRUE(m.lined);
  // The time of entry is the time of the save itself, so both fields are equal.
  EXPECT_EQ(m.lined, m.updated);
  double first = *m.lined;
  EXPECT_EQ(m.extra.find("lineSince")->get<double>(), first);
  m.lined.reset();  // a save in line without it takes the stored one back
  m = save(m);
  EXPECT_EQ(m.lined, first);
  EXPECT_EQ(m.extra.find("lineSince")->get<double>(), first);
  m.paused = true;
  m.extra.set("mergeWait", true);
  m = save(m);
  EXPECT_FALSE(m.lined);
  EXPECT_FALSE(m.extra.contains("mergeWait"));
  EXPECT_EQ(m.extra.find("lineSince")->get<double>(), first);  // still finished
  m.finished = false;
  EXPECT_FALSE(save(m).extra.contains("lineSince"));
}

TEST_F(MissionStore, MergedOrAbortedDropsTheMergeLineMarksOnce) {
  hub::Mission m = save(mission(11, "running"));
  m.stuck = true;
  m.blocked = "x";
  // Only the presence of these keys is tested, so a plain 1 does for all of them.
  for (const char* key : {"stuckReason", "blockedTries", "deferKind", "sentBackState"}) m.extra.set(key, 1);
  m.extra.set("keepMe", "yes");
  m.extra.set("aborted", true);
  m = save(m);
  EXPECT_FALSE(m.stuck);
  EXPECT_FALSE(m.blocked);
  for (const char* key : {"stuckReason", "blockedTries", "deferKind", "sentBackState"})
    EXPECT_FALSE(m.extra.contains(key)) << key;
  EXPECT_TRUE(m.extra.contains("keepMe"));
  // This save finds no marks left to clear, so the log line must not come a second time.
  save(m);
  EXPECT_EQ(log_count("11 merge line marks cleared: it is aborted"), 1u);

  // Merging clears the marks as well, not only an abort. The mission is saved as running first, so
  // that the next save is the merge.
  hub::Mission merged = save(mission(12, "running"));
  merged.status = "merged";
  merged.extra.set("grading", Json::object());
  merged.extra.set("mergeAsked", 5.0);
  merged = save(merged);
  EXPECT_FALSE(merged.extra.contains("grading"));
  EXPECT_FALSE(merged.extra.contains("mergeAsked"));
}

// A file cannot be renamed onto a folder, so the last step of the save fails. The listing shows
// only that folder, which means the temporary file has been removed again.
TEST_F(MissionStore, AFailedRenameLeavesTheOldStateAndNoTemporaryFile) {
  fs::create_directories(hub::mission_file_path(hub, 13));  // a folder where the file should go
  auto saved = hub::save_mission(hub, mission(13));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save missions/13.json.");
  EXPECT_EQ(bm::testing::folder_listing(hub / "missions"), "13.json\n");
}

TEST_F(MissionStore, TheCardTakesTheMissionsColumnTitleBodyAndAssignee) {
  hub::Mission m = mission(20);
  save(m);
  hub::Issue fresh = card(20);
  EXPECT_EQ(fresh.status, "todo");
  EXPECT_EQ(fresh.body, "Goal");
  EXPECT_EQ(fresh.title, "Title");

  // The earlier save got a copy, so the record is read again to include what that save changed.
  m = stored(20);
  m.criteria.push_back(testing::criterion(3, "first"));
  m.criteria.push_back(testing::criterion(7, "second"));
  m.agent = "Codex 1A2B";
  m.extra.set("displayTitle", "Shown");
  m.status = "running";
  save(m);
  hub::Issue doing = card(20);
  EXPECT_EQ(doing.status, "doing");
  // Criteria are listed under their own ids, 3 and 7, not by their position.
  EXPECT_EQ(doing.body, "Goal\n\n3. first\n7. second");
  EXPECT_EQ(doing.assignee, "Codex 1A2B");
  EXPECT_EQ(doing.title, "Shown");
  EXPECT_TRUE(doing.extra.contains("workStarted"));

  m = stored(20);
  // Without a display title the card goes back to the mission's title.
  m.extra.remove("displayTitle");
  m.finished = true;
  save(m);
  hub::Issue review = card(20);
  EXPECT_EQ(review.status, "review");
  EXPECT_EQ(review.title, "Title");
  EXPECT_TRUE(review.extra.contains("workEnded"));

  // Saving without a change leaves the card's file alone.
  std::string bytes = read_bytes(hub::active_issue_path(hub, review.id));
  save(stored(20));
  EXPECT_EQ(read_bytes(hub::active_issue_path(hub, review.id)), bytes);
}

TEST_F(MissionStore, SurplusCardsGoAndAReviewCardWithoutAnEndIsHealed) {
  hub::Mission m = mission(21, "running");
  m.agent = "Claude 0001";
  m.finished = true;
  save(m);
  hub::Issue first = card(21);
  first.extra.remove("workEnded");
  ASSERT_TRUE(hub::serialize_issue(hub, first, hub::active_issue_path(hub, first.id)));
  // Copied after workEnded was removed, so neither card has an end time and it has to come from
  // the mission. Two files now claim mission 21; the lower number stays.
  hub::Issue second = first;
  second.id = first.id + 1;
  ASSERT_TRUE(hub::serialize_issue(hub, second, hub::active_issue_path(hub, second.id)));
  save(stored(21));
  EXPECT_FALSE(fs::exists(hub::active_issue_path(hub, second.id)));
  hub::Issue healed = card(21);
  EXPECT_EQ(healed.id, first.id);
  EXPECT_TRUE(healed.extra.contains("workEnded"));
  EXPECT_EQ(log_count(fmt::format("#{} work times healed from mission 21 (review)", first.id)), 1u);
}

TEST_F(MissionStore, AMergedMissionWithAnArchivedCardGetsNoNewOne) {
  save(mission(22, "merged"));
  hub::Issue i = card(22);
  // The card is archived by hand, and the rename needs the folder to exist.
  fs::create_directories(hub / "issues" / "archive");
  fs::rename(hub::active_issue_path(hub, i.id), hub::archived_issue_path(hub, i.id));
  // Called directly, without a save. It finds the archived card and returns it, and the list of
  // active issues stays empty.
  auto kept = hub::keep_issue_in_step(hub, stored(22));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, i.id);
  EXPECT_TRUE(hub::read_issues(hub).empty());
}

TEST_F(MissionStore, MergingAnUpdateFixMarksItsEntryAndRetriesTheInstall) {
  // This folder is not taken from the fixture's temporary one, so the test removes its two files
  // itself at the end.
  fs::path data = system::data_dir();
  fs::create_directories(data);
  std::string name = hub.filename().string();
  // Both entries have the same version and mission number and differ only in the project, so the
  // hub's folder name must decide which one is marked.
  write_bytes(data / "update-fix.json",
              fmt::format(R"([{{"version":"2.4.1","project":"other","mission":30,"state":"opened"}},)"
                          R"({{"version":"2.4.1","project":"{}","mission":30,"state":"opened"}}])",
                          name));
  write_bytes(data / "update-install.json", R"({"version":"2.4.1","failures":2,"retry_at":99})");
  std::string fired;
  // The callback holds a reference to `fired`, so it is unset again before that variable goes
  // away.
  hub::set_update_check_trigger([&](const std::string& v) { fired = v; });
  hub::Mission m = save(mission(30, "running"));
  m.extra.set("updateFix", true);
  m.status = "merged";
  save(m);
  hub::set_update_check_trigger(nullptr);
  EXPECT_EQ(fired, "2.4.1");
  Json list = *parse_json(read_bytes(data / "update-fix.json"));
  EXPECT_EQ(list[0]["state"], "opened");
  EXPECT_EQ(list[1]["state"], "merged");
  Json install = *parse_json(read_bytes(data / "update-install.json"));
  // Dropping retry_at lifts the wait before the next install attempt, while the count of failures
  // stays at 2.
  EXPECT_FALSE(install.contains("retry_at"));
  EXPECT_EQ(install["failures"], 2);
  EXPECT_FALSE(hub::fix_mission_merged(data, name, 30));  // already merged
  fs::remove(data / "update-fix.json");
  fs::remove(data / "update-install.json");
}

}  // namespace
}  // namespace bm::mission
