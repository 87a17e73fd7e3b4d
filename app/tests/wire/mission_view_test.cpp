#include "wire/mission_view.h"

#include <gtest/gtest.h>

namespace bm::app::wire {
namespace {

TEST(MissionViewTest, AMissionWithNothingKnownWritesItsNullKeys) {
  MissionView view;
  view.id = 4;
  view.title = "Ship";
  view.status = "planning";
  EXPECT_EQ(mission_view_json(view).dump(),
            R"({"id":4,"title":"Ship","status":"planning","phase":"notStarted","waitingOn":null,"place":null,)"
            R"("ticket":null,"baseBranch":null,"branch":null,"directory":null,"agent":null,"summary":null,)"
            R"("checks":[],"stuck":false,"finished":false,"blocked":null,"criteria":0,"passed":0})");
}

TEST(MissionViewTest, ChecksWriteUnrunVerdictsAsNullAndTrustOnlyWhenKept) {
  MissionView view;
  view.checks.push_back({"builds", "make", std::nullopt, std::nullopt, std::nullopt});
  view.checks.push_back({"tests", std::nullopt, true, "ok", Json{{"level", 2}}});
  Json checks = mission_view_json(view)["checks"];
  EXPECT_EQ(checks[0].dump(), R"({"text":"builds","check":"make","passed":null,"output":null})");
  EXPECT_EQ(checks[1].dump(), R"({"text":"tests","check":null,"passed":true,"output":"ok","trust":{"level":2}})");
}

TEST(MissionViewTest, PhaseRulesTakePrecedenceInOrder) {
  struct {
    PhaseFacts facts;
    MissionPhase phase;
  } cases[] = {
      {{"merged", true, true, true, true}, MissionPhase::merged},
      {{"waiting", true, true, true, true}, MissionPhase::paused},
      {{"waiting", false, true, true, true}, MissionPhase::onHold},
      {{"running", false, true, true, true}, MissionPhase::conflict},
      {{"running", false, false, true, true}, MissionPhase::waiting},
      {{"running", false, false, false, true}, MissionPhase::working},
      {{"planning", false, false, false, false}, MissionPhase::notStarted},
  };
  for (const auto& c : cases) EXPECT_EQ(mission_phase(c.facts), c.phase) << mission_phase_text(c.phase);
}

TEST(MissionViewTest, TheListSendsMergedMissionsShortAndAtMostFifty) {
  std::vector<MissionView> views;
  MissionView running;
  running.id = 1;
  running.status = "running";
  running.phase = MissionPhase::working;
  running.directory = "/w/1";
  running.queued = true;
  views.push_back(running);
  for (int i = 0; i < 60; ++i) {
    MissionView merged = running;
    merged.id = 100 + i;
    merged.status = "merged";
    merged.phase = MissionPhase::merged;
    merged.place = 1;
    merged.effort = "high";
    merged.wait = "memory";
    merged.progress_at = 5;
    merged.attachments = {"a.png"};
    merged.checks.push_back({"t", std::nullopt, true, std::nullopt, std::nullopt});
    views.push_back(merged);
  }
  Json list = mission_list_json(views);
  ASSERT_EQ(list.size(), 51u);
  EXPECT_EQ(list[0]["directory"], "/w/1");
  EXPECT_EQ(list[0]["queued"], true);
  EXPECT_EQ(list[50]["id"], 149);
  for (const char* key : {"effort", "wait", "progressAt", "attachments", "queued"})
    EXPECT_FALSE(list[1].contains(key)) << key;
  EXPECT_EQ(list[1]["place"], nullptr);
  EXPECT_EQ(list[1]["directory"], nullptr);
  EXPECT_EQ(list[1]["checks"], Json::array());
  EXPECT_EQ(mission_list_json({}).dump(), "[]");
}

}  // namespace
}  // namespace bm::app::wire
