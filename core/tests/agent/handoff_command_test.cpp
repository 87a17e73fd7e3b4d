// Each engine's interactive command line from the session's MCP files and rules, and
// the environment every agent session gets.
#include "agent/handoff_command.h"

#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/language.h"
#include "system/paths.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using bm::git::testing::log_text;
using bm::git::testing::write_file;

// What dadi is told when there are rules but no request, so that it takes in the rules and then
// waits. With neither rules nor a request it gets no prompt at all.
const std::string kReady = "Reply only \"Ready.\" and wait for my request.";
// The opening arguments of both claude command lines expected below. Being a plain array, it is
// copied into an Args before a test appends the rest.
const std::string kClaude[] = {"claude", "--disallowedTools=mcp__claude-in-chrome__*", "--no-chrome"};
// Four "-c" and value pairs, eight items in all, which the codex line carries after its MCP server
// settings and before the rules.
const Args kCodexFeatures = {"-c", "features.browser_use=false",    "-c", "features.browser_use_external=false",
                             "-c", "features.in_app_browser=false", "-c", "features.browser_annotation_api=false"};

// The configuration homes of codex and grok point into the temporary folder, so the servers on the
// developer's own machine cannot change the expected lines. dir is declared first because the
// other members are built from its path.
class Handoff : public ::testing::Test {
 protected:
  bm::testing::TempDir dir{"handoff"};
  bm::testing::ScopedEnv codex_home{"CODEX_HOME", (dir.path() / "codex").c_str()};
  bm::testing::ScopedEnv grok_home{"GROK_HOME", (dir.path() / "grok").c_str()};
  fs::path session = dir.path() / "session";
  SessionMcpPaths mcp{session / "mcp.json", "/opt/bm/brindlemor-zor", session / "ipc"};

  void SetUp() override {
    write_file(session / "mcp.json", R"({"mcpServers":{"brindlemor":{"command":"/opt/bm/brindlemor-zor"}}})");
    // The servers stand out of order, and one differs from the companion's own name only in its
    // capital. The grok line must deny docs and zeta, sorted, and leave Brindlemor alone.
    write_file(dir.path() / "grok/config.toml", "[mcp_servers.zeta]\n[mcp_servers.docs]\ncommand = \"d\"\n[mcp_servers.Brindlemor]\n");
  }

  // A refused engine fails the test here and gives an empty list, so the caller's comparison fails
  // too instead of reading an empty optional.
  Args run(std::string_view engine, std::string_view request, std::string_view approval,
           const RulesDelivery& rules, const SessionMcpPaths& paths) {
    auto args = interactive_agent_command(engine, request, approval, paths, rules);
    EXPECT_TRUE(args) << engine;
    return args.value_or(Args{});
  }
};

TEST_F(Handoff, EachEngineGetsItsApprovalMcpAndRules) {
  RulesDelivery rules{"RULES"};
  Args claude(std::begin(kClaude), std::end(kClaude));
  // The request "-v" gets a leading space, since claude would otherwise read it as an option. The
  // hooks.json path is derived from the folder of mcp.json.
  claude.insert(claude.end(), {"--dangerously-skip-permissions", "--mcp-config", (session / "mcp.json").string(),
                               "--strict-mcp-config", "--settings", (session / "hooks.json").string(),
                               "--append-system-prompt", "RULES", " -v"});
  EXPECT_EQ(run("claude", "-v", "all", rules, mcp), claude);

  Args codex = run("codex", "go", "all", rules, mcp);
  // Keeps begin() + 7 below inside the list.
  ASSERT_GE(codex.size(), 8u);
  EXPECT_EQ(Args(codex.begin(), codex.begin() + 7),
            (Args{"codex", "-c", "mcp_servers.brindlemor.command=\"/opt/bm/brindlemor-zor\"", "-c",
                  "mcp_servers.brindlemor.args=[\"mcp\"]", "-c",
                  "mcp_servers.brindlemor.env={ZOR_IPC_DIR=\"" + (session / "ipc").string() +
                      "\",ZOR_ENGINE=\"codex\",BRINDLEMOR_HOME=\"" + system::data_dir().string() +
                      "\",BRINDLEMOR_LANGUAGE=\"" + system::configured_language() + "\"}"}));
  // The head and the tail are compared separately, so arguments between the two would not fail
  // this test.
  Args codex_tail(kCodexFeatures);
  codex_tail.insert(codex_tail.end(), {"-c", "developer_instructions=\"RULES\"",
                                       "--dangerously-bypass-approvals-and-sandbox", "go"});
  EXPECT_EQ(Args(codex.end() - static_cast<long>(codex_tail.size()), codex.end()), codex_tail);

  EXPECT_EQ(run("grok", "go", "all", rules, mcp),
            (Args{"grok", "--trust", "--always-approve", "--deny", "MCPTool(docs__*)", "--deny", "MCPTool(zeta__*)",
                  "--rules", "RULES", "go"}));
  // The rules get a full stop and a blank line before the ready sentence, because dadi takes both
  // as one prompt.
  EXPECT_EQ(run("dadi", "", "all", rules, mcp), (Args{"dadi", "--yolo", "--trust-workspace", "RULES.\n\n" + kReady}));
  EXPECT_EQ(run("dadi", "", "ask", {}, mcp), (Args{"dadi", "--trust-workspace"}));
  // Antigravity also has one prompt for both, but here the request comes first and the rules
  // follow.
  EXPECT_EQ(run("antigravity", "go", "all", rules, mcp),
            (Args{"agy", "--dangerously-skip-permissions", "-i", "go\n\nRULES"}));
}

TEST_F(Handoff, WithoutAConfigurationNoEngineGetsMcpArguments) {
  // The program and the ipc folder are still given, so it is the absent configuration file alone
  // that must keep the MCP arguments away.
  SessionMcpPaths none{std::nullopt, "/opt/bm/brindlemor-zor", session / "ipc"};
  for (std::string_view engine : {"claude", "codex", "grok", "dadi", "antigravity"}) {
    Args args = run(engine, "go", "tools", {}, none);
    for (const auto& arg : args) {
      EXPECT_EQ(arg.find("mcp_servers.brindlemor"), std::string::npos) << engine;
      EXPECT_NE(arg, "--mcp-config") << engine;
      EXPECT_NE(arg, "--settings") << engine;
    }
  }
  // Asking is claude's own default mode, named so that no auto mode of its own applies.
  Args claude(std::begin(kClaude), std::end(kClaude));
  claude.insert(claude.end(), {"--permission-mode", "default"});
  EXPECT_EQ(run("claude", "", "ask", {}, none), claude);
}

TEST_F(Handoff, RulesAlreadyInAFileAreNotRepeated) {
  std::string before = log_text();
  RulesDelivery in_files{"RULES", true, true, true};
  Args codex = run("codex", "", "ask", in_files, mcp);
  for (const auto& arg : codex) EXPECT_EQ(arg.find("developer_instructions"), std::string::npos);
  EXPECT_EQ(run("antigravity", "", "ask", in_files, mcp), (Args{"agy"}));
  // The log holds lines of earlier tests too. Cutting off what was there before leaves the lines
  // these two commands added.
  std::string added = log_text().substr(before.size());
  EXPECT_NE(added.find("rules: interactive codex reads AGENTS.md from its global rule file"), std::string::npos);
  EXPECT_NE(added.find("interactive antigravity session told AGENTS.md through its Brindlemor plugin rule file; agy "
                       "has no browser setting to turn off"),
            std::string::npos);
}

TEST_F(Handoff, EngineNamesAreComparedExactly) {
  // A wrong capital and the program name "agy" are both refused: the engine is called
  // "antigravity", whatever its program is called.
  for (std::string_view engine : {"Claude", "agy", "unknown"})
    EXPECT_FALSE(interactive_agent_command(engine, "go", "all", mcp, {"RULES"})) << engine;
  // The shell engine takes its program from SHELL and drops the request, the approval and the
  // rules.
  bm::testing::ScopedEnv shell("SHELL", "/bin/bash");
  EXPECT_EQ(run("shell", "ignored", "all", {"RULES"}, mcp), (Args{"/bin/bash", "-l"}));
}

TEST(AgentCliEnv, AddsOnlyWhatIsMissingAndKeepsPlaces) {
  // The lower-case name must count as PYTHONIOENCODING being present: names are compared without
  // regard to case, and the user's value stays.
  EnvList env{{"pythonioencoding", "latin-1"}, {"PATH", "/x"}};
  ensure_agent_cli_env(env);
  EXPECT_EQ(env, (EnvList{{"pythonioencoding", "latin-1"}, {"PATH", "/x"}, {"AGY_CLI_DISABLE_AUTO_UPDATE", "true"}}));
  EnvList empty;
  ensure_agent_cli_env(empty);
  // The second call must find both variables and add nothing, or the list would hold them twice.
  ensure_agent_cli_env(empty);
  EXPECT_EQ(empty, (EnvList{{"AGY_CLI_DISABLE_AUTO_UPDATE", "true"}, {"PYTHONIOENCODING", "utf-8"}}));
}

}  // namespace
}  // namespace bm::agent
