// The window frame in the real desktop window under a private X display: keys pressed
// on the X display fold the sidebar and switch the look, and screenshots show the
// columns and colours the page says it draws.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "mission/setup/onboarding.h"
#include "reliability/process.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {

using namespace std::chrono_literals;
using road::parse_rgb;
using road::pixels_of;

class FrameWindow : public road::WindowTest {
 protected:
  FrameWindow() : WindowTest("640x480x24", "bm-frame-window") {}
};

TEST_F(FrameWindow, KeysFoldTheSidebarAndSwitchTheLookOnScreen) {
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar') && !!document.querySelector('.tab-row');"))
      << program->output();
  auto side = parse_rgb(page_value("return getComputedStyle(document.querySelector('aside.sidebar')).backgroundColor;"));
  ASSERT_TRUE(side);
  double height = page_value("return window.innerHeight;").get<double>();
  std::size_t sidebar_area = std::size_t(328 * (height - 16));

  std::string open = screen();
  std::size_t side_open = pixels_of(open, *side);
  // The sidebar column is drawn in its colour: most of its 328-pixel-wide area.
  EXPECT_GT(side_open, sidebar_area * 3 / 4) << "the sidebar is not on screen";

  press("ctrl+b");
  ASSERT_TRUE(page_until("return document.querySelector('[data-testid=\"frame\"]').dataset.sidebar === 'folded';"))
      << "Ctrl+B on the X display did not fold the sidebar";
  std::string folded = screen();
  // Only the right pane keeps the side colour; the sidebar's area went to the center.
  EXPECT_LT(pixels_of(folded, *side) + sidebar_area * 3 / 4, side_open) << "the folded sidebar is still on screen";

  bool dark_before = page_value("return document.documentElement.getAttribute('data-look') === 'dark' || "
                                "(!document.documentElement.hasAttribute('data-look') && "
                                "matchMedia('(prefers-color-scheme: dark)').matches);")
                         .get<bool>();
  press("ctrl+shift+l");
  ASSERT_TRUE(page_until(fmt::format("return document.documentElement.getAttribute('data-look') === '{}';",
                                     dark_before ? "light" : "dark")))
      << "Ctrl+Shift+L did not switch the look";
  auto center = parse_rgb(page_value("return getComputedStyle(document.querySelector('main.center')).backgroundColor;"));
  ASSERT_TRUE(center);
  EXPECT_EQ(center->r, dark_before ? 255 : 21);
  std::string switched = screen();
  double width = page_value("return window.innerWidth;").get<double>();
  // The center spans the window less the right pane; most of it shows the new colour.
  std::size_t center_area = std::size_t((width - 380 - 32) * (height - 60));
  EXPECT_GT(pixels_of(switched, *center), center_area / 2) << "the center is not drawn in the new look";
  EXPECT_LT(pixels_of(open, *center), center_area / 4);
}

}  // namespace
}  // namespace bm::app
