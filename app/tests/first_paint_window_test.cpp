// What the page holds reaches the screen of the real window within a frame or two: for a
// returning user at the program's start, and after each change of the document.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "road/window_test.h"
#include "support/xvfb.h"

namespace bm::app {
namespace {
using namespace std::chrono_literals;
using road::parse_rgb;
using road::pixels_of;

class FirstPaintWindow : public road::WindowTest {
 protected:
  FirstPaintWindow() : WindowTest("640x480x24", "bm-first-paint") {}

  // Screenshots, one per page frame after the two the document needs to be drawn, until
  // one holds `wanted` or `frames` frames have passed; how many frames it took (-1: never).
  int frames_until_shown(road::Rgb colour, std::size_t wanted, int frames) {
    for (int frame = 0; frame <= frames; ++frame) {
      auto drawn = program->page(frame == 0 ? "return new Promise((done) => requestAnimationFrame(() => "
                                              "requestAnimationFrame(() => done(true))));"
                                            : "return new Promise((done) => requestAnimationFrame(() => done(true)));");
      if (!drawn) return -1;
      auto shot = bm::testing::screenshot(x.display(), work.path() / "frame.rgb");
      if (shot && pixels_of(*shot, colour) >= wanted) return frame;
    }
    return -1;
  }
};

TEST_F(FirstPaintWindow, TheStartPageAndEachChangeOfItAreOnTheScreenWithinTwoFrames) {
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program->output();
  auto side = parse_rgb(page_value("return getComputedStyle(document.querySelector('aside.sidebar')).backgroundColor;"));
  ASSERT_TRUE(side);
  auto area = page_value(
      "const r = document.querySelector('aside.sidebar').getBoundingClientRect(); return r.width * r.height;");
  ASSERT_TRUE(area.is_number());
  int shown = frames_until_shown(*side, std::size_t(area.get<double>() * 0.5), 2);
  EXPECT_GE(shown, 0) << "the sidebar the page holds is not on the screen two frames later";

  // A sheet over the whole page, in a colour of each change its own.
  for (road::Rgb colour : {road::Rgb{200, 30, 40}, road::Rgb{20, 180, 60}, road::Rgb{30, 60, 210}}) {
    ASSERT_TRUE(program->page(fmt::format(
        "let s = document.getElementById('paint-probe');"
        "if (!s) {{ s = document.createElement('div'); s.id = 'paint-probe';"
        " s.style.cssText = 'position:fixed;inset:0;z-index:2147483647'; document.body.append(s); }}"
        "s.style.background = 'rgb({}, {}, {})'; return true;",
        colour.r, colour.g, colour.b)));
    EXPECT_GE(frames_until_shown(colour, 640 * 400, 2), 0)
        << "a change of the page is not on the screen two frames later: rgb(" << colour.r << ", " << colour.g
        << ", " << colour.b << ")";
  }
}

// The program ended and started again on the data the first run left, as a user's restart:
// the window shows the page as soon as the page holds it, alone on the display.
TEST_F(FirstPaintWindow, ARestartOnTheDataOfTheRunBeforeShowsItsPageAtOnce) {
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program->output();
  program.reset();
  // A folder of its own: the first run's loopback file names a port that is gone.
  std::filesystem::create_directories(work.path() / "again");
  program.emplace(bm::testing::built_program("brindlemor"), work.path() / "again");
  auto connected = program->connect(60s);
  ASSERT_TRUE(connected) << connected.error() << program->output();
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program->output();
  auto side = parse_rgb(page_value("return getComputedStyle(document.querySelector('aside.sidebar')).backgroundColor;"));
  ASSERT_TRUE(side);
  auto area = page_value(
      "const r = document.querySelector('aside.sidebar').getBoundingClientRect(); return r.width * r.height;");
  ASSERT_TRUE(area.is_number());
  EXPECT_GE(frames_until_shown(*side, std::size_t(area.get<double>() * 0.5), 2), 0)
      << "the restarted window does not show the page it holds";
}

}  // namespace
}  // namespace bm::app
