/*
 * Counts pipe-end messages under a mutex; the count only grows, so a message sent before the wait
 * begins is still seen by it.
 */
#include "mission/checks/check_processes.h"

namespace bm::mission {

void PipeEndChannel::send() {
  {
    std::lock_guard lock(m_mutex);
    ++m_count;
  }
  m_arrived.notify_all();
}

bool PipeEndChannel::wait_for(std::size_t count, std::chrono::milliseconds wait) {
  std::unique_lock lock(m_mutex);
  return m_arrived.wait_for(lock, wait, [&] { return m_count >= count; });
}

std::size_t PipeEndChannel::received() {
  std::lock_guard lock(m_mutex);
  return m_count;
}

}  // namespace bm::mission
