/*
 * Runs the agent's pointer, keyboard, capture, window control and window guard functions against
 * an X server, while a second X client owns the windows and reads back what reaches them. The
 * fixture supplies the server, the DISPLAY setting and a virtual monitor for each test. The input
 * tests record the user's pointer or focus first and compare it after the actions. The guard tests
 * run the guard on its own thread, wait until it listens before they create the windows it should
 * notice, then stop it through a shared flag and join it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "browser/agent_keys.h"
#include "browser/agent_pointer.h"
#include "browser/virtual_display.h"
#include "browser/window_capture.h"
#include "browser/window_control.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/xorg_dummy.h"
#include "x_test_window.h"

namespace bm::browser {
namespace {

class AgentInput : public ::testing::Test {
 protected:
  // The order of these members matters: display takes its value from xorg, and since members are
  // destroyed in reverse, DISPLAY is put back before the server object goes.
  testing::XorgDummyDisplay xorg;
  testing::ScopedEnv display{"DISPLAY", xorg.display().c_str()};
  std::unique_ptr<VirtualDisplay> monitor;
  void SetUp() override {
    ASSERT_FALSE(xorg.display().empty()) << xorg.log();
    auto made = create_virtual_display();
    ASSERT_TRUE(made) << made.error();
    monitor = std::move(*made);
  }
  // Runs before the members are destroyed, so the monitor is removed while the server and DISPLAY
  // are still in place.
  void TearDown() override { remove_virtual_display(std::move(monitor)); }

  // The next events of a kind on the window, waiting for them with a long deadline.
  std::vector<XEvent> events(xtest::Conn& c, Window w, int type, std::size_t count) {
    // Kept outside the polling lambda so that events add up over the retries. A poll takes out all
    // events of the type that are waiting, so more than count can come back, and a timeout returns
    // what there is; callers therefore check the exact size.
    std::vector<XEvent> got;
    xtest::eventually([&] {
      XEvent e;
      while (XCheckTypedWindowEvent(c.d, w, type, &e)) got.push_back(e);
      return got.size() >= count;
    });
    return got;
  }
};

TEST_F(AgentInput, PointerActionsReachTheWindowAndLeaveTheUserPointer) {
  xtest::Conn c;
  Window w = c.window(2100, 1300, 400, 300, "test", "Test", "target");
  // Puts the user's pointer outside the target window, so an action that moved it there would show
  // in the comparison below.
  XWarpPointer(c.d, None, c.root(), 0, 0, 0, 0, 500, 400);
  XSync(c.d, False);
  auto pointer_before = c.core_pointer();
  auto focus_before = c.core_focus();
  testing::LogSince log;
  // Coordinates are relative to the window and rounded: 50.4 and 60.5 arrive as 50 and 61, which
  // with the window's origin 2100,1300 gives the 2150,1361 in the log line.
  auto clicked = click_window(static_cast<std::uint32_t>(w), "Right", 0, 50.4, 60.5, {});
  ASSERT_TRUE(clicked) << clicked.error();
  auto presses = events(c, w, ButtonPress, 1);
  ASSERT_EQ(presses.size(), 1u);             // count 0 clicks once
  EXPECT_EQ(presses[0].xbutton.button, 1u);  // only "right" in lower case is the right button
  EXPECT_EQ(presses[0].xbutton.x, 50);
  EXPECT_EQ(presses[0].xbutton.y, 61);
  EXPECT_TRUE(log.has("input: click kind=Right count=0 window=" + hex_window(w) + " at=2150,1361 in ")) << log.text();
  EXPECT_TRUE(log.has("focus check op=click core_pointer_same=true"));

  // Amounts turn into presses of the X wheel buttons: 120 gives three of button 5 (down), then -10
  // gives one of button 6 (left).
  ASSERT_TRUE(scroll_window(static_cast<std::uint32_t>(w), -10, 120, 10, 10, {}));
  auto wheel = events(c, w, ButtonPress, 4);
  ASSERT_EQ(wheel.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wheel[i].xbutton.button, 5u);  // vertical first
  EXPECT_EQ(wheel[3].xbutton.button, 6u);

  ASSERT_TRUE(drag_window(static_cast<std::uint32_t>(w), 10, 10, 15, 10, {}));
  ASSERT_TRUE(hover_window(static_cast<std::uint32_t>(w), 5, 5, {}));
  EXPECT_EQ(c.core_pointer(), pointer_before);
  EXPECT_EQ(c.core_focus(), focus_before);
  EXPECT_EQ(scroll_notches(1000), 12u);
  // The sign does not change the number of notches, and a small amount still gives one; the
  // direction lies in the button.
  EXPECT_EQ(scroll_notches(-10), 1u);

  auto gone = click_window(0x7ffffe, "left", 1, 1, 1, {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "window 0x7ffffe not found");
}

TEST_F(AgentInput, KeysGoToTheWindowWithoutMovingTheUserFocus) {
  xtest::Conn c;
  Window user = c.window(100, 100, 300, 200, "user", "User", "user");
  // The focus goes to the user's window first, so the later comparisons show that it stayed there
  // while keys went to another window.
  XSetInputFocus(c.d, user, RevertToParent, CurrentTime);
  Window w = c.window(2100, 1300, 400, 300, "test", "Test", "target");
  XSync(c.d, False);
  auto focus_before = c.core_focus();
  // The capital T is pressed as the plain t key with no Shift, so exactly two key presses arrive.
  ASSERT_TRUE(press_key_combo(static_cast<std::uint32_t>(w), "Control+T", {}));
  auto keys = events(c, w, KeyPress, 2);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(XkbKeycodeToKeysym(c.d, keys[0].xkey.keycode, 0, 0), XK_Control_L);
  EXPECT_EQ(XkbKeycodeToKeysym(c.d, keys[1].xkey.keycode, 0, 0), XK_t);
  EXPECT_EQ(c.core_focus(), focus_before);
  EXPECT_EQ(press_key_combo(static_cast<std::uint32_t>(w), "F5", {}).error(), "unsupported key name: F5");
  // The combination is split at + without trimming, so a trailing + leaves an empty key name, and
  // spaces around + leave a name that starts with a space.
  EXPECT_EQ(press_key_combo(static_cast<std::uint32_t>(w), "Control+", {}).error(), "unsupported key name: ");
  EXPECT_EQ(press_key_combo(static_cast<std::uint32_t>(w), "Control + t", {}).error(), "unsupported key name:  t");
  EXPECT_EQ(keysym_for_key_name("ENTER"), 0xFF0Du);
  // Characters beyond Latin-1 use X's Unicode keysyms, 0x01000000 plus the code point, here
  // U+D55C.
  EXPECT_EQ(keysym_for_key_name("한"), 0x100D55Cu);
  EXPECT_FALSE(keysym_for_key_name("Command"));

  testing::LogSince log;
  ASSERT_TRUE(type_text(static_cast<std::uint32_t>(w), "a\t한a", std::nullopt, {}));
  auto typed = events(c, w, KeyPress, 4);
  ASSERT_EQ(typed.size(), 4u);
  // Each distinct character its own spare keycode, so the map never changes between
  // two keys; all of them empty again afterwards.
  EXPECT_EQ(typed[0].xkey.keycode, typed[3].xkey.keycode);
  EXPECT_NE(typed[0].xkey.keycode, typed[2].xkey.keycode);
  EXPECT_NE(typed[1].xkey.keycode, typed[2].xkey.keycode);
  for (const auto& key : typed) EXPECT_EQ(XkbKeycodeToKeysym(c.d, key.xkey.keycode, 0, 0), NoSymbol);
  // The log counts characters, not bytes: the Korean one takes three bytes in UTF-8 but counts
  // once.
  EXPECT_TRUE(log.has("input: type window=" + hex_window(w) + " chars=4 spare_keycode=")) << log.text();
  EXPECT_EQ(c.core_focus(), focus_before);
}

TEST_F(AgentInput, WindowsAreCapturedParkedMovedAndClosed) {
  xtest::Conn c;
  Window w = c.window(2100, 1300, 640, 480, "test", "Test", "target");
  // Lies exactly over the target, so the capture has to work for a window hidden behind another.
  Window cover = c.window(2100, 1300, 640, 480, "cover", "Cover", "cover");
  (void)cover;
  auto shot = capture_window(static_cast<std::uint32_t>(w));
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, 640u);
  EXPECT_EQ(shot->height, 480u);
  // These two bytes open a JPEG stream.
  EXPECT_TRUE(shot->jpeg.starts_with("\xFF\xD8"));
  auto again = capture_window(static_cast<std::uint32_t>(w));
  // Nothing was drawn between the two captures, so the fingerprint must not change.
  EXPECT_EQ(again->fingerprint, shot->fingerprint);
  EXPECT_EQ(capture_window(0x7ffffe).error(), "window 0x7ffffe geometry unavailable");

  // The requested 100 by 100 is raised to 320 by 240, and 2000.4 is rounded to 2000.
  auto moved = move_resize_window(static_cast<std::uint32_t>(w), 2000.4, 1200, 100, 100);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->width, 320);
  EXPECT_EQ(moved->height, 240);
  EXPECT_EQ(moved->x, 2000);

  // The guard parks a new Chrome window on the agent monitor, never one that was there before.
  Window before = c.window(10, 10, 300, 300, "google-chrome", "Google-chrome", "old");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread guard(run_window_guard, stop, std::set<std::uint32_t>{static_cast<std::uint32_t>(before)}, 2000, 1200);
  // The event mask on the root window shows that the guard is listening; a window created before
  // that could go unnoticed.
  ASSERT_TRUE(xtest::eventually([&] {
    XWindowAttributes root{};
    XGetWindowAttributes(c.d, c.root(), &root);
    return (root.all_event_masks & SubstructureNotifyMask) != 0;
  }));
  Window fresh = c.window(10, 10, 300, 300, "google-chrome", "Google-chrome", "new");
  XWindowAttributes a{};
  // Parked means two things here: the window sits at the position given to the guard, and
  // override_redirect keeps a window manager from managing it.
  EXPECT_TRUE(xtest::eventually([&] {
    XGetWindowAttributes(c.d, fresh, &a);
    return a.override_redirect && a.x == 2000 && a.y == 1200;
  }));
  // This is the property that makes the guard park a window in the next test, so the old window is
  // left alone because it is in the set, not for lack of an event.
  c.set_utf8(before, "_NET_WM_USER_TIME", "x");
  stop->store(true);
  guard.join();
  XGetWindowAttributes(c.d, before, &a);
  EXPECT_FALSE(a.override_redirect);
  auto listed = list_chrome_windows();
  // The old and the fresh window; the two with the classes Test and Cover are not counted.
  EXPECT_EQ(listed.size(), 2u);

  ASSERT_TRUE(release_window_to_user(static_cast<std::uint32_t>(fresh)));
  XGetWindowAttributes(c.d, fresh, &a);
  EXPECT_FALSE(a.override_redirect);
  EXPECT_EQ(a.x, 80);

  XSelectInput(c.d, w, StructureNotifyMask);
  // Closing is a request: the window's owner gets a WM_DELETE_WINDOW message and decides what to
  // do with it.
  ASSERT_TRUE(close_window(static_cast<std::uint32_t>(w)));
  auto messages = events(c, w, ClientMessage, 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(static_cast<Atom>(messages[0].xclient.data.l[0]), XInternAtom(c.d, "WM_DELETE_WINDOW", False));
  EXPECT_TRUE(close_window(0x7ffffe));  // a window that is gone: the request still goes out
}

TEST_F(AgentInput, GuardParksAWindowWhoseClassComesLateOncePerProperty) {
  xtest::Conn c;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread guard(run_window_guard, stop, std::set<std::uint32_t>{}, 2000, 1200);
  // Another client's event selection shows in a window's all-event mask: the guard listens.
  auto selected = [&](Window w, long mask) {
    XWindowAttributes a{};
    XGetWindowAttributes(c.d, w, &a);
    return (a.all_event_masks & mask) != 0;
  };
  ASSERT_TRUE(xtest::eventually([&] { return selected(c.root(), SubstructureNotifyMask); }));
  Window late = c.window(10, 10, 300, 300, nullptr, nullptr, "late");
  Window term = c.window(20, 20, 300, 300, "xterm", "XTerm", "term");
  // The guard has seen the window's creation, without a class, and tracks its properties.
  ASSERT_TRUE(xtest::eventually([&] { return selected(late, PropertyChangeMask); }));
  XClassHint hint{const_cast<char*>("google-chrome"), const_cast<char*>("Google-chrome")};
  XSetClassHint(c.d, late, &hint);
  XSync(c.d, False);
  auto where = [&](Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(c.d, w, &a);
    return std::make_pair(a.x, a.y);
  };
  // Where the expected result is that nothing moves, there is no condition to poll for, so the
  // test gives the guard a fixed time to act.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(where(late), std::make_pair(10, 10));  // a class alone does not park it
  // Xlib reads format-32 property data as an array of long, even where long has 64 bits, so a
  // 32-bit variable would be too short.
  long zero = 0;
  XChangeProperty(c.d, late, XInternAtom(c.d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&zero), 1);
  XSync(c.d, False);
  EXPECT_TRUE(xtest::eventually([&] { return where(late) == std::make_pair(2000, 1200); }));
  XWMHints* hints = XGetWMHints(c.d, late);
  ASSERT_NE(hints, nullptr);
  // The input field counts only when its flag is set; together they tell a window manager that the
  // window does not want the keyboard focus.
  EXPECT_EQ(hints->flags & InputHint, InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);
  // Moved away and touched again with the same property: parked once per property only.
  XMoveWindow(c.d, late, 50, 50);
  XChangeProperty(c.d, late, XInternAtom(c.d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&zero), 1);
  XSync(c.d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(where(late), std::make_pair(50, 50));
  XChangeProperty(c.d, term, XInternAtom(c.d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&zero), 1);
  XSync(c.d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(where(term), std::make_pair(20, 20));  // never a terminal
  stop->store(true);
  guard.join();
}

}  // namespace
}  // namespace bm::browser
