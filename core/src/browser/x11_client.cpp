/*
 * Reads windows, properties and selections from an X server through Xlib functions that are looked
 * up at run time. Property reads go through one helper that fetches the raw data; the id and text
 * readers convert that data and release it, and the class, title and pid lookups build on them.
 * The lower functions report a missing library function as an error, while the window queries on
 * top fold failures into an empty, zero or false answer. Connections come from open_x_display,
 * which performs the process-wide setup first, and are closed by their owning object.
 */
#include "browser/x11_client.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "browser/chrome_profiles.h"
#include "browser/xlib.h"
#include "system/text.h"

namespace bm::browser {
namespace {

// Xlib's default handler prints the error and ends the process. Returning here lets the failed
// request come back to its caller as an ordinary failure status.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The raw bytes of a property and how it came back; the data is freed by the caller.
struct RawProperty {
  int format = 0;
  unsigned long items = 0;
  unsigned char* data = nullptr;
};

// There are three outcomes: an error when a library function is missing, an empty optional when
// there is no data to read, and a filled RawProperty. In the last case the caller owns data and
// must pass it to free_x.
std::expected<std::optional<RawProperty>, std::string> get_property(const X11Display& display, x11::Window window,
                                                                    x11::Atom atom) {
  auto get = BM_X_FN(kLibX11, XGetWindowProperty);
  if (!get) return std::unexpected(get.error());
  // Looked up before the request, so data is never fetched without a way to release it.
  auto free = BM_X_FN(kLibX11, XFree);
  if (!free) return std::unexpected(free.error());
  Atom type = 0;
  RawProperty raw;
  unsigned long after = 0;
  // The length is counted in 32-bit units, so one call returns at most 4096 bytes: 1024 ids or
  // 4096 characters of 8-bit text. The False argument leaves the property in place on the window.
  int status = (*get)(display.get(), window, atom, 0, 1024, False, AnyPropertyType, &type, &raw.format, &raw.items,
                      &after, &raw.data);
  if (status != Success || raw.data == nullptr) {
    if (raw.data != nullptr) (*free)(raw.data);
    return std::optional<RawProperty>();
  }
  return std::optional<RawProperty>(raw);
}

void free_x(void* data) {
  if (data == nullptr) return;
  if (auto free = BM_X_FN(kLibX11, XFree)) (*free)(data);
}

}  // namespace

std::expected<void*, std::string> x_symbol(const char* library, const char* name) {
  // Opened again each time: the handle stays loaded, nothing here is cached.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_GLOBAL);
  // The null test matters: on Linux dlsym treats a null handle as a search through everything
  // already loaded. A missing library and a missing function therefore give the same error.
  void* sym = handle != nullptr ? ::dlsym(handle, name) : nullptr;
  if (sym == nullptr) return std::unexpected(fmt::format("missing X11 symbol {}", name));
  return sym;
}

void x_process_setup() {
  static std::once_flag once;
  // XInitThreads has to run before other Xlib calls, which is why open_x_display comes through
  // here first. A function that cannot be found is skipped, and the setup is not tried again.
  std::call_once(once, [] {
    if (auto init = BM_X_FN(kLibX11, XInitThreads)) (*init)();
    if (auto set = BM_X_FN(kLibX11, XSetErrorHandler)) (*set)(&ignore_x_error);
  });
}

// The source is left with a null connection, so its destructor has nothing to close and the
// connection has one owner.
X11Display::X11Display(X11Display&& other) noexcept
    : m_display(std::exchange(other.m_display, nullptr)), m_root(other.m_root) {}

X11Display& X11Display::operator=(X11Display&& other) noexcept {
  if (this != &other) {
    // The temporary takes over the old connection and closes it at the end of this block. Without
    // the test for self-assignment, it would close the connection the object is meant to keep.
    X11Display gone(std::move(*this));
    m_display = std::exchange(other.m_display, nullptr);
    m_root = other.m_root;
  }
  return *this;
}

X11Display::~X11Display() {
  if (m_display == nullptr) return;
  if (auto close = BM_X_FN(kLibX11, XCloseDisplay)) (*close)(m_display);
}

std::expected<X11Display, std::string> open_x_display() {
  x_process_setup();
  auto open = BM_X_FN(kLibX11, XOpenDisplay);
  if (!open) return std::unexpected(open.error());
  // Found before the connection is opened, so a failed lookup cannot leave an open connection
  // without an owner.
  auto root = BM_X_FN(kLibX11, XDefaultRootWindow);
  if (!root) return std::unexpected(root.error());
  // A null name makes Xlib use the DISPLAY environment variable.
  x11::Display* display = (*open)(nullptr);
  if (display == nullptr) return std::unexpected("cannot open X11 display (DISPLAY unset or refused)");
  return X11Display(display, (*root)(display));
}

void x_sync(const X11Display& display) {
  // Sends the buffered requests and waits until the server has handled them. False keeps events
  // that are already queued.
  if (auto sync = BM_X_FN(kLibX11, XSync)) (*sync)(display.get(), False);
}

std::expected<x11::Atom, std::string> intern_atom(const X11Display& display, const char* name) {
  auto intern = BM_X_FN(kLibX11, XInternAtom);
  if (!intern) return std::unexpected(intern.error());
  // False means the atom is created if the server does not know it. A name that no window uses
  // thus still gives an atom, and its absence shows up later as an empty property.
  return (*intern)(display.get(), name, False);
}

// An absent property and one whose format is not 32 both give an empty list, not an error. The
// data is released in the second case as well.
std::expected<std::vector<std::uint64_t>, std::string> window_property_ids(const X11Display& display,
                                                                           x11::Window window, x11::Atom atom) {
  auto raw = get_property(display, window, atom);
  if (!raw) return std::unexpected(raw.error());
  std::vector<std::uint64_t> ids;
  if (!*raw) return ids;
  if ((*raw)->format == 32 && (*raw)->items > 0) {
    // Format-32 items come back as C longs.
    const auto* items = reinterpret_cast<const unsigned long*>((*raw)->data);
    ids.assign(items, items + (*raw)->items);
  }
  free_x((*raw)->data);
  return ids;
}

// The item count is used as a byte count, which fits properties stored in 8-bit units, as X text
// properties are. An absent property gives an empty string.
std::expected<std::string, std::string> window_property_text(const X11Display& display, x11::Window window,
                                                             x11::Atom atom) {
  auto raw = get_property(display, window, atom);
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::string();
  std::string text;
  if ((*raw)->items > 0)
    text = system::utf8_lossy(std::string_view(reinterpret_cast<const char*>((*raw)->data), (*raw)->items));
  free_x((*raw)->data);
  return text;
}

std::expected<x11::Window, std::string> selection_owner(const X11Display& display, const char* selection) {
  auto owner = BM_X_FN(kLibX11, XGetSelectionOwner);
  if (!owner) return std::unexpected(owner.error());
  auto atom = intern_atom(display, selection);
  if (!atom) return std::unexpected(atom.error());
  // When nobody owns the selection the value is 0, returned as a success; callers have to test for
  // it.
  return (*owner)(display.get(), *atom);
}

bool window_is_viewable(const X11Display& display, x11::Window window) {
  auto get = BM_X_FN(kLibX11, XGetWindowAttributes);
  if (!get) return false;
  XWindowAttributes attributes{};
  if ((*get)(display.get(), window, &attributes) == 0) return false;
  // IsViewable means that the window and all its ancestors are mapped, so a mapped window inside
  // an unmapped parent gives false.
  return attributes.map_state == IsViewable;
}

namespace {
std::string text_property(const X11Display& display, x11::Window window, const char* name) {
  auto atom = intern_atom(display, name);
  if (!atom) return {};
  auto text = window_property_text(display, window, *atom);
  return text ? *text : std::string();
}
}  // namespace

std::string window_class(const X11Display& display, x11::Window window) {
  // WM_CLASS holds an instance name and a class name, each ended by a NUL byte. Search within the
  // result, as is_chrome_window does, instead of comparing it whole.
  return text_property(display, window, "WM_CLASS");
}

std::string window_title(const X11Display& display, x11::Window window) {
  // _NET_WM_NAME is defined as UTF-8, so it is preferred; WM_NAME is the older property that
  // serves when the first is missing or empty.
  std::string title = text_property(display, window, "_NET_WM_NAME");
  if (!title.empty()) return title;
  return text_property(display, window, "WM_NAME");
}

// Returns 0 when the property is missing or unreadable, so 0 means unknown and not a process.
std::uint32_t window_pid(const X11Display& display, x11::Window window) {
  auto atom = intern_atom(display, "_NET_WM_PID");
  if (!atom) return 0;
  auto ids = window_property_ids(display, window, *atom);
  if (!ids || ids->empty()) return 0;
  return static_cast<std::uint32_t>(ids->front());
}

std::optional<WindowRect> window_rect(const X11Display& display, x11::Window root, x11::Window window) {
  auto geometry = BM_X_FN(kLibX11, XGetGeometry);
  auto translate = BM_X_FN(kLibX11, XTranslateCoordinates);
  if (!geometry || !translate) return std::nullopt;
  x11::Window geometry_root = 0, child = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if ((*geometry)(display.get(), window, &geometry_root, &x, &y, &width, &height, &border, &depth) == 0)
    return std::nullopt;
  // XGetGeometry gives a position relative to the parent, which is often a window manager's frame.
  // The window's own origin is therefore translated to the root: a borderless window at (4, 28) in
  // a borderless frame at (100, 50) gives (104, 78).
  int root_x = 0, root_y = 0;
  (*translate)(display.get(), window, root, 0, 0, &root_x, &root_y, &child);
  return WindowRect{root_x, root_y, width, height};
}

bool is_chrome_window(const X11Display& display, x11::Window window) {
  std::string cls = window_class(display, window);
  // The testing check comes before the name search, so a class it matches is refused whatever
  // names it contains.
  if (cls.empty() || is_testing_chrome_path(cls)) return false;
  // The search is by substring and case-sensitive. "chromium" needs its own entry because it does
  // not contain "chrome".
  for (std::string_view name : {"chromium", "google-chrome", "chrome"})
    if (cls.find(name) != std::string::npos) return true;
  return false;
}

std::vector<x11::Window> client_windows(const X11Display& display, x11::Window root) {
  std::vector<x11::Window> out;
  std::unordered_set<x11::Window> seen;
  auto add = [&](x11::Window w) {
    // The set drops repeats while the vector keeps the order of first sight, so windows from the
    // client list stay in front.
    if (seen.insert(w).second) out.push_back(w);
  };
  if (auto atom = intern_atom(display, "_NET_CLIENT_LIST")) {
    if (auto ids = window_property_ids(display, root, *atom))
      for (auto id : *ids) add(static_cast<x11::Window>(id));
  }
  auto query = BM_X_FN(kLibX11, XQueryTree);
  auto free = BM_X_FN(kLibX11, XFree);
  // Without the tree functions the client list alone is still a usable answer.
  if (!query || !free) return out;
  auto children_of = [&](x11::Window parent) {
    std::vector<x11::Window> kids;
    x11::Window r = 0, p = 0;
    x11::Window* list = nullptr;
    unsigned count = 0;
    // The ids are copied out because Xlib owns the list until it is released on the next line.
    if ((*query)(display.get(), parent, &r, &p, &list, &count) != 0 && list != nullptr) kids.assign(list, list + count);
    if (list != nullptr) (*free)(list);
    return kids;
  };
  // Goes two levels deep because a window manager may wrap a client window in a frame, which makes
  // the client a grandchild of the root.
  for (x11::Window child : children_of(root)) {
    add(child);
    for (x11::Window grandchild : children_of(child)) add(grandchild);
  }
  return out;
}

std::string hex_window(std::uint64_t window) { return fmt::format("{:#x}", window); }

}  // namespace bm::browser
