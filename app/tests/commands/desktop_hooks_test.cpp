// The hooks the desktop start installs, seen where the user meets them: a mission whose
// real terminal host sits quiet shows as resting in the project tree, and a helper that
// is stopped takes its browser windows with it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "agent/helper_registry.h"
#include "agent/helper_stop.h"
#include "agent/host_processes.h"
#include "agent/session_host.h"
#include "app_start.h"
#include "sessions/idle_sessions.h"
#include "browser/window_registry.h"
#include "desktop_services.h"
#include "hub/mission_record.h"
#include "hub_fixture.h"
#include "project/idle_prompt.h"
#include "project/tree_cache.h"
#include "support/app_log.h"
#include "support/env.h"

namespace bm::app::commands {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEndTurn = R"({"type":"assistant","message":{"stop_reason":"end_turn"}})";
constexpr std::string_view kToolUse = R"({"type":"assistant","message":{"stop_reason":"tool_use"}})";

double unix_now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

class DesktopHooksTest : public HubCommandsTest {
 protected:
  void SetUp() override {
    HubCommandsTest::SetUp();
    install_desktop_hooks();
  }
  void TearDown() override {
    for (const auto& sock : hosts)
      if (auto pid = agent::live_host_pid(sock)) ::kill(*pid, SIGTERM);
    project::install_idle_session_source({});
    agent::set_helper_closed_hook({});
    set_desktop_app({});
    HubCommandsTest::TearDown();
  }
  void running_mission(std::int64_t id) {
    hub::Mission m;
    m.id = id;
    m.title = fmt::format("Mission {}", id);
    m.goal = "goal";
    m.status = "running";
    m.directory = project.path().string();
    m.extra.set("progress", fmt::format("step  of\tmission {}", id));
    write_text(hub / "missions" / fmt::format("{}.json", id), hub::encode_mission(m));
  }
  // A real terminal host of the companion serving the session's socket, its meta.json
  // naming the hub and mission, started `age` seconds ago, and its Claude conversation
  // whose last record, written as long ago, is `last`.
  fs::path session(std::string id, std::int64_t mission, std::vector<std::string> command, double age,
                   std::string_view last = kEndTurn) {
    fs::path folder = system::data_dir() / "sessions" / id;
    fs::create_directories(folder);
    fs::path claude = system::data_dir() / "claude";
    std::string project_key = project.path().string();
    for (char& c : project_key)
      if (c == '/') c = '-';
    fs::path transcript = claude / "projects" / project_key / (id + ".jsonl");
    write_text(transcript, std::string(R"({"type":"user","message":{"content":"go"}})") + "\n" + std::string(last) + "\n");
    fs::last_write_time(transcript, fs::file_time_type::clock::now() - std::chrono::seconds(static_cast<int>(age)));
    write_text(folder / "meta.json", Json{{"id", id},
                                          {"hub", hub.string()},
                                          {"mission", mission},
                                          {"started", unix_now() - age},
                                          {"engine", "claude"},
                                          {"conversation", id},
                                          {"directory", project.path().string()},
                                          {"accountDir", claude.string()}}
                                         .dump());
    auto started = agent::start_session_host(bm::testing::built_program("brindlemor-zor"), folder / "sock",
                                             project.path(), 80, 24, command, {});
    EXPECT_TRUE(started) << (started ? "" : started.error());
    hosts.push_back(folder / "sock");
    return folder;
  }
  Json rows() {
    project::clear_tree_cache_for_testing();
    auto tree = call("project_tree", {{"project", key}});
    EXPECT_TRUE(tree) << (tree ? "" : tree.error());
    Json by_id = Json::object();
    if (tree)
      for (const auto& row : (*tree)["missions"]) by_id[std::to_string(row["id"].get<std::int64_t>())] = row;
    return by_id;
  }
  std::vector<fs::path> hosts;
};

TEST_F(DesktopHooksTest, AMissionWhoseSessionSitsQuietAtItsPromptRests) {
  for (std::int64_t id : {1, 2, 3, 4, 5}) running_mission(id);
  bm::testing::LogSince log;
  // 1: a quiet host that started long ago, its agent's turn ended; 2: a host that
  // printed just now; 3: no session; 4: a session whose host has gone; 5: a quiet host
  // whose agent is still in a tool call.
  fs::path quiet = session("quiet", 1, {"sleep", "600"}, 600);
  fs::path printing = session("printing", 2, {"sh", "-c", "echo working; exec sleep 600"}, 600);
  fs::path gone = session("gone", 4, {"sleep", "600"}, 600);
  session("tool", 5, {"sleep", "600"}, 600, kToolUse);
  auto gone_pid = agent::live_host_pid(gone / "sock");
  ASSERT_TRUE(gone_pid);
  ::kill(*gone_pid, SIGKILL);
  ::waitpid(*gone_pid, nullptr, 0);  // reaped when it is this process's child, else by init
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((!agent::last_output_time(printing) || ::kill(*gone_pid, 0) == 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(agent::last_output_time(printing)) << "the host never noted its output";
  ASSERT_FALSE(agent::last_output_time(quiet));

  Json by_id = rows();
  ASSERT_EQ(by_id.size(), 5u) << by_id;
  EXPECT_EQ(by_id["1"].value("resting", false), true) << by_id["1"];
  for (const char* id : {"2", "3", "4", "5"}) EXPECT_FALSE(by_id[id].contains("resting")) << by_id[id];
  EXPECT_TRUE(log.has("1 waiting: its agent ended its turn without mission_finish and idles at its prompt; "
                      "reason: step of mission 1"))
      << log.text();
  EXPECT_FALSE(log.has("2 waiting:"));

  // The mission moves on: it no longer rests, and the log says so once.
  hub::Mission m = *hub::decode_mission(read_text(hub / "missions" / "1.json"));
  m.paused = true;
  write_text(hub / "missions" / "1.json", hub::encode_mission(m));
  by_id = rows();
  EXPECT_FALSE(by_id["1"].contains("resting")) << by_id["1"];
  EXPECT_EQ(log.count("1 running again: its agent is active, or the mission moved on"), 1u) << log.text();
}

// The session folders read directly: which sessions count, and when to look again.
TEST_F(DesktopHooksTest, IdleSessionsCountOnlyTheHubsLiveOrSleepingSessions) {
  auto meta = [&](std::string id, Json fields) {
    fs::path folder = system::data_dir() / "sessions" / id;
    fs::create_directories(folder);
    Json record = {{"id", id}, {"hub", hub.string()}};
    record.update(fields);
    write_text(folder / "meta.json", record.dump());
    return folder;
  };
  meta("negative", {{"mission", -3}, {"slept", "2026-01-01"}});
  meta("fraction", {{"mission", 2.5}, {"slept", "2026-01-01"}});
  meta("asleep", {{"mission", 7}, {"slept", "2026-01-01"}});
  meta("awake-gone", {{"mission", 8}, {"slept", ""}});
  meta("elsewhere", {{"mission", 9}, {"slept", "2026-01-01"}, {"hub", (hub.parent_path() / "other").string()}});
  meta("no-hub", {{"mission", 10}, {"slept", "2026-01-01"}, {"hub", nullptr}});
  // Mission 11: one session asleep, one that printed just now.
  meta("eleven-asleep", {{"mission", 11}, {"slept", "2026-01-01"}});
  fs::path printing = session("eleven-printing", 11, {"sh", "-c", "echo working; exec sleep 600"}, 600);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!agent::last_output_time(printing) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  auto printed = agent::last_output_time(printing);
  ASSERT_TRUE(printed);

  auto all = sessions::idle_mission_sessions(system::data_dir(), hub, std::nullopt);
  EXPECT_EQ(all.missions, (std::set<std::uint64_t>{7}));
  ASSERT_TRUE(all.next_check);
  EXPECT_DOUBLE_EQ(*all.next_check, *printed + 120);

  // The hub named with a trailing slash is the same hub; `only` limits the answer.
  auto slashed = sessions::idle_mission_sessions(system::data_dir(), hub.string() + "/", std::set<std::uint64_t>{7, 8});
  EXPECT_EQ(slashed.missions, (std::set<std::uint64_t>{7}));
  EXPECT_FALSE(slashed.next_check);
  auto none = sessions::idle_mission_sessions(system::data_dir(), hub, std::set<std::uint64_t>{});
  EXPECT_TRUE(none.missions.empty());
  EXPECT_FALSE(none.next_check);

  // A meta.json changed after it was read is read again.
  fs::path asleep = meta("asleep", {{"mission", 12}, {"slept", "2026-01-01"}});
  fs::last_write_time(asleep / "meta.json", fs::file_time_type::clock::now() + 5s);
  EXPECT_EQ(sessions::idle_mission_sessions(system::data_dir(), hub, std::nullopt).missions,
            (std::set<std::uint64_t>{12}));
}

TEST_F(DesktopHooksTest, AStoppedHelperClosesItsBrowserWindows) {
  auto driver = browser::new_chrome_driver(std::nullopt);
  shell::EventBus bus;
  std::mutex mutex;
  std::vector<Json> announced;
  bus.attach([&](std::string_view name, const Json& payload) {
    if (name != "chrome-windows") return;
    std::lock_guard lock(mutex);
    announced.push_back(payload);
  });
  set_desktop_app({&bus, driver});

  const std::string caller = (system::data_dir() / "ipc" / "main").string();
  const std::string id = agent::helper_id(caller, 1);
  auto window = [](std::uint32_t number, std::string agent) {
    browser::AgentWindow record;
    record.id = number;
    record.agent = std::move(agent);
    return record;
  };
  browser::register_agent_window(*driver, window(31, id));
  browser::register_agent_window(*driver, window(32, id));
  browser::register_agent_window(*driver, window(33, agent::helper_id(caller, 2)));
  {
    auto& registry = agent::helper_registry();
    std::lock_guard lock(registry.mutex);
    agent::HelperRecord record;
    record.name = "researcher";
    record.engine = "claude";
    record.number = 1;
    agent::load_caller_helpers(registry, caller)[1] = record;
  }

  agent::stop_helper(caller, 1, "Stopped by the main agent.");
  auto left = browser::list_agent_windows(*driver);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, 33u);
  std::lock_guard lock(mutex);
  ASSERT_EQ(announced.size(), 1u);
  ASSERT_EQ(announced[0].size(), 1u) << announced[0];
  EXPECT_EQ(announced[0][0]["id"], 33) << announced[0];

  // Stopping it again closes nothing more and announces nothing.
  mutex.unlock();
  agent::stop_helper(caller, 1, "Stopped by the main agent.");
  mutex.lock();
  EXPECT_EQ(announced.size(), 1u);
  EXPECT_EQ(browser::list_agent_windows(*driver).size(), 1u);
  agent::reset_helper_registry_for_testing();
}

}  // namespace
}  // namespace bm::app::commands
