// Agent steps on the engines that take the companion's tools from their surroundings:
// Antigravity's registration script, the servers grok and dadi find in their environment,
// and tav's launch variables with its guard files. The agent programs are the shared
// stand-in under their own names; the companion is the built one where a step calls it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "agent/codex_hooks.h"
#include "agent/engine_defaults.h"
#include "hub/issue_store.h"
#include "git/guard_hooks.h"
#include "mission/workflow_steps/step_tools.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "system/json_writer.h"
#include "workflow_steps_fixture.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using test::agent_step;

// Member order matters in this fixture. The folder, the file paths and zor are declared ahead of
// the ScopedEnv members that take their c_str(), so the paths exist before the environment is
// changed. The variables are in place before SetUp runs and stay for the whole test, while the
// context fields set in SetUp are changed by single tests to get another approval or to turn the
// tools off.
class EngineSteps : public test::StepsFixture {
 protected:
  void SetUp() override {
    StepsFixture::SetUp();
    for (const char* name : {"agy", "grok", "dadi", "tav"})
      fs::create_symlink(testing::built_program("bm-fake-agent"), bin / name);
    context.step_tools = true;
    context.approval = "tools";
    context.search_path = fmt::format("{}:/usr/bin:/bin", bin.string());
  }
  // The stand-in's script for every run of the agent program.
  void agent_script(std::string_view text) { testing::write_file(script_file, text); }
  std::vector<Json> calls() {
    std::vector<Json> all;
    std::istringstream lines(testing::read_text(calls_file));
    for (std::string line; std::getline(lines, line);) all.push_back(*parse_json(line));
    return all;
  }
  // The folder of the step's tool files. The 4 is the number of the fixture's workflow, the same
  // one that the log lines name as "workflow 4" and "step of 4".
  fs::path ipc() { return data / "workflow-tools" / fmt::format("{}-4", key); }
  // The name and address are passed with -c so that the commit works without any git configuration
  // on the machine. The empty commit gives main a first revision. The helper returns void because
  // ASSERT_EQ needs that, and a failure leaves only this helper, not the calling test.
  void git_main() {
    ASSERT_EQ(std::system(fmt::format("cd '{}' && git init -q -b main && git -c user.email=t@t -c user.name=t commit "
                                      "-q --allow-empty -m start",
                                      project.string())
                              .c_str()),
              0);
  }

  // The folder is made while the members are initialised, so it is there when SetUp creates links
  // in it and when BM_AGENTS_BIN is set to it.
  fs::path bin = [this] {
    fs::create_directories(dir / "bin");
    return dir / "bin";
  }();
  fs::path script_file = dir / "agent-script", calls_file = dir / "agent-calls";
  testing::ScopedEnv agents_bin{"BM_AGENTS_BIN", bin.c_str()};
  testing::ScopedEnv script_env{"BM_FAKE_AGENT_SCRIPT", script_file.c_str()};
  testing::ScopedEnv calls_env{"BM_FAKE_AGENT_CALLS", calls_file.c_str()};
  // The arguments are the agent's flags and prompt, not commands of the stand-in.
  std::string argv_file = (dir / "agent-argv").string();
  testing::ScopedEnv argv_env{"BM_FAKE_AGENT_ARGV", argv_file.c_str()};
  std::string zor = testing::built_program("brindlemor-zor").string();
  testing::ScopedEnv companion{"BRINDLEMOR_ZOR", zor.c_str()};
  // Null means no variable at all. A browser server set in the shell that runs the tests would
  // otherwise add one more registration to each agy run and shift the counted calls.
  testing::ScopedEnv no_browser{"BRINDLEMOR_BROWSER_MCP", nullptr};
};

using Args = std::vector<std::string>;

// agy answers "mcp list" with an entry an older set-up left under the name zor.
constexpr std::string_view kAgy =
    "case mcp list\n"
    "line zor  /bin/sh -c exec \"$BRINDLEMOR_ZOR\" mcp\n"
    "case mcp\n"
    "case *\n"
    "env ZOR_IPC_DIR\nenv ZOR_ENGINE\nenv BRINDLEMOR_ZOR\nenv BRINDLEMOR_BROWSER_MCP_ARG\nline Done.\n";

// The script's bare "case mcp" has no lines under it, so each remove and add succeeds silently,
// while "case *" answers the real run by printing the environment that agy was given. Both passes
// find the old zor entry in the list, so both must remove it before they add the new one.
TEST_F(EngineSteps, AntigravityRegistersTheServersInItsOwnSettingsAndThenRuns) {
  const fs::path browser = dir / "browser" / "brindlemor-zor";
  testing::write_executable(browser, "#!/bin/sh\n");
  struct Case {
    bool browser;
    std::size_t registrations;  // calls between the list and the run
  };
  // Without a browser server the registrations are the remove and one add, so with the list and
  // the run there are 4 calls. With a browser server a second add makes it 5.
  for (const Case& c : {Case{false, 2}, Case{true, 3}}) {
    SCOPED_TRACE(c.browser ? "with a browser server" : "without one");
    fs::remove(calls_file);
    testing::ScopedEnv browser_env{"BRINDLEMOR_BROWSER_MCP", c.browser ? browser.c_str() : nullptr};
    agent_script(kAgy);
    testing::LogSince log;
    auto run = started(workflow_of({agent_step("antigravity", "Tidy the notes.")}));
    ASSERT_EQ(run.steps.size(), 1u);
    EXPECT_EQ(run.steps[0].state, "succeeded") << run.steps[0].output;

    auto made = calls();
    ASSERT_EQ(made.size(), 2 + c.registrations) << testing::read_text(calls_file);
    EXPECT_EQ(made[0], Json::array({"mcp", "list"}));
    EXPECT_EQ(made[1], Json::array({"mcp", "remove", "zor"}));
    // The entry in agy's settings outlives the step, so it holds the variable's name and not a
    // path. The shell expands it when the server starts, which gives each step its own companion.
    // The single argument after -c must stay one array element, quotes included.
    EXPECT_EQ(made[2], Json::array({"mcp", "add", "--", "brindlemor", "/bin/sh", "-c", "exec \"$BRINDLEMOR_ZOR\" mcp"}));
    if (c.browser) {
      // The shell default ${NAME:-word} has the word --mcp here, hence the three dashes in a row.
      // It applies when the argument variable is unset or empty; in this step the variable is
      // browser-mcp, as the output shows further down.
      EXPECT_EQ(made[3], Json::array({"mcp", "add", "--", "brindlemor-browser", "/bin/sh", "-c",
                                      "exec \"$BRINDLEMOR_BROWSER_MCP\" \"${BRINDLEMOR_BROWSER_MCP_ARG:---mcp}\""}));
    }
    const Json& ran = made.back();
    ASSERT_GE(ran.size(), 2u);
    EXPECT_EQ(ran[0], "-p") << "the script ends by becoming agy with the step's own command line";
    EXPECT_TRUE(ran.back().get<std::string>().starts_with("You are an agent step of the Brindlemor workflow"));

    const std::string& output = run.steps[0].output;
    // The removal is reported in the log, which is checked below. It must not get into the step's
    // output, which is to hold what the agent itself said.
    EXPECT_EQ(output.find("removed the old 'zor' MCP server"), std::string::npos) << output;
    EXPECT_NE(output.find(fmt::format("ZOR_IPC_DIR={}\n", ipc().string())), std::string::npos) << output;
    EXPECT_NE(output.find("ZOR_ENGINE=antigravity\n"), std::string::npos);
    EXPECT_NE(output.find(fmt::format("BRINDLEMOR_ZOR={}\n", zor)), std::string::npos);
    EXPECT_NE(output.find(c.browser ? "BRINDLEMOR_BROWSER_MCP_ARG=browser-mcp\n" : "BRINDLEMOR_BROWSER_MCP_ARG unset\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(log.has("antigravity step registers brindlemor and velmora-mcp hub-bridge before it runs"));
    EXPECT_TRUE(log.has("agent(antigravity) step of 4: removed the old 'zor' MCP server from agy's global settings "
                        "(agy mcp remove zor)"))
        << log.text();
  }
}

// The list is answered with nothing, so there is no old entry to remove and the first add fails at
// once. Its exit code 3 has to become the step's exit code, and the line "ran" from the catch-all
// case would show that agy was started all the same.
TEST_F(EngineSteps, AnAntigravityStepWhoseServerCannotBeAddedFailsWithoutStartingAgy) {
  agent_script("case mcp add -- brindlemor \nline no settings folder\nexit 3\ncase mcp\ncase *\nline ran\n");
  auto run = started(workflow_of({agent_step("antigravity", "Tidy the notes.")}));
  ASSERT_EQ(run.steps.size(), 1u);
  EXPECT_EQ(run.steps[0].state, "failed");
  EXPECT_EQ(run.steps[0].exit_code, 3);
  EXPECT_EQ(run.steps[0].output.find("ran"), std::string::npos) << run.steps[0].output;
  auto made = calls();
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.back()[1], "add") << "the last call was the failed registration";

  // Without tools agy runs as it is, with no registration in front of it.
  fs::remove(calls_file);
  context.step_tools = false;
  auto plain = started(workflow_of({agent_step("antigravity", "Tidy the notes.")}));
  EXPECT_EQ(plain.steps[0].state, "succeeded") << plain.steps[0].output;
  // A single call means that not even the list was asked for. Its first argument is the prompt
  // flag, so the step's own command line went straight to agy.
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0][0], "-p");
}

// The choice is read from the refusal text: of the offered low and high, high is taken for the
// second run. That run is refused as well, with only low on offer, and the step then fails instead
// of going down to low.
TEST_F(EngineSteps, AnEffortAntigravitysModelLacksIsRunOnceMoreWithOneItOffers) {
  // Effort max reaches agy as xhigh; the model turns it and then "high" away: the second
  // refusal is not retried.
  agent_script("case mcp\n"
               "case --effort xhigh\n"
               "line error: invalid model selection m has no \"xhigh\" effort (available: low, high)\nexit 1\n"
               "case --effort high\n"
               "line error: invalid model selection m has no \"high\" effort (available: low)\nexit 1\n"
               "case *\nline ran\n");
  workflow::Step step = agent_step("antigravity", "Tidy the notes.");
  step.effort = "max";
  testing::LogSince log;
  auto run = started(workflow_of({step}));
  ASSERT_EQ(run.steps.size(), 1u);
  EXPECT_EQ(run.steps[0].state, "failed");
  auto made = calls();
  // Each run registers the servers (list, add) before agy runs.
  ASSERT_EQ(made.size(), 6u) << testing::read_text(calls_file);
  // Calls 0 to 2 are the list, the add and the run with xhigh; calls 3 to 5 repeat them with high.
  // Index 1 of a run is the value that follows the --effort flag.
  EXPECT_EQ(made[2][1], "xhigh");
  EXPECT_EQ(made[5][1], "high");
  // The message names the effort set in the step, max, and not the xhigh that agy was given. The
  // count below shows that the second refusal led to no further retry.
  EXPECT_TRUE(log.has("workflow 4: antigravity model rejected effort max, retrying with high")) << log.text();
  EXPECT_EQ(log.count("antigravity model rejected effort"), 1u);
}

TEST_F(EngineSteps, DadiAndGrokReachTheBoardThroughTheServersOfTheirEnvironment) {
  // The first issue of the empty store gets id 1, which is the id the scripted tool call asks for.
  ASSERT_TRUE(hub::create_issue(hub, "Fix login", "The form rejects good passwords.", "ada"));
  for (std::string engine : {"dadi", "grok"}) {
    SCOPED_TRACE(engine);
    const std::string mcp_json = (ipc() / "mcp.json").string();
    agent_script(fmt::format("env ZOR_IPC_DIR\nenv ZOR_ENGINE\nenv BRINDLEMOR_ZOR\nenv BRINDLEMOR_MCP_CONFIG\n"
                             "mcp-call {} brindlemor issue_get {{\"id\":1}}\n",
                             mcp_json));
    auto run = started(workflow_of({agent_step(engine, "Read ticket 1.")}));
    ASSERT_EQ(run.steps.size(), 1u);
    const std::string& output = run.steps[0].output;
    EXPECT_EQ(run.steps[0].state, "succeeded") << output;
    EXPECT_NE(output.find(fmt::format("ZOR_IPC_DIR={}\n", ipc().string())), std::string::npos) << output;
    EXPECT_NE(output.find(fmt::format("ZOR_ENGINE={}\n", engine)), std::string::npos);
    EXPECT_NE(output.find(fmt::format("BRINDLEMOR_ZOR={}\n", zor)), std::string::npos);
    // Only dadi is told where the file is; grok reads its own configuration.
    EXPECT_NE(output.find(engine == "dadi" ? fmt::format("BRINDLEMOR_MCP_CONFIG={}\n", mcp_json)
                                           : std::string("BRINDLEMOR_MCP_CONFIG unset\n")),
              std::string::npos)
        << output;
    // The title is searched for only from the tool's answer onward, so a match has to come from
    // the board's reply and not from something printed earlier.
    const auto answer = output.find("mcp-call issue_get: ");
    ASSERT_NE(answer, std::string::npos) << output;
    EXPECT_NE(output.find("Fix login", answer), std::string::npos) << output;
  }
}

// The hub command is configured with the argument serve, yet the variable holds the program's path
// alone: the expected text has the line end right after it.
TEST_F(EngineSteps, GroksOwnHubEntryStartsThroughTheBridgeAndBothToolsGetTheHubsCommand) {
  testing::write_file(data / "mcp" / "hub.json", R"({"enabled":true,"command":"/opt/hub/velmora-mcp serve"})");
  const fs::path grok_home = dir / "grok-home";
  testing::write_file(grok_home / "config.toml",
                      "[mcp_servers.velmora-mcp]\ncommand = \"/opt/hub/velmora-mcp\"\nargs = [\"serve\"]\n");
  // Points grok's configuration at the test's folder, so the step rewrites this file and not the
  // one of the user who runs the tests.
  testing::ScopedEnv home_env{"GROK_HOME", grok_home.c_str()};
  agent_script("env BRINDLEMOR_HUB_CMD\n");
  // dadi has to go first. Both passes share one config.toml, and the grok pass rewrites its hub
  // entry, after which the check that dadi left the file alone could no longer hold.
  for (std::string engine : {"dadi", "grok"}) {
    auto run = started(workflow_of({agent_step(engine, "Look around.")}));
    EXPECT_NE(run.steps[0].output.find("BRINDLEMOR_HUB_CMD=/opt/hub/velmora-mcp\n"), std::string::npos)
        << engine << ": " << run.steps[0].output;
    const std::string config = testing::read_text(grok_home / "config.toml");
    if (engine == "dadi") {
      EXPECT_EQ(config.find("hub-bridge"), std::string::npos) << "only a grok step touches grok's file";
    } else {
      EXPECT_NE(config.find("command = \"/bin/sh\""), std::string::npos) << config;
      EXPECT_NE(config.find("hub-bridge --"), std::string::npos) << config;
    }
  }
}

// The project is a checkout on main, so even approval all gives writing only together with the
// guard: TAV_MAIN_GUARD names the project, both guard files are set, and worktree and checks are
// off.
TEST_F(EngineSteps, TavWritesUnderTheEditGuardOnTheMainCheckoutAndReadsOnlyBelowApprovalAll) {
  git_main();
  agent_script(
      "env TAV_WORKSPACE\nenv TAV_MCP_CONFIG\nenv TAV_WRITE\nenv TAV_WORKTREE\nenv TAV_ALLOW_CHECKS\n"
      "env TAV_CLAUDE_SETTINGS\nenv TAV_CODEX_HOOKS\nenv TAV_MAIN_GUARD\nenv TAV_EFFORT\nenv TAV_MODEL\n");
  context.approval = "all";
  workflow::Step step = agent_step("tav", "Map the modules.");
  step.effort = "high";
  testing::LogSince log;
  auto run = started(workflow_of({step}));
  ASSERT_EQ(run.steps.size(), 1u);
  const std::string& output = run.steps[0].output;
  EXPECT_EQ(run.steps[0].state, "succeeded") << output;
  // The lines stand in the order in which the script asks for them, with {0} as the project and
  // {1} as the tool folder. The script prints ten variables and nine are compared; TAV_MODEL comes
  // last and is left to the second run.
  const std::string expected = fmt::format(
      "TAV_WORKSPACE={0}\nTAV_MCP_CONFIG={1}/mcp.json\nTAV_WRITE=1\nTAV_WORKTREE=0\nTAV_ALLOW_CHECKS=0\n"
      "TAV_CLAUDE_SETTINGS={1}/tav-claude-guard.json\nTAV_CODEX_HOOKS={1}/tav-codex-guard.json\nTAV_MAIN_GUARD={0}\n"
      "TAV_EFFORT=high\n",
      project.string(), ipc().string());
  EXPECT_TRUE(output.starts_with(expected)) << output;
  // The guard files are compared with what the shared generators return for the same companion and
  // project. A change to the guard's wording needs no edit here, but a step that builds its guard
  // from another path fails.
  EXPECT_EQ(testing::read_text(ipc() / "tav-claude-guard.json"), git::claude_guard_settings(zor, project));
  Json hooks = Json::array();
  // The overrides are a list of separate values; the file holds them as one JSON array in the same
  // order.
  for (auto& value : agent::codex_hook_overrides(std::nullopt, agent::CodexGuard{zor, project})) hooks.push_back(value);
  EXPECT_EQ(testing::read_text(ipc() / "tav-codex-guard.json"), system::json_text(hooks));
  EXPECT_TRUE(log.has(fmt::format("tav in guarded {}: tools/MCP active with guard-edit hooks (TAV_WORKTREE=0, "
                                  "TAV_ALLOW_CHECKS=0)",
                                  project.string())))
      << log.text();

  // The project's model for tav reaches it through its environment.
  agent::ProjectAgentDefaults defaults;
  defaults.agents["tav"] = agent::AgentDefault{std::string("tav-large"), std::nullopt};
  ASSERT_TRUE(agent::save_agent_defaults(hub, defaults));
  // Below approval all the step may only read, so TAV_WRITE is 0 and there is no codex guard file
  // to name. The step sets no effort this time and the variable is left out instead of being
  // empty.
  context.approval = "tools";
  auto read_only = started(workflow_of({agent_step("tav", "Map the modules.")}));
  const std::string& second = read_only.steps[0].output;
  EXPECT_NE(second.find("TAV_WRITE=0\n"), std::string::npos) << second;
  EXPECT_NE(second.find("TAV_ALLOW_CHECKS=0\n"), std::string::npos);
  EXPECT_NE(second.find("TAV_CODEX_HOOKS unset\n"), std::string::npos);
  EXPECT_NE(second.find("TAV_EFFORT unset\n"), std::string::npos);
  EXPECT_NE(second.find("TAV_MODEL=tav-large\n"), std::string::npos) << second;
}

// With the link gone the search path holds no tav, and the companion falls back to the copy in the
// project folder. That means running code from the project, which is why approval decides whether
// it happens.
TEST_F(EngineSteps, TavWithoutALauncherRunsTheProjectsCheckoutOnlyWithApprovalAll) {
  fs::remove(bin / "tav");
  // A checkout of the tool in the project folder: its command line prints what it was given.
  testing::write_file(project / "tavelkin" / "tav" / "__init__.py", "");
  testing::write_file(project / "tavelkin" / "tav" / "cli.py",
                      "import os, sys\n"
                      "def main():\n"
                      "    print('tav argv:', sys.argv[:2])\n"
                      "    print('tav root:', sys.path[0])\n"
                      "    print('TAV_WRITE=' + os.environ.get('TAV_WRITE', 'unset'))\n"
                      "    return 0\n");
  context.approval = "all";
  testing::LogSince log;
  auto run = started(workflow_of({agent_step("tav", "Map the modules.")}));
  ASSERT_EQ(run.steps.size(), 1u);
  const std::string& output = run.steps[0].output;
  EXPECT_EQ(run.steps[0].state, "succeeded") << output;
  // The checkout has to see the same command line as an installed tav: argv[0] is the plain name,
  // not a path to cli.py, and ask is the first argument. The next check wants the checkout's
  // folder first in sys.path, so that its own package is the one imported.
  EXPECT_NE(output.find("tav argv: ['tav', 'ask']"), std::string::npos) << output;
  EXPECT_NE(output.find(fmt::format("tav root: {}", (project / "tavelkin").string())), std::string::npos) << output;
  EXPECT_NE(output.find("TAV_WRITE=1"), std::string::npos) << output;
  EXPECT_TRUE(log.has(fmt::format("no tav on PATH; running the checkout {} with python3",
                                  (project / "tavelkin").string())))
      << log.text();

  // The checkout is still in place and only the approval differs. The output is compared whole, so
  // a single line printed by the Python code would fail the test.
  context.approval = "tools";
  auto refused = started(workflow_of({agent_step("tav", "Map the modules.")}));
  EXPECT_EQ(refused.steps[0].state, "failed");
  EXPECT_EQ(refused.steps[0].output, "There is no way to run this agent. Make the step again.\n");
  EXPECT_TRUE(log.has("no tav on PATH; refusing project checkout fallback without approval=all"));
}

}  // namespace
}  // namespace bm::mission
