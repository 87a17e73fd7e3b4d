#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace bm::app::shell {

// A fixed set of named worker threads that run posted jobs in order of arrival.
class WorkPool {
 public:
  explicit WorkPool(unsigned threads, const char* name = "async");
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void post(std::function<void()> job);

 private:
  void run(std::stop_token stop);

  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
  std::vector<std::jthread> m_threads;
};

}  // namespace bm::app::shell
