// The real agent command-line tools (claude, codex), started with the command line and
// hook settings a session of ours gives them and the built companion behind them,
// against the model services' stand-in. The stand-in's script plays the model; what claude sent back
// shows what reached the model.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "agent/cmdline.h"
#include "agent/inbox.h"
#include "agent/mcp_config.h"
#include "agent/mcp_servers.h"
#include "agent/session_hooks.h"
#include "agent/session_ipc.h"
#include "git/hook_files.h"
#include "git/protected_checkouts.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using bm::testing::find_tool_result;
using bm::testing::ModelStandIn;
using bm::testing::read_text;
using bm::testing::write_file;

void git(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "user.name=t", "-c", "user.email=t@e"});
  reliability::ChildCommand command{"git", args, dir, {}, {}};
  auto out = reliability::wait_with_timeout(command, std::chrono::seconds(30), false);
  ASSERT_TRUE(out && out->success) << (out ? out->stderr_bytes : out.error());
}

// The pieces of the stand-in's script (see tests/support/fake_model).
Json script(std::vector<Json> conversations) {
  Json out = Json::object();
  out["conversations"] = Json(std::move(conversations));
  return out;
}
Json conversation(std::vector<Json> turns, std::string_view match = {}) {
  Json out = Json::object();
  if (!match.empty()) out["match"] = std::string(match);
  out["turns"] = Json(std::move(turns));
  return out;
}
Json says(std::string_view text) {
  Json out = Json::object();
  out["text"] = std::string(text);
  return out;
}
Json calls(std::string_view id, std::string_view tool, Json input, std::string_view text = {}) {
  Json out = Json::object();
  if (!text.empty()) out["text"] = std::string(text);
  out["tool_use"] = Json::object();
  out["tool_use"]["id"] = std::string(id);
  out["tool_use"]["name"] = std::string(tool);
  out["tool_use"]["input"] = std::move(input);
  return out;
}
Json bash(std::string_view id, std::string_view command) {
  Json input = Json::object();
  input["command"] = std::string(command);
  input["description"] = "step";
  return calls(id, "Bash", std::move(input));
}

// A session folder with the hooks and MCP configuration a session start writes, a home
// for claude, and a project checkout on main with one tracked file.
class RealAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(temp.path());
    home = root / "home";
    session = root / "session";
    ipc = session / "ipc";
    project = root / "project";
    fs::create_directories(home);
    fs::create_directories(ipc);
    fs::create_directories(project);
    git(project, {"init", "-q", "-b", "main"});
    write_file(project / "tracked.txt", "original\n");
    write_file(project / ".gitignore", "build/\n*.log\n");
    git(project, {"add", "."});
    git(project, {"commit", "-q", "-m", "start"});
    zor = testing::zor_program();
    ASSERT_TRUE(agent::write_session_hooks(zor, session, "claude"));
    write_file(session / "mcp.json", agent::base_mcp_config(zor, ipc, "claude").dump(2));
  }

  Json hooks() { return *parse_json(read_text(session / "hooks.json")); }
  void set_hooks(const Json& document) { write_file(session / "hooks.json", document.dump(2)); }

  // One `claude -p` run on the session's own command line, to its end; its JSON result
  // (with "is_error" true for a failed turn).
  Json run_claude(const ModelStandIn& model, std::string_view request) {
    agent::ToolContext context{(session / "mcp.json").string(), zor.string(), ipc.string()};
    auto argv = agent::interactive_agent_argv("claude", request, "all", context, {});
    EXPECT_TRUE(argv);
    if (!argv) return {};
    std::vector<std::string> args{"-p", "--output-format", "json"};
    args.insert(args.end(), argv->begin() + 1, argv->end());
    reliability::ChildCommand command{bm::testing::agent_cli("claude").string(), args, project, {}, {}};
    command.base_env = bm::testing::agent_cli_env(model, home);
    auto out = reliability::wait_with_timeout(command, std::chrono::seconds(180), true);
    EXPECT_TRUE(out && out->code) << (out ? out->stdout_bytes + out->stderr_bytes : out.error());
    if (!out) return {};
    auto result = parse_json(out->stdout_bytes);
    EXPECT_TRUE(result && result->is_object()) << out->stdout_bytes << out->stderr_bytes;
    return result ? *result : Json();
  }

  // One `codex exec` run on the overrides of the session's own command line, to its end;
  // its standard output.
  std::string run_codex(const ModelStandIn& model, std::string_view request) {
    agent::ToolContext context{(session / "mcp.json").string(), zor.string(), ipc.string()};
    auto argv = agent::interactive_agent_argv("codex", request, "all", context, {});
    EXPECT_TRUE(argv);
    if (!argv) return {};
    std::vector<std::string> args{"exec", "--skip-git-repo-check"};
    args.insert(args.end(), argv->begin() + 1, argv->end());
    // The stand-in as codex's model provider, over plain HTTP.
    fs::path codex_home = home / ".codex";
    write_file(codex_home / "config.toml",
               fmt::format("model = \"gpt-5\"\nmodel_provider = \"stand-in\"\n\n[model_providers.stand-in]\n"
                           "name = \"stand-in\"\nbase_url = \"{}/v1\"\nenv_key = \"CODEX_API_KEY\"\n"
                           "wire_api = \"responses\"\n",
                           model.base_url()));
    reliability::ChildCommand command{bm::testing::agent_cli("codex").string(), args, project, {}, {}};
    command.base_env = bm::testing::agent_cli_env(model, home);
    command.base_env->push_back("CODEX_HOME=" + codex_home.string());
    command.base_env->push_back("CODEX_API_KEY=test");
    auto out = reliability::wait_with_timeout(command, std::chrono::seconds(180), true);
    EXPECT_TRUE(out && out->success) << (out ? out->stdout_bytes + out->stderr_bytes : out.error());
    return out ? out->stdout_bytes : std::string();
  }

  bm::testing::TempDir temp{"bm-agent"};
  fs::path root, home, session, ipc, project, zor;
};

TEST_F(RealAgent, ClaudeActivityHooksFollowTheTurnAndAStoppedSubAgentIsTurnedBack) {
  // The user stops the sub-agent as soon as it appears: its id goes into the list the
  // desktop keeps, before it calls any tool.
  std::string list = git::shell_quote((ipc / "stopped-agents").string());
  Json user_settings = Json::object();
  user_settings["hooks"]["SubagentStart"] = agent::command_hook_entry(
      "grep -o '\"agent_id\": *\"[^\"]*\"' | sed 's/.*\"\\([^\"]*\\)\"$/\\1/' >> " + list);
  write_file(home / ".claude/settings.json", user_settings.dump(2));
  Json helper = Json::object();
  helper["description"] = "write a file";
  helper["prompt"] = "HELPER TASK: write sub.txt";
  helper["subagent_type"] = "general-purpose";
  helper["run_in_background"] = false;
  ModelStandIn model(script({
      conversation({bash("toolu_sub", "echo sub > sub.txt"), says("Helper done.")}, "HELPER TASK"),
      conversation({calls("toolu_agent", "Agent", helper, "Handing this to a helper."),
                    bash("toolu_main", "cat " + git::shell_quote(ipc.string()) + "/activity; echo main > main.txt"),
                    says("All done.")}),
  }));

  Json result = run_claude(model, "Write the files.");
  EXPECT_EQ(result.value("result", ""), "All done.") << result.dump();
  EXPECT_EQ(result.value("is_error", true), false) << result.dump();

  std::string stopped = read_text(ipc / "stopped-agents");
  ASSERT_FALSE(stopped.empty()) << "the sub-agent started";
  auto turns = model.turns();
  auto refused = find_tool_result(turns, "toolu_sub");
  ASSERT_TRUE(refused) << bm::testing::all_text(turns);
  EXPECT_TRUE(refused->is_error);
  EXPECT_NE(refused->text.find("Stopped by the user. Stop working and return now."), std::string::npos)
      << refused->text;
  EXPECT_FALSE(fs::exists(project / "sub.txt")) << "the stopped sub-agent's command ran";

  // The main agent is never stopped; it saw its own turn as working, and the turn's
  // end left the session finished.
  auto main_result = find_tool_result(turns, "toolu_main");
  ASSERT_TRUE(main_result);
  EXPECT_FALSE(main_result->is_error) << main_result->text;
  EXPECT_NE(main_result->text.find("working"), std::string::npos) << main_result->text;
  EXPECT_EQ(read_text(project / "main.txt"), "main\n");
  EXPECT_EQ(read_text(ipc / "activity"), "finished");
  EXPECT_FALSE(fs::exists(ipc / "failure.json"));
}

// The number of times `needle` occurs in `text`.
std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

TEST_F(RealAgent, ClaudeInboxMessagesReachTheAgentOnceThroughEachOfItsHooks) {
  // One message waits before the turn; two more arrive while the model thinks: one
  // before a tool call ends, one as the model finishes. A second session folder holds
  // them queued until then.
  fs::path later = root / "later";
  ASSERT_EQ(agent::queue_inbox_message(session, 1, "Waiting before the start."), true);
  ASSERT_EQ(agent::queue_inbox_message(later, 2, "Arrived during the tool call."), true);
  ASSERT_EQ(agent::queue_inbox_message(later, 3, "Arrived at the turn's end."), true);
  auto arrival = [&](std::uint64_t stamp, std::string_view text) {
    std::string name = fmt::format("{}-{}.txt", stamp, agent::inbox_hash(text));
    Json move = Json::object();
    move["from"] = (agent::inbox_dir(later) / name).string();
    move["to"] = (agent::inbox_dir(session) / name).string();
    return move;
  };
  Json step = bash("toolu_step", "echo step");
  step["move"] = arrival(2, "Arrived during the tool call.");
  Json finishing = says("Finished.");
  finishing["move"] = arrival(3, "Arrived at the turn's end.");
  ModelStandIn model(script({conversation({step, finishing, says("Done with all three.")})}));

  Json result = run_claude(model, "Work on the task.");
  EXPECT_EQ(result.value("result", ""), "Done with all three.") << result.dump();
  EXPECT_FALSE(agent::inbox_has_messages(session));

  auto turns = model.turns();
  ASSERT_EQ(turns.size(), 3u) << bm::testing::all_text(turns);
  auto conversation_text = [&](std::size_t turn) { return bm::testing::all_text(turns[turn]["messages"]); };
  std::string first = conversation_text(0);
  EXPECT_EQ(count_of(first, "New Brindlemor message while you work:\n\nWaiting before the start."), 1u) << first;
  // The tool's hook hands the second message over right after the tool's result.
  std::string second = conversation_text(1);
  EXPECT_EQ(count_of(second, "New Brindlemor message while you work:\n\nArrived during the tool call."), 1u) << second;
  EXPECT_EQ(count_of(second, "Arrived at the turn's end."), 0u);
  // The turn's end is held back for the third, and the model answers it; the earlier
  // two are not handed over again.
  std::string last = conversation_text(2);
  EXPECT_EQ(count_of(last, "Waiting before the start."), 1u) << last;
  EXPECT_EQ(count_of(last, "Arrived during the tool call."), 1u) << last;
  EXPECT_EQ(count_of(last, "Stop hook feedback:\nNew Brindlemor message while you work:\n\nArrived at the turn's end."), 1u)
      << last;
  std::string log = read_text(home / ".brindlemor/logs/brindlemor.log");
  for (std::string_view line : {"message 1 delivered to session session by its UserPromptSubmit hook",
                                "message 2 delivered to session session by its PostToolUse hook",
                                "message 3 delivered to session session by its Stop hook"})
    EXPECT_EQ(count_of(log, line), 1u) << line << " in " << log;
  EXPECT_EQ(read_text(ipc / "activity"), "finished");
}

TEST_F(RealAgent, ClaudeFailedTurnLeavesItsFailureForTheDesktop) {
  Json refusal = Json::object();
  refusal["error"] = *parse_json(
      R"({"status":400,"type":"invalid_request_error","message":"prompt is too long: 300000 tokens > 200000 maximum"})");
  ModelStandIn model(script({conversation({refusal})}));
  Json result = run_claude(model, "Do something big.");
  EXPECT_EQ(result.value("is_error", false), true) << result.dump();
  EXPECT_EQ(read_text(ipc / "activity"), "finished");
  std::string failure = read_text(ipc / "failure.json");
  auto record = parse_json(failure);
  ASSERT_TRUE(record && record->is_object()) << failure;
  EXPECT_EQ(record->value("hook_event_name", ""), "StopFailure") << failure;
  EXPECT_NE(failure.find("prompt is too long"), std::string::npos) << failure;
}

TEST_F(RealAgent, ClaudeGuardEditKeepsAProtectedCheckoutUnchangedAndTellsTheModelWhy) {
  ASSERT_TRUE(git::must_hand_changes_to_missions(project, std::nullopt));
  // The guard's entries as its callers write them: the companion with the checkout's
  // folder, before edits and shell commands and after shell commands.
  Json document = hooks();
  std::string command = git::shell_quote(zor.string()) + " guard-edit " + git::shell_quote(project.string());
  auto group = [&](std::string_view matcher) {
    Json out = Json::object();
    out["matcher"] = std::string(matcher);
    out["hooks"] = agent::command_hook_entry(command)[0]["hooks"];
    return out;
  };
  document["hooks"]["PreToolUse"].push_back(group("Edit|Write|MultiEdit|NotebookEdit|Bash"));
  document["hooks"]["PostToolUse"].push_back(group("(^|[.:])(Bash|shell|exec_command|local_shell|shell_command|exec)$"));
  set_hooks(document);

  std::string tracked = (project / "tracked.txt").string();
  Json read_input = Json::object();
  read_input["file_path"] = tracked;
  Json edit_input = read_input;
  edit_input["old_string"] = "original";
  edit_input["new_string"] = "changed";
  ModelStandIn model(script({conversation({
      calls("toolu_read", "Read", read_input),
      calls("toolu_edit", "Edit", edit_input),
      bash("toolu_shell", "echo x > tracked.txt"),
      // A write the guard cannot see in the command line is put back after it.
      bash("toolu_hidden", "perl -e 'open(my $f, \">\", \"tracked.txt\"); print $f \"hidden\\n\"'; cat tracked.txt"),
      bash("toolu_ignored", "mkdir -p build && echo out > build/out.txt && cat tracked.txt"),
      says("Finished."),
  })}));

  Json result = run_claude(model, "Change the tracked file.");
  EXPECT_EQ(result.value("result", ""), "Finished.") << result.dump();
  EXPECT_EQ(read_text(project / "tracked.txt"), "original\n");

  auto turns = model.turns();
  auto read = find_tool_result(turns, "toolu_read");
  ASSERT_TRUE(read) << "reading is not refused";
  EXPECT_NE(read->text.find("original"), std::string::npos) << read->text;
  auto edit = find_tool_result(turns, "toolu_edit");
  ASSERT_TRUE(edit);
  EXPECT_NE(edit->text.find("Brindlemor refused this edit: this checkout is reserved for integrating missions"),
            std::string::npos)
      << edit->text;
  auto shell = find_tool_result(turns, "toolu_shell");
  ASSERT_TRUE(shell);
  EXPECT_NE(shell->text.find("Brindlemor refused this shell command: it writes into a checkout reserved for "
                             "integrating missions"),
            std::string::npos)
      << shell->text;
  auto hidden = find_tool_result(turns, "toolu_hidden");
  ASSERT_TRUE(hidden);
  EXPECT_NE(hidden->text.find("hidden"), std::string::npos) << "the command ran: " << hidden->text;
  std::string after_hidden = bm::testing::all_text(turns.back());
  EXPECT_NE(after_hidden.find("Brindlemor put back what this command changed in a checkout reserved for integrating "
                              "missions (tracked.txt)"),
            std::string::npos)
      << after_hidden;
  // Writes to what git ignores still run, and so do reads.
  auto ignored = find_tool_result(turns, "toolu_ignored");
  ASSERT_TRUE(ignored);
  EXPECT_FALSE(ignored->is_error) << ignored->text;
  EXPECT_NE(ignored->text.find("original"), std::string::npos) << ignored->text;
  EXPECT_EQ(read_text(project / "build/out.txt"), "out\n");
}

TEST_F(RealAgent, CodexRunsACommandWithOurMcpServerOffered) {
  Json command = Json::object();
  command["cmd"] = "echo from codex > codex.txt && echo ran";
  ModelStandIn model(script({conversation({calls("call_shell", "exec_command", command), says("Codex done.")})}));

  std::string out = run_codex(model, "Write codex.txt.");
  EXPECT_NE(out.find("Codex done."), std::string::npos) << out;
  EXPECT_EQ(read_text(project / "codex.txt"), "from codex\n");
  auto turns = model.turns();
  ASSERT_GE(turns.size(), 2u);
  auto result = find_tool_result(turns, "call_shell");
  ASSERT_TRUE(result) << bm::testing::all_text(turns.back()["input"]);
  EXPECT_NE(result->text.find("ran"), std::string::npos) << result->text;
  // The companion's MCP server, named by the command line's overrides, reached the model.
  std::string tools = bm::testing::all_text(turns[0]["tools"]);
  EXPECT_NE(tools.find("issue_list"), std::string::npos) << tools;
}

// Codex hands its MCP servers only the variables its settings name: a session whose data
// folder is not the default one still reaches its hub through the companion.
TEST_F(RealAgent, CodexsProjectToolsReachTheHubOfACustomDataFolder) {
  fs::path data = root / "custom-data";
  bm::testing::ScopedEnv custom("BRINDLEMOR_HOME", data.c_str());
  fs::path hub = hub::hub_folder_name(project, data, "");
  ASSERT_TRUE(hub::create_hub_folder(hub, project));
  auto issue = hub::create_issue(hub, "Polish the landing page", "", "ada");
  ASSERT_TRUE(issue) << issue.error();
  ASSERT_TRUE(agent::write_ipc_registration(
      data, ipc, Json{{"directory", hub.string()}, {"author", "codex-1"}, {"project", project.string()}}));

  Json call = calls("call_issues", "issue_list", Json::object());
  call["tool_use"]["namespace"] = "mcp__brindlemor";
  ModelStandIn model(script({conversation({call, says("Listed.")})}));
  std::string out = run_codex(model, "List the issues.");
  EXPECT_NE(out.find("Listed."), std::string::npos) << out;
  auto result = find_tool_result(model.turns(), "call_issues");
  ASSERT_TRUE(result) << out;
  EXPECT_NE(result->text.find("Polish the landing page"), std::string::npos) << result->text;
  EXPECT_EQ(result->text.find("only work"), std::string::npos) << result->text;
}

// A server the user added to the registry, a real one from the test tools' lock: it is
// checked and probed, and both tools get it in their session's configuration and use it.
TEST_F(RealAgent, ARegisteredLocalServerIsProbedAndUsedByBothTools) {
  fs::path data = home / ".brindlemor";
  bm::testing::ScopedEnv custom("BRINDLEMOR_HOME", data.c_str());
  agent::McpServer files;
  files.name = "files";
  files.command = bm::testing::agent_cli("mcp-server-filesystem").string();
  files.args = {project.string()};
  ASSERT_EQ(agent::check_new_server(files, {}), std::nullopt);
  ASSERT_TRUE(agent::write_mcp_servers(data, {files}));
  auto status = agent::probe_mcp_server(agent::read_mcp_servers(data).at(0), std::chrono::seconds(30));
  ASSERT_TRUE(std::holds_alternative<agent::Connected>(status)) << agent::probe_status_text(status);
  EXPECT_EQ(std::get<agent::Connected>(status).server, "secure-filesystem-server 0.2.0");
  // A second entry under the same name is refused.
  auto again = agent::check_new_server(files, agent::read_mcp_servers(data));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, agent::McpServerProblem::Kind::taken);

  write_file(session / "mcp.json", agent::session_mcp_config(data, zor, ipc, "claude").dump(2));
  Json read = Json::object();
  read["path"] = (project / "tracked.txt").string();
  {
    ModelStandIn model(script({conversation({calls("toolu_files", "mcp__files__read_text_file", read), says("Read.")})}));
    Json result = run_claude(model, "Read the tracked file.");
    EXPECT_EQ(result.value("result", ""), "Read.") << result.dump();
    auto answer = find_tool_result(model.turns(), "toolu_files");
    ASSERT_TRUE(answer) << bm::testing::all_text(model.turns());
    EXPECT_FALSE(answer->is_error) << answer->text;
    EXPECT_NE(answer->text.find("original"), std::string::npos) << answer->text;
  }
  {
    Json call = calls("call_files", "read_text_file", read);
    call["tool_use"]["namespace"] = "mcp__files";
    ModelStandIn model(script({conversation({call, says("Read.")})}));
    std::string out = run_codex(model, "Read the tracked file.");
    EXPECT_NE(out.find("Read."), std::string::npos) << out;
    auto answer = find_tool_result(model.turns(), "call_files");
    ASSERT_TRUE(answer) << out;
    EXPECT_NE(answer->text.find("original"), std::string::npos) << answer->text;
  }
}

}  // namespace
}  // namespace bm::mcp
