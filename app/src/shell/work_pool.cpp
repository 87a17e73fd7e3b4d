#include "shell/work_pool.h"

#include <fmt/format.h>
#include <functional>
#include <pthread.h>

#include <atomic>

namespace bm::app::shell {

std::uint64_t next_task_number() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

std::string task_panic_text(std::uint64_t task, std::string_view message) {
  std::string quoted = "\"";
  for (unsigned char c : message) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) quoted += fmt::format("\\u{{{:x}}}", c);
        else quoted += static_cast<char>(c);
    }
  }
  quoted += '"';
  return fmt::format("task {} panicked with message {}", task, quoted);
}

std::string task_panic_text(std::uint64_t task) { return fmt::format("task {} panicked", task); }

std::string task_cancelled_text(std::uint64_t task) { return fmt::format("task {} was cancelled", task); }

WorkPool::WorkPool(unsigned threads, const char* name) {
  for (unsigned i = 0; i < threads; ++i) {
    m_threads.emplace_back([this](std::stop_token stop) { run(stop); });
    pthread_setname_np(m_threads.back().native_handle(), name);
  }
}

WorkPool::~WorkPool() {
  for (auto& t : m_threads) t.request_stop();
  m_wake.notify_all();
  for (auto& t : m_threads) t.join();
  // Whoever waits on a job that never ran still gets told.
  for (auto& job : m_jobs)
    if (job.cancel) job.cancel();
}

void WorkPool::post(std::function<void()> job) { post(std::move(job), nullptr); }

void WorkPool::post(std::function<void()> job, std::function<void()> cancel) {
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back({std::move(job), std::move(cancel)});
  }
  m_wake.notify_one();
}

void WorkPool::run(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_mutex);
      // Once the pool is shutting down no further job starts; the destructor cancels them.
      if (!m_wake.wait(lock, stop, [this] { return !m_jobs.empty(); }) || stop.stop_requested()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    job.run();
  }
}

}  // namespace bm::app::shell
