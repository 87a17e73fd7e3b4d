// What an engine turn needs around its child process: readers of its output pipes that
// can be given up on, and the stop that takes the child's whole process group with it.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "reliability/process.h"
#include "system/unique_fd.h"

namespace bm::bot {

// Reads a pipe to its end on a detached thread; the text is empty when the stream is not
// valid UTF-8.
class PipeText {
 public:
  explicit PipeText(system::UniqueFd fd);
  // The text when the reader ends by the deadline; else empty (the thread ends by itself).
  std::string take(std::chrono::steady_clock::time_point deadline);
  bool started() const { return static_cast<bool>(m_state); }

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// Hands a pipe's lines over one at a time; a read error or a line that is not UTF-8 ends
// the stream as its end would.
class PipeLines {
 public:
  explicit PipeLines(system::UniqueFd fd);
  struct Closed {};
  struct TimedOut {};
  std::variant<std::string, Closed, TimedOut> next(std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// How a child ended, as waitpid tells it.
struct ChildEnd {
  std::optional<int> code;    // exited by itself
  std::optional<int> signal;  // ended by a signal
  bool core_dumped = false;
  bool success() const { return code && *code == 0; }
};
ChildEnd child_end_from(int status);
// "exit status: 2", "signal: 9 (SIGKILL)", with " (core dumped)" when one was.
std::string child_end_text(const ChildEnd& end);

// Polls without blocking: the end once the child is gone, none while it runs, the
// system's error when waiting fails.
std::variant<std::monostate, ChildEnd, std::string> poll_child(reliability::RunningChild& child);
// Polls every 25 ms until the child ends or the deadline passes: its end, the system's error
// when waiting fails, none when the deadline came first (the child is left running).
std::variant<std::monostate, ChildEnd, std::string> wait_child_until(reliability::RunningChild& child,
                                                                     std::chrono::steady_clock::time_point deadline);

// SIGKILL to the child's process group, then to the child; its input closed; reaped.
// Never fails.
void kill_child_tree(reliability::RunningChild& child);

}  // namespace bm::bot
