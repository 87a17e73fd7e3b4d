/*
 * Checks the pass that writes onto queued missions why they are held back, and removes the note
 * once they are not. A test saves mission files, sets the machine's state, lets the budget plan
 * the queue and then runs the pass, which returns how many missions it changed. The plan has to
 * come before the pass, because the pass works from the holds the budget decided last. A stored
 * wait is compared with the fresh one first, so small drifts in load or free memory cause no
 * write.
 */
#include "mission/waits/memory_waits.h"

#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "../system/support.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "hub/record_caches.h"
#include "hub/wait_reason.h"
#include "mission/waits/run_state.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using D = system::WaitDetail;

constexpr std::uint64_t MiB = 1'048'576;
constexpr std::uint64_t GiB = system::kGiB;

TEST(SameWait, SmallDriftsCountAsTheSameWait) {
  struct Case {
    D stored, fresh;
    bool same;
  };
  // Load may drift by less than 0.5: 3.2 matches 3.6 and 2.75 but not 3.7, and the limit beside it
  // is ignored. Free memory may drift by less than 512 MiB, so 536,870,911 bytes more is the same
  // wait and 536,870,912 is a new one. For QueueAhead only the first number counts, and for After
  // the order of the names matters too.
  const std::vector<Case> cases{
      {D::CpuHigh{3.2, 2.0}, D::CpuHigh{3.6, 1.0}, true},
      {D::CpuHigh{3.2, 2.0}, D::CpuHigh{3.7, 2.0}, false},
      {D::CpuHigh{3.2, 2.0}, D::CpuHigh{2.75, 2.0}, true},
      {D::CoreLimit{2, 4, 8}, D::CoreLimit{2, 4, 8}, true},
      {D::CoreLimit{2, 4, 8}, D::CoreLimit{3, 4, 8}, false},
      {D::MemoryCap{2, 3, 16 * GiB}, D::MemoryCap{2, 3, 8 * GiB}, false},
      {D::MemoryCap{2, 3, 16 * GiB}, D::MemoryCap{2, 3, 16 * GiB}, true},
      {D::MemoryPressure{"warning"}, D::MemoryPressure{"critical"}, false},
      {D::MemoryPressure{"warning"}, D::MemoryPressure{"warning"}, true},
      {D::MemoryLow{3 * GiB, 4 * GiB, 1, 0}, D::MemoryLow{3 * GiB + 300 * MiB, 4 * GiB, 5, 0}, true},
      {D::MemoryLow{3 * GiB, 4 * GiB, 1, 0}, D::MemoryLow{3 * GiB - 600 * MiB, 4 * GiB, 1, 0}, false},
      {D::MemoryLow{3 * GiB, 4 * GiB, 1, 0}, D::MemoryLow{3 * GiB + 536'870'911, 4 * GiB, 1, 0}, true},
      {D::MemoryLow{3 * GiB, 4 * GiB, 1, 0}, D::MemoryLow{3 * GiB + 512 * MiB, 4 * GiB, 1, 0}, false},
      {D::MemoryLow{3 * GiB, 4 * GiB, 1, 0}, D::MemoryLow{3 * GiB, 6 * GiB, 1, 1}, false},
      {D::QueueAhead{2, 1}, D::QueueAhead{2, 5}, true},
      {D::QueueAhead{2, 1}, D::QueueAhead{3, 1}, false},
      {D::After{{"#1", "#2"}}, D::After{{"#1", "#2"}}, true},
      {D::After{{"#1", "#2"}}, D::After{{"#2", "#1"}}, false},
      {D::MemoryPressure{"warning"}, D::CpuHigh{3.0, 2.0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same_wait(c.stored, c.fresh), c.same)
        << system::wait_detail_to_json(c.stored).dump() << " vs " << system::wait_detail_to_json(c.fresh).dump();
}

// A hub folder with real mission files and a start budget over a machine the test sets.
struct MemoryMarks : ::testing::Test {
  testing::TempDir data{"bm-marks"};
  // Built from data, as is hub below, so data must stay declared before both.
  testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  fs::path hub = data.path() / "hub" / "shop-00000001";
  std::string key = "shop-00000001";
  // Starts with low load, plenty of free memory and normal pressure; each test worsens just the
  // value it is about.
  system::HostStatus machine{0.1, 16 * GiB, 16 * GiB, 8, system::MemoryPressure::normal};
  // The first function returns the machine member as it is when called, so assigning to machine
  // before a plan is enough. The clock stands still, so no outcome depends on elapsed time.
  system::AdmissionState budget{[this] { return machine; }, [] { return 1'800'000'000.0; }};

  // Keeps records cached by an earlier test out of this one.
  void SetUp() override { hub::reset_hub_caches_for_testing(); }

  // The change runs after the defaults are set, so it can override any of them, including the
  // status and the queued flag.
  void save(std::int64_t id, const std::function<void(hub::Mission&)>& change = {}) {
    hub::Mission m;
    m.id = id;
    m.title = "m";
    m.goal = "g";
    m.status = "planning";
    m.queued = true;
    if (change) change(m);
    auto saved = hub::save_mission(hub, m);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  hub::Mission stored(std::int64_t id) { return *hub::read_mission_file(hub, id); }
  std::string file_of(std::int64_t id) { return system::test::read_text(hub::mission_file_path(hub, id)); }
  // Queues the ids in the given order. The returned value is dropped because the budget itself
  // carries the decision over to the marking pass.
  void plan(std::int32_t live, const std::vector<std::int64_t>& due) {
    std::vector<system::QueuedMission> queue;
    for (auto id : due) queue.push_back({std::to_string(id), id, false});
    (void)budget.admit_queued_missions(key, live, queue);
  }
  // An error is reported as a test failure and then counts as 0, so the calling test runs on.
  std::size_t mark() {
    auto marked = mark_memory_waits(hub, key, budget);
    EXPECT_TRUE(marked.has_value()) << marked.error();
    return marked.value_or(0);
  }
  // Gives nothing both for a missing reason and for one that is not text.
  std::optional<std::string> wait_of(std::int64_t id) {
    auto m = stored(id);
    const Json* v = m.extra.find("memoryWait");
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
};

TEST_F(MemoryMarks, MissionsHeldForMemoryGetTheirMarksOnce) {
  save(1);
  save(2);
  // Must be set before the plan, since the hold is decided there and not in the marking pass.
  machine.pressure = system::MemoryPressure::critical;
  plan(0, {1, 2});
  testing::LogSince log;
  EXPECT_EQ(mark(), 2u);
  for (std::int64_t id : {1, 2}) {
    auto m = stored(id);
    EXPECT_EQ(wait_of(id), "memory");
    EXPECT_EQ(hub::read_memory_wait_detail(m), D(D::MemoryPressure{"critical"}));
    const Json* reason = m.extra.find("memoryWaitReason");
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(*reason, "System memory pressure is critical. Starts automatically once memory frees up.");
  }
  EXPECT_TRUE(
      log.has("memory: mission 2 memory wait is memory (System memory pressure is critical. Starts "
              "automatically once memory frees up.)\n"))
      << log.text();

  // Comparing the file's text shows that the second pass left the mission as it was, beyond its
  // returning 0.
  std::string before = file_of(1);
  plan(0, {1, 2});
  testing::LogSince again;
  EXPECT_EQ(mark(), 0u) << "an unchanged wait is not written again";
  EXPECT_EQ(file_of(1), before);
  EXPECT_FALSE(again.has("memory wait is"));
}

TEST_F(MemoryMarks, AKoreanInterfaceStoresTheKoreanSentence) {
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  save(1);
  machine.pressure = system::MemoryPressure::critical;
  plan(0, {1});
  ASSERT_EQ(mark(), 1u);
  auto m = stored(1);
  EXPECT_EQ(wait_of(1), "memory");
  EXPECT_EQ(m.extra.find("memoryWaitReason")->get<std::string>(),
            "시스템 메모리 압박이 높습니다 (위험). 메모리가 확보되면 자동으로 시작합니다.");
  // The language does not make the wait a new one: the same detail is left alone.
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  // The sentence stored in Korean therefore stays until the wait itself changes.
  plan(0, {1});
  EXPECT_EQ(mark(), 0u);
}

TEST_F(MemoryMarks, APlaceWaitIsRewrittenOnlyWhenTheLoadMovesEnough) {
  save(4);
  struct Step {
    double load_per_cpu;
    std::size_t changed;
    double shown;
  };
  // Drift is measured from the stored load, not from the last reading. 3.6 is 0.4 above 3.2 and
  // leaves 3.2 in place; 3.7 is only 0.1 above the last reading but 0.5 above the stored one, so
  // it is written.
  for (const auto& step : std::vector<Step>{{3.2, 1, 3.2}, {3.6, 0, 3.2}, {3.7, 1, 3.7}}) {
    machine.load_per_cpu = step.load_per_cpu;
    plan(1, {4});
    EXPECT_EQ(mark(), step.changed) << step.load_per_cpu;
    EXPECT_EQ(wait_of(4), "place");
    EXPECT_EQ(hub::read_memory_wait_detail(stored(4)), D(D::CpuHigh{step.shown, system::kCpuLimit}));
  }
}

TEST_F(MemoryMarks, LowMemoryWaitsDriftByLessThanHalfAGibibyte) {
  save(6);
  machine.available_memory = 3 * GiB;
  plan(1, {6});
  ASSERT_EQ(mark(), 1u);
  auto first = hub::read_memory_wait_detail(stored(6));
  ASSERT_TRUE(first && std::holds_alternative<D::MemoryLow>(first->value)) << file_of(6);

  // 300 MiB is under the 512 MiB tolerance, so even the stored detail keeps its old number; the
  // 600 MiB drop below is over it.
  machine.available_memory = 3 * GiB + 300 * MiB;
  plan(1, {6});
  EXPECT_EQ(mark(), 0u);
  EXPECT_EQ(hub::read_memory_wait_detail(stored(6)), first);

  machine.available_memory = 3 * GiB - 600 * MiB;
  plan(1, {6});
  testing::LogSince log;
  EXPECT_EQ(mark(), 1u);
  EXPECT_NE(hub::read_memory_wait_detail(stored(6)), first);
  EXPECT_TRUE(log.has("memory: mission 6 memory wait is memory (Available memory is low (2.3GB free, needs 4.0GB)."))
      << log.text();
}

TEST_F(MemoryMarks, MissionsNoLongerHeldLoseTheirMarksButMergedOnesKeepThem) {
  save(1);
  save(2);
  // Already merged but still carrying a reason, to show that clearing passes it by.
  save(3, [](auto& m) {
    m.status = "merged";
    m.queued = false;
    m.extra.set("memoryWait", "memory");
  });
  save(5, [](auto& m) { m.extra.set("memoryWaitDetail", system::wait_detail_to_json(D::QueueAhead{1, 0})); });
  machine.pressure = system::MemoryPressure::critical;
  plan(0, {1, 2});
  ASSERT_EQ(mark(), 2u);
  std::string merged = file_of(3), detail_only = file_of(5);

  machine.pressure = system::MemoryPressure::normal;
  // Nothing is queued any more, so both holds end. Cleared missions count as changed, which gives
  // 2 again.
  plan(0, {});
  testing::LogSince log;
  EXPECT_EQ(mark(), 2u);
  for (std::int64_t id : {1, 2}) {
    auto m = stored(id);
    // The three fields go together; one left behind would describe a wait that has ended.
    for (const char* k : {"memoryWait", "memoryWaitDetail", "memoryWaitReason"}) EXPECT_FALSE(m.extra.contains(k)) << k;
  }
  EXPECT_TRUE(log.has("memory: mission 1 memory wait is cleared\n")) << log.text();
  EXPECT_EQ(file_of(3), merged) << "merged missions are never touched";
  EXPECT_EQ(file_of(5), detail_only) << "a detail without a reason is not a wait to clear";
}

TEST_F(MemoryMarks, AStoredDetailThatDoesNotReadIsWrittenAgain) {
  save(2, [](auto& m) {
    m.extra.set("memoryWait", "memory");
    // The reason is already right, but a detail of an unknown kind cannot match the fresh one, so
    // the mission is written again.
    m.extra.set("memoryWaitDetail", Json{{"kind", "nonsense"}});
  });
  machine.pressure = system::MemoryPressure::critical;
  plan(0, {2});
  EXPECT_EQ(mark(), 1u);
  EXPECT_EQ(hub::read_memory_wait_detail(stored(2)), D(D::MemoryPressure{"critical"}));
}

TEST_F(MemoryMarks, AFailedSaveStopsThePass) {
  save(3);
  save(9);
  // A status the mission writer refuses, so the save of mission 9 fails.
  std::string text = file_of(9);
  auto at = text.find("\"planning\"");
  ASSERT_NE(at, std::string::npos);
  // Ten characters are the eight of planning and its two quotes.
  text.replace(at, 10, "\"stopped\"");
  system::test::write_text(hub::mission_file_path(hub, 9), text);
  // The file was changed behind the hub's back, so cached records have to go before the pass reads
  // it.
  hub::reset_hub_caches_for_testing();
  machine.pressure = system::MemoryPressure::critical;
  plan(0, {3, 9});
  auto marked = mark_memory_waits(hub, key, budget);
  ASSERT_FALSE(marked.has_value());
  EXPECT_FALSE(marked.error().empty());
  // Mission 3 comes first in the plan but has no mark, so the pass reached mission 9 before it and
  // stopped there.
  EXPECT_EQ(wait_of(3), std::nullopt) << "missions after the failure keep their old marks";
}

TEST_F(MemoryMarks, AnUnknownHubMarksNothing) {
  save(1, [](auto& m) { m.extra.set("memoryWait", 7); });
  EXPECT_EQ(mark(), 0u) << "a reason that is not text counts as none";
  // The fallback of 1 makes an error fail this check: a hub that does not exist has to succeed
  // with 0 changes.
  EXPECT_FALSE(mark_memory_waits(data.path() / "no-hub", key, budget).value_or(1));
}

}  // namespace
}  // namespace bm::mission
