// The app icon badge from the real window under a private X display: unread channel
// messages of the project reach the window's title where the dock reads no counts, and
// the Unity launcher signal on a private session bus where it does; a screenshot shows
// the top row's count.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

#include "git/git_fixture.h"
#include "mission/hub_context.h"
#include "reliability/process.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app {
namespace {

using namespace std::chrono_literals;

std::string message(std::string_view text) {
  return fmt::format(R"({{"a":"writer","t":"{}","d":1}})", text) + "\n";
}

class BadgeWindow : public road::WindowTest {
 protected:
  explicit BadgeWindow(const char* desktop) : WindowTest("800x600x24", "bm-badge-window"), xdg("XDG_CURRENT_DESKTOP", desktop) {}
  void prepare() override {
    auto found = mission::hub_for_project(system::data_dir(), repo.path());
    ASSERT_TRUE(found) << found.error();
    hub = found->hub_folder;
    bm::testing::write_file(hub / "channels" / "general.jsonl", message("one") + message("two") + message("three"));
    // A stuck mission puts a count on the alerts button, for the screenshot.
    bm::testing::write_file(hub / "missions" / "1.json",
                            R"({"id":1,"title":"Water the beds","goal":"g","status":"running","stuck":true})");
  }
  // The main window's title as the X server has it.
  std::string title() {
    reliability::ChildCommand name;
    name.program = "xdotool";
    name.args = {"search", "--onlyvisible", "--name", "Brindlemor", "getwindowname"};
    auto done = reliability::wait_with_timeout(name, 10s, false);
    if (!done || !done->success) return "";
    std::string out = done->stdout_bytes;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  bool title_becomes(const std::string& wanted) {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (title() == wanted) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Marks the channel read once the sidebar's rows show its unread messages: the rows'
  // change is what the alerts follow while the window has no focus.
  void read_channel() {
    ASSERT_TRUE(page_until("return [...document.querySelectorAll('.side-badge')].some((b) => b.textContent === '3');"));
    auto size = std::filesystem::file_size(hub / "channels" / "general.jsonl");
    bm::testing::write_file(hub / "seen.json", fmt::format(R"({{"general":{}}})", size));
  }

  bm::testing::ScopedEnv xdg;
  git::testing::Repo repo{"badge-shop"};
  std::filesystem::path hub;
};

class TitleBadgeWindow : public BadgeWindow {
 protected:
  TitleBadgeWindow() : BadgeWindow("XFCE") {}
};

TEST_F(TitleBadgeWindow, TheTitleCarriesTheUnreadCountAndTheTopRowItsAlerts) {
  EXPECT_TRUE(title_becomes("(3) Brindlemor")) << "title: " << title() << "\n" << program->output();
  ASSERT_TRUE(page_until("return document.querySelector('[data-testid=\"count-alerts\"]')?.textContent === '1';"))
      << program->output();
  auto pill = road::parse_rgb(page_value("return getComputedStyle(document.querySelector('.side-top-count')).backgroundColor;"));
  ASSERT_TRUE(pill);
  Json box = page_value("const r = document.querySelector('.side-top-count').getBoundingClientRect(); return [r.width, r.height];");
  std::size_t area = std::size_t(box[0].get<double>() * box[1].get<double>());
  // The count's red pill is on screen, about as large as the page lays it out.
  std::size_t shown = road::pixels_of(screen(), *pill, 6);
  EXPECT_GT(shown, area / 3) << "the alerts count is not on screen";
  EXPECT_EQ(page_value("return document.querySelector('.side-top').dataset.words;"), "shown");

  read_channel();
  EXPECT_TRUE(title_becomes("Brindlemor")) << "title: " << title();
}

// A dock that reads launcher counts gets the signal; the title stays plain.
class LauncherBadgeWindow : public BadgeWindow {
 protected:
  LauncherBadgeWindow() : BadgeWindow("KDE") {}
  void prepare() override {
    bm::testing::write_file(bus_dir.path() / "bus.sh",
                            "dbus-monitor \"type='signal',interface='com.canonical.Unity.LauncherEntry'\" > \"$(dirname \"$1\")/heard.txt\" &\n"
                            // Ready once it is a monitor: it then loses the name it connected under.
                            "until grep -q member=NameLost \"$(dirname \"$1\")/heard.txt\" 2>/dev/null; do sleep 0.05; done\n"
                            "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1\"\n"
                            "cat >/dev/null\n");
    bus = bm::testing::start_session_bus(bus_dir.path(), bus_dir.path() / "bus.sh", "launcher bus");
    BadgeWindow::prepare();
  }
  void TearDown() override {
    program.reset();
    if (bus.stdin_fd >= 0) ::close(bus.stdin_fd);
    if (bus.pid > 0) {
      ::kill(-bus.pid, SIGTERM);
      ::waitpid(bus.pid, nullptr, 0);
    }
  }
  std::string heard() { return bm::testing::read_text(bus_dir.path() / "heard.txt"); }
  bool heard_count(std::string_view count) {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (heard().find(fmt::format("int64 {}", count)) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  bm::testing::TempDir bus_dir{"bm-badge-bus"};
  bm::testing::SessionBus bus;
};

TEST_F(LauncherBadgeWindow, TheLauncherSignalCarriesTheCountAndTheTitleStaysPlain) {
  ASSERT_TRUE(heard_count("3")) << heard() << program->output();
  std::string first = heard();
  EXPECT_NE(first.find("path=/com/brindlemor/desktop/launcher; interface=com.canonical.Unity.LauncherEntry; member=Update"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("string \"application://com.brindlemor.desktop.desktop\""), std::string::npos) << first;
  EXPECT_EQ(title(), "Brindlemor");

  read_channel();
  ASSERT_TRUE(heard_count("0")) << heard() << bm::testing::read_text(system::data_dir() / "logs" / "brindlemor.log");
  EXPECT_NE(heard().substr(first.size()).find("boolean false"), std::string::npos) << heard();
  EXPECT_EQ(title(), "Brindlemor");
}

}  // namespace
}  // namespace bm::app
