// The project menu in the real desktop window under a private X display: the pointer
// opens it and its merge settings, the screenshot shows both layers drawn, and a choice
// made with the pointer reaches the project's hub.
#include <cmath>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <iostream>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "../../core/tests/git/git_fixture.h"
#include "mission/hub_context.h"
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

struct Rect {
  int left, top, width, height;
};

class TuningWindow : public road::WindowTest {
 protected:
  explicit TuningWindow(const std::string& screen_size = "640x480x24") : WindowTest(screen_size, "bm-tuning-window") {}
  void prepare() override {
    repo.git({"branch", "work"});
    auto made = mission::hub_for_project(system::data_dir(), repo.path());
    ASSERT_TRUE(made) << made.error();
    hub = made->hub_folder;
  }

  // Where an element of the page lies in the window, in pixels.
  std::optional<Rect> rect_of(const std::string& selector) {
    auto value = program->page(fmt::format(
        "const e = document.querySelector({}); if (!e) return null; const r = e.getBoundingClientRect();"
        "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];",
        Json(selector).dump()));
    if (!value || !value->is_array()) return std::nullopt;
    return Rect{(*value)[0].get<int>(), (*value)[1].get<int>(), (*value)[2].get<int>(), (*value)[3].get<int>()};
  }

  // The pointer on the X display: moved over a point of the window, and clicked there.
  void pointer(int x_in_window, int y_in_window, bool click) {
    reliability::ChildCommand xdo;
    xdo.program = "xdotool";
    xdo.args = {"search", "--sync", "--onlyvisible", "--name", "Brindlemor", "mousemove", "--window", "%1", "--sync",
                std::to_string(x_in_window), std::to_string(y_in_window)};
    if (click) xdo.args.insert(xdo.args.end(), {"click", "1"});
    auto done = reliability::wait_with_timeout(xdo, 10s, false);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(done->success) << "xdotool: " << done->stderr_bytes;
  }
  void click_on(const std::string& selector) {
    auto at = rect_of(selector);
    ASSERT_TRUE(at) << selector << " is not on the page";
    pointer(at->left + at->width / 2, at->top + at->height / 2, true);
  }

  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  bm::testing::ScopedEnv work_branch{"BRINDLEMOR_WORK_BRANCH", "work"};
  git::testing::Repo repo{"tuned-shop"};
  // The user's Trash lies in the test's own folder.
  bm::testing::ScopedEnv xdg{"XDG_DATA_HOME", (work / "xdg").c_str()};
  fs::path hub;
};

// The menu's own colour inside a rectangle of the screen (the screen's width is given).
std::size_t colour_in(const std::string& rgb, int screen_width, Rect r, const Json& colour) {
  int red = 0, green = 0, blue = 0;
  if (!colour.is_string() ||
      std::sscanf(colour.get<std::string>().c_str(), "rgb(%d, %d, %d)", &red, &green, &blue) != 3)
    return 0;
  std::size_t count = 0;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 2; };
  for (int y = r.top; y < r.top + r.height; ++y)
    for (int x = r.left; x < r.left + r.width; ++x) {
      std::size_t i = (std::size_t(y) * screen_width + x) * 3;
      if (i + 2 < rgb.size() && near(rgb[i], red) && near(rgb[i + 1], green) && near(rgb[i + 2], blue)) ++count;
    }
  return count;
}

TEST_F(TuningWindow, ThePointerOpensTheMergeSettingsAndTheDefaultAgentAndTheirChoicesReachTheHub) {
  const std::string more = "[aria-label=\"Manage tuned-shop\"]";
  ASSERT_TRUE(page_until(fmt::format("return !!document.querySelector({});", Json(more).dump()), 60s))
      << program->output();
  std::string closed = screen();
  auto head = rect_of(".side-head");
  ASSERT_TRUE(head);
  pointer(head->left + 20, head->top + head->height / 2, false);  // the button shows under the pointer
  click_on(more);
  ASSERT_TRUE(page_until(
      "return [...document.querySelectorAll('.project-menu [role=menuitem]')].some(b => b.textContent === 'Merge settings ›');"))
      << "the menu did not open with the repository's entries";
  click_on(".project-menu [data-opens=merge]");
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-submenu=merge]');")) << "the merge settings did not open";

  auto menu = rect_of(".project-menu");
  auto settings = rect_of("[data-submenu=merge]");
  ASSERT_TRUE(menu && settings);
  Json colour = *program->page("return getComputedStyle(document.querySelector('.project-menu')).backgroundColor;");
  // The shot is of the whole X screen, which may be narrower than the window.
  int width = program->page("return screen.width;")->get<int>();
  ASSERT_EQ(std::size_t(width) * program->page("return screen.height;")->get<int>() * 3, closed.size());
  std::string shot = screen();
  // Both layers are filled in the menu colour around their texts: half of each
  // rectangle at least, where the closed window had next to none of it.
  auto area = [](const Rect& r) { return std::size_t(r.width * r.height); };
  EXPECT_GT(colour_in(shot, width, *menu, colour), area(*menu) / 2) << colour.dump();
  EXPECT_GT(colour_in(shot, width, *settings, colour), area(*settings) / 2);
  EXPECT_LT(colour_in(closed, width, *menu, colour), area(*menu) / 10);
  EXPECT_LT(colour_in(closed, width, *settings, colour), area(*settings) / 10);
  // The merge settings open beside the menu, not over it.
  EXPECT_GE(settings->left, menu->left + menu->width - 2);

  click_on("[data-submenu=merge] [role=menuitemradio]:nth-child(2)");
  ASSERT_TRUE(road::poll_until(10s, [&] { return fs::exists(hub / "finish"); })) << "the choice did not reach the hub";
  EXPECT_EQ(bm::testing::read_text(hub / "finish"), "pr\n");
  ASSERT_TRUE(page_until("return !document.querySelector('.project-menu');")) << "the menu stayed open";

  // The default agent is chosen from its own submenu and stored in the hub's defaults.
  click_on(more);
  ASSERT_TRUE(page_until("return !!document.querySelector('.project-menu [data-opens=agent]');"));
  click_on(".project-menu [data-opens=agent]");
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-submenu=agent]');")) << "the default agent did not open";
  click_on("[data-submenu=agent] [role=menuitemradio]:nth-child(3)");
  ASSERT_TRUE(road::poll_until(10s, [&] { return fs::exists(hub / "agent-defaults.json"); }))
      << "the default agent did not reach the hub";
  Json defaults = Json::parse(bm::testing::read_text(hub / "agent-defaults.json"), nullptr, false);
  EXPECT_EQ(defaults.value("agent", ""), "codex") << defaults.dump();
}

// A screenshot kept in the build folder for a person to look at.
bool save_png(const std::string& rgb, int width, int height, const fs::path& file) {
  fs::create_directories(file.parent_path());
  GdkPixbuf* picture = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgb.data()), GDK_COLORSPACE_RGB, FALSE,
                                                8, width, height, width * 3, nullptr, nullptr);
  bool saved = gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(picture);
  return saved;
}

// The whole menu, down to its last item, fits on a taller screen.
class TallTuningWindow : public TuningWindow {
 protected:
  TallTuningWindow() : TuningWindow("1024x768x24") {}
};

// The merge settings in both looks: the menu's layers drawn in the look's own colour,
// the stored choices ticked, the text readable against the layer.
TEST_F(TallTuningWindow, TheMergeSettingsShowTheStoredChoicesInBothLooks) {
  bm::testing::write_file(hub / "finish", "push\n");
  const std::string more = "[aria-label=\"Manage tuned-shop\"]";
  for (std::string look : {"light", "dark"}) {
    SCOPED_TRACE(look);
    ASSERT_TRUE(program->reload(fmt::format("localStorage.setItem('look', '{}');", look)));
    ASSERT_TRUE(page_until(fmt::format("return document.documentElement.getAttribute('data-look') === '{}' && "
                                       "!!document.querySelector({});",
                                       look, Json(more).dump()),
                           60s))
        << program->output();
    auto head = rect_of(".side-head");
    ASSERT_TRUE(head);
    pointer(head->left + 20, head->top + head->height / 2, false);
    click_on(more);
    ASSERT_TRUE(page_until("return !!document.querySelector('.project-menu [data-opens=merge]');"));
    click_on(".project-menu [data-opens=merge]");
    ASSERT_TRUE(page_until("return !!document.querySelector('[data-submenu=merge]');"));
    // The stored finish mode is the ticked one.
    Json ticked = *program->page(
        "return [...document.querySelectorAll('[data-submenu=merge] [aria-checked=true]')].map(b => b.textContent);");
    EXPECT_EQ(ticked, Json::array({"✓ When done: push the branch only"})) << ticked.dump();

    // In screen pixels: the window need not stand at the screen's corner.
    road::Box on_screen = box_of("[data-submenu=merge]");
    ASSERT_GT(on_screen.width, 0);
    std::optional<Rect> settings = Rect{on_screen.x, on_screen.y, on_screen.width, on_screen.height};
    Json colour = *program->page("return getComputedStyle(document.querySelector('[data-submenu=merge]')).backgroundColor;");
    Json text = *program->page(
        "return getComputedStyle(document.querySelector('[data-submenu=merge] [role=menuitemradio]')).color;");
    // The layer is in the look's own window ground.
    EXPECT_EQ(colour, look == "light" ? "rgb(245, 246, 248)" : "rgb(14, 15, 18)");
    int width = program->page("return screen.width;")->get<int>();
    int height = program->page("return screen.height;")->get<int>();
    std::string shot = screen();
    EXPECT_EQ(*program->page("return document.documentElement.getAttribute('data-look');"), Json(look));
    ASSERT_EQ(std::size_t(width) * height * 3, shot.size());
    // Only what the screen shows of the layer counts: a long menu runs past its foot.
    settings->height = std::max(0, std::min(settings->height, height - settings->top));
    settings->width = std::max(0, std::min(settings->width, width - settings->left));
    auto area = std::size_t(settings->width * settings->height);
    EXPECT_GT(colour_in(shot, width, *settings, colour), area / 2) << colour.dump();
    // The item texts are drawn: some pixels of the layer are in the text colour.
    EXPECT_GT(colour_in(shot, width, *settings, text), area / 200) << text.dump();
    EXPECT_NE(colour, text);
    fs::path file = fs::path(BM_BUILD_DIR) / "window-review" / fmt::format("merge-settings-{}.png", look);
    ASSERT_TRUE(save_png(shot, width, height, file));
    std::cout << "merge settings: " << file.string() << "\n";
    press("Escape");
    ASSERT_TRUE(page_until("return !document.querySelector('.project-menu');"));
  }
}


TEST_F(TallTuningWindow, DeletingCompletelyFromTheMenuShowsTheWarningAndMovesTheFolderToTheTrash) {
  const std::string more = "[aria-label=\"Manage tuned-shop\"]";
  ASSERT_TRUE(page_until(fmt::format("return !!document.querySelector({});", Json(more).dump()), 60s))
      << program->output();
  auto head = rect_of(".side-head");
  ASSERT_TRUE(head);
  pointer(head->left + 20, head->top + head->height / 2, false);
  click_on(more);
  ASSERT_TRUE(page_until("return !!document.querySelector('.project-menu .project-menu-danger');"));
  auto item = rect_of(".project-menu .project-menu-danger");
  ASSERT_TRUE(item);
  // The last item is drawn inside the menu, not scrolled away under its edge.
  auto menu = rect_of(".project-menu");
  ASSERT_TRUE(menu);
  ASSERT_LE(item->top + item->height, menu->top + menu->height) << "the menu hides its last item";
  click_on(".project-menu .project-menu-danger");
  const std::string dialog = "[role=dialog][aria-label=\"Delete the project 'tuned-shop' completely?\"]";
  ASSERT_TRUE(page_until(fmt::format("return !!document.querySelector({});", Json(dialog).dump())))
      << "the delete dialog did not open";
  Json texts = page_value(fmt::format("return [...document.querySelector({}).querySelectorAll('p')].map(p => p.textContent);",
                                      Json(dialog).dump()));
  ASSERT_TRUE(texts.is_array() && texts.size() == 2) << texts.dump();
  EXPECT_EQ(texts[0], fmt::format("The folder {} is moved to the Trash, where you can get it back.", repo.path().string()));
  EXPECT_EQ(page_value("return document.activeElement && document.activeElement.textContent;"), "Cancel");

  // The dialog is drawn: its rectangle is filled in its own colour on the screen.
  auto box = rect_of(".side-dialog");
  ASSERT_TRUE(box);
  Json colour = *program->page("return getComputedStyle(document.querySelector('.side-dialog')).backgroundColor;");
  int width = program->page("return screen.width;")->get<int>();
  std::string shot = screen();
  EXPECT_GT(colour_in(shot, width, *box, colour), std::size_t(box->width * box->height) / 2) << colour.dump();

  click_on(fmt::format("{} .project-menu-danger", dialog));
  ASSERT_TRUE(road::poll_until(30s, [&] { return !fs::exists(hub); })) << "the hub data stayed";
  EXPECT_FALSE(fs::exists(repo.path()));
  EXPECT_TRUE(fs::exists(work / "xdg" / "Trash" / "files" / "tuned-shop" / "README"));
  ASSERT_TRUE(page_until(fmt::format("return !document.querySelector({});", Json(more).dump())))
      << "the project stayed in the sidebar";
}

}  // namespace
}  // namespace bm::app
