/*
 * Covers both halves of a mission's merge status: the marks kept in its record while it waits or
 * is graded, and the short text built from them. The mark functions change the stored mission, so
 * the tests save a record, mark it and read it back. A grading mark replaces a mergeWait mark.
 * With neither of them, the text comes from the mission's place in the merge line, which
 * read_merge_wait works out from the other records in the hub folder.
 */
#include "merge/merge_wait.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "hub/mission_save.h"
#include "hub/record_caches.h"
#include "mission/after_merge_fixture.h"
#include "support/temp_dir.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;

using mission::testing::count_in_log;

class MergeWait : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"merge-wait"};
  fs::path hub = data.path() / "hub" / "shop-0a1b2c3d";
  void SetUp() override {
    // Caches kept in the process would otherwise carry over from one test to the next.
    hub::reset_hub_caches_for_testing();
    ASSERT_TRUE(hub::create_hub_folder(hub, "/work/shop"));
  }
  hub::Mission record(std::int64_t id, std::string status = "running") {
    hub::Mission m;
    m.id = id;
    m.title = "m";
    m.goal = "g";
    m.status = std::move(status);
    m.criteria.push_back({1, "c", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}});
    // Finished on its branch: in the merge line, where merge waits are kept.
    m.finished = true;
    m.branch = fmt::format("m-{}", id);
    return m;
  }
  // Written as the file stands, so that the times given are the times stored.
  void save(const hub::Mission& m) {
    git::testing::write_file(hub::mission_file_path(hub, m.id), hub::encode_mission(m));
    // The file was written directly, so the cached copy has to be dropped; otherwise stored()
    // could return the record as it was before.
    hub::invalidate_hub_cache(hub::mission_file_path(hub, m.id));
  }
  hub::Mission stored(std::int64_t id) { return hub::read_mission_file(hub, id).value(); }
  // Links issue `id` to `mission`, which lets the queue text name that mission by its issue.
  void issue(std::int64_t id, std::int64_t mission) {
    git::testing::write_file(hub / "issues" / fmt::format("{}.json", id),
                             fmt::format(R"({{"id":{},"title":"t","body":"","status":"doing","assignee":"",)"
                                         R"("created":1,"updated":1,"comments":[],"mission":{}}})",
                                         id, mission));
  }
};

// Fractions are cut and not rounded, so 59.9 gives 59s, and a negative time counts as zero. From
// an hour on the seconds are dropped: 3661 reads 1h 1m.
TEST(ElapsedText, WholeSecondsMinutesAndHours) {
  struct {
    double seconds;
    const char* english;
    const char* korean;
  } cases[] = {{59, "59s", "59초"},       {61, "1m 1s", "1분 1초"}, {3661, "1h 1m", "1시간 1분"},
               {-5, "0s", "0초"},         {59.9, "59s", "59초"},    {7200, "2h 0m", "2시간 0분"}};
  for (const auto& c : cases) {
    EXPECT_EQ(elapsed_text(c.seconds, false), c.english) << c.seconds;
    EXPECT_EQ(elapsed_text(c.seconds, true), c.korean) << c.seconds;
  }
}

TEST_F(MergeWait, TheLockMarkIsWrittenOnceAndKeepsItsFirstSince) {
  save(record(5));
  std::size_t held = count_in_log("5 stage: waiting for the merge lock, held by mission 4 (pid 1)");
  mark_waiting_for_lock(hub, 5, "mission 4 (pid 1)");
  // The same holder again must not be logged a second time, so two calls raise the count by one.
  mark_waiting_for_lock(hub, 5, "mission 4 (pid 1)");
  EXPECT_EQ(count_in_log("5 stage: waiting for the merge lock, held by mission 4 (pid 1)"), held + 1);
  double since = stored(5).extra.find("mergeWait")->at("since").get<double>();
  // A new holder replaces the old one but keeps since, so the elapsed time covers the whole wait.
  // The change to another kind of wait below keeps it too, while holder gives way to why.
  mark_waiting_for_lock(hub, 5, "mission 6");
  Json wait = *stored(5).extra.find("mergeWait");
  EXPECT_EQ(wait.dump(), fmt::format(R"({{"since":{},"holder":"mission 6"}})", Json(since).dump()));
  mark_waiting_to_merge(hub, 5, "checks are running");
  wait = *stored(5).extra.find("mergeWait");
  EXPECT_EQ(wait["since"].get<double>(), since);
  EXPECT_EQ(wait["why"], "checks are running");
  EXPECT_FALSE(wait.contains("holder"));
}

TEST_F(MergeWait, GradingMarksReplaceTheWaitAndAreCleared) {
  save(record(3));
  mark_waiting_to_merge(hub, 3, "x");
  mark_grading_started(hub, 3, {3, 4, 7});
  hub::Mission m = stored(3);
  EXPECT_FALSE(m.extra.contains("mergeWait"));
  const Json& grading = *m.extra.find("grading");
  EXPECT_EQ(grading["pid"], ::getpid());
  EXPECT_EQ(grading["total"], 3);
  EXPECT_EQ(grading["pending"].dump(), "[3,4,7]");
  m.extra.set("mergeAsked", true);
  std::size_t lines = count_in_log("3 stage: grading ended, with the merge pressed meanwhile");
  // Works on the mission in memory and tells whether anything was removed. The first call finds
  // both the grading mark and mergeAsked, the second finds nothing, and the third shows that
  // mergeAsked alone is enough for true.
  EXPECT_TRUE(clear_grading_marks(m));
  EXPECT_EQ(count_in_log("3 stage: grading ended, with the merge pressed meanwhile"), lines + 1);
  EXPECT_FALSE(clear_grading_marks(m));
  m.extra.set("mergeAsked", true);
  EXPECT_TRUE(clear_grading_marks(m));
  EXPECT_FALSE(m.extra.contains("mergeAsked"));
}

// Mission 8 is already merged and 99 has no record: marking must leave the one file unchanged and
// must not create the other.
TEST_F(MergeWait, MergedOrMissingMissionsAreNeverMarked) {
  hub::Mission merged = record(8, "merged");
  save(merged);
  std::string before = git::testing::read_file(hub / "missions" / "8.json");
  mark_grading_started(hub, 8, {8});
  mark_waiting_to_merge(hub, 8, "why");
  mark_waiting_for_lock(hub, 8, "h");
  mark_grading_started(hub, 99, {});
  EXPECT_EQ(git::testing::read_file(hub / "missions" / "8.json"), before);
  EXPECT_FALSE(fs::exists(hub / "missions" / "99.json"));
  EXPECT_EQ(merge_wait_view(stored(8), std::nullopt, false, 1e9), std::nullopt);
}

TEST_F(MergeWait, GradingViewCountsDoneChecks) {
  hub::Mission m = record(2);
  m.extra.set("grading", Json::parse(fmt::format(R"({{"since":1000,"pid":{},"total":5,"pending":[1,2,3]}})", ::getpid())));
  auto view = merge_wait_view(m, std::nullopt, false, 1061);
  ASSERT_TRUE(view);
  // Done is the total less the pending checks, 5 - 3 = 2, and 1061 - 1000 = 61 seconds reads 1m
  // 1s.
  EXPECT_EQ(view->text, "Grading 2/5 · 1m 1s");
  EXPECT_EQ(view->short_text, "Grading 2/5");
  EXPECT_EQ(view->since, (1000 + 978'307'200LL) * 1000);
  // Seven pending out of five would make -2 done; the view stops at 0.
  m.extra.set("grading", Json::parse(fmt::format(R"({{"since":1000,"pid":{},"total":5,"pending":[1,2,3,4,5,6,7]}})",
                                                 ::getpid())));
  m.extra.set("mergeAsked", true);
  view = merge_wait_view(m, std::nullopt, false, 1001);
  EXPECT_EQ(view->text, "Grading 0/5 · 1s · merges when done");
  EXPECT_EQ(view->short_text, "Grading 0/5 · merges when done");
  // A stale grading mark of a stopped mission shows nothing.
  m.status = "planning";
  EXPECT_EQ(merge_wait_view(m, std::nullopt, false, 1000 + 2'101), std::nullopt);
}

TEST_F(MergeWait, RunningMissionsShowTheirQueue) {
  for (std::int64_t id : {10, 11, 12}) {
    hub::Mission m = record(id);
    m.finished = true;
    // The queue follows lined, here 110, 111 and 112, so mission 11 stands behind 10 and 12 behind
    // 11.
    m.lined = 100.0 + static_cast<double>(id);
    m.base_directory = "/work/shop";
    m.base_branch = "main";
    save(m);
  }
  // Issue 12 belongs to mission 11, so "after SHO-12" in the text of mission 12 names the mission
  // ahead of it and not itself. Mission 10 has no issue and appears as #10.
  issue(12, 11);
  hub::Mission third = stored(12);
  auto view = read_merge_wait(hub, third);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->short_text, "Waiting to merge · after SHO-12");
  EXPECT_TRUE(view->text.starts_with("Waiting to merge · after SHO-12 · "));
  // With no mark stored, since comes from lined: 100 + 12 = 112.
  EXPECT_EQ(view->since, (112 + 978'307'200LL) * 1000);
  EXPECT_EQ(read_merge_wait(hub, stored(11))->short_text, "Waiting to merge · after #10");
  EXPECT_EQ(read_merge_wait(hub, stored(10))->short_text, "Waiting to merge");

  // A stored mark takes precedence over the place in the queue, so the reason or holder given here
  // replaces the mission ahead.
  mark_waiting_to_merge(hub, 12, "the checks run");
  EXPECT_EQ(read_merge_wait(hub, stored(12))->short_text, "Waiting to merge · the checks run");
  mark_waiting_for_lock(hub, 11, "mission 10");
  EXPECT_EQ(read_merge_wait(hub, stored(11))->short_text, "Waiting to merge · after mission 10");

  hub::Mission paused = stored(12);
  // Changed only in memory, which shows that the pause is read from the mission passed in and not
  // from its file.
  paused.paused = true;
  EXPECT_EQ(read_merge_wait(hub, paused), std::nullopt);
}

}  // namespace
}  // namespace bm::merge
