// The sidebar's foot in the real desktop window under a private X display: today's
// momentum from the data folder is drawn in its warm colour at the foot, beside the
// program's memory, and the screenshot shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mission/after_merge/landing_records.h"
#include "road/window_test.h"
#include "support/files.h"
#include "system/paths.h"

namespace bm::app {
namespace {

using namespace std::chrono_literals;
using road::parse_rgb;
using road::pixels_of;

class SidebarFootWindow : public road::WindowTest {
 protected:
  SidebarFootWindow() : WindowTest("1024x768x24", "bm-foot-window") {}
  void prepare() override {
    auto today = mission::local_date_today();
    bm::testing::write_file(system::data_dir() / "momentum.json",
                            Json{{"days",
                                  {{today, {{"landed", 3}, {"merged", 3}}},
                                   {mission::day_before(today), {{"landed", 1}, {"merged", 1}}}}}}
                                .dump());
  }
};

TEST_F(SidebarFootWindow, TodaysMomentumAndMemoryShowAtTheFoot) {
  ASSERT_TRUE(page_until("const m = document.querySelector('.side-foot-momentum');"
                         "return !!m && m.textContent === '3 merged today, 2-day streak';",
                         60s))
      << page_value("const f = document.querySelector('[data-testid=\"side-foot\"]'); return f ? f.outerHTML : '';").dump()
      << program->output();
  auto memory = page_value("return document.querySelector('.side-foot-memory').textContent;");
  ASSERT_TRUE(memory.is_string());
  EXPECT_EQ(memory.get<std::string>().rfind("Memory ", 0), 0u) << memory;
  EXPECT_NE(memory.get<std::string>().find(", largest "), std::string::npos) << memory;

  // The line sits in view, drawn in its warm colour: make it a block of that colour so
  // the screenshot can count it, then take the colour away and count again.
  const std::string line = "document.querySelector('.side-foot-momentum')";
  auto warm = parse_rgb(page_value("return getComputedStyle(" + line + ").color;"));
  ASSERT_TRUE(warm);
  // The warm colour is the look's orange, which reads on the sidebar in either look.
  auto orange = parse_rgb(page_value("const e = document.createElement('span'); e.style.color = 'var(--orange)';"
                                     "document.body.append(e); const c = getComputedStyle(e).color; e.remove(); return c;"));
  ASSERT_TRUE(orange);
  EXPECT_EQ(warm->r, orange->r);
  EXPECT_EQ(warm->g, orange->g);
  EXPECT_EQ(warm->b, orange->b);
  auto area = page_value(
      "const r = " + line + ".getBoundingClientRect();"
      "return Math.max(0, Math.min(r.right, innerWidth) - Math.max(r.left, 0)) * "
      "Math.max(0, Math.min(r.bottom, innerHeight) - Math.max(r.top, 0));");
  ASSERT_TRUE(area.is_number());
  ASSERT_GT(area.get<double>(), 300.0) << "the foot is not in view";
  ASSERT_EQ(page_value(line + ".style.background = getComputedStyle(" + line + ").color; return true;"), Json(true));
  std::string shown = screen();
  EXPECT_GT(pixels_of(shown, *warm), std::size_t(area.get<double>() * 0.6)) << "the foot's momentum is not on screen";
  ASSERT_EQ(page_value(line + ".style.background = ''; " + line + ".style.color = 'rgb(1, 2, 3)'; return true;"),
            Json(true));
  std::string plain = screen();
  EXPECT_LT(pixels_of(plain, *warm), std::size_t(area.get<double>() * 0.2)) << "the warm colour is not the foot's own";
}

}  // namespace
}  // namespace bm::app
