// Agent sessions in the sidebar of the real desktop window under a private X display: an
// agent started from the new-tab menu stands as a row under its worktree, drawn on screen
// with its name, and the row's close button ends it.
#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "agent/session_host.h"
#include "reliability/process.h"
#include "road/desktop_program.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 1024;

using road::Box;

class SidebarSessionsWindow : public road::WindowTest {
 protected:
  SidebarSessionsWindow() : WindowTest("1024x700x24", "bm-sidebar-sessions-window") {}
  void prepare() override {
    fs::create_directories(agents);
    fs::create_symlink(bm::testing::built_program("bm-fake-agent"), agents / "claude");
    bm::testing::write_file(script, "line the stand-in agent is ready\necho\n");
    bm::testing::write_file(fs::path(std::getenv("HOME")) / ".profile",
                            fmt::format("PATH=\"{}:$PATH\"\nexport PATH\n", agents.string()));
    path_env.emplace("PATH", (agents.string() + ":" + std::getenv("PATH")).c_str());
    fs::create_directories(repo);
    for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q", "-b", "main", repo.string()},
                                          {"-C", repo.string(), "-c", "user.name=Dev", "-c", "user.email=dev@example.test",
                                           "commit", "-q", "--allow-empty", "-m", "Start"}}) {
      reliability::ChildCommand git;
      git.program = "git";
      git.args = args;
      auto done = reliability::wait_with_timeout(git, 20s, false);
      ASSERT_TRUE(done && done->success) << fmt::format("git {}", fmt::join(args, " "));
    }
  }
  void TearDown() override { road::end_session_hosts(); }


  bm::testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  fs::path agents = work / "agents";
  fs::path repo = work / "row-shop";
  fs::path script = work / "agent-script";
  bm::testing::ScopedEnv zor_env{"BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str()};
  bm::testing::ScopedEnv script_env{"BM_FAKE_AGENT_SCRIPT", script.c_str()};
  std::optional<bm::testing::ScopedEnv> path_env;
};

// The pixels in the box that differ from the colour just left of it.
std::size_t drawn_in(const std::string& rgb, Box box, int screen_height) {
  auto at = [&](int x, int y) {
    std::size_t i = (std::size_t(y) * kScreenWidth + std::size_t(x)) * 3;
    return i + 2 < rgb.size() ? std::array<int, 3>{(unsigned char)rgb[i], (unsigned char)rgb[i + 1], (unsigned char)rgb[i + 2]}
                              : std::array<int, 3>{0, 0, 0};
  };
  auto ground = at(std::max(0, box.x + 2), std::min(screen_height - 1, box.y + 1));
  std::size_t count = 0;
  for (int y = std::max(0, box.y); y < std::min(screen_height, box.y + box.height); ++y)
    for (int x = std::max(0, box.x); x < std::min(kScreenWidth, box.x + box.width); ++x) {
      auto c = at(x, y);
      if (std::abs(c[0] - ground[0]) + std::abs(c[1] - ground[1]) + std::abs(c[2] - ground[2]) > 90) ++count;
    }
  return count;
}

TEST_F(SidebarSessionsWindow, AnAgentStandsUnderItsWorktreeOnScreenAndItsRowClosesIt) {
  auto added = program->invoke("add_project_folder", {{"path", repo.string()}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(program->reload());
  ASSERT_TRUE(page_until("return [...document.querySelectorAll('[data-testid=\"project-list\"] button')]"
                         ".some((b) => b.textContent.includes('row-shop')) && !!document.querySelector('.tab-row')"
                         " && !!document.querySelector('.side-worktree');"))
      << program->output();

  ASSERT_TRUE(page_until("document.querySelector('[aria-label=\"New tab\"]').click();"
                         "const item = document.querySelector('[role=\"menu\"] [data-engine=\"claude\"]');"
                         "if (!item) return false; item.click(); return true;"));
  ASSERT_TRUE(road::poll_until(20s, [&] { return road::session_folder_count() == 1; }));
  // Its row stands in the main worktree's group, named by its agent.
  const std::string row = ".side-row-group .side-worktree ~ .side-session";
  ASSERT_TRUE(page_until(fmt::format("const r = document.querySelector('{}');"
                                     "return !!r && r.querySelector('.side-row-name').textContent === 'Claude';",
                                     row)))
      << "no session row under the worktree; rows: "
      << page_value("return document.querySelector('[data-testid^=\"rows-\"]')?.innerText ?? null;").dump();

  // On screen: the row's name is drawn where the page has it.
  Box name = box_of(row + " .side-row-name");
  ASSERT_GT(name.width, 10) << "the session row has no name box";
  Box rows = box_of("[data-testid^=\"rows-\"]");
  std::string shown = screen();
  const int height = 700;
  EXPECT_GT(drawn_in(shown, name, height), 20u) << "the session row's name is not on screen";

  // The close button ends the session: the row and its session folder go.
  ASSERT_TRUE(page_until(fmt::format("const c = document.querySelector('{} .side-close');"
                                     "if (!c) return false; c.click(); return true;",
                                     row)));
  ASSERT_TRUE(page_until("return !document.querySelector('.side-session');")) << "the closed session's row stayed";
  ASSERT_TRUE(road::poll_until(20s, [&] { return road::session_folder_count() == 0; })) << "the session folder stayed";
  std::string closed = screen();
  // The rows below move up into its place, so the project's rows hold one line of text less.
  // Each count is taken in the box the rows have at its time: what stands below the list
  // (the sidebar's foot) moves up with it.
  Box rows_after = box_of("[data-testid^=\"rows-\"]");
  const std::size_t before = drawn_in(shown, rows, height), after = drawn_in(closed, rows_after, height);
  EXPECT_LT(after + drawn_in(shown, name, height) / 2, before) << "the project's rows still draw the closed row";
}

}  // namespace
}  // namespace bm::app
