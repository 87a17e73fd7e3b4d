/*
 * Keeps the list of windows opened for callers and two timeouts read once at construction. The
 * list is touched only under the mutex, and closing removes entries from it without contacting a
 * browser.
 */
#include "browser/agent_windows.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace bm::browser {

namespace {

// Accepts plain decimal digits only: "600" gives 600, while "90s", "-5", "0", an empty value or an
// overflowing number gives the fallback.
std::uint64_t seconds_from_env(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  std::string_view value(text);
  std::uint64_t seconds = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size() || seconds == 0) return fallback;
  return seconds;
}

}  // namespace

AgentWindowManager::AgentWindowManager()
    : m_handoff_timeout_secs(seconds_from_env("BRINDLEMOR_HANDOFF_TIMEOUT_SECS", 300)),
      m_idle_secs(seconds_from_env("BRINDLEMOR_AGENT_WINDOW_IDLE_SECS", 1800)) {}

void AgentWindowManager::add_window(AgentWindow window) {
  std::lock_guard lock(m_mutex);
  m_windows.push_back(std::move(window));
}

// Returns a copy, so callers can walk it without the lock.
std::vector<AgentWindow> AgentWindowManager::windows() const {
  std::lock_guard lock(m_mutex);
  return m_windows;
}

std::size_t AgentWindowManager::close_caller_windows(const std::string& caller,
                                                     std::optional<std::uint32_t> caller_pid) {
  std::lock_guard lock(m_mutex);
  auto gone = std::remove_if(m_windows.begin(), m_windows.end(), [&](const AgentWindow& window) {
    // A window without a recorded pid matches on caller alone; one with a pid stays when
    // caller_pid is empty.
    return window.caller == caller && (!window.caller_pid || window.caller_pid == caller_pid);
  });
  // Counted before erase, which invalidates gone.
  std::size_t closed = static_cast<std::size_t>(m_windows.end() - gone);
  m_windows.erase(gone, m_windows.end());
  return closed;
}

std::size_t AgentWindowManager::close_all() {
  std::lock_guard lock(m_mutex);
  std::size_t closed = m_windows.size();
  m_windows.clear();
  return closed;
}

std::shared_ptr<AgentWindowManager> new_agent_window_manager() { return std::make_shared<AgentWindowManager>(); }

std::size_t close_all_agent_windows(AgentWindowManager& manager) { return manager.close_all(); }

}  // namespace bm::browser
