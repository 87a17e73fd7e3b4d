/*
 * Checks how missions are saved to and read from a temporary hub folder, where the file name under
 * missions is the mission's id. Saving does more than encode: it sets the time, refuses unknown
 * statuses and protects a mission that is already merged, so the tests read the stored bytes back
 * and compare them with what was given. The reading tests count disk reads to tell a cached answer
 * from a fresh one. The last tests cover state that lives among the extra keys and is given its
 * types by mission_state_fields.
 */
#include "hub/mission_save.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "../mission/mission_builders.h"
#include "../mission/test_names.h"
#include "hub/hub_reads.h"
#include "hub/mission_files.h"
#include "hub/record_caches.h"
#include "record_test_support.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

using bm::testing::fixture;
using namespace testing;

TEST(SaveMission, WritesTheCompactFormWithTheTimeOfSaving) {
  bm::testing::TempDir hub("hub-save");
  double before = hub::mission_time_now();
  ASSERT_TRUE(hub::save_mission(hub.path(), plain_mission(1, "planning")));
  std::string text = read_bytes(hub.path() / "missions" / "1.json");
  // The expected text stops right before the time, which differs on each run. The times are
  // checked by range below, with 60 seconds of room for a slow machine.
  std::string head = R"({"id":1,"title":"Title","goal":"Goal","status":"planning","criteria":[],"created":)";
  ASSERT_EQ(text.substr(0, head.size()), head);
  auto back = hub::decode_mission(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_GE(*back->updated, before);
  EXPECT_LT(*back->updated, before + 60);
  // The first save uses one reading of the clock for both fields; two readings could differ
  // slightly.
  EXPECT_EQ(back->created, back->updated);
  EXPECT_EQ(bm::testing::folder_listing(hub.path() / "missions"), "1.json\n");
}

TEST(SaveMission, KeepsExtraKeysInOrderAndNeverWritesATypedKeyTwice) {
  bm::testing::TempDir hub("hub-save");
  auto m = hub::decode_mission(fixture("mission", "full.json"));
  ASSERT_TRUE(m) << m.error();
  // An extra key with a typed name would put title into the file twice, and decode_mission refuses
  // such a file. The typed value has to win and the extra one has to go.
  m->extra.set("title", "shadow");
  ASSERT_TRUE(hub::save_mission(hub.path(), *m));
  auto back = hub::decode_mission(read_bytes(hub.path() / "missions" / "42.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->title, "Fix the login/logout flow");
  EXPECT_FALSE(back->extra.contains("title"));
  // The save time, the shadowing title and lined are the expected differences. They are levelled
  // here so that the comparison covers everything else.
  back->updated = m->updated;
  // title was added last, so removing it moves no other extra key.
  m->extra.remove("title");
  // Not finished, so not in the merge line: its line time goes.
  m->lined.reset();
  EXPECT_EQ(*back, *m);
}

TEST(SaveMission, RefusesAnUnwritableStatusAndLeavesTheFile) {
  bm::testing::TempDir hub("hub-save");
  ASSERT_TRUE(hub::save_mission(hub.path(), plain_mission(2, "running")));
  std::string before = read_bytes(hub.path() / "missions" / "2.json");
  // The check is exact: a different case and an empty status are refused like an unknown word. It
  // has to come before the write, since the stored file must keep its bytes.
  for (const char* status : {"stopped", "Running", ""}) {
    auto saved = hub::save_mission(hub.path(), plain_mission(2, status));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Status must be one of: planning, running, merged, waiting.");
  }
  EXPECT_EQ(read_bytes(hub.path() / "missions" / "2.json"), before);
}

TEST(SaveMission, AMergedMissionStaysMerged) {
  bm::testing::TempDir hub("hub-save");
  ASSERT_TRUE(hub::save_mission(hub.path(), plain_mission(7, "merged")));
  hub::Mission late = plain_mission(7, "running");
  late.stuck = true;
  late.blocked = "review";
  late.extra.set("startError", "boom");
  late.extra.set("kept", 1);
  // The save succeeds although its status is not taken over. The stored merged wins, stuck,
  // blocked and startError are dropped as they no longer fit, and the rest of the late record,
  // such as kept, is still written.
  ASSERT_TRUE(hub::save_mission(hub.path(), late));
  auto back = hub::decode_mission(read_bytes(hub.path() / "missions" / "7.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->status, "merged");
  EXPECT_FALSE(back->stuck);
  EXPECT_FALSE(back->blocked);
  EXPECT_FALSE(back->extra.contains("startError"));
  EXPECT_TRUE(back->extra.contains("kept"));
  EXPECT_EQ(bm::testing::log_count("mission: 7 stays merged: a save as running, stuck came after its merge"), 1u);
}

TEST(SaveMission, AFailedSaveNamesTheFileAndLeavesNoTemporaryFile) {
  bm::testing::TempDir hub("hub-save");
  // A file cannot take the place of a folder that has something in it, so this save fails whatever
  // rights the test runs with.
  std::filesystem::create_directories(hub.path() / "missions" / "3.json" / "inside");
  auto saved = hub::save_mission(hub.path(), plain_mission(3, "running"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save missions/3.json.");
  EXPECT_EQ(bm::testing::folder_listing(hub.path() / "missions"), "3.json\n");
}

TEST(MissionReads, MergedMissionsAreReadFromDiskEveryTime) {
  bm::testing::TempDir hub("hub-read");
  ASSERT_TRUE(hub::save_mission(hub.path(), plain_mission(1, "merged")));
  ASSERT_TRUE(hub::save_mission(hub.path(), plain_mission(2, "running")));
  auto reads = [&] { return hub::hub_reads_of(hub.path()); };
  // Only differences from this count are compared, so reads made during the two saves do not
  // matter.
  std::uint64_t start = reads();
  for (int i = 0; i < 2; ++i) {
    auto merged = hub::read_mission_file(hub.path(), 1);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->status, "merged");
  }
  EXPECT_EQ(reads() - start, 2u);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(hub::read_mission_file(hub.path(), 2));
  // Two reads of the merged mission cost two disk reads, while two of the running one add only
  // one: the first goes to disk and the second is answered from the cache.
  EXPECT_EQ(reads() - start, 3u);
  // Each caller owns its copy: changing one leaves the cached value alone.
  auto first = hub::read_mission_file(hub.path(), 2);
  first->title = "changed";
  EXPECT_EQ(hub::read_mission_file(hub.path(), 2)->title, "Title");
}

TEST(MissionReads, EmptyBrokenAndRepeatedKeyFiles) {
  bm::testing::TempDir hub("hub-broken");
  auto dir = hub.path() / "missions";
  write_bytes(dir / "1.json", "");
  write_bytes(dir / "2.json", fixture("mission", "status_twice.json"));
  write_bytes(dir / "3.json", fixture("mission", "trailing.json"));
  std::string hub_name = hub.path().filename().string();
  // The log may already hold lines from earlier tests, so only the text added after this point is
  // searched.
  std::size_t log_before = bm::testing::app_log_text().size();

  EXPECT_FALSE(hub::read_mission_file(hub.path(), 1));
  auto recovered = hub::read_mission_file(hub.path(), 2);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->status, "waiting");
  EXPECT_FALSE(hub::read_mission_file(hub.path(), 3));

  std::string log = bm::testing::app_log_text().substr(log_before);
  // An empty file gives no mission and no log line, unlike one with broken content.
  EXPECT_EQ(log.find("missions/1.json"), std::string::npos);
  EXPECT_NE(log.find("hub: recovered missions/2.json in " + hub_name + " after decode error (duplicate field `status`"),
            std::string::npos)
      << log;
  // The message includes the file size, so editing trailing.json means changing the 53 here.
  EXPECT_NE(log.find("hub: could not read missions/3.json in " + hub_name + " (53 bytes): trailing characters"),
            std::string::npos)
      << log;

  std::atomic<std::uint64_t> reads{0};
  auto summaries = hub::read_missions(hub.path());
  ASSERT_EQ(summaries.size(), 1u);
  // Only the recovered file gives a summary. The id comes from the record and not from the file
  // name, which is 2.json.
  EXPECT_EQ(summaries[0]->id, 8);
  EXPECT_EQ(summaries[0]->status(), "waiting");
}

TEST(MissionStateFields, CleanupClaimsAndBlockedMarksUseTheirStoredForms) {
  bm::testing::TempDir hub("hub-claim");
  hub::Mission m = plain_mission(4, "running");
  double before = hub::mission_time_now();
  // The mission was not saved before, so the claim itself has to put it on disk for the read below
  // to find it.
  ASSERT_TRUE(hub::claim_mission_cleanup(hub.path(), m));
  auto stored = hub::read_mission_file(hub.path(), 4);
  ASSERT_TRUE(stored);
  hub::MissionStateFields f = hub::mission_state_fields(*stored);
  EXPECT_EQ(f.cleanup_pid, ::getpid());
  EXPECT_GE(*f.cleanup_at, before);
  // The same bytes are read by the summary decoder too, because both readers must agree on the
  // stored form of the claim.
  auto wire = hub::decode_mission_wire(read_bytes(hub.path() / "missions" / "4.json"));
  ASSERT_TRUE(wire) << wire.error();
  EXPECT_EQ(wire->cleanup_pid, ::getpid());

  hub::mark_mission_blocked(m);
  hub::mark_mission_blocked(m);
  EXPECT_EQ(hub::mission_state_fields(m).blocked_tries, 2);
  EXPECT_GE(*hub::mission_state_fields(m).blocked_at, before);
  // A count that is not a number is treated as none, so the next mark starts again at 1 and does
  // not fail.
  m.extra.set("blockedTries", "garbage");
  hub::mark_mission_blocked(m);
  EXPECT_EQ(hub::mission_state_fields(m).blocked_tries, 1);
}

TEST(MissionStateFields, ReadsWellFormedValuesAndDropsOthers) {
  hub::Mission m = plain_mission(1, "running");
  m.extra.set("cleanupPid", 77);
  m.extra.set("cleanupAt", 5);
  m.extra.set("mergedCommit", "abc");
  m.extra.set("leftWork", Json::parse(R"(["/f",["a"]])"));
  // A bad value costs only its own field here: -3 and "soon" come out empty and the other fields
  // are kept. decode_mission_wire is stricter and refuses the whole record for a negative
  // leftWorkAgedAt.
  m.extra.set("leftWorkAgedAt", -3);
  m.extra.set("blockedAt", "soon");
  m.extra.set("blockedTries", 2);
  hub::MissionStateFields f = hub::mission_state_fields(m);
  EXPECT_EQ(f.cleanup_pid, 77);
  EXPECT_EQ(f.cleanup_at, 5.0);
  EXPECT_TRUE(f.merged_commit);
  EXPECT_EQ(f.left_work, (hub::Found{"/f", {"a"}}));
  EXPECT_FALSE(f.left_work_aged_at);
  EXPECT_FALSE(f.blocked_at);
  EXPECT_EQ(f.blocked_tries, 2);
  m.extra.set("leftWork", Json::parse(R"({"folder":1})"));
  EXPECT_FALSE(hub::mission_state_fields(m).left_work);
}

}  // namespace
}  // namespace bm::mission
