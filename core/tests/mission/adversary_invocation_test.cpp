/*
 * Checks a reviewer run from its prompt to its captured answer: the wording, the shell, the exact
 * arguments for each tool, and whole runs with fake programs. The prompt ends up as the last
 * argument of the command, and the runner starts that command in the worktree through the user's
 * shell. Argument lists are compared whole, so a new flag or a changed order fails here. The fake
 * tools take their behaviour from a script and record their arguments in a file, both named by
 * environment variables that must be set before the run. The last test covers path resolution
 * alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "../hub/record_test_support.h"
#include "adversary_support.h"
#include "agent/mcp_config.h"
#include "mission/adversary/adversary_command.h"
#include "mission/adversary/adversary_runner.h"
#include "mission/adversary/adversary_scratch.h"
#include "mission_test_support.h"
#include "support/app_log.h"
#include "support/env.h"
#include "system/json.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST(AdversaryPrompt, NamesGoalCriteriaAndHowToReadTheChange) {
  hub::Mission m = testing::plain_mission(4);
  m.goal = "Parse dates";
  // With no base commit, the reviewer is sent to the last commit alone, and an empty criteria list
  // is spelled out as "(none)" instead of leaving a bare heading.
  std::string bare = adversary_prompt(m, "");
  EXPECT_TRUE(bare.starts_with("You are an adversarial reviewer of another agent's finished work in this folder. Its "
                               "goal was:\nParse dates\n\nIts completion criteria (already passing):\n- (none)\n\n"
                               "Read the change with `git show HEAD`. Then write"))
      << bare;
  // Pinned to the last character, since the verdict line has a fixed form and nothing may follow
  // these instructions.
  EXPECT_TRUE(bare.ends_with("Keep it under 5 minutes.\n\nEnd your answer with exactly one last line: `ADVERSARIAL: "
                             "PASS` when no counterexample failed, or `ADVERSARIAL: FAIL` right after the failing "
                             "test's name, command and output."));
  m.criteria = {testing::criterion(1, "tests pass"), testing::criterion(2, "docs updated")};
  // With a base, the three-dot diff starts at the merge base, so commits that reached the base
  // later do not show up as part of the change.
  std::string full = adversary_prompt(m, "abc123");
  EXPECT_NE(full.find("(already passing):\n- tests pass\n- docs updated\n\nRead the change with `git diff "
                      "abc123...HEAD`."),
            std::string::npos);
}

TEST(AdversaryShell, TakesOnlyPosixStyleLoginShells) {
  // The shell has to run scripts that use "$@", which fish and tcsh do not read the POSIX way, so
  // they fall back to /bin/sh. A bare "bash" falls back as well, since only a full path is
  // accepted.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"/usr/bin/fish", "/bin/sh"}, {"/bin/bash", "/bin/bash"}, {"/usr/bin/zsh", "/usr/bin/zsh"},
      {"bash", "/bin/sh"},          {nullptr, "/bin/sh"},       {"/bin/tcsh", "/bin/sh"}};
  for (const auto& [shell, want] : cases) {
    bm::testing::ScopedEnv env("SHELL", shell);
    EXPECT_EQ(adversary_shell(), want) << (shell ? shell : "unset");
  }
}

class AdversaryCommandTest : public ::testing::Test {
 protected:
  // A fresh folder for each test, so any file found in it was written during that test.
  bm::testing::TempDir data{"adversary-data"};
  bm::testing::TempDir configs{"adversary-configs"};
  // Only paths: neither file exists until a test writes it. They are built from `configs`, which
  // therefore has to be declared above them.
  fs::path codex = configs / "codex.toml";
  fs::path grok = configs / "grok.toml";
};

TEST_F(AdversaryCommandTest, ClaudeIsHeldToAnEmptyMcpConfiguration) {
  auto command = adversary_command("claude", "look", data.path(), std::nullopt, codex, grok);
  ASSERT_TRUE(command);
  const std::string file = (data / "adversary-empty-mcp.json").string();
  // The rules reach the reviewer in its system prompt, as the data folder keeps them.
  const std::string rules = read_bytes(data / "agents" / "AGENTS.md");
  // Guards the comparison below: were the file missing or empty, an empty rules argument could
  // match it unnoticed.
  ASSERT_TRUE(rules.starts_with("# Brindlemor agent rules\n"));
  // Strict mode makes claude use only the given file, and that file lists no servers, so the
  // user's own MCP servers stay out of the review.
  EXPECT_EQ(command->args, (std::vector<std::string>{"claude", "--dangerously-skip-permissions", "--append-system-prompt",
                                                     rules, "--mcp-config", file, "--strict-mcp-config", "-p", "look"}));
  EXPECT_EQ(read_bytes(file), "{\"mcpServers\":{}}\n");
  // The arguments arrive as positional parameters, so the shell does not parse the prompt. exec
  // puts the tool in the shell's place, which makes its exit code the code of the run.
  EXPECT_EQ(command->script, "exec \"$@\"");
  // No companion beside the program and no hub server: nothing is added to the environment.
  EXPECT_TRUE(command->env.empty());

  auto with_zor = adversary_command("claude", "look", data.path(), fs::path("/opt/bm/brindlemor-zor"), codex, grok);
  ASSERT_TRUE(with_zor);
  EXPECT_EQ(with_zor->env, (std::vector<std::pair<std::string, std::string>>{{"BRINDLEMOR_ZOR", "/opt/bm/brindlemor-zor"}}));
  // An unknown tool gives no command at all, not a default one.
  EXPECT_FALSE(adversary_command("tav", "look", data.path(), std::nullopt, codex, grok));
}

TEST_F(AdversaryCommandTest, CodexTurnsOffItsConfiguredServersWithPlainNames) {
  // Three servers are configured but two are turned off: "odd name" has a space and cannot stand
  // unquoted in a dotted override key, while the hyphen, underscore and digit of my_db-2 can.
  write_bytes(codex, "[mcp_servers.github]\ncommand = \"gh-mcp\"\n[mcp_servers.\"odd name\"]\ncommand = \"x\"\n"
                     "[mcp_servers.my_db-2]\ncommand = \"db\"\n");
  bm::testing::LogSince log;
  auto command = adversary_command("codex", "look", data.path(), std::nullopt, codex, grok);
  ASSERT_TRUE(command);
  // An isolated data folder writes no global rule file: codex is told them on its command line.
  const std::string rules = read_bytes(data / "agents" / "AGENTS.md");
  EXPECT_EQ(command->args,
            (std::vector<std::string>{"codex", "exec", "--skip-git-repo-check",
                                      "--dangerously-bypass-approvals-and-sandbox", "-c",
                                      "developer_instructions=" + agent::toml_quote(rules), "-c",
                                      "mcp_servers.github.enabled=false", "-c", "mcp_servers.my_db-2.enabled=false",
                                      "look"}));
  EXPECT_TRUE(log.has("codex reviewer turns off 2 configured MCP server(s)")) << log.text();

  // A second log mark, so that the message from the first command does not count against this one.
  bm::testing::LogSince quiet;
  auto bare = adversary_command("codex", "look", data.path(), std::nullopt, configs / "missing.toml", grok);
  ASSERT_TRUE(bare);
  // The seven are codex, exec, two flags, -c with the rules, and the prompt. Each server turned
  // off would add two more.
  EXPECT_EQ(bare->args.size(), 7u);
  EXPECT_FALSE(quiet.has("codex reviewer turns off"));
}

TEST_F(AdversaryCommandTest, GrokKeepsOnlyTheSystemsOwnServers) {
  // Two of the four names add nothing to the command line. The other two, search and notes, each
  // add one pattern, in the order of the file.
  write_bytes(grok, "[mcp_servers.Velmora-MCP]\ncommand = \"v\"\n[mcp_servers.search]\ncommand = \"s\"\n"
                    "[mcp_servers.brindlemor]\ncommand = \"b\"\n[mcp_servers.notes]\ncommand = \"n\"\n");
  auto command = adversary_command("grok", "look", data.path(), std::nullopt, codex, grok);
  ASSERT_TRUE(command);
  const std::string rules = read_bytes(data / "agents" / "AGENTS.md");
  EXPECT_EQ(command->args, (std::vector<std::string>{"grok", "--trust", "--always-approve", "--rules", rules, "-p",
                                                     "MCPTool(search__*)", "MCPTool(notes__*)", "look"}));
}

TEST_F(AdversaryCommandTest, AntigravityRegistersTheHubInItsScript) {
  auto command = adversary_command("antigravity", "look", data.path(), std::nullopt, codex, grok);
  ASSERT_TRUE(command);
  // Registration happens only when the hub command is set. "$1" is the tool itself, the first of
  // the arguments handed to the script. The inner script is in single quotes, so its variables are
  // read when the server starts and not when it is registered.
  EXPECT_TRUE(command->script.starts_with("if [ -n \"${BRINDLEMOR_HUB_CMD:-}\" ]; then \"$1\" mcp add -- velmora-mcp "
                                          "/bin/sh -c 'if [ -x \"${BRINDLEMOR_ZOR:-}\" ]; then exec \"$BRINDLEMOR_ZOR\" "
                                          "hub-bridge"));
  // Output and failure of the registration are both swallowed, so the review still starts, with
  // its full argument list, when the hub cannot be added.
  EXPECT_TRUE(command->script.ends_with("fi' >/dev/null 2>&1 || true; fi; exec \"$@\""));
}

class AdversaryRun : public ::testing::Test {
 protected:
  testing::FakeAgents agents;
  bm::testing::TempDir data{"adversary-data"};
  bm::testing::TempDir work{"adversary-work"};
  bm::testing::TempDir scratch{"adversary-script"};
  // Pinned so that the shell of whoever runs the tests has no effect on the result.
  bm::testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  // The script and the recorded arguments live outside `work`, which leaves the reviewed folder
  // empty.
  fs::path script = scratch / "script";
  fs::path argv = scratch / "argv.json";
  // Stop flag handed to each run. It stays false here, so a run ends by itself or by its time
  // limit.
  std::atomic<bool> stop{false};
};

TEST_F(AdversaryRun, RunsTheToolInTheWorktreeAndCapturesItsAnswer) {
  agents.install("claude");
  // The steps run in order, and each of the first five shows up as one line of the expected
  // output. The exit code of 3 checks that a failing tool still counts as an answer and not as a
  // failed start.
  testing::write_agent_script(
      script, "cwd\nenv BRINDLEMOR_HUB_CMD\nenv PATH\nline test_dates failed\nline ADVERSARIAL: FAIL\nexit 3\n");
  bm::testing::ScopedEnv s("BM_FAKE_AGENT_SCRIPT", script.c_str());
  bm::testing::ScopedEnv a("BM_FAKE_AGENT_ARGV", argv.c_str());
  AdversaryRunner runner(data.path(), agents.search_path());
  // The prompt reaches the tool word for word, never read as shell text.
  AdversaryRunResult result =
      runner.run_adversary("claude", work.path(), "find a bug: it's $HOME; `x`", std::chrono::seconds(20), stop);
  const auto* output = std::get_if<AdversaryOutput>(&result);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_code, 3) << output->text;
  // The fixture's profile set PATH afresh; the runner's search path came back in front of it.
  EXPECT_EQ(output->text, "cwd: " + fs::canonical(work.path()).string() + "\nBRINDLEMOR_HUB_CMD unset\nPATH=" +
                              agents.search_path() + ":/usr/bin:/bin\ntest_dates failed\nADVERSARIAL: FAIL\n");
  // The recorded list leaves out the program name, so it begins with the first flag.
  Json args = Json::parse(read_bytes(argv));
  Json expected = Json::array({"--dangerously-skip-permissions", "--append-system-prompt",
                               read_bytes(data / "agents" / "AGENTS.md"), "--mcp-config",
                               (data / "adversary-empty-mcp.json").string(), "--strict-mcp-config", "-p",
                               "find a bug: it's $HOME; `x`"});
  EXPECT_EQ(args, expected);
}

TEST_F(AdversaryRun, TimesOutAndFailsToStart) {
  agents.install("codex");
  // The sleep far outlasts the 500 ms limit below. A line is printed first, so the run has some
  // output and must still be reported as timed out.
  testing::write_agent_script(script, "line working\nsleep 20000\n");
  bm::testing::ScopedEnv s("BM_FAKE_AGENT_SCRIPT", script.c_str());
  bm::testing::ScopedEnv a("BM_FAKE_AGENT_ARGV", argv.c_str());
  AdversaryRunner runner(data.path(), agents.search_path());
  auto slow = runner.run_adversary("codex", work.path(), "p", std::chrono::milliseconds(500), stop);
  EXPECT_TRUE(std::holds_alternative<AdversaryTimedOut>(slow));

  // The name has no command, so the run ends with the reason in `error` before any program is
  // started.
  auto none = runner.run_adversary("tav", work.path(), "p", std::chrono::seconds(5), stop);
  ASSERT_TRUE(std::holds_alternative<AdversaryStartFailed>(none));
  EXPECT_EQ(std::get<AdversaryStartFailed>(none).error, "no command for tav");
}

TEST_F(AdversaryRun, CandidatesFollowThePriorityAndUsabilityThePath) {
  agents.install("codex");
  AdversaryRunner runner(data.path(), agents.search_path());
  // Only codex is installed, yet claude comes first: the candidate list follows the priority and
  // is not filtered by what can run.
  EXPECT_EQ(runner.adversary_candidates().front(), "claude");
  EXPECT_TRUE(runner.adversary_engine_usable("codex"));
  // A known tool that is not on the search path is as unusable as the unknown name below.
  EXPECT_FALSE(runner.adversary_engine_usable("claude"));
  EXPECT_FALSE(runner.adversary_engine_usable("tav"));
}

TEST(CanonicalizeExistingPrefix, ResolvesTheExistingPartOnly) {
  bm::testing::TempDir dir{"canon"};
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // `link` exists and is resolved to `real`; "a" and "b" do not exist and are added back as they
  // were. std::filesystem::canonical alone would fail on the whole path.
  EXPECT_EQ(canonicalize_existing_prefix(dir / "link" / "a" / "b"), fs::canonical(dir / "real") / "a" / "b");
  EXPECT_EQ(canonicalize_existing_prefix(dir / "link"), fs::canonical(dir / "real"));
  // No part of this path exists, so it comes back unchanged, and even the ".." is not folded away.
  EXPECT_EQ(canonicalize_existing_prefix("relative/none/.."), fs::path("relative/none/.."));
}

}  // namespace
}  // namespace bm::mission
