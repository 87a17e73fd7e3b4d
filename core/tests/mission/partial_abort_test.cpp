/*
 * Checks how a mission is closed with only part of its criteria met, and how it goes back to its
 * agent when the repository's merge check fails. The fixture saves mission 12 and fills a
 * PartialAbortFacts with the reason, the check results and the ids that passed. abort_partially
 * and send_back_for_merge_check take those facts, and the tests reread the mission file to see
 * what was stored. The last two tests need no hub folder: they cover the refusal text and the
 * recording of check outcomes directly on criteria.
 */
#include "mission/abort/partial_abort.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission_test_support.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

using namespace testing;

// With nullopt the criterion has no command to run, so no result can ever be expected for it.
hub::Criterion checked(std::int64_t id, std::string text, std::optional<std::string> check) {
  hub::Criterion c = criterion(id, std::move(text));
  c.check = std::move(check);
  return c;
}

CheckOutcome outcome(std::int64_t id, bool passed, std::string output = "") {
  CheckOutcome o;
  o.criterion = id;
  o.passed = passed;
  o.output = std::move(output);
  // Chosen so that rounding to one decimal shows: 1.24 is stored as 1.2.
  o.seconds = 1.24;
  return o;
}

class PartialAbortTest : public ::testing::Test {
 protected:
  bm::testing::TempDir hub_dir{"partial-hub"};
  Hub hub;
  PartialAbortFacts facts;

  void SetUp() override {
    hub.hub_folder = hub_dir.path();
    hub::Mission m = plain_mission(12, "running");
    m.directory = "/tmp/wt-12";
    m.branch = "mission-12";
    m.criteria = {checked(1, "Has docs", std::nullopt), checked(2, "Builds", "make"),
                  checked(3, "Tests pass", "make test"), checked(4, "Lint", "make lint")};
    // Leftovers of earlier work on the mission. The partial abort must clear these three fields
    // and the first three extra keys below, or the finished mission would still look stuck, queued
    // or waiting.
    m.stuck = true;
    m.queued = true;
    m.waiting_on = "someone";
    m.extra.set("nudged", true);
    m.extra.set("startError", "x");
    m.extra.set("deferKind", Json::object());
    m.extra.set("keep", 1);
    auto saved = hub::save_mission(hub.hub_folder, m);
    ASSERT_TRUE(saved) << saved.error();

    facts.mission_id = 12;
    facts.reason = "Lint cannot be fixed here";
    facts.short_reason = "aborted: lint";
    facts.by = "Me";
    facts.now = 1000.5;
    // The facts start from the mission as saved and gain a fifth criterion, the merge check. The
    // stored file has only four, so finding id 5 there later proves that the criteria were taken
    // from the facts.
    facts.checked = *saved;
    facts.checked.criteria.push_back(checked(5, "Passes the repository's tests before merging.",
                                             "sh .brindlemor/merge-check.sh"));
    // Criterion 3 has a check but no result here, and criterion 1 has no check at all. The abort
    // treats the two differently: 3 is dropped and 1 is kept.
    facts.results = {outcome(2, true), outcome(4, false, "lint: 3 problems"), outcome(5, true)};
    facts.merge_check_ids = {5};
    // Criterion 5 passed as well, but it is a merge check and is left out of both the passing ids
    // and the count.
    facts.passing_ids = {2};
    facts.passed_count = 1;
  }
  hub::Mission reread() { return *hub::read_mission_file(hub.hub_folder, 12); }
};

TEST_F(PartialAbortTest, KeepsPassingAndUncheckedCriteriaAndRecordsTheDroppedOnes) {
  auto done = abort_partially(hub, facts);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->worktree || done->agent || done->message);
  hub::Mission m = reread();
  std::vector<std::int64_t> ids;
  for (const auto& c : m.criteria) ids.push_back(c.id);
  // 3 had a check and no result: it did not run, so it is unmet.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 5}));
  // Indexes follow the kept list 1, 2, 5, so index 1 is criterion 2 and index 2 is criterion 5.
  EXPECT_EQ(m.criteria[1].passed, true);
  EXPECT_EQ(m.criteria[1].seconds, 1.2);
  EXPECT_FALSE(m.criteria[2].passed);  // the merge check is graded again by the merge line
  EXPECT_EQ(m.status, "running");
  EXPECT_EQ(m.finished, true);
  EXPECT_EQ(m.grader, "desktop");
  EXPECT_EQ(m.summary, "Lint cannot be fixed here");
  // waiting_on is an optional, so this asks for no value at all, not for an empty one.
  EXPECT_FALSE(m.graded || m.stuck || m.queued || m.waiting_on || m.blocked || m.conflict);
  for (const char* gone : {"nudged", "startError", "deferKind"}) EXPECT_FALSE(m.extra.contains(gone)) << gone;

  EXPECT_EQ(*m.extra.find("partialAbort"), true);
  EXPECT_EQ(*m.extra.find("partialPassedCount"), 1);
  // The text is compared as dumped, which also fixes the order of the keys inside each entry: id,
  // text, check.
  EXPECT_EQ(m.extra.find("partialUnmet")->dump(),
            R"([{"id":3,"text":"Tests pass","check":"make test"},{"id":4,"text":"Lint","check":"make lint"}])");
  EXPECT_EQ(*m.extra.find("droppedCriteria"), (Json{"3. Tests pass", "4. Lint"}));
  EXPECT_EQ(*m.extra.find("abortKind"), "partial");
  EXPECT_EQ(*m.extra.find("abortReason"), "Lint cannot be fixed here");
  EXPECT_EQ(*m.extra.find("abortedAt"), 1000.5);
  EXPECT_EQ(*m.extra.find("abortedBy"), "Me");
  EXPECT_EQ(*m.extra.find("progress"), "aborted: lint");
  // The marks come in the table's order, after the keys the mission had kept.
  std::vector<std::string> order;
  // Iterates the extra keys in their stored order, which the position checks below rely on.
  for (const auto& [key, value] : m.extra) order.push_back(key);
  auto at = [&](const char* key) { return std::find(order.begin(), order.end(), key) - order.begin(); };
  EXPECT_LT(at("partialAbort"), at("partialUnmet"));
  EXPECT_LT(at("partialUnmet"), at("abortedBy"));
  EXPECT_LT(at("droppedCriteria"), at("progressAt"));
  // The numbers add up from the facts: criterion 2 is the one that passed, 3 and 4 are the two
  // dropped, and neither 1 nor 5 is counted.
  EXPECT_NE(log_text().find("12 abort queued for partial merge through merge engine: 1 passed criterion(s), 2 unmet "
                            "criterion(s) dropped"),
            std::string::npos);
}

TEST_F(PartialAbortTest, AnExistingSummaryIsKept) {
  hub::Mission m = reread();
  // Without a summary the abort reason is used as one, as the first test shows. An existing one
  // must win over it.
  m.summary = "Did most of it";
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
  ASSERT_TRUE(abort_partially(hub, facts));
  EXPECT_EQ(reread().summary, "Did most of it");
}

TEST_F(PartialAbortTest, AMissingMissionChangesNothing) {
  facts.mission_id = 77;
  auto refused = abort_partially(hub, facts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "There is no mission 77.");
  // A refusal must not leave a new, half-filled mission file behind.
  EXPECT_FALSE(std::filesystem::exists(hub::mission_file_path(hub.hub_folder, 77)));
  EXPECT_EQ(send_back_for_merge_check(hub, facts).error(), "There is no mission 77.");
}

TEST_F(PartialAbortTest, AFailedMergeCheckSendsTheMissionBackWithEveryFailingCheck) {
  // An earlier partial abort left its marks; the send-back clears them.
  ASSERT_TRUE(abort_partially(hub, facts));
  // Rereading picks up the abort marks. The abort also dropped criteria 3 and 4, so the full list
  // is put back by hand for the send-back to restore.
  facts.checked = reread();
  facts.checked.criteria = {checked(1, "Has docs", std::nullopt), checked(2, "Builds", "make"),
                            checked(3, "Tests pass", "make test"), checked(4, "Lint", "make lint"),
                            checked(5, "Repo tests", "sh .brindlemor/merge-check.sh")};
  // 2000 characters, of which the message may keep the last 600. The newline added below must be
  // trimmed before the cut, or it would take the place of one z.
  std::string long_output = std::string(1400, 'a') + std::string(600, 'z');
  facts.results = {outcome(2, true), outcome(4, false, "  " + long_output + "\n"), outcome(5, false)};
  // These ids are named in the log as "(#5)"; the message to the agent is built from the failed
  // criteria and so lists 4 as well.
  facts.failing_merge_checks = {5};

  auto back = send_back_for_merge_check(hub, facts);
  ASSERT_TRUE(back) << back.error();
  hub::Mission m = reread();
  EXPECT_EQ(m.status, "running");
  EXPECT_FALSE(m.finished);
  EXPECT_EQ(m.graded, false);
  EXPECT_EQ(m.sent_back, 1);
  EXPECT_EQ(m.regrades, 1);
  // The two dropped criteria are back, because the mission has to meet all five again.
  EXPECT_EQ(m.criteria.size(), 5u);
  for (const char* gone : {"abortKind", "abortReason", "abortedAt", "abortedBy", "partialAbort", "partialPassedCount",
                           "partialUnmet", "droppedCriteria"})
    EXPECT_FALSE(m.extra.contains(gone)) << gone;
  ASSERT_TRUE(back->message);
  // Criterion 3 has no result and is not listed: a check that did not run is not a failed one.
  // Criterion 5 failed without output, so its line ends in "failed." with no colon and no text
  // under it.
  EXPECT_EQ(*back->message,
            "Partial abort refused because the repository's required merge check failed. Fix the failing checks "
            "below and call mission_finish:\n- Criterion 4 (Lint): `make lint` failed:\n" +
                std::string(600, 'z') + "\n- Criterion 5 (Repo tests): `sh .brindlemor/merge-check.sh` failed.");
  EXPECT_NE(log_text().find("12 partial abort refused: repository merge check failed (#5); sending mission back to "
                            "agent instead of waiting"),
            std::string::npos);
}

TEST(MergeCheckRefusal, ListsOnlyFailedChecksAndCutsByCharacters) {
  // passed stays unset here, which differs from false: only a criterion with false belongs in the
  // text.
  hub::Criterion never = checked(1, "Never run", "a");
  hub::Criterion ok = checked(2, "Fine", "b");
  ok.passed = true;
  hub::Criterion bad = checked(3, "Korean", std::nullopt);
  bad.passed = false;
  std::string korean;
  // Each of these characters takes three bytes in UTF-8, so the 600 make 1800 bytes. A limit
  // counted in bytes would keep only 200 of them.
  for (int i = 0; i < 600; ++i) korean += "가";
  // 610 characters in all. Keeping the last 600 drops exactly the ten x and leaves the Korean text
  // whole.
  bad.output = std::string(10, 'x') + korean;
  std::string text = merge_check_refusal_text({never, ok, bad});
  EXPECT_TRUE(text.ends_with("\n- Criterion 3 (Korean): `` failed:\n" + korean)) << text.substr(0, 300);
  EXPECT_EQ(text.find("Never run"), std::string::npos);
  EXPECT_EQ(text.find("Fine"), std::string::npos);
}

TEST(CheckOutcomes, RecordedOnTheirCriteria) {
  hub::Mission m = plain_mission(1);
  // Carries the traces of an earlier infrastructure failure, which a fresh pass has to wipe:
  // output, infra and note.
  hub::Criterion a = checked(1, "a", "x");
  a.output = "old";
  a.extra.set("infra", true);
  a.extra.set("note", "old note");
  hub::Criterion b = checked(2, "b", "y");
  b.extra.set("checkedOn", "k0");
  b.extra.set("ranAtLoad", 1.0);
  b.extra.set("note", "n");
  b.seconds = 9;
  // Has the same id as the first criterion and must stay untouched, because an outcome goes to the
  // first match only.
  hub::Criterion twin = checked(1, "twin", "z");
  m.criteria = {a, b, twin, checked(3, "c", "w")};

  CheckOutcome pass = outcome(1, true);
  pass.seconds = 12.345;
  pass.pass_key = "k1";
  pass.load_at_start = 0.125;
  // Reported as not passed, but the detail starts with "INFRA:". The criterion then ends up with
  // no verdict instead of a failed one, and the detail becomes its output.
  CheckOutcome infra = outcome(2, false);
  infra.detail = "INFRA: no disk";
  CheckOutcome failed_empty = outcome(3, false);
  failed_empty.seconds = 0.05;
  // Id 99 belongs to no criterion and is passed over. The false comes from the outcomes that did
  // not pass, and graded is set to the same value.
  EXPECT_FALSE(record_check_outcomes({pass, infra, failed_empty, outcome(99, true)}, m));
  EXPECT_EQ(m.graded, false);

  EXPECT_EQ(m.criteria[0].passed, true);
  EXPECT_EQ(m.criteria[0].seconds, 12.3);
  EXPECT_FALSE(m.criteria[0].output);
  EXPECT_FALSE(m.criteria[0].extra.contains("infra"));
  EXPECT_FALSE(m.criteria[0].extra.contains("note"));
  EXPECT_EQ(*m.criteria[0].extra.find("checkedOn"), "k1");
  // Load is kept to two decimals and a half rounds up: 0.125 becomes 0.13.
  EXPECT_EQ(*m.criteria[0].extra.find("ranAtLoad"), 0.13);
  EXPECT_EQ(m.criteria[2], twin);  // only the first of equal ids

  EXPECT_FALSE(m.criteria[1].passed);
  EXPECT_EQ(m.criteria[1].output, "INFRA: no disk");
  EXPECT_EQ(*m.criteria[1].extra.find("infra"), true);
  // The infrastructure failure brought no pass key, so the key and the note of the earlier run
  // survive.
  EXPECT_EQ(*m.criteria[1].extra.find("checkedOn"), "k0");
  EXPECT_EQ(*m.criteria[1].extra.find("note"), "n");

  EXPECT_EQ(m.criteria[3].passed, false);
  EXPECT_FALSE(m.criteria[3].output);
  // 0.05 rounds up to 0.1.
  EXPECT_EQ(m.criteria[3].seconds, 0.1);

  CheckOutcome reused = outcome(2, true);
  reused.reused = true;
  // Criterion 3 is still failed in the mission, yet the answer is true: it covers only the
  // outcomes handed in.
  EXPECT_TRUE(record_check_outcomes({reused}, m));
  EXPECT_EQ(m.criteria[1].passed, true);
  EXPECT_FALSE(m.criteria[1].output);
  EXPECT_EQ(m.criteria[1].seconds, 1.2);  // a reused pass keeps the seconds it had
  // The fresh pass removed the note of criterion 1; a reused pass leaves the note alone.
  EXPECT_EQ(*m.criteria[1].extra.find("note"), "n");

  // An empty list holds nothing that failed, so it counts as passed, and a mission without
  // outcomes to record becomes graded.
  EXPECT_TRUE(record_check_outcomes({}, m));
  EXPECT_EQ(m.graded, true);
}

}  // namespace
}  // namespace bm::mission
