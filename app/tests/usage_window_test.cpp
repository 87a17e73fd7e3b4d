// The usage-limit footer in the real desktop window under a private X display: an agent
// whose Codex session file shows its 5-hour window spent is drawn as spent at the foot of
// the sidebar, and the screenshot shows it; an account added there is drawn and removed.
#include <cmath>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "agent/account_folders.h"
#include "agent/account_state.h"
#include "agent/state_file.h"
#include "mission/setup/onboarding.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "support/env.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
};

// Counts the pixels of a raw image, three bytes each, that lie within 2 of the colour in every
// channel: 200 matches 198 to 202. An incomplete pixel at the end is ignored.
std::size_t pixels_of(const std::string& rgb, Rgb colour) {
  std::size_t count = 0;
  // Taking the byte as unsigned char matters where char is signed: a stored 200 would otherwise
  // arrive as -56 and never match.
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 2; };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (near(rgb[i], colour.r) && near(rgb[i + 1], colour.g) && near(rgb[i + 2], colour.b)) ++count;
  return count;
}

// Accepts only the opaque form a computed style gives, such as rgb(10, 20, 30). A transparent
// rgba(0, 0, 0, 0) gives nullopt, as does a value that is not a string.
std::optional<Rgb> parse_rgb(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  Rgb c{};
  if (std::sscanf(value.get<std::string>().c_str(), "rgb(%d, %d, %d)", &c.r, &c.g, &c.b) != 3) return std::nullopt;
  return c;
}

// The screen as raw 640x480 RGB in the build folder, for a person to look at.
void keep_for_review(const std::string& rgb, const std::string& name) {
  // The stream does not create missing folders, so the folder is made first.
  fs::path folder = fs::path(BM_BUILD_DIR) / "window-review";
  fs::create_directories(folder);
  std::ofstream(folder / (name + ".rgb"), std::ios::binary) << rgb;
}

// Consent, onboarding, the session file and the environment are all prepared before the program
// starts, so it finds them on its first read.
TEST(UsageWindow, ASpentAgentShowsAsSpentAtTheFootOfTheSidebar) {
  const auto data = system::data_dir();
  ASSERT_TRUE(reliability::record_consent(data, true));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::ofstream(data / "restarting-for-update") << now.count() << "\n";
  ASSERT_TRUE(mission::complete_onboarding(data, {}, mission::onboarding_inputs()));
  ASSERT_TRUE(mission::complete_tour(data));
  bm::testing::write_file(data / "agent-priority.json", R"(["codex","claude","antigravity","grok","dadi"])");
  bm::testing::TempDir codex("bm-usage-codex");
  bm::testing::write_file(codex.path() / "auth.json", R"({"OPENAI_API_KEY":"sk-test-123456"})");
  double at = agent::unix_now();
  // All of a 300-minute window is used and the reset lies 5400 seconds, or 90 minutes, ahead, so
  // the limit still holds while the test runs.
  Json limits = {{"primary", {{"used_percent", 100}, {"window_minutes", 300}, {"resets_at", at + 5400}}}};
  bm::testing::write_file(codex.path() / "sessions" / "rollout-1.jsonl", Json{{"payload", {{"rate_limits", limits}}}}.dump() + "\n");
  bm::testing::ScopedEnv codex_home("CODEX_HOME", codex.path().c_str());
  std::string path = bm::testing::agent_cli("codex").parent_path().string() + ":/usr/bin:/bin";
  bm::testing::ScopedEnv search("PATH", path.c_str());
  bm::testing::ScopedEnv no_update("BRINDLEMOR_NO_UPDATE", "1");
  bm::testing::ScopedEnv no_bots("BRINDLEMOR_NO_BOT_WATCH", "1");
  bm::testing::XvfbDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  bm::testing::ScopedEnv display("DISPLAY", x.display().c_str());
  bm::testing::TempDir work("bm-usage-window");
  // Declared after the environment, the display and the work folder, so it is destroyed before
  // them and the program never outlives what it uses.
  road::DesktopProgram program(bm::testing::built_program("brindlemor"), work.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error() << program.output();

  // A script that fails counts as not yet, so the page may still be loading; only a plain true
  // ends the wait before the 60 seconds are up.
  auto page_until = [&](const std::string& script) {
    return road::poll_until(60s, [&] {
      auto value = program.page(script);
      return value && *value == Json(true);
    });
  };
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-testid=\"usage-footer\"]');")) << program.output();
  // The read at start (or the footer's own) ends with the page drawing Codex as spent.
  ASSERT_TRUE(page_until("const f = document.querySelector('[data-testid=\"usage-footer\"]');"
                         "return f.dataset.status === 'spent' && /^Codex · Limit reached/.test(f.textContent);"))
      << "the footer did not show Codex as spent: " << program.page("return document.querySelector('[data-testid=\"usage-footer\"]').outerHTML;")->dump()
      << program.output();
  // Asks the program directly as well, so the numbers are checked apart from the page's wording:
  // 100 percent used leaves 0.
  auto footer = program.invoke("usage_limits_footer", Json::object());
  ASSERT_TRUE(footer) << footer.error();
  EXPECT_EQ((*footer)["leadAgent"], "Codex");
  EXPECT_EQ((*footer)["status"], "spent");
  EXPECT_EQ((*footer)["leftPercent"], 0);

  auto tint = parse_rgb(*program.page("return getComputedStyle(document.querySelector('.usage-lead')).backgroundColor;"));
  ASSERT_TRUE(tint);
  // Only the part inside the viewport counts, as only that can appear in the screenshot.
  auto area = program.page(
      "const r = document.querySelector('.usage-lead').getBoundingClientRect();"
      "return Math.max(0, Math.min(r.right, innerWidth) - Math.max(r.left, 0)) * Math.max(0, Math.min(r.bottom, innerHeight) - Math.max(r.top, 0));");
  ASSERT_TRUE(area && area->is_number());
  ASSERT_GT(area->get<double>(), 500.0) << "the footer is not in view";
  auto shot = program.screen(x.display(), work.path() / "screen.rgb");
  ASSERT_TRUE(shot) << "no screenshot";
  // A visible area of 200 by 30 is 6000, so more than 2400 pixels must have the tint; the text
  // over it has other colours.
  EXPECT_GT(pixels_of(*shot, *tint), std::size_t(area->get<double>() * 0.4)) << "the spent footer is not on screen";
  // Before the tint was there the screen had none of it: the colour is the footer's own.
  ASSERT_TRUE(program.page("document.querySelector('[data-testid=\"usage-footer\"]').dataset.status = 'open'; return true;"));
  // Only the attribute in the page was changed, so any drop in the count comes from the footer's
  // styling and not from new usage data.
  auto plain = program.screen(x.display(), work.path() / "plain.rgb");
  ASSERT_TRUE(plain);
  EXPECT_LT(pixels_of(*plain, *tint), std::size_t(area->get<double>() * 0.4));

  // An account added from the open footer gets its own folder, sharing the sessions of
  // the user's own Codex folder but not its sign-in, and shows as a row; removing it takes
  // the row and the folder.
  ASSERT_TRUE(program.page("document.querySelector('.usage-lead').click(); return true;"));
  // Finding and clicking the button happen in one script. It returns true only after the click,
  // which ends the polling, so a second account is not added.
  ASSERT_TRUE(page_until("const b = [...document.querySelectorAll('.usage-actions button')]"
                         ".find((x) => x.textContent === 'Add a Codex account');"
                         "if (!b) return false; b.click(); return true;"));
  ASSERT_TRUE(page_until("return document.querySelectorAll('[data-engine=\"codex\"] [data-account]').length === 2;"))
      << program.output();
  // Reads the accounts from disk, which shows that the program saved the new one and did not
  // merely draw it.
  agent::State state = agent::read_account_state(*agent::account_dir_env("codex", data));
  ASSERT_EQ(state.accounts.size(), 2u);
  fs::path folder(state.accounts[1].dir);
  EXPECT_EQ(folder.parent_path(), data / "codex-accounts");
  // The sessions are a link to the user's own folder, so both accounts see the same ones, while
  // the missing auth.json means the new account must sign in by itself.
  EXPECT_EQ(fs::read_symlink(folder / "sessions"), codex.path() / "sessions");
  EXPECT_FALSE(fs::exists(folder / "auth.json"));
  std::string row = "[data-engine=\"codex\"] [data-account=\"" + state.accounts[1].id + "\"]";
  // The row may lie below the visible part of the panel, so it is scrolled into view before its
  // box is measured and the screen is taken.
  ASSERT_TRUE(page_until("const r = document.querySelector('" + row + "'); if (!r) return false;"
                         "r.scrollIntoView({block: 'center'}); return true;"));
  // Whole numbers are needed to index pixels. The box is in page coordinates and is used as screen
  // coordinates, which needs the page to start at the screen's top left corner at a scale of one.
  auto box = program.page("const r = document.querySelector('" + row + "').getBoundingClientRect();"
                          "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];");
  ASSERT_TRUE(box && box->is_array() && box->size() == 4u);
  auto panel = program.screen(x.display(), work.path() / "accounts.rgb");
  ASSERT_TRUE(panel) << "no screenshot";
  keep_for_review(*panel, "usage-accounts");
  // The row's text is drawn: its box holds pixels of more than its background's colour.
  auto background = parse_rgb(*program.page(
      "let e = document.querySelector('" + row + "');"
      "while (e && getComputedStyle(e).backgroundColor === 'rgba(0, 0, 0, 0)') e = e.parentElement;"
      "return e ? getComputedStyle(e).backgroundColor : 'rgb(255, 255, 255)';"));
  // The script climbed past transparent ancestors, because a row without a background of its own
  // shows the colour of what lies behind it; white stands in when none has one.
  ASSERT_TRUE(background);
  int left = (*box)[0], top = (*box)[1], width = (*box)[2], height = (*box)[3];
  ASSERT_GT(width * height, 200);
  std::size_t inked = 0;
  for (int y = std::max(0, top); y < std::min(480, top + height); ++y)
    for (int px = std::max(0, left); px < std::min(640, left + width); ++px) {
      const auto* p = reinterpret_cast<const unsigned char*>(panel->data()) + (std::size_t(y) * 640 + px) * 3;
      // The three differences are added up: 10 in each channel gives 30 and is taken as
      // background, 25 in each gives 75 and counts as ink.
      if (std::abs(p[0] - background->r) + std::abs(p[1] - background->g) + std::abs(p[2] - background->b) > 60) ++inked;
    }
  // Text covers little of its box, so 2 percent is enough: a row of 400 by 30 needs more than 240
  // inked pixels.
  EXPECT_GT(inked, std::size_t(width * height / 50)) << "the new account's row is not drawn";

  ASSERT_TRUE(program.page("document.querySelector('" + row + " [aria-label^=\"Remove \"]').click(); return true;"));
  // At most one row may remain; none is accepted too, so the test does not depend on how a single
  // account is drawn.
  ASSERT_TRUE(page_until("return document.querySelectorAll('[data-engine=\"codex\"] [data-account]').length <= 1;"))
      << program.output();
  EXPECT_FALSE(fs::exists(folder));
  // The user's own account must still be in the saved state after the added one is gone.
  EXPECT_EQ(agent::read_account_state(*agent::account_dir_env("codex", data)).accounts.size(), 1u);
}

}  // namespace
}  // namespace bm::app
