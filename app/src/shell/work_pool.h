#pragma once
#include <condition_variable>
#include <cstdint>
#include <string>
#include <string_view>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace bm::app::shell {

// A number for one pool task, unique within the process; the task texts name it.
std::uint64_t next_task_number();
// "task 7 panicked with message \"…\"" (the message quoted and escaped), "task 7
// panicked" without a message, "task 7 was cancelled".
std::string task_panic_text(std::uint64_t task, std::string_view message);
std::string task_panic_text(std::uint64_t task);
std::string task_cancelled_text(std::uint64_t task);

// A fixed set of named worker threads that run posted jobs in order of arrival.
class WorkPool {
 public:
  explicit WorkPool(unsigned threads, const char* name = "async");
  // Jobs still waiting are not run; their cancel functions run instead.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void post(std::function<void()> job);
  // The same; `cancel` runs in place of the job when the pool shuts down first.
  void post(std::function<void()> job, std::function<void()> cancel);

 private:
  void run(std::stop_token stop);

  struct Job {
    std::function<void()> run;
    std::function<void()> cancel;
  };
  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::deque<Job> m_jobs;  // guarded by m_mutex
  std::vector<std::jthread> m_threads;
};

}  // namespace bm::app::shell
