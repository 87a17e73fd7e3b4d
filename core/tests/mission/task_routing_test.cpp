/*
 * Checks how a task gets its engine. The title and body decide the task's kind, past runs of that
 * kind score the engines, and the user's priority order settles the rest; a pinned engine comes
 * first unless it is limited. The early tests pass all of this in as values, and the later ones
 * read it from files in a temp data folder. Each choice carries a reason text, which is checked
 * along with the engine.
 */
#include "mission/board/task_routing.h"

#include <gtest/gtest.h>
#include <optional>

#include "../hub/record_test_support.h"
#include "agent/engine_defaults.h"
#include "agent/limit_records.h"
#include "hub/mission_record.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_bytes;

// The first group with a matching word wins: "Review the bug list" has words of two groups and
// comes out as a bug fix. Matching ignores case, works inside longer words and covers the body as
// well as the title.
TEST(TaskKinds, WordsDecideInGroupOrder) {
  struct {
    const char* title;
    const char* body;
    TaskKind kind;
  } cases[] = {
      {"Login crashes on start", "", TaskKind::BugFix},
      {"Add a prefix option", "", TaskKind::BugFix},  // "fix" inside "prefix"
      {"Review the bug list", "", TaskKind::BugFix},
      {"Send a QUOTE", "", TaskKind::CustomerInquiry},
      {"가격 문의", "", TaskKind::CustomerInquiry},
      {"Compare two libraries", "", TaskKind::Research},
      {"Audit", "the access rules", TaskKind::Review},
      {"로그인 구현", "", TaskKind::Feature},
      {"", "implement it", TaskKind::Feature},
      {"Tidy the docs", "", TaskKind::General},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_task_kind(c.title, c.body), c.kind) << c.title << c.body;
}

EngineHealth st(std::string engine, bool limited = false, bool outage = false) {
  return {std::move(engine), limited, outage};
}

// The figures after the successes stay zero, so two records differ only in their runs and
// successes.
AgentTaskHistory record(std::string engine, std::uint32_t total, std::uint32_t good, TaskKind kind = TaskKind::BugFix) {
  return {std::move(engine), kind, total, good, 0, 0, 0};
}

TEST(ChooseTaskEngine, HistoryPriorityAndLimitsDecideWithoutAPin) {
  std::vector<std::string> order{"claude", "codex", "grok"};
  std::vector<EngineHealth> free{st("claude"), st("codex"), st("grok")};
  // Two runs are too few to count; with three codex wins.
  EXPECT_EQ(choose_task_engine(std::nullopt, order, free, TaskKind::BugFix, {record("codex", 2, 2)}),
            (TaskEngineChoice{"claude", "user_priority_default"}));
  // The kind's name is part of the reason, so the text changes with the task.
  EXPECT_EQ(choose_task_engine(std::nullopt, order, free, TaskKind::BugFix, {record("codex", 3, 3)}),
            (TaskEngineChoice{"codex", "auto_performance_scored:BugFix"}));
  // Another kind's record does not count.
  EXPECT_EQ(choose_task_engine(std::nullopt, order, free, TaskKind::Feature, {record("codex", 3, 3)}).engine, "claude");
  // Equal scores: the earlier in priority wins.
  EXPECT_EQ(
      choose_task_engine(std::nullopt, order, free, TaskKind::BugFix, {record("grok", 4, 2), record("codex", 4, 2)})
          .engine,
      "codex");
  // A limited engine is passed over, but when all are limited the first comes back.
  std::vector<EngineHealth> codex_limited{st("claude"), st("codex", true), st("grok")};
  EXPECT_EQ(choose_task_engine(std::nullopt, order, codex_limited, TaskKind::BugFix, {record("codex", 3, 3)}).engine,
            "claude");
  // An outage rules grok out just as a limit does. With nobody left, the first in priority is
  // returned with the ordinary default reason.
  std::vector<EngineHealth> all_limited{st("claude", true), st("codex", true), st("grok", false, true)};
  EXPECT_EQ(choose_task_engine(std::nullopt, order, all_limited, TaskKind::BugFix, {}),
            (TaskEngineChoice{"claude", "user_priority_default"}));
  // With no priority list and no health list, claude is the last resort.
  EXPECT_EQ(choose_task_engine(std::nullopt, {}, {}, TaskKind::General, {}).engine, "claude");
}

TEST(ChooseTaskEngine, APinHoldsUnlessItIsLimited) {
  std::vector<std::string> order{"claude", "codex", "grok"};
  EXPECT_EQ(choose_task_engine("grok", order, {st("claude"), st("codex"), st("grok")}, TaskKind::General, {}),
            (TaskEngineChoice{"grok", "explicit_pin:grok"}));
  // Codex is next in priority but limited as well, so the fallback moves on to grok. The reason
  // names both the pinned engine and its replacement.
  EXPECT_EQ(
      choose_task_engine("claude", order, {st("claude", true), st("codex", true), st("grok")}, TaskKind::General, {}),
      (TaskEngineChoice{"grok", "pinned_token_limit_fallback:claude->grok"}));
  // Grok is in the priority order but has no health entry, so it is not offered as a replacement.
  // The pin is kept, with a reason that says it waits.
  EXPECT_EQ(choose_task_engine("claude", order, {st("claude", true), st("codex", true)}, TaskKind::General, {}),
            (TaskEngineChoice{"claude", "pinned_waiting_recovery:claude"}));
  EXPECT_EQ(choose_task_engine("codex", order, {st("codex", false, true)}, TaskKind::General, {}),
            (TaskEngineChoice{"codex", "pinned_waiting_recovery:codex"}));
  // A pin without a health entry counts as free, even when the priority order doesn't know it.
  EXPECT_EQ(choose_task_engine("tav", order, {}, TaskKind::General, {}), (TaskEngineChoice{"tav", "explicit_pin:tav"}));
}

// One bad record drops the good ones with it, so callers see either the complete history or none.
TEST(TaskHistory, AnyBadRecordEmptiesTheList) {
  bm::testing::TempDir data("history");
  fs::path file = data.path() / "autonomy" / "agent_task_history.json";
  // No file has been written yet; a missing history reads as an empty one.
  EXPECT_TRUE(read_task_history(data.path()).empty());
  std::string good = R"({"engine":"codex","task_type":"bug_fix","total_runs":3,"succeeded_runs":2,"rework_runs":1,)"
                     R"("avg_duration_secs":30.5,"avg_cost_usd":0.2})";
  // Blanks around the array are accepted, unlike the trailing word among the bad cases below.
  write_bytes(file, " [" + good + "] \n");
  auto list = read_task_history(data.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].engine, "codex");
  EXPECT_EQ(list[0].rework_runs, 1u);
  EXPECT_EQ(list[0].avg_duration_secs, 30.5);
  // In order: an unknown task type after a good record, a repeated key, text after the array and a
  // negative count. The first three hold the good record too, so an empty result shows that
  // nothing is read in part. Cutting the last character reopens the object, which puts the second
  // "engine" inside it.
  for (const std::string& bad : std::vector<std::string>{
           "[" + good + "," +
               R"({"engine":"grok","task_type":"chores","total_runs":3,"succeeded_runs":2,)"
               R"("rework_runs":1,"avg_duration_secs":1,"avg_cost_usd":0})" +
               "]",
           "[" + good.substr(0, good.size() - 1) + R"(,"engine":"x"})" + "]",
           "[" + good + "] trailing",
           R"([{"engine":"codex","task_type":"bug_fix","total_runs":-3,"succeeded_runs":2,"rework_runs":1,)"
           R"("avg_duration_secs":1,"avg_cost_usd":0}])",
       }) {
    write_bytes(file, bad);
    EXPECT_TRUE(read_task_history(data.path()).empty()) << bad;
  }
}

// The files pile up from step to step, so each call sees everything written before it and the
// order of the steps matters.
TEST(RouteEngine, ReadsThePinThePriorityAndTheLimitsFromTheirFiles) {
  bm::testing::TempDir data("route");
  fs::path hub = data.path() / "hub" / "app-00000001";
  fs::create_directories(hub);
  EXPECT_EQ(route_engine_for_task(data.path(), hub, std::nullopt, "Tidy", ""), "claude");
  write_bytes(data.path() / "agent-priority.json", R"(["codex","claude"])");
  EXPECT_EQ(route_engine_for_task(data.path(), hub, std::nullopt, "Tidy", ""), "codex");
  // The limit ends an hour from now, so it is in force for all later calls. Codex stays first in
  // priority but is passed over.
  agent::save_engine_limits(agent::EngineLimitsStore(data.path()),
                            {{"codex", {hub::mission_time_now() + 3600, std::nullopt}}});
  EXPECT_EQ(route_engine_for_task(data.path(), hub, std::nullopt, "Tidy", ""), "claude");
  EXPECT_EQ(route_engine_for_task(data.path(), hub, "codex", "Tidy", ""), "claude");  // limited pin gives way
  agent::ProjectAgentDefaults defaults;
  defaults.agent = "grok";
  ASSERT_TRUE(agent::save_agent_defaults(hub, defaults));
  // "auto" stands for the project's saved default agent, which then counts as a pin, as the log
  // line below shows.
  EXPECT_EQ(route_engine_for_task(data.path(), hub, "auto", "Tidy", ""), "grok");
  // An engine named in the task goes ahead of the project's default.
  EXPECT_EQ(route_engine_for_task(data.path(), hub, "tav", "Tidy", ""), "tav");
  EXPECT_GE(bm::testing::log_count("task-aware engine routing selected grok for General (explicit_pin:grok)"), 1u);
}

}  // namespace
}  // namespace bm::mission
