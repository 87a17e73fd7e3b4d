// The real desktop window under a private X display, on a computer without any agent
// tool: Start work on an issue says where it was pressed that the agent is not installed,
// offers its install, and leaves the issue where it was; in both looks.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "../../core/tests/git/git_fixture.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "mission/setup/add_project.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app {
namespace {

class AgentMissingWindow : public road::WindowTest {
 protected:
  AgentMissingWindow() : WindowTest("1280x800x24", "bm-missing-window") {}
  void prepare() override {
    auto added = mission::add_project(repo.path().string(), system::data_dir());
    ASSERT_TRUE(added) << added.error();
    hub = hub::hub_dir_for_project(repo.path(), system::data_dir());
    auto made = hub::create_issue(hub, "Add a login page", "", "Me");
    ASSERT_TRUE(made) << made.error();
    issue = made->id;
    // The program sees only the system's folders: git is there, no agent tool is.
    path_env.emplace("PATH", (empty.path().string() + ":/usr/bin:/bin").c_str());
  }
  // Keeps a screenshot where BM_SHOT_DIR names a folder, for a person to look at.
  void keep(const std::string& rgb, const std::string& name) {
    const char* folder = std::getenv("BM_SHOT_DIR");
    if (!folder || !*folder) return;
    std::ofstream(std::filesystem::path(folder) / (name + ".rgb"), std::ios::binary) << rgb;
  }

  git::testing::Repo repo{"login-shop"};
  bm::testing::TempDir empty{"bm-no-agents"};
  std::optional<bm::testing::ScopedEnv> path_env;
  std::filesystem::path hub;
  std::int64_t issue = 0;
};

TEST_F(AgentMissingWindow, StartWorkSaysTheAgentIsNotInstalledAndOffersItsInstall) {
  ASSERT_TRUE(page_until(R"(const b = [...document.querySelectorAll('[data-testid="project-list"] button')]
      .find((e) => e.textContent.trim() === 'login-shop');
      if (!b) return false; b.click(); return true;)"));
  ASSERT_TRUE(page_until(R"(const row = document.querySelector('.side-board button');
      if (!row) return false; row.click(); return !!document.querySelector('[data-testid="board"]');)"));
  ASSERT_TRUE(page_until(R"(const card = [...document.querySelectorAll('.card')]
      .find((c) => c.textContent.includes('Add a login page'));
      if (card) card.click();
      return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Start work');)"))
      << page_value("return document.querySelector('main.center')?.innerText;").dump();
  ASSERT_TRUE(page_until(R"(const menu = document.querySelector('select[aria-label="Agent"]');
      if (!menu) return false;
      menu.value = 'claude'; menu.dispatchEvent(new Event('change', { bubbles: true }));
      const start = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Start work');
      if (!start) return false; start.click(); return true;)"));
  ASSERT_TRUE(page_until(R"(const f = document.querySelector('[data-testid="launch-failure"]');
      return !!f && f.textContent.includes('Claude is not installed on this computer.') &&
             !!f.querySelector('button.install-agent') &&
             f.querySelector('button.install-agent').textContent === 'Install Claude';)"))
      << page_value("return document.querySelector('main.center')?.innerText;").dump();
  EXPECT_EQ(page_value("return document.body.innerText.includes('[agent-missing:');"), Json(false));

  // The issue did not move and no mission was made for an agent that cannot run.
  auto stored = hub::read_hub_issue(hub, issue);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "todo");
  EXPECT_FALSE(stored->mission);
  EXPECT_EQ(road::session_folder_count(), 0u);

  // The notice and its button are drawn, in the light look and in the dark one.
  auto drawn = [&] {
    road::Box box = box_of("[data-testid=\"launch-failure\"] button.install-agent");
    return box.width > 40 && box.height > 10;
  };
  EXPECT_TRUE(drawn());
  keep(screen(), "agent-missing-first");
  bool dark = page_value("return document.documentElement.getAttribute('data-look') === 'dark' || "
                         "(!document.documentElement.hasAttribute('data-look') && "
                         "matchMedia('(prefers-color-scheme: dark)').matches);")
                  .get<bool>();
  press("ctrl+shift+l");
  ASSERT_TRUE(page_until(fmt::format("return document.documentElement.getAttribute('data-look') === '{}';",
                                     dark ? "light" : "dark")));
  EXPECT_TRUE(drawn());
  keep(screen(), "agent-missing-second");
}

}  // namespace
}  // namespace bm::app
