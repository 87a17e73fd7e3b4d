// A new user's first run in the real desktop window under a private X display: each step
// is done in the page as a user would (read and clicked through the test channel), and
// checked both in the page's document and in a screenshot of the screen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `script` in the page until it gives true; the last value or failure when it never does.
std::optional<std::string> page_until(const road::DesktopProgram& program, const std::string& script,
                                      std::chrono::seconds within = 30s) {
  std::string last;
  auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    auto value = program.page(script);
    if (value && *value == Json(true)) return std::nullopt;
    last = value ? value->dump() : value.error();
    std::this_thread::sleep_for(200ms);
  }
  return "never true: " + script + " (last: " + last + ")";
}

// How many distinct colours the screen shows: a blank or half-drawn window has few.
std::size_t colours_in(const std::string& rgb) {
  std::vector<bool> seen(1u << 15);
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    unsigned key = (unsigned(rgb[i] & 0xf8) << 7) | (unsigned(rgb[i + 1] & 0xf8) << 2) | (unsigned(rgb[i + 2] & 0xf8) >> 3);
    if (!seen[key]) {
      seen[key] = true;
      ++count;
    }
  }
  return count;
}

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    display.emplace("DISPLAY", x.display().c_str());
    program.emplace(bm::testing::built_program("brindlemor"), work.path());
    auto connected = program->connect(60s);
    ASSERT_TRUE(connected) << connected.error() << program->output();
  }

  // A screenshot taken once the page shows what `script` checks; the step fails without it.
  std::string screen_after(const std::string& script) {
    if (auto missing = page_until(*program, script)) {
      ADD_FAILURE() << *missing << "\n" << program->output();
      return {};
    }
    // The page has it in its document; give the compositor a moment to put it on screen.
    std::this_thread::sleep_for(300ms);
    auto shot = bm::testing::screenshot(x.display(), work.path() / "screen.rgb");
    if (!shot) ADD_FAILURE() << "no screenshot";
    return shot.value_or("");
  }

  bm::testing::ScopedEnv no_update{"BRINDLEMOR_NO_UPDATE", "1"};
  bm::testing::ScopedEnv no_bots{"BRINDLEMOR_NO_BOT_WATCH", "1"};
  bm::testing::XvfbDisplay x;
  std::optional<bm::testing::ScopedEnv> display;
  bm::testing::TempDir work{"bm-first-run"};
  std::optional<road::DesktopProgram> program;
};

// The page's consent sheet, found as a user sees it: the dialog headed "Permissions".
constexpr const char* kSheet =
    "const sheet = [...document.querySelectorAll('[role=\"dialog\"]')]"
    ".find((d) => d.querySelector('h2')?.textContent === 'Permissions');";
std::string with_sheet(std::string_view body) { return fmt::format("{}{}", kSheet, body); }

TEST_F(FirstRun, ConsentComesFirstThenTheEmptyFrame) {
  std::string sheet = screen_after(with_sheet("return !!sheet;"));
  ASSERT_FALSE(sheet.empty());
  EXPECT_GT(colours_in(sheet), 8u) << "the consent sheet is not on screen";
  auto frame_before = program->page("return !!document.querySelector('[data-testid=\"frame\"]');");
  ASSERT_TRUE(frame_before) << frame_before.error();
  EXPECT_EQ(*frame_before, Json(false)) << "the frame showed before consent";
  // A script error in the page comes back as the failure, not as a value.
  auto broken = program->page("throw new Error('nope')");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("nope"), std::string::npos) << broken.error();

  auto agreed = program->page(with_sheet(R"(
    sheet.querySelector('.consent-card input[type="checkbox"]').click();
    await new Promise((r) => setTimeout(r, 50));
    [...sheet.querySelectorAll('button')].find((b) => b.textContent === 'Done').click();
    return true;)"));
  ASSERT_TRUE(agreed) << agreed.error();

  std::string frame = screen_after(R"(return !!document.querySelector('[data-testid="frame"]')
      && document.querySelector('.sidebar-empty')?.textContent === 'Nothing here yet.';)");
  ASSERT_FALSE(frame.empty());
  EXPECT_NE(frame, sheet) << "the screen did not change after consent";
  EXPECT_GT(colours_in(frame), 8u);
  EXPECT_TRUE(reliability::has_valid_consent(reliability::read_reporting_settings(system::data_dir())));
}

}  // namespace
}  // namespace bm::app
