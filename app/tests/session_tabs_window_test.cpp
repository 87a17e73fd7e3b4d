// Session tabs in the real desktop window under a private X display: Mod+T pressed on the
// display opens a shell's tab, the new-tab menu starts the agent stand-in in the companion's
// host, and ending it from its tab takes its tab and its session away, checked on screen.
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "agent/session_host.h"
#include "mission/setup/onboarding.h"
#include "reliability/process.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Must equal the width of the display the fixture asks for, 640x480x24, because pixel offsets in a
// screenshot are worked out from it.
constexpr int kScreenWidth = 640;

using road::Box;

// The pixels of the screenshot inside the box that pass the test.
template <typename Keep>
std::size_t pixels_in(const std::string& rgb, Box box, Keep keep) {
  std::size_t count = 0;
  // The loops cut the box off at the left, right and top edges; a box reaching below the picture
  // is caught by the size check inside.
  for (int y = std::max(0, box.y); y < box.y + box.height; ++y)
    for (int x = std::max(0, box.x); x < std::min(kScreenWidth, box.x + box.width); ++x) {
      // Three bytes per pixel, row after row: the pixel at x 10, y 2 starts at byte (2 * 640 + 10)
      // * 3 = 3870.
      std::size_t at = (std::size_t(y) * kScreenWidth + std::size_t(x)) * 3;
      if (at + 2 < rgb.size() && keep(static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
                                      static_cast<unsigned char>(rgb[at + 2])))
        ++count;
    }
  return count;
}

// Members are initialised in declaration order, after the base class that owns work. The paths
// must therefore stay above the environment variables built from them, and each variable lasts for
// the whole test.
class SessionTabsWindow : public road::WindowTest {
 protected:
  SessionTabsWindow() : WindowTest("640x480x24", "bm-session-tabs-window") {}
  void prepare() override {
    // The agent tool on PATH, for the program and for the login shell its sessions start in.
    fs::create_directories(agents);
    fs::create_symlink(bm::testing::built_program("bm-fake-agent"), agents / "claude");
    bm::testing::write_file(script, "line the stand-in agent is ready\necho\n");
    // Only the folder is filled in here; $PATH stays in the text for the shell to expand when it
    // reads the profile.
    bm::testing::write_file(fs::path(std::getenv("HOME")) / ".profile",
                            fmt::format("PATH=\"{}:$PATH\"\nexport PATH\n", agents.string()));
    // A process takes its environment when it starts, so this reaches only what is launched
    // afterwards.
    path_env.emplace("PATH", (agents.string() + ":" + std::getenv("PATH")).c_str());
    fs::create_directories(repo);
    reliability::ChildCommand init;
    init.program = "git";
    init.args = {"init", "-q", "-b", "main", repo.string()};
    auto made = reliability::wait_with_timeout(init, 20s, false);
    ASSERT_TRUE(made && made->success);
  }
  // The sessions run in hosts apart from the window's own process, so the hosts are ended
  // explicitly after the test.
  void TearDown() override { road::end_session_hosts(); }


  bm::testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  fs::path agents = work / "agents";
  fs::path repo = work / "tab-shop";
  fs::path script = work / "agent-script";
  bm::testing::ScopedEnv zor_env{"BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str()};
  bm::testing::ScopedEnv script_env{"BM_FAKE_AGENT_SCRIPT", script.c_str()};
  bm::testing::ScopedEnv argv_env{"BM_FAKE_AGENT_ARGV", (work / "agent-argv.json").c_str()};
  // Empty until prepare has made the folder that goes in front of PATH.
  std::optional<bm::testing::ScopedEnv> path_env;
};

// The selected tab whose label matches, as a script's condition.
std::string selected_tab(const std::string& pattern) {
  // Gives a bare JavaScript expression; callers add the return and the semicolon. The pattern
  // lands unescaped between two slashes, so it must hold no slash of its own. Braces such as {4}
  // are fine, because fmt reads placeholders in the format string and not in its arguments.
  return fmt::format("[...document.querySelectorAll('.tab')].some((t) => /{}/.test(t.getAttribute('aria-label')) && "
                     "t.getAttribute('aria-selected') === 'true')",
                     pattern);
}

TEST_F(SessionTabsWindow, ModTAndTheNewTabMenuOpenSessionsThatTheirTabsEnd) {
  auto added = program->invoke("add_project_folder", {{"path", repo.string()}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(program->reload());
  // The project and the tab row must both be in the page before the key press, which would
  // otherwise reach a window with nothing to open a tab in.
  ASSERT_TRUE(page_until("return [...document.querySelectorAll('[data-testid=\"project-list\"] button')]"
                         ".some((b) => b.textContent.includes('tab-shop')) && !!document.querySelector('.tab-row');"))
      << program->output();

  press("ctrl+t");
  ASSERT_TRUE(page_until("return " + selected_tab("^Terminal [0-9A-F]{4}$") + ";")) << "Mod+T opened no shell tab";
  // One session folder for the shell is the baseline: the agent raises it to 2, and ending the
  // agent must bring it back to 1.
  ASSERT_TRUE(road::poll_until(20s, [&] { return road::session_folder_count() == 1; }));

  // The script reports false until the menu holds the claude item, then clicks it and reports
  // true, which ends the wait.
  ASSERT_TRUE(page_until("document.querySelector('[aria-label=\"New tab\"]').click();"
                         "const item = document.querySelector('[role=\"menu\"] [data-engine=\"claude\"]');"
                         "if (!item) return false; item.click(); return true;"));
  ASSERT_TRUE(page_until("return " + selected_tab("^Claude [0-9A-F]{4}$") + ";")) << program->output();
  ASSERT_TRUE(page_until("return document.body.innerText.includes('the stand-in agent is ready');"))
      << "the agent's terminal shows nothing";
  ASSERT_TRUE(road::poll_until(20s, [&] { return road::session_folder_count() == 2; }));

  // On screen: the Claude tab is drawn selected where the page has it, with its mark's tint.
  const std::string selected_tab_css = ".tab[aria-selected=\"true\"]";
  Box tab = box_of(selected_tab_css);
  ASSERT_GT(tab.width, 20) << "no selected tab in the page";
  // The computed colour is a text such as rgb(1, 2, 3); the script takes its first three numbers
  // and drops any alpha. It yields null when the mark is missing, which the array check below
  // turns into a clear failure.
  Json tint = page_value(
      "const t = document.querySelector('.tab[aria-selected=\"true\"] .agent-tile'); return t ? "
      "getComputedStyle(t).color.match(/\\d+/g).slice(0, 3).map(Number) : null;");
  ASSERT_TRUE(tint.is_array()) << "the Claude tab has no agent mark";
  auto near = [](int a, int b, int by) { return std::abs(a - b) <= by; };
  // Builds a pixel test that allows each channel to be off by the given amount. It keeps a
  // reference to the colour, so the colour must be a variable that outlives the test; the
  // tolerance is copied because it belongs to the call that has ended by then.
  auto is = [&](const Json& colour, int by) {
    return [&, by](unsigned char r, unsigned char g, unsigned char b) {
      return near(r, colour[0].get<int>(), by) && near(g, colour[1].get<int>(), by) && near(b, colour[2].get<int>(), by);
    };
  };
  Box bar = box_of(".tab-row");
  // One screenshot serves all the checks up to the closing of the tab, so they judge the same
  // moment.
  std::string with_agent = screen();
  // The bar's own colour, just below the tab; a selected tab is drawn on a shade of its own.
  auto at = [](const std::string& rgb, int x, int y) {
    // There is no bounds check here, so the point must lie inside the picture.
    std::size_t i = (std::size_t(y) * kScreenWidth + std::size_t(x)) * 3;
    return Json::array({static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                        static_cast<unsigned char>(rgb[i + 2])});
  };
  // Tells in whole tenths, rounded down, how much of a box differs from the bar's colour. For a
  // box of 100 by 30 with 2200 differing pixels, 22000 / 3000 gives 7. The divisor is at least 1,
  // so an empty box gives 0 instead of dividing by zero.
  auto shaded = [&](const std::string& rgb, Box box) {
    Json ground = at(rgb, box.x + box.width / 2, box.y + box.height + 3);
    auto plain = is(ground, 3);
    std::size_t differing = pixels_in(rgb, box, [&](unsigned char r, unsigned char g, unsigned char b) {
      return !plain(r, g, b);
    });
    return differing * 10 / std::max<std::size_t>(1, std::size_t(box.width) * std::size_t(box.height));
  };
  EXPECT_GE(shaded(with_agent, tab), 7u) << "the selected tab is not drawn where it stands";
  // Just two tabs are open, so the unselected one is the shell's. At most 4 means less than half
  // of it differs from the bar, while the selected tab needs at least 70 percent.
  Box shell_box = box_of(".tab[aria-selected=\"false\"]");
  EXPECT_LE(shaded(with_agent, shell_box), 4u) << "the tab behind is drawn as selected";
  // The agent's greeting is drawn in the center, in the terminal's text colour.
  Json text = page_value(
      "const r = [...document.querySelectorAll('.terminal-row')].find((x) => x.textContent.includes('ready'));"
      "return r ? getComputedStyle(r).color.match(/\\d+/g).slice(0, 3).map(Number) : null;");
  ASSERT_TRUE(text.is_array()) << "no terminal row shows the greeting";
  Box center = box_of(".center-body");
  EXPECT_GT(pixels_in(with_agent, center, is(text, 24)), 40u) << "the agent's terminal is not on screen";
  // Kept for the comparison after the tab is gone. The mark is small and its edges blend into the
  // background, so the tolerance is wider than for the text.
  const std::size_t tinted = pixels_in(with_agent, bar, is(tint, 40));
  EXPECT_GE(tinted, 3u) << "the Claude mark is not on screen";

  // Ending it from its tab asks, then takes the tab and the session away.
  ASSERT_TRUE(page_until("const c = document.querySelector('.tab[aria-selected=\"true\"] .tab-close');"
                         "if (!c) return false; c.click(); return true;"));
  ASSERT_TRUE(page_until("const b = [...document.querySelectorAll('[role=\"alertdialog\"] button')]"
                         ".find((x) => x.textContent === 'End session'); if (!b) return false; b.click(); return true;"));
  ASSERT_TRUE(page_until("return ![...document.querySelectorAll('.tab')].some((t) => "
                         "/^Claude /.test(t.getAttribute('aria-label')));"))
      << "the ended session's tab stayed";
  ASSERT_TRUE(road::poll_until(20s, [&] { return road::session_folder_count() == 1; })) << "the agent's session folder stayed";
  // The page must have settled on the shell before the second screenshot, or it could still show
  // the tab that is going away.
  ASSERT_TRUE(page_until("return " + selected_tab("^Terminal [0-9A-F]{4}$") + ";")) << "the shell did not come to the front";
  std::string ended = screen();
  // Fewer than a third of the earlier pixels may remain: 30 before allows at most 9 now. The lower
  // bound of 1 keeps the check passable for small counts, since no unsigned number is below 0.
  EXPECT_LT(pixels_in(ended, bar, is(tint, 40)), std::max<std::size_t>(1, tinted / 3))
      << "the Claude mark is still on screen";
  // The box is asked for again, because the selected tab is now a different one.
  EXPECT_GE(shaded(ended, box_of(selected_tab_css)), 7u) << "the shell's tab is not drawn selected";
}

}  // namespace
}  // namespace bm::app
