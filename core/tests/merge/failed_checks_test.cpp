/*
 * Checks what becomes of a mission whose checks failed or whose grading could not be carried out:
 * put off, sent back to its agent, left alone, or passed on to the merge. The outcome comes back
 * as a variant, while counters and marks are written to the mission file, so the tests reread that
 * file after a call. Deferrals are counted as runs of one kind, and what happens on the third of a
 * run depends on that kind.
 */
#include "merge/failed_checks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "hub/mission_files.h"
#include "merge/grading_deferral.h"
#include "merge/mission_worktree_fixture.h"
#include "mission/checks/signed_markers.h"

namespace bm::merge {
namespace {

using namespace testing;

class MergeLineMission : public MissionWorktreeTest {
 public:
  LadderServices services = refusing_services();
  // Dereferences without a check, so the mission file must exist and be readable when this is
  // called.
  hub::Mission stored() { return *hub::read_mission_file(hub.hub_folder, 1); }
  // Returns a changed copy and saves nothing. Each pair is the result and the infra flag, with ids
  // from 1: {{true, false}, {nullopt, true}} gives a passed c1 and an infra error c2 whose output
  // is "out 2".
  hub::Mission with_criteria(std::initializer_list<std::pair<std::optional<bool>, bool>> results) {
    auto m = stored();
    std::int64_t id = 1;
    for (auto [passed, infra] : results) {
      hub::Criterion c;
      c.id = id++;
      c.text = fmt::format("c{}", c.id);
      c.check = "true";
      c.passed = passed;
      c.output = fmt::format("out {}", c.id);
      if (infra) c.extra.set("infra", true);
      m.criteria.push_back(c);
    }
    return m;
  }
  std::size_t alerts() {
    std::size_t n = 0;
    std::error_code error;
    // The error code form does not throw, so a missing alerts folder simply counts as 0.
    for (auto it = fs::directory_iterator(hub.hub_folder / "alerts", error); !error && it != fs::directory_iterator();
         ++it)
      n += it->path().filename().string().find("git-lock") != std::string::npos;
    return n;
  }
};

TEST_F(MergeLineMission, InfraErrorsDeferOnceThenCarryOnWithAGradedHead) {
  auto checked = with_criteria({{true, false}, {std::nullopt, true}});
  checked.graded = true;
  // A negative count must not buy extra rounds: the stored count comes out as 1 below, not as -2.
  checked.extra.set("infraTries", -3);
  auto before = git::testing::log_text();
  auto first = handle_failed_checks(hub, 1, checked, services);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<Deferred>(*first));
  auto m = stored();
  EXPECT_EQ(m.extra.find("infraTries")->get<int>(), 1);
  EXPECT_FALSE(m.graded);
  EXPECT_NE(
      log_since(before).find("1 infrastructure error, not sent back: graded again next round: criterion 2: out 2"),
      std::string::npos);

  // The stored count is 1 by now, so this second infra error no longer defers. An empty result
  // means go on, and the current head gets signed for the merge.
  auto again = handle_failed_checks(hub, 1, m, services);
  EXPECT_FALSE(again);  // carry on to the merge
  m = stored();
  EXPECT_EQ(m.extra.find("infraTries")->get<int>(), 2);
  ASSERT_TRUE(m.extra.contains("gradedHead"));
  EXPECT_EQ(mission::graded_head_of(1, m.extra.find("gradedHead")), worktree_head());
}

TEST_F(MergeLineMission, ARealFailureBesideAnInfraErrorGoesBack) {
  auto checked = with_criteria({{false, false}, {std::nullopt, true}});
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, checked));  // outcomes are recorded before this runs
  auto outcome = handle_failed_checks(hub, 1, checked, services);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<SentBack>(*outcome));
  EXPECT_NE(std::get<SentBack>(*outcome).words.find("c1: out 1"), std::string::npos);
  // The real failure decides the outcome, so the infra error beside it uses up no try.
  EXPECT_FALSE(stored().extra.contains("infraTries"));
  EXPECT_EQ(stored().sent_back, 1);
}

TEST_F(MergeLineMission, DeferralsCountARunOfOneKindAndEscalateOnce) {
  std::vector<std::int64_t> counts;
  auto count = [&] { return stored().extra.find("deferrals")->at("count").get<std::int64_t>(); };
  // A change of kind starts a new run, hence 1, 2 and then 1 again for "lock".
  for (const char* kind : {"git", "git", "lock"}) {
    EXPECT_TRUE(std::holds_alternative<Deferred>(defer_grading(hub, 1, kind, "held", services)));
    counts.push_back(count());
  }
  EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 1}));

  auto before = git::testing::log_text();
  // The run before ended on "lock", so these count from 1 to 4. The third raises the alert; the
  // fourth must not add another.
  for (int i = 0; i < 4; ++i) defer_grading(hub, 1, "git", "index.lock held (pid 42)", services);
  EXPECT_EQ(alerts(), 1u);
  auto log = log_since(before);
  EXPECT_NE(log.find("(git, 3 in a row): index.lock held (pid 42); alert raised naming the lock's holder (pid 42)"),
            std::string::npos)
      << log;
  // The line end right after the reason shows that the fourth deferral says nothing about an
  // alert.
  EXPECT_NE(log.find("(git, 4 in a row): index.lock held (pid 42)\n"), std::string::npos) << log;
  EXPECT_EQ(stored().extra.find("mergeWait") != nullptr, true);
}

TEST_F(MergeLineMission, InfraDeferralsSignOneSkipAndRegradeSendsBack) {
  for (int i = 0; i < 3; ++i) defer_grading(hub, 1, "infra", "could not start", services);
  ASSERT_TRUE(stored().extra.contains("skipMergedCheck"));
  auto first = stored().extra.find("skipMergedCheck")->get<std::string>();
  EXPECT_TRUE(first.starts_with("mission-1 "));
  // A fourth deferral in the same run must keep the mark already signed rather than write a new
  // one.
  defer_grading(hub, 1, "infra", "could not start", services);
  EXPECT_EQ(stored().extra.find("skipMergedCheck")->get<std::string>(), first);

  // Switching kind restarts the count, so it takes three of these to send the mission back, and
  // doing so also clears the run.
  defer_grading(hub, 1, "regrade", "HEAD changed", services);
  defer_grading(hub, 1, "regrade", "HEAD changed", services);
  auto third = defer_grading(hub, 1, "regrade", "HEAD changed", services);
  ASSERT_TRUE(std::holds_alternative<SentBack>(third));
  EXPECT_NE(std::get<SentBack>(third).words.find("could not be merged because the worktree changed after grading"),
            std::string::npos);
  EXPECT_FALSE(stored().extra.contains("deferrals"));
}

TEST_F(MergeLineMission, GoneMissionIsLeft) {
  fs::remove(hub::mission_file_path(hub.hub_folder, 1));
  EXPECT_TRUE(std::holds_alternative<Left>(defer_grading(hub, 1, "git", "x", services)));
}

TEST(HungWords, EnglishAndKorean) {
  hub::Mission m;
  m.id = 9;
  EXPECT_EQ(hung_grading_words("AB-9", m, "checks", 3, 71),
            "AB-9's grading hung 3 times in a row; the last time it sat at 'checks' for 71 min and was cut. Find the "
            "command there that runs too long or waits for input (a check, a git hook), fix it, test, and call "
            "mission_finish again with 9 as id.");
  // Set only after the English check, since it switches the language for the rest of the test.
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_TRUE(hung_grading_words("AB-9", m, "checks", 3, 71).ends_with("id에는 9를 넣으세요."));
}

}  // namespace
}  // namespace bm::merge
