// A reference in a document, followed in the real desktop window under a private X
// display: the key pressed on the display opens the referred document, which the
// screenshot shows.
#include <gtest/gtest.h>

#include "git/git_fixture.h"
#include "mission/hub_context.h"
#include "road/window_test.h"
#include "support/files.h"
#include "system/paths.h"

namespace bm::app {
namespace {

// The code block's background in the document column.
constexpr road::Rgb kCode{0x26, 0x30, 0x47};

class ReferenceWindow : public road::WindowTest {
 protected:
  ReferenceWindow() : WindowTest("1600x1000x24", "bm-reference-window") {}
  void prepare() override {
    auto hub = mission::hub_for_project(system::data_dir(), repo.path());
    ASSERT_TRUE(hub) << hub.error();
    auto docs = hub->hub_folder / "docs";
    bm::testing::write_file(docs / "Links.md", "# Links\n\nThe steps are in [[Plan]].\n");
    bm::testing::write_file(docs / "Plan.md",
                            "# Plan\n\nShip the first cut.\n\n```\nmake\nmake test\nmake install\nmake clean\n```\n");
  }

  git::testing::Repo repo{"refs-shop"};
};

TEST_F(ReferenceWindow, AReferenceInADocumentOpensTheDocumentItNames) {
  // The document's row in the sidebar opens it as a tab of that one document.
  const std::string row =
      "[...document.querySelectorAll('aside.sidebar button')].find((b) => b.textContent.trim() === 'Links')";
  ASSERT_TRUE(page_until("const b = " + row + "; if (!b) return false; b.click(); return true;")) << program->output();
  ASSERT_TRUE(page_until("return localStorage.getItem('target') === 'Links' && "
                         "!!document.querySelector('.doc-column .md-ref[data-ref-kind=\"doc\"]');"))
      << program->output();
  std::size_t before = road::pixels_of(screen(), kCode, 3);

  // The reference is followed from the keyboard of the X display.
  ASSERT_TRUE(page_value("document.querySelector('.doc-column .md-ref[data-ref-kind=\"doc\"]').focus(); "
                         "return document.activeElement.dataset.refId;") == Json("Plan"));
  press("Return");
  ASSERT_TRUE(page_until("const c = document.querySelector('.markdown.doc-column'); "
                         "return localStorage.getItem('target') === 'Plan' && !!c && "
                         "c.textContent.includes('Ship the first cut.') && !!c.querySelector('pre');"))
      << page_value("return [localStorage.getItem('target'), document.querySelector('.center-page')?.textContent];").dump();
  Json box = page_value(
      "const r = document.querySelector('.doc-column pre').getBoundingClientRect(); return [r.width, r.height];");
  ASSERT_TRUE(box.is_array());
  auto area = std::size_t(box[0].get<double>() * box[1].get<double>());
  ASSERT_GT(area, 5000u);
  // The document the reference named is on screen: its code block is a filled box.
  EXPECT_GT(road::pixels_of(screen(), kCode, 3), before + area * 3 / 4) << "the referred document is not on screen";
}

}  // namespace
}  // namespace bm::app
