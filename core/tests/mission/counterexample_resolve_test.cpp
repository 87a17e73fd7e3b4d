/*
 * Takes recorded counterexamples from being handed to a mission up to the merge that resolves
 * them. Every test starts with one lineage, that of mission 3, made of a cases file and a list of
 * the files it concerns. A mission's told file remembers which lineages it was given;
 * resolve_counterexamples uses it, or the mission's own lineage, to move the cases into a resolved
 * file and close the waiting suggestion. Handing therefore has to come before resolving, unless
 * the mission is itself a fix.
 */
#include "mission/adversary/counterexample_resolve.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "../hub/record_test_support.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_save.h"
#include "mission/adversary/counterexample_followup.h"
#include "mission/adversary/handed_counterexamples.h"
#include "mission_test_support.h"
#include "support/app_log.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Ends with a blank line as recorded entries do. The tests compare bytes, so the text must come
// through the move unchanged.
constexpr std::string_view kCase = "## APP-3 (mission 3) at abcdef12, by codex\n\n```\ntest_dates failed\n```\n\n";

class ResolveCounterexamples : public testing::ProjectHubTest {
 protected:
  fs::path cases, files, resolved;

  // The base set-up runs first, since the paths hang off its hub folder. Mission 3 itself is not
  // saved: the two files are enough to make its lineage known.
  void SetUp() override {
    ProjectHubTest::SetUp();
    cases = lineage_counterexamples_path(hub.hub_folder, 3);
    files = lineage_files_path(hub.hub_folder, 3);
    resolved = hub.hub_folder / "counterexamples" / "mission-3.resolved.md";
    write_bytes(cases, kCase);
    write_bytes(files, "src/dates.rs\n");
  }
  hub::Mission save(std::int64_t id, const std::function<void(hub::Mission&)>& change = {}) {
    hub::Mission m = testing::plain_mission(id, "running");
    m.title = "Dates";
    // Names the file in the lineage's list, which is what ties the mission to the lineage when it
    // starts. A test that wants no such tie replaces the goal.
    m.goal = "Make src/dates.rs parse week numbers";
    if (change) change(m);
    auto saved = hub::save_mission(hub.hub_folder, m);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : m;
  }
  std::int64_t suggestion(std::int64_t follows) {
    hub::Issue s = *hub::create_issue(hub.hub_folder, "fix it", "", "");
    s.labels = std::vector<std::string>{"Suggested"};
    s.extra.set("followUpOf", follows);
    return hub::write_issue(hub.hub_folder, s)->id;
  }
};

TEST_F(ResolveCounterexamples, AMergedMissionResolvesWhatItWasTold) {
  hub::Mission m = save(20, [](hub::Mission& x) { x.extra.set("displayTitle", "  Week numbers  "); });
  // The suggestion for mission 4 is the control: resolving lineage 3 must leave it in to do.
  const std::int64_t waiting = suggestion(3), other = suggestion(4);
  // Called for its effect as well as its text: it writes lineage 3 to the told file, which the
  // resolve below depends on.
  ASSERT_NE(counterexamples_start_note(hub.hub_folder, m), "");
  ASSERT_EQ(read_bytes(told_path(hub.hub_folder, 20)), "3\n");
  // Told once: not handed again before the merge.
  EXPECT_TRUE(hand_counterexamples(hub.hub_folder, 20, [](const std::string&) { return true; }).empty());

  bm::testing::LogSince log;
  resolve_counterexamples(hub.hub_folder, m);
  const std::string label = counterexample_mission_label(hub.hub_folder, 20);
  EXPECT_FALSE(fs::exists(cases));
  EXPECT_FALSE(fs::exists(files));
  EXPECT_FALSE(fs::exists(told_path(hub.hub_folder, 20)));
  EXPECT_EQ(read_bytes(resolved), fmt::format("<!-- resolved by {} (mission 20) -->\n\n{}", label, kCase));
  EXPECT_TRUE(log.has(fmt::format("{} merged: recorded counterexamples of mission 3 marked resolved in {}", label,
                                  resolved.string())));
  auto closed = hub::read_hub_issue(hub.hub_folder, waiting);
  EXPECT_EQ(closed->status, "done");
  ASSERT_EQ(closed->comments.size(), 1u);
  EXPECT_EQ(closed->comments[0].author, "Brindlemor");
  // The displayTitle is used, trimmed, in preference to the title "Dates".
  EXPECT_EQ(closed->comments[0].text,
            fmt::format("Closed: the merge of {} 'Week numbers' resolved the recorded counterexamples.", label));
  EXPECT_GT(closed->comments[0].time, 0);
  EXPECT_TRUE(log.has(fmt::format("#{} counterexample suggestion of mission 3 closed: mission 20 resolved it", waiting)));
  EXPECT_EQ(hub::read_hub_issue(hub.hub_folder, other)->status, "todo");

  // A second resolve finds nothing left and changes nothing.
  resolve_counterexamples(hub.hub_folder, m);
  EXPECT_EQ(read_bytes(resolved), fmt::format("<!-- resolved by {} (mission 20) -->\n\n{}", label, kCase));
}

// Here the changed files make the match, not the goal. Whole paths are compared, so
// "src/dates.rs.bak" does not match "src/dates.rs".
TEST_F(ResolveCounterexamples, BeforeItsMergeAMissionIsHandedLineagesOfTheFilesItChanged) {
  save(23, [](hub::Mission& x) { x.goal = "unrelated"; });
  EXPECT_TRUE(hand_counterexamples_before_merge(hub.hub_folder, 23, {"src/dates.rs.bak", "src/other.rs"}).empty());
  bm::testing::LogSince log;
  EXPECT_EQ(hand_counterexamples_before_merge(hub.hub_folder, 23, {"README.md", "src/dates.rs"}),
            std::vector<fs::path>{cases});
  EXPECT_TRUE(log.has(fmt::format("23 handed the recorded counterexamples of mission 3 ({}): it touches src/dates.rs",
                                  cases.string())));
  // Sent back once for the lineage: the next grading is not sent back for it again.
  EXPECT_TRUE(hand_counterexamples_before_merge(hub.hub_folder, 23, {"src/dates.rs"}).empty());
}

TEST_F(ResolveCounterexamples, AFixMissionResolvesItsOwnLineage) {
  save(3);
  hub::Mission fix = save(21, [](hub::Mission& x) { x.extra.set("followUpOf", 3); });
  // The filter accepts everything, yet nothing is handed: a fix mission is not given its own
  // lineage as news. It still resolves it below without a told file.
  EXPECT_TRUE(hand_counterexamples(hub.hub_folder, 21, [](const std::string&) { return true; }).empty());
  resolve_counterexamples(hub.hub_folder, fix);
  EXPECT_FALSE(fs::exists(cases));
  EXPECT_TRUE(read_bytes(resolved).ends_with(kCase));
}

// When the cases cannot be moved they stay where they are and the suggestion stays open, so no
// failure is lost. The list of files goes all the same, and without it the lineage is no longer
// among those handed out.
TEST_F(ResolveCounterexamples, AnUnwritableResolvedFileKeepsTheCasesButStopsHandingThemOut) {
  hub::Mission m = save(22);
  const std::int64_t waiting = suggestion(3);
  write_bytes(told_path(hub.hub_folder, 22), "3\n");
  // A directory at the place of the resolved file makes writing it fail.
  fs::create_directories(resolved);
  bm::testing::LogSince log;
  resolve_counterexamples(hub.hub_folder, m);
  EXPECT_EQ(read_bytes(cases), kCase);
  EXPECT_FALSE(fs::exists(files));
  EXPECT_EQ(hub::read_hub_issue(hub.hub_folder, waiting)->status, "todo");
  EXPECT_TRUE(log.has("merged, but the recorded counterexamples of mission 3 could not be marked resolved: ")) << log.text();
  EXPECT_TRUE(recorded_lineages(hub.hub_folder).empty());
}

}  // namespace
}  // namespace bm::mission
