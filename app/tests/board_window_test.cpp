// The real desktop window, under a private X display, opens on a project's board: the
// screen shows the status columns' heads in their colours.
#include <cmath>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "../../core/tests/git/git_fixture.h"
#include "hub/issue_store.h"
#include "mission/hub_context.h"
#include "reliability/process.h"
#include "reliability/reporting.h"
#include "support/crash_guards.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rgb {
  int r, g, b;
};

// The column heads' colours as the board's style sheet paints them.
constexpr Rgb kTodo{0x5b, 0x8d, 0xef};
constexpr Rgb kWaiting{0xc9, 0xa2, 0x27};
constexpr Rgb kDoing{0xf5, 0xa5, 0x24};

// The desktop program in a D-Bus session of its own, leading its own process group.
class RunningWindow {
 public:
  RunningWindow(const std::string& display, const std::vector<std::string>& args) {
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setpgid(0, 0);
      ::setenv("DISPLAY", display.c_str(), 1);
      ::unsetenv("WAYLAND_DISPLAY");
      std::vector<char*> argv;
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (m_pid > 0) ::setpgid(m_pid, m_pid);
  }
  ~RunningWindow() {
    if (m_pid <= 0) return;
    bm::testing::end_crash_guards_of_group(m_pid);
    ::kill(-m_pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
      std::this_thread::sleep_for(100ms);
    }
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  RunningWindow(const RunningWindow&) = delete;
  RunningWindow& operator=(const RunningWindow&) = delete;
  bool alive() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

 private:
  pid_t m_pid = -1;
};

std::size_t pixels_of(const std::string& rgb, Rgb colour) {
  std::size_t count = 0;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 3; };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (near(rgb[i], colour.r) && near(rgb[i + 1], colour.g) && near(rgb[i + 2], colour.b)) ++count;
  return count;
}

TEST(BoardWindow, OpensOnTheBoardWithItsStatusColumnsDrawn) {
  git::testing::Repo repo("checkout-shop");
  auto hub = mission::hub_for_project(system::data_dir(), repo.path());
  ASSERT_TRUE(hub) << hub.error();
  for (auto [title, status] : {std::pair{"Pay does nothing", "todo"}, std::pair{"Cart forgets items", "doing"},
                               std::pair{"New footer", "review"}}) {
    auto made = hub::create_issue(hub->hub_folder, title, "", "Me");
    ASSERT_TRUE(made) << made.error();
    made->status = status;
    ASSERT_TRUE(hub::write_issue(hub->hub_folder, *made));
  }

  // The user agreed to diagnostics before; and the program restarted itself for an
  // update a moment ago, which keeps the alerts page from opening in front of the board.
  ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::ofstream(system::data_dir() / "restarting-for-update") << now.count() << "\n";

  bm::testing::XvfbDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  bm::testing::TempDir shots("bm-board-shot");
  RunningWindow window(x.display(), {"dbus-run-session", "--", bm::testing::built_program("brindlemor").string()});
  std::size_t todo = 0, doing = 0, waiting = 0;
  for (int i = 0; i < 120 && window.alive(); ++i) {
    std::this_thread::sleep_for(500ms);
    auto rgb = bm::testing::screenshot(x.display(), shots / "screen.rgb");
    if (!rgb) continue;
    todo = pixels_of(*rgb, kTodo);
    doing = pixels_of(*rgb, kDoing);
    waiting = pixels_of(*rgb, kWaiting);
    if (todo > 2000 && doing > 2000) break;
  }
  // Each head is a filled bar a column wide: thousands of pixels, not a stray dot.
  EXPECT_GT(todo, 2000u) << "the to-do column's head is not on screen";
  EXPECT_GT(doing, 2000u) << "the doing column's head is not on screen";
  // No issue waits, so no waiting column comes between to do and doing.
  EXPECT_LT(waiting, 50u);
}

}  // namespace
}  // namespace bm::app
