/*
 * Sends clicks, drags, hovers and scrolls to a window as fake events from the agent's own X
 * pointer. The four window functions only supply offsets and a body of moves, presses and pauses;
 * pointer_action does the rest around it. It holds the input lock for the whole action, turns
 * offsets into root coordinates, and compares the user's input state from before and after. Setup
 * failures return before an event is sent, but an error from the second snapshot or the final
 * check comes after the events went out, so it does not mean nothing happened.
 */
#include "browser/agent_pointer.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser/window_control.h"
#include "browser/xlib.h"
#include "system/log.h"

namespace bm::browser {
namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A position in root window pixels, already rounded and shifted by the window's origin.
struct Point {
  int x = 0, y = 0;
};

// What an action's events need: the connection, the agent's XTEST pointer and the fakers.
struct PointerSender {
  const X11Display& display;
  InputDevice device;
  decltype(&XTestFakeDeviceMotionEvent) motion;
  decltype(&XTestFakeDeviceButtonEvent) button;  // null for hover
  // False makes the axes absolute, starting at axis 0 (x) with two values. The last argument is a
  // delay in milliseconds, and CurrentTime is 0, so there is none.
  void move(Point p) const {
    int axes[2] = {p.x, p.y};
    motion(display.get(), x_device(device), False, 0, axes, 2, CurrentTime);
  }
  // Needs button to be set, so only actions that pass needs_button may call it. The point goes
  // along with the button event, which therefore carries its own position.
  void press(unsigned b, bool down, Point p) const {
    int axes[2] = {p.x, p.y};
    button(display.get(), x_device(device), b, down ? True : False, axes, 2, CurrentTime);
  }
  // Xlib buffers requests, so the bodies sync before each pause; otherwise the pause could pass
  // with the events still queued.
  void sync() const { x_sync(display); }
};

// The common frame: lock, snapshot before, master and device, target points, events,
// snapshot after, the action's log line and the check.
std::expected<void, std::string> pointer_action(
    std::uint32_t window, const AgentWindowSet& agents, std::string_view op, bool needs_button,
    const std::vector<std::pair<double, double>>& offsets,
    const std::function<std::string(const PointerSender&, const std::vector<Point>&, long long)>& body) {
  auto lock = take_input_lock();
  if (!lock) return std::unexpected(lock.error());
  auto start = std::chrono::steady_clock::now();
  auto d = open_x_display();
  if (!d) return std::unexpected(d.error());
  // Taken before the agent's master is set up, so a change caused by that setup also shows in the
  // comparison.
  auto before = user_input_state(*d, d->root(), agents);
  if (!before) return std::unexpected(before.error());
  auto devices = ensure_agent_input_master();
  if (!devices) return std::unexpected(devices.error());
  auto device = open_input_device(*d, devices->xtest_pointer);
  if (!device) return std::unexpected(device.error());
  // The device is closed on every way out, once.
  std::unique_ptr<void, std::function<void(void*)>> closer(*device, [&](void* dev) { close_input_device(*d, dev); });
  std::vector<Point> points;
  // The window's position is read again for each offset, so the two ends of a drag each use the
  // position current at that moment.
  for (auto [ox, oy] : offsets) {
    auto rect = window_rect(*d, d->root(), window);
    if (!rect) return std::unexpected(fmt::format("window {} not found", hex_window(window)));
    // Added in 64 bits so that the sum of two 32-bit values cannot overflow. A window at x 1920
    // with an offset of 100 gives 2020.
    points.push_back({static_cast<int>(std::int64_t{rect->x} + round_to_i32(ox)),
                      static_cast<int>(std::int64_t{rect->y} + round_to_i32(oy))});
  }
  auto motion = BM_X_FN(kLibXtst, XTestFakeDeviceMotionEvent);
  if (!motion) return std::unexpected(motion.error());
  decltype(&XTestFakeDeviceButtonEvent) button = nullptr;
  // Looked up only when needed, so a hover does not depend on this symbol being found.
  if (needs_button) {
    auto b = BM_X_FN(kLibXtst, XTestFakeDeviceButtonEvent);
    if (!b) return std::unexpected(b.error());
    button = *b;
  }
  PointerSender sender{*d, *device, *motion, button};
  // Counts from after the lock was taken, so waiting for another action is left out, while the
  // second snapshot is included.
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  std::string line = body(sender, points, 0);
  // Closed before the second snapshot, so that effects of closing are compared too.
  closer.reset();
  auto after = user_input_state(*d, d->root(), agents);
  if (!after) return std::unexpected(after.error());
  // Logged before the check, so an action that fails it still leaves its line.
  system::log_line("browser", fmt::format("{} in {} ms", line, elapsed()));
  return check_user_state(*before, *after, op);
}

}  // namespace

// Widened before llabs because the lowest 32-bit value has no positive 32-bit counterpart. 79
// gives 1, 80 gives 2 and 1000 gives 25, cut to 12. Zero also gives 1, so callers must skip a zero
// distance themselves.
std::uint32_t scroll_notches(std::int32_t distance) {
  std::uint64_t a = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(distance)));
  if (a < 40) return 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(a / 40, 12));
}

// Uses X button numbers: 1 left, 2 middle, 3 right. Any other name counts as left, and a count of
// 0 still clicks once.
std::expected<void, std::string> click_window(std::uint32_t window, std::string_view button, std::uint32_t count,
                                              double x, double y, const AgentWindowSet& agent_windows) {
  unsigned b = button == "middle" ? 2 : button == "right" ? 3 : 1;
  return pointer_action(window, agent_windows, "click", true, {{x, y}},
                        [&](const PointerSender& s, const std::vector<Point>& p, long long) {
                          s.move(p[0]);
                          s.sync();
                          // Lets the window handle the pointer's arrival before the first press.
                          pause_ms(25);
                          for (std::uint32_t i = 0; i < std::max<std::uint32_t>(count, 1); ++i) {
                            s.press(b, true, p[0]);
                            s.press(b, false, p[0]);
                            s.sync();
                            pause_ms(20);
                          }
                          return fmt::format("input: click kind={} count={} window={} at={},{}", button, count,
                                             hex_window(window), p[0].x, p[0].y);
                        });
}

std::expected<void, std::string> drag_window(std::uint32_t window, double from_x, double from_y, double to_x,
                                             double to_y, const AgentWindowSet& agent_windows) {
  return pointer_action(window, agent_windows, "drag", true, {{from_x, from_y}, {to_x, to_y}},
                        [&](const PointerSender& s, const std::vector<Point>& p, long long) {
                          Point from = p[0], to = p[1];
                          s.move(from);
                          s.sync();
                          pause_ms(25);
                          s.press(1, true, from);
                          s.sync();
                          pause_ms(30);
                          // Ten steps for the window to follow as a drag. Multiplying before
                          // dividing keeps short drags moving: over 7 pixels, 7 / 10 would be 0 at
                          // each step, while 7 * 5 / 10 gives 3. At k = 10 the point is exactly
                          // the target, where the button is then released.
                          for (int k = 1; k <= 10; ++k) {
                            s.move({from.x + (to.x - from.x) * k / 10, from.y + (to.y - from.y) * k / 10});
                            s.sync();
                            pause_ms(12);
                          }
                          s.press(1, false, to);
                          s.sync();
                          return fmt::format("input: drag window={} from={},{} to={},{}", hex_window(window), from.x,
                                             from.y, to.x, to.y);
                        });
}

std::expected<void, std::string> hover_window(std::uint32_t window, double x, double y,
                                              const AgentWindowSet& agent_windows) {
  return pointer_action(window, agent_windows, "hover", false, {{x, y}},
                        [&](const PointerSender& s, const std::vector<Point>& p, long long) {
                          s.move(p[0]);
                          s.sync();
                          return fmt::format("input: hover window={} at={},{}", hex_window(window), p[0].x, p[0].y);
                        });
}

std::expected<void, std::string> scroll_window(std::uint32_t window, std::int32_t dx, std::int32_t dy, double x,
                                               double y, const AgentWindowSet& agent_windows) {
  return pointer_action(window, agent_windows, "scroll", true, {{x, y}},
                        [&](const PointerSender& s, const std::vector<Point>& p, long long) {
                          s.move(p[0]);
                          s.sync();
                          pause_ms(20);
                          // One notch is a press and release of a wheel button, since core X
                          // reports wheels as buttons: 4 up, 5 down, 6 left, 7 right. A dy of -120
                          // becomes three clicks of button 4.
                          auto notches = [&](std::int32_t distance, unsigned button) {
                            for (std::uint32_t i = 0; i < scroll_notches(distance); ++i) {
                              s.press(button, true, p[0]);
                              s.press(button, false, p[0]);
                              s.sync();
                              pause_ms(12);
                            }
                          };
                          if (dy != 0) notches(dy, dy > 0 ? 5 : 4);
                          if (dx != 0) notches(dx, dx > 0 ? 7 : 6);
                          return fmt::format("input: scroll window={} at={},{} dx={} dy={}", hex_window(window), p[0].x,
                                             p[0].y, dx, dy);
                        });
}

}  // namespace bm::browser
