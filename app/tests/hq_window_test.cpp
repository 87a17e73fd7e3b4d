// The headquarters screen in the real desktop window under a private X display: the
// Zoderiz UD's chat shows the stored orders and the overview, and the screenshot shows
// the user's own orders in their bubbles.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "road/desktop_program.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {
using namespace std::chrono_literals;

using road::parse_rgb;
using road::pixels_of;

class HqWindow : public road::WindowTest {
 protected:
  // The depth of 24 and the small screen size are passed on to the shared window fixture; the
  // screen's height limits how many of the twelve orders can be in view at once.
  HqWindow() : WindowTest("640x480x24", "bm-hq-window") {}
  void prepare() override {
    const auto data = system::data_dir();
    Json orders = Json::array();
    // The file lists the orders newest first, 12 down to 1, while the chat is expected to read
    // oldest first. The checks on the first and last order therefore also prove that the page
    // turns the list round.
    for (int id = 12; id >= 1; --id)
      orders.push_back({{"id", id},
                        {"at", 1766000000000 + id},
                        {"text", "Order number " + std::to_string(id) + " for the whole team"},
                        {"kind", "reply"},
                        {"line", "Done"},
                        {"reply", "Done, order " + std::to_string(id) + " is carried out."}});
    bm::testing::write_file(data / "hqs" / ".orders.json", orders.dump());
    // The overview beside the chat must show this hub's name; the text "Storefront" occurs in no
    // order, so finding it cannot be owed to the chat.
    bm::testing::write_file(data / "hqs" / "1.json", R"({"id":"1","name":"Storefront","purpose":"Sell","created":1})");
  }
};

TEST_F(HqWindow, TheChatAndTheOverviewShowOnScreen) {
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program->output();
  // Taken before the reload, as a baseline for the last check: the bubbles' colour must not
  // already fill the window by itself.
  auto before = program->screen(x.display(), work.path() / "before.rgb");
  ASSERT_TRUE(before) << "no screenshot";
  ASSERT_TRUE(program->reload("localStorage.setItem('page', 'alerts');"));
  // The reload builds the page anew, so the queries below wait here until all twelve orders are in
  // the document.
  ASSERT_TRUE(page_until("return document.querySelectorAll('.hq-log [data-order]').length === 12;"))
      << "the chat did not show the stored orders\n" << program->output();
  auto shown = program->page(
      "return [...document.querySelectorAll('.hq-log [data-order]')].map((o) => Number(o.dataset.order));");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->front(), 1);
  EXPECT_EQ(shown->back(), 12);
  auto side = program->page("return document.querySelector('.hq-side').textContent;");
  ASSERT_TRUE(side && side->is_string());
  EXPECT_NE(side->get<std::string>().find("Storefront"), std::string::npos) << side->dump();

  // The user's bubbles in view: their colour covers most of their area (the letters aside).
  auto blue = parse_rgb(*program->page("return getComputedStyle(document.querySelector('.hq-said')).backgroundColor;"));
  ASSERT_TRUE(blue);
  // Sums only bubbles that lie wholly inside the viewport. One cut off by an edge adds nothing,
  // although its visible part can still add pixels to the screenshot.
  auto area = program->page(
      "return [...document.querySelectorAll('.hq-said')].map((b) => b.getBoundingClientRect())"
      ".filter((r) => r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth)"
      ".reduce((sum, r) => sum + r.width * r.height, 0);");
  ASSERT_TRUE(area && area->is_number());
  // Without this floor an area of 0 would make the check below pass on a single matching pixel.
  ASSERT_GT(area->get<double>(), 1500.0)
      << "too few orders in view: "
      << program->page("return [innerWidth, innerHeight, ...[...document.querySelectorAll('.hq-said')].slice(-3)"
                      ".map((b) => JSON.stringify(b.getBoundingClientRect()))];")
             ->dump();
  auto shot = program->screen(x.display(), work.path() / "screen.rgb");
  ASSERT_TRUE(shot) << "no screenshot";
  // An area of 2000, for example, asks for more than 1000 pixels in the bubbles' colour.
  EXPECT_GT(pixels_of(*shot, *blue), std::size_t(area->get<double>() * 0.5)) << "the orders are not on screen";
  EXPECT_LT(pixels_of(*before, *blue), std::size_t(area->get<double>() * 0.5)) << "the colour is not the bubbles' own";
}

}  // namespace
}  // namespace bm::app
