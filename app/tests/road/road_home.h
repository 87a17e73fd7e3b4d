// The throwaway world a road test runs the real desktop program in: a home with its git
// settings, a project with one commit and its hub, a private X display, and the session
// hosts the program started ended afterwards. `RealAgentHome` adds the real claude and
// codex on PATH, as a user who went through claude's own first run has them.
#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../../../core/tests/git/git_fixture.h"
#include "agent/session_host.h"
#include "hub/hub_folders.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "support/env.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace bm::app::road {

// Where the program keeps its data: a folder named by BRINDLEMOR_HOME, or the user's own
// ~/.brindlemor (the agent tools' stores are written only for that one).
enum class DataFolder { Named, UsersOwn };

class RoadHome : public ::testing::Test {
 protected:
  RoadHome(const char* name, DataFolder where)
      : root(name),
        data(where == DataFolder::Named ? root / "data" : home / ".brindlemor"),
        data_env("BRINDLEMOR_HOME", where == DataFolder::Named ? data.c_str() : nullptr) {}

  bm::testing::TempDir root;
  std::filesystem::path home = root / "home";
  std::filesystem::path data;
  std::filesystem::path agents = root / "agents";
  std::filesystem::path project = root / "shop";
  bm::testing::ScopedEnv home_env{"HOME", home.c_str()};
  bm::testing::ScopedEnv data_env;
  bm::testing::ScopedEnv no_window{"BRINDLEMOR_NO_WINDOW", "1"};
  bm::testing::ScopedEnv no_update{"BRINDLEMOR_NO_UPDATE", "1"};
  std::optional<bm::testing::ScopedEnv> display;
  std::optional<bm::testing::XvfbDisplay> xvfb;
  std::string hub_key;

  // The folders, the user's git settings, the project with its first commit; then the
  // consent given on the first start, the approval word when one is named, the hub and
  // the display. A test adds what its road needs before or after.
  void make_home(const std::string& profile) {
    namespace fs = std::filesystem;
    for (const auto& folder : {home, data, agents, project}) fs::create_directories(folder);
    bm::testing::write_file(home / ".gitconfig",
                            "[user]\n\tname = Test User\n\temail = test@example.invalid\n[init]\n\tdefaultBranch = "
                            "main\n[commit]\n\tgpgsign = false\n");
    bm::testing::write_file(home / ".profile", profile);
    bm::git::testing::git_ok(project, {"init", "-q", "-b", "main"});
    bm::testing::write_file(project / "README", "the shop\n");
    bm::git::testing::git_ok(project, {"add", "-A"});
    bm::git::testing::git_ok(project, {"commit", "-qm", "first"});
  }
  void make_hub(const char* approval) {
    ASSERT_TRUE(reliability::record_consent(data, true));
    if (approval) bm::testing::write_file(data / "approval", std::string(approval) + "\n");
    std::filesystem::path hub = hub::hub_folder_name(project, data, "");
    ASSERT_TRUE(hub::create_hub_folder(hub, project));
    hub_key = hub.filename().string();
    xvfb.emplace();
    ASSERT_FALSE(xvfb->display().empty()) << "Xvfb did not start";
    display.emplace("DISPLAY", xvfb->display().c_str());
  }

  // Session hosts are daemons of their own: end those this test started.
  void TearDown() override {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data / "sessions", error))
      if (auto pid = agent::live_host_pid(entry.path() / "sock")) ::kill(*pid, SIGTERM);
  }

  // The id of the session the program started for the mission.
  std::optional<std::string> session_of(std::int64_t mission) const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data / "sessions", error)) {
      std::ifstream in(entry.path() / "meta.json");
      Json meta = Json::parse(in, nullptr, false);
      if (meta.is_object() && meta.value("mission", Json()) == mission) return entry.path().filename().string();
    }
    return std::nullopt;
  }

  // The text of every "terminal" event for the window's token so far.
  static std::string terminal_text(const DesktopProgram& program, const std::string& token) {
    std::string text;
    for (const auto& event : program.events())
      if (event.name == "terminal" && event.payload.value("token", "") == token) text += event.payload.value("text", "");
    return text;
  }

  // What the program and its agent said, for a failure's message: the terminal view's
  // text, the end of the app log and the program's output.
  std::string said(const DesktopProgram& program, std::size_t log_tail = 12000) const {
    std::string log = bm::testing::read_text(data / "logs" / "brindlemor.log");
    if (log.size() > log_tail) log = log.substr(log.size() - log_tail);
    std::string sessions;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data / "sessions", error))
      sessions += bm::testing::read_text(entry.path() / "meta.json") + "\n";
    return fmt::format("\n--- terminal:\n{}\n--- sessions:\n{}\n--- app log:\n{}\n--- output:\n{}",
                       terminal_text(program, "view-1"), sessions, log, program.output());
  }
};

// The key is long enough for claude to remember it by its last 20 characters.
inline constexpr const char* kRoadApiKey = "sk-ant-api03-road-test-0123456789abcdefghij";

class RealAgentHome : public RoadHome {
 protected:
  explicit RealAgentHome(const char* name) : RoadHome(name, DataFolder::UsersOwn) {}

  bm::testing::ScopedEnv no_bots{"BRINDLEMOR_NO_BOT_WATCH", "1"};
  // The tools are found on the program's own PATH only.
  bm::testing::ScopedEnv path{"PATH", (agents.string() + ":/usr/local/bin:/usr/bin:/bin").c_str()};
  bm::testing::ScopedEnv key{"ANTHROPIC_API_KEY", kRoadApiKey};
  bm::testing::ScopedEnv no_updater{"DISABLE_AUTOUPDATER", "1"};
  bm::testing::ScopedEnv no_traffic{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"};
  bm::testing::ScopedEnv no_telemetry{"DISABLE_TELEMETRY", "1"};
  bm::testing::ScopedEnv no_reports{"DISABLE_ERROR_REPORTING", "1"};
  bm::testing::ScopedEnv claude_dir{"CLAUDE_CONFIG_DIR", nullptr};
  bm::testing::ScopedEnv codex_home{"CODEX_HOME", nullptr};
  bm::testing::ScopedEnv codex_key{"CODEX_API_KEY", "test"};
  // No credential store on this machine's bus: the check key goes to its file, as on a
  // desktop without a keyring, instead of waiting on a keyring prompt nobody answers.
  bm::testing::ScopedEnv no_keyring{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  std::optional<bm::testing::ScopedEnv> base_url;

  // `approval` is the user's approval word, or none for a new user's default.
  void make_agent_home(const char* approval) {
    namespace fs = std::filesystem;
    // The user's profile sets PATH afresh (as Debian's /etc/profile does): the session
    // must keep its own search path.
    make_home("PATH=/usr/local/bin:/usr/bin:/bin\nexport PATH\n");
    fs::create_symlink(bm::testing::agent_cli("claude"), agents / "claude");
    fs::create_symlink(bm::testing::agent_cli("codex"), agents / "codex");
    // A user who went through claude's own first run and took the key; no folder is
    // trusted yet.
    std::string remembered = std::string(kRoadApiKey).substr(std::string(kRoadApiKey).size() - 20);
    bm::testing::write_file(
        home / ".claude.json",
        Json{{"hasCompletedOnboarding", true},
             {"numStartups", 3},
             {"customApiKeyResponses", Json{{"approved", Json::array({remembered})}, {"rejected", Json::array()}}}}
            .dump(2));
    make_hub(approval);
  }

  // A user whose codex talks to their own model provider; gives the settings written.
  std::string codex_settings(const bm::testing::ModelStandIn& model) const {
    std::string settings = fmt::format(
        "model = \"gpt-5\"\nmodel_provider = \"stand-in\"\ncheck_for_update_on_startup = false\n\n"
        "[model_providers.stand-in]\nname = \"stand-in\"\nbase_url = \"{}/v1\"\nenv_key = \"CODEX_API_KEY\"\n"
        "wire_api = \"responses\"\n",
        model.base_url());
    bm::testing::write_file(home / ".codex" / "config.toml", settings);
    return settings;
  }
};

// A model turn that calls a tool.
inline Json tool_turn(const std::string& id, const std::string& name, Json input) {
  return Json{{"tool_use", Json{{"id", id}, {"name", name}, {"input", std::move(input)}}}};
}
// Codex calls the tools of an MCP server under the server's namespace.
inline Json codex_tool_turn(const std::string& id, const std::string& name, Json input) {
  Json turn = tool_turn(id, name, std::move(input));
  turn["tool_use"]["namespace"] = "mcp__brindlemor";
  return turn;
}
// The stand-in's script of one conversation, taken up by a prompt holding `goal`.
inline Json script_for(const std::string& goal, Json turns) {
  return Json{{"conversations", Json::array({Json{{"match", goal}, {"turns", std::move(turns)}}})}};
}

}  // namespace bm::app::road
