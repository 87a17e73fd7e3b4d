/*
 * Checks the sentences that explain why a mission has not started, and how they are kept with it.
 * A wait detail is turned into text in the language the environment names at that moment;
 * set_memory_wait stores code, detail and sentence among the mission's extra keys, and
 * mission_memory_wait reads them back. The language is therefore set before any text is asked for.
 */
#include "hub/wait_reason.h"

#include <gtest/gtest.h>
#include <optional>

#include "support/env.h"

namespace bm::hub {
namespace {

TEST(WaitReason, SentencesInEnglishAndKorean) {
  // The numbers sit where the formatting changes: 3.26 is rounded to 3.3, 600 MiB stays in MB, and
  // 1000 MiB, about 0.98 GiB, is already written as 1.0GB. The two low-memory rows also differ in
  // their last value: 0 leaves out the remark about missions just started, and 2 adds it.
  struct {
    system::WaitDetail detail;
    const char* english;
    const char* korean;
  } cases[] = {
      {system::WaitCpuHigh{3.26, 2.0},
       "CPU load is high (3.3 per core, needs under 2.0). Starts automatically once load drops.",
       "CPU 부하가 높습니다 (코어당 3.3, 기준 2.0 미만). 부하가 내려가면 자동으로 시작합니다."},
      {system::WaitCoreLimit{4, 4, 8},
       "Parallel mission limit reached (4/4 running across 8 cores). Starts automatically when one finishes.",
       "동시 작업 4/4개 진행 중 (8코어 한도). 진행 중인 작업이 끝나면 자동으로 시작합니다."},
      {system::WaitMemoryCap{2, 2, 16ULL << 30},
       "Parallel mission limit reached (2/2 running for 16.0GB RAM). Starts automatically when one finishes.",
       "동시 작업 2/2개 진행 중 (메모리 16.0GB 한도). 진행 중인 작업이 끝나면 자동으로 시작합니다."},
      {system::WaitMemoryPressure{"critical"}, "System memory pressure is critical. Starts automatically once memory frees up.",
       "시스템 메모리 압박이 높습니다 (위험). 메모리가 확보되면 자동으로 시작합니다."},
      {system::WaitMemoryLow{512ULL << 20, 1000ULL << 20, 1, 0},
       "Available memory is low (512MB free, needs 1.0GB). Starts automatically once memory frees up.",
       "사용 가능한 메모리가 부족합니다 (512MB 남음, 최소 1.0GB 필요). 메모리가 확보되면 자동으로 시작합니다."},
      {system::WaitMemoryLow{512ULL << 20, 600ULL << 20, 1, 2},
       "Available memory is low (512MB free, needs 600MB; 2 just started). Starts automatically once memory frees up.",
       "사용 가능한 메모리가 부족합니다 (512MB 남음, 최소 600MB 필요, 방금 시작한 작업 2개 준비 중). 메모리가 확보되면 "
       "자동으로 시작합니다."},
      {system::WaitQueueAhead{3, 1}, "3 earlier mission(s) are ahead in the queue. Starts automatically when it is next.",
       "먼저 요청된 작업 3개가 앞순서로 대기 중입니다. 차례가 되면 자동으로 시작합니다."},
      {system::WaitAfter{{"BRI-1", "BRI-2"}}, "Starts automatically after BRI-1, BRI-2 merges.",
       "BRI-1, BRI-2 병합이 끝나면 자동으로 시작합니다."},
  };
  for (const auto& c : cases) {
    {
      // The inner block ends the English setting before the Korean one begins.
      bm::testing::ScopedEnv lang("BRINDLEMOR_LANGUAGE", "en");
      EXPECT_EQ(wait_detail_text(c.detail), c.english);
    }
    bm::testing::ScopedEnv lang("BRINDLEMOR_LANGUAGE", "ko");
    EXPECT_EQ(wait_detail_text(c.detail), c.korean);
  }
}

TEST(WaitReason, AHoldIsStoredWithItsReasonAndRebuiltFromTheDetail) {
  bm::testing::ScopedEnv lang("BRINDLEMOR_LANGUAGE", "en");
  Mission m;
  // An unrelated key that has to survive both calls of set_memory_wait below.
  m.extra.set("kept", 1);
  set_memory_wait(m, "place", system::WaitDetail(system::WaitQueueAhead{2, 0}));
  EXPECT_EQ(m.extra.find("memoryWait")->get<std::string>(), "place");
  EXPECT_EQ(m.extra.find("memoryWaitReason")->get<std::string>(),
            "2 earlier mission(s) are ahead in the queue. Starts automatically when it is next.");
  auto wait = mission_memory_wait(m);
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->code, "place");
  EXPECT_EQ(wait->detail, system::WaitDetail(system::WaitQueueAhead{2, 0}));
  {
    bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
    // The stored sentence is English, so Korean text can only come from rebuilding it out of the
    // stored detail.
    EXPECT_EQ(mission_memory_wait(m)->text,
              "먼저 요청된 작업 2개가 앞순서로 대기 중입니다. 차례가 되면 자동으로 시작합니다.");
  }
  // A detail that no longer reads falls back on the stored sentence.
  m.extra.set("memoryWaitDetail", Json::parse(R"({"kind":"nonsense"})"));
  EXPECT_EQ(mission_memory_wait(m)->text,
            "2 earlier mission(s) are ahead in the queue. Starts automatically when it is next.");

  // Without a detail the old detail and sentence are removed as well; otherwise the new code would
  // appear with the reason of the previous hold.
  set_memory_wait(m, "memory", std::nullopt);
  EXPECT_FALSE(m.extra.contains("memoryWaitDetail"));
  EXPECT_FALSE(m.extra.contains("memoryWaitReason"));
  EXPECT_TRUE(m.extra.contains("kept"));
  EXPECT_EQ(mission_memory_wait(m)->text, "");
}

TEST(WaitReason, MissionsWaitingOnTicketsShowThem) {
  bm::testing::ScopedEnv lang("BRINDLEMOR_LANGUAGE", "en");
  Mission m;
  // Without a stored code or an `after` list there is no wait at all, which is different from a
  // wait with empty text.
  EXPECT_FALSE(mission_memory_wait(m));
  m.extra.set("after", Json::parse(R"(["BRI-7"])"));
  auto wait = mission_memory_wait(m);
  ASSERT_TRUE(wait);
  // This wait is derived from the `after` list alone, so it has a sentence but no code.
  EXPECT_FALSE(wait->code);
  EXPECT_EQ(wait->text, "Starts automatically after BRI-7 merges.");
  // A number is not a usable entry, and a list without a usable one gives no wait.
  m.extra.set("after", Json::parse(R"([7])"));
  EXPECT_FALSE(mission_memory_wait(m));
}

}  // namespace
}  // namespace bm::hub
