// Every page the window offers, in both looks, in the real window: each screenshot is not
// blank and its main area has text drawn on it (not one colour). One sheet of all of them
// is written to the build folder (window-review/pages.png) for a person to look at.
#include <cairo.h>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "git/git_fixture.h"
#include "hub/issue_store.h"
#include "mission/hub_context.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "system/paths.h"

namespace bm::app {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kWidth = 1280, kHeight = 800;
// A thumbnail is a quarter of the window each way, 1280 / 4 = 320 and 800 / 4 = 200, so the
// picture keeps its proportions.
constexpr int kThumbWidth = 320, kThumbHeight = 200, kLabel = 18, kColumns = 4;

// The pages this build offers, as the front end lists them.
std::vector<std::string> built_pages() {
  // Without the variable the list is looked for under the current folder.
  const char* source = std::getenv("BM_SOURCE_DIR");
  std::string text = bm::testing::read_text(fs::path(source ? source : ".") / "web/src/shell/pages.ts");
  std::smatch list;
  std::vector<std::string> pages;
  // The match skips a type annotation up to the equals sign and captures what stands between the
  // brackets. If nothing matches, the empty result is caught by the size check in the test.
  if (!std::regex_search(text, list, std::regex(R"(BUILT_PAGES[^=]*=\s*\[([^\]]*)\])"))) return pages;
  // A named copy is needed because the iterator below keeps pointing into this string.
  std::string names = list[1].str();
  std::regex name(R"xx("([A-Za-z]+)")xx");
  for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it) pages.push_back((*it)[1]);
  return pages;
}

// The pixels are packed RGB, kWidth * kHeight * 3 bytes with no padding between rows; both the
// pixel count and the sheet rely on that.
struct Shot {
  std::string label;
  std::string rgb;
};

// How many pixels of the box differ from its most common colour.
std::size_t pixels_off_the_main_colour(const std::string& rgb, road::Box box) {
  std::map<std::uint32_t, std::size_t> counts;
  std::size_t all = 0;
  // The box is cut to the screen, so a main area reaching past an edge does not read outside the
  // buffer. A box wholly outside gives 0, as nothing is counted.
  for (int y = std::max(0, box.y); y < std::min(kHeight, box.y + box.height); ++y)
    for (int x = std::max(0, box.x); x < std::min(kWidth, box.x + box.width); ++x) {
      std::size_t i = (std::size_t(y) * kWidth + std::size_t(x)) * 3;
      // A plain char may be signed, and a byte such as 0xFF would then spread ones over the other
      // channels; hence the casts before shifting.
      auto c = std::uint32_t(static_cast<unsigned char>(rgb[i])) << 16 |
               std::uint32_t(static_cast<unsigned char>(rgb[i + 1])) << 8 | static_cast<unsigned char>(rgb[i + 2]);
      ++counts[c];
      ++all;
    }
  std::size_t most = 0;
  for (const auto& [colour, n] : counts) most = std::max(most, n);
  return all - most;
}

// All shots on one sheet, a quarter of their size, each under its label.
bool write_review_sheet(const std::vector<Shot>& shots, const fs::path& file) {
  // Rounds up: 5 shots need (5 + 3) / 4 = 2 rows. With no shots this is 0, and the surface below
  // still gets the height of one row.
  int rows = int((shots.size() + kColumns - 1) / kColumns);
  int cell_height = kThumbHeight + kLabel;
  cairo_surface_t* sheet =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kColumns * kThumbWidth, std::max(1, rows) * cell_height);
  cairo_t* cr = cairo_create(sheet);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  cairo_paint(cr);
  for (std::size_t n = 0; n < shots.size(); ++n) {
    // Cells fill from left to right, then down: shot 5 stands in column 1 of row 1, at x = 320 and
    // y = 218.
    double x = double(int(n) % kColumns * kThumbWidth), y = double(int(n) / kColumns * cell_height);
    // The pixbuf borrows the shot's bytes and has no function to free them, so the shot must
    // outlive it. The scaled thumbnail owns its own pixels.
    GdkPixbuf* full = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(shots[n].rgb.data()), GDK_COLORSPACE_RGB,
                                               FALSE, 8, kWidth, kHeight, kWidth * 3, nullptr, nullptr);
    GdkPixbuf* thumb = gdk_pixbuf_scale_simple(full, kThumbWidth, kThumbHeight, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    // Cairo's image rows are 32-bit pixels: copy the thumbnail in by hand.
    cairo_surface_flush(sheet);
    unsigned char* to = cairo_image_surface_get_data(sheet);
    int stride = cairo_image_surface_get_stride(sheet);
    const guchar* from = gdk_pixbuf_get_pixels(thumb);
    int from_stride = gdk_pixbuf_get_rowstride(thumb);
    for (int ty = 0; ty < kThumbHeight; ++ty)
      for (int tx = 0; tx < kThumbWidth; ++tx) {
        const guchar* p = from + ty * from_stride + tx * 3;
        // The stride counts bytes, so the row is found before the cast to 32-bit pixels and the
        // column is added after it. The thumbnail starts kLabel rows down, below its label.
        auto* q = reinterpret_cast<std::uint32_t*>(to + (int(y) + kLabel + ty) * stride) + int(x) + tx;
        *q = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
      }
    // Cairo has to be told that the pixels were changed behind its back before it draws the label
    // on the same surface.
    cairo_surface_mark_dirty(sheet);
    g_object_unref(thumb);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, x + 4, y + 13);
    cairo_show_text(cr, shots[n].label.c_str());
  }
  cairo_destroy(cr);
  fs::create_directories(file.parent_path());
  bool written = cairo_surface_write_to_png(sheet, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(sheet);
  return written;
}

class PagesReview : public road::WindowTest {
 protected:
  PagesReview() : WindowTest(fmt::format("{}x{}x24", kWidth, kHeight), "bm-pages-review") {}
  // A project with an issue, so the pages have something of the user's to show.
  void prepare() override {
    auto hub = mission::hub_for_project(system::data_dir(), repo.path());
    ASSERT_TRUE(hub) << hub.error();
    auto made = hub::create_issue(hub->hub_folder, "Receipts are not mailed", "Customers get no receipt.", "Me");
    ASSERT_TRUE(made) << made.error();
  }
  git::testing::Repo repo{"checkout-shop"};
  // The window's language is fixed, so the pages and the sheet do not depend on the machine's own
  // language.
  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
};

TEST_F(PagesReview, EveryPageInBothLooksIsDrawnWithText) {
  std::vector<std::string> pages = built_pages();
  // With an empty list the loops below would run no checks at all and the test would pass.
  ASSERT_GE(pages.size(), 10u) << "the page list was not read";
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program->output();
  std::vector<Shot> shots;
  for (std::string look : {"light", "dark"})
    for (const auto& page : pages) {
      SCOPED_TRACE(page + " in the " + look + " look");
      ASSERT_TRUE(program->reload(fmt::format("localStorage.setItem('look', '{}'); localStorage.setItem('page', '{}');",
                                              look, page)));
      // Waits for the asked look, for something drawn in the main area and for the end of loading.
      // A picture taken earlier could show the look before it or a half-filled page.
      ASSERT_TRUE(page_until(fmt::format("return document.documentElement.getAttribute('data-look') === '{}' && "
                                         "!!document.querySelector('main.center [data-testid]') && "
                                         "!document.querySelector('[aria-busy=\"true\"]');",
                                         look)))
          << "the page did not open";
      // The window may show another page than the one asked for. That does not fail the test, but
      // the label on the sheet says so.
      std::string shown = page_value("const p = document.querySelector('[data-testid=\"center-page\"]');"
                                     "return p ? p.dataset.page || '' : '';")
                              .get<std::string>();
      road::Box center = box_of("main.center");
      std::string rgb = screen();
      ASSERT_EQ(rgb.size(), std::size_t(kWidth) * kHeight * 3);
      // At least 2 percent of the screen must differ from its main colour: 1280 * 800 / 50 = 20480
      // pixels.
      std::size_t screen_off = pixels_off_the_main_colour(rgb, {0, 0, kWidth, kHeight});
      EXPECT_GT(screen_off, std::size_t(kWidth * kHeight / 50)) << "the screen is blank";
      // Text covers few pixels, so the bar is lower here, one in 500: a main area of 1000 by 700
      // needs more than 1400.
      std::size_t center_off = pixels_off_the_main_colour(rgb, center);
      EXPECT_GT(center_off, std::size_t(center.width * center.height / 500))
          << "the main area is one colour: no text drawn in it";
      // The pixels are moved away here, so both counts have to be taken before this line.
      shots.push_back({fmt::format("{} ({}){}", page, look, shown == page || shown.empty() ? "" : " shows " + shown),
                       std::move(rgb)});
    }
  fs::path sheet = fs::path(BM_BUILD_DIR) / "window-review" / "pages.png";
  ASSERT_TRUE(write_review_sheet(shots, sheet));
  std::cout << "review sheet: " << sheet.string() << "\n";
}

}  // namespace
}  // namespace bm::app
