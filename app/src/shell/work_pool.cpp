#include "shell/work_pool.h"

#include <pthread.h>

namespace bm::app::shell {

WorkPool::WorkPool(unsigned threads, const char* name) {
  for (unsigned i = 0; i < threads; ++i) {
    m_threads.emplace_back([this](std::stop_token stop) { run(stop); });
    pthread_setname_np(m_threads.back().native_handle(), name);
  }
}

WorkPool::~WorkPool() {
  for (auto& t : m_threads) t.request_stop();
  m_wake.notify_all();
}

void WorkPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_wake.notify_one();
}

void WorkPool::run(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      if (!m_wake.wait(lock, stop, [this] { return !m_jobs.empty(); })) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    job();
  }
}

}  // namespace bm::app::shell
