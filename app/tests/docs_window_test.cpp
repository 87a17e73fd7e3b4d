// The Documents page in the real desktop window under a private X display: the page
// opens from the sidebar, draws the document, and keys typed on the X display edit and
// save it to the hub's file.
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

class DocsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    display.emplace("DISPLAY", x.display().c_str());
    auto hub = mission::hub_for_project(system::data_dir(), repo.path());
    ASSERT_TRUE(hub) << hub.error();
    plan = hub->hub_folder / "docs" / "Plan.md";
    bm::testing::write_file(plan,
                            "# Plan\n\nShip the first cut.\n\n```\nmake\nmake test\nmake install\nmake clean\n```\n");
    ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::ofstream(system::data_dir() / "restarting-for-update") << now.count() << "\n";
    auto onboarded = mission::complete_onboarding(system::data_dir(), {}, mission::onboarding_inputs());
    ASSERT_TRUE(onboarded) << onboarded.error();
    ASSERT_TRUE(mission::complete_tour(system::data_dir()));
    program.emplace(bm::testing::built_program("brindlemor"), work.path());
    auto connected = program->connect(60s);
    ASSERT_TRUE(connected) << connected.error() << program->output();
  }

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

  void press(const std::string& keys) {
    reliability::ChildCommand focus;
    focus.program = "xdotool";
    focus.args = {"search",      "--sync", "--onlyvisible", "--name",          "Brindlemor",
                  "windowfocus", "--sync", "key",           "--clearmodifiers"};
    std::string_view rest = keys;
    while (!rest.empty()) {
      std::size_t blank = rest.find(' ');
      focus.args.emplace_back(rest.substr(0, blank));
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    auto done = reliability::wait_with_timeout(focus, 10s, false);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(done->success) << "xdotool: " << done->stderr_bytes;
  }

  std::string screen() {
    std::this_thread::sleep_for(400ms);
    auto shot = bm::testing::screenshot(x.display(), work.path() / "screen.rgb");
    EXPECT_TRUE(shot) << "no screenshot";
    return shot.value_or("");
  }

  bm::testing::ScopedEnv no_update{"BRINDLEMOR_NO_UPDATE", "1"};
  bm::testing::ScopedEnv no_bots{"BRINDLEMOR_NO_BOT_WATCH", "1"};
  git::testing::Repo repo{"docs-shop"};
  std::filesystem::path plan;
  // Room for the whole window: the reading column is drawn at its full width.
  bm::testing::XvfbDisplay x{"1600x1000x24"};
  std::optional<bm::testing::ScopedEnv> display;
  bm::testing::TempDir work{"bm-docs-window"};
  std::optional<road::DesktopProgram> program;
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
