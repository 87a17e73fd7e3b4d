/*
 * Reads a child's output pipes on detached threads, and polls, describes or kills the child. Each
 * reader shares its state with its thread through a shared_ptr, so a caller can give up at a
 * deadline and drop the reader while the thread still blocks in read. Reaping a child clears its
 * pid, both in the polling path and in the kill, so a later call cannot act on a number the system
 * may have given to another process.
 */
#include "bot/hq_tav/engine_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "system/text.h"
#include "system/threads.h"

namespace bm::bot {

// The mutex guards both fields; text has its final value only once finished is true.
struct PipeText::State {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::string text;
};

PipeText::PipeText(system::UniqueFd fd) {
  if (!fd) return;
  auto state = std::make_shared<State>();
  // The thread's captures own the descriptor, so it stays open after this constructor returns and
  // closes when the thread's function is gone.
  auto shared_fd = std::make_shared<system::UniqueFd>(std::move(fd));
  auto started = system::spawn_detached("hq-engine-err", 0, [state, shared_fd] {
    std::string bytes;
    char buffer[8192];
    for (;;) {
      ssize_t got = ::read(shared_fd->get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    std::lock_guard lock(state->mutex);
    // Checked over the whole text, because one character may be split between two reads.
    state->text = system::is_valid_utf8(bytes) ? std::move(bytes) : std::string();
    state->finished = true;
    state->done.notify_all();
  });
  if (started) m_state = std::move(state);
}

// Call it once: the text is moved out. The predicate also covers a reader that finished before the
// wait began.
std::string PipeText::take(std::chrono::steady_clock::time_point deadline) {
  if (!m_state) return {};
  std::unique_lock lock(m_state->mutex);
  if (!m_state->done.wait_until(lock, deadline, [&] { return m_state->finished; })) return {};
  return std::move(m_state->text);
}

// Once closed is true no further line is queued, but lines already there are still to be handed
// over.
struct PipeLines::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> lines;
  bool closed = false;
};

PipeLines::PipeLines(system::UniqueFd fd) : m_state(std::make_shared<State>()) {
  auto state = m_state;
  auto shared_fd = std::make_shared<system::UniqueFd>(std::move(fd));
  auto close = [state] {
    std::lock_guard lock(state->mutex);
    state->closed = true;
    state->ready.notify_all();
  };
  auto started = system::spawn_detached("hq-engine-out", 0, [state, shared_fd, close] {
    std::string pending;
    char buffer[8192];
    for (;;) {
      ssize_t got = ::read(shared_fd->get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t end;
      // One read may hold several lines or part of one: "ab\ncd" queues "ab" and keeps "cd" until
      // its newline or the end of the stream.
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        // close() locks the mutex itself, so it must run before the lock below is taken.
        if (!system::is_valid_utf8(line)) return close();
        std::lock_guard lock(state->mutex);
        state->lines.push_back(std::move(line));
        state->ready.notify_all();
      }
    }
    // A last line without a newline still counts. The lock ends with this block, since close()
    // takes the same mutex again.
    if (!pending.empty() && system::is_valid_utf8(pending)) {
      std::lock_guard lock(state->mutex);
      state->lines.push_back(std::move(pending));
    }
    close();
  });
  // With no thread to set closed, next() would otherwise sit out its deadline on every call.
  if (!started) close();
}

// Queued lines come before Closed, and an empty line is a string, not an end. After TimedOut the
// call can be repeated without losing a line.
std::variant<std::string, PipeLines::Closed, PipeLines::TimedOut> PipeLines::next(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_state->mutex);
  if (!m_state->ready.wait_until(lock, deadline, [&] { return !m_state->lines.empty() || m_state->closed; }))
    return TimedOut{};
  if (m_state->lines.empty()) return Closed{};
  std::string line = std::move(m_state->lines.front());
  m_state->lines.pop_front();
  return line;
}

ChildEnd child_end_from(int status) {
  ChildEnd end;
  if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
    end.core_dumped = WCOREDUMP(status);
  }
  return end;
}

std::string child_end_text(const ChildEnd& end) {
  if (end.code) return fmt::format("exit status: {}", *end.code);
  if (end.signal) {
    // sigabbrev_np gives "KILL" for 9, without the prefix, and null for a number it does not know.
    const char* name = sigabbrev_np(*end.signal);
    std::string text = name ? fmt::format("signal: {} (SIG{})", *end.signal, name) : fmt::format("signal: {}", *end.signal);
    if (end.core_dumped) text += " (core dumped)";
    return text;
  }
  return "exit status: unknown";
}

// The end is reported once: keep it, because the next call finds the pid cleared and returns an
// error text.
std::variant<std::monostate, ChildEnd, std::string> poll_child(reliability::RunningChild& child) {
  // waitpid reads 0 and negative numbers as a choice among several children, so they must not
  // reach it.
  if (child.pid <= 0) return std::string("no child process");
  int status = 0;
  pid_t got;
  do got = ::waitpid(child.pid, &status, WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got < 0) return std::string(std::strerror(errno));
  if (got == 0) return std::monostate{};
  child.pid = -1;
  child.owned.reset();
  return child_end_from(status);
}

// Polling comes before the clock check, so a child that has already ended is reported even when
// the deadline is past.
std::variant<std::monostate, ChildEnd, std::string> wait_child_until(reliability::RunningChild& child,
                                                                     std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto polled = poll_child(child);
    if (!std::holds_alternative<std::monostate>(polled)) return polled;
    if (std::chrono::steady_clock::now() >= deadline) return std::monostate{};
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

void kill_child_tree(reliability::RunningChild& child) {
  // killpg and kill give special meaning to the lowest numbers: 0 is the caller's own group, and
  // group 1 can mean every process. The second call reaches the child when it leads no group of
  // that number.
  if (child.pid > 1) {
    ::killpg(child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
  }
  child.in.reset();
  if (child.pid > 0) {
    int status = 0;
    // This wait blocks, but SIGKILL cannot be caught or ignored; a wait error such as no such
    // child also ends the loop.
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
  }
  child.owned.reset();
}

}  // namespace bm::bot
