/*
 * Fixes the JSON that describes a mission: which keys are written as null, which are left out, and
 * the order they come in. Views are filled by hand and turned into JSON one at a time or as a
 * list, where merged missions take a shorter form. Expected results are mostly whole strings, so a
 * renamed, moved or extra key shows up at once. The phase rules and the wait details are checked
 * apart from the full view, through tables of cases.
 */
#include "wire/mission_view.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace bm::app::wire {
namespace {

// Two kinds of unset field are told apart here. Keys such as "place" and "agent" stay and hold
// null, while "goal", "issueId" and "effort" do not appear at all. The phase reads notStarted
// because that is the view's default; setting the status does not change it.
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

// The initializers run text, check, passed, output, trust. A verdict that is not there must be
// written as null, distinct from false, whereas a missing trust removes its key.
TEST(MissionViewTest, ChecksWriteUnrunVerdictsAsNullAndTrustOnlyWhenKept) {
  MissionView view;
  view.checks.push_back({"builds", "make", std::nullopt, std::nullopt, std::nullopt});
  view.checks.push_back({"tests", std::nullopt, true, "ok", Json{{"level", 2}}});
  Json checks = mission_view_json(view)["checks"];
  EXPECT_EQ(checks[0].dump(), R"({"text":"builds","check":"make","passed":null,"output":null})");
  EXPECT_EQ(checks[1].dump(), R"({"text":"tests","check":null,"passed":true,"output":"ok","trust":{"level":2}})");
}

// Each row clears the fact that decided the row above while leaving the lower ones set, so a rule
// tested out of turn would give a different phase. Merged beats all the flags, for example, and a
// status of "waiting" gives onHold even when the next three flags are true, but gives way to the
// first flag, which means paused.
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
    // Each merged mission starts as a copy of the running one, so it also carries a directory and
    // the queued flag, which the short form has to clear.
    MissionView merged = running;
    merged.id = 100 + i;
    merged.status = "merged";
    merged.phase = MissionPhase::merged;
    merged.place = 1;
    merged.effort = "high";
    merged.wait = "memory";
    merged.progress_at = 5;
    merged.attachments = {"a.png"};
    merged.start_error = "e";
    merged.wait_reason = "r";
    merged.wait_detail = system::WaitDetail(system::WaitAfter{{"AB-1"}});
    // The fields set around here exist to be dropped: had they been left unset, the check for
    // missing keys below would pass without proving anything.
    merged.stage = "checks";
    merged.progress = "p";
    merged.hook_problem = "h";
    merged.last_activity = 7;
    merged.goal_loop = merged.drafting = true;
    merged.docs = {"prd.md"};
    merged.checks.push_back({"t", std::nullopt, true, std::nullopt, std::nullopt});
    views.push_back(merged);
  }
  Json list = mission_list_json(views);
  // One running mission and fifty of the sixty merged ones are kept.
  ASSERT_EQ(list.size(), 51u);
  EXPECT_EQ(list[0]["directory"], "/w/1");
  EXPECT_EQ(list[0]["queued"], true);
  // The merged ids run from 100, and index 1 holds the first of them, so index 50 holds 100 + 49.
  // The first fifty in the given order stay, and 150 to 159 are cut.
  EXPECT_EQ(list[50]["id"], 149);
  // Shortening removes these keys outright, while place and directory below turn to null and
  // checks becomes an empty array, because those keys are written for every mission.
  for (const char* key : {"effort", "startError", "wait", "waitReason", "waitDetail", "stage", "progress",
                          "progressAt", "attachments", "hookProblem", "lastActivity", "goalLoop", "drafting", "queued"})
    EXPECT_FALSE(list[1].contains(key)) << key;
  EXPECT_EQ(list[1]["docs"], Json::array({"prd.md"})) << "what it was about stays";
  EXPECT_EQ(list[1]["place"], nullptr);
  EXPECT_EQ(list[1]["directory"], nullptr);
  EXPECT_EQ(list[1]["checks"], Json::array());
  // An empty list must still be an array, not null.
  EXPECT_EQ(mission_list_json({}).dump(), "[]");
}

// This is the counterpart of the test with nothing known: the optional fields are filled, so the
// string fixes the place of each key among its neighbours. A new key in the view has to be added
// here at the position where it is written.
TEST(MissionViewTest, EveryKeyIsWrittenInItsOrder) {
  MissionView v;
  v.id = 9;
  v.title = "Fix login";
  v.goal = "works";
  v.status = "running";
  v.phase = MissionPhase::waiting;
  v.waiting_on = "review";
  v.place = 2;
  v.ticket = "AB-3";
  v.issue_id = 3;
  v.base_branch = "develop";
  v.branch = "mission-9";
  v.directory = "/w/9";
  v.agent = "Claude";
  v.effort = "high";
  v.summary = "done";
  v.checks.push_back({"builds", "make", true, "ok", std::nullopt});
  v.stuck = true;
  v.start_error = "no room";
  v.finished = true;
  v.blocked = "refused";
  v.criteria = 1;
  v.passed = 1;
  v.wait = "memory";
  v.wait_reason = "memory is short";
  v.wait_detail = system::WaitDetail(system::WaitQueueAhead{2, 1});
  v.stage = "checks";
  v.goal_loop = v.drafting = v.queued = true;
  v.progress = "half";
  // This time does not fit in 32 bits, so a narrower number on the way to the JSON would change
  // the expected text.
  v.progress_at = 1'700'000'000'000;
  v.attachments = {"/a.png"};
  v.docs = {"docs/prd.md"};
  v.commit = "abc123";
  v.pr_url = "https://example.invalid/pr/1";
  v.hook_problem = "pre-commit failed";
  v.created = 1;
  v.updated = 2;
  v.last_activity = 3;
  EXPECT_EQ(mission_view_json(v).dump(),
            R"({"id":9,"title":"Fix login","goal":"works","status":"running","phase":"waiting","waitingOn":"review",)"
            R"("place":2,"ticket":"AB-3","issueId":3,"baseBranch":"develop","branch":"mission-9","directory":"/w/9",)"
            R"("agent":"Claude","effort":"high","summary":"done",)"
            R"("checks":[{"text":"builds","check":"make","passed":true,"output":"ok"}],"stuck":true,)"
            R"("startError":"no room","finished":true,"blocked":"refused","criteria":1,"passed":1,"wait":"memory",)"
            R"("waitReason":"memory is short","waitDetail":{"kind":"queueAhead","ahead":2,"room":1},"stage":"checks",)"
            R"("goalLoop":true,"drafting":true,"queued":true,"progress":"half","progressAt":1700000000000,)"
            R"("attachments":["/a.png"],"docs":["docs/prd.md"],"commit":"abc123",)"
            R"("prUrl":"https://example.invalid/pr/1","hookProblem":"pre-commit failed","created":1,"updated":2,)"
            R"("lastActivity":3})");
}

// JSON has no NaN or infinity, so both become null. The largest unsigned 64-bit number must come
// out whole beside a signed -1, which shows that neither is forced into the other's type. Tickets
// keep the order given, AB-2 before AB-1, and an empty list is still written.
TEST(MissionViewTest, WaitDetailsWriteTheirKindThenTheirFieldsInOrder) {
  using namespace system;
  struct {
    WaitDetail detail;
    const char* text;
  } cases[] = {
      {WaitCpuHigh{1.5, 0.9}, R"({"kind":"cpuHigh","loadPerCpu":1.5,"threshold":0.9})"},
      {WaitCpuHigh{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()},
       R"({"kind":"cpuHigh","loadPerCpu":null,"threshold":null})"},
      {WaitCoreLimit{3, 3, 8}, R"({"kind":"coreLimit","active":3,"limit":3,"cores":8})"},
      {WaitMemoryCap{2, 2, 17'179'869'184u}, R"({"kind":"memoryCap","active":2,"limit":2,"physical":17179869184})"},
      {WaitMemoryPressure{"critical"}, R"({"kind":"memoryPressure","pressure":"critical"})"},
      {WaitMemoryLow{1'000, 18'446'744'073'709'551'615u, -1, 0},
       R"({"kind":"memoryLow","available":1000,"needed":18446744073709551615,"active":-1,"settling":0})"},
      {WaitQueueAhead{0, -2}, R"({"kind":"queueAhead","ahead":0,"room":-2})"},
      {WaitAfter{{"AB-2", "AB-1"}}, R"({"kind":"after","tickets":["AB-2","AB-1"]})"},
      {WaitAfter{}, R"({"kind":"after","tickets":[]})"},
  };
  for (const auto& c : cases) {
    // The object already holds a key, so the test shows that the detail is appended after what is
    // there and replaces nothing.
    Json object = Json::object();
    object["before"] = 1;
    serialize_wait_detail(object, c.detail);
    EXPECT_EQ(object.dump(), std::string(R"({"before":1,"waitDetail":)") + c.text + "}");
  }
  MissionView none;
  EXPECT_FALSE(mission_view_json(none).contains("waitDetail")) << "never written as null";
}

}  // namespace
}  // namespace bm::app::wire
