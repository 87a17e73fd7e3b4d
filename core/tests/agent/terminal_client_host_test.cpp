// The terminal client against a real companion host running the agent stand-in.
#include <functional>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "agent/terminal_client.h"
#include "host_test_util.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace bm::agent {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace testing;

std::string app_log() {
  std::ifstream in(system::log_dir() / "brindlemor.log");
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

// Peeks until a line of the screen holds the text.
std::optional<PeekLines> peek_until(const std::string& socket, std::string_view text) {
  std::optional<PeekLines> found;
  wait_for([&] {
    auto peek = peek_session_screen(socket, 40, 0, 0.5s);
    if (!peek) return false;
    auto* lines = std::get_if<PeekLines>(&*peek);
    if (!lines) return false;
    for (const auto& line : lines->lines)
      if (line.find(text) != std::string::npos) {
        found = *lines;
        return true;
      }
    return false;
  });
  return found;
}

TEST(TerminalClientHost, AttachTypeResizeAndDetach) {
  HostSession host({fake_agent(), "echo stop", "wait-resize", "wait"});
  ASSERT_EQ(host.start_status(), 0) << host.start_errors();
  auto terminal = attach_session_terminal(host.socket());
  ASSERT_TRUE(terminal) << terminal.error();
  EXPECT_EQ((*terminal)->label(), host.id());

  std::mutex lock;
  std::string output;
  std::vector<TerminalEvent> events;
  ASSERT_TRUE(start_terminal_reader(**terminal, [&](const TerminalEvent& event) {
    std::lock_guard guard(lock);
    events.push_back(event);
    if (auto* out = std::get_if<TerminalOutput>(&event)) output += out->text;
  }));
  ASSERT_TRUE(send_session_input(**terminal, "hello there\r"));
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard guard(lock);
    return output.find("echo: hello there") != std::string::npos;
  }));
  ASSERT_TRUE(send_session_input(**terminal, "stop\r"));
  ASSERT_TRUE(resize_session_terminal(**terminal, 100, 30));
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard guard(lock);
    return output.find("size: 100x30") != std::string::npos;
  }));

  std::string before = app_log();
  terminal->reset();  // dropping the handle detaches
  EXPECT_TRUE(wait_for([&] { return app_log().find(host.id() + ": detached, ", before.size()) != std::string::npos; }));
  std::lock_guard guard(lock);
  for (const auto& event : events) EXPECT_FALSE(std::holds_alternative<TerminalExit>(event));
}

TEST(TerminalClientHost, PeekGivesLinesThenUnchanged) {
  HostSession host({fake_agent(), "line first", "line second", "wait"});
  ASSERT_EQ(host.start_status(), 0) << host.start_errors();
  auto lines = peek_until(host.socket(), "second");
  ASSERT_TRUE(lines);
  auto again = peek_session_screen(host.socket(), 40, lines->generation, 0.5s);
  ASSERT_TRUE(again);
  ASSERT_TRUE(std::holds_alternative<PeekUnchanged>(*again));
  EXPECT_EQ(std::get<PeekUnchanged>(*again).generation, lines->generation);

  EXPECT_FALSE(peek_session_screen(host.folder() + "/no-such-sock", 40, 0, 0.5s));
}

TEST(TerminalClientHost, TypeRequestIntoSession) {
  HostSession host({fake_agent(), "echo", "wait"});
  ASSERT_EQ(host.start_status(), 0) << host.start_errors();
  // The data folder's session entry points at the host's own folder.
  bm::testing::TempDir data;
  fs::create_directories(data.path() / "sessions");
  std::string id = "0A1B2C3D";
  fs::create_directory_symlink(host.folder(), data.path() / "sessions" / id);

  std::string before = app_log();
  auto typed = type_request_into_session(data.path(), id, "do \x1b[1mthe\x1b[0m\nthing");
  ASSERT_TRUE(typed) << typed.error();
  ASSERT_TRUE(peek_until(host.socket(), "echo: do the thing"));
  std::string log = app_log().substr(before.size());
  EXPECT_NE(log.find(id + ": attached to its host on"), std::string::npos);
  EXPECT_NE(log.find(id + ": 12 chars typed in as a request"), std::string::npos);
  EXPECT_TRUE(wait_for([&] { return app_log().find(id + ": detached, ", before.size()) != std::string::npos; }));

  auto refused = type_request_into_session(data.path(), "../x", "hi");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "\"../x\" is no session id");
  auto none = type_request_into_session(data.path(), "0A1B2C3E", "hi");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "This session has no running terminal now.");
}

}  // namespace
}  // namespace bm::agent
