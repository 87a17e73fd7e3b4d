/*
 * Failing cases recorded for one mission are handed to later missions that touch the same files,
 * and these tests pin down when that happens. Text is first judged for real failure evidence. Then
 * pairs of files in the counterexamples folder, the cases and the paths they concern, are matched
 * against another mission's goal. A mission is told about a record once, and its own lineage is
 * left out. The told file carries that memory from one call to the next.
 */
#include "mission/adversary/handed_counterexamples.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "../hub/record_test_support.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/launch/handoff_prompt.h"
#include "mission_test_support.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST(CounterexampleEvidence, TellsRealFailuresFromReportsOfNone) {
  // A nullopt reason means the text can be acted on. Bare markup such as "``` ***" counts as
  // empty, and a denial does not win over a later failing line: "no failures" followed by "fail:
  // test_login" is accepted. "the failing case" is refused because "failing" is not the whole word
  // "fail".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", "counterexample output is empty"},
      {"``` ***", "counterexample output is empty"},
      {"no failures\nfail: test_login", std::nullopt},
      {"all tests passed", "counterexample output reports no defect"},
      {"the failing case", "counterexample output has no failure evidence"},
      {"test_x failed", std::nullopt},
      {"FAILED 3 of 10", std::nullopt},
      {"결함이 없습니다", "counterexample output reports no defect"},
      {"로그인 실패 재현", std::nullopt},
      {"ran sh check.sh", std::nullopt},
  };
  for (const auto& [text, reason] : cases) EXPECT_EQ(counterexample_unactionable(text), reason) << text;
  EXPECT_TRUE(contains_whole_phrase("a fail here", "fail"));
  EXPECT_FALSE(contains_whole_phrase("failing", "fail"));
  // The underscore counts as part of a word, so "x_fail" is one word and does not contain "fail"
  // on its own.
  EXPECT_FALSE(contains_whole_phrase("x_fail", "fail"));
}

TEST(CounterexampleEvidence, RecordedCasesNeedOneActionableCase) {
  EXPECT_FALSE(recorded_cases_actionable("## APP-1 (mission 1) at abc, by codex\n\n```\nno bugs\n```\n"));
  // One case with evidence is enough, even when the case before it reports no bugs.
  EXPECT_TRUE(recorded_cases_actionable("## A\n\n```\nno bugs\n```\n\n## B\n\n```\nassert x == 2 failed\n```\n"));
  EXPECT_FALSE(recorded_cases_actionable("## heading only"));
}

class HandedCounterexamples : public testing::ProjectHubTest {
 protected:
  fs::path folder() const { return hub.hub_folder / "counterexamples"; }
  // Both files must carry the same root number, since that number ties the cases to their paths.
  // The .files text holds one path per line.
  void record(std::int64_t root, const std::string& output, const std::string& files) {
    write_bytes(folder() / fmt::format("mission-{}.md", root),
                fmt::format("## APP-{} (mission {}) at 1234abcd, by codex\n\n```\n{}\n```\n\n", root, root, output));
    write_bytes(folder() / fmt::format("mission-{}.files", root), files);
  }
  hub::Mission saved(std::int64_t id, std::string goal) {
    hub::Mission m = testing::plain_mission(id);
    m.goal = std::move(goal);
    return *hub::save_mission(hub.hub_folder, m);
  }
};

// Three records meet one goal. Mission 3 lists src/cart.cc and has evidence, mission 4 lists the
// same file but says "no bugs", and mission 6 is the asking mission itself, although its goal
// names src/parse.cc.
TEST_F(HandedCounterexamples, AMissionNamingTheirFilesIsToldOnce) {
  record(3, "assert total == 10 failed", "src/cart.cc\nsrc/tax.cc\n");
  record(4, "no bugs", "src/cart.cc\n");
  record(6, "crash in parser", "src/parse.cc\n");
  hub::Mission m = saved(6, "Speed up src/cart.cc and src/parse.cc");
  const fs::path cases = folder() / "mission-3.md";
  EXPECT_EQ(counterexamples_start_note(hub.hub_folder, m),
            fmt::format(" Unfixed counterexamples against the files this work touches are recorded in {}. Read it "
                        "and fix those cases too before mission_finish with 6 as id.",
                        cases.string()));
  EXPECT_EQ(log_count(fmt::format("6 handed the recorded counterexamples of mission 3 ({}): it touches src/cart.cc",
                                  cases.string())),
            1u);
  EXPECT_GE(log_count("mission 4 recorded counterexamples not handed out: no case carries failure evidence"), 1u);
  // Asking for the note has a side effect: root 3 is written to the told file, which is why the
  // same call on the next line returns an empty string.
  EXPECT_EQ(read_bytes(told_path(hub.hub_folder, 6)), "3\n");
  EXPECT_EQ(counterexamples_start_note(hub.hub_folder, m), "");  // told already; its own lineage never

  // The first message carries the note.
  record(7, "wrong rounding", "src/round.cc\n");
  // src/round.cc is listed by mission 7 alone, so a note in the prompt for mission 8 can come only
  // from that record.
  hub::Mission other = saved(8, "Fix src/round.cc");
  auto issue = hub::create_issue(hub.hub_folder, "Round", "", "Me");
  ASSERT_TRUE(issue);
  EXPECT_NE(decide_yourself_prompt(hub, *issue, other)
                .find(" Unfixed counterexamples against the files this work touches are recorded in "),
            std::string::npos);
}

TEST_F(HandedCounterexamples, ToldRootsComeFromTheRecordAndTheToldFile) {
  hub::Mission m = testing::plain_mission(9);
  m.extra.set("counterexamplesTold", Json::array({5}));
  // The file is read leniently: "+13" counts as 13, "x" is skipped, the carriage return after the
  // second 12 is ignored and repeats are dropped. Roots from the mission record come first, so 5
  // leads the result.
  write_bytes(told_path(hub.hub_folder, 9), "12\n+13\nx\n12\r\n5\n");
  EXPECT_EQ(counterexamples_told(hub.hub_folder, m), (std::vector<std::int64_t>{5, 12, 13}));
  // One entry that isn't a number discards the whole recorded array. The 5 now comes from the file
  // and therefore moves to the end.
  m.extra.set("counterexamplesTold", Json::array({5, "6"}));
  EXPECT_EQ(counterexamples_told(hub.hub_folder, m), (std::vector<std::int64_t>{12, 13, 5}));
}

TEST_F(HandedCounterexamples, AFixMissionIsNeverHandedItsOwnLineage) {
  saved(1, "root");
  hub::Mission fix = testing::plain_mission(2);
  fix.extra.set("followUpOf", 1);
  fix = *hub::save_mission(hub.hub_folder, fix);
  EXPECT_EQ(lineage_root(hub.hub_folder, fix), 1);
  record(1, "timeout in src/x.cc", "src/x.cc\n");
  // The callback agrees to whatever it is asked, so only the shared root 1 can leave this result
  // empty. The next line shows that the record itself is still readable.
  EXPECT_TRUE(hand_counterexamples(hub.hub_folder, 2, [](const std::string&) { return true; }).empty());
  EXPECT_EQ(recorded_lineages(hub.hub_folder), (std::vector<RecordedLineage>{{1, {"src/x.cc"}}}));
}

}  // namespace
}  // namespace bm::mission
