// The template sheet in the real desktop window under a private X display: the pointer
// opens it from the project menu, the screenshot shows the sheet drawn over the window
// with the curated template's preview, and applying it writes the template into the hub.
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "../../core/tests/git/git_fixture.h"
#include "mission/hub_context.h"
#include "reliability/process.h"
#include "road/desktop_program.h"
#include "road/window_test.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whole pixels measured from the top left of the page. The same numbers serve as pointer positions
// inside the window and as indexes into the screenshot, so the tests need the page to begin at the
// screen's corner with one page pixel for each screen pixel.
struct Rect {
  int left, top, width, height;
};

class TemplateWindow : public road::WindowTest {
 protected:
  // The screenshot arithmetic does not repeat this size: it takes the width and height from the
  // page.
  TemplateWindow() : WindowTest("1024x768x24", "bm-template-window") {}
  void prepare() override {
    // Registers the repository as a project, which gives it the hub folder that the test later
    // searches for the template's files.
    auto made = mission::hub_for_project(system::data_dir(), repo.path());
    ASSERT_TRUE(made) << made.error();
    hub = made->hub_folder;
  }
  // Gives nullopt both when the page call fails and when no element matches, as the script then
  // returns null and not an array. Dumping the selector as JSON makes it a quoted script string,
  // so the quotes inside [aria-label="..."] arrive escaped and do not end the string early.
  std::optional<Rect> rect_of(const std::string& selector) {
    auto value = program->page(
        fmt::format("const e = document.querySelector({}); if (!e) return null; const r = e.getBoundingClientRect();"
                    "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];",
                    Json(selector).dump()));
    if (!value || !value->is_array()) return std::nullopt;
    return Rect{(*value)[0].get<int>(), (*value)[1].get<int>(), (*value)[2].get<int>(), (*value)[3].get<int>()};
  }
  // Runs one xdotool chain: search waits for a visible window of that name, %1 stands for the
  // first one found, and x and y count from that window's corner. A failed ASSERT here leaves only
  // this helper; the test that called it goes on to its next line.
  void pointer(int x, int y, bool click) {
    reliability::ChildCommand xdo;
    xdo.program = "xdotool";
    xdo.args = {"search",   "--sync", "--onlyvisible", "--name",          "Brindlemor",     "mousemove",
                "--window", "%1",     "--sync",        std::to_string(x), std::to_string(y)};
    // The click joins the same chain after the synchronous move, so button 1 goes down only once
    // the pointer has arrived.
    if (click) xdo.args.insert(xdo.args.end(), {"click", "1"});
    // The limit also ends the two --sync waits, which could otherwise last for ever when the
    // window never shows.
    auto done = reliability::wait_with_timeout(xdo, 10s, false);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(done->success) << "xdotool: " << done->stderr_bytes;
  }
  // Clicks the middle of the element: left 100 and width 50 give x = 125. The position is read
  // once, without waiting, so a caller first waits until the element is on the page.
  void click_on(const std::string& selector) {
    auto at = rect_of(selector);
    ASSERT_TRUE(at) << selector << " is not on the page";
    pointer(at->left + at->width / 2, at->top + at->height / 2, true);
  }

  // The tests find the menu button by its English label and compare English texts, so the language
  // must not depend on the machine.
  bm::testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  git::testing::Repo repo{"template-shop"};
  fs::path hub;
};

// Pixels of the screen inside the rectangle that have the colour, within 2 per channel.
std::size_t colour_in(const std::string& rgb, int screen_width, Rect r, const Json& colour) {
  int red = 0, green = 0, blue = 0;
  // A colour in another form, such as "rgba(0, 0, 0, 0)", does not match the pattern and counts no
  // pixels, so a check for a minimum count fails instead of passing by chance.
  if (!colour.is_string() ||
      std::sscanf(colour.get<std::string>().c_str(), "rgb(%d, %d, %d)", &red, &green, &blue) != 3)
    return 0;
  std::size_t count = 0;
  // Taking the byte as unsigned char matters where char is signed: the byte 0xF0 must compare as
  // 240, not as -16.
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 2; };
  for (int y = r.top; y < r.top + r.height; ++y)
    for (int x = r.left; x < r.left + r.width; ++x) {
      // The screenshot holds rows from the top with three bytes a pixel. On a screen 1024 wide, x
      // = 10 and y = 2 give (2 * 1024 + 10) * 3 = 6174. The check below skips pixels past the end
      // of the buffer.
      std::size_t i = (std::size_t(y) * screen_width + x) * 3;
      if (i + 2 < rgb.size() && near(rgb[i], red) && near(rgb[i + 1], green) && near(rgb[i + 2], blue)) ++count;
    }
  return count;
}

// The mean of all channels of the screen's pixels inside the rectangle.
double brightness(const std::string& rgb, int screen_width, Rect r) {
  double sum = 0;
  std::size_t n = 0;
  for (int y = r.top; y < r.top + r.height; ++y)
    for (int x = r.left; x < r.left + r.width; ++x) {
      std::size_t i = (std::size_t(y) * screen_width + x) * 3;
      // A skipped pixel is not counted in n either, so it does not pull the mean down.
      if (i + 2 >= rgb.size()) continue;
      sum += static_cast<unsigned char>(rgb[i]) + static_cast<unsigned char>(rgb[i + 1]) +
             static_cast<unsigned char>(rgb[i + 2]);
      n += 3;
    }
  // n counts channels, not pixels, which keeps the mean between 0 and 255. A rectangle without
  // pixels gives 0.
  return n ? sum / double(n) : 0;
}

TEST_F(TemplateWindow, ThePointerOpensTheSheetFromTheMenuAndAppliesTheCuratedTemplate) {
  const std::string more = "[aria-label=\"Manage template-shop\"]";
  ASSERT_TRUE(page_until(fmt::format("return !!document.querySelector({});", Json(more).dump()), 60s))
      << program->output();
  // The picture for comparison must be taken before the menu or the sheet covers anything.
  std::string closed = screen();
  auto head = rect_of(".side-head");
  ASSERT_TRUE(head);
  pointer(head->left + 20, head->top + head->height / 2, false);
  click_on(more);
  // The menu appears some time after the click, and click_on does not wait, so each step of the
  // way is awaited before it is clicked.
  ASSERT_TRUE(page_until("return !!document.querySelector('.project-menu [data-opens=template]');"))
      << "the menu has no System Template entry";
  click_on(".project-menu [data-opens=template]");
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-submenu=template] [role=menuitem]');"));
  // The second entry applies; the first exports.
  click_on("[data-submenu=template] [role=menuitem]:nth-child(2)");
  ASSERT_TRUE(
      page_until("const p = document.querySelector('.template-preview h3'); return !!p && p.textContent === 'Solo "
                 "Builder System';",
                 30s))
      << "the sheet did not preview the first curated template";

  auto sheet = rect_of(".template-sheet");
  ASSERT_TRUE(sheet);
  // The computed style gives the colour as numbers in the rgb(...) form that colour_in reads,
  // whatever form the style sheet uses.
  Json colour = *program->page("return getComputedStyle(document.querySelector('.template-sheet')).backgroundColor;");
  int width = program->page("return screen.width;")->get<int>();
  // Proves the layout that the pixel indexes assume: width times height times three bytes, with no
  // header or row padding. A 1024 by 768 screen gives 2359296 bytes.
  ASSERT_EQ(std::size_t(width) * program->page("return screen.height;")->get<int>() * 3, closed.size());
  std::string shot = screen();
  // The sheet is drawn in its own colour, and the window around it is dimmed by the
  // backdrop: a band left of the sheet is darker than it was before the sheet opened.
  auto area = std::size_t(sheet->width * sheet->height);
  // Text, preview and buttons cover part of the sheet, so a third of its area in the plain
  // background colour is enough.
  EXPECT_GT(colour_in(shot, width, *sheet, colour), area / 3) << colour.dump();
  // Leaves room for the band, which starts 30 pixels left of the sheet and ends 10 pixels short of
  // it. With the sheet at 41 the band runs from 11 to 31.
  ASSERT_GT(sheet->left, 40);
  Rect band{sheet->left - 30, sheet->top, 20, sheet->height};
  // The band must lose more than 15 percent of its brightness: a mean of 200 before has to fall
  // below 170.
  EXPECT_LT(brightness(shot, width, band), brightness(closed, width, band) * 0.85);

  click_on(".template-primary");
  // The click returns before the template is written, so the file is polled for. The notice is
  // awaited next, before the other files are read, because this poll watches reviewer.json alone.
  ASSERT_TRUE(road::poll_until(30s, [&] { return fs::exists(hub / "bots" / "reviewer.json"); }))
      << "the template did not reach the hub";
  ASSERT_TRUE(
      page_until("const s = document.querySelector('.template-notice'); "
                 "return !!s && s.textContent === \"Applied template 'Solo Builder System'.\";"));
  EXPECT_EQ(bm::testing::read_text(hub / "boost"), "2\n");
  EXPECT_TRUE(fs::exists(hub / "docs" / "Ops Playbook.md"));
}

// Follows one project through both exports: the share code shown in the sheet, then the library
// file, where the project's own path must have been replaced.
TEST_F(TemplateWindow, ThePointerExportsTheProjectAsAShareCodeAndALibraryEntry) {
  const std::string more = "[aria-label=\"Manage template-shop\"]";
  ASSERT_TRUE(page_until(fmt::format("return !!document.querySelector({});", Json(more).dump()), 60s))
      << program->output();
  // Written before the sheet opens, so that the inspection counts it as the one instruction file.
  // Its absolute path is what the saved entry must not contain.
  repo.write("CLAUDE.md", "Work in " + repo.path().string() + "\n");
  auto head = rect_of(".side-head");
  ASSERT_TRUE(head);
  pointer(head->left + 20, head->top + head->height / 2, false);
  click_on(more);
  ASSERT_TRUE(page_until("return !!document.querySelector('.project-menu [data-opens=template]');"));
  click_on(".project-menu [data-opens=template]");
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-submenu=template] [role=menuitem]');"));
  EXPECT_EQ(*program->page("return document.querySelector('[data-submenu=template] [role=menuitem]').textContent;"),
            "Export system template…");
  click_on("[data-submenu=template] [role=menuitem]:nth-child(1)");
  // The inspection fills the counts: one instruction file at the top of the project.
  ASSERT_TRUE(page_until(
      "const l = [...document.querySelectorAll('.template-export .template-modules label')]"
      ".find((x) => x.textContent.startsWith('Instructions')); "
      "return !!l && l.querySelector('.template-count').textContent === '1';",
      30s))
      << "the export side did not show the project's counts";
  EXPECT_EQ(*program->page("return document.querySelector('.template-export .template-field input').value;"),
            "template-shop System");

  // Taken with the sheet already open, so that the difference from the later picture comes from
  // the copy and not from the sheet itself.
  std::string before = screen();
  click_on(".template-primary");
  ASSERT_TRUE(page_until(
      "const s = document.querySelector('.template-notice'); return !!s && s.textContent === 'Share code copied.';",
      30s));
  Json code = *program->page("return document.querySelector('.template-share-code').value;");
  ASSERT_TRUE(code.is_string());
  EXPECT_TRUE(code.get<std::string>().starts_with("brindlemor-tpl:v2:")) << code.dump();
  // The code is drawn in its own box inside the sheet, in the text colour, where the
  // screen before the copy showed none of it.
  auto box = rect_of(".template-share-code");
  ASSERT_TRUE(box);
  Json ink = *program->page("return getComputedStyle(document.querySelector('.template-share-code')).color;");
  int width = program->page("return screen.width;")->get<int>();
  std::string shot = screen();
  ASSERT_EQ(shot.size(), before.size());
  // Two pixels less on each side keep the box's edge out of the counts: a box of 200 by 60 leaves
  // 196 by 56.
  Rect inside{box->left + 2, box->top + 2, box->width - 4, box->height - 4};
  const std::size_t inked = colour_in(shot, width, inside, ink);
  // Letters cover little of a box, and their smoothed edges miss the exact colour. For 196 by 56,
  // which is 10976 pixels, more than 27 must match.
  EXPECT_GT(inked, std::size_t(inside.width * inside.height) / 400) << ink.dump();
  // Some pixels may have had the text colour before, but fewer than a quarter as many: with 200
  // inked now, at most 49 then.
  EXPECT_LT(colour_in(before, width, inside, ink) * 4, inked) << "the box was not drawn by the copy";
  // Counts pixels that differ by more than 30 in at least one channel, which does not depend on
  // the ink colour. The break keeps a pixel that changed in several channels from being counted
  // more than once.
  std::size_t changed = 0;
  for (int y = inside.top; y < inside.top + inside.height; ++y)
    for (int x = inside.left; x < inside.left + inside.width; ++x) {
      std::size_t i = (std::size_t(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(static_cast<unsigned char>(shot[i + c])) - int(static_cast<unsigned char>(before[i + c]))) > 30) {
          ++changed;
          break;
        }
    }
  // More than one pixel in fifty must have changed: over 219 of 10976.
  EXPECT_GT(changed, std::size_t(inside.width * inside.height) / 50);

  // A CSS selector cannot match a button by its text, so the script finds it and marks it with an
  // attribute that click_on can select. Returning false while the button is absent makes
  // page_until try again.
  ASSERT_TRUE(page_until(
      "const b = [...document.querySelectorAll('.template-foot button')].find((x) => x.textContent === 'Save to "
      "library'); if (!b) return false; b.setAttribute('data-probe', 'save'); return true;"));
  click_on(".template-foot [data-probe=save]");
  // The file name comes from the suggested title "template-shop System", in lower case and with a
  // hyphen for the space.
  const fs::path saved = system::data_dir() / "templates" / "template-shop-system.brindlemor";
  ASSERT_TRUE(road::poll_until(30s, [&] { return fs::exists(saved); })) << "the library entry was not written";
  const std::string text = bm::testing::read_text(saved);
  // The placeholder stands where the project's path was, and the next check makes sure the path is
  // left nowhere else in the entry.
  EXPECT_NE(text.find("Work in {{PROJECT_ROOT}}"), std::string::npos);
  EXPECT_EQ(text.find(repo.path().string()), std::string::npos);
}

}  // namespace
}  // namespace bm::app
