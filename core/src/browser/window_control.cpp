/*
 * Works on Chrome windows directly through Xlib, whose functions are looked up at run time, so
 * each operation opens the display and checks its lookups before acting. The guard loop watches
 * for new windows and parks Chrome ones at a given position without focus. Releasing a window
 * undoes that parking and passes it to the window manager. Listing, moving and closing are single
 * requests that share no state with the guard.
 */
#include "browser/window_control.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <unordered_set>

#include "browser/x11_client.h"
#include "browser/xlib.h"
#include "system/log.h"

namespace bm::browser {
namespace {

// Both searches are needed, as "chromium" does not contain "chrome". An empty class matches
// neither.
bool names_chrome(const std::string& cls) {
  return cls.find("chrome") != std::string::npos || cls.find("chromium") != std::string::npos;
}

// Takes a window out of the window manager's hands and keeps it from getting focus. It holds plain
// pointers and a borrowed display, so it must not outlive the connection it was built from.
struct Parker {
  Display* d;
  decltype(&XChangeProperty) change;
  decltype(&XMoveWindow) move;
  decltype(&XChangeWindowAttributes) attrs;
  x11::Atom user_time, hints, protocols, delete_window;
  int x, y;
  void park(x11::Window w) const {
    XSetWindowAttributes a{};
    // With override-redirect set before the window is mapped, the window manager does not place,
    // decorate or focus it.
    a.override_redirect = True;
    attrs(d, w, CWOverrideRedirect, &a);
    // A user time of 0 asks the window manager not to focus the window when it is mapped. The
    // values are long because Xlib expects format 32 data as an array of long, even where long has
    // 64 bits.
    long zero = 0;
    change(d, w, user_time, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&zero), 1);
    long wm_hints[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};  // the input hint, and no input
    change(d, w, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(wm_hints), 9);
    // Replaces the whole protocol list with the delete request alone. The offer to take focus is
    // gone, while close_window still works.
    long protocol = static_cast<long>(delete_window);
    change(d, w, protocols, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&protocol), 1);
    move(d, w, x, y);
  }
};

}  // namespace

std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // The limits are checked before the cast, because converting a double outside the range is
  // undefined. 3e9 gives 2147483647, and 2.5 gives 3.
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

void run_window_guard(std::shared_ptr<std::atomic<bool>> stop, std::set<std::uint32_t> ignored, std::int32_t target_x,
                      std::int32_t target_y) {
  auto d = open_x_display();
  if (!d) return;
  auto select = BM_X_FN(kLibX11, XSelectInput);
  auto pending = BM_X_FN(kLibX11, XPending);
  auto next = BM_X_FN(kLibX11, XNextEvent);
  auto change = BM_X_FN(kLibX11, XChangeProperty);
  auto move = BM_X_FN(kLibX11, XMoveWindow);
  auto attrs = BM_X_FN(kLibX11, XChangeWindowAttributes);
  auto user_time = intern_atom(*d, "_NET_WM_USER_TIME");
  auto hints = intern_atom(*d, "WM_HINTS");
  auto protocols = intern_atom(*d, "WM_PROTOCOLS");
  auto delete_window = intern_atom(*d, "WM_DELETE_WINDOW");
  // Everything is resolved before the first event is selected, so a failed lookup ends the guard
  // without having touched a window.
  if (!select || !pending || !next || !change || !move || !attrs || !user_time || !hints || !protocols ||
      !delete_window)
    return;
  Parker parker{d->get(), *change, *move, *attrs, *user_time, *hints, *protocols, *delete_window, target_x, target_y};
  auto sync = [&] { x_sync(*d); };
  (*select)(d->get(), d->root(), SubstructureNotifyMask);
  sync();
  std::unordered_set<x11::Window> tracked;
  // park() writes the same three properties this loop listens for, so it causes new events itself.
  // Allowing one more park per window and property, at most three for a window, stops that from
  // going round forever while still overriding values Chrome sets after creation.
  std::set<std::pair<x11::Window, x11::Atom>> reparked;
  while (!stop->load()) {
    // XNextEvent blocks when the queue is empty, so the queue is polled instead, which lets the
    // loop notice the stop flag within about a millisecond.
    if ((*pending)(d->get()) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (stop->load()) break;
      continue;
    }
    XEvent event{};
    (*next)(d->get(), &event);
    if (event.type == CreateNotify) {
      x11::Window w = event.xcreatewindow.window;
      if (ignored.contains(static_cast<std::uint32_t>(w))) continue;
      std::string cls = window_class(*d, w);
      if (cls.empty()) {
        // The class may come later: listen to the window's properties until it does.
        tracked.insert(w);
        (*select)(d->get(), w, PropertyChangeMask);
      } else if (names_chrome(cls)) {
        tracked.insert(w);
        (*select)(d->get(), w, PropertyChangeMask);
        parker.park(w);
        sync();
      }
    } else if (event.type == PropertyNotify) {
      x11::Window w = event.xproperty.window;
      if (!tracked.contains(w)) continue;
      std::string cls = window_class(*d, w);
      x11::Atom a = event.xproperty.atom;
      // The class has turned out to belong to another program, so its later property events are
      // ignored. While the class is still empty the window stays tracked.
      if (!cls.empty() && !names_chrome(cls)) {
        tracked.erase(w);
      } else if (names_chrome(cls) && (a == *user_time || a == *hints || a == *protocols)) {
        if (reparked.insert({w, a}).second) {
          parker.park(w);
          sync();
        }
      }
    }
  }
}

// Returns the viewable Chrome windows of at least 200 by 200. If the display cannot be opened the
// list is empty, which looks the same as no windows at all.
std::vector<ChromeWindowEntry> list_chrome_windows(std::optional<std::uint32_t> pid) {
  std::vector<ChromeWindowEntry> out;
  auto d = open_x_display();
  if (!d) return out;
  for (x11::Window w : client_windows(*d, d->root())) {
    if (!is_chrome_window(*d, w) || !window_is_viewable(*d, w)) continue;
    if (pid) {
      auto owner = window_pid(*d, w);
      // A window whose owner is unknown (0) passes the filter, so the result may hold windows of
      // another process.
      if (owner != 0 && owner != *pid) continue;
    }
    auto rect = window_rect(*d, d->root(), w);
    if (!rect || rect->width < 200 || rect->height < 200) continue;
    out.push_back(
        {static_cast<std::uint32_t>(w), double(rect->x), double(rect->y), double(rect->width), double(rect->height)});
  }
  return out;
}

std::expected<MovedWindow, std::string> move_resize_window(std::uint32_t window, double x, double y, double width,
                                                           double height) {
  auto d = open_x_display();
  if (!d) return std::unexpected(d.error());
  auto move = BM_X_FN(kLibX11, XMoveResizeWindow);
  if (!move) return std::unexpected(move.error());
  // Rounds and raises a side to its minimum, with NaN counted as 0: a width of 319.4 becomes 319
  // and then 320.
  auto side = [](double v, double least) -> std::uint32_t {
    double r = std::isnan(v) ? 0 : std::round(v);
    r = std::max(r, least);
    return static_cast<std::uint32_t>(std::min(r, 4294967295.0));
  };
  std::int32_t tx = round_to_i32(x), ty = round_to_i32(y);
  std::uint32_t tw = side(width, 320), th = side(height, 240);
  (*move)(d->get(), window, tx, ty, tw, th);
  x_sync(*d);
  // Gives the move time to take effect before the real rectangle is read back. If that cannot be
  // read, the target values are returned instead.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  WindowRect got = window_rect(*d, d->root(), window).value_or(WindowRect{tx, ty, tw, th});
  system::log_line("browser", fmt::format("window: moved id={} to {}x{}@{},{} (target {}x{}@{},{})", hex_window(window),
                                          got.width, got.height, got.x, got.y, tw, th, tx, ty));
  return MovedWindow{double(got.x), double(got.y), double(got.width), double(got.height)};
}

// The order matters: a window manager takes a window over when it is mapped without
// override-redirect, so the window is unmapped, the attribute cleared, and then mapped again. The
// input hint is turned back on in between, so that the window can get focus.
std::expected<void, std::string> release_window_to_user(std::uint32_t window) {
  auto d = open_x_display();
  if (!d) return std::unexpected(d.error());
  auto change = BM_X_FN(kLibX11, XChangeProperty);
  auto move = BM_X_FN(kLibX11, XMoveWindow);
  auto unmap = BM_X_FN(kLibX11, XUnmapWindow);
  auto map = BM_X_FN(kLibX11, XMapWindow);
  auto attrs = BM_X_FN(kLibX11, XChangeWindowAttributes);
  auto send = BM_X_FN(kLibX11, XSendEvent);
  for (const std::string* e :
       {change ? nullptr : &change.error(), move ? nullptr : &move.error(), unmap ? nullptr : &unmap.error(),
        map ? nullptr : &map.error(), attrs ? nullptr : &attrs.error(), send ? nullptr : &send.error()})
    if (e != nullptr) return std::unexpected(*e);
  auto hints = intern_atom(*d, "WM_HINTS");
  if (!hints) return std::unexpected(hints.error());
  (*unmap)(d->get(), window);
  XSetWindowAttributes a{};
  a.override_redirect = False;
  (*attrs)(d->get(), window, CWOverrideRedirect, &a);
  long wm_hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
  (*change)(d->get(), window, *hints, *hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(wm_hints), 9);
  (*move)(d->get(), window, 80, 80);
  (*map)(d->get(), window);
  // Looked up after the mapping, so an error from here means the window has already been handed
  // over but not activated.
  auto active = intern_atom(*d, "_NET_ACTIVE_WINDOW");
  if (!active) return std::unexpected(active.error());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = *active;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // the request comes from an application
  (*send)(d->get(), d->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  x_sync(*d);
  system::log_line("browser", fmt::format("window: moved id={} to user display and activated", hex_window(window)));
  return {};
}

// This asks rather than forces: Chrome handles the message itself, so the window can still be open
// when this returns.
std::expected<void, std::string> close_window(std::uint32_t window) {
  auto d = open_x_display();
  if (!d) return std::unexpected(d.error());
  auto send = BM_X_FN(kLibX11, XSendEvent);
  if (!send) return std::unexpected(send.error());
  auto protocols = intern_atom(*d, "WM_PROTOCOLS");
  if (!protocols) return std::unexpected(protocols.error());
  auto delete_window = intern_atom(*d, "WM_DELETE_WINDOW");
  if (!delete_window) return std::unexpected(delete_window.error());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = *protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(*delete_window);
  (*send)(d->get(), window, False, NoEventMask, &event);
  x_sync(*d);
  system::log_line("browser", fmt::format("window: sent WM_DELETE_WINDOW to id={}", hex_window(window)));
  return {};
}

}  // namespace bm::browser
