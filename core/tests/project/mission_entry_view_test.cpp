/*
 * Checks that a mission's state reads the same through one view, whether the JSON was decoded as a
 * light listing entry or as a whole record. The text goes through entry_of or record_of, then
 * mission_entry_view or mission_state_fields builds the view, and waits_to_merge and
 * mission_cleanup_running judge from that view alone or with a given time. Views point into their
 * source, so the order of lifetimes matters in these tests.
 */
#include "project/mission_entry_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include <cmath>
#include <utility>

#include "project/mission_holders.h"

namespace bm::project {
namespace {

// A text that does not decode is reported as a failure, and an empty wire is packed in its place,
// so the test runs on without reading a value that is not there.
hub::MissionSummary entry_of(std::string_view text) {
  auto wire = hub::decode_mission_wire(text);
  EXPECT_TRUE(wire.has_value()) << (wire ? "" : wire.error());
  return hub::pack_mission_summary(wire ? std::move(*wire) : hub::MissionWire{});
}

hub::Mission record_of(std::string_view text) {
  auto record = hub::decode_mission(text);
  EXPECT_TRUE(record.has_value()) << (record ? "" : record.error());
  return record ? std::move(*record) : hub::Mission{};
}

// Gives a value to each key the agreement test reads, so a key dropped on one of the two paths
// cannot hide behind a default.
constexpr std::string_view kFull = R"({"id":7,"title":"T","goal":"g","status":"running","directory":"/w/7",
  "branch":"m-7","baseDirectory":"/repo","baseBranch":"main","finished":true,"lined":12.5,"conflict":false,
  "stuck":false,"paused":false,"updated":100.25,"blocked":"needs a key","cleanupPid":4242,"cleanupAt":90.5,
  "mergedCommit":"abc","leftWork":{"folder":"/w/7","files":["a.txt"]},"leftWorkAgedAt":5,"blockedAt":80,
  "blockedTries":2})";

// The same file gives the same facts whether it is read as a listing entry or whole.
TEST(MissionEntryView, ListingEntryAndWholeRecordAgree) {
  hub::MissionSummary entry = entry_of(kFull);
  hub::Mission record = record_of(kFull);
  MissionStateFields fields = mission_state_fields(record);
  MissionEntryView from_entry = mission_entry_view(entry);
  // as_const makes both pointers the same const type; a braced list of mixed pointer types would
  // not compile.
  for (const MissionEntryView* view : {&std::as_const(from_entry), &fields.view()}) {
    EXPECT_EQ(view->id, 7u);
    EXPECT_EQ(view->status, "running");
    EXPECT_EQ(view->updated, 100.25);
    EXPECT_EQ(view->lined, 12.5);
    EXPECT_EQ(view->cleanup_pid, 4242);
    EXPECT_EQ(view->cleanup_at, 90.5);
    EXPECT_EQ(view->left_work_aged_at, 5u);
    EXPECT_EQ(view->blocked_at, 80);
    EXPECT_EQ(view->blocked_tries, 2);
    // ASSERT rather than EXPECT, because the next line reads through the pointer.
    ASSERT_NE(view->left_work, nullptr);
    EXPECT_EQ(view->left_work->files, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(view->blocked, "needs a key");
    EXPECT_EQ(view->directory, "/w/7");
    EXPECT_EQ(view->branch, "m-7");
    EXPECT_EQ(view->base_directory, "/repo");
    EXPECT_EQ(view->base_branch, "main");
    EXPECT_EQ(view->finished, true);
    EXPECT_EQ(view->conflict, false);
    EXPECT_EQ(view->stuck, false);
    EXPECT_TRUE(view->merged_commit);
    EXPECT_FALSE(view->paused);
  }
}

TEST(MissionEntryView, TextsPointIntoTheEntry) {
  hub::MissionSummary entry = entry_of(kFull);
  MissionEntryView view = mission_entry_view(entry);
  // Compares addresses, not texts: equal pointers show that nothing was copied, so a view must not
  // outlive its entry.
  EXPECT_EQ(view.directory->data(), entry.directory()->data());
  EXPECT_EQ(view.left_work, &*entry.left_work());
}

TEST(MissionEntryView, UnsetFieldsStayAbsent) {
  MissionEntryView view = mission_entry_view(entry_of(R"({"id":3,"title":"T","goal":"g","status":"planning"})"));
  EXPECT_EQ(view.status, "planning");
  EXPECT_FALSE(view.updated);
  // An absent time shows in two forms, an empty optional and a raw NaN. NaN is equal to nothing,
  // itself included, hence isnan.
  EXPECT_TRUE(std::isnan(view.updated_raw));
  EXPECT_FALSE(view.finished);
  EXPECT_FALSE(view.conflict);
  EXPECT_FALSE(view.stuck);
  EXPECT_FALSE(view.paused);
  EXPECT_FALSE(view.merged_commit);
  EXPECT_FALSE(view.branch);
  EXPECT_FALSE(view.blocked);
  EXPECT_EQ(view.left_work, nullptr);
}

TEST(MissionEntryView, StatusWords) {
  static const struct {
    std::string_view stored;
    std::optional<std::string_view> shown;
  } cases[] = {
      {"planning", "planning"}, {"running", "running"}, {"merged", "merged"},
      {"waiting", "waiting"},   {"stopped", "stopped"}, {"reviewing", "reviewing"},
  };
  for (const auto& c : cases) {
    auto text = fmt::format(R"({{"id":1,"title":"T","goal":"g","status":"{}"}})", c.stored);
    EXPECT_EQ(mission_entry_view(entry_of(text)).status, c.shown) << c.stored;
  }
  hub::MissionSummary no_text;
  // The code for other with no word stored beside it must give no status, not an empty one.
  no_text.status_code = hub::MissionStatus::other;
  EXPECT_FALSE(mission_entry_view(no_text).status);
}

// Keys of the wrong kind in the extra map read as absent rather than as something else.
TEST(MissionStateFields, MistypedRunStateKeysAreAbsent) {
  // The record itself still decodes. Each key fails for its own reason: 1.5 has a fraction, "2"
  // and "soon" are texts, -4 is below zero, 7 is no object, and the commit is a text but an empty
  // one.
  hub::Mission record = record_of(R"({"id":2,"title":"T","goal":"g","status":"running","cleanupPid":1.5,
    "blockedTries":"2","leftWorkAgedAt":-4,"cleanupAt":"soon","mergedCommit":"","leftWork":7})");
  MissionStateFields fields(record);
  const MissionEntryView& view = fields.view();
  EXPECT_FALSE(view.cleanup_pid);
  EXPECT_FALSE(view.blocked_tries);
  EXPECT_FALSE(view.left_work_aged_at);
  EXPECT_FALSE(view.cleanup_at);
  EXPECT_FALSE(view.merged_commit);
  EXPECT_EQ(view.left_work, nullptr);
}

TEST(MissionEntryView, MergeQueueReading) {
  // The first row waits, and each later row differs from it in one fact that is enough to take the
  // mission out. An empty "blocked" text still blocks, since the key being there is what counts.
  static const struct {
    std::string_view keys;
    bool waits;
  } cases[] = {
      {R"("status":"running","finished":true,"branch":"b")", true},
      {R"("status":"running","finished":true)", false},
      {R"("status":"running","finished":true,"branch":"b","paused":true)", false},
      {R"("status":"running","finished":true,"branch":"b","stuck":true)", false},
      {R"("status":"running","finished":true,"branch":"b","blocked":"")", false},
      {R"("status":"running","finished":false,"branch":"b")", false},
      {R"("status":"waiting","finished":true,"branch":"b")", false},
  };
  for (const auto& c : cases) {
    auto text = fmt::format(R"({{"id":1,"title":"T","goal":"g",{}}})", c.keys);
    // The temporary entry, and the fields on the next line, live until the full expression ends,
    // so the view is read before its source is gone.
    EXPECT_EQ(waits_to_merge(mission_entry_view(entry_of(text))), c.waits) << c.keys;
    EXPECT_EQ(waits_to_merge(mission_state_fields(record_of(text)).view()), c.waits) << c.keys;
  }
}

TEST(MissionEntryView, CleanupJudgedFromPidAndStampAge) {
  auto entry = [](std::string_view cleanup) {
    return entry_of(fmt::format(R"({{"id":9,"title":"T","goal":"g","status":"running","directory":"/w/9"{}}})", cleanup));
  };
  // A fixed time, handed in by the caller, makes the stamp ages exact: stamps of 9990 and 9100 are
  // 10 and 900 seconds old.
  double now = 10000;
  int other = ::getppid();  // a process that exists and is not this one
  EXPECT_TRUE(mission_cleanup_running(
      mission_entry_view(entry(fmt::format(R"(,"cleanupPid":{},"cleanupAt":{})", other, now - 10))), now));
  EXPECT_FALSE(mission_cleanup_running(
      mission_entry_view(entry(fmt::format(R"(,"cleanupPid":{},"cleanupAt":{})", other, now - 900))), now));
  // A live process without a stamp is not enough for a cleanup to count as running.
  EXPECT_FALSE(mission_cleanup_running(mission_entry_view(entry(fmt::format(R"(,"cleanupPid":{})", other))), now));

  // With this process's own pid the answer comes from the held missions: the same entry, still
  // without a stamp, turns from false to true once one is held.
  hub::MissionSummary own = entry(fmt::format(R"(,"cleanupPid":{})", ::getpid()));
  EXPECT_FALSE(mission_cleanup_running(mission_entry_view(own), now));
  // Has the id and directory of the entry, and must stay in scope until the last check is done.
  HeldMission held(9, "/w/9");
  EXPECT_TRUE(mission_cleanup_running(mission_entry_view(own), now));
}

}  // namespace
}  // namespace bm::project
