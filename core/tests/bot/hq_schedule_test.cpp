// The daily workflow schedule the headquarters shows: its state file, the pinned
// workflows and whether the day is balanced, read from real project hubs and workflow files.
#include "bot/hq/hq_schedule.h"

#include <gtest/gtest.h>
#include <optional>

#include "hub/hub_folders.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "workflow/daily_balance.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

// Each test gets its own temporary data folder, and the helpers fill it with the same kinds of
// files the program reads. A workflow is tied to its project only by folder name: add_project
// returns the key and add_workflow stores the file under workflows/<key>/<id>.json.
class HqSchedule : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"bm-hq-schedule"};

  // The hub's name is derived from the project's path, so the project folder is made first. The
  // returned last part of the hub path is the key that add_workflow needs. EXPECT is used because
  // ASSERT cannot return from a function that gives back a value.
  std::string add_project(const std::string& name) {
    fs::path project = data.path() / "repos" / name;
    fs::create_directories(project);
    fs::path hub = hub::hub_folder_name(project, data.path());
    EXPECT_TRUE(hub::create_hub_folder(hub, project));
    return hub.filename().string();
  }
  // pin_time is written only for a pinned workflow, so the unpinned ones also cover a file that
  // lacks the key.
  void add_workflow(const std::string& key, std::int64_t id, const std::string& name, Json routine, bool pinned) {
    Json wf = {{"id", id}, {"name", name}, {"steps", Json::array()}, {"routine", std::move(routine)}, {"created", 1.0}};
    if (pinned) wf["pin_time"] = true;
    bm::testing::write_file(data.path() / "workflows" / key / (std::to_string(id) + ".json"), wf.dump());
  }
  static Json daily(int hour, int minute) { return {{"kind", "daily"}, {"hour", hour}, {"minute", minute}}; }
  static Json weekly(int hour, int minute) {
    return {{"kind", "weekly"}, {"weekdays", {2, 4}}, {"hour", hour}, {"minute", minute}};
  }
};

// One fault anywhere in the text rejects the whole file: the reader gives the default state rather
// than keeping the fields that were good.
TEST_F(HqSchedule, TheStateFileIsReadStrictlyOrNotAtAll) {
  const fs::path file = data.path() / "hqs" / ".schedule.json";
  EXPECT_EQ(read_schedule_state(data.path()), ScheduleState{}) << "no file";
  struct Case {
    const char* text;
    ScheduleState state;
  };
  // The first three texts are accepted. lastMoved is required, while lastRun and lastRunAt may be
  // missing or null. A whole number is good enough for lastRun (7 becomes 7.0), unknown keys are
  // skipped, and blanks after the object do no harm.
  const Case cases[] = {
      {R"({"lastRun":800000000.5,"lastRunAt":1778307200500,"lastMoved":3})", {800000000.5, 1778307200500, 3}},
      {R"({"lastRun":7,"lastMoved":0,"other":[1,{"a":2}]})", {7.0, std::nullopt, 0}},
      {R"({"lastRun":null,"lastRunAt":null,"lastMoved":2}  )", {std::nullopt, std::nullopt, 2}},
      {R"({"lastRun":5,"lastRunAt":6})", {}},                      // no lastMoved
      {R"({"lastMoved":1,"lastMoved":2})", {}},                    // a key twice
      {R"({"lastMoved":-1})", {}},                                 // negative
      {R"({"lastMoved":1.5})", {}},                                // fractional
      {R"({"lastMoved":1,"lastRunAt":9223372036854775808})", {}},  // past 64 signed bits
      {R"({"lastMoved":1} x)", {}},                                // something after the object
      {R"({"lastMoved":"1"})", {}},
      {"[1]", {}},
  };
  // The same file is overwritten for each case, so a state remembered from an earlier read would
  // fail here.
  for (const auto& c : cases) {
    bm::testing::write_file(file, c.text);
    EXPECT_EQ(read_schedule_state(data.path()), c.state) << c.text;
  }
}

TEST_F(HqSchedule, PinnedWorkflowsAreListedByTimeThenPlaceThenNumber) {
  // beta is added before alpha, and number 4 before number 2, so the expected order cannot come
  // from the order of creation.
  std::string beta = add_project("beta");
  std::string alpha = add_project("alpha");
  add_workflow(beta, 4, "beta report", daily(9, 0), true);
  add_workflow(beta, 2, "beta sweep", daily(9, 0), true);
  add_workflow(alpha, 7, "alpha weekly", weekly(9, 0), true);
  add_workflow(alpha, 8, "alpha early", weekly(6, 30), true);
  add_workflow(alpha, 9, "alpha loose", daily(15, 0), false);
  // The pin alone does not list a workflow: kind none has no time, and hour 25 is out of range, so
  // numbers 10 and 11 appear neither in the list nor in the daily count.
  add_workflow(alpha, 10, "never", {{"kind", "none"}}, true);
  add_workflow(alpha, 11, "broken", daily(25, 0), true);
  bm::testing::write_file(data.path() / "hqs" / ".schedule.json",
                          R"({"lastRun":1.0,"lastRunAt":978307201000,"lastMoved":4})");

  // The daily count takes pinned and movable workflows alike: beta's 4 and 2 and alpha's 9 make
  // three.
  auto summary = workflow_schedule_summary(data.path());
  EXPECT_EQ(summary.total_daily, 3u) << "weekly, none and invalid routines are not daily";
  std::vector<std::pair<std::string, std::int64_t>> order;
  for (const auto& p : summary.pinned) order.emplace_back(p.place, p.workflow_id);
  // 6:30 comes before 9:00 whatever the project. At 9:00 alpha goes before beta, and within beta
  // number 2 goes before number 4.
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"alpha", 8}, {"alpha", 7}, {"beta", 2}, {"beta", 4}}));
  EXPECT_EQ(summary.pinned[0].project, alpha);
  EXPECT_EQ(summary.pinned[0].kind, "weekly");

  // The text itself is compared, so the order of the keys is part of what is checked.
  Json json = workflow_schedule_json(summary);
  EXPECT_TRUE(json.dump().starts_with(R"({"lastRunAt":978307201000,"lastMoved":4,"totalDaily":3,"pinnedCount":4,)"))
      << json.dump();
  EXPECT_EQ(json["pinned"][0].dump(),
            R"({"project":")" + alpha + R"(","place":"alpha","workflowId":8,"name":"alpha early","kind":"weekly","hour":6,"minute":30})");
  // The two beta workflows share 9:00, but both are pinned and cannot be moved, so they do not
  // upset the balance. The movable one runs at 15:00.
  EXPECT_TRUE(json["balanced"]) << "one movable daily workflow, far from the pinned ones";
}

TEST_F(HqSchedule, AnEmptyDataFolderGivesTheEmptySummary) {
  Json json = workflow_schedule_json(workflow_schedule_summary(data.path()));
  EXPECT_EQ(json.dump(),
            R"({"lastRunAt":null,"lastMoved":0,"totalDaily":0,"pinnedCount":0,"pinned":[],"balanced":true})");
}

// Goes through real files, so it also covers the step from stored workflows to the slots that the
// crowding rule judges.
TEST_F(HqSchedule, TwoMovableWorkflowsAtOneTimeAreNotBalanced) {
  std::string shop = add_project("shop");
  add_workflow(shop, 1, "a", daily(9, 0), false);
  add_workflow(shop, 2, "b", daily(21, 0), false);
  EXPECT_TRUE(workflow::daily_workflows_balanced(data.path()));
  // Workflow 3 joins workflow 1 at 9:00. The answer must change with no other call in between, so
  // the files have to be read again.
  add_workflow(shop, 3, "c", daily(9, 0), false);
  EXPECT_FALSE(workflow::daily_workflows_balanced(data.path()));
  auto slots = workflow::daily_workflows(data.path());
  ASSERT_EQ(slots.size(), 3u);
  // The slots are not sorted by time: b at 21:00 would then be last, but the last one is c at
  // 9:00.
  EXPECT_EQ(slots[2], (workflow::DailySlot{shop, "c", 3, 9, 0, false}));
}

// Calls the crowding rule directly with made-up slots, where pinned ones are passed apart from
// those that may be moved.
TEST(DailyBalance, CrowdingFollowsTheSlotHourAndGapRules) {
  using workflow::DailySlot;
  // Project, name and number are the same in each slot, so only the time and the pin can decide a
  // case.
  auto at = [](int hour, int minute, bool pinned = false) { return DailySlot{"p", "w", 0, hour, minute, pinned}; };
  struct Case {
    const char* what;
    std::vector<DailySlot> pinned;
    std::vector<DailySlot> movable;
    bool crowded;
  };
  // 9:00 and 9:03 share the five-minute slot that starts at 9:00, while 9:05 begins the next slot
  // and fails on the gap alone. 23:55 and 0:05 are ten minutes apart around midnight, though plain
  // subtraction would give 1430.
  std::vector<Case> cases = {
      {"one alone", {}, {at(9, 0)}, false},
      {"only pinned ones", {at(9, 0, true), at(9, 0, true)}, {}, false},
      {"two at one time", {}, {at(9, 0), at(9, 0)}, true},
      {"one five-minute slot", {}, {at(9, 0), at(9, 3)}, true},
      {"closer than the gap", {}, {at(9, 0), at(9, 5)}, true},
      {"a pinned neighbour counts", {at(9, 0, true)}, {at(9, 10)}, true},
      {"half a day apart", {}, {at(9, 0), at(21, 0)}, false},
      {"across midnight", {}, {at(23, 55), at(0, 5)}, true},
  };
  // Three hundred workflows: the five-minute and gap rules no longer apply, but an
  // hour over its share while another hour has room is still crowded.
  std::vector<DailySlot> many;
  // 300 is 12 times 24 plus 12, so hours 0 to 11 get 13 workflows each and hours 12 to 23 get 12,
  // which is as even as whole numbers allow.
  for (int i = 0; i < 300; ++i) many.push_back(at((i % 24), (i / 24) % 60));
  cases.push_back({"three hundred spread by hour", {}, many, false});
  // The last entry, i = 299, was at 11:12. Moving it to 5:59 raises hour 5 from 13 to 14 and
  // leaves hour 11 with 12.
  many.back() = at(5, 59);
  cases.push_back({"three hundred with a full hour", {}, many, true});
  for (const auto& c : cases) EXPECT_EQ(workflow::daily_times_crowded(c.pinned, c.movable), c.crowded) << c.what;
}

}  // namespace
}  // namespace bm::bot
