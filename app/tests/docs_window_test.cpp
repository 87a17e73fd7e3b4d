// The Documents page in the real desktop window under a private X display: the page
// opens from the sidebar, draws the document, and keys typed on the X display edit and
// save it to the hub's file.
#include <cmath>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "git/git_fixture.h"
#include "mission/hub_context.h"
#include "mission/setup/onboarding.h"
#include "reliability/process.h"
#include "reliability/reporting.h"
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

// The code block's background in the document column.
constexpr int kCode[3] = {0x26, 0x30, 0x47};

std::size_t code_pixels(const std::string& rgb) {
  std::size_t count = 0;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 3; };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (near(rgb[i], kCode[0]) && near(rgb[i + 1], kCode[1]) && near(rgb[i + 2], kCode[2])) ++count;
  return count;
}

class DocsWindow : public road::WindowTest {
 protected:
  // Room for the whole window: the reading column is drawn at its full width.
  DocsWindow() : WindowTest("1600x1000x24", "bm-docs-window") {}
  void prepare() override {
    auto hub = mission::hub_for_project(system::data_dir(), repo.path());
    ASSERT_TRUE(hub) << hub.error();
    plan = hub->hub_folder / "docs" / "Plan.md";
    bm::testing::write_file(plan,
                            "# Plan\n\nShip the first cut.\n\n```\nmake\nmake test\nmake install\nmake clean\n```\n");
  }

  git::testing::Repo repo{"docs-shop"};
  std::filesystem::path plan;
};

TEST_F(DocsWindow, OpensFromTheSidebarDrawsTheDocumentAndSavesTypedKeys) {
  const std::string sidebar_button =
      "[...document.querySelectorAll('nav.sidebar-pages button')].find((b) => b.textContent === 'Documents')";
  ASSERT_TRUE(page_until("return !!" + sidebar_button + ";")) << program->output();
  std::size_t before = code_pixels(screen());
  ASSERT_TRUE(page_value(sidebar_button + ".click(); return true;") == Json(true));
  ASSERT_TRUE(
      page_until("const c = document.querySelector('.markdown.doc-column'); "
                 "return !!c && c.textContent.includes('Ship the first cut.') && !!c.querySelector('pre');"))
      << program->output();
  Json box = page_value(
      "const r = document.querySelector('.doc-column pre').getBoundingClientRect(); "
      "return [r.width, r.height];");
  ASSERT_TRUE(box.is_array());
  auto area = std::size_t(box[0].get<double>() * box[1].get<double>());
  ASSERT_GT(area, 5000u);
  std::size_t shown = code_pixels(screen());
  // The code block is a filled box: most of its area is on screen in its colour.
  EXPECT_GT(shown, before + area * 3 / 4) << "the document's code block is not on screen";
  EXPECT_EQ(page_value("return document.querySelectorAll('.doc-column h1').length;"), Json(0))
      << "the title heading repeats the name";

  // Keys on the X display: edit, type at the end, save with Control+S.
  ASSERT_TRUE(page_value("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Edit').click(); "
                         "return true;") == Json(true));
  ASSERT_TRUE(
      page_until("const t = document.querySelector('textarea.editor'); if (!t) return false; "
                 "t.focus(); t.setSelectionRange(t.value.length, t.value.length); return true;"));
  press("D o n e period");
  press("ctrl+s");
  ASSERT_TRUE(road::poll_until(20s, [&] { return bm::testing::read_text(plan).ends_with("```\nDone."); }))
      << bm::testing::read_text(plan);
  ASSERT_TRUE(
      page_until("return !document.querySelector('textarea.editor') && "
                 "document.querySelector('.doc-column').textContent.includes('Done.');"));
  EXPECT_GT(code_pixels(screen()), before + area * 3 / 4) << "the saved document is not drawn again";
}

}  // namespace
}  // namespace bm::app
