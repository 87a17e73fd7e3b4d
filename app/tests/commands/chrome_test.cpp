// The browser panel's commands against Debian's Chromium on a private X display: the
// window list, a picture of the agent window, the news that it did not change, and the
// user's clicks and typing sent into it.
#include "commands/chrome.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "browser/window_control.h"
#include "browser/x11_client.h"
#include "browser/window_registry.h"
#include "desktop_services.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/work_pool.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/xorg_dummy.h"
#include "support/xvfb.h"
#include "system/base64.h"

namespace bm::app {
namespace {

using namespace std::chrono_literals;

// The display type is a parameter so that the same fixture runs on either kind of X server. Member
// order matters: the display starts first, DISPLAY is set from its name next, and only then is the
// driver made. Destruction runs the other way, so the display outlives everything declared after
// it.
template <typename Display>
class ChromeOn : public ::testing::Test {
 protected:
  // The listener keeps only the payloads of chrome-windows, so the size of events counts how often
  // the window list was sent. The driver handed over here is the one the tests register windows
  // with, which is how the commands come to know them.
  void SetUp() override {
    dispatcher.add(commands::chrome_commands());
    bus.attach([this](std::string_view name, const Json& payload) {
      if (name == "chrome-windows") events.push_back(payload);
    });
    set_desktop_app({&bus, driver});
  }
  // The app is cleared first because it holds a pointer to this fixture's bus. The wait after the
  // kill reaps the browser process before the members go, so it has ended by the time its profile
  // directory and display are destroyed.
  void TearDown() override {
    set_desktop_app({});
    // Only a real child may be signalled: kill with -1 would reach every process the user may
    // signal, and with 0 the test's own process group.
    if (chrome > 0) {
      ::kill(chrome, SIGKILL);
      ::waitpid(chrome, nullptr, 0);
    }
  }
  // Chromium showing a page of one colour; its window once it is on the display.
  std::uint32_t open_chromium(const char* page = "data:text/html,<title>Shop</title><body style='background:rgb(200,40,40)'></body>") {
    // Exec keeps the process id, so the value stored here is the browser's own and can be used to
    // pick out its windows. The private profile directory keeps this Chromium from handing the
    // page to another running instance. If exec fails, _exit ends the child without running the
    // test program's exit handlers.
    chrome = ::fork();
    if (chrome == 0) {
      std::string profile_arg = "--user-data-dir=" + profile.path().string();
      ::execl("/usr/lib/chromium/chromium", "chromium", "--no-sandbox", "--no-first-run", "--disable-gpu",
              "--password-store=basic", "--window-size=900,600", profile_arg.c_str(),
              page, nullptr);
      ::_exit(127);
    }
    // Start-up has no signal to wait for, so the display is asked every 200 ms for up to 90
    // seconds. A child that could not start Chromium shows no window either and ends in the same
    // 0, which the tests check for before using the id.
    for (auto deadline = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < deadline;) {
      auto windows = browser::list_chrome_windows(static_cast<std::uint32_t>(chrome));
      if (!windows.empty()) return windows.front().id;
      std::this_thread::sleep_for(200ms);
    }
    return 0;
  }
  shell::CommandResult call(std::string_view name, Json args = Json::object()) { return dispatcher.call(name, args); }

  Display xvfb;
  // Chromium inherits this variable through fork and exec, so it must be set before open_chromium
  // runs.
  testing::ScopedEnv display{"DISPLAY", xvfb.display().c_str()};
  testing::TempDir profile{"bm-panel-profile"};
  // Stays -1 until a fork, which tells TearDown that there is nothing to kill.
  pid_t chrome = -1;
  std::shared_ptr<browser::ChromeDriver> driver = browser::new_chrome_driver(std::nullopt);
  shell::EventBus bus;
  std::vector<Json> events;
  // Declared before the dispatcher, which is built on it and is therefore destroyed first.
  shell::WorkPool pool{2, "test"};
  shell::Dispatcher dispatcher{pool};
};

// The screen is larger than the 900 by 600 window that Chromium is asked for, so the whole window
// fits on it.
struct Xvfb : testing::XvfbDisplay {
  Xvfb() : XvfbDisplay("1280x900x24") {}
};
using ChromeCommands = ChromeOn<Xvfb>;
// Input goes through the agent's own pointer and keyboard, which Xorg gives.
using ChromeInput = ChromeOn<testing::XorgDummyDisplay>;

TEST_F(ChromeCommands, TheStatusAndTheListOfAnEmptyDriver) {
  EXPECT_EQ(call("chrome_windows"), Json::array());
  auto status = call("chrome_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["window_count"], 0);
  // Both permissions are compared with platform_supported instead of true, so the check is that
  // they follow it, whatever value it has.
  EXPECT_EQ((*status)["screen_recording"], (*status)["platform_supported"]);
  EXPECT_EQ((*status)["accessibility"], (*status)["platform_supported"]);
  // The notices must be absent as keys, not present with a null value.
  EXPECT_FALSE(status->contains("screen_share_isolation"));
  EXPECT_FALSE(status->contains("app_store_notice"));
  EXPECT_FALSE(status->contains("wayland_notice"));
  EXPECT_EQ((*status)["virtual_display_active"], false) << "Xvfb has no spare output, and nothing made one";
  EXPECT_EQ((*status)["chrome"]["installed"], true) << "Debian's Chromium is on the PATH";
  EXPECT_EQ((*status)["chrome"]["bundle_id"], "chromium");
  EXPECT_EQ((*status)["chrome"]["supported"], true);
  // No window has been registered, so an arbitrary id gives the not-found error, and the two
  // commands below must word it the same way.
  EXPECT_EQ(call("chrome_frame", {{"windowId", 77}}).error(), "window 77 not found");
  EXPECT_FALSE(call("chrome_frame", Json::object()));  // no window named
  EXPECT_EQ(call("chrome_handoff_done", {{"windowId", 77}}).error(), "window 77 not found");
  EXPECT_EQ(call("chrome_open_in_chrome", {{"windowId", 77}}).error(), "window 77 not found");
  EXPECT_TRUE(events.empty());
}

TEST_F(ChromeCommands, AFrameOfTheAgentsChromiumAndTheNewsThatNothingChanged) {
  ASSERT_FALSE(xvfb.display().empty());
  std::uint32_t id = open_chromium();
  ASSERT_NE(id, 0u) << "Chromium showed no window";
  browser::AgentWindow window;
  window.id = id;
  window.pid = static_cast<std::uint32_t>(chrome);
  window.agent = "Claude Ada";
  window.action = "Opened the shop";
  window.title = "Shop";
  // Differs on purpose from the data: address the page really has, so the later check of the
  // frame's url shows that it comes from this registration and not from the browser.
  window.url = "https://shop.example/";
  window.width = 900;
  window.height = 600;
  browser::register_agent_window(*driver, window);

  auto listed = call("chrome_windows");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], id);
  EXPECT_EQ((*listed)[0]["agent"], "Claude Ada");
  EXPECT_TRUE((*listed)[0]["handoff"].is_null());
  EXPECT_EQ((*call("chrome_status"))["window_count"], 1);

  // The page is painted once Chromium has drawn it: wait for a picture that changes no more.
  Json frame;
  // Hash of the newest picture, sent back as prevHash. While it is empty the call sends null, so
  // the first answer has nothing to be compared with.
  std::string last;
  // Each new picture replaces frame and last until an answer says unchanged. That answer is not
  // stored, because it carries no image and the checks below need the last full picture.
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    auto got = call("chrome_frame", {{"windowId", id}, {"prevHash", last.empty() ? Json() : Json(last)}});
    ASSERT_TRUE(got) << got.error();
    if ((*got)["unchanged"] == true) break;
    frame = *got;
    last = frame["hash"].get<std::string>();
    std::this_thread::sleep_for(500ms);
  }
  // A default Json is null, so this fails if the loop never stored a picture.
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["window_id"], id);
  // Sixteen lowercase hex digits are a 64-bit value written at full width, leading zeros included.
  EXPECT_EQ(last.size(), 16u);
  EXPECT_EQ(last.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto jpeg = system::base64_decode(frame["jpeg_base64"].get<std::string>());
  ASSERT_TRUE(jpeg);
  ASSERT_GT(jpeg->size(), 100u);
  // A JPEG begins with the bytes ff d8. The casts are needed because char may be signed, and then
  // 0xff would read as -1 and never equal 255.
  EXPECT_EQ(static_cast<unsigned char>((*jpeg)[0]), 0xff);
  EXPECT_EQ(static_cast<unsigned char>((*jpeg)[1]), 0xd8);
  EXPECT_GT(frame["width"].get<int>(), 100);
  EXPECT_EQ(frame["title"], "Shop");
  EXPECT_EQ(frame["url"], "https://shop.example/");

  // Asked again outside the loop, so the unchanged answer is checked in full: no image, but still
  // the hash and the size.
  auto same = call("chrome_frame", {{"windowId", id}, {"prevHash", last}});
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["unchanged"], true);
  EXPECT_FALSE(same->contains("jpeg_base64"));
  EXPECT_EQ((*same)["hash"], last);
  EXPECT_EQ((*same)["width"], frame["width"]);

  // A window without a hand-off is accepted all the same, and the list is sent again.
  EXPECT_EQ(call("chrome_handoff_done", {{"windowId", id}}), Json(nullptr));
  // A single event so far shows that neither registering the window nor fetching frames sends the
  // list. Only the accepted call above did.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], *listed);

  // Handed to the user: the window stays open in Chromium and leaves the agents' list.
  EXPECT_EQ(call("chrome_open_in_chrome", {{"windowId", id}}), Json(nullptr));
  EXPECT_EQ(call("chrome_windows"), Json::array());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], Json::array());
  // This asks the display by process id and not the driver, so it shows that only the agents'
  // record was dropped while the real window stayed.
  EXPECT_FALSE(browser::list_chrome_windows(static_cast<std::uint32_t>(chrome)).empty());
  EXPECT_EQ(call("chrome_frame", {{"windowId", id}}).error(), fmt::format("window {} not found", id));
}

TEST_F(ChromeInput, ClicksAndTypingInThePictureReachThePageAtTheWindowsPoint) {
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.log();
  // The text area covers the whole page, so a click anywhere in the page hits it and gives it the
  // keyboard focus. The page reports what it received by changing its title, which the test can
  // read from the X window without any link into the browser.
  std::uint32_t id = open_chromium(
      "data:text/html,<html><head><title>start</title></head><body style='margin:0'>"
      "<textarea style='position:fixed;left:0;top:0;width:100%;height:100%;border:0' "
      "onclick=\"document.title='click:'+event.clientX+','+event.clientY\" "
      "oninput=\"document.title='typed:'+this.value\"></textarea></body></html>");
  ASSERT_NE(id, 0u) << "Chromium showed no window";
  auto d = browser::open_x_display();
  ASSERT_TRUE(d);
  // Reads the title from the display at each call, so the loops below see it change.
  auto title = [&] { return browser::window_title(*d, id); };
  // The window can appear before its page has loaded. Only the start of the title is compared,
  // because Chromium adds its own name after it.
  for (auto deadline = std::chrono::steady_clock::now() + 60s; !title().starts_with("start") && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(title().starts_with("start")) << title();
  auto rect = browser::window_rect(*d, d->root(), id);
  ASSERT_TRUE(rect);
  browser::AgentWindow window;
  window.id = id;
  window.pid = static_cast<std::uint32_t>(chrome);
  window.agent = "Claude Ada";
  window.width = rect->width;
  window.height = rect->height;
  browser::register_agent_window(*driver, window);
  // A picture first: the point is read in its pixels.
  auto frame = call("chrome_frame", {{"windowId", id}});
  ASSERT_TRUE(frame) << frame.error();
  // Window pixels per picture pixel. With a window 900 wide and a picture 450 wide it is 2, so a
  // click at x 100 in the picture should land at x 200 in the window.
  double scale = rect->width / (*frame)["width"].get<double>();

  ASSERT_EQ(call("chrome_user_input", {{"windowId", id}, {"input", {{"kind", "click"}, {"x", 100}, {"y", 300}}}}), Json(nullptr));
  bool clicked = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !clicked && std::chrono::steady_clock::now() < deadline;) {
    clicked = title().starts_with("click:");
    if (!clicked) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(clicked) << title();
  // Skips the six characters of "click:", and stoi stops at the comma, so "click:200,210" gives
  // 200.
  int x = std::stoi(title().substr(6));
  // Only x is compared: clientY counts from the top of the page, below the browser's own bars,
  // while the given y counts from the top of the picture. Three pixels are allowed for rounding.
  EXPECT_NEAR(x, 100 * scale, 3) << title();
  EXPECT_EQ((*call("chrome_windows"))[0]["user_priority_active"], true);

  // Relies on the click above, which left the focus in the text area.
  ASSERT_EQ(call("chrome_user_input", {{"windowId", id}, {"input", {{"kind", "type"}, {"text", "hi"}}}}), Json(nullptr));
  bool typed = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !typed && std::chrono::steady_clock::now() < deadline;) {
    // Letters arrive one by one, so "typed:h" must not end the wait. The text has to end there or
    // be followed by a space, which also rules out a longer word such as "typed:hit".
    typed = title().starts_with("typed:hi ") || title() == "typed:hi";
    if (!typed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(typed) << title();

  auto unknown = call("chrome_user_input", {{"windowId", id}, {"input", {{"kind", "swipe"}}}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("input"), std::string::npos) << unknown.error();
  // The kind is a known one and the other numbers are whole; dy is the fraction, and the call must
  // fail.
  EXPECT_FALSE(call("chrome_user_input", {{"windowId", id}, {"input", {{"kind", "scroll"}, {"x", 1}, {"y", 1}, {"dx", 0}, {"dy", 1.5}}}}));
  EXPECT_EQ(call("chrome_user_input", {{"windowId", 99}, {"input", {{"kind", "type"}, {"text", "x"}}}}).error(), "window 99 not found");
}

// The user closes an agent's window from its tab, and an address the browser refuses
// opens nothing.
TEST_F(ChromeInput, TheUserClosesAWindowFromItsTabAndARefusedAddressOpensNothing) {
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.log();
  std::uint32_t id = open_chromium();
  ASSERT_NE(id, 0u) << "Chromium showed no window";
  browser::AgentWindow window;
  window.id = id;
  window.pid = static_cast<std::uint32_t>(chrome);
  window.agent = "Claude Ada";
  browser::register_agent_window(*driver, window);

  // Runs while the agent's window is still registered, so the empty event list afterwards shows
  // that a refusal does not send the window list again.
  auto refused = call("chrome_open", {{"url", "file:///etc/passwd"}, {"profile", "  "}});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_TRUE(events.empty());

  EXPECT_EQ(call("chrome_close_window", {{"windowId", id}}), Json(nullptr));
  EXPECT_EQ(call("chrome_windows"), Json::array());
  // The number of sends is left open. What matters is that the last list sent is empty.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), Json::array());
  bool gone = false;
  // The command can answer before Chromium has taken its window down, so the display is polled for
  // up to 30 seconds.
  for (auto deadline = std::chrono::steady_clock::now() + 30s; !gone && std::chrono::steady_clock::now() < deadline;) {
    gone = browser::list_chrome_windows(static_cast<std::uint32_t>(chrome)).empty();
    if (!gone) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(gone) << "the window is still on the display";
  EXPECT_FALSE(call("chrome_close_window", {{"windowId", "x"}}));
}

}  // namespace
}  // namespace bm::app
