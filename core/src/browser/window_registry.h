// The one Chrome driver of the agent browser service and its registry of agent windows:
// which window belongs to which caller, what each shows, which window a call means when
// it names none, and the persisted list a later run closes after a crash.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/display_keeper.h"

namespace bm::browser {

using Instant = std::chrono::steady_clock::time_point;

struct WindowHandoff {
  std::string reason;
  std::uint64_t started_at_ms = 0;
  bool done = false;
};

struct AgentWindow {
  std::optional<std::uint64_t> last_capture_fingerprint;
  std::string agent;    // the caller that owns it; "user" for the user's own windows
  std::string profile;  // Chrome profile folder it was opened in
  std::string action;   // status shown in the browser panel
  std::string title;
  std::string url;
  std::optional<WindowHandoff> handoff;
  std::optional<std::uint32_t> caller_pid;
  Instant last_activity{};
  std::optional<Instant> user_priority_until;
  unsigned slot = 0;
  double width = 0;
  double height = 0;
  std::uint32_t id = 0;
  std::uint32_t pid = 0;  // the Chrome that owns the window
  std::uint32_t shot_width = 0;
  std::uint32_t shot_height = 0;
};

// An open that gave up while Chrome might still show its window.
struct LateWindowWatch {
  std::string caller;
  Instant deadline{};
  std::set<std::uint32_t> ignore;
  double x = 0, y = 0, width = 0, height = 0;
  double expected_width = 0, expected_height = 0;
  std::uint32_t chrome_pid = 0;
};

// A window that did not close and is retried in the background.
struct PendingClose {
  std::string caller;
  Instant next_try{};
  Instant give_up{};
  std::uint32_t chrome_pid = 0;
  std::uint32_t window = 0;
};

// One row of the window list the app shows.
struct AgentWindowView {
  std::string title, url, agent, action;
  std::optional<std::pair<std::string, std::uint64_t>> handoff;  // reason, started-at ms; only while active
  std::uint32_t id = 0, pid = 0;
  std::uint32_t width = 0, height = 0;
  bool user_priority_active = false;
};

// One entry of `agent-windows.json`.
struct PersistedAgentWindow {
  std::uint32_t id = 0;
  std::int32_t pid = 0;
  std::string agent;
  std::uint32_t app_pid = 0;
  bool operator==(const PersistedAgentWindow&) const = default;
};

using HandoffListener = std::function<void(std::uint32_t, std::optional<std::pair<std::string, std::uint64_t>>)>;

// What the driver needs of the desktop's display; an empty hook takes the real one (the
// Wayland gate, the start-up clean-up, the driver's display keeper).
struct DisplayHooks {
  // The sentence refusing agent windows on this desktop (Wayland, store builds), if any.
  std::function<std::optional<std::string>()> refusal;
  // Clears outputs, modes and input masters left by an earlier run.
  std::function<void()> clean_leftovers;
  // Tells the display keeper one window fewer uses the virtual monitor.
  std::function<void()> release_display;
};

class ChromeDriver {
 public:
  ChromeDriver(std::optional<std::filesystem::path> persisted, DisplayHooks hooks);

  const std::optional<std::filesystem::path> persisted_path;
  const DisplayHooks hooks;
  // Its factory clears an earlier run's leftovers before it makes the agent monitor.
  VirtualDisplayKeeper display_keeper;
  std::once_flag leftovers_cleared;
  std::chrono::seconds handoff_timeout;
  std::chrono::seconds idle_limit;

  // The registry lock and everything it guards.
  mutable std::mutex registry;
  std::vector<std::uint32_t> window_order;                                 // guarded by registry
  std::vector<LateWindowWatch> late_window_watches;                        // guarded by registry
  std::vector<PendingClose> pending_closes;                                // guarded by registry
  std::optional<std::string> captured_profile;                             // guarded by registry
  std::optional<std::uint32_t> last_used_window;                           // guarded by registry
  std::map<std::uint32_t, AgentWindow> windows;                            // guarded by registry
  std::set<unsigned> reserved_slots;                                       // guarded by registry
  std::map<std::uint32_t, std::map<unsigned, std::string>> tab_addresses;  // guarded by registry

  // Launches and late-window sweeps one at a time; may be held while taking `registry`.
  std::mutex late_window_scan;
  // Taken only while `registry` is not held.
  std::mutex handoff_listener_lock;
  std::shared_ptr<const HandoffListener> handoff_listener;  // guarded by handoff_listener_lock

  std::atomic<std::uint32_t> worker_wake{0};
  std::atomic<bool> threads_started{false};  // the upkeep worker runs once per driver
  std::condition_variable slot_freed;      // with `registry`
  std::condition_variable window_changed;  // with `registry`
};

// The driver of this service: timeouts from BRINDLEMOR_HANDOFF_TIMEOUT_SECS (default
// 1800 s) and BRINDLEMOR_AGENT_WINDOW_IDLE_SECS (default 300 s). Making it touches no
// display: an earlier run's leftovers are cleared by clear_display_leftovers.
std::shared_ptr<ChromeDriver> new_chrome_driver(std::optional<std::filesystem::path> persisted,
                                                DisplayHooks hooks = {});
// Clears the outputs, modes and input masters an earlier run left, unless agent windows
// are refused on this desktop; once per driver, and before its agent monitor is made
// (a caller arriving during the clean-up waits for it).
void clear_display_leftovers(ChromeDriver& driver);

// Registers a freshly opened window: record, tab-1 address, window order, last used,
// then the persisted list.
void register_agent_window(ChromeDriver& driver, AgentWindow window);
std::vector<AgentWindowView> list_agent_windows(const ChromeDriver& driver);
void set_window_action(ChromeDriver& driver, std::uint32_t id, std::string action);
// Drops a window from the registry without touching Chrome.
void forget_window(ChromeDriver& driver, std::uint32_t id);
void persist_agent_windows(ChromeDriver& driver);
// The refusal sentence of this desktop, if agent windows are refused on it.
std::optional<std::string> display_refusal(const ChromeDriver& driver);
// One window fewer uses the agent monitor.
void release_driver_display(ChromeDriver& driver);
std::set<std::uint32_t> agent_window_ids(const ChromeDriver& driver);

// Replaces the installed hand-off listener, told when a hand-off starts (with its reason
// and start) and ends.
void set_handoff_listener(ChromeDriver& driver, HandoffListener listener);
// The user finished a hand-off in the browser panel: its waiter ends as completed.
[[nodiscard]] std::expected<void, std::string> mark_handoff_done(ChromeDriver& driver, std::uint32_t id);

// The windows a caller opened, oldest first; one that recorded its caller's pid belongs
// only to that pid.
std::vector<std::uint32_t> caller_window_ids(const ChromeDriver& driver, std::string_view caller,
                                             std::optional<std::uint32_t> caller_pid);

// A signal-0 probe; lacking permission still means the process is there.
bool process_exists(std::uint32_t pid);

// agent-windows.json: a compact array of {id, pid, agent, app_pid}.
std::string encode_agent_windows(const std::vector<PersistedAgentWindow>& list);
// Each element an object (other keys ignored, a key twice or a missing one refused) or an
// array of the four values in order; the error is the reader's. Its callers treat a
// refused file as holding no windows.
[[nodiscard]] std::expected<std::vector<PersistedAgentWindow>, std::string> parse_agent_windows(std::string_view text);

}  // namespace bm::browser
