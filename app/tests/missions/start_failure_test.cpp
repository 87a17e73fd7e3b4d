// A mission whose agent cannot work: its program is not installed, or it ends as soon as
// its real terminal starts it. The start is refused where the user pressed it, or the
// mission is failed with the exit code and what the program printed, and every count
// takes it as failed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include "agent/host_processes.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "bot/hq/hq_status.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "mission/board/start_issue_work.h"
#include "mission/watchdog/start_failure.h"
#include "mission_fixture.h"
#include "missions/mission_watchdogs.h"
#include "missions/queued_starts.h"
#include "sessions/mission_session.h"
#include "support/files.h"
#include "support/recording_opener.h"

namespace bm::app::commands {
namespace {

using namespace std::chrono_literals;

class StartFailure : public MissionCommandsTest {
 protected:
  void TearDown() override {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(system::data_dir() / "sessions", error))
      if (auto pid = agent::live_host_pid(entry.path() / "sock")) ::kill(*pid, SIGKILL);
    MissionCommandsTest::TearDown();
  }
  // No agent program anywhere on the search path: only the system's folders, which hold
  // git but no agent tool.
  void without_agents() { ::setenv("PATH", (empty.path().string() + ":/usr/bin:/bin").c_str(), 1); }
  // A mission handed to Claude for a new issue, as Start work plans it.
  mission::IssueStartPlan planned(std::string_view title) {
    Json made = create(title);
    auto plan = mission::start_issue_work(context, made.at("id").get<std::int64_t>(), "claude", "high", "Me");
    EXPECT_TRUE(plan) << plan.error();
    return plan ? *plan : mission::IssueStartPlan{};
  }
  // The real session start: the companion's terminal host and the agent command line.
  sessions::MissionSessionServices real_services() {
    auto services = sessions::default_mission_session_services();
    services.zor = [] { return std::optional<fs::path>(bm::testing::built_program("brindlemor-zor")); };
    services.run_headless = [this](sessions::HeadlessRun) { ++headless_runs; };
    return services;
  }
  bot::ProjectMissionCounts counts() {
    for (const auto& project : hub::list_project_hubs(system::data_dir()))
      if (project.folder == key) return bot::count_project_missions(system::data_dir(), project);
    ADD_FAILURE() << "no hub " << key;
    return {};
  }
  static std::string text(const hub::Mission& m, const char* extra) {
    const Json* value = m.extra.find(extra);
    return value && value->is_string() ? value->get<std::string>() : std::string();
  }
  // The issue's card says the start failed, names the engine and is not at work.
  void expect_card_shows_failed_start(std::int64_t issue_number) {
    hub::Issue issue = stored(issue_number);
    EXPECT_EQ(issue.assignee, "");
    const Json* failed = issue.extra.find("startFailed");
    EXPECT_TRUE(failed && failed->is_boolean() && failed->get<bool>()) << hub::encode_issue(issue);
    const Json* starting = issue.extra.find("starting");
    EXPECT_TRUE(starting && *starting == "Claude") << hub::encode_issue(issue);
    // Its work time has an end: the page does not say "In progress" for ever.
    const Json* started = issue.extra.find("workStarted");
    const Json* ended = issue.extra.find("workEnded");
    ASSERT_TRUE(started && ended) << hub::encode_issue(issue);
    EXPECT_GE(ended->get<double>(), started->get<double>());
  }

  testing::TempDir empty{"bm-no-agents"};
  int headless_runs = 0;
};

TEST_F(StartFailure, StartWorkWithoutTheAgentProgramIsRefusedForItsInstallAndMovesNothing) {
  Json made = create("Add a login page");
  std::int64_t id = made.at("id").get<std::int64_t>();
  without_agents();
  auto before = hub_files();
  auto page = call("assign_issue", {{"project", key}, {"id", id}, {"agent", "claude"}, {"effort", "high"}});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "[agent-missing:claude] Claude is not installed on this computer.");
  EXPECT_EQ(hub_files(), before);
  EXPECT_EQ(stored(id).status, "todo");
  EXPECT_TRUE(started().empty());
  EXPECT_TRUE(hub::read_missions(hub).empty());

  // The accounts page's "Add a Claude account" is told the same, and adds no account
  // that would only look ready.
  auto without_logs = [] {
    auto files = bm::testing::tree_snapshot(system::data_dir());
    std::erase_if(files, [](const auto& entry) {
      return entry.first.starts_with("logs") || entry.first == "reporting.json";
    });
    return files;
  };
  auto data_before = without_logs();
  auto account = call("agent_account_add", {{"engine", "claude"}});
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error(), "[agent-missing:claude] Claude is not installed on this computer.");
  EXPECT_EQ(without_logs(), data_before);

  // With the program back, the same press starts the work.
  ::setenv("PATH", (agents.path().string() + ":" + old_path).c_str(), 1);
  auto started_now = call("assign_issue", {{"project", key}, {"id", id}, {"agent", "claude"}, {"effort", "high"}});
  ASSERT_TRUE(started_now) << started_now.error();
  EXPECT_EQ(started().size(), 1u);
}

TEST_F(StartFailure, AMissionWhoseAgentProgramIsGoneAtItsSessionStartFailsAndCountsAsBlocked) {
  auto plan = planned("Add a login page");
  ASSERT_TRUE(plan.mission);
  without_agents();
  auto sessions_before = bm::testing::tree_snapshot(system::data_dir() / "sessions");
  auto session = sessions::start_mission_session(sessions::mission_session_start(plan), real_services());
  EXPECT_FALSE(session);
  EXPECT_EQ(headless_runs, 0) << "a missing program must not run without a window either";
  EXPECT_EQ(bm::testing::tree_snapshot(system::data_dir() / "sessions"), sessions_before) << "no session is made";

  hub::Mission m = stored_mission(*plan.mission);
  EXPECT_EQ(m.stuck, std::optional(true));
  EXPECT_EQ(text(m, "stuckKind"), "start-failed");
  EXPECT_EQ(text(m, "startError"), "Claude is not installed on this computer.");
  EXPECT_FALSE(m.extra.contains("startExitCode"));
  EXPECT_FALSE(m.agent);
  expect_card_shows_failed_start(plan.issue);
  auto counted = counts();
  EXPECT_EQ(counted.running, 0u);
  EXPECT_EQ(counted.blocked, 1u);
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "issues"})}));

  // Installed after all, Start work again takes it up: nothing of the failure stays.
  ::setenv("PATH", (agents.path().string() + ":" + old_path).c_str(), 1);
  auto again = call("assign_issue", {{"project", key}, {"id", plan.issue}, {"agent", "claude"}, {"effort", "high"}});
  ASSERT_TRUE(again) << again.error();
  m = stored_mission(*plan.mission);
  EXPECT_EQ(m.stuck, std::nullopt);
  for (const char* key : {"stuckKind", "stuckReason", "startError", "startExitCode", "startOutput"})
    EXPECT_FALSE(m.extra.contains(key)) << key;
  EXPECT_TRUE(m.agent);
  hub::Issue issue = stored(plan.issue);
  EXPECT_FALSE(issue.extra.contains("startFailed"));
  EXPECT_FALSE(issue.extra.contains("workEnded")) << hub::encode_issue(issue);
  EXPECT_EQ(counts().running, 1u);
  EXPECT_EQ(counts().blocked, 0u);
}

TEST_F(StartFailure, AnAgentThatEndsAtOnceFailsItsMissionWithItsExitCodeAndLastLines) {
  // The agent tool as a program that cannot get going: it prints why and ends with 127.
  fs::remove(agents.path() / "claude");
  write_text(agents.path() / "claude",
             "#!/bin/sh\necho 'claude: error while loading shared libraries: libnode.so.115'\nexit 127\n");
  ::chmod((agents.path() / "claude").c_str(), 0755);
  testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  auto plan = planned("Add a login page");
  ASSERT_TRUE(plan.mission);
  auto session = sessions::start_mission_session(sessions::mission_session_start(plan), real_services());
  ASSERT_TRUE(session);
  const fs::path folder = system::data_dir() / "sessions" / *session;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(folder / "exit") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(read_text(folder / "exit"), "127");
  // While it was seen as at work, headquarters and the start gate counted it as running.
  EXPECT_EQ(counts().running, 1u);
  EXPECT_EQ(missions::live_mission_count(hub), 1);

  // The host is gone, as after a restart of the program: the session's files alone tell.
  if (auto pid = agent::live_host_pid(folder / "sock")) ::kill(*pid, SIGKILL);
  missions::recover_dead_mission_sessions(system::data_dir(), missions::default_watchdog_services());

  hub::Mission m = stored_mission(*plan.mission);
  EXPECT_EQ(m.stuck, std::optional(true));
  EXPECT_EQ(text(m, "stuckKind"), "start-failed");
  const Json* code = m.extra.find("startExitCode");
  ASSERT_TRUE(code) << hub::encode_mission(m);
  EXPECT_EQ(*code, 127);
  EXPECT_NE(text(m, "startOutput").find("libnode.so.115"), std::string::npos) << text(m, "startOutput");
  EXPECT_TRUE(text(m, "startError").starts_with("Claude ended as soon as it started, with exit code 127."))
      << text(m, "startError");
  EXPECT_NE(text(m, "startError").find("libnode.so.115"), std::string::npos);
  EXPECT_FALSE(m.agent);
  expect_card_shows_failed_start(plan.issue);
  auto counted = counts();
  EXPECT_EQ(counted.running, 0u);
  EXPECT_EQ(counted.blocked, 1u);
  EXPECT_EQ(missions::live_mission_count(hub), 0) << "a failed start holds no place of the project's parallel work";

  // The next pass, like the first pass after a restart, finds nothing more to do.
  auto settled = hub_files();
  missions::recover_dead_mission_sessions(system::data_dir(), missions::default_watchdog_services());
  EXPECT_EQ(hub_files(), settled);
}

TEST_F(StartFailure, AnAgentThatWorkedAWhileOrEndedWellIsNoFailedStart) {
  auto plan = planned("Add a login page");
  ASSERT_TRUE(plan.mission);
  hub::Mission m = stored_mission(*plan.mission);
  const fs::path folder = system::data_dir() / "sessions" / "worked";
  const double since_2001 =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 978307200;
  struct Case {
    const char* exit;
    double started_ago;
    const char* author;
    bool failed;
  };
  for (const Case& c : {Case{"127", 5, nullptr, true}, Case{"0", 5, nullptr, false},
                        Case{"closed", 5, nullptr, false}, Case{"1", 600, nullptr, false},
                        Case{"1", 5, "Claude 0000", false}}) {
    write_text(folder / "meta.json", Json({{"author", c.author ? c.author : m.agent->c_str()},
                                           {"hub", hub.string()},
                                           {"mission", m.id},
                                           {"started", since_2001 - c.started_ago}})
                                         .dump());
    write_text(folder / "exit", c.exit);
    EXPECT_EQ(mission::agent_exit_at_start(system::data_dir(), hub, m).has_value(), c.failed)
        << c.exit << " after " << c.started_ago << " s by " << (c.author ? c.author : "its agent");
  }
}

// The install the window offers: a command runs in a terminal tab of its own, a tool
// without one has its download page opened, and an agent without either is refused.
TEST_F(StartFailure, InstallAgentRunsTheInstallCommandInATerminalOrOpensItsPage) {
  testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  testing::ScopedEnv zor{"BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str()};
  const fs::path said = empty.path() / "npm-args";
  write_text(agents.path() / "npm", fmt::format("#!/bin/sh\necho \"$@\" > '{}'\n", said.string()));
  ::chmod((agents.path() / "npm").c_str(), 0755);

  auto session = call("install_agent", {{"project", key}, {"engine", "codex"}});
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(session->is_string() && !session->get<std::string>().empty()) << session->dump();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (read_text(said).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_text(said), "install -g @openai/codex\n");
  auto meta = agent::read_session_meta(system::data_dir() / "sessions" / session->get<std::string>());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->at("engine"), "shell");

  testing::RecordingOpener opener;
  auto page = call("install_agent", {{"project", key}, {"engine", "grok"}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, Json(""));
  EXPECT_EQ(opener.wait_for(1), testing::RecordingOpener::Calls{{"https://x.ai/cli"}});

  for (const char* engine : {"tav", "shell", "Claude"}) {
    auto refused = call("install_agent", {{"project", key}, {"engine", engine}});
    ASSERT_FALSE(refused) << engine;
    EXPECT_EQ(refused.error(), "This agent has no one-click install.") << engine;
  }
  auto unknown = call("install_agent", {{"project", "no-such-project"}, {"engine", "codex"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "This project's folder could not be found.");
}

// A session started by hand from the new-tab menu or History is refused the same way.
TEST_F(StartFailure, ASessionOfAMissingAgentIsRefusedForItsInstallAndLeavesNoSession) {
  testing::ScopedEnv zor{"BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str()};
  without_agents();
  auto before = bm::testing::tree_snapshot(system::data_dir() / "sessions");
  for (const char* engine : {"claude", "codex", "grok"}) {
    auto started = call("start_session", {{"project", key}, {"engine", engine}});
    ASSERT_FALSE(started) << engine;
    EXPECT_TRUE(started.error().starts_with(fmt::format("[agent-missing:{}] ", engine))) << started.error();
  }
  EXPECT_EQ(bm::testing::tree_snapshot(system::data_dir() / "sessions"), before);
}

}  // namespace
}  // namespace bm::app::commands
