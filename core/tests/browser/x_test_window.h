#pragma once
// Windows and pointer reads for the X tests, through Xlib itself (the code under test
// loads its libraries at run time; the tests link them).
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace bm::browser::xtest {

// A connection of the test's own, to the display DISPLAY names.
class Conn {
 public:
  Conn() : d(XOpenDisplay(nullptr)) {}
  ~Conn() {
    if (d) XCloseDisplay(d);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  Display* d;
  Window root() const { return DefaultRootWindow(d); }

  // A mapped top-level window with a class (instance, class) and title.
  Window window(int x, int y, unsigned w, unsigned h, const char* instance, const char* cls, const char* title = "") {
    XSetWindowAttributes a{};
    a.background_pixel = 0x336699;
    a.override_redirect = False;
    Window win = XCreateWindow(d, root(), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWOverrideRedirect, &a);
    if (instance != nullptr) {
      XClassHint hint{const_cast<char*>(instance), const_cast<char*>(cls)};
      XSetClassHint(d, win, &hint);
    }
    XStoreName(d, win, title);
    XSelectInput(d, win, ExposureMask | KeyPressMask | ButtonPressMask | FocusChangeMask);
    XMapWindow(d, win);
    XSync(d, False);
    return win;
  }
  void set_utf8(Window w, const char* prop, const std::string& value) {
    XChangeProperty(d, w, XInternAtom(d, prop, False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    XSync(d, False);
  }
  // The core pointer's place as XInput 2 reports it for the master pointer (id 2).
  std::pair<int, int> core_pointer() {
    Window r, c;
    double rx = 0, ry = 0, wx, wy;
    XIButtonState b{};
    XIModifierState m{};
    XIGroupState g{};
    XIQueryPointer(d, 2, root(), &r, &c, &rx, &ry, &wx, &wy, &b, &m, &g);
    if (b.mask) XFree(b.mask);
    return {static_cast<int>(rx), static_cast<int>(ry)};
  }
  // The focus of the core keyboard (id 3), by XInput 2.
  Window core_focus() {
    Window w = 0;
    XIGetFocus(d, 3, &w);
    return w;
  }
};

// Waits for the condition with a generous deadline; true when it came.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

}  // namespace bm::browser::xtest
