// The PRD page in the real desktop window under a private X display: the sidebar's PRD
// row opens it, the document is drawn, and keys typed on the X display edit it, saved
// into the repository's docs/prd file.
#include <cmath>
#include <gtest/gtest.h>

#include <chrono>

#include "git/git_fixture.h"
#include "mission/hub_context.h"
#include "road/desktop_program.h"
#include "road/window_test.h"
#include "support/files.h"
#include "system/paths.h"

namespace bm::app {
namespace {

using namespace std::chrono_literals;

// The code block's background in the document column.
constexpr int kCode[3] = {0x26, 0x30, 0x47};

std::size_t code_pixels(const std::string& rgb) {
  std::size_t count = 0;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 3; };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (near(rgb[i], kCode[0]) && near(rgb[i + 1], kCode[1]) && near(rgb[i + 2], kCode[2])) ++count;
  return count;
}

class PrdWindow : public road::WindowTest {
 protected:
  PrdWindow() : WindowTest("1600x1000x24", "bm-prd-window") {}
  void prepare() override {
    auto hub = mission::hub_for_project(system::data_dir(), repo.path());
    ASSERT_TRUE(hub) << hub.error();
    prd = repo.path() / "docs" / "prd" / "login.md";
    bm::testing::write_file(prd, "# Login\n\nSign in first.\n\n```\nmake\nmake test\nmake install\nmake clean\n```\n");
  }

  git::testing::Repo repo{"prd-shop"};
  std::filesystem::path prd;
};

TEST_F(PrdWindow, OpensFromTheSidebarDrawsThePrdAndSavesTypedKeys) {
  ASSERT_TRUE(page_until("return !!document.querySelector('.side-row.side-prd button');")) << program->output();
  std::size_t before = code_pixels(screen());
  ASSERT_TRUE(page_value("document.querySelector('.side-row.side-prd button').click(); return true;") == Json(true));
  ASSERT_TRUE(
      page_until("const c = document.querySelector('[data-testid=prd-body]'); "
                 "return !!c && c.textContent.includes('Sign in first.') && !!c.querySelector('pre');"))
      << page_value("const p = document.querySelector('[data-testid=prd-page]'); "
                    "return p ? p.textContent : document.body.textContent.slice(0, 400);")
             .dump();
  Json box = page_value(
      "const r = document.querySelector('[data-testid=prd-body] pre').getBoundingClientRect(); "
      "return [r.width, r.height];");
  ASSERT_TRUE(box.is_array());
  auto area = std::size_t(box[0].get<double>() * box[1].get<double>());
  ASSERT_GT(area, 5000u);
  // The code block is a filled box: most of its area is on screen in its colour.
  EXPECT_GT(code_pixels(screen()), before + area * 3 / 4) << "the PRD's code block is not on screen";

  ASSERT_TRUE(page_value("document.querySelector('[data-testid=prd-edit]').click(); return true;") == Json(true));
  ASSERT_TRUE(
      page_until("const t = document.querySelector('textarea.editor'); if (!t) return false; "
                 "t.focus(); t.setSelectionRange(t.value.length, t.value.length); return true;"));
  press("D o n e period");
  // Saved once every typed key has reached the editor.
  ASSERT_TRUE(page_until("const t = document.querySelector('textarea.editor'); "
                         "const s = document.querySelector('[data-testid=prd-save]'); "
                         "if (!t || !t.value.endsWith('Done.') || !s || s.disabled) return false; s.click(); return true;"));
  ASSERT_TRUE(road::poll_until(20s, [&] { return bm::testing::read_text(prd).ends_with("```\nDone."); }))
      << bm::testing::read_text(prd);
  ASSERT_TRUE(
      page_until("return !document.querySelector('textarea.editor') && "
                 "document.querySelector('[data-testid=prd-body]').textContent.includes('Done.');"));
  EXPECT_GT(code_pixels(screen()), before + area * 3 / 4) << "the saved PRD is not drawn again";
}

}  // namespace
}  // namespace bm::app
