// The questions the real agent tools (claude, codex from tests/support/agents) draw in
// the real terminal host, read as the asking flow reads them and answered with the keys
// their menus take; the model service is the shared stand-in.
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "agent/answer_typing.h"
#include "agent/approval_decay.h"
#include "agent/auto_answer.h"
#include "agent/codex_hooks.h"
#include "agent/cmdline.h"
#include "agent/session_command.h"
#include "agent/session_host.h"
#include "agent/session_screens.h"
#include "host_test_util.h"
#include "reliability/process.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "system/json.h"

namespace bm::agent {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::testing::ModelStandIn;
using bm::testing::read_text;
using bm::testing::write_file;

// Checks every 100 ms and once more after the deadline, so a condition that came true during the
// last sleep still counts. The condition runs at least once even with a limit of zero.
bool wait_for(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// Wraps the turns as one conversation, in the shape {\"conversations\":[{\"turns\":[...]}]}. The
// turns keep their order, so a tool call comes first and the closing words follow it.
Json script_of(std::vector<Json> turns) {
  Json conversation = Json::object();
  conversation["turns"] = Json(std::move(turns));
  Json out = Json::object();
  out["conversations"] = Json::array({conversation});
  return out;
}
// One turn in which the model asks for a tool. The name and the input fields must be those the
// tested program knows, and they differ: claude's Bash takes \"command\", codex's exec_command
// takes \"cmd\".
Json tool_call(std::string_view name, Json input) {
  Json turn = Json::object();
  turn["tool_use"] = Json::object();
  turn["tool_use"]["name"] = std::string(name);
  turn["tool_use"]["input"] = std::move(input);
  return turn;
}
// One turn of plain text. The tests look for these words on the screen as the sign that the turn
// has come to its end.
Json says(std::string_view text) {
  Json turn = Json::object();
  turn["text"] = std::string(text);
  return turn;
}

// Runs one real tool per test in a terminal host of its own, with a home folder inside the test's
// work folder. A test writes the tool's settings first, then calls start, waits for a question and
// answers it. Settings written after start could come too late, since the tool may already have
// read them.
class RealQuestions : public testing::SessionsTest {
 protected:
  RealQuestions() {
    fs::create_directories(home);
    // The project is made a git repository before any tool starts in it. The check is an EXPECT
    // because a fatal assertion cannot be used in a constructor.
    reliability::ChildCommand init{"git", {"init", "-q", "-b", "main"}, project, {}, {}};
    EXPECT_TRUE(reliability::wait_with_timeout(init, 30s, false));
  }
  // The tests all use the same session id, so what is held for this session's screen is dropped
  // before the next test starts a new one under that id.
  ~RealQuestions() override { forget_session_screen(id); }

  // Claude with onboarding done and the stand-in's key accepted; the folder trusted or not.
  void claude_home(bool trusted) {
    Json state = Json::object();
    state["hasCompletedOnboarding"] = true;
    state["theme"] = "dark";
    state["customApiKeyResponses"] = Json::parse(R"({"approved":["test"],"rejected":[]})");
    // Trust is stored per project path. Without this entry claude opens with its folder question,
    // which the first test wants and the others must not meet.
    if (trusted) state["projects"][project.string()]["hasTrustDialogAccepted"] = true;
    write_file(home / ".claude.json", state.dump());
  }
  void codex_home(const ModelStandIn& model) {
    // Sends codex to the model service of this test. env_key names the variable codex takes its
    // key from, and start sets that same variable.
    write_file(home / ".codex" / "config.toml",
               fmt::format("model = \"gpt-5\"\nmodel_provider = \"stand-in\"\n\n[model_providers.stand-in]\n"
                           "name = \"stand-in\"\nbase_url = \"{}/v1\"\nenv_key = \"CODEX_API_KEY\"\n"
                           "wire_api = \"responses\"\n",
                           model.base_url()));
  }
  // The tool in the session's terminal host, with nothing of this process's environment.
  void start(const ModelStandIn& model, std::string_view tool, std::vector<std::string> args) {
    // The order matters to env: -i empties the environment, the NAME=value pairs after it fill it
    // again, and the first word that is no such pair is the program, followed by its own
    // arguments.
    std::vector<std::string> command{"/usr/bin/env", "-i"};
    for (auto& pair : bm::testing::agent_cli_env(model, home)) command.push_back(pair);
    command.push_back("CODEX_HOME=" + (home / ".codex").string());
    command.push_back("CODEX_API_KEY=test");
    command.push_back(bm::testing::agent_cli(tool).string());
    command.insert(command.end(), args.begin(), args.end());
    fs::path folder = data / "sessions" / id;
    fs::create_directories(folder);
    auto spawned = spawn_session_host(testing::zor_program(), folder / "sock", project, 100, 32, command, {});
    ASSERT_TRUE(spawned) << spawned.error();
    // A question is read from the screen only while the activity says asking, so this is set by
    // hand for the menus that come up before any hook has run.
    write_file(folder / "ipc" / "activity", "asking");
  }
  // The screen as one text, for searches and failure messages. A screen that cannot be read gives
  // an empty string.
  std::string screen() {
    std::string out;
    for (const auto& line : session_screen_lines(data.path(), id, 40).value_or(std::vector<std::string>{}))
      out += line + "\n";
    return out;
  }
  // The question the session shows once its text holds `text`.
  std::optional<ScreenQuestion> question_showing(std::string_view text) {
    // Each poll replaces the question, so the caller gets the latest reading, and its screen_text
    // is what type_answer is given later. The wait is long because a real program has to start and
    // draw first.
    std::optional<ScreenQuestion> found;
    wait_for(60s, [&] {
      found = current_question(data.path(), id);
      return found && found->text.find(text) != std::string::npos;
    });
    return found;
  }
  // The labels in menu order, so a comparison also fixes which number each answer has.
  std::vector<std::string> labels(const ScreenQuestion& q) {
    std::vector<std::string> out;
    for (const auto& o : q.options) out.push_back(o.label);
    return out;
  }

  // Names the session folder under data/sessions, and is the key by which the screen is read and
  // the answer typed.
  std::string id = "real";
  fs::path home = work / "home";
};

TEST_F(RealQuestions, ClaudesFolderTrustMenuWithoutNumbersIsAnsweredWithTheArrowKeys) {
  // The tool's trust question comes before any talk with the model, so one short turn is script
  // enough.
  ModelStandIn model(script_of({says("Hello.")}));
  claude_home(false);
  start(model, "claude", {});
  auto question = question_showing("Trust this folder?");
  ASSERT_TRUE(question) << screen();
  EXPECT_TRUE(question->trust_prompt);
  EXPECT_TRUE(question->arrow_menu);
  // The refusal stands first and choices count from 1, so agreeing is choice 2. Picking the first
  // entry would close claude.
  EXPECT_EQ(labels(*question), (std::vector<std::string>{"No, exit", "Yes, I trust this folder"}));
  // An unwatched agent is not sent away by the refusal listed first.
  EXPECT_EQ(auto_answer_for(*question), QuestionAnswer::choice(2));

  // The last argument is true, as in the permission test where the answer is counted. The missing
  // approvals.json at the end is therefore due to the kind of question and not to this call.
  auto typed = type_answer(data.path(), id, question->screen_text, QuestionAnswer::choice(2), true);
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(*typed, TypeOutcome::Sent);
  // Sent only says that the keys went out. The proof that the right entry was chosen is claude's
  // own state file, which must now trust this project. A file caught half written does not parse
  // and counts as not yet.
  ASSERT_TRUE(wait_for(30s, [&] {
    auto state = parse_json(read_text(home / ".claude.json"));
    return state && state->is_object() && state->contains("projects") &&
           (*state)["projects"].contains(project.string()) &&
           (*state)["projects"][project.string()].value("hasTrustDialogAccepted", false);
  })) << screen() << read_text(home / ".claude.json");
  EXPECT_TRUE(wait_for(20s, [&] { return screen().find("Trust this folder?") == std::string::npos; })) << screen();
  // A trust question has no approval key: nothing was counted.
  EXPECT_FALSE(fs::exists(data / "approvals.json"));
}

TEST_F(RealQuestions, ClaudesBypassWarningIsReadAndPassed) {
  ModelStandIn model(script_of({says("Hello.")}));
  // The folder is trusted already, so the bypass warning is the first question to appear.
  claude_home(true);
  start(model, "claude", {"--dangerously-skip-permissions"});
  auto question = question_showing("Bypass Permissions mode");
  ASSERT_TRUE(question) << screen();
  // The warning has the same two-entry shape as the folder question, with the refusal first, yet
  // it must not be taken for one.
  EXPECT_FALSE(question->trust_prompt);
  EXPECT_EQ(labels(*question), (std::vector<std::string>{"No, exit", "Yes, I accept"}));
  auto answer = auto_answer_for(*question);
  ASSERT_EQ(answer, QuestionAnswer::choice(2));
  // Types the very answer the automatic choice gave, so the test covers the whole way from reading
  // the menu to the keys.
  auto typed = type_answer(data.path(), id, question->screen_text, *answer, false);
  ASSERT_TRUE(typed && *typed == TypeOutcome::Sent) << (typed ? "" : typed.error());
  // Claude shows this line only once it runs in that mode, so the warning was accepted and not
  // merely closed.
  EXPECT_TRUE(wait_for(30s, [&] { return screen().find("bypass permissions on") != std::string::npos; })) << screen();
}

TEST_F(RealQuestions, ClaudesPermissionPromptIsAnsweredByNumberAndCounted) {
  Json input = Json::object();
  input["command"] = "touch made.txt";
  input["description"] = "Make the file";
  // The first turn asks for the command and the second is the reply once the command has run, so
  // \"Made it.\" can appear only after the permission was given.
  ModelStandIn model(script_of({tool_call("Bash", input), says("Made it.")}));
  claude_home(true);
  // The command line a session in approval "ask" gives claude: left to itself claude
  // would approve the command without asking.
  auto argv = interactive_agent_argv("claude", "make the file", "ask", std::nullopt, {});
  ASSERT_TRUE(argv);
  // The first entry of argv is the program name. It is left out because start puts the path of the
  // real tool there itself.
  start(model, "claude", std::vector<std::string>(argv->begin() + 1, argv->end()));
  auto question = question_showing("Do you want to proceed?");
  ASSERT_TRUE(question) << screen();
  // The command is taken from the box on the screen, exactly as the model sent it, and the
  // approval key below is built from it.
  EXPECT_EQ(question->command, "touch made.txt");
  EXPECT_TRUE(question->yes_no);
  EXPECT_FALSE(question->arrow_menu);
  ASSERT_GE(question->options.size(), 3u);
  EXPECT_EQ(question->options.front().label, "Yes");
  // The key keeps the program and drops its arguments, so touch made.txt and touch other.txt would
  // count towards the same approval.
  EXPECT_EQ(approval_key(*question), "run: touch");
  EXPECT_FALSE(risk_reason(*question));

  auto typed = type_answer(data.path(), id, question->screen_text, QuestionAnswer::choice(1), true);
  ASSERT_TRUE(typed && *typed == TypeOutcome::Sent) << (typed ? "" : typed.error());
  // The file appears only if claude really ran the command, which shows that the typed number
  // reached the menu.
  EXPECT_TRUE(wait_for(30s, [&] { return fs::exists(project / "made.txt"); })) << screen();
  // One yes gives this key a streak of 1, and no standing rule follows from a single approval.
  EXPECT_EQ(read_text(data / "approvals.json"), R"({"streaks":[["run: touch",1]],"rules":[]})");
  EXPECT_TRUE(wait_for(30s, [&] { return screen().find("Made it.") != std::string::npos; })) << screen();
}

TEST_F(RealQuestions, CodexsTrustMenuTakesItsNumberAndEnterAndItsCommandPromptTheNumber) {
  Json input = Json::object();
  input["cmd"] = "touch made.txt";
  // Asking to run outside the sandbox is what makes codex stop for permission under on-request. A
  // command it could run inside the sandbox might go ahead without a question.
  input["sandbox_permissions"] = "require_escalated";
  input["justification"] = "Make the file?";
  ModelStandIn model(script_of({tool_call("exec_command", input), says("Codex done.")}));
  codex_home(model);
  start(model, "codex", {"-a", "on-request", "make the file"});
  auto trust = question_showing("Trust this folder?");
  ASSERT_TRUE(trust) << screen();
  EXPECT_TRUE(trust->trust_prompt);
  // Here agreeing stands first, the reverse of claude's menu, so the automatic answer is choice 1.
  // It has to follow the labels and not a fixed position.
  EXPECT_EQ(labels(*trust), (std::vector<std::string>{"Trust and continue", "Back to Agent Command Center"}));
  EXPECT_EQ(auto_answer_for(*trust), QuestionAnswer::choice(1));
  auto typed = type_answer(data.path(), id, trust->screen_text, QuestionAnswer::choice(1), false);
  ASSERT_TRUE(typed && *typed == TypeOutcome::Sent) << (typed ? "" : typed.error());

  // The second question of the same session. Waiting for its own text keeps the trust menu, which
  // may still be on the screen for a moment, from being taken for it.
  auto command = question_showing("Would you like to run the following command?");
  ASSERT_TRUE(command) << screen();
  EXPECT_TRUE(command->yes_no);
  ASSERT_EQ(command->options.size(), 3u);
  // The key hint in brackets stays part of the label, which is kept as codex draws it.
  EXPECT_EQ(command->options[2].label, "No, and tell Codex what to do differently (esc)");
  typed = type_answer(data.path(), id, command->screen_text, QuestionAnswer::choice(1), true);
  ASSERT_TRUE(typed && *typed == TypeOutcome::Sent) << (typed ? "" : typed.error());
  EXPECT_TRUE(wait_for(30s, [&] { return fs::exists(project / "made.txt"); })) << screen();
}

// The status hooks given on codex's command line keep the session's activity file and
// its first hook input: working on the prompt, asking at the command question, finished
// at the end of the turn. (The test starts at asking, as the desktop reads the trust menu.)
TEST_F(RealQuestions, CodexsStatusHooksFollowItsTurnInTheActivityFile) {
  Json input = Json::object();
  input["cmd"] = "touch hooked.txt";
  input["sandbox_permissions"] = "require_escalated";
  input["justification"] = "Make the file?";
  ModelStandIn model(script_of({tool_call("exec_command", input), says("Codex done.")}));
  codex_home(model);
  // The same folder start writes the activity to, so the hooks overwrite the asking that was set
  // by hand.
  const fs::path ipc = data / "sessions" / id / "ipc";
  // The hooks travel as command line overrides and go before the prompt, which has to stay the
  // last argument.
  std::vector<std::string> args = codex_override_args(codex_hook_overrides(ipc, std::nullopt));
  for (const char* rest : {"-a", "on-request", "make the hooked file"}) args.emplace_back(rest);
  start(model, "codex", args);
  // Reads the file anew at each call, so the waits below see what the hooks have written since.
  auto activity = [&] { return read_text(ipc / "activity"); };

  auto trust = question_showing("Trust this folder?");
  ASSERT_TRUE(trust) << screen();
  auto typed = type_answer(data.path(), id, trust->screen_text, QuestionAnswer::choice(1), false);
  ASSERT_TRUE(typed && *typed == TypeOutcome::Sent) << (typed ? "" : typed.error());
  // The prompt hook saves its input and then turns the activity to working, so the
  // question below is read only because the permission hook wrote asking again.
  ASSERT_TRUE(wait_for(60s, [&] { return fs::exists(ipc / "codex-session.json"); })) << screen();
  // Holds the input of the prompt hook, so it must contain the prompt given on the command line.
  const std::string first = read_text(ipc / "codex-session.json");
  EXPECT_NE(first.find("make the hooked file"), std::string::npos) << first;
  auto command = question_showing("Would you like to run the following command?");
  ASSERT_TRUE(command) << activity() << "\n" << screen();
  // The file went from asking to working and back, so this value comes from the permission hook
  // and is not the one start wrote.
  EXPECT_EQ(activity(), "asking");

  typed = type_answer(data.path(), id, command->screen_text, QuestionAnswer::choice(1), true);
  ASSERT_TRUE(typed && *typed == TypeOutcome::Sent) << (typed ? "" : typed.error());
  EXPECT_TRUE(wait_for(30s, [&] { return fs::exists(project / "hooked.txt"); })) << screen();
  // The activity turns to finished only at the end of the turn, some time after the file is made,
  // so it gets a wait of its own.
  EXPECT_TRUE(wait_for(30s, [&] { return activity() == "finished"; })) << activity() << "\n" << screen();
  EXPECT_NE(screen().find("Codex done."), std::string::npos);
}

}  // namespace
}  // namespace bm::agent
