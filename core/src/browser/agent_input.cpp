/*
 * Serialises agent input, finds or creates the agent's own X input devices, and detects whether an
 * action disturbed the user. An action takes the lock, snapshots the user's state, opens a device
 * by id, sends its events, then takes a second snapshot and compares the two. The lock's poisoned
 * flag is process-wide and is never cleared here, so one action ended by an exception stops all
 * later ones. Failures otherwise come back as error text.
 */
#include "browser/agent_input.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "browser/x_tools.h"
#include "browser/xlib.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::browser {
namespace {

struct InputLock {
  std::mutex mutex;
  bool poisoned = false;  // guarded by mutex
};

InputLock& input_lock() {
  static auto* lock = new InputLock;  // never dropped: detached threads may still take it at exit
  return *lock;
}

const char* bool_word(bool b) { return b ? "true" : "false"; }

}  // namespace

// Remembers how many exceptions were already in flight, so the destructor reacts only to one that
// began while the lock was held.
InputLockGuard::InputLockGuard(std::unique_lock<std::mutex> lock)
    : m_lock(std::move(lock)), m_exceptions(std::uncaught_exceptions()) {}

// The moved-from guard no longer owns the mutex, so its destructor leaves the poisoned flag alone.
InputLockGuard::InputLockGuard(InputLockGuard&& other) noexcept
    : m_lock(std::move(other.m_lock)), m_exceptions(other.m_exceptions) {}

InputLockGuard::~InputLockGuard() {
  // m_lock is released after this body has run, so the flag is still written under the mutex. An
  // ordinary return with an error does not poison.
  if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions) input_lock().poisoned = true;
}

std::expected<InputLockGuard, std::string> take_input_lock() {
  std::unique_lock<std::mutex> lock(input_lock().mutex);
  // Returning here also releases the mutex, so later callers get this error instead of waiting
  // forever.
  if (input_lock().poisoned) return std::unexpected("input lock poisoned");
  return InputLockGuard(std::move(lock));
}

// Takes the first line of the tool's output as the id. A failed run and output that is not a
// number both give none.
std::optional<std::uint64_t> xinput_device_id(std::string_view device_name) {
  auto ran = run_x_tool("xinput", {"list", "--id-only", std::string(device_name)});
  if (!ran) return std::nullopt;
  std::string_view text = system::trim(*ran);
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return system::parse_plus_unsigned<std::uint64_t>(system::trim(first));
}

std::expected<AgentInputDevices, std::string> ensure_agent_input_master() {
  // The order matches the fields of AgentInputDevices, and look_up returns an index into this
  // list: the first name not found, or -1 when all three are there.
  constexpr std::string_view kNames[] = {"bm-agent keyboard", "bm-agent XTEST pointer", "bm-agent XTEST keyboard"};
  auto look_up = [&]() -> std::pair<AgentInputDevices, int> {
    std::uint64_t ids[3] = {};
    for (int i = 0; i < 3; ++i) {
      auto id = xinput_device_id(kNames[i]);
      if (!id) return {{}, i};
      ids[i] = *id;
    }
    return {{ids[0], ids[1], ids[2]}, -1};
  };
  // The usual case once the master exists: the ids are looked up afresh and nothing is created.
  if (auto [ids, missing] = look_up(); missing < 0) return ids;
  auto start = std::chrono::steady_clock::now();
  auto created = run_x_tool("xinput", {"create-master", "bm-agent"});
  if (!created) return std::unexpected(created.error());
  // The new devices are looked up once after this pause; one still missing is an error, not a
  // reason to try again.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto [ids, missing] = look_up();
  if (missing >= 0) return std::unexpected(fmt::format("{} not found after create-master", kNames[missing]));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  system::log_line("browser", fmt::format("mpx: created master bm-agent (keyboard={}, xtest_pointer={}, "
                                          "xtest_keyboard={}) in {} ms",
                                          ids.keyboard, ids.xtest_pointer, ids.xtest_keyboard, ms));
  return ids;
}

std::expected<InputDevice, std::string> open_input_device(const X11Display& display, std::uint64_t device_id) {
  auto open = BM_X_FN(kLibXi, XOpenDevice);
  if (!open) return std::unexpected(open.error());
  XDevice* device = (*open)(display.get(), static_cast<XID>(device_id));
  if (device == nullptr) return std::unexpected(fmt::format("XOpenDevice failed for device id={}", device_id));
  return device;
}

void close_input_device(const X11Display& display, InputDevice device) {
  if (device == nullptr) return;
  // If the close function cannot be loaded, the device is silently left open.
  if (auto close = BM_X_FN(kLibXi, XCloseDevice)) (*close)(display.get(), x_device(device));
}

std::expected<UserInputState, std::string> user_input_state(const X11Display& display, x11::Window root,
                                                            const AgentWindowSet& agent_windows) {
  UserInputState state;
  for (x11::Window w : client_windows(display, root)) {
    if (agent_windows.contains(static_cast<std::uint32_t>(w))) continue;
    if (is_chrome_window(display, w) && window_is_viewable(display, w))
      state.user_windows.emplace_back(static_cast<std::uint32_t>(w), window_title(display, w));
  }
  // Sorted by window id, so a different listing order alone does not make two snapshots differ.
  std::stable_sort(state.user_windows.begin(), state.user_windows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto query = BM_X_FN(kLibX11, XQueryPointer);
  // A failed lookup fails the whole snapshot, so a half-filled state is never compared.
  if (!query) return std::unexpected(query.error());
  x11::Window r = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  (*query)(display.get(), root, &r, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  state.pointer = {root_x, root_y};
  auto focus = BM_X_FN(kLibX11, XGetInputFocus);
  if (!focus) return std::unexpected(focus.error());
  int revert = 0;
  (*focus)(display.get(), &state.focus, &revert);
  auto active_atom = intern_atom(display, "_NET_ACTIVE_WINDOW");
  if (!active_atom) return std::unexpected(active_atom.error());
  auto active = window_property_ids(display, root, *active_atom);
  if (!active) return std::unexpected(active.error());
  // 0 stands for no active window.
  state.active = active->empty() ? 0 : static_cast<x11::Window>(active->front());
  // Selections are recorded by owner window, not by content, so new text copied under the same
  // owner is not seen as a change.
  auto clipboard = selection_owner(display, "CLIPBOARD");
  if (!clipboard) return std::unexpected(clipboard.error());
  auto primary = selection_owner(display, "PRIMARY");
  if (!primary) return std::unexpected(primary.error());
  state.clipboard = *clipboard;
  state.primary = *primary;
  return state;
}

std::expected<void, std::string> check_user_state(const UserInputState& before, const UserInputState& after,
                                                  std::string_view op) {
  // All parts are compared before the verdict, so the log line shows each one even when an earlier
  // one differs.
  bool pointer = before.pointer == after.pointer;
  bool focus = before.focus == after.focus;
  bool active = before.active == after.active;
  bool clipboard = before.clipboard == after.clipboard;
  bool primary = before.primary == after.primary;
  bool windows = before.user_windows == after.user_windows;
  system::log_line("browser", fmt::format("focus check op={} core_pointer_same={} core_focus_same={} "
                                          "active_window_same={} clipboard_same={} primary_same={} "
                                          "user_windows_same={}",
                                          op, bool_word(pointer), bool_word(focus), bool_word(active),
                                          bool_word(clipboard), bool_word(primary), bool_word(windows)));
  // user_windows is logged but left out of the verdict: a page that changes its own title is
  // enough to make it differ.
  if (pointer && focus && active && clipboard && primary) return {};
  return std::unexpected(fmt::format(
      "R7 invariant violated after {}: pointer_same={} focus_same={} active_same={} "
      "clipboard_same={} primary_same={}",
      op, bool_word(pointer), bool_word(focus), bool_word(active), bool_word(clipboard), bool_word(primary)));
}

}  // namespace bm::browser
