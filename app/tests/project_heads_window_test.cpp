// The project heads in the real desktop window under a private X display: the boost
// bolt shows the hub's default boost, and the later clock lists a waiting one-off
// mission of scheduled.json in a menu the screenshot shows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "mission/hub_context.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using road::parse_rgb;
using road::pixels_of;

std::string utc_in(std::chrono::seconds ahead) {
  std::time_t t = std::time(nullptr) + ahead.count();
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char text[40];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &parts));
}

class ProjectHeadsWindow : public road::WindowTest {
 protected:
  ProjectHeadsWindow() : WindowTest("1024x768x24", "bm-heads-window") {}
  void prepare() override {
    fs::create_directories(folder);
    auto made = mission::hub_for_project(system::data_dir(), folder);
    ASSERT_TRUE(made) << made.error();
    bm::testing::write_file(
        system::data_dir() / "scheduled.json",
        Json::array({Json{{"at", utc_in(3h)}, {"author", ""}, {"id", "a1b2c3"}, {"kind", "mission"},
                          {"made", utc_in(0s)}, {"project", folder.string()}, {"state", "waiting"},
                          {"text", "Prune the hedges\nbefore the frost"}}})
            .dump());
  }
  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  bm::testing::TempDir root{"bm-heads"};
  fs::path folder = root.path() / "garden";
};

TEST_F(ProjectHeadsWindow, TheBoltAndTheLaterClockOfAProjectShowOnScreen) {
  const std::string head = "document.querySelector('[data-project] > .side-head')";
  ASSERT_TRUE(page_until("const h = " + head + "; const b = h && h.querySelector('.side-bolt');"
                         "return !!b && b.textContent === '⚡0/4' && b.getAttribute('aria-pressed') === 'true';",
                         60s))
      << page_value("const h = " + head + "; return h ? h.outerHTML : '';").dump() << program->output();
  ASSERT_TRUE(page_until("const c = " + head + ".querySelector('.side-later');"
                         "return !!c && c.classList.contains('active') && "
                         "/^One-off missions scheduled: 1 · next /.test(c.title);"))
      << page_value("return " + head + ".outerHTML;").dump();

  ASSERT_EQ(page_value(head + ".querySelector('.side-later').click(); return true;"), Json(true));
  const std::string menu = "document.querySelector('.side-later-menu')";
  ASSERT_TRUE(page_until("const m = " + menu + "; return !!m && m.textContent.includes(', Prune the hedges');"))
      << page_value("return document.body.innerText;").dump();
  auto presets = page_value("return [..." + menu + ".querySelectorAll(':scope > [role=menuitem]')].map(b => b.textContent);");
  ASSERT_TRUE(presets.is_array() && !presets.empty()) << presets;
  for (const Json& text : presets) EXPECT_EQ(text.get<std::string>().rfind("Later: ", 0), 0u) << text;

  // The open menu lies inside the window: paint it one colour and count it on screen,
  // then take the colour away and count again.
  auto area = page_value("const r = " + menu + ".getBoundingClientRect();"
                         "return r.left >= 8 && r.top >= 8 && r.right <= innerWidth - 8 && r.bottom <= innerHeight - 8"
                         " ? r.width * r.height : 0;");
  ASSERT_TRUE(area.is_number());
  ASSERT_GT(area.get<double>(), 2000.0) << "the menu is not inside the window";
  // The menu and everything in it, so that its buttons do not hide the colour.
  ASSERT_EQ(page_value("const s = document.createElement('style'); s.id = 'mark-menu';"
                       "s.textContent = '.side-later-menu, .side-later-menu * { background: rgb(20, 200, 90) !important; }';"
                       "document.head.append(s); return true;"),
            Json(true));
  const road::Rgb mark{20, 200, 90};
  EXPECT_GT(pixels_of(screen(), mark), std::size_t(area.get<double>() * 0.5)) << "the later menu is not on screen";
  ASSERT_EQ(page_value("document.getElementById('mark-menu').remove(); return true;"), Json(true));
  EXPECT_LT(pixels_of(screen(), mark), std::size_t(area.get<double>() * 0.1)) << "the colour is not the menu's";
}

}  // namespace
}  // namespace bm::app
