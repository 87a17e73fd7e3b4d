// The screens the real agent tools (claude, codex from tests/support/agents) draw in the
// real terminal host, taken while they run with the session's own hooks and the real
// companion as their MCP server, against the shared model stand-in: the question reader
// finds exactly the questions on them, with the right choices and approval keys, and
// nothing on an idle, working, composer, sign-in or error screen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "agent/answer_typing.h"
#include "agent/approval_decay.h"
#include "agent/auto_answer.h"
#include "agent/cmdline.h"
#include "agent/codex_hooks.h"
#include "agent/mcp_config.h"
#include "agent/screen_question.h"
#include "agent/session_command.h"
#include "agent/session_hooks.h"
#include "agent/session_host.h"
#include "agent/session_screens.h"
#include "agent/session_start.h"
#include "host_test_util.h"
#include "hub/hub_folders.h"
#include "hub/mission_save.h"
#include "mission/hub_context.h"
#include "mission/watchdog/goal_watchdog.h"
#include "reliability/process.h"
#include "support/env.h"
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
using testing::LogWatch;

// Checks every 100 ms, and once more after the deadline, so a condition that turns true during the
// last sleep still counts. Some callers do work inside `done`, such as a background pass, so it
// has to be fit to run over and over.
bool wait_for(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// Wraps the turns as one conversation, {"conversations": [{"turns": [...]}]}. The order of the
// turns is the order in which the tests expect the screens.
Json script_of(std::vector<Json> turns) {
  Json conversation = Json::object();
  conversation["turns"] = Json(std::move(turns));
  Json out = Json::object();
  out["conversations"] = Json::array({conversation});
  return out;
}
// Gives {"tool_use": {"name": ..., "input": ...}}, with "namespace" left out when `ns` is empty.
// The claude tests put the MCP server into the name itself (mcp__brindlemor__mission_define),
// while the codex test passes mission_define with mcp__brindlemor as the namespace.
Json tool_call(std::string_view name, Json input, std::string_view ns = "") {
  Json turn = Json::object();
  turn["tool_use"] = Json::object();
  turn["tool_use"]["name"] = std::string(name);
  turn["tool_use"]["input"] = std::move(input);
  if (!ns.empty()) turn["tool_use"]["namespace"] = std::string(ns);
  return turn;
}
// A plain reply. It closes each script, so its text on the screen shows that the turn got past all
// the tool calls before it.
Json says(std::string_view text) {
  Json turn = Json::object();
  turn["text"] = std::string(text);
  return turn;
}

// Holds one session at a time. A test writes the tool's home, starts the tool, waits for a text
// with when_showing, checks the question that was read and types an answer, which lets the tool go
// on to the next scripted turn. The helpers find the session through `id`, so they act on
// whichever session it names at that moment.
class RealScreens : public testing::SessionsTest {
 protected:
  RealScreens() {
    fs::create_directories(home);
    reliability::ChildCommand init{"git", {"init", "-q", "-b", "main"}, project, {}, {}};
    EXPECT_TRUE(reliability::wait_with_timeout(init, 30s, false));
  }
  // Ends only the session that `id` names now. A test that runs several sessions has to end the
  // earlier ones itself.
  ~RealScreens() override {
    forget_session_screen(id);
    if (auto pid = live_host_pid(folder(id) / "sock")) ::kill(*pid, SIGTERM);
  }

  // With `trusted` false claude opens on its folder-trust menu, which must be answered before
  // anything else. With `keyed` false the stored approval of the API key is left out, as the
  // signed-out test needs.
  void claude_home(bool trusted, bool keyed = true) {
    Json state = Json::object();
    state["hasCompletedOnboarding"] = true;
    state["theme"] = "dark";
    if (keyed) state["customApiKeyResponses"] = Json::parse(R"({"approved":["test"],"rejected":[]})");
    if (trusted) state["projects"][project.string()]["hasTrustDialogAccepted"] = true;
    write_file(home / ".claude.json", state.dump());
  }
  void codex_home(const ModelStandIn& model, bool trusted) {
    std::string settings = fmt::format(
        "model = \"gpt-5\"\nmodel_provider = \"stand-in\"\ncheck_for_update_on_startup = false\n\n"
        "[model_providers.stand-in]\nname = \"stand-in\"\nbase_url = \"{}/v1\"\nenv_key = \"CODEX_API_KEY\"\n"
        "wire_api = \"responses\"\n",
        model.base_url());
    if (trusted) settings += fmt::format("\n[projects.\"{}\"]\ntrust_level = \"trusted\"\n", project.string());
    write_file(home / ".codex" / "config.toml", settings);
  }
  // The session's files as a session start writes them: its hooks and its MCP
  // configuration naming the companion.
  ToolContext context(std::string_view engine) {
    // The paths come from `id`, so a test that renames its session must do so before it asks for a
    // context or a command line.
    fs::path ipc = folder(id) / "ipc";
    fs::create_directories(ipc);
    write_file(folder(id) / "hooks.json", activity_hooks_settings(ipc).dump());
    write_file(ipc / "mcp.json", base_mcp_config(testing::zor_program(), ipc, engine).dump());
    return ToolContext{(ipc / "mcp.json").string(), testing::zor_program(), ipc.string()};
  }
  // The command line a session in approval "ask" gives the tool, with the status hooks
  // a session start adds for codex.
  std::vector<std::string> ask_argv(std::string_view engine, std::string_view request) {
    auto argv = interactive_agent_argv(engine, request, "ask", context(engine), {});
    EXPECT_TRUE(argv);
    // The expectation above doesn't stop the test, so a failed build falls back to the bare tool
    // name: the result is never empty, and start() reads its first element.
    if (!argv) return {std::string(engine)};
    if (engine == "codex") {
      auto hooks = codex_override_args(codex_hook_overrides(folder(id) / "ipc", std::nullopt));
      // The hook arguments go right behind the program name: {codex, rest...} becomes {codex,
      // hooks..., rest...}, so they stand ahead of the request.
      argv->insert(argv->begin() + 1, hooks.begin(), hooks.end());
    }
    return *argv;
  }
  // The tool in the session's terminal host, with nothing of this process's environment.
  void start(const ModelStandIn& model, std::vector<std::string> argv, std::vector<std::string> env = {}) {
    // `env -i` starts from an empty environment, takes the NAME=value words in order and runs the
    // first word that is not one. A later pair replaces an earlier one of the same name, so `env`
    // is added last: "CODEX_API_KEY=" or "PATH=/nonexistent" from a test wins over the defaults.
    // The command must come after all the pairs.
    std::vector<std::string> command{"/usr/bin/env", "-i"};
    for (auto& pair : bm::testing::agent_cli_env(model, home)) command.push_back(pair);
    command.push_back("CODEX_HOME=" + (home / ".codex").string());
    for (auto& pair : env) command.push_back(pair);
    // Only the two bare tool names are swapped for the test programs; a command such as /bin/sh
    // runs as given. `argv` must not be empty.
    if (argv.front() == "claude" || argv.front() == "codex")
      argv.front() = bm::testing::agent_cli(argv.front()).string();
    command.insert(command.end(), argv.begin(), argv.end());
    // Tests that start a tool without ask_argv have no ipc folder yet, so it is made here too.
    fs::create_directories(folder(id) / "ipc");
    // The terminal is 110 columns by 36 rows; rows() asks for the same 36, so the two numbers have
    // to change together.
    auto spawned = spawn_session_host(testing::zor_program(), folder(id) / "sock", project, 110, 36, command, {});
    ASSERT_TRUE(spawned) << spawned.error();
    ASSERT_TRUE(watch_session_screen(data.path(), id));
  }
  // A screen that can't be read counts as no rows, so a wait keeps polling through it instead of
  // failing at once.
  std::vector<std::string> rows() {
    return session_screen_lines(data.path(), id, 36).value_or(std::vector<std::string>{});
  }
  // Each row ends in a newline, so a searched text is found only when it lies within one row. Text
  // that the tool wraps at the terminal's width would be missed, which is why the tests look for
  // short pieces.
  std::string screen() {
    std::string out;
    for (const auto& line : rows()) out += line + "\n";
    return out;
  }
  // What the reader makes of the screen as it stands.
  std::optional<ScreenQuestion> read_now() {
    auto prompt = read_screen_prompt(rows());
    if (!prompt) return std::nullopt;
    return build_screen_question(*prompt);
  }
  // Waits for the screen to hold `text` and to settle; gives the reader's question.
  std::optional<ScreenQuestion> when_showing(std::string_view name, std::string_view text) {
    // The text can appear before the rest of its menu is drawn, so the screen gets another 600 ms
    // before it is read. The screen is printed even on success, which leaves the real drawing in
    // the test's output. A text that never comes is a non-fatal failure, since gtest's ASSERT
    // macros can't be used in a function that returns a value; callers assert on the returned
    // question.
    bool shown = wait_for(60s, [&] { return screen().find(text) != std::string::npos; });
    std::this_thread::sleep_for(600ms);
    std::string now = screen();
    std::cerr << "=== " << name << (shown ? "" : " (NOT SHOWN)") << "\n" << now << "===\n";
    EXPECT_TRUE(shown) << name << "\n" << now;
    return read_now();
  }
  void answer(const ScreenQuestion& q, const QuestionAnswer& a) {
    // Sets the activity to "asking" before typing, so each answer starts from the same state
    // whatever the tool's hooks wrote last. The question's own screen text goes along with the
    // answer, and any outcome but Sent fails the test.
    write_file(folder(id) / "ipc" / "activity", "asking");
    auto typed = type_answer(data.path(), id, q.screen_text, a, false);
    ASSERT_TRUE(typed && *typed == TypeOutcome::Sent) << (typed ? outcome_name(*typed) : typed.error()) << screen();
  }
  // Keeps the options in the order the reader gives them, so comparing the labels checks their
  // order as well.
  static std::vector<std::string> labels(const ScreenQuestion& q) {
    std::vector<std::string> out;
    for (const auto& o : q.options) out.push_back(o.label);
    return out;
  }

  // Names the session's folder, and with it the socket, hooks and activity file. Tests with more
  // than one session assign it anew for each.
  std::string id = "screens";
  // The tools' home lies in the test's work folder, so their settings are the ones a test writes
  // there.
  fs::path home = work / "home";
};

// Walks one claude session through seven turns. Each tool call is held back by its menu, so the
// checks have to follow the script's order, and a missed answer stops everything after it.
TEST_F(RealScreens, ClaudesScreensInAskMode) {
  Json touch = {{"command", "touch made.txt"}, {"description", "Make the file"}};
  Json slow = {{"command", "sleep 15 && touch slow.txt"}, {"description", "Wait a little"}};
  Json write = {{"file_path", (project / "notes.txt").string()}, {"content", "first line of the notes\nsecond\n"}};
  Json define = {{"id", 1}, {"criteria", Json::array({Json{{"text", "made"}, {"check", "test -f made.txt"}}})}};
  Json finish = {{"id", 1}, {"summary", "Made it."}};
  Json ask = Json::parse(R"({"questions":[{"question":"Which colour should the button be?","header":"Colour",
      "options":[{"label":"Red","description":"A warm colour"},{"label":"Blue","description":"A cool colour"}],
      "multiSelect":false}]})");
  ModelStandIn model(script_of({tool_call("Bash", touch), tool_call("Bash", slow), tool_call("Write", write),
                                tool_call("mcp__brindlemor__mission_define", define),
                                tool_call("mcp__brindlemor__mission_finish", finish), tool_call("AskUserQuestion", ask),
                                says("All finished here.")}));
  claude_home(false);
  start(model, ask_argv("claude", "make the file"));

  auto trust = when_showing("claude trust", "Yes, I trust this folder");
  ASSERT_TRUE(trust) << screen();
  EXPECT_TRUE(trust->trust_prompt);
  // Neither the trust menu nor the question claude asks the user gives an approval key; the
  // command, file and tool approvals in this test each do.
  EXPECT_FALSE(approval_key(*trust));
  EXPECT_EQ(labels(*trust), (std::vector<std::string>{"No, exit", "Yes, I trust this folder"}));
  // The first option here is "No, exit", so a fixed first choice would end the session. The answer
  // is taken from auto_answer_for, which has to give one for a trust menu.
  answer(*trust, *auto_answer_for(*trust));

  auto bash = when_showing("claude bash", "Do you want to proceed?");
  ASSERT_TRUE(bash) << screen();
  EXPECT_TRUE(bash->yes_no);
  EXPECT_EQ(bash->command, "touch made.txt");
  // The key is shorter than the command: "touch made.txt" gives "run: touch", without the file
  // name. Below, "sleep 15 && touch slow.txt" gives "run: sleep 15", which keeps the number and
  // drops the part after &&.
  EXPECT_EQ(approval_key(*bash), "run: touch");
  answer(*bash, QuestionAnswer::choice(1));

  // Waits for the command's own text, because "Do you want to proceed?" also stood on the previous
  // menu and could match before the new one is drawn.
  auto slow_q = when_showing("claude slow bash", "sleep 15");
  ASSERT_TRUE(slow_q) << screen();
  EXPECT_EQ(approval_key(*slow_q), "run: sleep 15");
  answer(*slow_q, QuestionAnswer::choice(1));
  // While the approved command runs the screen shows no question.
  ASSERT_TRUE(wait_for(20s, [&] { return screen().find("Do you want to proceed?") == std::string::npos; })) << screen();
  // Three seconds lie well inside the command's 15-second sleep, so the screen is read while the
  // command still runs.
  std::this_thread::sleep_for(3s);
  std::cerr << "=== claude working\n" << screen() << "===\n";
  EXPECT_FALSE(read_now()) << screen();

  auto written = when_showing("claude write", "notes.txt");
  ASSERT_TRUE(written) << screen();
  // The tool was given the file's full path, but the key holds only its last part.
  EXPECT_EQ(approval_key(*written), "create file: notes.txt");
  answer(*written, QuestionAnswer::choice(1));

  auto defined = when_showing("claude mission_define", "Mission Define Tool");
  ASSERT_TRUE(defined) << screen();
  auto define_key = approval_key(*defined);
  // Claude's key follows the drawn title, "Mission Define Tool", in lower case behind the server's
  // name. The codex test expects "tool: brindlemor mission_define" for the same tool, so the two
  // engines' keys are not interchangeable.
  EXPECT_EQ(define_key, "tool: brindlemor — mission define tool");
  answer(*defined, QuestionAnswer::choice(1));
  auto finished = when_showing("claude mission_finish", "Mission Finish Tool");
  ASSERT_TRUE(finished) << screen();
  EXPECT_EQ(approval_key(*finished), "tool: brindlemor — mission finish tool");
  answer(*finished, QuestionAnswer::choice(1));

  auto asked = when_showing("claude AskUserQuestion", "Which colour");
  ASSERT_TRUE(asked) << screen();
  EXPECT_FALSE(approval_key(*asked));
  auto choices = labels(*asked);
  ASSERT_GE(choices.size(), 2u) << screen();
  // Only the first two labels are compared, which leaves room for choices the tool adds after the
  // scripted ones. The size check above keeps begin() + 2 in range.
  EXPECT_EQ(std::vector<std::string>(choices.begin(), choices.begin() + 2), (std::vector<std::string>{"Red", "Blue"}));
  answer(*asked, QuestionAnswer::choice(1));

  when_showing("claude idle", "All finished here.");
  EXPECT_FALSE(read_now()) << screen();
}

// The folder is already trusted, so the first menu to appear is the plan's approval. It must not
// pass for a trust prompt, though it is read as a yes-or-no question.
TEST_F(RealScreens, ClaudesPlanApprovalIsAQuestionOfItsOwn) {
  // The plan given in the reply, and the approval asked with no input.
  Json exit = tool_call("ExitPlanMode", Json::object());
  exit["text"] = "The plan: add the greeting file, then commit it.";
  ModelStandIn model(script_of({tool_call("EnterPlanMode", Json::object()), exit, says("Planned and done.")}));
  claude_home(true);
  start(model, ask_argv("claude", "plan the greeting"));
  auto approval = when_showing("claude plan approval", "Exit plan mode?");
  ASSERT_TRUE(approval) << screen();
  EXPECT_FALSE(approval->trust_prompt);
  EXPECT_TRUE(approval->text.starts_with("Exit plan mode?")) << approval->text;
  ASSERT_EQ(approval->options.size(), 2u) << screen();
  EXPECT_TRUE(approval->options.front().label.starts_with("Yes, and switch to")) << screen();
  EXPECT_TRUE(approval->yes_no);
  // Answers with the key the reader found for the first option rather than a fixed number, which
  // also checks that this key works when typed.
  answer(*approval, QuestionAnswer::choice(approval->options.front().key));
  when_showing("claude after the plan", "Planned and done.");
  EXPECT_FALSE(read_now()) << screen();
}

TEST_F(RealScreens, CodexsScreensInAskMode) {
  // Both commands ask for escalated permissions with a justification, which makes codex put an
  // approval on the screen before running them.
  Json touch = {{"cmd", "touch made.txt"}, {"sandbox_permissions", "require_escalated"}, {"justification", "Make it?"}};
  Json slow = {
      {"cmd", "sleep 15 && touch slow.txt"}, {"sandbox_permissions", "require_escalated"}, {"justification", "Wait?"}};
  Json define = {{"id", 1}, {"criteria", Json::array({Json{{"text", "made"}, {"check", "test -f made.txt"}}})}};
  ModelStandIn model(script_of({tool_call("exec_command", touch), tool_call("exec_command", slow),
                                tool_call("mission_define", define, "mcp__brindlemor"), says("Codex finished here.")}));
  codex_home(model, false);
  // The key's variable is the one that codex_home names in `env_key`.
  start(model, ask_argv("codex", "make the file"), {"CODEX_API_KEY=test"});

  auto trust = when_showing("codex trust", "Trust this folder?");
  ASSERT_TRUE(trust) << screen();
  EXPECT_TRUE(trust->trust_prompt);
  EXPECT_EQ(labels(*trust), (std::vector<std::string>{"Trust and continue", "Back to Agent Command Center"}));
  answer(*trust, *auto_answer_for(*trust));

  auto exec = when_showing("codex exec", "Would you like to run the following command?");
  ASSERT_TRUE(exec) << screen();
  EXPECT_EQ(approval_key(*exec), "run: touch");
  answer(*exec, QuestionAnswer::choice(1));
  auto slow_q = when_showing("codex slow exec", "sleep 15");
  ASSERT_TRUE(slow_q) << screen();
  answer(*slow_q, QuestionAnswer::choice(1));
  ASSERT_TRUE(wait_for(20s, [&] { return screen().find("Would you like to run") == std::string::npos; })) << screen();
  std::this_thread::sleep_for(3s);
  std::cerr << "=== codex working\n" << screen() << "===\n";
  EXPECT_FALSE(read_now()) << screen();

  auto tool = when_showing("codex mcp", "mission_define");
  ASSERT_TRUE(tool) << screen();
  EXPECT_EQ(approval_key(*tool), "tool: brindlemor mission_define") << screen();
  // The descriptions drawn in a second column are not part of the choices.
  EXPECT_EQ(labels(*tool), (std::vector<std::string>{"Allow", "Allow for this session", "Always allow", "Cancel"}));
  answer(*tool, QuestionAnswer::choice(1));
  when_showing("codex idle", "Codex finished here.");
  EXPECT_FALSE(read_now()) << screen();
}

// The configuration names no model provider and the key is emptied, so codex has no way to sign in
// by itself and stops at its sign-in screen. That screen offers choices too, yet the reader must
// not take it for a question.
TEST_F(RealScreens, SignInAndErrorScreensHoldNoQuestion) {
  ModelStandIn model(script_of({says("Hello.")}));
  write_file(home / ".codex" / "config.toml", "check_for_update_on_startup = false\n");
  start(model, {"codex", "hello"}, {"CODEX_API_KEY="});
  when_showing("codex sign-in", "Sign in");
  EXPECT_FALSE(read_now()) << screen();
}

// The folder is trusted, as a trust menu would be a real question and hide what is tested. The key
// is missing on both sides: no stored approval, and an empty ANTHROPIC_API_KEY that replaces an
// earlier value.
TEST_F(RealScreens, ClaudesSignedOutScreenHoldsNoQuestion) {
  ModelStandIn model(script_of({says("Hello.")}));
  claude_home(true, false);
  start(model, {"claude"}, {"ANTHROPIC_API_KEY="});
  when_showing("claude signed out", "permission-modes");
  EXPECT_FALSE(read_now()) << screen();
}

// The inner shell fails to find claude and ends, while the outer one sleeps for 60 s and so keeps
// the terminal open long enough to read the message. With PATH pointing nowhere, every program
// that has to run is given by its full path.
TEST_F(RealScreens, AMissingProgramHoldsNoQuestion) {
  ModelStandIn model(script_of({says("Hello.")}));
  // What a login shell prints when the session's tool is not on its path.
  start(model, {"/bin/sh", "-c", "/bin/sh -c 'exec claude' ; /bin/sleep 60"}, {"PATH=/nonexistent"});
  when_showing("missing", "exec: claude: not found");
  EXPECT_FALSE(read_now()) << screen();
}

// A session started by the session start from a data folder that is not the default
// one (BRINDLEMOR_HOME set) runs its tool on the tool's own store, which the start
// fills: neither tool stops at its folder-trust menu.
TEST_F(RealScreens, ASessionFromAnyDataFolderOpensWithoutTheTrustMenu) {
  // The session start works from this process's environment, not from the cleared one that start()
  // builds, so the homes are set here. The two tool-specific folders get no value, so that a
  // setting on the machine running the test can't lead a tool away from the test's home.
  bm::testing::ScopedEnv home_env{"HOME", home.c_str()};
  bm::testing::ScopedEnv data_env{"BRINDLEMOR_HOME", data.path().c_str()};
  bm::testing::ScopedEnv claude_dir{"CLAUDE_CONFIG_DIR", nullptr};
  bm::testing::ScopedEnv codex_dir{"CODEX_HOME", nullptr};
  for (const std::string engine : {"claude", "codex"}) {
    SCOPED_TRACE(engine);
    ModelStandIn model(script_of({says("Ready in the fresh folder.")}));
    // Both homes are written anew without trust for each engine. If no menu shows, the trust can
    // only have come from the session start.
    claude_home(false);
    codex_home(model, false);
    SessionLaunch launch;
    launch.engine = engine;
    launch.cwd = project.string();
    launch.project = project.string();
    launch.name = engine;
    launch.request = "say you are ready";
    for (const auto& pair : bm::testing::agent_cli_env(model, home)) {
      // Splits at the first '=', so a value may hold more of them: "A=b=c" gives "A" and "b=c".
      // Every pair needs at least one.
      auto eq = pair.find('=');
      launch.env.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    launch.env.emplace_back("BRINDLEMOR_HOME", data.path().string());
    launch.env.emplace_back("CODEX_API_KEY", "test");
    // Builds the same command line as the start would for approval "ask", but runs the test's copy
    // of the tool. A failed build is handed back unchanged for the start to report.
    auto builder = [](const std::string& tool, const std::string& request, const ToolContext& context) {
      auto argv = interactive_agent_argv(tool, request, "ask", context, {});
      if (argv) argv->front() = bm::testing::agent_cli(tool).string();
      return argv;
    };
    auto started = start_agent_session(data.path(), testing::zor_program(), launch, std::nullopt, false, builder);
    ASSERT_TRUE(started) << started.error();
    // From here screen(), folder() and the destructor work on the session just started.
    id = *started;
    bool trust_shown = false;
    EXPECT_TRUE(wait_for(90s, [&] {
      std::string now = screen();
      // A trust menu ends the wait at once, and the check after it then reports the menu instead
      // of a timeout.
      if (now.find("Trust this folder?") != std::string::npos) trust_shown = true;
      return trust_shown || now.find("Ready in the fresh folder.") != std::string::npos;
    })) << screen();
    EXPECT_FALSE(trust_shown) << screen();
    forget_session_screen(id);
    if (auto pid = live_host_pid(folder(id) / "sock")) ::kill(*pid, SIGTERM);
  }
}

// The unattended answerer with the real tools in approval "ask" on an automatic
// mission: it answers the command's approval once, and while the approved command runs
// for 40 s (the activity still says "asking" until the tool's post-use hook) it types
// nothing, so the command ends and commits and the turn goes on as scripted.
class UnattendedAnswers : public RealScreens {
 protected:
  // The scripted command commits from inside the tool, so git needs a name and an email in the
  // tools' home, and signing is off so that no signing key is needed. Mission 5 is the one that
  // automatic() ties a session to; the two numbers must agree.
  UnattendedAnswers() {
    write_file(home / ".gitconfig",
               "[user]\n\tname = Test User\n\temail = test@example.invalid\n"
               "[commit]\n\tgpgsign = false\n");
    hub::Mission m;
    m.id = 5;
    m.title = "Slow work";
    m.goal = "goal";
    m.status = "running";
    EXPECT_TRUE(hub::save_mission(hub, m));
  }
  // Ties the session to the running mission through its meta.json. The tests call it before
  // starting the tool, so the first pass already finds the link.
  void automatic(std::string_view engine) {
    write_file(folder(id) / "meta.json",
               Json{{"hub", hub.string()}, {"mission", 5}, {"engine", std::string(engine)}}.dump());
  }
  // Runs the background pass over and over until the commit lands; gives how many
  // passes answered something.
  std::size_t passes_until_committed() {
    // The limit of 150 s leaves ample time for the 40-second command. Whether the wait succeeded
    // is not returned, so callers check commits() themselves.
    std::size_t answered = 0;
    wait_for(150s, [&] {
      answered += background_auto_answer(data.path());
      return commits() == 1;
    });
    return answered;
  }
  // Counts the commits reachable from any ref. A repository without commits gives 0, and so does a
  // git call that fails or runs out of time, so a poll simply tries again.
  int commits() {
    reliability::ChildCommand count{"git", {"rev-list", "--count", "--all"}, project, {}, {}};
    auto ran = reliability::wait_with_timeout(count, 30s, false);
    if (!ran || !ran->success) return 0;
    return std::atoi(ran->stdout_bytes.c_str());
  }
  // Looks through what the model was sent for the wording of a written answer. Finding none shows
  // that the approval was answered by picking a choice.
  static bool sent_written_answer(const ModelStandIn& model) {
    for (const auto& turn : model.turns())
      if (bm::testing::all_text(turn).find("Do not ask the user") != std::string::npos) return true;
    return false;
  }
};

// The steps are chained with &&, so the commit lands only if the sleep ran to its end and each
// later step succeeded. A key that interrupted the command would leave the count at 0.
constexpr const char* kSlowCommit = "sleep 40 && printf done > slow.txt && git add slow.txt && git commit -qm slow";

TEST_F(UnattendedAnswers, ClaudesApprovedFortySecondCommandCommitsWithNothingTyped) {
  Json slow = {{"command", kSlowCommit}, {"description", "Slow commit"}};
  ModelStandIn model(script_of({tool_call("Bash", slow), says("Slow work committed.")}));
  // The folder is trusted so that the command's approval is the only menu the passes meet; an
  // answered trust menu would raise the count above one.
  claude_home(true);
  automatic("claude");
  start(model, ask_argv("claude", "do the slow work"));
  ASSERT_TRUE(wait_for(60s, [&] { return screen().find("Do you want to proceed?") != std::string::npos; })) << screen();

  LogWatch log;
  // With about 100 ms between passes, hundreds of them run during the 40-second sleep, and exactly
  // one may answer.
  EXPECT_EQ(passes_until_committed(), 1u) << log.text() << screen();
  EXPECT_EQ(commits(), 1) << screen();
  EXPECT_EQ(log.count("typed in"), 1u) << log.text();
  EXPECT_TRUE(wait_for(60s, [&] { return screen().find("Slow work committed.") != std::string::npos; })) << screen();
  EXPECT_FALSE(sent_written_answer(model));
  // One turn for the tool call and one for the closing reply. Text typed into the session as a
  // message would have brought a further turn.
  EXPECT_EQ(model.turns().size(), 2u);
}

TEST_F(UnattendedAnswers, CodexsApprovedFortySecondCommandCommitsWithNothingTyped) {
  Json slow = {{"cmd", kSlowCommit}, {"sandbox_permissions", "require_escalated"}, {"justification", "Commit?"}};
  ModelStandIn model(script_of({tool_call("exec_command", slow), says("Slow work committed.")}));
  codex_home(model, true);
  automatic("codex");
  start(model, ask_argv("codex", "do the slow work"), {"CODEX_API_KEY=test"});
  ASSERT_TRUE(wait_for(60s, [&] { return screen().find("Would you like to run") != std::string::npos; })) << screen();

  LogWatch log;
  EXPECT_EQ(passes_until_committed(), 1u) << log.text() << screen();
  EXPECT_EQ(commits(), 1) << screen();
  EXPECT_EQ(log.count("typed in"), 1u) << log.text();
  EXPECT_TRUE(wait_for(60s, [&] { return screen().find("Slow work committed.") != std::string::npos; })) << screen();
  EXPECT_FALSE(sent_written_answer(model));
}

// A tool's folder-trust menu, met before any hook of it ran (no activity yet), is read
// and answered by the background pass for any session, mission or not.
TEST_F(UnattendedAnswers, AFolderTrustMenuIsAnsweredBeforeAnyHookRan) {
  // `shows` is a text of the engine's menu to wait for, and `then` is the reply that can only come
  // once the menu was answered with trust.
  struct Case {
    std::string engine;
    std::string shows;
    std::string then;
  };
  for (const Case& c : {Case{"claude", "Yes, I trust this folder", "Trusted and ready."},
                        Case{"codex", "Trust this folder?", "Trusted and ready."}}) {
    SCOPED_TRACE(c.engine);
    // Set before ask_argv and start, which both write into the folder it names.
    id = "trust-" + c.engine;
    ModelStandIn model(script_of({says("Trusted and ready.")}));
    if (c.engine == "claude")
      claude_home(false);
    else
      codex_home(model, false);
    auto argv = ask_argv(c.engine, "say you are ready");
    write_file(folder(id) / "meta.json", Json{{"engine", c.engine}}.dump());
    start(model, argv, {"CODEX_API_KEY=test"});
    ASSERT_TRUE(wait_for(60s, [&] { return screen().find(c.shows) != std::string::npos; })) << screen();
    // The ipc folder exists by now, so this shows that no hook has written an activity yet. The
    // passes below have only the screen to go by.
    EXPECT_FALSE(fs::exists(folder(id) / "ipc" / "activity"));
    LogWatch log;
    std::size_t answered = 0;
    EXPECT_TRUE(wait_for(60s,
                         [&] {
                           answered += background_auto_answer(data.path());
                           return screen().find(c.then) != std::string::npos;
                         }))
        << log.text() << screen();
    // The passes go on until the reply shows, so a count of one also proves that the menu was not
    // answered a second time while the tool was moving on.
    EXPECT_EQ(answered, 1u) << log.text();
    forget_session_screen(id);
    if (auto pid = live_host_pid(folder(id) / "sock")) ::kill(*pid, SIGTERM);
  }
}

// Claude's folder-trust menu on the screen of a running mission's quiet session, long
// past the stall watchdog's wait: the watchdog types nothing onto it (a nudge and Enter
// there would pick "No, exit"), and the background pass answers it.
TEST_F(UnattendedAnswers, AFolderTrustMenuIsNeverNudged) {
  // The watchdog takes an opened hub, so this test creates and opens one of its own instead of
  // using the fixture's mission 5.
  const fs::path hub_dir = hub::hub_folder_name(project, data.path(), "");
  ASSERT_TRUE(hub::create_hub_folder(hub_dir, project));
  auto opened = mission::open_hub(hub_dir);
  ASSERT_TRUE(opened) << opened.error();
  hub::Mission m;
  m.id = 1;
  m.title = "Say you are ready";
  m.goal = "Say you are ready";
  m.status = "running";
  m.directory = project.string();
  // The session's meta.json below carries the same name as its author, along with this hub and
  // mission id. These have to agree for the session to count as the mission's.
  m.agent = "Claude 9";
  m.extra.set("engine", "claude");
  ASSERT_TRUE(hub::save_mission(hub_dir, m));

  ModelStandIn model(script_of({says("Trusted and ready.")}));
  claude_home(false);
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The same moment counted from a later zero point, so the number is 978307200 s smaller. The
  // session's times are written on this scale, and the watchdog is given both.
  const double now_2001 = now - 978307200;
  // Started and last active an hour ago. The watchdog is then told that it is an hour later than
  // now, so the session looks quiet for 7200 s.
  write_file(folder(id) / "meta.json", Json{{"engine", "claude"},
                                            {"author", "Claude 9"},
                                            {"hub", hub_dir.string()},
                                            {"mission", m.id},
                                            {"started", now_2001 - 3600},
                                            {"lastActive", now_2001 - 3600}}
                                           .dump());
  start(model, ask_argv("claude", "say you are ready"));
  ASSERT_TRUE(wait_for(60s, [&] { return screen().find("Yes, I trust this folder") != std::string::npos; }))
      << screen();
  const std::string before = screen();

  LogWatch log;
  // An hour on: past every wait of the watchdog.
  auto outcome = mission::watch_goal_progress(*opened, m.id, "Me", now + 3600, now_2001 + 3600);
  EXPECT_TRUE(std::holds_alternative<mission::StallNothing>(outcome)) << log.text();
  // StallNothing alone doesn't tell why nothing was done. The log line shows that the watchdog got
  // as far as the screen and held back because of the question there.
  EXPECT_TRUE(log.has("its screen shows a question; not nudged")) << log.text();
  // Typed keys would need a moment to show, so the screen is compared only after a second. It must
  // match the earlier one exactly, with the menu's selection unmoved.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(screen(), before);
  EXPECT_TRUE(wait_for(60s,
                       [&] {
                         (void)background_auto_answer(data.path());
                         return screen().find("Trusted and ready.") != std::string::npos;
                       }))
      << log.text() << screen();
}

}  // namespace
}  // namespace bm::agent
