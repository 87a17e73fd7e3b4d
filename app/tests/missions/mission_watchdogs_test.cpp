// The timer's watchdog passes over a real project: a quiet agent session of a running
// mission whose terminal host is a live process, and a waiting board issue.
#include "missions/mission_watchdogs.h"

#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "agent/host_processes.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "mission_fixture.h"
#include "support/files.h"

namespace bm::app::commands {
namespace {

constexpr double kNow = 1798102800;  // 2026-12-24 09:00 UTC
// Seconds between the Unix epoch and 2001-01-01 UTC. The `started` value in meta.json counts from
// 2001, so `now - kSince2001 - 3600` says that the session began an hour before the test's clock.
constexpr double kSince2001 = 978307200;

// Holds the clock, the captured nudges and the pid of one host process, so a test can move time
// forward and run a second pass over the same session.
class MissionWatchdogs : public MissionCommandsTest {
 protected:
  void TearDown() override {
    // The check matters beyond tidiness: `host` is -1 until a process exists, and kill(-1,
    // SIGKILL) would signal every process this user may signal. waitpid then reaps the child so
    // that no zombie outlives the test.
    if (host > 0) {
      ::kill(host, SIGKILL);
      ::waitpid(host, nullptr, 0);
    }
    MissionCommandsTest::TearDown();
  }
  missions::WatchdogServices services() {
    // The services are the real ones except for the clock and the typing. The clock lambda reads
    // `now` through `this`, so a later `now += 30` also moves services made earlier.
    missions::WatchdogServices s = missions::default_watchdog_services();
    s.now = [this] { return now; };
    s.send_text = [this](const fs::path&, const std::string& session, const std::string& text) {
      typed.emplace_back(session, text);
    };
    return s;
  }
  // A running mission whose agent's live session printed nothing for `quiet` seconds.
  std::pair<std::int64_t, std::string> quiet_mission(double quiet) {
    hub::Mission m = make_mission("Keep going");
    m.status = "running";
    m.directory = project.path().string();
    m.agent = "Claude 7";
    m.extra.set("engine", "claude");
    EXPECT_TRUE(hub::save_mission(hub, m));
    // The watchdog needs a pid that is really alive, so the child turns into `sleep 300`. If exec
    // fails, _exit(127) ends the child at once; otherwise it would carry on as a second copy of
    // the test program.
    host = ::fork();
    if (host == 0) {
      ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string id = fmt::format("watch-{}", host);
    const fs::path folder = system::data_dir() / "sessions" / id;
    // The session belongs to the mission through matching values: `author` equals the mission's
    // agent and `hub` is this fixture's hub. Change one side and the other has to follow.
    write_text(folder / "meta.json", Json({{"author", "Claude 7"}, {"hub", hub.string()},
                                           {"started", now - kSince2001 - 3600}})
                                         .dump());
    write_text(folder / "host.pid", std::to_string(host));
    write_text(folder / "ipc" / "activity", "finished");
    // The last output time is plain Unix seconds, unlike `started` above. With quiet = 60 the file
    // holds 1798102800 - 60 = 1798102740.
    write_text(folder / "output", fmt::format("{:.0f}", now - quiet));
    return {m.id, id};
  }

  double now = kNow;
  pid_t host = -1;
  // Session id and text of each nudge, in the order they were sent.
  std::vector<std::pair<std::string, std::string>> typed;
};

TEST_F(MissionWatchdogs, AQuietSessionIsNudgedAndTheProjectIsAnnounced) {
  // At 60 seconds of quiet the pass must neither type nor announce anything; 30 seconds later it
  // must do both, so the limit lies above 60 and at 90 at the latest.
  auto [mission, session] = quiet_mission(60);
  missions::recover_dead_mission_sessions(system::data_dir(), services());
  EXPECT_TRUE(typed.empty());
  EXPECT_TRUE(changed_areas().empty());

  now += 30;  // 90 seconds of quiet
  missions::recover_dead_mission_sessions(system::data_dir(), services());
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0].first, session);
  EXPECT_NE(typed[0].second.find("is not finished yet (automatic continuation 1/2)"), std::string::npos)
      << typed[0].second;
  // The count is saved in the mission's record and agrees with the "1/2" in the typed text, which
  // is how a later pass can tell how many nudges went out.
  EXPECT_EQ(stored_mission(mission).extra.find("nudges")->get<std::int64_t>(), 1);
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "issues"})}));
  EXPECT_TRUE(started().empty());
}

TEST_F(MissionWatchdogs, AWaitingIssueWithoutOutsideCauseGoesBackToTodo) {
  hub::Issue issue = *hub::create_issue(hub, "Blocked?", "", "Me");
  issue.status = "waiting";
  issue.extra.set("waitingOn", "the build failed");
  ASSERT_TRUE(hub::write_issue(hub, issue));
  hub::Issue limited = *hub::create_issue(hub, "Later", "", "Me");
  limited.status = "waiting";
  limited.extra.set("waitingOn", "usage limit, back in 10 minutes");
  ASSERT_TRUE(hub::write_issue(hub, limited));

  EXPECT_EQ(missions::sweep_waiting_watchdogs(system::data_dir(), services()), std::optional(kNow + 600));
  EXPECT_EQ(stored(issue.id).status, "todo");
  EXPECT_EQ(stored(limited.id).status, "waiting");
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "issues"})}));
}

// The nudge reaches the agent through its real terminal host: the stand-in agent waits
// for the words of the nudge and then leaves a file behind.
TEST_F(MissionWatchdogs, TheNudgeIsTypedIntoTheAgentsRealTerminal) {
  hub::Mission m = make_mission("Keep going");
  m.status = "running";
  m.directory = project.path().string();
  m.agent = "Claude 7";
  m.extra.set("engine", "claude");
  ASSERT_TRUE(hub::save_mission(hub, m));
  const fs::path folder = system::data_dir() / "sessions" / "nudge-real";
  // This test runs a real terminal host, so its times start from the system clock instead of kNow.
  const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  write_text(folder / "meta.json",
             Json({{"author", "Claude 7"}, {"hub", hub.string()}, {"started", wall - kSince2001 - 3600}}).dump());
  write_text(folder / "ipc" / "activity", "finished");
  // The fake agent's script runs in order: wait for the nudge's words, write nudged.txt, then stay
  // alive. The final "wait" keeps the session open after the file has appeared.
  auto started = agent::start_session_host(
      bm::testing::built_program("brindlemor-zor"), folder / "sock", project.path(), 120, 30,
      {bm::testing::built_program("bm-fake-agent").string(), "expect automatic continuation 1/2",
       "write-file nudged.txt got it", "wait"},
      {{"BM_FAKE_AGENT_CONFIG_DIR", ""}});
  ASSERT_TRUE(started) << started.error();
  // The pid comes from the file in the session folder, and storing it in `host` lets TearDown end
  // this process too.
  host = std::stoi(read_text(folder / "host.pid"));
  // The terminal last printed 200 seconds before the pass looks.
  now = wall + 200;
  // Written after the host has started, so this time replaces whatever the start left there. The
  // pass then sees (wall + 200) - wall = 200 seconds of quiet, well past the 90 that draw a nudge
  // above.
  write_text(folder / "output", fmt::format("{:.3f}", wall));

  // send_text stays real here, because the delivery itself is under test; the clock alone is
  // replaced.
  missions::WatchdogServices real = missions::default_watchdog_services();
  real.now = [this] { return now; };
  missions::recover_dead_mission_sessions(system::data_dir(), real);
  EXPECT_EQ(stored_mission(m.id).extra.find("nudges")->get<std::int64_t>(), 1);
  const fs::path left = project.path() / "nudged.txt";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The nudge travels through other processes, so the file appears some time after the pass
  // returns. The deadline keeps a lost nudge from hanging the run; the comparison below then fails
  // instead.
  while (!fs::exists(left) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_text(left), "got it");
}

}  // namespace
}  // namespace bm::app::commands
