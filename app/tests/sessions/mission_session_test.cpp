// Starting a mission's agent session against the real companion host and the agent
// stand-in: a new terminal, typing into the live one, and the duplicate refusal.
#include "sessions/mission_session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/terminal_client.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app::sessions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string bin(const char* name) { return bm::testing::built_program(name).string(); }

// The stand-in shows its model variable, then echoes every line typed into it.
MissionSessionServices echo_services() {
  auto services = default_mission_session_services();
  // Points at the companion program from this build; the services not replaced here keep their
  // defaults, so the session's host process is a real one.
  services.zor = [] { return std::optional<fs::path>(bin("brindlemor-zor")); };
  services.command = [](const std::string&, const agent::RulesDelivery&) -> agent::CommandBuilder {
    return [](const std::string&, const std::string& request, const agent::ToolContext&) {
      return std::optional<std::vector<std::string>>{
          {bin("bm-fake-agent"), "line first=" + request, "env BRINDLEMOR_MODEL", "echo"}};
    };
  };
  return services;
}

// Returns the screen as text from either form of reply, lines or replay. A failed peek gives empty
// text, which a waiting caller takes as "not yet".
std::string screen_of(const std::string& id) {
  auto socket = system::data_dir() / "sessions" / id / "sock";
  auto peek = agent::peek_session_screen(socket, 50, 0, 2s);
  if (!peek) return {};
  if (auto* lines = std::get_if<agent::PeekLines>(&*peek)) {
    std::string text;
    for (const auto& line : lines->lines) text += line + "\n";
    return text;
  }
  if (auto* replay = std::get_if<agent::PeekReplay>(&*peek)) return replay->text;
  return {};
}

bool screen_shows(const std::string& id, std::string_view text) {
  // A hundred looks with 100 ms between them give the text at least ten seconds to appear, plus
  // the time the looks themselves take.
  for (int i = 0; i < 100; ++i) {
    if (screen_of(id).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::size_t session_count() {
  std::error_code error;
  std::size_t n = 0;
  // With the error code overloads a sessions folder that does not exist counts as 0 instead of
  // throwing. An error midway ends the count.
  for (fs::directory_iterator it(system::data_dir() / "sessions", error), end; !error && it != end; it.increment(error))
    ++n;
  return n;
}

// Gives each test a project and a hub on disk, and ends the session hosts it leaves behind.
class MissionSession : public ::testing::Test {
 protected:
  MissionSession() {
    fs::create_directories(project);
    fs::create_directories(hub);
    std::ofstream(hub / "ticket-prefix") << "BRD\n";
  }
  // The body runs before the members are destroyed, so the data folder is still in place and the
  // sockets in it can still lead to their hosts.
  ~MissionSession() override {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(system::data_dir() / "sessions", error))
      if (auto pid = agent::live_host_pid(entry.path() / "sock")) ::kill(*pid, SIGTERM);
  }

  // Mission 7 and issue 12 stay the same from call to call, so two starts differ by author unless
  // a test changes more. Passing an empty mission takes the start out of the
  // one-session-per-mission check.
  MissionSessionStart start(std::string author, std::optional<std::uint64_t> mission = 7) {
    MissionSessionStart s;
    s.mission = mission;
    s.engine = "claude";
    s.effort = "high";
    s.directory = project.string();
    s.prompt = "fix the login";
    s.author = std::move(author);
    s.hub = hub.string();
    s.project_folder = project.string();
    s.issue = 12;
    return s;
  }

  // Each test its own data folder, so sessions of one never count in another.
  bm::testing::TempDir data{"bm-data"};
  // Takes its value from the folder above, so it must stay declared after it; the same holds for
  // hub and project, which are built from work.
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  bm::testing::TempDir work{"bm-work"};
  fs::path hub = work / "hub";
  fs::path project = work / "project";
};

TEST_F(MissionSession, StartsATerminalThenTypesTheNextRequestIntoIt) {
  bm::testing::LogSince log;
  auto first = start("Claude 3F2A");
  first.model = "opus";
  auto id = start_mission_session(first, echo_services());
  ASSERT_TRUE(id.has_value()) << log.text();
  EXPECT_TRUE(log.has(fmt::format("issue: #12 agent Claude 3F2A started in terminal session {}", *id))) << log.text();
  EXPECT_TRUE(screen_shows(*id, "BRINDLEMOR_MODEL=opus")) << screen_of(*id);
  auto meta = agent::read_session_meta(system::data_dir() / "sessions" / *id);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ((*meta)["mission"], 7);

  auto next = start("Claude 3F2A");
  next.prompt = "also the logout";
  // The same agent on the same mission gets the live session's id back, and its request is typed
  // in there.
  EXPECT_EQ(start_mission_session(next, echo_services()), id);
  EXPECT_TRUE(log.has(fmt::format("issue: #12 request typed into Claude 3F2A's live session {}", *id)));
  // The "echo: " prefix proves that the running program received the line as input; a fresh start
  // would have shown "first=".
  EXPECT_TRUE(screen_shows(*id, "echo: also the logout")) << screen_of(*id);
  EXPECT_EQ(session_count(), 1u);
}

TEST_F(MissionSession, AnotherAgentsLiveSessionOfTheMissionRefusesASecondOne) {
  bm::testing::LogSince log;
  auto id = start_mission_session(start("Claude 3F2A"), echo_services());
  ASSERT_TRUE(id.has_value()) << log.text();
  auto other = start("Codex 1B2C");
  other.prompt = "do it again";
  // A refusal returns the id of the session that stands in the way, just as a reuse does, so the
  // return value cannot tell the two apart. The log and the screen have to.
  EXPECT_EQ(start_mission_session(other, echo_services()), id);
  EXPECT_TRUE(log.has(fmt::format(
      "mission: prevented duplicate session for mission 7: reusing active session {} instead of starting Codex 1B2C",
      *id)))
      << log.text();
  EXPECT_EQ(session_count(), 1u);
  std::this_thread::sleep_for(700ms);  // a typed request would have shown by now
  EXPECT_EQ(screen_of(*id).find("do it again"), std::string::npos);

  // Without a mission the guard does not apply: the other agent gets its own terminal.
  auto issue_only = start_mission_session(start("Codex 1B2C", std::nullopt), echo_services());
  ASSERT_TRUE(issue_only.has_value());
  // The first session is still live and has the same issue and folder, yet the start without a
  // mission gets a new id.
  EXPECT_NE(*issue_only, *id);
  EXPECT_EQ(session_count(), 2u);
}

TEST_F(MissionSession, TheAgentsSleepingDeskSessionIsWokenWithTheRequest) {
  // The stand-in prints the request and waits before any resume options it is given.
  auto services = echo_services();
  services.command = [](const std::string&, const agent::RulesDelivery&) -> agent::CommandBuilder {
    return [](const std::string&, const std::string& request, const agent::ToolContext&) {
      return std::optional<std::vector<std::string>>{{bin("bm-fake-agent"), "line first=" + request, "wait", "end"}};
    };
  };
  auto id = start_mission_session(start("Claude 3F2A", std::nullopt), services);
  ASSERT_TRUE(id.has_value());
  fs::path folder = system::data_dir() / "sessions" / *id;
  ASSERT_TRUE(screen_shows(*id, "first=fix the login"));
  auto pid = agent::live_host_pid(folder / "sock");
  ASSERT_TRUE(pid.has_value());
  ::kill(*pid, SIGTERM);
  // Ending takes a moment: up to 200 looks, 50 ms apart, allow about ten seconds before the check
  // below fails.
  for (int i = 0; i < 200 && agent::live_host_pid(folder / "sock"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(agent::live_host_pid(folder / "sock").has_value());
  auto meta = *agent::read_session_meta(folder);
  // Turns the ended session into a sleeping one by hand. The record is read, changed and written
  // back whole, so its other fields survive, and this happens after the host is gone.
  meta["slept"] = "conv-42";
  ASSERT_TRUE(agent::write_session_meta(folder, meta).has_value());

  // Begins after the first start, so that start's "started in terminal session" line cannot spoil
  // the check below.
  bm::testing::LogSince log;
  auto next = start("Claude 3F2A", std::nullopt);
  next.prompt = "keep going";
  EXPECT_EQ(start_mission_session(next, services), id);
  // "first=" shows that the request came in on a new command line in the old session, not by
  // typing.
  EXPECT_TRUE(screen_shows(*id, "first=keep going")) << screen_of(*id);
  EXPECT_FALSE(log.has("started in terminal session")) << log.text();
  EXPECT_EQ(session_count(), 1u);
}

}  // namespace
}  // namespace bm::app::sessions
