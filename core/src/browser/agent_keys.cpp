/*
 * Presses key combinations and types text into one window through the agent's XTEST keyboard,
 * without moving the user's own focus. Both entry points hold the input lock, run start for the
 * connection, first snapshot and device, focus the agent's master keyboard on the window, send the
 * keys, close the device and let finish compare the user's state. A combination uses the keycodes
 * of the current layout. Text instead maps its characters onto empty keycodes for a while and
 * clears them afterwards.
 */
#include "browser/agent_keys.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <thread>
#include <map>
#include <set>
#include <vector>

#include "browser/agent_pointer.h"
#include "browser/xlib.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::browser {
namespace {

// Printable ASCII characters are their own keysyms; others use X's Unicode range, so U+00E9
// becomes 0x10000E9.
std::uint32_t char_keysym(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return c;
  return 0x1000000 + static_cast<std::uint32_t>(c);
}

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

constexpr int kRemapPauseMs = 150;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The connection, the before snapshot and the agent's opened XTEST keyboard of one action.
struct KeyboardAction {
  X11Display display;
  UserInputState before;
  AgentInputDevices devices;
  InputDevice keyboard = nullptr;
  // Runs before the display member is destroyed, so the device is closed while its connection is
  // still open. The early error returns rely on this.
  ~KeyboardAction() { close(); }
  void close() {
    if (keyboard != nullptr) close_input_device(display, keyboard);
    // Cleared so that the destructor does not close the device a second time after an explicit
    // close().
    keyboard = nullptr;
  }
};

std::expected<void, std::string> start(KeyboardAction& action, const AgentWindowSet& agents) {
  auto d = open_x_display();
  if (!d) return std::unexpected(d.error());
  action.display = std::move(*d);
  // Taken before the master is looked up or created and before any focus change, so whatever the
  // action does falls between the two snapshots.
  auto before = user_input_state(action.display, action.display.root(), agents);
  if (!before) return std::unexpected(before.error());
  action.before = std::move(*before);
  auto devices = ensure_agent_input_master();
  if (!devices) return std::unexpected(devices.error());
  action.devices = *devices;
  auto keyboard = open_input_device(action.display, devices->xtest_keyboard);
  if (!keyboard) return std::unexpected(keyboard.error());
  action.keyboard = *keyboard;
  return {};
}

std::expected<void, std::string> finish(KeyboardAction& action, const AgentWindowSet& agents, std::string_view op,
                                        const std::string& log) {
  // Callers close the keyboard first, so the second snapshot sees the state after the whole
  // action. The log line is written before the check and appears even if the check fails.
  auto after = user_input_state(action.display, action.display.root(), agents);
  if (!after) return std::unexpected(after.error());
  system::log_line("browser", log);
  return check_user_state(action.before, *after, op);
}

}  // namespace

std::optional<std::uint32_t> keysym_for_key_name(std::string_view name) {
  static const struct {
    std::string_view name;
    std::uint32_t keysym;
  } kKeys[] = {
      {"tab", 0xFF09},       {"esc", 0xFF1B},       {"escape", 0xFF1B},    {"enter", 0xFF0D},   {"return", 0xFF0D},
      {"space", 0x0020},     {"backspace", 0xFF08}, {"delete", 0xFFFF},    {"home", 0xFF50},    {"end", 0xFF57},
      {"pageup", 0xFF55},    {"pagedown", 0xFF56},  {"up", 0xFF52},        {"arrowup", 0xFF52}, {"down", 0xFF54},
      {"arrowdown", 0xFF54}, {"left", 0xFF51},      {"arrowleft", 0xFF51}, {"right", 0xFF53},   {"arrowright", 0xFF53},
      {"shift", 0xFFE1},     {"ctrl", 0xFFE3},      {"control", 0xFFE3},   {"alt", 0xFFE9},     {"cmd", 0xFFEB},
      {"meta", 0xFFEB},      {"super", 0xFFEB},
  };
  // Lower-casing also affects single letters: "A" gives the keysym of "a", so a capital needs
  // "shift" named in the combination.
  std::string lower = system::to_lower_ascii(name);
  for (const auto& k : kKeys)
    if (k.name == lower) return k.keysym;
  auto [cp, n] = system::code_point_at(lower, 0);
  // Only a name of exactly one character gets past here; an empty or unknown longer name gives
  // none.
  if (n == 0 || n != lower.size()) return std::nullopt;
  return char_keysym(cp);
}

std::expected<void, std::string> press_key_combo(std::uint32_t window, std::string_view combo,
                                                 const AgentWindowSet& agent_windows) {
  // Declared before action, so it is released last, after the device and the connection are
  // closed.
  auto lock = take_input_lock();
  if (!lock) return std::unexpected(lock.error());
  auto start_time = std::chrono::steady_clock::now();
  KeyboardAction action;
  if (auto started = start(action, agent_windows); !started) return started;
  auto focus = BM_X_FN(kLibXi, XISetFocus);
  if (!focus) return std::unexpected(focus.error());
  auto to_keycode = BM_X_FN(kLibX11, XKeysymToKeycode);
  if (!to_keycode) return std::unexpected(to_keycode.error());
  auto fake_key = BM_X_FN(kLibXtst, XTestFakeDeviceKeyEvent);
  if (!fake_key) return std::unexpected(fake_key.error());
  Display* d = action.display.get();
  (*focus)(d, static_cast<int>(action.devices.keyboard), window, CurrentTime);
  x_sync(action.display);

  std::vector<std::string_view> parts;
  // The push comes before the break, so parts holds at least one entry even for an empty combo,
  // and parts.back() below is valid.
  for (std::size_t at = 0;;) {
    auto plus = combo.find('+', at);
    parts.push_back(combo.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at));
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  std::vector<unsigned> modifiers;
  // Every part but the last is held down like a modifier; one without a keysym or keycode is left
  // out.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto sym = keysym_for_key_name(parts[i]);
    if (!sym) continue;
    unsigned code = (*to_keycode)(d, *sym);
    if (code != 0) modifiers.push_back(code);
  }
  std::string_view key = parts.back();
  auto sym = keysym_for_key_name(key);
  // Both error returns for the main key come before the first press, so a refused combination
  // leaves no key held down.
  if (!sym) return std::unexpected(fmt::format("unsupported key name: {}", key));
  unsigned code = (*to_keycode)(d, *sym);
  if (code == 0) return std::unexpected(fmt::format("no keycode for key: {}", key));
  for (unsigned m : modifiers) (*fake_key)(d, x_device(action.keyboard), m, True, nullptr, 0, CurrentTime);
  (*fake_key)(d, x_device(action.keyboard), code, True, nullptr, 0, CurrentTime);
  (*fake_key)(d, x_device(action.keyboard), code, False, nullptr, 0, CurrentTime);
  // Released in reverse order: "ctrl+shift+t" presses Ctrl, Shift and T, then releases T, Shift
  // and Ctrl.
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
    (*fake_key)(d, x_device(action.keyboard), *m, False, nullptr, 0, CurrentTime);
  x_sync(action.display);
  action.close();
  return finish(action, agent_windows, "key",
                fmt::format("input: key combo_parts={} window={} in {} ms", parts.size(), hex_window(window),
                            elapsed_ms(start_time)));
}

std::expected<void, std::string> type_text(std::uint32_t window, std::string_view text,
                                           std::optional<std::pair<double, double>> click_at,
                                           const AgentWindowSet& agent_windows) {
  // The click is an input action of its own and must finish before the lock is taken here, as a
  // std::mutex cannot be locked twice by one thread.
  if (click_at) {
    auto clicked = click_window(window, "left", 1, click_at->first, click_at->second, agent_windows);
    if (!clicked) return clicked;
    pause_ms(80);
  }
  auto lock = take_input_lock();
  if (!lock) return std::unexpected(lock.error());
  auto start_time = std::chrono::steady_clock::now();
  KeyboardAction action;
  if (auto started = start(action, agent_windows); !started) return started;
  auto focus = BM_X_FN(kLibXi, XISetFocus);
  if (!focus) return std::unexpected(focus.error());
  auto keycodes = BM_X_FN(kLibX11, XDisplayKeycodes);
  if (!keycodes) return std::unexpected(keycodes.error());
  auto get_map = BM_X_FN(kLibX11, XGetKeyboardMapping);
  if (!get_map) return std::unexpected(get_map.error());
  auto change_map = BM_X_FN(kLibX11, XChangeKeyboardMapping);
  if (!change_map) return std::unexpected(change_map.error());
  auto fake_key = BM_X_FN(kLibXtst, XTestFakeDeviceKeyEvent);
  if (!fake_key) return std::unexpected(fake_key.error());
  auto free = BM_X_FN(kLibX11, XFree);
  if (!free) return std::unexpected(free.error());
  Display* d = action.display.get();
  (*focus)(d, static_cast<int>(action.devices.keyboard), window, CurrentTime);
  x_sync(action.display);
  int min = 0, max = 0;
  (*keycodes)(d, &min, &max);
  if (max < min) return std::unexpected("XDisplayKeycodes returned invalid range");
  int per = 0;
  // Returns per keysyms for each keycode from min to max inclusive, in one block that must be
  // released with XFree.
  KeySym* map = (*get_map)(d, static_cast<KeyCode>(min), max - min + 1, &per);
  if (map == nullptr || per <= 0) {
    if (map != nullptr) (*free)(map);
    return std::unexpected("XGetKeyboardMapping failed");
  }
  // Every empty keycode, highest first: distinct characters of a stretch of text each get
  // one, so the map changes once per stretch and never between two keys Chrome may read
  // with a map it has not fetched yet (it lost characters when one keycode was remapped
  // for every character).
  std::vector<int> spares;
  for (int code = max; code >= min; --code) {
    // A keycode is empty only if its whole row is 0. With min 8 and per 7, keycode 10 owns entries
    // 14 to 20.
    bool empty = true;
    for (int i = 0; i < per; ++i)
      if (map[(code - min) * per + i] != 0) empty = false;
    if (empty) spares.push_back(code);
  }
  (*free)(map);
  // Without an empty keycode no key of the user's layout is borrowed: nothing is typed.
  if (spares.empty()) return std::unexpected("no spare keycode to type with");
  // Used for the log line, and for the reset below when the text is empty.
  const int spare = spares.front();
  std::vector<KeySym> syms;
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, n] = system::code_point_at(text, at);
    if (n == 0) {
      // A byte that cannot be decoded is typed as the replacement character and counts as one
      // byte, so the loop keeps advancing.
      cp = U'\uFFFD';
      n = 1;
    }
    at += n;
    // Tabs and line ends become the Tab and Return keys; a "\r\n" pair gives two Returns.
    syms.push_back(cp == U'\t' ? 0xFF09 : (cp == U'\n' || cp == U'\r') ? 0xFF0D : char_keysym(cp));
  }
  const std::size_t chars = syms.size();
  std::set<int> used;
  // Each round types the longest run whose distinct characters fit the spare keycodes. With two
  // spares, "abac" splits into "aba" and "c": the second "a" reuses its keycode, and "c" then
  // takes over the first spare.
  for (std::size_t begin = 0; begin < syms.size();) {
    std::map<KeySym, int> stretch;
    std::size_t end = begin;
    for (; end < syms.size(); ++end) {
      if (stretch.contains(syms[end])) continue;
      // spares is not empty here, so a stretch takes at least one character and the outer loop
      // ends.
      if (stretch.size() == spares.size()) break;
      const int code = spares[stretch.size()];
      stretch[syms[end]] = code;
    }
    for (const auto& [sym, code] : stretch) {
      // The same keysym fills both the plain and the shifted column, so Shift does not change the
      // character.
      KeySym pair[2] = {sym, sym};
      (*change_map)(d, code, 2, pair, 1);
      used.insert(code);
    }
    x_sync(action.display);
    // Chrome fetches the changed keyboard map on its own time; a loaded machine needs
    // the longer pause, paid once per stretch.
    pause_ms(kRemapPauseMs);
    for (std::size_t i = begin; i < end; ++i) {
      // Every symbol from begin to end was given a keycode above, so this lookup adds no entry.
      const auto code = static_cast<unsigned>(stretch[syms[i]]);
      (*fake_key)(d, x_device(action.keyboard), code, True, nullptr, 0, CurrentTime);
      (*fake_key)(d, x_device(action.keyboard), code, False, nullptr, 0, CurrentTime);
      x_sync(action.display);
      // Paid for each character: 100 characters take at least 2.5 seconds, plus the remap pause of
      // each stretch.
      pause_ms(25);
    }
    begin = end;
  }
  KeySym none[2] = {0, 0};
  // Emptied only after the last key has been sent. Keycodes left mapped would no longer count as
  // spare in the next call.
  for (int code : used) (*change_map)(d, code, 2, none, 1);
  if (used.empty()) (*change_map)(d, spare, 2, none, 1);
  x_sync(action.display);
  action.close();
  // The log gets the number of characters, not the text itself.
  return finish(action, agent_windows, "type",
                fmt::format("input: type window={} chars={} spare_keycode={} in {} ms", hex_window(window), chars,
                            spare, elapsed_ms(start_time)));
}

}  // namespace bm::browser
