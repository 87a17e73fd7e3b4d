/*
 * Starts pthreads that run a std::function, either detached or held by a JoinableThread. The
 * spawning functions go through create, which passes a heap-allocated Start to thread_main, where
 * the new thread takes ownership of it. When the thread cannot be created, the system's error text
 * comes back instead.
 */
#include "system/threads.h"

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace bm::system {
namespace {

// What the new thread needs from its starter. The name is a copy, so the caller's pointer may go
// away once the call returns; `named` tells a null name from an empty one.
struct Start {
  std::string name;
  bool named = false;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  // Linux takes names of up to 15 bytes plus the NUL and refuses longer ones, so the name is cut
  // first.
  if (start->named) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

[[nodiscard]] std::expected<pthread_t, std::string> create(const char* name, std::size_t stack_bytes, std::function<void()> body,
                                             bool detached) {
  pthread_attr_t attr;
  if (int error = pthread_attr_init(&attr)) return std::unexpected(std::string(std::strerror(error)));
  if (stack_bytes) pthread_attr_setstacksize(&attr, stack_bytes);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new Start{name ? name : "", name != nullptr, std::move(body)};
  pthread_t thread{};
  int error = pthread_create(&thread, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  // No thread took over the Start, so it is still owned here.
  if (error) {
    delete start;
    return std::unexpected(std::string(std::strerror(error)));
  }
  return thread;
}

}  // namespace

// Clearing the other object's flag leaves one owner, so the thread is not joined twice.
JoinableThread::JoinableThread(JoinableThread&& other) noexcept
    : m_thread(other.m_thread), m_running(std::exchange(other.m_running, false)) {}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
  if (this != &other) {
    // Overwriting the handle of a running thread would leave it unjoined, so this waits for that
    // thread first and may block.
    join();
    m_thread = other.m_thread;
    m_running = std::exchange(other.m_running, false);
  }
  return *this;
}

void JoinableThread::join() {
  if (!m_running) return;
  m_running = false;
  pthread_join(m_thread, nullptr);
}

[[nodiscard]] std::expected<void, std::string> spawn_detached(const char* name, std::size_t stack_bytes, std::function<void()> body) {
  auto thread = create(name, stack_bytes, std::move(body), true);
  if (!thread) return std::unexpected(thread.error());
  return {};
}

[[nodiscard]] std::expected<JoinableThread, std::string> spawn_joinable(const char* name, std::size_t stack_bytes,
                                                          std::function<void()> body) {
  auto thread = create(name, stack_bytes, std::move(body), false);
  if (!thread) return std::unexpected(thread.error());
  return JoinableThread(*thread);
}

[[nodiscard]] std::expected<void, std::string> run_on_thread(const char* name, std::size_t stack_bytes, std::function<void()> body) {
  auto thread = spawn_joinable(name, stack_bytes, std::move(body));
  if (!thread) return std::unexpected(thread.error());
  // Because of this wait, the body may refer to the caller's local variables.
  thread->join();
  return {};
}

}  // namespace bm::system
