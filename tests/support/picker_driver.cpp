/*
 * Plays the user at a file chooser by running xdotool against the given X display, one command at
 * a time. Both entry points start a task that finds the window by title, focuses it, pauses, then
 * sends either Escape or the path and Return. A command that fails or times out ends the sequence
 * and makes the future false; true means that the keys were sent, not that the chooser accepted
 * them.
 */
#include "support/picker_driver.h"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "reliability/process.h"

namespace bm::testing {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> xdotool(const std::string& display, std::vector<std::string> args) {
  reliability::ChildCommand command;
  // By its own path: a test may have emptied the search path for the program under test.
  command.program = "/usr/bin/xdotool";
  command.args = std::move(args);
  command.env_set.emplace_back("DISPLAY", display);
  // Bounds the run, since search --sync blocks until a matching window exists. A timeout and a
  // failing exit both come back as nothing.
  auto ran = reliability::wait_with_timeout(command, 35s, false);
  if (!ran || !ran->success) return std::nullopt;
  return ran->stdout_bytes;
}

}  // namespace

std::future<bool> answer_chooser(const std::string& display, const std::string& title,
                                 std::optional<std::string> path) {
  // Captured by value, because the task outlives this call. A future from std::async waits for its
  // task when destroyed, so dropping it blocks the caller.
  return std::async(std::launch::async, [display, title, path] {
    auto found = xdotool(display, {"search", "--sync", "--name", title});
    if (!found || found->empty()) return false;
    // The search prints one window id per line; the first match is used.
    std::string window = found->substr(0, found->find('\n'));
    if (!xdotool(display, {"windowfocus", "--sync", window})) return false;
    // The chooser needs a moment after mapping before keys reach its file list.
    std::this_thread::sleep_for(700ms);
    if (!path) return xdotool(display, {"key", "Escape"}).has_value();
    // A leading "/" opens the location field, which swallows keys typed while it opens.
    std::string text = *path;
    if (text.starts_with('/')) {
      if (!xdotool(display, {"type", "--delay", "30", "/"})) return false;
      std::this_thread::sleep_for(700ms);
      // For /tmp/a, "/" has gone ahead on its own and tmp/a is typed here.
      text.erase(0, 1);
    }
    if (!xdotool(display, {"type", "--delay", "30", text})) return false;
    std::this_thread::sleep_for(500ms);
    return xdotool(display, {"key", "Return"}).has_value();
  });
}

std::future<bool> answer_save_window(const std::string& display, const std::string& title,
                                     std::optional<std::string> path) {
  return std::async(std::launch::async, [display, title, path] {
    auto found = xdotool(display, {"search", "--sync", "--name", title});
    if (!found || found->empty()) return false;
    std::string window = found->substr(0, found->find('\n'));
    if (!xdotool(display, {"windowfocus", "--sync", window})) return false;
    std::this_thread::sleep_for(700ms);
    if (!path) return xdotool(display, {"key", "Escape"}).has_value();
    // Selects and deletes the suggested name, or the path would be added to it.
    if (!xdotool(display, {"key", "ctrl+a", "BackSpace"})) return false;
    std::this_thread::sleep_for(300ms);
    if (!xdotool(display, {"type", "--delay", "30", *path})) return false;
    std::this_thread::sleep_for(500ms);
    return xdotool(display, {"key", "Return"}).has_value();
  });
}

}  // namespace bm::testing
