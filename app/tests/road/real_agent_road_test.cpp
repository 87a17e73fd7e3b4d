// A typed request's whole road with the real claude and the real codex, started by the
// real desktop program in a fresh pool worktree under the companion's host, against the
// model services' stand-in: no question holds it at its start, it defines and finishes
// its mission through `brindlemor-zor mcp`, claude's Stop hook ends the turn, and the
// grading round merges the work.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "../../../core/tests/git/git_fixture.h"
#include "agent/session_host.h"
#include "git/worktree_pool.h"
#include "hub/hub_folders.h"
#include "hub/mission_files.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "support/env.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace bm::app::road {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::git::testing::git_ok;
using bm::testing::write_file;

// The key is long enough for claude to remember it by its last 20 characters.
constexpr const char* kApiKey = "sk-ant-api03-road-test-0123456789abcdefghij";

Json tool_turn(const std::string& id, const std::string& name, Json input) {
  return Json{{"tool_use", Json{{"id", id}, {"name", name}, {"input", std::move(input)}}}};
}
// Codex calls the tools of an MCP server under the server's namespace.
Json codex_tool_turn(const std::string& id, const std::string& name, Json input) {
  Json turn = tool_turn(id, name, std::move(input));
  turn["tool_use"]["namespace"] = "mcp__brindlemor";
  return turn;
}

class RealAgentRoad : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"real-agent-road"};
  fs::path home = root / "home";
  // The user's own data folder: the agent tools' stores are written only for it.
  fs::path data = home / ".brindlemor";
  fs::path agents = root / "agents";
  fs::path project = root / "shop";
  bm::testing::ScopedEnv home_env{"HOME", home.c_str()};
  bm::testing::ScopedEnv data_env{"BRINDLEMOR_HOME", nullptr};
  bm::testing::ScopedEnv no_window{"BRINDLEMOR_NO_WINDOW", "1"};
  bm::testing::ScopedEnv no_update{"BRINDLEMOR_NO_UPDATE", "1"};
  bm::testing::ScopedEnv no_bots{"BRINDLEMOR_NO_BOT_WATCH", "1"};
  bm::testing::ScopedEnv path{"PATH", (agents.string() + ":/usr/local/bin:/usr/bin:/bin").c_str()};
  bm::testing::ScopedEnv key{"ANTHROPIC_API_KEY", kApiKey};
  bm::testing::ScopedEnv no_updater{"DISABLE_AUTOUPDATER", "1"};
  bm::testing::ScopedEnv no_traffic{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"};
  bm::testing::ScopedEnv no_telemetry{"DISABLE_TELEMETRY", "1"};
  bm::testing::ScopedEnv no_reports{"DISABLE_ERROR_REPORTING", "1"};
  // CI runs as root, where claude takes approval "all" only in a sandbox, which a
  // throwaway home and checkout are.
  bm::testing::ScopedEnv sandbox{"IS_SANDBOX", "1"};
  bm::testing::ScopedEnv claude_dir{"CLAUDE_CONFIG_DIR", nullptr};
  // No credential store on this machine's bus: the check key goes to its file, as on a
  // desktop without a keyring, instead of waiting on a keyring prompt nobody answers.
  bm::testing::ScopedEnv no_keyring{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  std::optional<bm::testing::ScopedEnv> base_url;
  std::optional<bm::testing::ScopedEnv> display;
  std::optional<bm::testing::XvfbDisplay> xvfb;
  std::string hub_key;

  void SetUp() override {
    for (const auto& folder : {home, data, agents, project}) fs::create_directories(folder);
    write_file(home / ".gitconfig",
               "[user]\n\tname = Test User\n\temail = test@example.invalid\n[init]\n\tdefaultBranch = main\n"
               "[commit]\n\tgpgsign = false\n");
    // The tools are found on the program's own PATH only, and the user's profile sets
    // PATH afresh (as Debian's /etc/profile does): the session must keep its search path.
    write_file(home / ".profile", "PATH=/usr/local/bin:/usr/bin:/bin\nexport PATH\n");
    fs::create_symlink(bm::testing::agent_cli("claude"), agents / "claude");
    fs::create_symlink(bm::testing::agent_cli("codex"), agents / "codex");
    // A user who went through claude's own first run and took the key; no folder is
    // trusted yet.
    std::string remembered = std::string(kApiKey).substr(std::string(kApiKey).size() - 20);
    write_file(home / ".claude.json",
               Json{{"hasCompletedOnboarding", true},
                    {"numStartups", 3},
                    {"customApiKeyResponses", Json{{"approved", Json::array({remembered})}, {"rejected", Json::array()}}}}
                   .dump(2));

    git_ok(project, {"init", "-q", "-b", "main"});
    write_file(project / "README", "the shop\n");
    git_ok(project, {"add", "-A"});
    git_ok(project, {"commit", "-qm", "first"});

    ASSERT_TRUE(reliability::record_consent(data, true));
    write_file(data / "approval", "all\n");
    fs::path hub = hub::hub_folder_name(project, data, "");
    ASSERT_TRUE(hub::create_hub_folder(hub, project));
    hub_key = hub.filename().string();

    xvfb.emplace();
    ASSERT_FALSE(xvfb->display().empty()) << "Xvfb did not start";
    display.emplace("DISPLAY", xvfb->display().c_str());
  }
  void TearDown() override {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data / "sessions", error))
      if (auto pid = agent::live_host_pid(entry.path() / "sock")) ::kill(*pid, SIGTERM);
  }

  std::optional<std::string> session_of(std::int64_t mission) const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data / "sessions", error)) {
      std::ifstream in(entry.path() / "meta.json");
      Json meta = Json::parse(in, nullptr, false);
      if (meta.is_object() && meta.value("mission", Json()) == mission) return entry.path().filename().string();
    }
    return std::nullopt;
  }
  static std::string terminal_text(const DesktopProgram& program) {
    std::string text;
    for (const auto& event : program.events())
      if (event.name == "terminal" && event.payload.value("token", "") == "view-1") text += event.payload.value("text", "");
    return text;
  }
  std::string said(const DesktopProgram& program) const {
    std::ifstream in(data / "logs" / "brindlemor.log");
    std::string log{std::istreambuf_iterator<char>(in), {}};
    if (log.size() > 12000) log = log.substr(log.size() - 12000);
    return fmt::format("\n--- terminal:\n{}\n--- app log:\n{}\n--- output:\n{}", terminal_text(program), log,
                       program.output());
  }
};

TEST_F(RealAgentRoad, ATypedRequestIsWorkedByTheRealClaudeAndMerged) {
  const std::string goal = "Add a greeting file for new users";
  // The first mission of a fresh hub has the number 1.
  Json criteria = Json::array({Json{{"text", "The greeting file says hello"}, {"check", "grep -q hello greeting.txt"}}});
  Json script = {
      {"conversations",
       Json::array({Json{
           {"match", goal},
           {"turns",
            Json::array({tool_turn("t1", "Bash",
                                   Json{{"command", "printf 'hello\\n' > greeting.txt && git add greeting.txt && "
                                                    "git commit -qm 'feat: add the greeting'"},
                                        {"description", "add the greeting"}}),
                         tool_turn("t2", "mcp__brindlemor__mission_define", Json{{"id", 1}, {"criteria", criteria}}),
                         tool_turn("t3", "mcp__brindlemor__mission_finish",
                                   Json{{"id", 1}, {"summary", "Added the greeting file."}}),
                         Json{{"text", "agent done"}}})}}})}};
  bm::testing::ModelStandIn model(script);
  base_url.emplace("ANTHROPIC_BASE_URL", model.base_url().c_str());

  DesktopProgram program(bm::testing::built_program("brindlemor"), root.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error();

  // A start the queue claimed first answers "launch-busy" and goes on all the same.
  auto list = program.invoke("start_new_mission", {{"project", hub_key}, {"goal", goal}, {"agent", "claude"}});
  ASSERT_TRUE(list || list.error().starts_with("launch-busy")) << list.error() << program.output();
  std::optional<hub::Mission> mission;
  ASSERT_TRUE(poll_until(60s, [&] {
    mission = hub::read_mission_file(data / "hub" / hub_key, 1);
    return mission && mission->directory && mission->base_branch;
  })) << said(program);
  EXPECT_TRUE(mission->title.starts_with("Add a greeting")) << mission->title;
  fs::path worktree = *mission->directory;
  std::string work_branch = *mission->base_branch;

  std::optional<std::string> session;
  ASSERT_TRUE(poll_until(90s, [&] { return (session = session_of(1)).has_value(); })) << said(program);
  auto attached = program.invoke("terminal_attach", {{"id", *session}, {"token", "view-1"}});
  ASSERT_TRUE(attached) << attached.error();

  // Ends early when the tool stops at a question of its own, which nobody would answer.
  const char* questions[] = {"Trust", "Bypass", "API key"};
  auto asked = [&] {
    std::string screen = terminal_text(program);
    return std::any_of(std::begin(questions), std::end(questions),
                       [&](const char* q) { return screen.find(q) != std::string::npos; });
  };
  ASSERT_TRUE(poll_until(240s, [&] {
    auto m = hub::read_mission_file(data / "hub" / hub_key, 1);
    return asked() || (m && m->status == "merged");
  })) << said(program) << "\n--- model turns: " << model.turns().size();
  ASSERT_FALSE(asked()) << said(program);

  Json claude_settings = Json::parse(std::ifstream(home / ".claude.json"), nullptr, false);
  EXPECT_EQ(claude_settings["projects"][worktree.string()]["hasTrustDialogAccepted"], true) << claude_settings.dump(1);
  EXPECT_EQ(claude_settings["numStartups"].is_number(), true) << "the tool's own keys stay";

  // Both mission tools answered through the companion, not as refusals.
  auto turns = model.turns();
  for (const char* id : {"t1", "t2", "t3"}) {
    auto result = bm::testing::find_tool_result(turns, id);
    ASSERT_TRUE(result) << id;
    EXPECT_FALSE(result->is_error) << id << ": " << result->text;
  }
  // One request for each step of the script: nothing sent the model back to work.
  EXPECT_EQ(turns.size(), 4u);
  // Claude's transcript shows the Stop hooks ran once and let the turn end.
  auto transcripts = [&] {
    std::string all;
    std::error_code error;
    for (const auto& e : fs::recursive_directory_iterator(home / ".claude" / "projects", error))
      if (e.path().extension() == ".jsonl") all += bm::testing::read_text(e.path());
    return all;
  };
  EXPECT_TRUE(poll_until(60s, [&] { return transcripts().find("stop_hook_summary") != std::string::npos; }))
      << transcripts();
  std::string transcript = transcripts();
  std::size_t summaries = 0;
  for (auto at = transcript.find("stop_hook_summary"); at != std::string::npos;
       at = transcript.find("stop_hook_summary", at + 1))
    ++summaries;
  EXPECT_EQ(summaries, 1u);
  EXPECT_NE(transcript.find(R"("preventedContinuation":false)"), std::string::npos);
  EXPECT_NE(transcript.find("printf finished >"), std::string::npos) << "our activity hook was among them";

  auto merged = *hub::read_mission_file(data / "hub" / hub_key, 1);
  ASSERT_EQ(merged.criteria.size(), 1u);
  EXPECT_EQ(merged.criteria[0].passed, true);
  EXPECT_EQ(git_ok(project, {"show", work_branch + ":greeting.txt"}), "hello\n");
  // The clean-up waits for the agent's turn to end, then gives the worktree back.
  EXPECT_TRUE(poll_until(60s, [&] { return git::pool_slot_is_idle(worktree.string()); }))
      << "the worktree went back to the pool";
}

TEST_F(RealAgentRoad, ATypedRequestIsWorkedByTheRealCodexAndMerged) {
  const std::string goal = "Add a farewell file for leaving users";
  Json criteria = Json::array({Json{{"text", "The farewell file says goodbye"}, {"check", "grep -q goodbye farewell.txt"}}});
  Json script = {
      {"conversations",
       Json::array({Json{
           {"match", goal},
           {"turns", Json::array({tool_turn("c1", "exec_command",
                                            Json{{"cmd", "printf 'goodbye\\n' > farewell.txt && git add farewell.txt && "
                                                         "git commit -qm 'feat: add the farewell'"}}),
                                  codex_tool_turn("c2", "mission_define", Json{{"id", 1}, {"criteria", criteria}}),
                                  codex_tool_turn("c3", "mission_finish",
                                                  Json{{"id", 1}, {"summary", "Added the farewell file."}}),
                                  Json{{"text", "agent done"}}})}}})}};
  bm::testing::ModelStandIn model(script);
  // A user whose codex talks to their own model provider; no folder is trusted yet.
  const std::string settings = fmt::format(
      "model = \"gpt-5\"\nmodel_provider = \"stand-in\"\ncheck_for_update_on_startup = false\n\n"
      "[model_providers.stand-in]\nname = \"stand-in\"\nbase_url = \"{}/v1\"\nenv_key = \"CODEX_API_KEY\"\n"
      "wire_api = \"responses\"\n",
      model.base_url());
  write_file(home / ".codex" / "config.toml", settings);
  bm::testing::ScopedEnv codex_home{"CODEX_HOME", nullptr};
  bm::testing::ScopedEnv codex_key{"CODEX_API_KEY", "test"};

  DesktopProgram program(bm::testing::built_program("brindlemor"), root.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error();
  auto list = program.invoke("start_new_mission", {{"project", hub_key}, {"goal", goal}, {"agent", "codex"}});
  ASSERT_TRUE(list || list.error().starts_with("launch-busy")) << list.error() << program.output();
  std::optional<hub::Mission> mission;
  ASSERT_TRUE(poll_until(60s, [&] {
    mission = hub::read_mission_file(data / "hub" / hub_key, 1);
    return mission && mission->directory && mission->base_branch;
  })) << said(program);
  fs::path worktree = *mission->directory;
  std::string work_branch = *mission->base_branch;

  std::optional<std::string> session;
  ASSERT_TRUE(poll_until(90s, [&] { return (session = session_of(1)).has_value(); })) << said(program);
  auto attached = program.invoke("terminal_attach", {{"id", *session}, {"token", "view-1"}});
  ASSERT_TRUE(attached) << attached.error();

  // The screen's words come between cursor moves, so single words are looked for.
  const char* questions[] = {"Trust", "Sign in", "Update"};
  auto asked = [&] {
    std::string screen = terminal_text(program);
    return std::any_of(std::begin(questions), std::end(questions),
                       [&](const char* q) { return screen.find(q) != std::string::npos; });
  };
  ASSERT_TRUE(poll_until(240s, [&] {
    auto m = hub::read_mission_file(data / "hub" / hub_key, 1);
    return asked() || (m && m->status == "merged");
  })) << said(program) << "\n--- model turns: " << model.turns().size();
  ASSERT_FALSE(asked()) << said(program);

  // The trust entry went into codex's own settings after the user's, which stay as they were.
  std::string after = bm::testing::read_text(home / ".codex" / "config.toml");
  EXPECT_TRUE(after.starts_with(settings)) << after;
  EXPECT_NE(after.find(fmt::format("[projects.\"{}\"]\ntrust_level = \"trusted\"\n", worktree.string())),
            std::string::npos)
      << after;

  auto turns = model.turns();
  for (const char* id : {"c1", "c2", "c3"}) {
    auto result = bm::testing::find_tool_result(turns, id);
    ASSERT_TRUE(result) << id;
    EXPECT_FALSE(result->is_error) << id << ": " << result->text;
    EXPECT_EQ(result->text.find("only work"), std::string::npos) << id << ": " << result->text;
  }
  auto merged = *hub::read_mission_file(data / "hub" / hub_key, 1);
  ASSERT_EQ(merged.criteria.size(), 1u);
  EXPECT_EQ(merged.criteria[0].passed, true);
  EXPECT_EQ(git_ok(project, {"show", work_branch + ":farewell.txt"}), "goodbye\n");
}

}  // namespace
}  // namespace bm::app::road
