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
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {

using namespace std::chrono_literals;

struct Rgb {
  int r, g, b;
};

std::size_t pixels_of(const std::string& rgb, Rgb colour) {
  std::size_t count = 0;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 2; };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (near(rgb[i], colour.r) && near(rgb[i + 1], colour.g) && near(rgb[i + 2], colour.b)) ++count;
  return count;
}

// "rgb(242, 243, 245)" as the page's computed style gives it.
std::optional<Rgb> parse_rgb(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  Rgb c{};
  if (std::sscanf(value.get<std::string>().c_str(), "rgb(%d, %d, %d)", &c.r, &c.g, &c.b) != 3) return std::nullopt;
  return c;
}

class FrameWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    display.emplace("DISPLAY", x.display().c_str());
    // Consent was given before; an update restart keeps the alerts page from opening first.
    ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::ofstream(system::data_dir() / "restarting-for-update") << now.count() << "\n";
    // The user went through the first-run dialog and the tour before.
    auto onboarded = mission::complete_onboarding(system::data_dir(), {}, mission::onboarding_inputs());
    ASSERT_TRUE(onboarded) << onboarded.error();
    ASSERT_TRUE(mission::complete_tour(system::data_dir()));
    program.emplace(bm::testing::built_program("brindlemor"), work.path());
    auto connected = program->connect(60s);
    ASSERT_TRUE(connected) << connected.error() << program->output();
  }

  // Waits until the page script gives true.
  bool page_until(const std::string& script, std::chrono::seconds within = 30s) {
    return road::poll_until(within, [&] {
      auto value = program->page(script);
      return value && *value == Json(true);
    });
  }

  Json page_value(const std::string& script) {
    auto value = program->page(script);
    EXPECT_TRUE(value) << value.error();
    return value.value_or(Json());
  }

  // Keys pressed on the X display, as a keyboard would, into the focused window.
  void press(const std::string& keys) {
    reliability::ChildCommand focus;
    focus.program = "xdotool";
    focus.args = {"search", "--sync", "--onlyvisible", "--name", "Brindlemor", "windowfocus", "--sync",
                  "key", "--clearmodifiers", keys};
    auto done = reliability::wait_with_timeout(focus, 10s, false);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(done->success) << "xdotool: " << done->stderr_bytes;
  }

  std::string screen() {
    // The page has it in its document; give the compositor a moment to put it on screen.
    std::this_thread::sleep_for(400ms);
    auto shot = bm::testing::screenshot(x.display(), work.path() / "screen.rgb");
    EXPECT_TRUE(shot) << "no screenshot";
    return shot.value_or("");
  }

  bm::testing::ScopedEnv no_update{"BRINDLEMOR_NO_UPDATE", "1"};
  bm::testing::ScopedEnv no_bots{"BRINDLEMOR_NO_BOT_WATCH", "1"};
  bm::testing::XvfbDisplay x;
  std::optional<bm::testing::ScopedEnv> display;
  bm::testing::TempDir work{"bm-frame-window"};
  std::optional<road::DesktopProgram> program;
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
