#pragma once
// The agent's direct window operations: the guard that parks each new Chrome window on the
// agent monitor without focus, listing, moving, handing over to the user, closing.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bm::browser {

struct ChromeWindowEntry {
  std::uint32_t id = 0;
  double x = 0, y = 0, width = 0, height = 0;
};

struct MovedWindow {
  double x = 0, y = 0, width = 0, height = 0;
};

// The body of the "x11-nofocus-guard" thread: runs until the flag is set. Windows that
// existed before (ignored) are never touched.
void run_window_guard(std::shared_ptr<std::atomic<bool>> stop, std::set<std::uint32_t> ignored, std::int32_t target_x,
                      std::int32_t target_y);
std::vector<ChromeWindowEntry> list_chrome_windows(std::optional<std::uint32_t> pid = std::nullopt);
[[nodiscard]] std::expected<MovedWindow, std::string> move_resize_window(std::uint32_t window, double x, double y,
                                                                         double width, double height);
[[nodiscard]] std::expected<void, std::string> release_window_to_user(std::uint32_t window);
// Sends WM_DELETE_WINDOW; success means the request went out.
[[nodiscard]] std::expected<void, std::string> close_window(std::uint32_t window);

// A coordinate rounded half away from zero into the signed 32-bit range (NaN gives 0).
std::int32_t round_to_i32(double v);

}  // namespace bm::browser
