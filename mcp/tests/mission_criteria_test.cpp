/*
 * Tests the criteria helpers by calling them directly on JSON, without a tool session. They read
 * the criteria argument, add the repository's merge check to a mission, name checks that cost too
 * much, and list the checks that need a quiet machine. The RepoCheck tests need files, because the
 * merge check is found by its script in the mission's worktree; the others work on literals.
 */
#include <gtest/gtest.h>
#include <optional>

#include "mission_tools/mission_criteria.h"
#include "store_fixture.h"
#include "store/store_missions.h"
#include "store/store_text.h"

namespace bm::mcp {
namespace {
using testing::StoreTest;

// The number and the object without text are dropped, and the rest keep their order. A quiet of
// true is read as a load of 1.0.
TEST(CriteriaArgument, KeepsStringsAndObjectsWithTextInOrder) {
  Json arg = Json::parse(R"(["plain", {"text": "t", "check": "make", "quiet": true}, 7, {"check": "x"}])");
  std::vector<CriterionInput> expected = {{"plain", std::nullopt, std::nullopt}, {"t", "make", 1.0}};
  EXPECT_EQ(parse_criteria_arg(&arg), expected);
  // A single object or string is not taken as a list of one; anything but an array gives no
  // criteria.
  Json object = {{"text", "t"}};
  Json text = "x";
  EXPECT_TRUE(parse_criteria_arg(&object).empty());
  EXPECT_TRUE(parse_criteria_arg(&text).empty());
}

class RepoCheck : public StoreTest {
 protected:
  std::filesystem::path worktree() const { return data() / "wt"; }
  // The mission starts out graded, so a test can tell from that key whether the helper changed the
  // mission or left it alone.
  Json mission_with(Json criteria) {
    return {{"id", 5}, {"directory", worktree().string()}, {"graded", true}, {"criteria", std::move(criteria)}};
  }
};

TEST_F(RepoCheck, ScriptInTheWorktreeAddsTheNextCriterionAndDropsTheGrade) {
  testing::write_text(worktree() / ".brindlemor" / "merge-check.sh", "exit 0\n");
  Json m = mission_with(Json::parse(R"([{"id":1,"text":"a"},{"id":2,"text":"b","check":"true"},{"id":7,"text":"c"}])"));
  mark_log();
  EXPECT_EQ(ensure_repo_merge_check_criterion(m), "sh .brindlemor/merge-check.sh");
  // The new id follows 7, the highest one, and not the number of criteria, which would give 4. An
  // id that was used before a gap is therefore not handed out again.
  EXPECT_EQ(m["criteria"].back(),
            Json::parse(R"({"id":8,"text":"Passes the repository's tests before merging.","check":"sh .brindlemor/merge-check.sh"})"));
  // The old grade did not cover the criterion just added, so it must not stay.
  EXPECT_FALSE(m.contains("graded"));
  EXPECT_NE(log().find("5 gets the repository's check before merging as criterion 8 (sh .brindlemor/merge-check.sh)"),
            std::string::npos);
  // Once it is there, a second call adds nothing.
  EXPECT_EQ(ensure_repo_merge_check_criterion(m), std::nullopt);
  EXPECT_EQ(m["criteria"].size(), 4u);
}

// The text is chosen by the interface language when the criterion is added and is stored in the
// mission in that language.
TEST_F(RepoCheck, KoreanInterfaceGetsTheKoreanText) {
  bm::testing::ScopedEnv lang("BRINDLEMOR_LANGUAGE", "ko");
  testing::write_text(worktree() / ".brindlemor" / "merge-check.sh", "exit 0\n");
  Json m = mission_with(Json::parse(R"([{"id":1,"text":"a"}])"));
  ASSERT_TRUE(ensure_repo_merge_check_criterion(m));
  EXPECT_EQ(m["criteria"][1]["text"], "저장소의 병합 전 테스트를 통과합니다.");
}

TEST_F(RepoCheck, NothingIsAddedWithoutScriptCriteriaOrWhenAMarkerIsThere) {
  Json no_script = mission_with(Json::parse(R"([{"id":1,"text":"a"}])"));
  EXPECT_EQ(ensure_repo_merge_check_criterion(no_script), std::nullopt);
  EXPECT_TRUE(no_script.contains("graded"));
  // From here on the script exists, so each further nullopt has another cause than a missing
  // script.
  testing::write_text(worktree() / ".brindlemor" / "merge-check.sh", "exit 0\n");
  Json none = mission_with(Json::array());
  EXPECT_EQ(ensure_repo_merge_check_criterion(none), std::nullopt);
  // The script's path inside the command is what counts, so a check that starts it through another
  // shell still stands for the repository's check and no second one is added.
  Json own = mission_with(Json::parse(R"([{"id":3,"text":"a","check":"bash -x .brindlemor/merge-check.sh"}])"));
  EXPECT_EQ(ensure_repo_merge_check_criterion(own), std::nullopt);
  // The JSON escape leaves one backslash in the value, so the Windows form of the path has to be
  // recognised as well.
  Json windows = mission_with(Json::parse(R"([{"id":3,"text":"a","check":"cmd /c .brindlemor\\merge-check.cmd"}])"));
  EXPECT_EQ(ensure_repo_merge_check_criterion(windows), std::nullopt);
  // Without a directory there is no worktree in which to look for the script.
  Json no_folder = {{"id", 1}, {"criteria", Json::parse(R"([{"id":1,"text":"a"}])")}};
  EXPECT_EQ(ensure_repo_merge_check_criterion(no_folder), std::nullopt);
}

TEST(CheckCosts, SlowRunsAndSmokeRerunsAreNamed) {
  // Exactly 120 seconds is still fine; 120.4 is slow and shown as 120, while 300.5 is shown as
  // 301. The flag has to be a word of its own: quotes and parentheses around it are ignored, but
  // --smoke=fast does not match. A check with the repository's merge script or a started workflow
  // has no cost at all, even at 900 seconds.
  struct {
    const char* criterion;
    bool has_cost;
    bool slow;
    std::int64_t seconds;
    std::optional<std::string> suite;
  } cases[] = {
      {R"({"check":"make t","seconds":120})", false, false, 0, std::nullopt},
      {R"({"check":"make t","seconds":120.4})", true, true, 120, std::nullopt},
      {R"({"check":"make t","seconds":300.5})", true, true, 301, std::nullopt},
      {R"({"check":"run '--smoke'"})", true, false, 0, "the full --smoke"},
      {R"j({"check":"a && (b \"--smoke\")","seconds":130})j", true, true, 130, "the full --smoke"},
      {R"({"check":"run smoke"})", false, false, 0, std::nullopt},
      {R"({"check":"run --smoke=fast"})", false, false, 0, std::nullopt},
      {R"({"check":"sh .brindlemor/merge-check.sh && run --smoke","seconds":900})", false, false, 0, std::nullopt},
      {R"({"check":"gh workflow run ci --smoke"})", false, false, 0, std::nullopt},
      {R"({"seconds":900})", false, false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto cost = check_cost(Json::parse(c.criterion));
    ASSERT_EQ(cost.has_value(), c.has_cost) << c.criterion;
    if (!cost) continue;
    EXPECT_EQ(cost->slow, c.slow) << c.criterion;
    // The time is compared only for slow checks; for the others the table's 0 is just a filler.
    if (c.slow) {
      EXPECT_EQ(cost->seconds, c.seconds) << c.criterion;
    }
    EXPECT_EQ(cost->suite, c.suite) << c.criterion;
  }
}

TEST(CheckCosts, NotesAndRefusalsNameTheCriteria) {
  std::vector<Json> one = {Json::parse(R"({"id":4,"check":"x --smoke"})")};
  EXPECT_EQ(suite_rerun_refusal(one),
            "Not finished yet: criterion 4 reruns the full --smoke. Every grade runs every check again and holds up the "
            "merge. Keep what it tests, " +
                std::string(kFocusedTestsAdvice) +
                ", record the criteria again with mission_define, run it yourself, then call mission_finish again.");
  // Criterion 2 is slow but reruns no suite. The refusal therefore names 1 and 3 only, while the
  // note further down names all three.
  std::vector<Json> two = {Json::parse(R"({"id":1,"check":"x --smoke"})"), Json::parse(R"({"id":2,"check":"y","seconds":200})"),
                           Json::parse(R"({"id":3,"check":"z --smoke"})")};
  auto refusal = suite_rerun_refusal(two);
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->starts_with("Not finished yet: criterion 1 reruns the full --smoke; criterion 3 reruns the "
                                   "full --smoke. Every grade"));
  EXPECT_NE(refusal->find("Keep what they test,"), std::string::npos);
  EXPECT_NE(refusal->find("run them yourself"), std::string::npos);

  // Both reasons hold here, and they are joined into one sentence.
  EXPECT_EQ(criterion_slow_note(Json::parse(R"({"id":2,"check":"y --smoke","seconds":200})")),
            "took 200s when Brindlemor last ran it, over the 120s a mission's own check should take and reruns the "
            "full --smoke");
  EXPECT_EQ(slow_checks_note(two),
            "Slow checks: criterion 1 reruns the full --smoke; criterion 2 took 200s when Brindlemor last ran it, over "
            "the 120s a mission's own check should take; criterion 3 reruns the full --smoke. Every check runs again "
            "at each grade and holds up the merge: " +
                std::string(kFocusedTestsAdvice) + ", and record the criteria again with mission_define.");
  EXPECT_EQ(slow_checks_note({Json::parse(R"({"id":1,"check":"y"})")}), std::nullopt);
  // Being slow earns a note but does not keep a mission from finishing; only a rerun of the full
  // suite does.
  EXPECT_EQ(suite_rerun_refusal({Json::parse(R"({"id":2,"check":"y","seconds":200})")}), std::nullopt);
}

// Unlike the parser, which reads true as 1.0, this list takes only numbers, so criterion 2 is left
// out. The whole number 2 comes back as 2.0.
TEST(QuietCriteria, OnlyNumbersCount) {
  std::vector<Json> criteria = {Json::parse(R"({"id":1,"quiet":0.5})"), Json::parse(R"({"id":2,"quiet":true})"),
                                Json::parse(R"({"id":3,"quiet":2})"), Json::parse(R"({"id":4})")};
  std::vector<std::pair<std::int64_t, double>> expected = {{1, 0.5}, {3, 2.0}};
  EXPECT_EQ(quiet_criteria(criteria), expected);
}

}  // namespace
}  // namespace bm::mcp
