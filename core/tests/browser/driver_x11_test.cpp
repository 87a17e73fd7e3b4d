// The driver against a private Xorg on the dummy driver: agent windows kept on the agent
// monitor, paused on the user's screen, forgotten when gone; late windows closed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "browser/chrome_driver.h"
#include "browser/window_control.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/xorg_dummy.h"
#include "x_test_window.h"

namespace bm::browser {
namespace {

// Members are built in declaration order, and that order matters: the private server must run
// before DISPLAY can name it, and the temporary folder must exist before HOME can point to it.
class DriverOnXorg : public ::testing::Test {
 protected:
  testing::XorgDummyDisplay xorg;
  testing::ScopedEnv display{"DISPLAY", xorg.display().c_str()};
  testing::ScopedEnv session{"XDG_SESSION_TYPE", "x11"};
  testing::TempDir home{"bm-driver-x11"};
  testing::ScopedEnv home_env{"HOME", home.path().c_str()};
  void SetUp() override { ASSERT_FALSE(xorg.display().empty()) << xorg.log(); }
};

// Translates the window's own corner (0, 0) into root coordinates, so the result is the place on
// the screen even when the window sits inside another one.
std::pair<int, int> place_of(xtest::Conn& c, Window w) {
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(c.d, w, c.root(), 0, 0, &x, &y, &child);
  return {x, y};
}

TEST_F(DriverOnXorg, KeepsAgentWindowsOnTheAgentMonitorAndPausesOnTheUsersScreen) {
  xtest::Conn c;
  ASSERT_NE(c.d, nullptr);
  auto driver = new_chrome_driver(std::nullopt);
  auto output = acquire_virtual_output(driver->display_keeper);
  ASSERT_TRUE(output) << output.error();
  ASSERT_EQ(output->bounds, (DisplayBounds{2000, 1200, 1440, 900}));
  ASSERT_TRUE(virtual_output_bounds(driver->display_keeper));

  // The monitor starts at x 2000, so this window sticks out by one pixel on the left, while y 1201
  // lies inside.
  Window w = c.window(1999, 1201, 800, 600, "agent", "Agent", "agent");
  AgentWindow record;
  record.id = static_cast<std::uint32_t>(w);
  record.agent = "a";
  record.pid = 77;
  register_agent_window(*driver, record);
  const auto id = static_cast<std::uint32_t>(w);

  auto placed = ensure_on_virtual_output(*driver, id);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->x, 1999) << "1 pixel outside is inside";
  EXPECT_EQ(placed->pid, 77u);

  XMoveWindow(c.d, w, 1997, 1201);
  // XSync waits until the server has handled the move. Without it the request could still sit in
  // this connection's buffer while the driver looks at the old place.
  XSync(c.d, False);
  placed = ensure_on_virtual_output(*driver, id);
  ASSERT_TRUE(placed) << placed.error();
  // The tile is the monitor inset by 20 pixels on each side: 2000 + 20, 1200 + 20, 1440 - 40 and
  // 900 - 40.
  EXPECT_EQ((std::tuple{placed->x, placed->y, placed->width, placed->height}),
            (std::tuple{2020.0, 1220.0, 1400.0, 860.0}))
      << "3 pixels outside: back into its tile";
  EXPECT_TRUE(xtest::eventually([&] { return place_of(c, w) == std::pair{2020, 1220}; }));

  // Dragged onto the user's monitor: agent input pauses, the window stays where it is.
  XMoveWindow(c.d, w, 100, 100);
  XSync(c.d, False);
  EXPECT_EQ(ensure_on_virtual_output(*driver, id).error(),
            "window moved to user monitor; agent input paused to protect user");
  EXPECT_EQ(place_of(c, w), (std::pair{100, 100}));

  // An id that was not registered gets another error than a registered window that has since been
  // destroyed, which the next check shows.
  EXPECT_EQ(ensure_on_virtual_output(*driver, id + 1).error(), fmt::format("window {} not found", id + 1));
  XDestroyWindow(c.d, w);
  XSync(c.d, False);
  EXPECT_EQ(ensure_on_virtual_output(*driver, id).error(), "window closed by user");
  EXPECT_TRUE(agent_window_ids(*driver).empty()) << "a window closed behind the driver's back is forgotten";
  remove_display_now(driver->display_keeper, "test");
  EXPECT_FALSE(virtual_output_bounds(driver->display_keeper));
}

TEST_F(DriverOnXorg, ClosesAChromeWindowThatShowsAfterItsOpenGaveUp) {
  xtest::Conn c;
  ASSERT_NE(c.d, nullptr);
  auto driver = new_chrome_driver(std::nullopt);
  // Program and size match what the watch below looks for, so only its place in the ignore set
  // keeps this window from being taken.
  Window before = c.window(2020, 1220, 1400, 860, "chromium", "Chromium", "there before");
  std::set<std::uint32_t> ignore;
  for (const auto& w : list_chrome_windows()) ignore.insert(w.id);
  ASSERT_TRUE(ignore.contains(static_cast<std::uint32_t>(before)));
  // The numbers are the monitor's bounds (2000, 1200, 1440, 900) followed by the size the window
  // was meant to have (1400 x 860).
  watch_for_late_window(*driver, "late-agent", 4242, ignore, 2000, 1200, 1440, 900, 1400, 860);
  EXPECT_EQ(sweep_late_windows(*driver, std::chrono::steady_clock::now()), 0u) << "nothing new yet";

  // Too narrow, and someone else's program: never taken.
  Window narrow = c.window(2100, 1300, 180, 900, "chromium", "Chromium", "narrow");
  Window other = c.window(2100, 1300, 1400, 860, "xterm", "XTerm", "other");
  EXPECT_EQ(sweep_late_windows(*driver, std::chrono::steady_clock::now()), 0u);
  // The right size anywhere on the screen is the late window.
  Window late = c.window(10, 10, 1390, 850, "chromium", "Chromium", "late");
  XSelectInput(c.d, late, StructureNotifyMask);
  // 1390 x 850 is 10 pixels short both ways and still matches. One match also ends the watch, as
  // the empty list shows.
  EXPECT_EQ(sweep_late_windows(*driver, std::chrono::steady_clock::now()), 1u);
  EXPECT_TRUE(driver->late_window_watches.empty());
  bool asked = false;
  // Each poll drains the whole event queue, so a close request sent to a different window fails
  // the test instead of going unnoticed.
  EXPECT_TRUE(xtest::eventually([&] {
    while (XPending(c.d)) {
      XEvent event;
      XNextEvent(c.d, &event);
      if (event.type == ClientMessage && event.xclient.window == late &&
          static_cast<Atom>(event.xclient.data.l[0]) == XInternAtom(c.d, "WM_DELETE_WINDOW", False))
        asked = true;
      if (event.type == ClientMessage && event.xclient.window != late) ADD_FAILURE() << "another window was asked";
    }
    return asked;
  })) << "the late window was asked to close";
  (void)narrow;
  (void)other;

  // A watch runs out after its time.
  watch_for_late_window(*driver, "late-agent", 4242, ignore, 0, 0, 10, 10, 10, 10);
  // The sweep takes the current time as an argument, so the test passes a moment 601 seconds ahead
  // instead of waiting.
  EXPECT_EQ(sweep_late_windows(*driver, std::chrono::steady_clock::now() + std::chrono::seconds(601)), 0u);
  EXPECT_TRUE(driver->late_window_watches.empty());
}

}  // namespace
}  // namespace bm::browser
