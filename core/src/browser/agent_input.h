#pragma once
// The agent's own X input master "bm-agent": every agent click and keystroke goes through
// its XTEST devices, one action at a time, and the user's pointer, focus, active window
// and selections are compared before and after each action (the rule called R7).
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/x11_client.h"

namespace bm::browser {

struct AgentInputDevices {
  std::uint64_t keyboard = 0;  // the agent master keyboard
  std::uint64_t xtest_pointer = 0;
  std::uint64_t xtest_keyboard = 0;
};

// The process-wide input lock, held by one agent input action from before it opens its
// connection to after its final check. An action that ended by an exception leaves it
// poisoned, and every later action fails with "input lock poisoned".
class InputLockGuard {
 public:
  InputLockGuard(InputLockGuard&& other) noexcept;
  InputLockGuard(const InputLockGuard&) = delete;
  InputLockGuard& operator=(const InputLockGuard&) = delete;
  ~InputLockGuard();

 private:
  friend std::expected<InputLockGuard, std::string> take_input_lock();
  explicit InputLockGuard(std::unique_lock<std::mutex> lock);
  std::unique_lock<std::mutex> m_lock;
  int m_exceptions = 0;
};
[[nodiscard]] std::expected<InputLockGuard, std::string> take_input_lock();

using AgentWindowSet = std::set<std::uint32_t>;

// What the user sees and owns, for the before/after comparison.
struct UserInputState {
  std::vector<std::pair<std::uint32_t, std::string>> user_windows;  // visible Chrome windows not the agent's
  std::pair<std::int32_t, std::int32_t> pointer{0, 0};
  x11::Window focus = 0;
  x11::Window active = 0;
  x11::Window clipboard = 0;
  x11::Window primary = 0;
};

// An opened XInput device (Xlib's XDevice*, see x_device), closed by close_input_device.
using InputDevice = void*;

[[nodiscard]] std::expected<AgentInputDevices, std::string> ensure_agent_input_master();
std::optional<std::uint64_t> xinput_device_id(std::string_view device_name);
[[nodiscard]] std::expected<InputDevice, std::string> open_input_device(const X11Display& display,
                                                                        std::uint64_t device_id);
void close_input_device(const X11Display& display, InputDevice device);
[[nodiscard]] std::expected<UserInputState, std::string> user_input_state(const X11Display& display, x11::Window root,
                                                                          const AgentWindowSet& agent_windows);
[[nodiscard]] std::expected<void, std::string> check_user_state(const UserInputState& before,
                                                                const UserInputState& after, std::string_view op);

}  // namespace bm::browser
