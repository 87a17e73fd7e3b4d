#include "mission/launch/appless_start.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "../hub/record_test_support.h"
#include "agent/engine_defaults.h"
#include "agent/mcp_config.h"
#include "hub/mission_files.h"
#include "mission/launch/create_mission.h"
#include "mission/launch/headless_agent.h"
#include "mission_test_support.h"
#include "reliability/appless_lock.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "system/paths.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::testing::read_bytes;

class ApplessRun : public testing::AgentProjectTest {
 protected:
  bm::testing::TempDir marks{"appless-marks"};
  bm::testing::ScopedEnv mark_env{"APPLESS_MARK", (marks.path() / "mark").c_str()};

  std::int64_t queued(std::string goal) {
    auto m = create_mission(hub, goal, std::nullopt);
    EXPECT_TRUE(m) << m.error();
    EXPECT_EQ(m->queued, true);
    return m ? m->id : 0;
  }
  std::string mark(std::string_view suffix) const { return read_bytes(marks.path() / fmt::format("mark.{}", suffix)); }
};

// What the stand-in agent saw: its request, its folder and the environment it was given.
constexpr const char* kRecordingAgent =
    "printf '%s' \"$1\" > \"$APPLESS_MARK.prompt\"; pwd -P > \"$APPLESS_MARK.pwd\"; "
    "printf '%s|%s' \"$BRINDLEMOR_AGENT\" \"$BRINDLEMOR_HOME\" > \"$APPLESS_MARK.env\"";

TEST_F(ApplessRun, RunsTheAgentUnderTheLockAndHandsOverOnceTheLockFell) {
  const std::int64_t id = queued("Add a login page");
  bm::testing::LogSince log;
  bool held_during_run = false;
  std::optional<MissionLaunch> seen;
  AgentCommandProvider agent = [&](const MissionLaunch& launch) {
    held_during_run = reliability::appless_run_held(hub.hub_folder, id);
    seen = launch;
    return appless_agent_command(launch, {"ask", kRecordingAgent});
  };
  int after_runs = 0;
  bool held_after_run = true;
  hub::Mission handed;
  ApplessAfterRun after = [&](const fs::path& data_folder, const hub::Mission& launched, std::int64_t mission_id) {
    ++after_runs;
    held_after_run = reliability::appless_run_held(hub.hub_folder, id);
    handed = launched;
    EXPECT_EQ(data_folder, data.path());
    EXPECT_EQ(mission_id, id);
  };

  EXPECT_EQ(appless_start(data.path(), hub.hub_folder, id, agent, after), ApplessOutcome::ended_well);
  ASSERT_TRUE(seen.has_value());
  const IssueStartPlan& plan = seen->second;
  EXPECT_TRUE(held_during_run);
  EXPECT_EQ(after_runs, 1);
  EXPECT_FALSE(held_after_run);

  // The agent worked in the mission's own worktree on the launch's request.
  ASSERT_TRUE(handed.directory.has_value());
  EXPECT_NE(fs::canonical(*handed.directory), fs::canonical(repo.path()));
  EXPECT_EQ(mark("pwd"), fs::canonical(*handed.directory).string() + "\n");
  EXPECT_EQ(mark("prompt"), plan.prompt);
  EXPECT_FALSE(plan.prompt.empty());
  EXPECT_EQ(mark("env"), plan.engine + "|" + data.path().string());

  const std::string lock_path = reliability::appless_lock_path(hub.hub_folder, id).string();
  ASSERT_NE(handed.extra.find("applessRun"), nullptr);
  EXPECT_EQ(*handed.extra.find("applessRun"), lock_path);
  hub::Mission on_disk = stored(id);
  ASSERT_NE(on_disk.extra.find("applessRun"), nullptr);
  EXPECT_EQ(*on_disk.extra.find("applessRun"), lock_path);
  EXPECT_EQ(on_disk.agent, plan.agent_label);

  EXPECT_TRUE(log.has(
      fmt::format("appless: mission {}: agent {} ({}) started without the app ", id, plan.agent_label, plan.engine)))
      << log.text();
  EXPECT_TRUE(log.has(fmt::format(" ms after the request, in {}\n", plan.folder.string()))) << log.text();
  EXPECT_TRUE(log.has(fmt::format("appless: mission {}: app-less agent ended well after ", id))) << log.text();
  EXPECT_TRUE(log.has(fmt::format("mission: {}: agent {} ended well after ", id, plan.agent_label))) << log.text();
}

TEST_F(ApplessRun, AnAgentThatFailsOrHasNoCommandEndsWithAFailureAfterTheAfterRunStep) {
  struct {
    const char* name;
    AgentCommandProvider agent;
    const char* logged;
  } cases[] = {
      {"no command", [](const MissionLaunch&) { return std::optional<std::vector<std::string>>(); }, "no command for "},
      {"exit 3",
       [](const MissionLaunch& launch) {
         return appless_agent_command(launch, {"ask", "echo 'it broke' >&2; exit 3"});
       },
       "ended with exit 3 after "},
  };
  for (const auto& c : cases) {
    const std::int64_t id = queued(c.name);
    bm::testing::LogSince log;
    int after_runs = 0;
    auto outcome = appless_start(data.path(), hub.hub_folder, id, c.agent,
                                 [&](const fs::path&, const hub::Mission&, std::int64_t) { ++after_runs; });
    EXPECT_EQ(outcome, ApplessOutcome::ended_with_failure) << c.name;
    EXPECT_EQ(after_runs, 1) << c.name;
    EXPECT_FALSE(reliability::appless_run_held(hub.hub_folder, id)) << c.name;
    EXPECT_TRUE(log.has(c.logged)) << c.name << "\n" << log.text();
    EXPECT_TRUE(log.has(fmt::format("appless: mission {}: app-less agent ended with a failure after ", id)))
        << c.name << "\n"
        << log.text();
  }
  EXPECT_TRUE(bm::testing::app_log_text().find("it broke") != std::string::npos);
}

// The companion starts a mission without the app: an agent tool that is not installed
// fails the mission at its start instead of a run that ends at once.
TEST_F(ApplessRun, AnAgentToolThatIsNotInstalledFailsTheMissionAtItsStart) {
  const std::int64_t id = queued("Add a login page");
  bm::testing::TempDir nothing{"appless-no-agents"};
  bm::testing::ScopedEnv path{"PATH", (nothing.path().string() + ":/usr/bin:/bin").c_str()};
  int after_runs = 0;
  AgentCommandProvider real = [](const MissionLaunch& launch) { return appless_agent_command(launch, {"ask", std::nullopt}); };
  auto outcome = appless_start(data.path(), hub.hub_folder, id, real,
                               [&](const fs::path&, const hub::Mission&, std::int64_t) { ++after_runs; });
  EXPECT_EQ(outcome, ApplessOutcome::not_started);
  EXPECT_EQ(after_runs, 0);
  EXPECT_FALSE(reliability::appless_run_held(hub.hub_folder, id));
  hub::Mission m = stored(id);
  EXPECT_EQ(m.stuck, std::optional(true));
  const Json* error = m.extra.find("startError");
  ASSERT_TRUE(error && error->is_string());
  EXPECT_TRUE(error->get<std::string>().ends_with("is not installed on this computer.")) << *error;
  EXPECT_FALSE(m.agent);
}

TEST(ApplessAgentCommand, AStandInRunsThroughShOtherwiseTheEnginesOneShotCommand) {
  bm::testing::TempDir hub;
  agent::ProjectAgentDefaults defaults;
  defaults.agents["codex"].model = "gpt-test";
  ASSERT_TRUE(agent::save_agent_defaults(hub.path(), defaults));
  auto launch_of = [&](std::string engine) {
    MissionLaunch launch;
    launch.second.engine = std::move(engine);
    launch.second.prompt = "Do the thing";
    launch.second.hub_folder = hub.path().string();
    return launch;
  };
  using Args = std::vector<std::string>;
  EXPECT_EQ(appless_agent_command(launch_of("claude"), {"ask", "exit 0"}),
            (Args{"sh", "-c", "exit 0", "appless-stand-in", "Do the thing"}));
  // The rules go with the request, as the data folder keeps them.
  auto claude_ask = appless_agent_command(launch_of("claude"), {"ask", std::nullopt});
  const std::string rules = bm::testing::read_text(system::data_dir() / "agents" / "AGENTS.md");
  ASSERT_TRUE(rules.starts_with("# Brindlemor agent rules\n"));
  EXPECT_EQ(claude_ask, (Args{"claude", "--append-system-prompt", rules, "-p", "Do the thing"}));
  EXPECT_EQ(appless_agent_command(launch_of("claude"), {"all", std::nullopt}),
            (Args{"claude", "--dangerously-skip-permissions", "--append-system-prompt", rules, "-p", "Do the thing"}));
  // The project's model for the engine goes with it.
  EXPECT_EQ(appless_agent_command(launch_of("codex"), {"ask", std::nullopt}),
            (Args{"codex", "exec", "-m", "gpt-test", "--skip-git-repo-check", "-c",
                  "developer_instructions=" + agent::toml_quote(rules), "Do the thing"}));
  EXPECT_EQ(appless_agent_command(launch_of("tav"), {"ask", std::nullopt}), std::nullopt);
}

class HeadlessAgent : public ::testing::Test {
 protected:
  // Orphans of the agent come to this process, so that a test can reap them and see the
  // group really empty (a zombie still counts as a member).
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  static bool gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  bm::testing::TempDir folder{"headless"};
  MissionLaunch launch() const {
    MissionLaunch l;
    l.first.id = 9;
    l.second.engine = "codex";
    l.second.agent_label = "Codex test";
    l.second.folder = folder.path();
    return l;
  }
  static AgentCommandProvider shell(std::string script) {
    return [script](const MissionLaunch&) { return std::vector<std::string>{"sh", "-c", script}; };
  }
  pid_t left_behind() const { return std::stoi(read_bytes(folder / "pid")); }
};

TEST_F(HeadlessAgent, WhatTheAgentLeftRunningEndsWithIt) {
  EXPECT_TRUE(run_headless_agent(folder.path(), launch(), shell("sleep 30 & echo $! > pid; exit 0")));
  EXPECT_TRUE(gone(left_behind()));
}

TEST_F(HeadlessAgent, AnAgentPastItsLimitIsStoppedWithItsGroup) {
  bm::testing::LogSince log;
  auto began = std::chrono::steady_clock::now();
  HeadlessAgentOptions options;
  options.limit = 300ms;
  EXPECT_FALSE(run_headless_agent(folder.path(), launch(), shell("sleep 30 & echo $! > pid; sleep 30"), options));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_TRUE(gone(left_behind()));
  EXPECT_TRUE(log.has("mission: 9: agent Codex test stopped at its time limit after ")) << log.text();
}

TEST_F(HeadlessAgent, AFailureIsLoggedWithTheLastOfItsOutput) {
  bm::testing::LogSince log;
  std::string script = "printf '%.0sx' $(seq 3000); echo; echo 'cannot reach the model' >&2; exit 4";
  EXPECT_FALSE(run_headless_agent(folder.path(), launch(), shell(script)));
  EXPECT_TRUE(log.has("mission: 9: agent Codex test ended with exit 4 after ")) << log.text();
  EXPECT_TRUE(log.has(": …xxx")) << log.text();
  EXPECT_TRUE(log.has("cannot reach the model\n")) << log.text();
  // Only the tail is logged, not the agent's whole talk.
  EXPECT_LT(log.text().size(), 1000u);
}

}  // namespace
}  // namespace bm::mission
