/*
 * Exercises the bookkeeping around merging: grading slots claimed per hub and mission, records of
 * cut gradings, and one merge gate per project, along with the helpers that shrink lists, look up
 * settled keys and log a merge that does not wait. The slots, cut records and gates are reached
 * through free functions and outlive a single test. The trim tests therefore start with a trim
 * whose count is thrown away, so the exact counts that follow cover only their own entries. The
 * session tests build real session folders in temporary directories instead.
 */
#include "merge/autopilot_trim.h"

#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "agent/session_record.h"
#include "merge/conflict_settle.h"
#include "merge/hang_watchdog.h"
#include "merge/merge_line_state.h"
#include "merge/merge_without_waiting.h"
#include "reliability/grading_owner.h"
#include "support/app_log.h"
#include "support/host_stand_in.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GradingSlot, ASecondClaimOfTheSameMissionWaitsForTheFirstToEnd) {
  mission::Hub hub;
  hub.hub_folder = "/tmp/claimed/hub";
  mission::Hub other = hub;
  other.hub_folder = "/tmp/claimed/other";
  {
    // The slot belongs to this object: the claims below are tried while it lives, and the closing
    // brace ends it. That is why the entry is gone afterwards and the last claim succeeds.
    auto first = claim_grading_slot(hub, 4);
    ASSERT_TRUE(first);
    EXPECT_EQ(in_flight_entry(hub.hub_folder, 4)->stage, "starting");
    EXPECT_FALSE(claim_grading_slot(hub, 4));
    hub.hub_folder = "/tmp/claimed/./hub/";  // the same folder written another way
    EXPECT_FALSE(claim_grading_slot(hub, 4));
    // This claim and the next are temporaries, so each slot is given up again at the end of its
    // own statement.
    EXPECT_TRUE(claim_grading_slot(hub, 5));    // another mission
    EXPECT_TRUE(claim_grading_slot(other, 4));  // another hub
  }
  EXPECT_FALSE(in_flight_entry(hub.hub_folder, 4));
  EXPECT_TRUE(claim_grading_slot(hub, 4));
}

TEST(GradingSlot, CarriesTheThreadsGradingOwner) {
  mission::Hub hub;
  hub.hub_folder = "/tmp/owned/hub";
  auto owner = std::make_shared<reliability::GradingOwner>();
  // The scope has to be open before the claim, because the claim takes no owner argument and picks
  // up the one set for this thread.
  reliability::GradingOwner::Scope scope(owner);
  auto slot = claim_grading_slot(hub, 9);
  ASSERT_TRUE(slot);
  EXPECT_EQ(in_flight_entry(hub.hub_folder, 9)->owner, owner);
}

TEST(ShrinkRoom, EmptyListsGiveBackAllAndSparseOnesShrink) {
  std::vector<int> empty;
  empty.reserve(100);
  shrink_room(empty);
  EXPECT_EQ(empty.capacity(), 0u);

  std::vector<int> sparse(3);
  // Capacity 64 is above both limits, 16 and four times the 3 entries (12), so this list shrinks.
  // Only "less than 64" is asked for, not an exact capacity.
  sparse.reserve(64);
  shrink_room(sparse);
  EXPECT_LT(sparse.capacity(), 64u);
  EXPECT_EQ(sparse.size(), 3u);

  std::vector<int> small(1);
  // Four times one entry is only 4, so the floor of 16 is what spares this list.
  small.reserve(16);  // not above 16: left alone
  shrink_room(small);
  EXPECT_EQ(small.capacity(), 16u);

  std::vector<int> dense(10);
  // 32 is above 16 but below 4 x 10 = 40, so the second limit spares this one.
  dense.reserve(32);  // not above four times its entries
  shrink_room(dense);
  EXPECT_EQ(dense.capacity(), 32u);
}

// A hung grading of the hub that leaves a cut record behind.
void cut_one_grading(const fs::path& hub_folder, std::int64_t mission) {
  mission::Hub hub;
  hub.hub_folder = hub_folder;
  auto owner = std::make_shared<reliability::GradingOwner>();
  // The registration must stay alive until the cut below, which has to find the grading still
  // running.
  auto registration = register_grading(hub, mission, owner, 1s);
  // Handing in a time one hour ahead makes the grading overdue without any sleep. A failed ASSERT
  // here leaves only this helper, and the calling test goes on.
  ASSERT_EQ(cut_hung_gradings(hub_folder, Clock::now() + 1h), 1u);
  ASSERT_TRUE(cut_record(hub_folder, mission));
}

TEST(AutopilotTrim, DropsCutRecordsOnlyOfHubsThatAreGoneAndUnlisted) {
  (void)trim_autopilot_maps({});  // what earlier tests left stale
  bm::testing::TempDir root{"trim-hubs"};
  // The four folders combine listed or not with on disk or not. Only `gone` is neither, so exactly
  // one record may be dropped.
  fs::path listed = root / "listed", kept = root / "kept", gone = root / "gone", listed_gone = root / "listed-gone";
  for (const auto& folder : {listed, kept, gone, listed_gone}) {
    fs::create_directories(folder);
    cut_one_grading(folder, 1);
  }
  // Deleted only after the cuts, so the records outlive their folders.
  fs::remove_all(gone);
  fs::remove_all(listed_gone);

  bm::testing::LogSince log;
  EXPECT_EQ(trim_autopilot_maps({listed, listed_gone}), 1u);
  EXPECT_FALSE(cut_record(gone, 1));
  EXPECT_TRUE(cut_record(listed, 1));
  EXPECT_TRUE(cut_record(kept, 1));  // not listed, but still on disk
  EXPECT_TRUE(cut_record(listed_gone, 1));
  EXPECT_TRUE(log.has("trimmed 1 stale autopilot map entries during idle cleanup")) << log.text();

  // With nothing left to drop, the second trim must return 0 and also stay silent in the log.
  bm::testing::LogSince quiet;
  EXPECT_EQ(trim_autopilot_maps({listed, listed_gone}), 0u);
  EXPECT_FALSE(quiet.has("stale autopilot map entries")) << quiet.text();
}

TEST(AutopilotTrim, DropsGatesOfRemovedProjectsNobodyHolds) {
  (void)trim_merge_gates();
  bm::testing::TempDir root{"trim-gates"};
  fs::path held_folder = root / "held", free_folder = root / "free", alive = root / "alive";
  for (const auto& folder : {held_folder, free_folder, alive}) fs::create_directories(folder);
  // This pointer is kept to the end of the test, which makes its gate the one still in use.
  auto held = project_merge_gate(held_folder);
  auto alive_gate = project_merge_gate(alive);
  auto free_gate = project_merge_gate(free_folder);
  // A weak pointer shows whether the mutex was destroyed without keeping it alive. After the two
  // resets below, the test itself owns neither the free nor the alive gate.
  std::weak_ptr<std::mutex> watch = free_gate;
  free_gate.reset();
  alive_gate.reset();
  fs::remove_all(held_folder);
  fs::remove_all(free_folder);

  // One of three goes: `held` has lost its folder but is in use, `alive` is unused but its folder
  // exists, and only `free` is both unused and without a folder.
  EXPECT_EQ(trim_merge_gates(), 1u);
  EXPECT_TRUE(watch.expired());
  // Had the trim dropped this gate, a new request would get a second mutex, and the two callers
  // would no longer exclude each other.
  EXPECT_EQ(project_merge_gate(held_folder), held);  // the holder still shares the same gate
}

TEST(SettlerLookups, AnswerThroughTheKeyTable) {
  std::vector<std::string_view> lines{"# head\n", "\"a\": 1,\n", "\"b\": \"x\",\n"};
  auto hunk = read_key_value_hunk(lines);
  ASSERT_TRUE(hunk);
  ASSERT_EQ(hunk->keys.size(), 2u);
  // The table pairs a key with its position among the entries. The "# head" line takes position 0
  // without getting a key, so this key points at entry 1.
  const auto& key_a = hunk->keys[0].first;
  // The text lookup returns the whole line with its comma and line end, the value lookup just the
  // 1.
  EXPECT_EQ(settle_lookup_text(hunk->entries, hunk->keys, key_a), "\"a\": 1,\n");
  EXPECT_EQ(settle_lookup_value(hunk->entries, hunk->keys, key_a), "1");
  EXPECT_FALSE(settle_lookup_text(hunk->entries, hunk->keys, "\"zz\""));
  EXPECT_FALSE(settle_lookup_value(hunk->entries, hunk->keys, "\"zz\""));
  // With an empty table nothing is found, although the entries still hold the line: the entries
  // are not searched themselves.
  EXPECT_FALSE(settle_lookup_text(hunk->entries, {}, key_a));

  // A marked (passive) entry answers an empty value even when it holds one.
  auto entries = hunk->entries;
  entries[1].passive = true;
  EXPECT_EQ(settle_lookup_value(entries, hunk->keys, key_a), "");
  // A table naming a position past the entries is not read.
  std::vector<std::pair<std::string, std::size_t>> broken{{"k", 7}};
  EXPECT_FALSE(settle_lookup_text(entries, broken, "k"));
  EXPECT_FALSE(settle_lookup_value(entries, broken, "k"));
}

// A session record working in the folder; with `live`, a process stands in for its host.
class MergeNote : public ::testing::Test {
 public:
  bm::testing::TempDir data{"note-data"};
  bm::testing::TempDir work{"note-work"};
  std::optional<bm::testing::HostStandIn> host;

  void add_session(const std::string& id, const fs::path& directory, bool live) {
    fs::path folder = data.path() / "sessions" / id;
    fs::create_directories(folder);
    Json meta = {{"engine", "claude"}, {"directory", directory.string()}};
    ASSERT_TRUE(agent::write_session_meta(folder, meta));
    // There is room for one host only: a second live session would replace the first one's.
    if (live) host.emplace(folder);
  }

  hub::Mission mission_in(const fs::path& folder) {
    hub::Mission m;
    m.id = 12;
    m.directory = folder.string();
    return m;
  }
};

TEST_F(MergeNote, LogsOnlyWhileTheSessionsAgentIsInItsTurn) {
  add_session("s-live", work.path(), true);
  // Differs from s-live in both folder and host, so it must not be the one named.
  add_session("s-other", data.path() / "elsewhere", false);
  EXPECT_EQ(session_working_in(data.path(), work.path()), "s-live");

  bm::testing::LogSince log;
  note_merge_without_waiting(data.path(), mission_in(work.path()));
  EXPECT_TRUE(log.has("12 merges without waiting for agent session s-live to end its turn; the session is closed "
                      "once it does"))
      << log.text();
}

TEST_F(MergeNote, NoLineWithoutAFolderOrAfterTheTurnEnded) {
  add_session("s-done", work.path(), false);  // no host: its turn is over
  bm::testing::LogSince log;
  // Three reasons for silence share one log check: a session without a host, a mission without a
  // folder, and a folder no session works in.
  note_merge_without_waiting(data.path(), mission_in(work.path()));
  hub::Mission no_folder;
  no_folder.id = 13;
  note_merge_without_waiting(data.path(), no_folder);
  note_merge_without_waiting(data.path(), mission_in(data.path() / "nobody-here"));
  EXPECT_FALSE(log.has("merges without waiting")) << log.text();
}

}  // namespace
}  // namespace bm::merge
