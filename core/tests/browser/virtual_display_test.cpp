/*
 * Checks the agent's own monitor from the choice of its position to its removal, mostly against a
 * private Xorg with spare dummy outputs. The tests create the monitor, or build the same state by
 * hand with xrandr and xinput, and then compare the code's view with what those tools print.
 * Around that they cover the separate input master, the check that the user's pointer, focus and
 * selections stayed put, and the keeper that shares one monitor between windows. Environment
 * variables steer much of this, so they are set in scopes around the calls that depend on them.
 * The position, gate and idle tests need no X server of their own.
 */
#include "browser/virtual_display.h"

#include <gtest/gtest.h>
#include <optional>

#include "browser/agent_input.h"
#include "browser/browser_status.h"
#include "browser/display_gate.h"
#include "browser/display_keeper.h"
#include "browser/randr_state.h"
#include "browser/x_tools.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/xorg_dummy.h"
#include "support/xvfb.h"
#include "x_test_window.h"

namespace bm::browser {
namespace {

// Builds the state by hand, with one 1920x1080 monitor at the origin, so that only the largest
// screen size varies between cases.
XrandrState one_monitor(std::uint32_t max_w, std::uint32_t max_h) {
  XrandrState s;
  s.active_outputs = {{"DP-1", 0, 0, 1920, 1080}};
  s.screen_max_width = max_w;
  s.screen_max_height = max_h;
  return s;
}

TEST(VirtualDisplayPosition, TakesTheFirstRuleThatFits) {
  using P = std::pair<std::int64_t, std::int64_t>;
  // Below and to the right with a gap: x is 1920 + 80 and y is 1080 + 120. The 1440x900 monitor
  // then ends at 3440 x 2100, well within 8192.
  EXPECT_EQ(virtual_display_position(one_monitor(8192, 8192)), P(2000, 1200));
  // The width fits exactly, as 2000 + 1440 = 3440, but 1200 + 900 = 2100 is more than 1440, so the
  // monitor goes beside the user's at y 0.
  EXPECT_EQ(virtual_display_position(one_monitor(3440, 1440)), P(2000, 0));
  // There is no room to the right, so it goes below with a gap of 80: 1080 + 80 = 1160, ending at
  // 2060 of 2160.
  EXPECT_EQ(virtual_display_position(one_monitor(1920, 2160)), P(0, 1160));
  // Nothing fits here, and the result is the first position again, not an error. The caller gets a
  // place outside the largest screen size.
  EXPECT_EQ(virtual_display_position(one_monitor(1920, 1080)), P(2000, 1200));
  XrandrState none;
  none.screen_max_width = 8192;
  none.screen_max_height = 8192;
  EXPECT_EQ(virtual_display_position(none), P(2000, 1200));  // no monitor reads as 1920x1080
}

// A tool that fails gives empty text, so the helpers can be used directly inside a check.
std::string xrandr_text() { return run_x_tool("xrandr", {"--query"}).value_or(""); }
std::string xinput_text() { return run_x_tool("xinput", {"list", "--short"}).value_or(""); }

// The server member has to stay ahead of the DISPLAY member, which asks it for its name during
// construction.
class AgentMonitor : public ::testing::Test {
 protected:
  testing::XorgDummyDisplay xorg;
  testing::ScopedEnv display{"DISPLAY", xorg.display().c_str()};
  testing::ScopedEnv session{"XDG_SESSION_TYPE", "x11"};
  void SetUp() override { ASSERT_FALSE(xorg.display().empty()) << xorg.log(); }
};

TEST_F(AgentMonitor, IsCreatedBesideTheUserScreenFencedAndRemoved) {
  xtest::Conn c;
  ASSERT_NE(c.d, nullptr);
  // Starts before the creation, because only lines logged from this point on are searched.
  testing::LogSince log;
  auto made = create_virtual_display();
  ASSERT_TRUE(made) << made.error();
  // Refers to the display that *made owns. That ownership is moved into remove_virtual_display
  // further down, so this reference must not be used after that.
  auto& shown = **made;
  EXPECT_EQ(shown.output, "DUMMY1");
  EXPECT_EQ(shown.bounds(), (DisplayBounds{2000, 1200, 1440, 900}));
  EXPECT_EQ(shown.id(), 1u);
  EXPECT_EQ(shown.barriers.size(), 2u);
  EXPECT_TRUE(log.has("display: created virtual output DUMMY1 1440x900+2000+1200 in ")) << log.text();
  EXPECT_TRUE(log.has("display: created core-pointer XFixes barriers ["));
  auto state = parse_xrandr_query(xrandr_text());
  EXPECT_EQ(state.agent_mode_current_outputs, std::vector<std::string>{"DUMMY1"});
  EXPECT_EQ(agent_master_pointer_ids(xinput_text()).size(), 1u);
  // The window's centre decides which monitor it is on. Here it is 1500 + 840 / 2 = 1920, one past
  // the last column 1919, and it still counts as the user's.
  EXPECT_TRUE(rect_on_user_monitor(1500, 500, 840, 100));  // centre exactly on the right edge
  EXPECT_FALSE(rect_on_user_monitor(2000, 1200, 1440, 900));

  // The user's pointer, pushed right from inside the monitor, stops at the barrier.
  XWarpPointer(c.d, None, c.root(), 0, 0, 0, 0, 1900, 500);
  XSync(c.d, False);
  for (int i = 0; i < 10; ++i) {
    // Barriers hold back relative pointer motion but not a warp, so the warp only sets the start.
    // Ten pushes of 20 from x 1900 would otherwise add up to 2100.
    XTestFakeRelativeMotionEvent(c.d, 20, 0, 0);
    XSync(c.d, False);
  }
  EXPECT_LT(c.core_pointer().first, 1920);

  remove_virtual_display(std::move(*made));
  EXPECT_TRUE(log.has("display: destroyed core-pointer XFixes barriers"));
  EXPECT_TRUE(log.has("display: removed virtual output DUMMY1 mode=bm-agent-1440x900"));
  // Asks xrandr again, so the removal is confirmed by the server's state and not just by the log
  // lines.
  state = parse_xrandr_query(xrandr_text());
  EXPECT_FALSE(state.agent_mode_defined);
  EXPECT_TRUE(state.agent_mode_current_outputs.empty());
  EXPECT_TRUE(agent_master_pointer_ids(xinput_text()).empty());
  XWarpPointer(c.d, None, c.root(), 0, 0, 0, 0, 1900, 500);
  for (int i = 0; i < 10; ++i) XTestFakeRelativeMotionEvent(c.d, 20, 0, 0);
  XSync(c.d, False);
  EXPECT_EQ(c.core_pointer().first, 1919);  // no barrier now, the screen's edge stops it
}

// The in-process RandR reading says what xrandr says, in every state the monitor goes
// through: nothing made, a mode defined on no output, added to one, shown, and taken down.
TEST_F(AgentMonitor, RandrReadingAgreesWithXrandrThroughTheMonitorsLife) {
  auto d = open_x_display();
  ASSERT_TRUE(d);
  // The ASSERT inside leaves only this lambda, not the test. The stage name in each message tells
  // which step the two readings disagreed at.
  auto agrees = [&](const char* stage) {
    auto read = read_randr_state(*d);
    ASSERT_TRUE(read) << stage;
    auto printed = parse_xrandr_query(xrandr_text());
    EXPECT_EQ(read->active_outputs, printed.active_outputs) << stage;
    EXPECT_EQ(read->spare_outputs, printed.spare_outputs) << stage;
    EXPECT_EQ(read->agent_mode_outputs, printed.agent_mode_outputs) << stage;
    EXPECT_EQ(read->agent_mode_current_outputs, printed.agent_mode_current_outputs) << stage;
    EXPECT_EQ(read->screen_max_width, printed.screen_max_width) << stage;
    EXPECT_EQ(read->screen_max_height, printed.screen_max_height) << stage;
    EXPECT_EQ(read->agent_mode_defined, printed.agent_mode_defined) << stage;
  };
  agrees("fresh");
  EXPECT_EQ(read_randr_state(*d)->active_outputs, (std::vector<ActiveOutput>{{"DUMMY0", 0, 0, 1920, 1080}}));
  // The arguments are the name, the pixel clock in MHz, four horizontal and four vertical timings,
  // and the sync flags. The refresh rate follows from them: 106.5 million / (1904 x 934) is about
  // 59.9 Hz.
  ASSERT_TRUE(run_x_tool("xrandr", {"--newmode", "bm-agent-1440x900", "106.50", "1440", "1528", "1672", "1904", "900",
                                    "903", "909", "934", "-hsync", "+vsync"}));
  agrees("mode defined");
  // Adding the mode only lists it for the output; it isn't shown until the --output call below.
  // The reading keeps these apart as agent_mode_outputs and agent_mode_current_outputs.
  ASSERT_TRUE(run_x_tool("xrandr", {"--addmode", "DUMMY2", "bm-agent-1440x900"}));
  agrees("mode added");
  EXPECT_EQ(read_randr_state(*d)->agent_mode_outputs, std::vector<std::string>{"DUMMY2"});
  ASSERT_TRUE(run_x_tool("xrandr", {"--output", "DUMMY2", "--mode", "bm-agent-1440x900", "--pos", "1920x0"}));
  agrees("mode shown");
  EXPECT_EQ(read_randr_state(*d)->agent_mode_current_outputs, std::vector<std::string>{"DUMMY2"});
  EXPECT_TRUE(virtual_output_ready());
  EXPECT_FALSE(rect_on_user_monitor(1920, 0, 1440, 900));
  // The centre is 1000 + 720 = 1720, still on the user's monitor although the window reaches far
  // past its edge. Starting at 1920, the centre is 2640 and belongs to the agent's.
  EXPECT_TRUE(rect_on_user_monitor(1000, 0, 1440, 900));
  // The order is fixed by X: the output has to stop showing the mode before it can be taken off
  // its list, and the mode can only be destroyed once no output lists it.
  ASSERT_TRUE(run_x_tool("xrandr", {"--output", "DUMMY2", "--off"}));
  ASSERT_TRUE(run_x_tool("xrandr", {"--delmode", "DUMMY2", "bm-agent-1440x900"}));
  ASSERT_TRUE(run_x_tool("xrandr", {"--rmmode", "bm-agent-1440x900"}));
  agrees("taken down");
}

TEST_F(AgentMonitor, LeftoversOfAnEarlierRunAreClearedAtStartAndBeforeCreation) {
  ASSERT_TRUE(run_x_tool("xrandr", {"--newmode", "bm-agent-1440x900", "106.50", "1440", "1528", "1672", "1904", "900",
                                    "903", "909", "934", "-hsync", "+vsync"}));
  ASSERT_TRUE(run_x_tool("xrandr", {"--addmode", "DUMMY2", "bm-agent-1440x900"}));
  ASSERT_TRUE(run_x_tool("xrandr", {"--output", "DUMMY2", "--mode", "bm-agent-1440x900", "--pos", "1920x0"}));
  // Together with the shown mode this makes up the complete state a run could leave behind: an
  // output in use, a defined mode and an extra master device.
  ASSERT_TRUE(run_x_tool("xinput", {"create-master", "bm-agent"}));
  auto masters = agent_master_pointer_ids(xinput_text());
  ASSERT_EQ(masters.size(), 1u);
  // Opened only after the leftovers are in place, so the lines found below come from the clean-up
  // itself.
  testing::LogSince log;
  linux_startup_cleanup();
  EXPECT_TRUE(log.has("startup cleanup: removed leftover X11 output DUMMY2 mode=bm-agent-1440x900"));
  EXPECT_TRUE(log.has("startup cleanup: removed leftover X11 mode bm-agent-1440x900"));
  EXPECT_TRUE(log.has("startup cleanup: removed leftover MPX master id=" + masters[0]));
  EXPECT_TRUE(log.has("linux startup cleanup complete: outputs=[\"DUMMY2\"] mode_removed=true masters=[\"" +
                      masters[0] + "\"]"))
      << log.text();
  auto state = parse_xrandr_query(xrandr_text());
  EXPECT_FALSE(state.agent_mode_defined);
  // Only the user's own monitor is still active.
  EXPECT_EQ(state.active_outputs.size(), 1u);
  // Nothing left: the clean-up says nothing.
  testing::LogSince quiet;
  linux_startup_cleanup();
  EXPECT_FALSE(quiet.has("linux startup cleanup complete"));

  // A mode left defined is removed by the creation itself, which then goes on.
  ASSERT_TRUE(run_x_tool("xrandr", {"--newmode", "bm-agent-1440x900", "106.50", "1440", "1528", "1672", "1904", "900",
                                    "903", "909", "934", "-hsync", "+vsync"}));
  ASSERT_TRUE(run_x_tool("xrandr", {"--addmode", "DUMMY3", "bm-agent-1440x900"}));
  auto made = create_virtual_display();
  ASSERT_TRUE(made) << made.error();
  // The mode is now listed for the new monitor's output alone, so an entry on any other output was
  // cleared and not carried over.
  EXPECT_EQ(parse_xrandr_query(xrandr_text()).agent_mode_outputs, std::vector<std::string>{(*made)->output});
  remove_virtual_display(std::move(*made));
}

// The first call creates the master pair and the second finds it by name. Equal device ids and a
// single "created" line show that no second pair was made.
TEST_F(AgentMonitor, InputMasterIsMadeOnceAndFoundAfterwards) {
  testing::LogSince log;
  auto first = ensure_agent_input_master();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(log.has("mpx: created master bm-agent (keyboard="));
  auto second = ensure_agent_input_master();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->xtest_pointer, first->xtest_pointer);
  EXPECT_EQ(log.count("mpx: created master"), 1u);
  EXPECT_EQ(agent_master_pointer_ids(xinput_text()).size(), 1u);
  EXPECT_EQ(xinput_device_id("bm-agent XTEST keyboard"), first->xtest_keyboard);
  // An unknown name gives no id, so a caller has to test the result before using it.
  EXPECT_FALSE(xinput_device_id("no such device"));
}

TEST_F(AgentMonitor, UserStateCheckNamesWhatChanged) {
  xtest::Conn c;
  Window user = c.window(100, 100, 400, 300, "google-chrome", "Google-chrome", "user page");
  Window agent = c.window(2100, 1300, 400, 300, "google-chrome", "Google-chrome", "agent page");
  auto d = open_x_display();
  ASSERT_TRUE(d);
  // Windows in this set are left out of the snapshot, so what the agent does to its own pages
  // can't count as a change to the user's.
  AgentWindowSet agents{static_cast<std::uint32_t>(agent)};
  auto before = user_input_state(*d, d->root(), agents);
  ASSERT_TRUE(before) << before.error();
  ASSERT_EQ(before->user_windows.size(), 1u);
  EXPECT_EQ(before->user_windows[0], std::make_pair(static_cast<std::uint32_t>(user), std::string("user page")));
  // Comparing a snapshot with itself is the base case: no difference, no error.
  EXPECT_TRUE(check_user_state(*before, *before, "click"));

  // A title change of the user's window is only logged.
  c.set_utf8(user, "_NET_WM_NAME", "user page 2");
  testing::LogSince log;
  auto renamed = user_input_state(*d, d->root(), agents);
  // The check succeeds although user_windows_same is false in the log, so titles don't take part
  // in the verdict.
  EXPECT_TRUE(check_user_state(*before, *renamed, "hover"));
  EXPECT_TRUE(
      log.has("focus check op=hover core_pointer_same=true core_focus_same=true active_window_same=true "
              "clipboard_same=true primary_same=true user_windows_same=false"));

  XWarpPointer(c.d, None, c.root(), 0, 0, 0, 0, 7, 9);
  // Taking ownership of the clipboard is enough to count as a change; no content has to be copied.
  // Together with the warp above, this makes exactly two of the flags false.
  XSetSelectionOwner(c.d, XInternAtom(c.d, "CLIPBOARD", False), user, CurrentTime);
  XSync(c.d, False);
  auto moved = user_input_state(*d, d->root(), agents);
  // Compares with the snapshot taken after the title change, so that the earlier rename isn't part
  // of this difference.
  auto checked = check_user_state(*renamed, *moved, "click");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "R7 invariant violated after click: pointer_same=false focus_same=true active_same=true "
            "clipboard_same=false primary_same=true");
}

TEST_F(AgentMonitor, GateAndKeeperServeOneMonitorToAllWindows) {
  EXPECT_TRUE(virtual_output_ready());
  {
    // The trailing blank and the capital letter are deliberate, as the session type is trimmed and
    // compared without regard to case. The block ends the override before the next check.
    testing::ScopedEnv wayland("XDG_SESSION_TYPE", "Wayland ");
    EXPECT_FALSE(wayland_unsupported());  // an X server that can take the monitor answers
    testing::ScopedEnv no_display("DISPLAY", nullptr);
    EXPECT_TRUE(wayland_unsupported());
  }
  {
    // With the store switch on, opening is refused with its own message even though this server
    // could take the monitor.
    testing::ScopedEnv store("BRINDLEMOR_APP_STORE_BUILD", "1");
    auto refused = open_agent_display();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kAppStoreDisabled);
  }
  // Zero seconds removes the monitor as soon as its last user lets go, so the checks below need no
  // waiting.
  testing::ScopedEnv idle("BRINDLEMOR_VIRTUAL_DISPLAY_IDLE_SECS", "0");
  auto keeper = new_display_keeper();
  auto one = acquire_virtual_output(keeper);
  ASSERT_TRUE(one) << one.error();
  // The second acquire joins the first monitor, as the equal bounds and the single master show.
  // Each acquire needs its own release.
  auto two = acquire_virtual_output(keeper);
  ASSERT_TRUE(two);
  EXPECT_EQ(one->bounds, two->bounds);
  EXPECT_EQ(agent_master_pointer_ids(xinput_text()).size(), 1u);
  testing::LogSince log;
  release_display(keeper);
  EXPECT_TRUE(parse_xrandr_query(xrandr_text()).agent_mode_defined);  // one window still uses it
  // The count reaches zero here, and only this release takes the monitor down, which is why
  // removals ends at 1 and not 2.
  release_display(keeper);
  EXPECT_TRUE(log.has("virtual display removed id=1 reason=no_active_windows"));
  EXPECT_FALSE(parse_xrandr_query(xrandr_text()).agent_mode_defined);
  EXPECT_EQ(keeper.slot->slot.removals, 1u);
}

// The panel's status: the agent monitor kept for reuse with no window left, the store
// switch by its exact values, and a Wayland login without an X display.
TEST_F(AgentMonitor, StatusTellsTheMonitorTheWindowsAndWhatThisDesktopAllows) {
  // With this policy the monitor outlives its last window, the opposite of the test above, so the
  // test has to remove it explicitly at the end.
  testing::ScopedEnv idle("BRINDLEMOR_VIRTUAL_DISPLAY_IDLE_SECS", "never");
  testing::ScopedEnv store("BRINDLEMOR_APP_STORE_BUILD", nullptr);
  auto driver = new_chrome_driver(std::nullopt);
  Json before = browser_status_json(browser_status(*driver));
  EXPECT_EQ(before["virtual_display_active"], false);
  EXPECT_EQ(before["platform_supported"], true);
  EXPECT_FALSE(before.contains("app_store_notice"));
  EXPECT_FALSE(before.contains("wayland_notice"));
  EXPECT_FALSE(before.contains("screen_share_isolation"));
  ASSERT_TRUE(before["chrome"].is_object());
  // Holds whether or not Chrome is on the test machine: a version is given as text exactly when it
  // is reported as installed.
  EXPECT_EQ(before["chrome"]["installed"], before["chrome"]["version"].is_string());

  ASSERT_TRUE(acquire_virtual_output(driver->display_keeper));
  AgentWindow window;
  window.id = 3;
  window.agent = "agent-1";
  register_agent_window(*driver, window);
  EXPECT_EQ(browser_status_json(browser_status(*driver))["window_count"], 1);
  // Forgetting the window and releasing the monitor are separate steps. The first lowers
  // window_count, while the second ends the hold taken by the acquire.
  forget_window(*driver, 3);
  release_display(driver->display_keeper);
  Json kept = browser_status_json(browser_status(*driver));
  EXPECT_EQ(kept["window_count"], 0);
  EXPECT_EQ(kept["virtual_display_active"], true) << "kept for reuse";

  const struct {
    const char* value;
    // Only the exact values "1" and "true" switch the store mode on; "TRUE" and "yes" don't. The
    // notice appears together with the flag.
    bool disabled;
  } stores[] = {{"TRUE", false}, {"yes", false}, {"", false}, {"1", true}, {"true", true}};
  for (const auto& c : stores) {
    testing::ScopedEnv value("BRINDLEMOR_APP_STORE_BUILD", c.value);
    Json status = browser_status_json(browser_status(*driver));
    EXPECT_EQ(status["app_store_disabled"], c.disabled) << c.value;
    EXPECT_EQ(status.contains("app_store_notice"), c.disabled) << c.value;
    if (c.disabled) {
      EXPECT_EQ(status["app_store_notice"], std::string(kAppStoreDisabled));
    }
    EXPECT_EQ(status["platform_supported"], true) << "the store switch leaves the Wayland test alone";
  }
  {
    testing::ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
    testing::ScopedEnv no_display("DISPLAY", nullptr);
    // The same driver answers differently now, because the session type and DISPLAY are read again
    // for each status.
    Json status = browser_status_json(browser_status(*driver));
    EXPECT_EQ(status["wayland_unsupported"], true);
    for (const char* key : {"platform_supported", "screen_recording", "accessibility"})
      EXPECT_EQ(status[key], false) << key;
    EXPECT_EQ(status["wayland_notice"], std::string(kWaylandNotice));
    EXPECT_EQ(std::string(kWaylandNotice).size(), 120u);
  }
  remove_display_now(driver->display_keeper, "test");
  EXPECT_EQ(browser_status_json(browser_status(*driver))["virtual_display_active"], false);
}

TEST(AgentMonitorWithoutSpareOutput, CreationFailsBeforeAnyMode) {
  // Xvfb offers a working X display but no spare output, so the failure comes from the missing
  // output and not from a missing server.
  testing::XvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  testing::ScopedEnv display("DISPLAY", xvfb.display().c_str());
  EXPECT_FALSE(virtual_output_ready());
  auto made = create_virtual_display();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            "no spare DUMMY/VIRTUAL output available in this X11 session (requires xf86-video-dummy, intel VIRTUAL "
            "outputs, or evdi)");
  // The search for an output comes before the mode is defined, so a failed creation leaves nothing
  // on the server to clean up.
  EXPECT_FALSE(parse_xrandr_query(xrandr_text()).agent_mode_defined);
  testing::ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
  // A display that answers isn't enough in a Wayland session; it also has to be able to take the
  // monitor. This is the counterpart to the Xorg case above.
  EXPECT_TRUE(wayland_unsupported());
  EXPECT_EQ(open_agent_display().error(), kWaylandUnsupported);
}

TEST(DisplayGate, FlagsAndSessionTypes) {
  // A null pointer stands for an unset variable. The force flag wins over an x11 session, but only
  // as "1" or "true", so "TRUE" has no effect. A DISPLAY made of blanks counts as not set.
  static const struct {
    const char* force;
    const char* session;
    const char* display;
    bool refused;
  } cases[] = {
      {nullptr, "Wayland ", nullptr, true}, {nullptr, "x11", nullptr, false}, {nullptr, nullptr, nullptr, false},
      {nullptr, "wayland", "  ", true},     {"TRUE", "x11", nullptr, false},  {"1", "x11", nullptr, true},
      {"true", nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv force("BRINDLEMOR_FORCE_WAYLAND_UNSUPPORTED", c.force);
    testing::ScopedEnv session("XDG_SESSION_TYPE", c.session);
    testing::ScopedEnv display("DISPLAY", c.display);
    EXPECT_EQ(wayland_unsupported(), c.refused) << (c.force ? c.force : "-") << " " << (c.session ? c.session : "-");
  }
}

TEST(DisplayKeeperIdlePolicy, ReadsSecondsNeverOrTheDefault) {
  using std::chrono::seconds;
  // The whole text has to be a number of seconds: "+45" is read as 45, while "45s", "-1", a lone
  // "+" and a number too large to hold fall back to 300. The words for keeping the monitor are
  // trimmed and ignore letter case.
  static const struct {
    const char* value;
    // No value means the monitor is not removed for being idle, which is different from zero
    // seconds, meaning at once.
    std::optional<seconds> after;
  } cases[] = {
      {nullptr, seconds(300)},      {"0", seconds(0)},
      {"+45", seconds(45)},         {"45s", seconds(300)},
      {"-1", seconds(300)},         {"", seconds(300)},
      {"Persistent", std::nullopt}, {"  NEVER ", std::nullopt},
      {"+", seconds(300)},          {"99999999999999999999", seconds(300)},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env("BRINDLEMOR_VIRTUAL_DISPLAY_IDLE_SECS", c.value);
    EXPECT_EQ(idle_policy_from_env().after, c.after) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace bm::browser
