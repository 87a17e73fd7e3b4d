#pragma once
// The X server as the agent browser uses it. The X client libraries are never linked:
// every function is looked up by name in its library where it is needed, so a machine
// without one of them loses only the operations that need it. The few X types we touch
// are declared here by their documented C layout.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::browser {

namespace x11 {

struct Display;  // Xlib's connection, never looked into
using Window = unsigned long;
using Atom = unsigned long;
using XID = unsigned long;
using Time = unsigned long;
using KeySym = unsigned long;
using Bool = int;
using Status = int;

inline constexpr int kSuccess = 0;
inline constexpr int kIsViewable = 2;
inline constexpr long kSubstructureNotifyMask = 1L << 19;
inline constexpr long kSubstructureRedirectMask = 1L << 20;
inline constexpr long kPropertyChangeMask = 1L << 22;
inline constexpr unsigned long kCWOverrideRedirect = 1UL << 9;
inline constexpr int kCreateNotify = 16;
inline constexpr int kPropertyNotify = 28;
inline constexpr int kClientMessage = 33;
inline constexpr int kPropModeReplace = 0;
inline constexpr Atom kXaAtom = 4;
inline constexpr Atom kXaCardinal = 6;
inline constexpr Atom kAnyPropertyType = 0;
inline constexpr int kZPixmap = 2;

struct WindowAttributes {
  int x, y, width, height, border_width, depth;
  void* visual;
  Window root;
  int c_class, bit_gravity, win_gravity, backing_store;
  unsigned long backing_planes, backing_pixel;
  Bool save_under;
  unsigned long colormap;
  Bool map_installed;
  int map_state;
  long all_event_masks, your_event_mask, do_not_propagate_mask;
  Bool override_redirect;
  void* screen;
};

struct SetWindowAttributes {
  unsigned long background_pixmap, background_pixel, border_pixmap, border_pixel;
  int bit_gravity, win_gravity, backing_store;
  unsigned long backing_planes, backing_pixel;
  Bool save_under;
  long event_mask, do_not_propagate_mask;
  Bool override_redirect;
  unsigned long colormap, cursor;
};

struct AnyEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display* display;
};
struct CreateWindowEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display* display;
  Window parent, window;
  int x, y, width, height, border_width;
  Bool override_redirect;
};
struct PropertyEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display* display;
  Window window;
  Atom atom;
  Time time;
  int state;
};
struct ClientMessageEvent {
  int type;
  unsigned long serial;
  Bool send_event;
  Display* display;
  Window window;
  Atom message_type;
  int format;
  long data[5];
};
union Event {
  int type;
  AnyEvent any;
  CreateWindowEvent create;
  PropertyEvent property;
  ClientMessageEvent client;
  long pad[24];
};

// The leading fields of an XImage; the rest of the structure is Xlib's own.
struct Image {
  int width, height, xoffset, format;
  char* data;
  int byte_order, bitmap_unit, bitmap_bit_order, bitmap_pad, depth, bytes_per_line, bits_per_pixel;
};

}  // namespace x11

inline constexpr const char* kLibX11 = "libX11.so.6";
inline constexpr const char* kLibXtst = "libXtst.so.6";
inline constexpr const char* kLibXi = "libXi.so.6";
inline constexpr const char* kLibXfixes = "libXfixes.so.3";
inline constexpr const char* kLibXcomposite = "libXcomposite.so.1";

// One function of an X library, looked up again at every call; the error is
// "missing X11 symbol <name>".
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
