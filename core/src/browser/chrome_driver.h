// The Chrome driver's tool bodies: placing agent windows on the agent monitor, their
// state and page text, clicks, typing, pages and tabs, opening, closing, handing over,
// and the background work that closes what must not stay open.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/browser_dispatch.h"
#include "browser/display_keeper.h"
#include "browser/window_registry.h"
#include "browser/window_snapshot.h"
#include "system/json.h"
#include "system/threads.h"

namespace bm::browser {

inline constexpr std::string_view kRestrictedUrl = "blocked access to restricted browser URL scheme";

// ---- placement on the agent monitor ----

struct WindowPlacement {
  std::uint32_t pid = 0;
  double x = 0, y = 0, width = 0, height = 0;
};

struct VirtualOutputInfo {
  std::uint32_t id = 0;
  DisplayBounds bounds;
};

// The window still exists and lies on the agent monitor (put back into its tile when it
// drifted); a window the user dragged onto a screen of their own pauses agent input.
[[nodiscard]] std::expected<WindowPlacement, std::string> ensure_on_virtual_output(ChromeDriver& driver,
                                                                                   std::uint32_t window);
std::optional<VirtualOutputInfo> virtual_output_bounds(VirtualDisplayKeeper& keeper);

// ---- state, screenshots, panel frames, page text ----

[[nodiscard]] std::expected<BrowserToolOutput, std::string> capture_window_state(ChromeDriver& driver,
                                                                                 std::uint32_t window,
                                                                                 bool allow_unchanged);
[[nodiscard]] std::expected<BrowserToolOutput, std::string> browser_state(ChromeDriver& driver, const Json& args,
                                                                          std::optional<std::string_view> caller);
[[nodiscard]] std::expected<BrowserToolOutput, std::string> browser_screenshot(ChromeDriver& driver, const Json& args,
                                                                               std::optional<std::string_view> caller);
[[nodiscard]] std::expected<BrowserToolOutput, std::string> browser_read_text(ChromeDriver& driver, const Json& args,
                                                                              std::optional<std::string_view> caller);

struct PanelFrame {
  std::optional<std::pair<std::string, std::uint64_t>> handoff;
  std::optional<std::string> jpeg_base64;  // none when unchanged
  std::string hash;                        // 16 lower-case hexadecimal digits
  std::string title, url;
  std::uint32_t window_id = 0;
  std::uint32_t width = 0, height = 0;
  bool unchanged = false;
};
[[nodiscard]] std::expected<PanelFrame, std::string> panel_frame(ChromeDriver& driver, std::uint32_t window,
                                                                 const std::optional<std::string>& known_hash);
// The frame with the keys in the order the panel reads them.
Json panel_frame_json(const PanelFrame& frame);

// ---- pointer: clicks and the shared coordinate rules ----

[[nodiscard]] std::expected<BrowserToolOutput, std::string> browser_click(ChromeDriver& driver, const Json& args,
                                                                          std::optional<std::string_view> caller);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> parse_click_modifiers(const Json& args);
// Screenshot pixels to window pixels, by the size of the last picture handed out.
[[nodiscard]] std::expected<std::pair<double, double>, std::string> map_to_window(ChromeDriver& driver,
                                                                                  std::uint32_t window, double x,
                                                                                  double y);
[[nodiscard]] std::expected<void, std::string> check_toolbar_region(ChromeDriver& driver, std::uint32_t window,
                                                                    double window_y);
void wait_while_user_has_priority(ChromeDriver& driver, std::uint32_t window);
// Until the window's picture differs from the previous one, at most 2 s.
void wait_for_settle(std::uint32_t window, std::optional<std::uint64_t> previous);

// ---- the user's side: panel input and hand-offs ----

// One user action of the browser panel, in the pixels of the panel frame.
struct PanelInput {
  enum class Kind { click, hover, drag, scroll, type, key };
  Kind kind = Kind::click;
  std::string button = "left";
  std::string text;  // typed text, or the key combination
  double x = 0, y = 0, x2 = 0, y2 = 0;
  std::int32_t dx = 0, dy = 0;
  std::uint32_t count = 1;
};
// The panel's tagged record ("type": "click", "hover", "drag", "scroll", "type", "key").
[[nodiscard]] std::expected<PanelInput, std::string> parse_panel_input(const Json& record);
// The user's input goes first: agent input to the window waits 3 s after it.
[[nodiscard]] std::expected<void, std::string> panel_input(ChromeDriver& driver, std::uint32_t window,
                                                           const PanelInput& input);
// Hands the window to the user and waits until they report it done (true), the window
// goes (true), or the hand-off timeout passes (false).
[[nodiscard]] std::expected<bool, std::string> handoff_to_user(ChromeDriver& driver, std::uint32_t window,
                                                               std::string_view reason);
void notify_handoff(ChromeDriver& driver, std::uint32_t window,
                    std::optional<std::pair<std::string, std::uint64_t>> handoff);

// ---- typing, pages and tabs ----

[[nodiscard]] std::expected<BrowserToolOutput, std::string> browser_type(ChromeDriver& driver, const Json& args,
                                                                         std::optional<std::string_view> caller);
[[nodiscard]] std::expected<void, std::string> open_in_place(ChromeDriver& driver, std::uint32_t window,
                                                             std::string_view address);
[[nodiscard]] std::expected<TabInfo, std::string> switch_to_tab(ChromeDriver& driver, std::uint32_t window,
                                                                std::uint32_t index);
[[nodiscard]] std::expected<TabInfo, std::string> new_tab_in(ChromeDriver& driver, std::uint32_t window,
                                                             const std::optional<std::string>& address);
[[nodiscard]] std::expected<std::uint32_t, std::string> close_tab_in(ChromeDriver& driver, std::uint32_t window,
                                                                     std::optional<std::uint32_t> index);
std::set<std::filesystem::path> downloads_snapshot();
[[nodiscard]] std::expected<BrowserToolOutput, std::string> browser_tabs(ChromeDriver& driver, const Json& args,
                                                                         std::optional<std::string_view> caller);
std::string format_tab_list(std::uint32_t window, const std::vector<TabInfo>& tabs);

// ---- opening ----

[[nodiscard]] std::expected<BrowserToolOutput, std::string> browser_open(ChromeDriver& driver, const Json& args,
                                                                         const std::string& caller,
                                                                         std::optional<std::uint32_t> caller_pid);

// ---- closing and handing over ----

[[nodiscard]] std::expected<void, std::string> close_agent_window(ChromeDriver& driver, std::uint32_t window,
                                                                  bool queue_on_failure);
[[nodiscard]] std::expected<BrowserToolOutput, std::string> browser_close(ChromeDriver& driver, const Json& args,
                                                                          std::optional<std::string_view> caller);
[[nodiscard]] std::expected<void, std::string> open_in_chrome(ChromeDriver& driver, std::uint32_t window);

// ---- background closing ----

void queue_window_close(ChromeDriver& driver, std::int32_t pid, std::uint32_t window, std::string caller,
                        std::uint64_t first_retry_secs);
std::size_t retry_pending_closes(ChromeDriver& driver, Instant now, bool force);
void close_orphan_after_failed_open(ChromeDriver& driver, std::int32_t pid, std::uint32_t window,
                                    std::string_view failure);
std::size_t sweep_late_windows(ChromeDriver& driver, Instant now);
// Windows a run that is gone left open, from the persisted list; the list keeps only
// the entries of other live runs.
std::size_t reap_persisted_orphans(const std::optional<std::filesystem::path>& persisted);

// ---- upkeep ----

std::size_t reap_orphan_and_idle_windows(ChromeDriver& driver);
// The body of the "chrome-late-window" thread; sleeps while there is no background work.
void run_upkeep_worker(std::shared_ptr<ChromeDriver> driver);
std::size_t upkeep_tick(ChromeDriver& driver);
void watch_for_late_window(ChromeDriver& driver, std::string caller, std::uint32_t chrome_pid,
                           std::set<std::uint32_t> ignore, double x, double y, double width, double height,
                           double expected_width, double expected_height);

struct WindowGuard {
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<system::JoinableThread> thread;
  // Sets the stop flag and waits for the guard to end.
  void finish();
};
WindowGuard spawn_window_guard(std::set<std::uint32_t> ignored, std::int32_t x, std::int32_t y);

// ---- Chrome's last-used profile ----

// Puts `profile` → `last_used` of "Local State" back; true when the file was rewritten.
[[nodiscard]] std::expected<bool, std::string> restore_chrome_last_used(const std::filesystem::path& user_data_dir,
                                                                        std::string_view profile);
// The same after 600 ms, on its own thread, for when Chrome writes its own value late.
void restore_chrome_last_used_later(std::filesystem::path user_data_dir, std::string profile);

}  // namespace bm::browser
