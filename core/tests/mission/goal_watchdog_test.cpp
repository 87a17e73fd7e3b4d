// The goal-progress watchdog against a real hub, a real git worktree and session folders
// whose terminal host is a real process; every time is handed in, so no test waits.
#include "mission/watchdog/goal_watchdog.h"

#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/goals/goal_progress.h"
#include "mission/launch/create_mission.h"
#include "mission_test_support.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using bm::testing::write_file;

// Unix time of 2001-01-01 00:00 UTC. Mission and session records count seconds from there, so
// `now` less this value is the same instant on their scale.
constexpr double kEpoch2001 = 978307200;
constexpr const char* kLabel = "Claude 7";

// Each test puts a mission and a session on disk, calls watch, and reads both the returned outcome
// and the saved mission. The watchdog acts on nothing here: it returns the text to send or the
// agent to start. Time moves when a test changes `now`.
class GoalWatchdog : public testing::ProjectHubTest {
 protected:
  // Thursday 2026-12-24 09:00:00 UTC.
  double now = 1798102800;
  // Children this test still has to end. A test that reaps one itself must take it out of the
  // list.
  std::vector<pid_t> hosts;

  void TearDown() override {
    // Killing alone would leave each child as a zombie until the test program ends; the wait
    // collects it.
    for (pid_t host : hosts) {
      ::kill(host, SIGKILL);
      ::waitpid(host, nullptr, 0);
    }
  }

  fs::path data_folder() const { return hub_data_folder(hub.hub_folder); }

  std::int64_t running_mission(bool goal_loop = false) {
    hub::Mission m = *create_mission(hub, "Make the build green", std::nullopt);
    m.status = "running";
    m.directory = repo.path().string();
    m.agent = kLabel;
    m.extra.set("engine", "claude");
    if (goal_loop) {
      m.extra.set("goalLoop", true);
      // Ten minutes into the loop, far from its six-hour limit.
      m.extra.set("goalStartedAt", now - kEpoch2001 - 600);
    }
    auto saved = hub::save_mission(hub.hub_folder, m);
    EXPECT_TRUE(saved) << saved.error();
    return m.id;
  }

  // A live session of the label: its host is a sleeping process; its terminal last
  // printed `quiet` seconds before now.
  std::string session(double quiet, std::string activity = "finished", std::string label = kLabel) {
    // A real process is needed because a session counts as live while its host runs. The sleep of
    // 300 seconds outlasts any test, and TearDown ends it early.
    pid_t host = ::fork();
    // The child must leave through _exit if sleep cannot be run. Returning would let a second copy
    // of the test program carry on with the tests.
    if (host == 0) {
      ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    hosts.push_back(host);
    // The list already holds the new host, so the first session is "s1-" and its pid, and two
    // sessions in one test get different folders.
    std::string id = fmt::format("s{}-{}", hosts.size(), host);
    fs::path folder = data_folder() / "sessions" / id;
    // The author ties the session to a mission: it has to equal the mission's agent label. Its
    // times are on the 2001 scale, unlike the one in the output file.
    write_file(folder / "meta.json", Json({{"author", label},
                                           {"hub", hub.hub_folder.string()},
                                           {"started", now - kEpoch2001 - 3600},
                                           {"lastActive", now - kEpoch2001 - quiet}})
                                         .dump());
    write_file(folder / "host.pid", std::to_string(host));
    // The content is handed in, but the file's own time comes from the wall clock and does not
    // follow `now`.
    write_file(folder / "ipc" / "activity", activity);
    quiet_for(id, quiet);
    return id;
  }
  void quiet_for(const std::string& id, double quiet) {
    // Stores the moment of the last output as an absolute Unix time, not as an age. When a test
    // moves `now`, the session grows quieter by the same amount, so tests call this again to set
    // the silence they want.
    write_file(data_folder() / "sessions" / id / "output", fmt::format("{:.3f}", now - quiet));
  }

  // Passes the same instant twice, on the Unix scale and on the 2001 scale; the two must stay in
  // step.
  StallOutcome watch(std::int64_t id) { return watch_goal_progress(hub, id, "Me", now, now - kEpoch2001); }

  // The label carries the issue's number, not the mission's id, and falls back to "mission" and
  // the id when no issue belongs to it. Expected texts are built from it, so they do not depend on
  // how numbers were given out.
  std::string label_of(std::int64_t id) {
    for (const auto& issue : hub::read_issues(hub.hub_folder))
      if (issue && issue->mission() == id) return fmt::format("{}-{}", hub::ticket_prefix(hub.hub_folder), issue->id);
    return fmt::format("mission {}", id);
  }
  hub::Mission stored(std::int64_t id) { return *hub::read_mission_file(hub.hub_folder, id); }
};

TEST_F(GoalWatchdog, AnIdleOrdinarySessionIsNudgedTwiceThenHandedOver) {
  std::int64_t id = running_mission();
  // One second short of the 90 that an ordinary session may be silent; the next step sets exactly
  // 90 and gets the nudge.
  std::string sid = session(89);
  EXPECT_EQ(watch(id), StallOutcome(StallNothing{}));

  quiet_for(sid, 90);
  LogSince log;
  StallOutcome first = watch(id);
  const std::string label = label_of(id);
  EXPECT_EQ(first, StallOutcome(StallSendText{
                       sid, fmt::format(
                                "{0} is not finished yet (automatic continuation 1/2). Do not pause or wait for user "
                                "input: continue right away. If criteria are not recorded yet, record 3 to 5 "
                                "recommended ones with mission_define right away. Finish everything requested in this "
                                "single mission (do not defer remaining work to a follow-up mission), run every check "
                                "yourself, and call mission_finish with id {1}. If already landed elsewhere call "
                                "mission_abort(id: {1}, kind: \"duplicate\"); if some criteria pass and others cannot "
                                "be met call kind: \"partial\"; only when an external account/key/device/approval is "
                                "required call kind: \"blocked\" with the reason.",
                                label, id)}));
  EXPECT_TRUE(log.has(fmt::format("mission {}: live session {} of {} stalled idle; sending automatic nudge 1/2", id,
                                  sid, kLabel)))
      << log.text();
  hub::Mission after = stored(id);
  EXPECT_EQ(after.extra.find("nudges")->get<std::int64_t>(), 1);
  // The count is kept together with the label it belongs to, so it can be told apart from one left
  // by another agent.
  EXPECT_EQ(after.extra.find("nudged")->get<std::string>(), kLabel);

  // A nudge 10 seconds ago holds the next one back, however quiet the session is.
  now += 10;
  quiet_for(sid, 500);
  EXPECT_EQ(watch(id), StallOutcome(StallNothing{}));

  // 10 + 80 puts this exactly 90 seconds after the first nudge, which is when the next one is
  // allowed.
  now += 80;
  quiet_for(sid, 500);
  EXPECT_TRUE(std::holds_alternative<StallSendText>(watch(id)));
  // Same instant and same silence as the call before: what holds it back is the nudge just saved
  // in the mission.
  EXPECT_EQ(watch(id), StallOutcome(StallNothing{}));  // spaced out again
  EXPECT_EQ(stored(id).extra.find("nudges")->get<std::int64_t>(), 2);

  now += 90;
  quiet_for(sid, 500);
  // Both nudges are used up, so the third idle check retires the session and prepares a start
  // under a new label with the same engine.
  StallOutcome third = watch(id);
  auto* handed = std::get_if<StallHandOver>(&third);
  ASSERT_NE(handed, nullptr) << third.index();
  EXPECT_EQ(handed->retired_session, sid);
  EXPECT_EQ(handed->start.mission, std::optional<std::int64_t>(id));
  EXPECT_EQ(handed->start.engine, "claude");
  EXPECT_NE(handed->start.agent_label, kLabel);
  EXPECT_NE(handed->start.prompt.find("The session before you closed before finishing."), std::string::npos) << handed->start.prompt;
  // The mission already carries the new label, and the old nudge marks are gone. The next agent
  // therefore begins with a full count and is not held back by the time of the last nudge.
  hub::Mission moved = stored(id);
  EXPECT_EQ(moved.agent, std::optional(handed->start.agent_label));
  EXPECT_FALSE(moved.extra.contains("nudged"));
  EXPECT_FALSE(moved.extra.contains("nudges"));
  EXPECT_FALSE(moved.extra.contains("nudgedAt"));
}

TEST_F(GoalWatchdog, ASecondNudgeSaysSoAndANewLabelStartsAgainAtOne) {
  std::int64_t id = running_mission();
  std::string sid = session(200);
  ASSERT_TRUE(std::holds_alternative<StallSendText>(watch(id)));
  // 100 seconds clears the 90 between nudges, so the count alone decides what comes next.
  now += 100;
  quiet_for(sid, 200);
  StallOutcome second = watch(id);
  auto* text = std::get_if<StallSendText>(&second);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text->text.find("(automatic continuation 2/2)"), std::string::npos) << text->text;

  // Another agent label took the mission over by other means: its count starts afresh.
  hub::Mission m = stored(id);
  // The file still says two nudges for "Claude 7". Because that is not the agent any more, the
  // result is a first nudge and not a hand-over.
  m.agent = "Claude 8";
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
  std::string other = session(200, "finished", "Claude 8");
  now += 100;
  quiet_for(other, 200);
  StallOutcome fresh = watch(id);
  auto* first = std::get_if<StallSendText>(&fresh);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->session, other);
  EXPECT_NE(first->text.find("(automatic continuation 1/2)"), std::string::npos) << first->text;
}

TEST_F(GoalWatchdog, ASessionThatAsksOrStillWorksIsLeftAlone) {
  std::int64_t asking = running_mission();
  // Far beyond any idle limit, yet a session waiting for the user's answer must not be talked
  // over.
  session(10'000, "asking");
  EXPECT_EQ(watch(asking), StallOutcome(StallNothing{}));
  EXPECT_FALSE(stored(asking).extra.contains("nudged"));
}

TEST_F(GoalWatchdog, AWorkingSessionWhoseActivityChangedLatelyIsNotNudgedAndSaysSoOnce) {
  std::int64_t id = running_mission();
  std::string sid = session(500, "working");
  // The activity file was just written (its time is the wall clock's): within the idle time of `now`.
  now = static_cast<double>(::time(nullptr));
  // Needed after the jump: the output time written by session belongs to the old clock.
  quiet_for(sid, 500);
  LogSince log;
  EXPECT_EQ(watch(id), StallOutcome(StallNothing{}));
  // The second check has the same outcome but must not log again, or a long turn would fill the
  // log with one line per check.
  EXPECT_EQ(watch(id), StallOutcome(StallNothing{}));
  EXPECT_EQ(log.count(fmt::format("mission {}: session {} printed nothing for 90s but its turn is still running; not "
                                  "nudged",
                                  id, sid)),
            1u)
      << log.text();
  EXPECT_FALSE(stored(id).extra.contains("nudged"));
}

// A goal loop gets 25 seconds of silence where an ordinary session gets 90; 24 is still left
// alone.
TEST_F(GoalWatchdog, AGoalLoopIsToldToContinueAfterTwentyFiveQuietSeconds) {
  std::int64_t id = running_mission(true);
  std::string sid = session(24);
  EXPECT_EQ(watch(id), StallOutcome(StallNothing{}));
  quiet_for(sid, 25);
  StallOutcome told = watch(id);
  auto* text = std::get_if<StallSendText>(&told);
  ASSERT_NE(text, nullptr) << told.index();
  EXPECT_EQ(text->session, sid);
  // The wording is the one the end of a turn gets, with its count of three instead of the two
  // nudges.
  EXPECT_TRUE(text->text.starts_with(fmt::format(
      "{} goal loop is not complete yet (no-progress stop 1/3). Do not stop: continue implementing", label_of(id))))
      << text->text;
  hub::Mission m = stored(id);
  // This is the streak that the end-of-turn decision counts too, so a nudge from here uses up one
  // of the same three stops.
  EXPECT_EQ(m.extra.find("goalStallStreak")->get<std::int64_t>(), 1);
  EXPECT_EQ(m.extra.find("nudged")->get<std::string>(), kLabel);
  EXPECT_TRUE(m.extra.find("goalProgressHash")->is_string());
}

TEST_F(GoalWatchdog, AGoalLoopOfSixHoursIsStoppedAsStuck) {
  std::int64_t id = running_mission(true);
  hub::Mission m = stored(id);
  // Exactly 21600 seconds, which already counts as over the limit.
  m.extra.set("goalStartedAt", now - kEpoch2001 - 21600);
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
  session(30);
  // Settled means that the mission itself was changed and there is no text to send: it is now
  // stuck, with a kind and a reason the user can read.
  EXPECT_EQ(watch(id), StallOutcome(StallSettled{}));
  hub::Mission stopped = stored(id);
  EXPECT_EQ(stopped.stuck, std::optional(true));
  EXPECT_EQ(stopped.extra.find("stuckKind")->get<std::string>(), "goal-loop");
  EXPECT_EQ(stopped.extra.find("stuckReason")->get<std::string>(), "Goal loop reached its 6-hour maximum runtime.");
}

TEST_F(GoalWatchdog, NoLiveSessionOrAMissionNotInProgressGetsNothing) {
  std::int64_t id = running_mission();
  EXPECT_EQ(watch(id), StallOutcome(StallNothing{}));  // no session of the label
  // Silent for long enough to earn a nudge, so each empty outcome below comes from the one thing
  // changed before it.
  std::string sid = session(1000);
  hub::Mission m = stored(id);
  m.status = "waiting";
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
  EXPECT_EQ(watch(id), StallOutcome(StallNothing{}));
  // A session whose host has ended is no live session.
  m.status = "running";
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
  ::kill(hosts.back(), SIGKILL);
  ::waitpid(hosts.back(), nullptr, 0);
  // This host is already collected, and its pid may be given to another process. Left in the list,
  // TearDown would send that process a kill signal.
  hosts.pop_back();
  EXPECT_EQ(watch(id), StallOutcome(StallNothing{}));
  (void)sid;
}

TEST_F(GoalWatchdog, TheNudgeTextFollowsTheMissionsCriteriaAndConflict) {
  std::int64_t id = running_mission();
  hub::Mission m = stored(id);
  const std::string label = label_of(id);
  // With criteria there is no reminder: the sentence runs straight on.
  m.criteria.push_back(testing::criterion(1, "tests pass"));
  // The criterion is set on the copy in memory and not saved, so the text follows the mission
  // passed in and not the file.
  std::string with_criteria = nudge_text(hub, m, 2);
  EXPECT_NE(with_criteria.find(fmt::format("{} is not finished yet (automatic continuation 2/2). Do not pause or wait "
                                           "for user input: continue right away. Finish everything",
                                           label)),
            std::string::npos)
      << with_criteria;
  // A mission in conflict gets the short text with what was told about the clash.
  m.conflict = true;
  // The stored words about the clash close the message unchanged, in place of the usual
  // instructions on finishing.
  m.extra.set("conflictSaid", "Run git merge main here first.");
  EXPECT_EQ(nudge_text(hub, m, 1),
            fmt::format("{} is not finished yet (automatic continuation 1/2). Do not pause: continue right away. Run "
                        "git merge main here first.",
                        label));
  // Conflict is still set here; the finished mark outranks it and brings the long text back.
  m.finished = true;  // a finished mission has no clash to settle
  EXPECT_NE(nudge_text(hub, m, 1).find("call mission_finish with id"), std::string::npos);
  {
    bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
    // Takes the finished mark off so that the conflict counts again. The frame turns Korean while
    // the stored words on the clash stay as they were saved.
    m.finished.reset();
    EXPECT_EQ(nudge_text(hub, m, 1),
              fmt::format("{} 작업이 아직 끝나지 않았습니다(자동 이어하기 1/2). 중간에 멈추지 말고 바로 계속하세요. Run "
                          "git merge main here first.",
                          label));
  }
}

}  // namespace
}  // namespace bm::mission
