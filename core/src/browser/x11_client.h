#pragma once
// The X server as the agent browser uses it. The X client libraries are never linked:
// every function is looked up by name in its library where it is needed, so a machine
// without one of them loses only the operations that need it. The libraries' own headers
// declare what is looked up (browser/xlib.h, for the X sources only); this header names
// just the handles that other code passes around, so Xlib's macros stay out of it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;  // Xlib's own name for its connection (typedef'd as Display)

namespace bm::browser {

namespace x11 {
using Display = ::_XDisplay;
using Window = unsigned long;  // an XID; browser/xlib.h checks both against <X11/X.h>
using Atom = unsigned long;
}  // namespace x11

inline constexpr const char* kLibX11 = "libX11.so.6";
inline constexpr const char* kLibXtst = "libXtst.so.6";
inline constexpr const char* kLibXi = "libXi.so.6";
inline constexpr const char* kLibXfixes = "libXfixes.so.3";
inline constexpr const char* kLibXcomposite = "libXcomposite.so.1";

// One function of an X library, looked up again at every call; the error is
// "missing X11 symbol <name>". Callers name the function through BM_X_FN (browser/xlib.h),
// which takes its type from the library's declaration.
[[nodiscard]] std::expected<void*, std::string> x_symbol(const char* library, const char* name);

template <typename Fn>
[[nodiscard]] std::expected<Fn*, std::string> x_fn(const char* library, const char* name) {
  auto sym = x_symbol(library, name);
  if (!sym) return std::unexpected(sym.error());
  return reinterpret_cast<Fn*>(*sym);
}

// Xlib made thread-safe and X errors made harmless, once per process, before any
// connection opens: a request on a window that just went simply has no effect.
void x_process_setup();

// An owned connection and the default screen's root; not shared between threads.
class X11Display {
 public:
  X11Display() = default;
  X11Display(x11::Display* display, x11::Window root) : m_display(display), m_root(root) {}
  X11Display(X11Display&& other) noexcept;
  X11Display& operator=(X11Display&& other) noexcept;
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;
  ~X11Display();

  x11::Display* get() const { return m_display; }
  x11::Window root() const { return m_root; }

 private:
  x11::Display* m_display = nullptr;
  x11::Window m_root = 0;
};

// Where a window lies on the root window; the inner size, border not added.
struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowRect&) const = default;
};

// "cannot open X11 display (DISPLAY unset or refused)" when no server answers.
[[nodiscard]] std::expected<X11Display, std::string> open_x_display();
void x_sync(const X11Display& display);
[[nodiscard]] std::expected<x11::Atom, std::string> intern_atom(const X11Display& display, const char* name);
[[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> window_property_ids(const X11Display& display,
                                                                                         x11::Window window,
                                                                                         x11::Atom atom);
[[nodiscard]] std::expected<std::string, std::string> window_property_text(const X11Display& display,
                                                                           x11::Window window, x11::Atom atom);
[[nodiscard]] std::expected<x11::Window, std::string> selection_owner(const X11Display& display, const char* selection);
bool window_is_viewable(const X11Display& display, x11::Window window);
std::string window_class(const X11Display& display, x11::Window window);
std::string window_title(const X11Display& display, x11::Window window);
std::uint32_t window_pid(const X11Display& display, x11::Window window);
std::optional<WindowRect> window_rect(const X11Display& display, x11::Window root, x11::Window window);
bool is_chrome_window(const X11Display& display, x11::Window window);
// The root's client list, then its children each followed by their own children; each once.
std::vector<x11::Window> client_windows(const X11Display& display, x11::Window root);

// A window id in messages: lower-case hexadecimal after "0x".
std::string hex_window(std::uint64_t window);

}  // namespace bm::browser
