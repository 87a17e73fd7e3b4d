/*
 * Checks how the outcomes of a check run are written into a mission's criteria, matched by id, and
 * how the mission's overall grade follows from them. Each test builds a mission and its outcomes
 * with the two helpers, records them, and looks at the fields and extra entries that were set,
 * cleared or left alone.
 */
#include "mission/checks/check_outcomes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace bm::mission {
namespace {

hub::Mission mission_with(std::vector<std::int64_t> ids) {
  hub::Mission mission;
  for (auto id : ids) {
    hub::Criterion c;
    c.id = id;
    c.check = "make";
    mission.criteria.push_back(c);
  }
  return mission;
}

// Sets the id and the result only; a test adds output, times or keys where its case needs them.
CheckOutcome outcome_for(std::int64_t id, bool passed) {
  CheckOutcome outcome;
  outcome.criterion = id;
  outcome.passed = passed;
  return outcome;
}

TEST(CheckRecording, AFreshPassReplacesWhatTheLastRunLeft) {
  hub::Mission mission = mission_with({1});
  auto& c = mission.criteria[0];
  // Everything set here is left over from an earlier run. A plain pass must clear it all, or an
  // old failure text or infra mark would stand beside a passed check.
  c.output = "old failure";
  c.extra.set("infra", true);
  c.extra.set("checkedOn", "old");
  c.extra.set("note", "old note");
  c.extra.set("ranAtLoad", 4.0);
  auto pass = outcome_for(1, true);
  pass.seconds = 12.345;
  pass.output = "ignored on a pass";
  EXPECT_TRUE(record_check_outcomes({pass}, mission));
  EXPECT_EQ(mission.graded, true);
  EXPECT_EQ(c.passed, true);
  // Seconds are kept to one decimal, so 12.345 becomes 12.3, and the output of a pass is dropped.
  EXPECT_EQ(c.seconds, 12.3);
  EXPECT_FALSE(c.output);
  EXPECT_TRUE(c.extra.empty()) << c.extra.size();

  pass.pass_key = "key1";
  pass.load_at_start = 0.125;
  pass.note = "Missed a time limit";
  // Halves round up: 0.05 seconds become 0.1, and a load of 0.125, kept to two decimals, becomes
  // 0.13.
  pass.seconds = 0.05;
  record_check_outcomes({pass}, mission);
  EXPECT_EQ(c.seconds, 0.1);
  EXPECT_EQ(*c.extra.find("checkedOn"), "key1");
  EXPECT_EQ(*c.extra.find("ranAtLoad"), 0.13);
  EXPECT_EQ(*c.extra.find("note"), "Missed a time limit");

  // NaN has no JSON form, so the entry stays but holds null.
  pass.load_at_start = std::nan("");
  record_check_outcomes({pass}, mission);
  EXPECT_TRUE(c.extra.find("ranAtLoad")->is_null());
}

TEST(CheckRecording, FailuresInfrastructureErrorsAndReusedPasses) {
  hub::Mission mission = mission_with({1, 2, 3});
  mission.criteria[1].extra.set("checkedOn", "earlier");
  mission.criteria[1].extra.set("note", "kept");
  mission.criteria[2].seconds = 40.0;
  mission.criteria[2].extra.set("ranAtLoad", 1.5);
  mission.criteria[2].output = "old";

  auto failed = outcome_for(1, false);
  auto infra = outcome_for(2, false);
  // The INFRA prefix marks a check that could not do its work. Its detail is kept as the output in
  // place of the output text, and the earlier "checkedOn" and "note" stay.
  infra.detail = "INFRA: the disk is full";
  infra.output = "The check could not start";
  auto reused = outcome_for(3, true);
  // A reused pass did not run now, so it keeps the seconds and load of the run that earned it and
  // only takes the new key.
  reused.reused = true;
  reused.pass_key = "k";
  // Id 99 belongs to no criterion and changes none of the three.
  EXPECT_FALSE(record_check_outcomes({failed, infra, reused, outcome_for(99, false)}, mission));
  EXPECT_EQ(mission.graded, false);

  EXPECT_EQ(mission.criteria[0].passed, false);
  EXPECT_FALSE(mission.criteria[0].output);

  const auto& c2 = mission.criteria[1];
  EXPECT_FALSE(c2.passed);
  EXPECT_EQ(c2.output, "INFRA: the disk is full");
  EXPECT_EQ(*c2.extra.find("infra"), true);
  EXPECT_EQ(*c2.extra.find("checkedOn"), "earlier");
  EXPECT_EQ(*c2.extra.find("note"), "kept");

  const auto& c3 = mission.criteria[2];
  EXPECT_EQ(c3.passed, true);
  EXPECT_FALSE(c3.output);
  EXPECT_EQ(c3.seconds, 40.0);
  EXPECT_EQ(*c3.extra.find("ranAtLoad"), 1.5);
  EXPECT_EQ(*c3.extra.find("checkedOn"), "k");
}

TEST(CheckRecording, OnlyTheFirstCriterionOfAnIdAndNoOutcomesGrade) {
  // Two criteria share an id; the outcome goes to the first one and the second is left as it was.
  hub::Mission mission = mission_with({4, 4});
  auto failed = outcome_for(4, false);
  failed.output = "broke";
  record_check_outcomes({failed}, mission);
  EXPECT_EQ(mission.criteria[0].output, "broke");
  EXPECT_FALSE(mission.criteria[1].passed);
  // With no outcomes nothing has failed, so the mission is graded as passed.
  EXPECT_TRUE(record_check_outcomes({}, mission));
  EXPECT_EQ(mission.graded, true);
}

}  // namespace
}  // namespace bm::mission
