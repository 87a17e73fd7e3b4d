// The autonomy panel in the real window under a private X display, in both looks: pausing,
// resuming and rolling a change back change the guard file and what the screen shows.
// The screenshots go to the build folder (window-review/autonomy-*.png) for a person to see.
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "system/autonomy_guard.h"
#include "system/paths.h"

namespace bm::app {
namespace {
namespace fs = std::filesystem;
// Drives the autonomy panel by clicking in the page, then compares three views of each step: the
// page's elements, the guard state read back from disk, and the pixels of a screenshot. The page
// supplies the expected colour and the box to look in, and pixels_in counts the matches in the raw
// RGB frame. Pausing, resuming and rolling back happen only in the light pass; the dark pass
// reloads and checks the state they left, so light has to come first.
constexpr int kWidth = 1280, kHeight = 800;

// How many pixels inside the box have the colour.
std::size_t pixels_in(const std::string& rgb, road::Box box, road::Rgb colour) {
  std::size_t count = 0;
  // The box is clipped to the screen, so one at y 780 with height 40 counts 20 rows, and one
  // wholly outside counts 0.
  for (int y = std::max(0, box.y); y < std::min(kHeight, box.y + box.height); ++y)
    for (int x = std::max(0, box.x); x < std::min(kWidth, box.x + box.width); ++x) {
      // Three bytes per pixel, row after row without padding: x 2, y 1 starts at byte (1280 + 2) *
      // 3 = 3846.
      std::size_t i = (std::size_t(y) * kWidth + std::size_t(x)) * 3;
      // A plain char may be signed, so without the cast a byte of 0xf0 could compare as -16
      // instead of 240.
      auto near = [](char a, int b) { return std::abs(int(static_cast<unsigned char>(a)) - b) <= 3; };
      if (near(rgb[i], colour.r) && near(rgb[i + 1], colour.g) && near(rgb[i + 2], colour.b)) ++count;
    }
  return count;
}

// Only a full frame of 1280 * 800 * 3 = 3072000 bytes is written, because the pixbuf reads that
// many whatever the string holds.
void keep_shot(const std::string& rgb, const std::string& name) {
  if (rgb.size() != std::size_t(kWidth) * kHeight * 3) return;
  fs::path file = fs::path(BM_BUILD_DIR) / "window-review" / fmt::format("autonomy-{}.png", name);
  fs::create_directories(file.parent_path());
  // The pixbuf borrows the bytes and has no destroy function, so `rgb` must outlive it; it is
  // released before returning.
  GdkPixbuf* image = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgb.data()), GDK_COLORSPACE_RGB, FALSE, 8,
                                              kWidth, kHeight, kWidth * 3, nullptr, nullptr);
  gdk_pixbuf_save(image, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
}

class AutonomyWindow : public road::WindowTest {
 protected:
  AutonomyWindow() : WindowTest(fmt::format("{}x{}x24", kWidth, kHeight), "bm-autonomy-window") {}
  void prepare() override {
    // The guard starts running with one change not yet rolled back, which the first wait and the
    // later click on c1's button depend on.
    bm::testing::write_file(
        system::guard_state_path(system::data_dir()),
        R"({"paused":false,"changes":[{"changeId":"c1","timestamp":820000000,"subsystem":"merge","action":"tune",)"
        R"("summary":"Wait less before merging","beforeState":{"wait":10},"afterState":{"wait":5},)"
        R"("isolated":false,"rolledBack":false}]})");
  }
  // Reads the file anew on each call; a failed read marks the test failed and yields a default
  // state, so the test carries on.
  system::PersistedGuardState guard() {
    auto state = system::read_guard_state(system::data_dir());
    EXPECT_TRUE(state) << state.error();
    return state.value_or(system::PersistedGuardState{});
  }
  // The colour a style property of the first element the selector finds computes to.
  road::Rgb colour_of(const std::string& selector, const std::string& property) {
    // The selector lands between single quotes in the script, so it must not contain any itself;
    // `property` is the script spelling, such as borderLeftColor.
    auto rgb = road::parse_rgb(
        page_value(fmt::format("return getComputedStyle(document.querySelector('{}')).{};", selector, property)));
    EXPECT_TRUE(rgb) << selector << " " << property;
    // No byte lies within 3 of -100, so this fallback matches no pixel.
    return rgb.value_or(road::Rgb{-100, -100, -100});
  }
  // The state box's coloured left edge is on the screen in `edge`, over most of its height.
  void edge_on_screen(const std::string& shot, road::Rgb edge) {
    road::Box box = box_of(".autonomy-state");
    ASSERT_GT(box.height, 10) << "the state box is not laid out";
    road::Box left{box.x, box.y, 4, box.height};
    // For a box 100 high the strip has 400 pixels, and more than 280 must match.
    EXPECT_GT(pixels_in(shot, left, edge), std::size_t(box.height * 4 * 0.7))
        << "the state box's edge is not drawn in rgb(" << edge.r << ", " << edge.g << ", " << edge.b << ")";
  }
  // The resume button is found by its English text, so the language is fixed.
  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
};

TEST_F(AutonomyWindow, PauseResumeAndRollBackShowOnScreenInBothLooks) {
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program->output();
  for (std::string look : {"light", "dark"}) {
    SCOPED_TRACE(look);
    ASSERT_TRUE(program->reload(
        fmt::format("localStorage.setItem('look', '{}'); localStorage.setItem('page', 'stats');", look)));
    // Waiting for the look as well as the box keeps colours from being read off the page of the
    // previous look.
    ASSERT_TRUE(page_until(fmt::format("return document.documentElement.getAttribute('data-look') === '{}' && "
                                       "!!document.querySelector('.autonomy-state');",
                                       look)))
        << program->output();
    const bool first = look == "light";
    if (first) {
      ASSERT_TRUE(page_until("return !!document.querySelector('.autonomy-running');"));
      // Taken from the page rather than written here, and kept to compare with the paused and
      // resumed screens.
      road::Rgb green = colour_of(".autonomy-state", "borderLeftColor");
      std::string running = screen();
      keep_shot(running, look + "-running");
      edge_on_screen(running, green);

      // The script reaches `return true` only if the click did not throw, as it would on a missing
      // button.
      ASSERT_TRUE(page_value("document.querySelector('.autonomy-pause button[type=submit]').click(); return true;") ==
                  Json(true));
      // guard() reads once without retrying, so the page's change is awaited first.
      ASSERT_TRUE(page_until("return !!document.querySelector('.autonomy-paused');"));
      EXPECT_TRUE(guard().paused);
      EXPECT_EQ(guard().pause_reason, "Paused by user from desktop app");
      road::Rgb red = colour_of(".autonomy-state", "borderLeftColor");
      std::string paused = screen();
      keep_shot(paused, look + "-paused");
      edge_on_screen(paused, red);
      road::Box box = box_of(".autonomy-state");
      // Less than one of the strip's four columns may still match, which also fails if both states
      // share a colour.
      EXPECT_LT(pixels_in(paused, {box.x, box.y, 4, box.height}, green), std::size_t(box.height))
          << "the running colour is still on the screen";

      ASSERT_TRUE(page_value("[...document.querySelectorAll('.autonomy-toggle')].find((b) => "
                             "b.textContent === 'Resume automation').click(); return true;") == Json(true));
      ASSERT_TRUE(page_until("return !!document.querySelector('.autonomy-running');"));
      EXPECT_FALSE(guard().paused);
      edge_on_screen(screen(), green);

      ASSERT_TRUE(page_value("document.querySelector('[data-change=\"c1\"] button').click(); return true;") ==
                  Json(true));
      ASSERT_TRUE(page_until("return !!document.querySelector('[data-change=\"c1\"] .autonomy-rolled');"));
      // The rolled-back change stays in the list, marked; the size is asserted first because the
      // next lines index it.
      ASSERT_EQ(guard().changes.size(), 1u);
      EXPECT_TRUE(guard().changes[0].rolled_back);
      EXPECT_TRUE(guard().changes[0].rolled_back_at);
    }
    // The state box at the top of the page, in this look's colour for a running guard.
    std::string top = screen();
    keep_shot(top, look + "-top");
    edge_on_screen(top, colour_of(".autonomy-state.autonomy-running", "borderLeftColor"));
    // The rolled-back mark: its chip colour covers most of its box on the screen.
    ASSERT_TRUE(page_value("document.querySelector('[data-change=\"c1\"]').scrollIntoView(); return true;") == Json(true));
    road::Rgb chip = colour_of(".autonomy-rolled", "backgroundColor");
    std::string rolled = screen();
    keep_shot(rolled, look + "-rolled-back");
    road::Box mark = box_of(".autonomy-rolled");
    ASSERT_GT(mark.width * mark.height, 100) << "the mark is not laid out";
    // Half is enough, as the mark's text covers some of the chip: an 80 by 20 mark needs more than
    // 800 pixels.
    EXPECT_GT(pixels_in(rolled, mark, chip), std::size_t(mark.width * mark.height / 2))
        << "the rolled-back mark is not on the screen";
    EXPECT_EQ(page_value("return document.querySelector('[data-change=\"c1\"] button') === null;"), Json(true));
  }
}

}  // namespace
}  // namespace bm::app
