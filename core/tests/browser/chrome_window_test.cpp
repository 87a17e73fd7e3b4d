/*
 * Runs a real Chromium on a private X server through one agent window's whole life: launch,
 * parking, capture, click, typing, tabs and close. The steps share that one window and build on
 * each other, so their order matters. Results are read from outside the browser, mostly from the
 * window title, which the test page rewrites on each click or input. Alongside, the core pointer
 * and focus are compared with saved values to show that agent input leaves the user's own alone.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "browser/agent_keys.h"
#include "browser/agent_pointer.h"
#include "browser/chrome_launcher.h"
#include "browser/virtual_display.h"
#include "browser/window_capture.h"
#include "browser/window_control.h"
#include "browser/window_snapshot.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/xorg_dummy.h"
#include "x_test_window.h"

namespace bm::browser {
namespace {

// Debian's Chromium on a private Xorg. The running-browser lookup reads every process of
// the user, so the test runs again by itself in a PID namespace of its own, where the
// only Chromium is its own (and nothing outlives the namespace's end).
constexpr const char* kInsideVar = "BM_TEST_IN_PID_NAMESPACE";

// The outer run passes this variable to the inner one through env, which keeps the inner run from
// starting yet another namespace.
bool inside_namespace() { return std::getenv(kInsideVar) != nullptr; }

// Starts this same test binary again with a filter and takes its exit status as the result; the
// inner output is shown on failure. It returns void because ASSERT_TRUE needs that, which also
// lets the test return the call directly.
void run_inside_namespace(const char* filter) {
  reliability::ChildCommand command;
  command.program = "unshare";
  // A new PID namespace holds just the children of unshare, hence --fork, and --mount-proc gives
  // them a /proc that lists their own processes. The link to this binary is resolved here, because
  // /proc/self would name another process once unshare runs.
  command.args = {"--pid",
                  "--fork",
                  "--mount-proc",
                  "--kill-child",
                  "env",
                  "BM_TEST_IN_PID_NAMESPACE=1",
                  std::filesystem::read_symlink("/proc/self/exe").string(),
                  std::string("--gtest_filter=") + filter};
  // The limit has to outlast the inner waits, among them 90 seconds for the window to appear and
  // 60 for it to close.
  auto ran = reliability::wait_with_timeout(command, std::chrono::seconds(240), false);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->success) << ran->stdout_bytes << ran->stderr_bytes;
}

// The text area covers the whole viewport, so a click anywhere in the page hits it and also
// focuses it for typing.
constexpr const char* kPage =
    "data:text/html,<html><head><title>start</title></head><body style='margin:0'>"
    "<textarea style='position:fixed;left:0;top:0;width:100%;height:100%;border:0' "
    "onclick=\"document.title='click:'+event.clientX+','+event.clientY\" "
    "oninput=\"document.title='typed:'+this.value\"></textarea></body></html>";

TEST(ChromeWindowOnXorg, IsLaunchedParkedCapturedTypedIntoClickedAndClosed) {
  if (!inside_namespace()) return run_inside_namespace("ChromeWindowOnXorg.*");
  testing::XorgDummyDisplay xorg;
  ASSERT_FALSE(xorg.display().empty()) << xorg.log();
  testing::ScopedEnv display("DISPLAY", xorg.display().c_str());
  testing::TempDir bin{"bm-chrome-bin"}, profile{"bm-chrome-profile"};
  {
    std::ofstream script(bin / "chromium");
    // As root Chromium needs --no-sandbox; the profile is the test's own.
    script << "#!/bin/sh\nexec /usr/lib/chromium/chromium --no-sandbox --no-first-run --disable-gpu "
              "--password-store=basic --user-data-dir="
           << profile.path().string() << " \"$@\"\n";
  }
  // The block above has closed the script, so its text is on file in full; it still needs the
  // execute bit to be started.
  std::filesystem::permissions(bin / "chromium", std::filesystem::perms::owner_all);
  std::string path = bin.path().string() + ":/usr/bin:/bin";
  // The script's folder comes first, so the name chromium finds the wrapper before any installed
  // browser.
  testing::ScopedEnv env_path("PATH", path.c_str());
  auto monitor = create_virtual_display();
  ASSERT_TRUE(monitor) << monitor.error();

  auto binary = chrome_binary();
  ASSERT_TRUE(binary.found);
  EXPECT_EQ(binary.program, "chromium");
  EXPECT_TRUE(binary.version_ok) << binary.version.value_or("");

  xtest::Conn c;

  auto d = open_x_display();
  ASSERT_TRUE(d);
  // Taken before the launch, so the guard is told which windows were there before Chrome's.
  std::set<std::uint32_t> existing;
  for (auto w : client_windows(*d, d->root())) existing.insert(static_cast<std::uint32_t>(w));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread guard(run_window_guard, stop, existing, 2000, 1200);
  auto pid = launch_chrome_window(
      kPage, std::nullopt, 2000, 1200, 1000, 700,
      [](std::string_view a) -> std::expected<std::string, std::string> { return std::string(a); });
  ASSERT_TRUE(pid) << pid.error();
  std::vector<ChromeWindowEntry> windows;
  // A listed window is not enough: the title "start" shows that the page has loaded. The last list
  // read stays in windows and is used below.
  bool shown = xtest::eventually(
      [&] {
        windows = list_chrome_windows(static_cast<std::uint32_t>(*pid));
        return !windows.empty() && window_title(*d, windows[0].id).starts_with("start");
      },
      std::chrono::seconds(90));
  stop->store(true);
  guard.join();
  // Gathered just for the failure message; a window without a readable rectangle is printed with
  // zeros.
  std::string seen;
  for (auto win : client_windows(*d, d->root())) {
    auto r = window_rect(*d, d->root(), win);
    seen += fmt::format("{} class={} title={} pid={} viewable={} rect={}x{}+{}+{}\n", win, window_class(*d, win),
                        window_title(*d, win), window_pid(*d, win), window_is_viewable(*d, win), r ? r->width : 0,
                        r ? r->height : 0, r ? r->x : 0, r ? r->y : 0);
  }
  ASSERT_TRUE(shown) << "pid " << *pid << "\n" << seen;
  std::uint32_t w = windows[0].id;
  AgentWindowSet agents{w};
  EXPECT_EQ(windows[0].x, 2000);  // parked on the agent monitor
  EXPECT_EQ(windows[0].y, 1200);
  EXPECT_EQ(find_running_chrome(), *pid);

  auto shot = capture_window(w);
  ASSERT_TRUE(shot) << shot.error();
  // The window was asked for 1000 pixels wide, under the 1280 bound, so the capture keeps the
  // window's width.
  EXPECT_EQ(shot->width, static_cast<std::uint32_t>(windows[0].width));
  EXPECT_LE(std::max(shot->width, shot->height), 1280u);

  // The user's own window and pointer, as they are once the agent window is up.
  Window user = c.window(100, 100, 600, 400, "user", "User", "user");
  XSetInputFocus(c.d, user, RevertToParent, CurrentTime);
  XWarpPointer(c.d, None, c.root(), 0, 0, 0, 0, 640, 360);
  // Makes the server handle the focus and pointer requests before both are read back as the
  // reference values.
  XSync(c.d, False);
  auto pointer = c.core_pointer();
  auto focus = c.core_focus();
  ASSERT_EQ(focus, user);
  // The x is the same in window and page, but the page's y is smaller by the height of the
  // browser's toolbar, so the title is checked up to "click:300," and no further.
  ASSERT_TRUE(click_window(w, "left", 1, 300, windows[0].height - 100, agents));
  EXPECT_TRUE(xtest::eventually([&] { return window_title(*d, w).starts_with("click:300,"); })) << window_title(*d, w);
  EXPECT_EQ(c.core_focus(), focus) << "after click";

  auto typed = type_text(w, "héllo 한글", std::make_pair(300.0, windows[0].height - 100), agents);
  ASSERT_TRUE(typed) << typed.error();
  // The " -" after the text is where Chrome's own title suffix begins, so characters typed in
  // excess would fail the match too.
  EXPECT_TRUE(xtest::eventually([&] { return window_title(*d, w).starts_with("typed:héllo 한글 -"); }))
      << window_title(*d, w);

  EXPECT_EQ(c.core_focus(), focus) << "after typing";

  // Chrome's own shortcut opens the tab; the address field's typing is not timed for a
  // loaded machine, so the tab is opened without one.
  auto opened = new_tab(w, std::nullopt, agents);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(xtest::eventually([&] { return window_title(*d, w).starts_with("New Tab"); })) << window_title(*d, w);
  EXPECT_EQ(opened->index, 1u);
  EXPECT_EQ(c.core_pointer(), pointer);
  // Without a window manager Chrome focuses its own window when a tab opens (it sets the
  // focus itself, after the key's check); from here on the focus must not move again.
  focus = c.core_focus();
  auto tabs = list_tabs(w);
  ASSERT_TRUE(tabs);
  // Two tabs are open by now, yet the list has one entry, so its size must not be read as the
  // number of tabs.
  EXPECT_EQ(tabs->size(), 1u);
  auto back = switch_tab(w, 1, agents);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(xtest::eventually([&] { return window_title(*d, w).starts_with("typed:"); })) << window_title(*d, w);
  // Chrome's shortcut with 9 goes to the last tab, not the ninth, so the direct range ends at 8.
  EXPECT_EQ(switch_tab(w, 9, agents).error(), "tab index 9 exceeds X11 shortcut range (1..=8)");
  EXPECT_EQ(close_tab(w, 0, agents).error(), "browser_tabs close requires a 1-based `index` (>= 1)");
  auto left = close_tab(w, 2, agents);
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(*left, 1u);
  EXPECT_EQ(read_page_text(w).error(),
            "page text extraction via accessibility is not available on X11 Linux yet; use browser_screenshot");

  EXPECT_EQ(c.core_pointer(), pointer);
  EXPECT_EQ(c.core_focus(), focus);

  ASSERT_TRUE(close_window(w));
  EXPECT_TRUE(xtest::eventually([&] { return !window_snapshot(w); }, std::chrono::seconds(60)));
  // The message is the same whoever closed the window; here it was close_window.
  EXPECT_EQ(list_tabs(w).error(), fmt::format("window closed by user (id={})", w));
  // Takes the monitor over by move, so it comes last, after the window on it has gone.
  remove_virtual_display(std::move(*monitor));
}

}  // namespace
}  // namespace bm::browser
