// Interactive command lines per engine, and the agent a launch runs with.
#include "agent/cmdline.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/engine_fallback.h"
#include "agent/mcp_config.h"
#include "agent/session_helpers.h"
#include "agent_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::agent {
namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// A log that does not exist yet reads as an empty string, because streaming the buffer of an
// unopened file inserts nothing, so a test may call this before anything was logged.
std::string log_text() {
  std::ifstream in(system::log_dir() / "brindlemor.log");
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The log lines written while `run` ran.
template <typename F>
std::string logged_by(F run) {
  // The length of the log before the run marks where the new text starts. This relies on the log
  // only growing: if `run` left it shorter than before, substr would throw.
  std::string before = log_text();
  run();
  return log_text().substr(before.size());
}

// Closes the first message when there are rules but no request: rules "R" are expected to become
// "R.", a blank line and this sentence.
const std::string kReady = "Reply only \"Ready.\" and wait for my request.";

// CODEX_HOME and GROK_HOME point into the temp folder, so a developer's own codex or grok settings
// cannot change the expected arguments. `dir` has to stay the first member: members are built in
// declaration order, and the others take their paths from it.
class InteractiveArgv : public ::testing::Test {
 protected:
  bm::testing::TempDir dir;
  bm::testing::ScopedEnv codex_home{"CODEX_HOME", (dir.path() / "codex").c_str()};
  bm::testing::ScopedEnv grok_home{"GROK_HOME", (dir.path() / "grok").c_str()};
  ToolContext context{(dir.path() / "s" / "mcp.json").string(), "/bin/zor", (dir.path() / "s" / "ipc").string()};
};

TEST_F(InteractiveArgv, ClaudeCarriesApprovalToolsHooksRulesAndRequest) {
  // The request begins with a dash, and the expected last argument is " -x": the leading space
  // keeps it from being read as an option.
  auto args = interactive_agent_argv("claude", "-x", "tools", context, RulesDelivery{"RULES"});
  ASSERT_TRUE(args);
  // The settings file is expected beside the MCP config: a context with s/mcp.json gives
  // s/hooks.json. The test creates neither file, so the command line is built from the paths
  // alone.
  EXPECT_EQ(*args, (Args{"claude", "--disallowedTools=mcp__claude-in-chrome__*", "--no-chrome", "--permission-mode",
                         "default", "--allowedTools", "mcp__brindlemor__*", "mcp__velmora-mcp__*", "Edit(./**)", "--mcp-config", context.mcp_config,
                         "--strict-mcp-config", "--settings", (dir.path() / "s" / "hooks.json").string(),
                         "--append-system-prompt", "RULES", " -x"}));
  // Without a mode claude approves by itself; "ask" must ask.
  EXPECT_EQ(*interactive_agent_argv("claude", "", "ask", std::nullopt, {}),
            (Args{"claude", "--disallowedTools=mcp__claude-in-chrome__*", "--no-chrome", "--permission-mode", "default"}));
}

TEST_F(InteractiveArgv, CodexWithoutContextHasNoMcpOverrides) {
  // Filled through the lambda's reference, because logged_by returns the log text and drops the
  // result of what it runs.
  std::optional<Args> args;
  std::string log = logged_by([&] { args = interactive_agent_argv("codex", "go", "all", std::nullopt, {"RULES"}); });
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (Args{"codex", "-c", "features.browser_use=false", "-c", "features.browser_use_external=false", "-c",
                         "features.in_app_browser=false", "-c", "features.browser_annotation_api=false", "-c",
                         "developer_instructions=" + toml_quote("RULES"),
                         "--dangerously-bypass-approvals-and-sandbox", "go"}));
  EXPECT_NE(log.find("rules: interactive codex told AGENTS.md as developer_instructions (file not written)"),
            std::string::npos);

  // The second field says the rules already sit in codex's global rule file, so they must not be
  // passed a second time as developer_instructions.
  RulesDelivery global{"RULES", true};
  log = logged_by([&] { args = interactive_agent_argv("codex", "", "ask", std::nullopt, global); });
  // The first command carried five -c switches: four browser features and the developer
  // instructions. With the rules in the global file only the four feature switches remain.
  EXPECT_EQ(std::count(args->begin(), args->end(), "-c"), 4);
  EXPECT_NE(log.find("rules: interactive codex reads AGENTS.md from its global rule file"), std::string::npos);

  // With no rules text there is nothing to deliver, so neither of the two log lines above may
  // appear.
  log = logged_by([&] { args = interactive_agent_argv("codex", "", "ask", std::nullopt, {}); });
  EXPECT_EQ(log.find("rules:"), std::string::npos);
}

TEST_F(InteractiveArgv, CodexWithContextStartsWithTheCompanionServer) {
  auto args = interactive_agent_argv("codex", "", "ask", context, {});
  ASSERT_TRUE(args);
  // Checked before the slice below, since begin() + 7 on a shorter list would be undefined. Seven
  // is the program name plus three pairs of -c and its value.
  ASSERT_GE(args->size(), 7u);
  // The server settings must come directly after the program name. The environment is one inline
  // TOML table in a single argument, and its home and language are read from the running system
  // here because they differ between machines.
  EXPECT_EQ((Args(args->begin(), args->begin() + 7)),
            (Args{"codex", "-c", "mcp_servers.brindlemor.command=" + toml_quote("/bin/zor"), "-c",
                  "mcp_servers.brindlemor.args=[\"mcp\"]", "-c",
                  "mcp_servers.brindlemor.env={ZOR_IPC_DIR=" + toml_quote(context.ipc_dir) +
                      ",ZOR_ENGINE=\"codex\",BRINDLEMOR_HOME=" + toml_quote(system::data_dir().string()) +
                      ",BRINDLEMOR_LANGUAGE=" + toml_quote(system::configured_language()) + "}"}));
  // The browser switches are still passed when a context is given; here their place in the list
  // does not matter.
  EXPECT_NE(std::find(args->begin(), args->end(), "features.browser_use=false"), args->end());
}

TEST_F(InteractiveArgv, GrokDeniesItsOwnDirectServers) {
  // Two servers are configured, but only github is expected behind --deny: the brindlemor entry is
  // the program's own server and must stay usable.
  testing::write_file(dir.path() / "grok" / "config.toml",
                      "[mcp_servers.github]\ncommand = \"gh\"\n[mcp_servers.brindlemor]\ncommand = \"z\"\n");
  EXPECT_EQ(*interactive_agent_argv("grok", "hi", "all", std::nullopt, {"R"}),
            (Args{"grok", "--trust", "--always-approve", "--deny", "MCPTool(github__*)", "--rules", "R", "hi"}));
  // Without a config file there is no server to deny. Mode "ask", an empty request and empty rules
  // add nothing either, which leaves the bare trusted start.
  fs::remove(dir.path() / "grok" / "config.toml");
  EXPECT_EQ(*interactive_agent_argv("grok", "", "ask", std::nullopt, {}), (Args{"grok", "--trust"}));
}

// Engines that get their rules inside the first message instead of through an option of their own.
// A request comes first and the rules follow after a blank line, so "fix" with "R" gives
// "fix\n\nR"; without a request the rules lead and kReady ends the message.
TEST_F(InteractiveArgv, FirstMessageEngines) {
  struct Case {
    std::string engine, request, mode;
    RulesDelivery rules;
    Args expected;
  };
  // The third rules field being true keeps the rules out of antigravity's message. With an empty
  // request nothing is left to say, so -i disappears as well; with "hi" only "hi" is sent.
  const std::vector<Case> cases = {
      {"dadi", "", "ask", {"R"}, {"dadi", "--trust-workspace", "R.\n\n" + kReady}},
      {"dadi", "fix", "all", {"R"}, {"dadi", "--yolo", "--trust-workspace", "fix\n\nR"}},
      {"dadi", "fix", "ask", {}, {"dadi", "--trust-workspace", "fix"}},
      {"antigravity", "", "all", {"R", false, true}, {"agy", "--dangerously-skip-permissions"}},
      {"antigravity", "hi", "ask", {"R", false, true}, {"agy", "-i", "hi"}},
      {"antigravity", "", "ask", {"R"}, {"agy", "-i", "R.\n\n" + kReady}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(*interactive_agent_argv(c.engine, c.request, c.mode, std::nullopt, c.rules), c.expected)
        << c.engine << " " << c.request;
}

TEST_F(InteractiveArgv, TavShellAndUnknownEngines) {
  // With no request tav gets an empty message slot, not the rules with kReady that dadi would get.
  // The argument stays in place, so the list keeps its seven entries and the indexes below hold.
  auto tav = interactive_agent_argv("tav", "", "all", context, {"R"});
  ASSERT_TRUE(tav);
  ASSERT_EQ(tav->size(), 7u);
  EXPECT_EQ((*tav)[4], (fs::path(context.ipc_dir) / "tav").string());
  EXPECT_EQ((*tav)[5], "");
  EXPECT_EQ((*interactive_agent_argv("tav", "go", "all", context, {"R"}))[5], "go\n\nR");
  // The fourth rules field being true means tav has the rules by another way, so the message is
  // the bare request and not "go\n\nR" as one line earlier.
  EXPECT_EQ((*interactive_agent_argv("tav", "go", "all", context, {"R", false, false, true}))[5], "go");
  // Pinned so that the expected shell does not depend on who runs the test. The shell engine takes
  // neither the request nor the mode, only -l for a login shell.
  bm::testing::ScopedEnv shell("SHELL", "/bin/zsh");
  EXPECT_EQ(*interactive_agent_argv("shell", "ignored", "all", std::nullopt, {}), (Args{"/bin/zsh", "-l"}));
  // An unknown engine gives no command at all, so a caller has to check the result before using
  // it.
  EXPECT_FALSE(interactive_agent_argv("muse", "hi", "all", std::nullopt, {}));
}

TEST(AgentChoice, ExplicitThenDefaultsThenBuiltIn) {
  bm::testing::TempDir hub;
  // The hub folder is still empty, so with no explicit choice everything comes from the built-in
  // values and no model is set.
  EXPECT_EQ(resolve_agent_choice(hub.path(), std::nullopt, std::nullopt),
            (AgentChoice{default_agent(), "default", std::nullopt}));
  // Spaces around the agent name are trimmed before it is used.
  EXPECT_EQ(resolve_agent_choice(hub.path(), std::string(" codex "), std::string("high")),
            (AgentChoice{"codex", "high", std::nullopt}));

  // The project's defaults hold effort and model per agent. Codex has an effort but no model here,
  // so choosing codex must not pick up grok's "g-4".
  testing::write_file(hub.path() / "agent-defaults.json",
                      R"({"agent":"grok","agents":{"grok":{"model":"g-4","effort":"low"},"codex":{"effort":"max"}}})");
  EXPECT_EQ(resolve_agent_choice(hub.path(), std::nullopt, std::nullopt), (AgentChoice{"grok", "low", "g-4"}));
  // Effort words are exact: "High" falls back to the project's effort.
  EXPECT_EQ(resolve_agent_choice(hub.path(), std::string("grok"), std::string("High")),
            (AgentChoice{"grok", "low", "g-4"}));
  // An empty effort counts as not given, so codex takes its own "max" from the file.
  EXPECT_EQ(resolve_agent_choice(hub.path(), std::string("codex"), std::string("")),
            (AgentChoice{"codex", "max", std::nullopt}));
  // A blank agent counts as not given and becomes the project's grok, while the explicit effort is
  // kept: "xhigh" wins over grok's "low", and the model still comes from the file.
  EXPECT_EQ(resolve_agent_choice(hub.path(), std::string("  "), std::string("xhigh")),
            (AgentChoice{"grok", "xhigh", "g-4"}));
  // Work nobody picked an agent for also follows the agent named in the defaults file, here even
  // with an empty search path.
  EXPECT_EQ(unassigned_agent_choice(hub.path(), hub.path(), ""), (AgentChoice{"grok", "low", "g-4"}));

  // An agent written as an empty string is kept as it is; it does not count as a missing entry.
  testing::write_file(hub.path() / "agent-defaults.json", R"({"agent":""})");
  EXPECT_EQ(resolve_agent_choice(hub.path(), std::nullopt, std::nullopt).agent, "");
}

// Compares two calls instead of naming an engine, because the answer depends on what is installed
// on the machine running the test.
TEST(AgentChoice, UnassignedWithoutPinUsesTheFreeEngine) {
  bm::testing::TempDir hub, data;
  std::string path = agent_path();
  EXPECT_EQ(unassigned_agent_choice(hub.path(), data.path(), path).agent,
            engine_for_unassigned_work(data.path(), path));
}

TEST(AgentPathFor, InheritedThenHomeToolsThenSystem) {
  bm::testing::TempDir home;
  fs::create_directories(home.path() / ".cargo" / "bin");
  fs::create_directories(home.path() / ".local" / "bin");
  std::string tail = ":/usr/bin:/bin:/usr/sbin:/sbin";
  std::string local = (home.path() / ".local/bin").string(), cargo = (home.path() / ".cargo/bin").string();
  // These two folders are expected only where they exist, so the expected text is put together
  // with the same check on the current machine.
  std::string extra;
  for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin"})
    if (fs::is_directory(folder)) extra += std::string(":") + folder;
  // The inherited "/a::/b:/a" loses its empty entry and the second /a, which leaves "/a:/b" in
  // front of the home tools.
  EXPECT_EQ(agent_path_for(std::string("/a::/b:/a"), home.path()), "/a:/b:" + local + ":" + cargo + extra + tail);
  EXPECT_EQ(agent_path_for(std::nullopt, home.path()), local + ":" + cargo + extra + tail);
  // A folder already inherited keeps its first place.
  EXPECT_EQ(agent_path_for("/bin:" + cargo, home.path()), "/bin:" + cargo + ":" + local + extra + ":/usr/bin:/usr/sbin:/sbin");
}

}  // namespace
}  // namespace bm::agent

namespace bm::agent {
namespace {

TEST(ClaudeRootRefusal, OnlyClaudeSkippingPermissionsAsRootOutsideASandbox) {
  // Cleared first, because a test run that itself happens inside a marked sandbox would otherwise
  // turn the refused cases into accepted ones.
  bm::testing::ScopedEnv sandbox{"IS_SANDBOX", nullptr};
  const Args skipping = {"claude", "--no-chrome", "--dangerously-skip-permissions"};
  struct Case {
    const char* name;
    Args command;
    EnvList env;
    unsigned uid;
    bool refused;
  };
  // A refusal needs three things together: claude as the program, also when given by full path,
  // the flag that skips permissions, and uid 0 without a sandbox mark of exactly "1". Each
  // accepted row breaks one of them.
  const Case cases[] = {
      {"root, no sandbox", skipping, {}, 0, true},
      {"root, by full path", {"/usr/bin/claude", "--dangerously-skip-permissions"}, {}, 0, true},
      {"root, sandbox marked", skipping, {{"IS_SANDBOX", "1"}}, 0, false},
      {"root, sandbox cleared by the session", skipping, {{"IS_SANDBOX", ""}}, 0, true},
      // The real claude turns these away as well: only "1" marks its sandbox.
      {"root, sandbox said as yes", skipping, {{"IS_SANDBOX", "yes"}}, 0, true},
      {"root, sandbox said as true", skipping, {{"IS_SANDBOX", "true"}}, 0, true},
      {"root, asking mode", {"claude", "--permission-mode", "default"}, {}, 0, false},
      {"normal user", skipping, {}, 1000, false},
      {"another tool's flag", {"agy", "--dangerously-skip-permissions"}, {}, 0, false},
  };
  for (const auto& c : cases) {
    auto refusal = claude_root_refusal(c.command, c.env, c.uid);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.name;
    if (refusal) EXPECT_TRUE(is_claude_root_refusal(*refusal)) << c.name;
  }
  // A sentence about the same flag is not enough to be taken for a refusal; the check has to tell
  // apart the text that claude_root_refusal returns.
  EXPECT_FALSE(is_claude_root_refusal("--dangerously-skip-permissions cannot be used with root/sudo privileges"));

  // The program's own sandbox mark counts, unless the session's variables drop it.
  bm::testing::ScopedEnv marked{"IS_SANDBOX", "1"};
  EXPECT_FALSE(claude_root_refusal(skipping, {}, 0));
  EXPECT_TRUE(claude_root_refusal(skipping, {{"IS_SANDBOX", ""}}, 0));
}

}  // namespace
}  // namespace bm::agent
