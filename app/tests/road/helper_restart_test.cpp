// A helper agent asked for by a session's real companion, served by the real desktop
// program's broker, and read back after that program restarts: the helper that still
// ran is reported stopped and its process group is ended.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <cerrno>
#include <filesystem>

#include "agent/helper_stop.h"
#include "agent/helpers_state.h"
#include "agent/session_ipc.h"
#include "hub/hub_folders.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "zor_process.h"

namespace bm::app::road {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::testing::write_file;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

class HelperRestart : public ::testing::Test {
 protected:
  bm::testing::TempDir root{"helper-restart"};
  fs::path home = root / "home";
  fs::path data = root / "data";
  fs::path agents = root / "agents";
  fs::path project = root / "shop";
  fs::path ipc = data / "sessions" / "S1" / "ipc";
  bm::testing::ScopedEnv home_env{"HOME", home.c_str()};
  bm::testing::ScopedEnv data_env{"BRINDLEMOR_HOME", data.c_str()};
  bm::testing::ScopedEnv no_window{"BRINDLEMOR_NO_WINDOW", "1"};
  bm::testing::ScopedEnv no_update{"BRINDLEMOR_NO_UPDATE", "1"};
  bm::testing::ScopedEnv no_bots{"BRINDLEMOR_NO_BOT_WATCH", "1"};
  // The agent search path starts with the program's own PATH: the stand-in comes first
  // under the engine's name, whatever this machine has installed.
  bm::testing::ScopedEnv path{"PATH", (agents.string() + ":/usr/local/bin:/usr/bin:/bin").c_str()};
  std::optional<bm::testing::ScopedEnv> display;
  std::optional<bm::testing::XvfbDisplay> xvfb;
  pid_t helper = 0;

  void SetUp() override {
    for (const auto& folder : {home, data, agents, project, ipc}) fs::create_directories(folder);
    // The helper's engine is the agent stand-in; it works until it is signalled.
    write_file(root / "helper-script", "wait\n");
    bm::testing::write_executable(
        agents / "claude", fmt::format("#!/bin/sh\nBM_FAKE_AGENT_SCRIPT={} exec {} \"$@\"\n",
                                       (root / "helper-script").string(),
                                       bm::testing::built_program("bm-fake-agent").string()));
    ASSERT_TRUE(reliability::record_consent(data, true));
    fs::path hub = hub::hub_folder_name(project, data, "");
    ASSERT_TRUE(hub::create_hub_folder(hub, project));
    ASSERT_TRUE(agent::write_ipc_registration(
        data, ipc, Json{{"directory", hub.string()}, {"author", "ada"}, {"project", project.string()}}));
    xvfb.emplace();
    ASSERT_FALSE(xvfb->display().empty()) << "Xvfb did not start";
    display.emplace("DISPLAY", xvfb->display().c_str());
  }
  void TearDown() override {
    if (helper > 0 && alive(helper)) ::kill(-helper, SIGKILL);
  }

  // Each run in a folder of its own, so the second does not read the first's loopback file.
  std::unique_ptr<DesktopProgram> start_desktop(const std::string& run) {
    fs::create_directories(root / run);
    auto program = std::make_unique<DesktopProgram>(bm::testing::built_program("brindlemor"), root / run);
    auto connected = program->connect(60s);
    EXPECT_TRUE(connected) << connected.error();
    return program;
  }

  // One tool call on the session's companion; its result's text, "!" in front of a refusal.
  static std::string call(mcp::testing::ZorProcess& zor, int id, std::string_view tool, const Json& arguments) {
    Json request = {{"jsonrpc", "2.0"},
                    {"id", id},
                    {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", arguments}}}};
    if (!zor.write(request.dump() + "\n")) return "! the companion took no input";
    // A spawn waits for its admission: more than one line read may be needed.
    for (int tries = 0; tries < 9; ++tries) {
      auto line = zor.read_line();
      if (!line) continue;
      Json answer = Json::parse(*line, nullptr, false);
      if (!answer.is_object() || answer.value("id", Json()) != id) continue;
      Json result = answer["result"];
      std::string text = result["content"][0].value("text", "");
      return result.value("isError", false) ? "!" + text : text;
    }
    return "! no answer";
  }
};

TEST_F(HelperRestart, AHelperStillRunningWhenTheAppRestartsIsReportedStoppedAndEnded) {
  // The session's companion lives on across the restart, as its agent would.
  mcp::testing::ZorProcess zor({{"mcp"}, {{"ZOR_IPC_DIR", ipc.string()}, {"ZOR_ENGINE", "claude"}}, {}, false});
  auto desktop = start_desktop("first");
  ASSERT_TRUE(desktop);

  std::string started = call(zor, 1, "agent_spawn", {{"name", "scout"}, {"task", "Look around the shop"}});
  ASSERT_TRUE(started.starts_with("started agent 1 ")) << started << desktop->output();
  fs::path state = agent::helpers_state_path(data, ipc.string());
  Json saved;
  ASSERT_TRUE(poll_until(30s, [&] {
    saved = Json::parse(bm::testing::read_text(state), nullptr, false);
    return saved.is_array() && saved.size() == 1 && saved[0].value("status", "") == "running" &&
           saved[0].value("pid", 0) > 0;
  })) << bm::testing::read_text(state);
  helper = saved[0].value("pid", 0);
  ASSERT_TRUE(alive(helper));
  // The helper works in a folder under the session's own IPC folder.
  EXPECT_TRUE(fs::exists(ipc / "agents")) << "no helper folder in " << ipc;

  std::string running = call(zor, 2, "agent_wait", {{"agents", Json::array({1})}, {"timeout_seconds", 0}});
  EXPECT_TRUE(running.starts_with("agent 1 \"scout\" (claude): running, ")) << running;

  // The program ends without its own shut-down steps; its helper's group is its own.
  ::kill(desktop->pid(), SIGKILL);
  desktop.reset();
  ASSERT_TRUE(alive(helper)) << "the helper ended with the program";

  desktop = start_desktop("second");
  std::string after = call(zor, 3, "agent_wait", {{"agents", Json::array({1})}, {"timeout_seconds", 0}});
  EXPECT_TRUE(after.starts_with("agent 1 \"scout\" (claude): stopped, ")) << after << desktop->output();
  EXPECT_TRUE(after.ends_with("\n" + std::string(agent::kStoppedByRestart))) << after;
  EXPECT_TRUE(poll_until(20s, [&] { return !alive(helper); })) << "the left-over helper still runs";
}

}  // namespace
}  // namespace bm::app::road
