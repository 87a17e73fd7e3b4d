// The real desktop program for end-to-end tests: started as a child in a process group of
// its own with the test's environment, reached through its test loopback (window
// commands over HTTP, window events as a server-sent stream on 127.0.0.1), and ended with
// its whole group.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "system/json.h"

namespace bm::app::road {

// Polls `ready` until it holds or the time is up; true when it held.
bool poll_until(std::chrono::milliseconds within, const std::function<bool()>& ready);

struct WindowEvent {
  std::string name;
  Json payload;
};

class DesktopProgram {
 public:
  // Starts `program` with the current environment plus BRINDLEMOR_TEST_LOOPBACK naming a
  // file in `folder`; its output goes to `folder`/output.txt.
  DesktopProgram(const std::filesystem::path& program, const std::filesystem::path& folder);
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  // Waits for the loopback file and opens the event stream; the error says what is missing.
  std::expected<void, std::string> connect(std::chrono::milliseconds within);
  // A window command's answer: its value, or its refusal text.
  std::expected<Json, std::string> invoke(std::string_view name, const Json& args) const;

  // Runs a script as a function body in the real window's page; its value (a promise
  // is awaited) or the failure. Only a program with a window shown can answer.
  std::expected<Json, std::string> page(std::string_view script) const;
  // Runs `before` in the page, reloads it and waits for the new document to be loaded, so
  // what is asked of the page next is not answered by the old one.
  std::expected<void, std::string> reload(std::string_view before = {},
                                          std::chrono::milliseconds within = std::chrono::seconds(30)) const;
  // The display's screen once the page has drawn what its document holds now: two
  // animation frames of the page, then a screen that has stopped changing.
  std::optional<std::string> screen(const std::string& display, const std::filesystem::path& file) const;

  std::vector<WindowEvent> events() const;
  // Waits until an event so far satisfies `wanted`.
  bool wait_for_event(std::chrono::milliseconds within, const std::function<bool(const WindowEvent&)>& wanted) const;

  pid_t pid() const { return m_pid; }
  std::string output() const;

 private:
  std::expected<Json, std::string> post(std::string_view path, const Json& body) const;
  void read_events(int fd, std::string pending);

  pid_t m_pid = -1;
  std::filesystem::path m_folder;
  std::uint16_t m_port = 0;
  std::string m_token;
  std::atomic<bool> m_stopping{false};
  int m_stream = -1;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_arrived;
  std::vector<WindowEvent> m_events;  // guarded by m_mutex
  std::thread m_reader;
};

}  // namespace bm::app::road
