#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bm::browser {

// An agent browser window the program opened for a caller.
struct AgentWindow {
  std::uint32_t id = 0;
  std::string caller;
  std::optional<std::uint32_t> caller_pid;
};

// The agent browser's windows, shared by the service, its watch and the shutdown. The
// browser driver registers the windows it opens; closing here forgets them.
class AgentWindowManager {
 public:
  // Timeouts from BRINDLEMOR_HANDOFF_TIMEOUT_SECS and BRINDLEMOR_AGENT_WINDOW_IDLE_SECS.
  AgentWindowManager();

  std::uint64_t handoff_timeout_secs() const { return m_handoff_timeout_secs; }
  std::uint64_t idle_secs() const { return m_idle_secs; }

  void add_window(AgentWindow window);
  std::vector<AgentWindow> windows() const;
  // The windows a caller opened; one that recorded its caller's pid goes only with that pid.
  std::size_t close_caller_windows(const std::string& caller, std::optional<std::uint32_t> caller_pid);
  // Every window still held; gives how many there were.
  std::size_t close_all();

 private:
  std::uint64_t m_handoff_timeout_secs;
  std::uint64_t m_idle_secs;
  mutable std::mutex m_mutex;
  std::vector<AgentWindow> m_windows;  // guarded by m_mutex
};

std::shared_ptr<AgentWindowManager> new_agent_window_manager();
std::size_t close_all_agent_windows(AgentWindowManager& manager);

}  // namespace bm::browser
