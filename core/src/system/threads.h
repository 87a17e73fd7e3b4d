// The one way the tree starts threads of its own: named (15 bytes at most are kept),
// with the stack size the work needs, detached or to be joined.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace bm::system {

// A started thread that its starter joins. Joins on destruction if nobody did.
class JoinableThread {
 public:
  JoinableThread() = default;
  explicit JoinableThread(pthread_t thread) : m_thread(thread), m_running(true) {}
  JoinableThread(JoinableThread&& other) noexcept;
  JoinableThread& operator=(JoinableThread&& other) noexcept;
  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;
  ~JoinableThread() { join(); }

  // Waits for the body to end; nothing when it was joined already.
  void join();
  bool joinable() const { return m_running; }

 private:
  pthread_t m_thread{};
  bool m_running = false;
};

// Starts a detached thread with its name (none: it keeps the process's) and stack
// size (0: the system's default). The error is the system's text when the thread
// cannot be created.
[[nodiscard]] std::expected<void, std::string> spawn_detached(const char* name, std::size_t stack_bytes, std::function<void()> body);

// The same, for a thread the caller joins.
[[nodiscard]] std::expected<JoinableThread, std::string> spawn_joinable(const char* name, std::size_t stack_bytes,
                                                          std::function<void()> body);

// Runs the body on a thread of its own and waits for it: for work that needs a
// larger stack than the caller's.
[[nodiscard]] std::expected<void, std::string> run_on_thread(const char* name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace bm::system
