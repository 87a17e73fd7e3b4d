// The companion's MCP servers for workflow agent steps: the step's tool folder and its
// registration, mcp.json, the claude and codex command lines and the tools preamble.
#include "mission/workflow_steps/step_tools.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "agent/session_ipc.h"
#include "git/guard_hooks.h"
#include "mission/launch/agent_invocation.h"
#include "mission/workflow_steps/step_command.h"
#include "support/files.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "workflow_steps_fixture.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Gives -1 when the value is absent, so the result is signed and tests must check it before
// reading the next slot: -1 + 1 would quietly land on the program name at 0.
std::ptrdiff_t index_of(const Args& args, std::string_view value) {
  auto at = std::ranges::find(args, value);
  return at == args.end() ? -1 : at - args.begin();
}

// Starts every test from the full setup: a companion file on disk, step tools on and approval
// "tools". Tests that need less switch a part off again before they build.
class StepTools : public test::StepsFixture {
 protected:
  void SetUp() override {
    StepsFixture::SetUp();
    testing::write_file(companion, "#!/bin/sh\n");
    context.step_tools = true;
    context.approval = "tools";
  }
  // The agent's own command line: the part after the login-shell wrapper.
  Args agent_args(const BuiltStepCommand& built) {
    // Yields an empty list when the wrapper's marker is missing, so callers that index into the
    // result assert its size first.
    auto at = std::ranges::find(built.argv, std::string("brindlemor-workflow"));
    return at == built.argv.end() ? Args{} : Args(at + 1, built.argv.end());
  }
  std::optional<BuiltStepCommand> build(const workflow::Step& step, std::string_view source,
                                        const std::vector<std::string>& saved = {}) {
    // The fixed 7 is the run number. Together with workflow 4 it becomes the "4-7" the tests
    // expect in ZOR_WORKFLOW_RUN.
    return build_step_command(context, step, workflow_of({step}), 7, source, nullptr, saved);
  }
  // The folder name ends in the workflow number and leaves the run out, so builds within one test
  // share this folder.
  fs::path ipc() { return data / "workflow-tools" / fmt::format("{}-4", key); }

  fs::path companion = dir / "bin" / "brindlemor-zor";
  // Must stay below companion: members are initialized in declaration order, and this one reads
  // companion's path.
  testing::ScopedEnv zor{"BRINDLEMOR_ZOR", companion.c_str()};
  // Keeps a browser server configured on the test machine out of the built steps, since one test
  // checks that the preamble has no browser line.
  testing::ScopedEnv no_browser{"BRINDLEMOR_BROWSER_MCP", nullptr};
};

// Checks one build from three sides: the arguments, the mcp.json on disk and the owner record read
// back through the IPC folder.
TEST_F(StepTools, AClaudeStepGetsItsServersItsToolsAndThePreamble) {
  // The source "routine" is what adds ZOR_ROUTINE_WORKFLOW below. The two saved variables show up
  // by name in the preamble.
  auto built = build(test::agent_step("claude", "Tidy the notes."), "routine", {"API_KEY", "SHOP_URL"});
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->tools);
  EXPECT_EQ(built->tools->ipc, ipc());
  Args args = agent_args(*built);
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[0], "claude");
  EXPECT_EQ(args[1], "--mcp-config");
  EXPECT_EQ(args[2], (ipc() / "mcp.json").string());
  EXPECT_EQ(std::ranges::count(args, std::string("mcp__brindlemor__*")), 1) << "approval tools already allows it";

  // The language slot has no quotes around it because json_text already supplies them; the other
  // values are quoted in the format string. Doubled braces are fmt's escape for a literal one.
  const std::string env = fmt::format(
      "{{\"ZOR_IPC_DIR\":\"{}\",\"ZOR_ENGINE\":\"claude\",\"ZOR_WORKFLOW\":\"Nightly\",\"ZOR_WORKFLOW_RUN\":\"4-7\","
      "\"BRINDLEMOR_LANGUAGE\":{},\"ZOR_ROUTINE_WORKFLOW\":\"4\"}}",
      ipc().string(), system::json_text(Json(system::configured_language())));
  // Compares the whole text, so key order and spacing count as well as the values.
  EXPECT_EQ(testing::read_text(ipc() / "mcp.json"),
            fmt::format("{{\"mcpServers\":{{\"brindlemor\":{{\"command\":\"{}\",\"args\":[\"mcp\"],\"env\":{}}}}}}}",
                        companion.string(), env));
  auto owner = agent::read_ipc_owner(data, ipc());
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->author, "workflow Nightly");
  EXPECT_EQ(owner->directory, hub.string());
  EXPECT_FALSE(owner->approval) << "only approval all is written";

  const auto flag = index_of(args, "--append-system-prompt");
  ASSERT_GE(flag, 0);
  const std::string& system_text = args[flag + 1];
  EXPECT_NE(system_text.find("You are an agent step of the Brindlemor workflow \"Nightly\". It runs with no window"),
            std::string::npos)
      << system_text;
  EXPECT_NE(system_text.find(" Saved environment variables from the 'Info' tab are already in your environment: "
                             "API_KEY, SHOP_URL. Use them directly"),
            std::string::npos);
  EXPECT_EQ(system_text.find("Web: browser_open"), std::string::npos) << "no browser server here";
  // The report rules have to close the system prompt; any sentence appended after them fails here.
  EXPECT_TRUE(system_text.ends_with(step_report_rules())) << system_text;
}

// Codex gets its servers as -c overrides on the command line and its preamble inside the prompt,
// where claude gets a config file and a system prompt option.
TEST_F(StepTools, ACodexStepGetsItsServersBeforeThePromptAndThePreambleBeforeTheTask) {
  auto built = build(test::agent_step("codex", "Tidy the notes."), "button");
  ASSERT_TRUE(built && built->tools);
  Args args = agent_args(*built);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], "codex");
  const auto command = index_of(args, fmt::format("mcp_servers.brindlemor.command=\"{}\"", companion.string()));
  // At least 1, not 0, because the next check reads the slot before it.
  ASSERT_GE(command, 1);
  EXPECT_EQ(args[command - 1], "-c");
  // Each override takes two slots, "-c" and then its value, so args sits at command + 2 and env at
  // command + 4.
  EXPECT_EQ(args[command + 2], "mcp_servers.brindlemor.args=[\"mcp\"]");
  EXPECT_EQ(args[command + 4],
            fmt::format("mcp_servers.brindlemor.env={{ZOR_IPC_DIR=\"{}\",ZOR_ENGINE=\"codex\",ZOR_WORKFLOW=\"Nightly\","
                        "ZOR_WORKFLOW_RUN=\"4-7\",BRINDLEMOR_LANGUAGE=\"{}\"}}",
                        ipc().string(), system::configured_language()))
      << "no routine variable for a run from the button";
  // The prompt is the last argument: the preamble first, then a blank line, "Task:" and the step's
  // own text.
  const std::string& prompt = args.back();
  EXPECT_TRUE(prompt.starts_with("You are an agent step of the Brindlemor workflow \"Nightly\".")) << prompt;
  EXPECT_NE(prompt.find("\n\nTask:\nTidy the notes."), std::string::npos) << prompt;
  // mcp.json is written for a codex step too, and must leave out the routine variable just as the
  // command line does.
  EXPECT_EQ(testing::read_text(ipc() / "mcp.json").find("ZOR_ROUTINE_WORKFLOW"), std::string::npos);
}

// Three builds share one data folder, so their order matters: the flag is off first, then approval
// is "all", then the companion is gone.
TEST_F(StepTools, WithoutTheFlagOrTheCompanionStepsRunWithoutTools) {
  context.step_tools = false;
  auto plain = build(test::agent_step("claude", "Tidy the notes."), "button");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->tools);
  EXPECT_EQ(index_of(agent_args(*plain), "--mcp-config"), -1);
  // No earlier build in this test could have made the folder, so its absence shows that a step
  // without tools writes nothing there.
  EXPECT_FALSE(fs::exists(data / "workflow-tools"));

  context.step_tools = true;
  context.approval = "all";
  auto all = build(test::agent_step("claude", "Tidy the notes."), "button");
  ASSERT_TRUE(all && all->tools);
  EXPECT_EQ(index_of(agent_args(*all), "--allowedTools"), -1) << "approval all allows every tool";
  EXPECT_EQ(agent::read_ipc_owner(data, ipc())->approval, "all");

  fs::remove(companion);
  // Clears what the second build left behind; otherwise the last check would find that folder and
  // fail whatever the third build did.
  fs::remove_all(data / "workflow-tools");
  auto alone = build(test::agent_step("claude", "Tidy the notes."), "button");
  ASSERT_TRUE(alone);
  EXPECT_FALSE(alone->tools);
  EXPECT_FALSE(fs::exists(data / "workflow-tools"));
}

TEST_F(StepTools, AClaudeStepInTheMainCheckoutGetsTheEditGuardHook) {
  // The guard depends on the checkout and its branch, so the project becomes a real repository
  // with one empty commit on main. The identity is passed inline so that the commit needs no git
  // configuration on the machine.
  ASSERT_EQ(std::system(fmt::format("cd '{}' && git init -q -b main && git -c user.email=t@t -c user.name=t commit -q "
                                    "--allow-empty -m start",
                                    project.string())
                            .c_str()),
            0);
  auto built = build(test::agent_step("claude", "Tidy the notes."), "button");
  ASSERT_TRUE(built);
  Args args = agent_args(*built);
  const auto settings = index_of(args, "--settings");
  ASSERT_GE(settings, 0);
  EXPECT_EQ(args[settings + 1], git::claude_guard_settings(companion, project));
  // Also fails when there is no prompt at all: index_of then gives -1, which is below any settings
  // position.
  EXPECT_LT(settings, index_of(args, "-p")) << "before the prompt";
  const std::string& system_text = args[index_of(args, "--append-system-prompt") + 1];
  EXPECT_NE(system_text.find(" Do not change or commit code, MEMORY.md, or repository files directly in this "
                             "checkout"),
            std::string::npos)
      << "the guard sentence follows the preamble";

  // Same checkout, other engine: the guard settings must not reach codex.
  auto codex = build(test::agent_step("codex", "Tidy the notes."), "button");
  ASSERT_TRUE(codex);
  EXPECT_EQ(index_of(agent_args(*codex), "--settings"), -1) << "a claude option only";
}

TEST_F(StepTools, AStepInAWorktreeOnAWorkBranchIsGuardedThereAndOneOnAFeatureBranchIsNot) {
  // One repository with two worktrees beside it, on the branches brindlemor-work and feature, so
  // the two builds differ only in the checkout and its branch.
  ASSERT_EQ(std::system(fmt::format("cd '{0}' && git init -q -b main && git -c user.email=t@t -c user.name=t commit -q "
                                    "--allow-empty -m start && git worktree add -q '{1}/work' -b brindlemor-work && "
                                    "git worktree add -q '{1}/feature' -b feature",
                                    project.string(), dir.path().string())
                            .c_str()),
            0);
  context.project_folder = dir / "work";
  auto work = build(test::agent_step("claude", "Tidy the notes."), "button");
  ASSERT_TRUE(work);
  Args args = agent_args(*work);
  const auto settings = index_of(args, "--settings");
  ASSERT_GE(settings, 0) << "a work branch is guarded in any checkout";
  // The guard gets the worktree's resolved path, so the expected one is resolved too; a temp
  // folder reached through a symbolic link would differ otherwise.
  EXPECT_EQ(args[settings + 1], git::claude_guard_settings(companion, fs::canonical(dir / "work")));

  context.project_folder = dir / "feature";
  auto feature = build(test::agent_step("claude", "Tidy the notes."), "button");
  ASSERT_TRUE(feature);
  EXPECT_EQ(index_of(agent_args(*feature), "--settings"), -1);
}

TEST_F(StepTools, ClaudePatternsGoAfterTheAllowedToolsAlreadyThere) {
  testing::write_file(dir / "browser" / "brindlemor", "#!/bin/sh\n");
  // Filled by position: 4 is the workflow, 7 the run, and the last value is the approval. This
  // context names a browser program, so two servers are expected.
  StepMcpContext mcp{data, hub, project, companion, dir / "browser" / "brindlemor", "claude", "Nightly", 4, 7,
                     "button", std::nullopt, "tools"};
  auto made = write_step_mcp_config(mcp);
  ASSERT_TRUE(made);
  // The companion's pattern is already in the list and is not repeated. The browser's goes after
  // the last allowed tool and before "-p", so it still belongs to --allowedTools.
  Args args = add_step_mcp_args({"claude", "--allowedTools", "mcp__brindlemor__*", "Edit(./**)", "-p", "task"}, mcp,
                                *made);
  EXPECT_EQ(args, (Args{"claude", "--mcp-config", made->mcp_json.string(), "--allowedTools", "mcp__brindlemor__*",
                        "Edit(./**)", "mcp__brindlemor-browser__*", "-p", "task"}));
  EXPECT_NE(testing::read_text(made->mcp_json).find("\"brindlemor-browser\":{\"command\":"), std::string::npos);
  // With no list to extend, the option itself is added with both patterns, again ahead of "-p".
  Args bare = add_step_mcp_args({"claude", "-p", "task"}, mcp, *made);
  EXPECT_EQ(bare, (Args{"claude", "--mcp-config", made->mcp_json.string(), "--allowedTools", "mcp__brindlemor__*",
                        "mcp__brindlemor-browser__*", "-p", "task"}));
  // A program that is neither claude nor codex gets its arguments back unchanged.
  EXPECT_EQ(add_step_mcp_args({"agy", "-p", "task"}, mcp, *made), (Args{"agy", "-p", "task"}));

  // The argument follows from the program's file name, whatever its case or .exe ending. The first
  // name holds both "brindlemor" and "zor", and "zor" decides.
  for (const auto& [program, arg] : std::vector<std::pair<std::string, std::string>>{
           {"/opt/Brindlemor-ZOR.exe", "browser-mcp"}, {"/usr/bin/zor", "browser-mcp"}, {"/usr/bin/brindlemor", "--mcp"}})
    EXPECT_EQ(browser_mcp_arg(program), arg) << program;
}

}  // namespace
}  // namespace bm::mission
