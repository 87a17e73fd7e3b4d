/*
 * Runs the rules that apply when an issue changes status: the stamps for when work started and
 * ended, the wait reason and the note left when a wait ends, and the effect on the linked mission
 * and copied files. The board tests push one in-memory issue through move(), which edits it in
 * place, so the outcome of one move is the starting point of the next. The settling test works on
 * disk instead, writing the issue before each settle call and reading the mission back afterwards.
 * The last test needs no hub folder, since it passes all its inputs as arguments.
 */
#include "hub/issue_status.h"

#include <gtest/gtest.h>
#include <optional>

#include "hub/hub_issue.h"
#include "hub/issue_files.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "hub/record_caches.h"
#include "record_test_support.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

// A missing key and a value that is not a number both give nullopt, so a false result alone does
// not prove that the key was removed.
std::optional<double> num(const Issue& issue, std::string_view key) {
  const Json* v = issue.extra.find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

class IssueStatusRules : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"issue-status"};
  // Declared after data because its initializer calls data.path(), and members are initialized in
  // declaration order.
  fs::path hub = data.path() / "hub" / "shop-00000001";
  void SetUp() override { reset_hub_caches_for_testing(); }

  // The store's order: carry, wait rules, candidate, stamps.
  void move(Issue& issue, std::string_view to, double now, std::string_view by = "",
            MoveReason reason = MoveReason::ByHand) {
    // Copied before the status is overwritten, because the wait rules, the candidate lookup and
    // the stamps all compare the old status with the new one.
    std::string from = issue.status;
    issue.status = std::string(to);
    apply_issue_wait_rules(issue, from, by, reason);
    auto [found, candidate] = work_start_candidate(hub, issue, from);
    stamp_issue_work_times(issue.extra, issue.id, from, to, now, candidate, found);
  }
  Issue issue(std::string status = "todo") {
    Issue i;
    i.id = 4;
    i.title = "t";
    i.status = std::move(status);
    // The creation time of 100 matters to the healing test, which expects it as the recovered
    // start.
    i.created = 100;
    i.updated = 100;
    return i;
  }
  void save(hub::Mission m) { ASSERT_TRUE(hub::save_mission(hub, std::move(m))); }
  hub::Mission mission_record(std::int64_t id, std::string status) {
    hub::Mission m;
    m.id = id;
    m.title = "m";
    m.goal = "g";
    m.status = std::move(status);
    return m;
  }
};

TEST_F(IssueStatusRules, WorkTimesAcrossTheBoard) {
  Issue i = issue();
  move(i, "done", 500);
  EXPECT_FALSE(num(i, "workStarted"));
  EXPECT_FALSE(num(i, "workEnded"));

  i = issue();
  move(i, "doing", 200);
  // A wait between two spells of doing belongs to the same work, so the start stays 200 rather
  // than moving to 400.
  move(i, "waiting", 300);
  move(i, "doing", 400);
  EXPECT_EQ(num(i, "workStarted"), 200);
  move(i, "review", 500);
  EXPECT_EQ(num(i, "workEnded"), 500);
  // Review already ended the work at 500, and done does not push that end to 600.
  move(i, "done", 600);
  EXPECT_EQ(num(i, "workEnded"), 500);
  // Reopening a done issue begins a new stretch: the start becomes 700 and the old end is dropped.
  move(i, "doing", 700);
  EXPECT_EQ(num(i, "workStarted"), 700);
  EXPECT_FALSE(num(i, "workEnded"));
  move(i, "todo", 800);
  EXPECT_FALSE(num(i, "workStarted"));
}

TEST_F(IssueStatusRules, ASaveThatStaysInDoingHealsAMissingStart) {
  Issue i = issue("doing");
  // Text in place of a number counts as a missing start. The move goes from doing to doing, so the
  // repair must run without a status change.
  i.extra.set("workStarted", "garbled");
  // The count is taken first and compared by difference, so lines logged earlier do not disturb
  // the check.
  std::size_t lines = bm::testing::log_count("#4 work started (healed while doing)");
  move(i, "doing", 900);
  EXPECT_EQ(num(i, "workStarted"), 100);  // the issue's creation is earlier than now
  EXPECT_EQ(bm::testing::log_count("#4 work started (healed while doing)"), lines + 1);
}

TEST_F(IssueStatusRules, LeavingWaitingBackfillsOnlyWhenWorkBegan) {
  Issue i = issue("waiting");
  move(i, "done", 900);
  EXPECT_FALSE(num(i, "workStarted"));

  // This time a mission with an agent backs the issue, so its creation at 1000 becomes the start
  // and the moment of the move, 1050, the end.
  hub::Mission m = mission_record(8, "running");
  m.agent = "claude";
  m.created = 1000;
  save(m);
  i = issue("waiting");
  i.mission = 8;
  double now = 1050;
  move(i, "done", now);
  EXPECT_EQ(num(i, "workStarted"), 1000);
  EXPECT_EQ(num(i, "workEnded"), now);
}

TEST_F(IssueStatusRules, WaitRulesNormalizeTheReasonAndLeaveANoteOnLeaving) {
  Issue i = issue("doing");
  // Entering the wait trims the reason and keeps its first line alone; a waitEnded left from an
  // earlier wait is removed.
  i.extra.set("waitingOn", "   the vendor's reply\r\nsecond line");
  i.extra.set("waitEnded", "old");
  move(i, "waiting", 1);
  EXPECT_EQ(i.extra.find("waitingOn")->get<std::string>(), "the vendor's reply");
  EXPECT_FALSE(i.extra.contains("waitEnded"));

  std::string long_text;
  // This character takes three bytes in UTF-8, so the text is 750 bytes long and the 600 bytes
  // kept are exactly 200 whole characters.
  for (int k = 0; k < 250; ++k) long_text += "가";
  i.extra.set("waitingOn", long_text);
  move(i, "waiting", 2);
  EXPECT_EQ(i.extra.find("waitingOn")->get<std::string>(), long_text.substr(0, 600));
  i.extra.set("waitingOn", " \n ");
  move(i, "waiting", 3);
  EXPECT_FALSE(i.extra.contains("waitingOn"));

  // The blank reason above was removed, so a new one is set for the note to quote. The
  // waiting-to-waiting moves before this added no comment, hence the single note expected below.
  i.extra.set("waitingOn", "CI");
  move(i, "review", 4, "Me", MoveReason::Due);
  EXPECT_FALSE(i.extra.contains("waitingOn"));
  ASSERT_EQ(i.comments.size(), 1u);
  const Comment& note = i.comments[0];
  EXPECT_EQ(note.text, "Wait ended · Waited on: CI · Why: Due date passed → Review");
  EXPECT_EQ(note.author, "Me");
  EXPECT_EQ(note.app, true);
  EXPECT_EQ(note.extra.find("timed")->get<bool>(), true);
  EXPECT_EQ(note.extra.find("kind")->get<std::string>(), "waitEnded");
  EXPECT_EQ(i.extra.find("waitEnded")->get<std::string>(), note.text);

  // Without a reason the "Waited on" part is left out, and without a name the note gets the app's
  // author name.
  Issue j = issue("waiting");
  move(j, "doing", 5);
  ASSERT_EQ(j.comments.size(), 1u);
  EXPECT_EQ(j.comments[0].text, "Wait ended · Why: Moved by hand → Doing");
  EXPECT_EQ(j.comments[0].author, "Brindlemor");
  EXPECT_EQ(wait_ended_note(std::nullopt, MoveReason::Scheduled, "custom"),
            "Wait ended · Why: Scheduled run finished → custom");
}

TEST_F(IssueStatusRules, WorkTimesAreCarriedOnlyWhereTheNewVersionLacksThem) {
  system::ExtraKeys stored, fresh;
  stored.set("workStarted", 5);
  stored.set("workEnded", "x");
  // The fresh version has its own end, so 9.5 wins over the stored text; it lacks a start, so 5 is
  // carried over.
  fresh.set("workEnded", 9.5);
  carry_issue_work_times(fresh, stored);
  EXPECT_EQ(fresh.find("workStarted")->get<double>(), 5.0);
  EXPECT_EQ(fresh.find("workEnded")->get<double>(), 9.5);
}

TEST_F(IssueStatusRules, SettlingPausesAndResumesTheMissionAndClearsDoneCopies) {
  hub::Mission m = mission_record(3, "running");
  save(m);
  // Saving the mission made its card; the test moves that card.
  auto card = find_issue_number(hub, 3);
  ASSERT_TRUE(card);
  Issue i = issue("waiting");
  // Taking the card's number makes the write below land in the card's own file.
  i.id = *card;
  i.mission = 3;
  i.extra.set("waitingOn", "review");
  ASSERT_TRUE(serialize_issue(hub, i, active_issue_path(hub, i.id)));
  auto settled = settle_issue_after_save(hub, i, "doing");
  ASSERT_TRUE(settled);
  auto paused = read_mission_file(hub, 3);
  EXPECT_EQ(paused->status, "waiting");
  // The former status is remembered here so that the end of the wait can restore it.
  EXPECT_EQ(paused->status_before_wait, "running");
  EXPECT_EQ(paused->waiting_on, "review");

  i.status = "done";
  fs::path copies = issue_files_dir(hub, i.id);
  bm::testing::write_bytes(copies / "a.txt", "x");
  ASSERT_TRUE(serialize_issue(hub, i, active_issue_path(hub, i.id)));
  // Leaving waiting for done does two things in one call: it resumes the mission and deletes the
  // issue's copied files.
  ASSERT_TRUE(settle_issue_after_save(hub, i, "waiting"));
  EXPECT_FALSE(fs::exists(copies));
  auto resumed = read_mission_file(hub, 3);
  EXPECT_EQ(resumed->status, "running");
  EXPECT_FALSE(resumed->status_before_wait);
}

TEST(DerivedWorkTimes, EstimatesForIssuesThatWereNeverStamped) {
  system::ExtraKeys none;
  EXPECT_EQ(derived_issue_work_times(none, "todo", true, 10, 20, std::nullopt), WorkTimes{});
  EXPECT_EQ(derived_issue_work_times(none, "doing", false, 0, 20, std::nullopt), WorkTimes{});
  hub::MissionWorkSummary finished{50.0, 80.0, true};
  // The mission's start of 50 is preferred to the issue's creation at 10, and its end of 80 closes
  // the work.
  EXPECT_EQ(derived_issue_work_times(none, "review", true, 10, 20, finished), (WorkTimes{true, 50, true, 80}));
  hub::MissionWorkSummary early{50.0, 30.0, true};
  // An end of 30 would precede the start of 50, so it is raised to 50.
  EXPECT_EQ(derived_issue_work_times(none, "done", false, 10, 20, early), (WorkTimes{true, 50, true, 50}));
  EXPECT_EQ(derived_issue_work_times(none, "done", false, 10, 0, std::nullopt), WorkTimes{});
  // With the flag set, creation at 10 serves as the start; the update time of 0 is earlier, so the
  // end becomes 10 too.
  EXPECT_EQ(derived_issue_work_times(none, "done", true, 10, 0, std::nullopt), (WorkTimes{true, 10, true, 10}));
  system::ExtraKeys stamped;
  stamped.set("workStarted", 5);
  EXPECT_EQ(derived_issue_work_times(stamped, "doing", false, 1, 2, std::nullopt), (WorkTimes{true, 5, false, 0}));
  // A stamped start without an end takes the update time, 9, once the issue is done; while doing,
  // it stays open.
  EXPECT_EQ(derived_issue_work_times(stamped, "done", false, 1, 9, std::nullopt), (WorkTimes{true, 5, true, 9}));
}

}  // namespace
}  // namespace bm::hub
