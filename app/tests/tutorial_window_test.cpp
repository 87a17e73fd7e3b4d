// The quick guide in the real desktop window under a private X display: the alerts
// page's guide card is drawn above the page, and after "Got it" it is gone from the
// screen and stays gone when the page loads again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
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
namespace fs = std::filesystem;

using road::parse_rgb;
using road::pixels_of;

// The program handle, the display x, the work folder and page_until come from the base class; this
// fixture only fixes the screen at 640 by 480.
class TutorialWindow : public road::WindowTest {
 protected:
  TutorialWindow() : WindowTest("640x480x24", "bm-tutorial-window") {}
};

TEST_F(TutorialWindow, TheGuideCardShowsAndGoesAwayForGood) {
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program->output();
  // Dropping the stored tutorial record makes the page start as if no guide had ever been closed,
  // and the page key makes the reload land on alerts. Without the first, a record left by an
  // earlier run could hide the card.
  ASSERT_TRUE(program->reload("localStorage.removeItem('brindlemor.featureTutorials.v1'); localStorage.setItem('page', 'alerts');"));
  ASSERT_TRUE(page_until("const t = document.querySelector('[data-testid=\"feature-tutorial-title\"]');"
                         "return !!t && t.textContent === 'Give orders to the Zoderiz UD';"))
      << "the guide did not show\n" << program->output();

  // The colour to look for is read from the live page, so a change of theme does not break the
  // pixel count below.
  auto badge = parse_rgb(*program->page("return getComputedStyle(document.querySelector('.tutorial-badge')).backgroundColor;"));
  ASSERT_TRUE(badge);
  // The badge's box is clipped to the viewport before it is measured: left -10, right 90 and
  // height 20 give 90 * 20 = 1800. The outer Math.max keeps a box wholly outside at 0, where two
  // negative sides would otherwise multiply to a positive area.
  auto area = program->page(
      "const r = document.querySelector('.tutorial-badge').getBoundingClientRect();"
      "return Math.max(0, Math.min(r.right, innerWidth) - Math.max(r.left, 0)) * Math.max(0, Math.min(r.bottom, innerHeight) - Math.max(r.top, 0));");
  ASSERT_TRUE(area && area->is_number());
  // A tiny area would make the 40 percent threshold below so small that a few stray pixels could
  // pass it.
  ASSERT_GT(area->get<double>(), 200.0) << "the badge is not in view";
  auto shot = program->screen(x.display(), work.path() / "guide.rgb");
  ASSERT_TRUE(shot) << "no screenshot";
  // Only part of the box has to match, since whatever is drawn over the background has other
  // colours. A 24 by 24 badge has area 576, so more than 230 pixels must match.
  EXPECT_GT(pixels_of(*shot, *badge), std::size_t(area->get<double>() * 0.4)) << "the guide card is not on screen";

  ASSERT_TRUE(program->page("document.querySelector('[data-testid=\"feature-tutorial-close\"]').click(); return true;"));
  // Waiting for the slot to go makes sure the page has handled the click before the reload cuts it
  // off.
  ASSERT_TRUE(page_until("return !document.querySelector('[data-testid=\"feature-tutorial-slot\"]');"));
  // No script goes with this reload: the page must start from the storage that closing the guide
  // left behind.
  ASSERT_TRUE(program->reload());
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar') && document.readyState === 'complete';"));
  // The card's module loads with the page; once the same module has loaded here too (a
  // module is evaluated once, for every importer), the guide would be in the document.
  std::string card;
  // The part of the file name between the prefix and the extension is not known here, so the
  // folder is searched; card stays empty when nothing matches.
  for (const auto& entry : fs::directory_iterator(BM_WEB_ASSETS)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("FeatureTutorial-") && name.ends_with(".js")) card = name;
  }
  ASSERT_FALSE(card.empty()) << "no guide module in " << BM_WEB_ASSETS;
  // Two nested animation frames give the page a full frame after the import to render the card, so
  // its absence below is not just a matter of asking too early.
  auto loaded = program->page("await import('/assets/" + card +
                              "'); return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
  ASSERT_TRUE(loaded) << loaded.error();
  auto gone = program->page("return !document.querySelector('[data-testid=\"feature-tutorial-slot\"]');");
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, Json(true)) << "the closed guide came back after a reload";
  auto plain = program->screen(x.display(), work.path() / "plain.rgb");
  ASSERT_TRUE(plain);
  // This uses the badge colour and the threshold from before the reload. If other parts of the
  // page had that colour, the count would stay high and the first screenshot would have proved
  // nothing.
  EXPECT_LT(pixels_of(*plain, *badge), std::size_t(area->get<double>() * 0.4)) << "the colour is not the guide's own";
}


// The base class takes the screen size in its constructor, so a wider window needs a fixture of
// its own.
class PaneTutorialWindow : public road::WindowTest {
 protected:
  // Wide enough for the three columns, so the right pane is there.
  PaneTutorialWindow() : WindowTest("1400x900x24", "bm-pane-tutorial-window") {}
};

// The right pane's guide takes the screen once the user presses in the pane: the
// center's card goes, the pane's card is drawn inside the pane.
TEST_F(PaneTutorialWindow, ThePaneGuideShowsInThePaneOnceActedIn) {
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program->output();
  ASSERT_TRUE(program->reload("localStorage.removeItem('brindlemor.featureTutorials.v1'); localStorage.setItem('page', 'alerts');"));
  // The center guide must be up before the pane is pressed, or its absence later would not show
  // that it gave way.
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-testid=\"feature-tutorial-slot\"]')"
                         " && !!document.querySelector('[data-testid=\"right-pane\"] [role=tab][data-mode=files]');"))
      << "the center guide or the right pane did not show\n" << program->output();
  // Calling click() fires no pointer events, so the pointerdown is sent by hand; it bubbles so
  // that listeners on the elements around the tab get it too.
  ASSERT_TRUE(program->page("const tab = document.querySelector('[data-testid=\"right-pane\"] [role=tab][data-mode=files]');"
                           "tab.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); tab.click(); return true;"));
  // Both conditions sit in one script, so they must hold at the same moment: the pane's title is
  // there and the center's slot is gone.
  ASSERT_TRUE(page_until("const t = document.querySelector('[data-testid=\"right-pane\"] [data-testid=\"side-tutorial-title\"]');"
                         "return !!t && t.textContent === 'The Files tab'"
                         " && !document.querySelector('[data-testid=\"feature-tutorial-slot\"]');"))
      << program->page("return [...document.querySelectorAll('[data-testid$=\"tutorial-title\"]')].map((t) => t.dataset.testid + ': ' + t.textContent).join(' | ') + ' / slots ' + document.querySelectorAll('.tutorial-slot').length + ' / tabs ' + [...document.querySelectorAll('[data-testid=\"right-pane\"] [role=tab]')].map((t) => t.dataset.mode + '=' + t.getAttribute('aria-selected')).join(',');")->dump()
      << "the pane's guide did not take the turn\n" << program->output();

  auto badge = parse_rgb(*program->page("return getComputedStyle(document.querySelector('.tutorial-badge')).backgroundColor;"));
  ASSERT_TRUE(badge);
  // The badge's box, and whether it lies inside the pane.
  auto box = program->page(
      "const r = document.querySelector('.tutorial-badge').getBoundingClientRect();"
      "const p = document.querySelector('[data-testid=\"right-pane\"]').getBoundingClientRect();"
      "const inside = r.left >= p.left && r.right <= p.right && r.top >= p.top && r.bottom <= p.bottom;"
      "return inside ? r.width * r.height : -1;");
  ASSERT_TRUE(box && box->is_number());
  // A badge that sticks out of the pane was reported as -1 and fails here, as does one too small
  // to count pixels in.
  ASSERT_GT(box->get<double>(), 200.0) << "the badge is not inside the right pane";
  auto shot = program->screen(x.display(), work.path() / "pane-guide.rgb");
  ASSERT_TRUE(shot) << "no screenshot";
  EXPECT_GT(pixels_of(*shot, *badge), std::size_t(box->get<double>() * 0.4)) << "the pane's guide card is not on screen";

  ASSERT_TRUE(program->page("document.querySelector('[data-testid=\"side-tutorial-close\"]').click(); return true;"));
  ASSERT_TRUE(page_until("return !document.querySelector('[data-testid=\"side-tutorial-slot\"]');"));
  auto stored = program->page("return localStorage.getItem('brindlemor.featureTutorials.v1');");
  ASSERT_TRUE(stored);
  // Only the guide that was closed is recorded; the center's guide, which was merely displaced, is
  // not. The stored item is text, so it is compared with a JSON string and not with an array.
  EXPECT_EQ(*stored, Json("[\"rightFiles\"]"));
}

}  // namespace
}  // namespace bm::app
