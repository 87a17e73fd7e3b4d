/*
 * Runs the pause and resume commands on stored missions and checks the answer, the saved record,
 * the announced areas and the log together. The fixture swaps the grading round and the queued
 * start for counters, so a test can tell which of three ways a resume took: grading, asking the
 * queue, or starting a session. Missions begin as planned and queued, and `change` rewrites the
 * stored record when a test needs another state. Where a call should have no effect, tests compare
 * the hub's files before and after it or look for the log line that says it was ignored.
 */
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include <atomic>

#include "mission_fixture.h"

namespace bm::app::commands {
namespace {

class PauseResumeTest : public MissionCommandsTest {
 protected:
  // The hooks are installed after the base fixture is ready. They capture `this`, so they must not
  // outlive the test object.
  void SetUp() override {
    MissionCommandsTest::SetUp();
    bodies::MissionSessionHooks hooks;
    hooks.run_grading_round = [this](const mission::Hub&) { ++gradings; };
    hooks.start_due_queued_missions = [this] { ++queued_steps; };
    bodies::set_mission_session_hooks(hooks);
  }
  void TearDown() override {
    // Empty hooks replace the lambdas before the fixture goes away; a later call would otherwise
    // count into a destroyed object.
    bodies::set_mission_session_hooks({});
    MissionCommandsTest::TearDown();
  }
  // Edits the record as it is stored now, not the copy a test may still hold, so earlier changes
  // by a command are kept. If the save fails, the test is marked failed and the edited but unsaved
  // record is returned.
  hub::Mission change(std::int64_t id, const std::function<void(hub::Mission&)>& edit) {
    hub::Mission m = stored_mission(id);
    edit(m);
    auto saved = hub::save_mission(hub, m);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : m;
  }
  // Atomic, so that a hook may count from a thread other than the test's.
  std::atomic<int> gradings{0};
  std::atomic<int> queued_steps{0};
};

TEST_F(PauseResumeTest, PausingAMissionWithoutSessionStillPausesIt) {
  hub::Mission m = make_mission("Add a login page");
  auto answer = call("pause_mission", {{"project", key}, {"id", m.id}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(find_view(*answer, m.id)->at("phase"), "paused");
  hub::Mission paused = stored_mission(m.id);
  EXPECT_EQ(paused.paused, true);
  EXPECT_TRUE(paused.extra.contains("pausedAt"));
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "sessions"})}));
  // A pause also asks the queue for due starts, once. Tests that count the starts of a resume have
  // to reset this counter after pausing.
  EXPECT_EQ(queued_steps, 1);
  // Pausing is a flag beside the status: the mission is still "planning" and still queued, which
  // is what lets a resume carry on from there.
  EXPECT_NE(log_text().find(fmt::format("{} paused (status=planning, finished=false, queued=true)", m.id)),
            std::string::npos);

  // A second pause is answered as a success and merely logged as ignored, so a repeated click is
  // not an error.
  answer = call("pause_mission", {{"project", key}, {"id", m.id}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(log_text().find(fmt::format("{} pause ignored: already paused", m.id)), std::string::npos);
}

// With the work already finished, what remains is grading. The resume therefore runs one grading
// round and neither asks the queue nor starts an agent.
TEST_F(PauseResumeTest, ResumingAFinishedMissionGradesItAndStartsNoSession) {
  hub::Mission m = make_mission("Add a login page");
  change(m.id, [](hub::Mission& x) {
    x.status = "running";
    x.finished = true;
    x.paused = true;
    x.extra.set("pausedAt", 1.0);
    x.extra.set("nudges", 2);
  });
  auto answer = call("resume_mission", {{"project", key}, {"id", m.id}});
  ASSERT_TRUE(answer) << answer.error();
  hub::Mission resumed = stored_mission(m.id);
  // Accepts both an absent flag and a stored false.
  EXPECT_FALSE(resumed.paused.value_or(false));
  EXPECT_FALSE(resumed.extra.contains("pausedAt"));
  EXPECT_FALSE(resumed.extra.contains("nudges"));
  EXPECT_EQ(gradings, 1);
  EXPECT_EQ(queued_steps, 0);
  EXPECT_TRUE(started().empty());
  // No session was touched, so "sessions" is not among the announced areas, unlike after a pause.
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions"})}));
  EXPECT_NE(log_text().find(fmt::format("{} resumed (status=running, phase=", m.id)), std::string::npos);
}

TEST_F(PauseResumeTest, ResumingAQueuedMissionAsksForDueStartsOnce) {
  hub::Mission m = make_mission("Add a login page");
  ASSERT_TRUE(call("pause_mission", {{"project", key}, {"id", m.id}}));
  // Clears the start that the pause itself asked for; without this the count below would be 2.
  queued_steps = 0;
  auto answer = call("resume_mission", {{"project", key}, {"id", m.id}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(queued_steps, 1);
  EXPECT_EQ(gradings, 0);
  EXPECT_TRUE(started().empty());

  // Not paused: the record is left as it is.
  answer = call("resume_mission", {{"project", key}, {"id", m.id}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(log_text().find(fmt::format("{} resume ignored: not paused", m.id)), std::string::npos);
}

TEST_F(PauseResumeTest, AWorkingMissionWithoutSessionGetsAFreshOne) {
  hub::Mission m = make_mission("Add a login page");
  ASSERT_TRUE(call("start_mission", {{"project", key}, {"id", m.id}}));
  ASSERT_EQ(started().size(), 1u);
  ASSERT_TRUE(call("pause_mission", {{"project", key}, {"id", m.id}}));
  auto answer = call("resume_mission", {{"project", key}, {"id", m.id}});
  ASSERT_TRUE(answer) << answer.error();
  auto plans = started();
  // plans[0] comes from start_mission and plans[1] from the resume, so the second entry shows that
  // a fresh session was asked for.
  ASSERT_EQ(plans.size(), 2u) << log_text();
  EXPECT_EQ(plans[1].mission, m.id);
  // Only the last announcement is checked, since the start and the pause have added their own
  // before it.
  EXPECT_EQ(changed_areas().back(), Json::array({"missions", "sessions"}));
}

TEST_F(PauseResumeTest, PauseDropsTheGradingMarkAndKeepsItsFirstTime) {
  hub::Mission m = make_mission("Add a login page");
  change(m.id, [](hub::Mission& x) {
    x.status = "running";
    // The mark of a grading round under way. A pause must drop it but leave the status at
    // "running".
    x.extra.set("grading", Json{{"since", 1.0}, {"pid", 1}, {"total", 1}, {"pending", {1}}});
  });
  ASSERT_TRUE(call("pause_mission", {{"project", key}, {"id", m.id}}));
  hub::Mission paused = stored_mission(m.id);
  EXPECT_FALSE(paused.extra.contains("grading"));
  EXPECT_EQ(paused.status, "running");
  ASSERT_NE(paused.extra.find("pausedAt"), nullptr);
  double first = paused.extra.find("pausedAt")->get<double>();
  EXPECT_NEAR(first, hub::mission_time_now(), 60);

  // The file snapshot proves more than the time check: the second pause writes nothing at all, so
  // the time of the first pause cannot move.
  auto before = hub_files();
  ASSERT_TRUE(call("pause_mission", {{"project", key}, {"id", m.id}}));
  EXPECT_EQ(stored_mission(m.id).extra.find("pausedAt")->get<double>(), first);
  EXPECT_EQ(hub_files(), before);
}

TEST_F(PauseResumeTest, ResumeClearsEveryNudgeKeyAndANeverPausedMissionKeepsThem) {
  const char* const nudge_keys[] = {"nudged", "nudges", "nudgedAt", "progressStallNudgedAuthor",
                                    "progressStallNudgedAt", "sessionWakeAuthor"};
  hub::Mission m = make_mission("Add a login page");
  // All six keys are set on a mission that is not paused, so the first resume below could clear
  // them by mistake and the test would notice.
  change(m.id, [&](hub::Mission& x) {
    for (const char* k : nudge_keys) x.extra.set(k, 1);
  });
  // Never paused: nothing is removed and nothing is written.
  auto before = hub_files();
  ASSERT_TRUE(call("resume_mission", {{"project", key}, {"id", m.id}}));
  EXPECT_EQ(hub_files(), before);
  for (const char* k : nudge_keys) EXPECT_TRUE(stored_mission(m.id).extra.contains(k)) << k;

  ASSERT_TRUE(call("pause_mission", {{"project", key}, {"id", m.id}}));
  ASSERT_TRUE(call("resume_mission", {{"project", key}, {"id", m.id}}));
  hub::Mission resumed = stored_mission(m.id);
  // The flag is removed from the record, not stored as false.
  EXPECT_FALSE(resumed.paused.has_value());
  EXPECT_FALSE(resumed.extra.contains("pausedAt"));
  for (const char* k : nudge_keys) EXPECT_FALSE(resumed.extra.contains(k)) << k;
  EXPECT_NE(log_text().find(fmt::format("{} resumed (status=planning, phase=NotStarted)", m.id)), std::string::npos)
      << log_text();
}

TEST_F(PauseResumeTest, MergedOrMissingMissionsAreRefused) {
  hub::Mission m = make_mission("Add a login page");
  // The status is set directly, as no merge needs to take place for the refusal to be tested.
  change(m.id, [](hub::Mission& x) { x.status = "merged"; });
  auto before = hub_files();
  struct Case {
    const char* command;
    std::int64_t id;
    const char* language;
    std::string error;
  } cases[] = {
      {"pause_mission", m.id, "en", "A merged mission cannot be paused."},
      {"resume_mission", m.id, "en", "A merged mission cannot be resumed."},
      {"pause_mission", m.id, "ko", "이미 병합된 작업은 일시 정지할 수 없습니다."},
      {"resume_mission", m.id, "ko", "이미 병합된 작업은 재개할 수 없습니다."},
      {"pause_mission", 99, "en", "There is no mission 99."},
  };
  for (const auto& c : cases) {
    // The language is set anew for each case and read when the command runs, so the same refusal
    // can be checked in both languages within one loop.
    testing::ScopedEnv language("BRINDLEMOR_LANGUAGE", c.language);
    auto answer = call(c.command, {{"project", key}, {"id", c.id}});
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), c.error);
  }
  // Ids are unsigned, so -3 fails while the arguments are decoded. The message therefore speaks of
  // the argument's type, while the well-formed 99 is reported as a mission that does not exist.
  auto answer = call("pause_mission", {{"project", key}, {"id", -3}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "invalid args `id` for command `pause_mission`: invalid value: integer `-3`, expected u64");
  // The snapshot was taken before the loop, so this covers every refused call above at once.
  EXPECT_EQ(hub_files(), before);
  EXPECT_TRUE(changed_areas().empty());
}

}  // namespace
}  // namespace bm::app::commands
