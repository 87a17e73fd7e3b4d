// The sidebar's row menu in the real desktop window under a private X display: a
// channel's menu opens beside its row with its own items, and the screenshot shows it.
#include <gtest/gtest.h>

#include <chrono>

#include "../../core/tests/git/git_fixture.h"
#include "bot/project_defaults.h"
#include "hub/channel_post.h"
#include "hub/hub_folders.h"
#include "mission/setup/add_project.h"
#include "road/window_test.h"
#include "system/paths.h"

namespace bm::app {
namespace {

using namespace std::chrono_literals;
using road::parse_rgb;
using road::pixels_of;

class SidebarMenusWindow : public road::WindowTest {
 protected:
  SidebarMenusWindow() : WindowTest("1024x768x24", "bm-side-menus-window") {}
  void prepare() override {
    auto added = mission::add_project(repo.path().string(), system::data_dir());
    ASSERT_TRUE(added) << added.error();
    // What the desktop program gives an added project, made before it starts so that its
    // start-up pass finds them all and the folders stand still.
    auto defaults = bot::ensure_project_default_workflows(system::data_dir(), *added, repo.path());
    ASSERT_TRUE(defaults) << defaults.error();
    auto posted = hub::post_channel_message(hub::hub_dir_for_project(repo.path(), system::data_dir()), "design", "Me",
                                            "Blasting at noon");
    ASSERT_TRUE(posted) << posted.error();
  }
  git::testing::Repo repo{"quarry"};
};

TEST_F(SidebarMenusWindow, AChannelsMenuOpensBesideItsRowWithItsItems) {
  const std::string design = "document.querySelector('.side-row[data-key$=\"|design\"]')";
  ASSERT_TRUE(page_until("return !!" + design + ";", 60s))
      << page_value("const l = document.querySelector('[data-testid=\"project-list\"]'); return l ? l.outerHTML : '';")
             .dump()
      << program->output();
  // A right-click at the row's middle, as the pointer gives it.
  ASSERT_EQ(page_value("const r = " + design + ".getBoundingClientRect();" + design +
                       ".dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
                       " clientX: r.left + 20, clientY: r.top + r.height / 2})); return true;"),
            Json(true));
  ASSERT_TRUE(page_until("return !!document.querySelector('.side-menu[role=\"menu\"]');"));
  auto items = page_value(
      "return [...document.querySelectorAll('.side-menu[role=\"menu\"] [role=\"menuitem\"]')].map((b) => b.textContent);");
  // The project's default workflows stand in folders of their own, which the channel may move to.
  EXPECT_EQ(items, Json({"Move to the folder 'Issues'", "Move to the folder 'Product Improvement'",
                         "Move to the folder 'Release'", "Move to a new folder…", "Rename…", "Delete channel…"}));
  auto place = page_value("const m = document.querySelector('.side-menu[role=\"menu\"]').getBoundingClientRect();"
                          "const r = " + design + ".getBoundingClientRect();"
                          "return {inside: m.left >= 8 && m.top >= 8 && m.right <= innerWidth && m.bottom <= innerHeight,"
                          " near: Math.abs(m.left - (r.left + 20)) < 1, area: m.width * m.height};");
  ASSERT_TRUE(place.is_object()) << place;
  EXPECT_EQ(place["inside"], true) << place;
  EXPECT_EQ(place["near"], true) << "the menu opens at the pointer: " << place;
  ASSERT_GT(place["area"].get<double>(), 2000.0) << place;

  // The menu is on screen where the page puts it: drawn in a colour of its own it fills
  // its box, and that colour is gone once the menu closes.
  const std::string menu = "document.querySelector('.side-menu[role=\"menu\"]')";
  ASSERT_EQ(page_value(menu + ".style.background = 'rgb(201, 17, 133)';"
                       "for (const b of " + menu + ".querySelectorAll('button')) b.style.background = 'transparent';"
                       "return true;"),
            Json(true));
  auto marked = parse_rgb(Json("rgb(201, 17, 133)"));
  ASSERT_TRUE(marked);
  std::string open = screen();
  EXPECT_GT(pixels_of(open, *marked), std::size_t(place["area"].get<double>() * 0.4)) << "the menu is not on screen";
  press("Escape");
  ASSERT_TRUE(page_until("return !document.querySelector('.side-menu[role=\"menu\"]');"));
  std::string closed = screen();
  EXPECT_LT(pixels_of(closed, *marked), std::size_t(50)) << "the menu stayed on screen after Escape";
}

}  // namespace
}  // namespace bm::app
