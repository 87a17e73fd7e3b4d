// The Bots page in the real desktop window under a private X display: a project's bot
// is drawn as a card, and its switch, clicked on the X display, rewrites the bot's file.
#include <cmath>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "agent/step_handover.h"
#include "bot/bot_folders.h"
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

// The avatar fill of a bot that runs on Codex.
constexpr int kCodexAvatar[3] = {0x10, 0xa3, 0x7f};

std::size_t avatar_pixels(const std::string& rgb) {
  std::size_t count = 0;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 3; };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (near(rgb[i], kCodexAvatar[0]) && near(rgb[i + 1], kCodexAvatar[1]) && near(rgb[i + 2], kCodexAvatar[2]))
      ++count;
  return count;
}

class BotsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    display.emplace("DISPLAY", x.display().c_str());
    auto hub = mission::hub_for_project(system::data_dir(), repo.path());
    ASSERT_TRUE(hub) << hub.error();
    bots = bot::hub_bots_location(hub->hub_folder);
    auto made = bot::write_bot(bots, "Scout", "Looks after the release.", "codex", false);
    ASSERT_TRUE(made) << made.error();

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
  std::string screen() {
    auto shot = program->screen(x.display(), work.path() / "screen.rgb");
    EXPECT_TRUE(shot) << "no screenshot";
    return shot.value_or("");
  }
  std::optional<bot::Bot> stored() { return bot::find_bot(bots, "scout"); }

  bm::testing::ScopedEnv no_update{"BRINDLEMOR_NO_UPDATE", "1"};
  bm::testing::ScopedEnv no_bots{"BRINDLEMOR_NO_BOT_WATCH", "1"};
  git::testing::Repo repo{"bot-shop"};
  bot::BotsLocation bots;
  bm::testing::XvfbDisplay x{"1600x1000x24"};
  std::optional<bm::testing::ScopedEnv> display;
  bm::testing::TempDir work{"bm-bots-window"};
  std::optional<road::DesktopProgram> program;
};

TEST_F(BotsWindow, ABotIsDrawnAsACardAndItsSwitchRewritesItsFile) {
  // The window comes back on the page it last showed.
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-testid=center-page]');"));
  std::size_t before = avatar_pixels(screen());
  ASSERT_TRUE(program->reload("localStorage.setItem('page', 'bots');"));
  ASSERT_TRUE(page_until("return !!document.querySelector('.bot-card[data-bot=Scout] .bot-avatar');"))
      << program->page("const c = document.querySelector('[data-testid=center-page]'); "
                       "return c ? c.getAttribute('data-page') + ': ' + c.innerHTML.slice(0, 600) : 'no center';")
             .value_or(Json("no page"))
             .dump();
  // A round avatar 32 pixels across: most of its area is on screen in the Codex colour.
  std::size_t shown = avatar_pixels(screen());
  EXPECT_GT(shown, before + 32 * 32 / 2) << "the bot's avatar is not on screen";
  if (const char* out = std::getenv("BM_SCREENSHOT_OUT")) {
    reliability::ChildCommand shot;
    shot.program = "import";
    shot.args = {"-display", x.display(), "-window", "root", out};
    auto done = reliability::wait_with_timeout(shot, 30s, false);
    EXPECT_TRUE(done && done->success) << "no screenshot file";
  }

  ASSERT_TRUE(program->page("document.querySelector('.bot-card[data-bot=Scout] [role=switch]').click(); return true;"));
  ASSERT_TRUE(road::poll_until(20s, [&] {
    auto bot = stored();
    return bot && bot->autonomous == false;
  })) << "the switch never reached the bot's file";
  EXPECT_TRUE(page_until("return document.querySelector('.bot-card[data-bot=Scout] [role=switch]').checked === false;"));
}


// The lit dot of a bot that acts on its own, in the header pill and the card's thought line.
constexpr int kLitDot[3] = {0x2d, 0xa4, 0x4e};

std::size_t lit_dot_pixels(const std::string& rgb) {
  std::size_t count = 0;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 3; };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (near(rgb[i], kLitDot[0]) && near(rgb[i + 1], kLitDot[1]) && near(rgb[i + 2], kLitDot[2])) ++count;
  return count;
}

TEST_F(BotsWindow, ACardShowsTheBotsLastThoughtAndItsAccessMenuCopiesTheMention) {
  ASSERT_TRUE(bot::set_bot_watch(bots, "Scout", Json{{"sources", {"issues"}}}));
  auto hub = mission::hub_for_project(system::data_dir(), repo.path());
  ASSERT_TRUE(hub);
  bm::testing::write_file(hub->hub_folder / "minds" / "Scout.json",
                          R"({"looked": 1000, "last": "Nothing new on main.", "last_trigger": "push to main"})");
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-testid=center-page]');"));
  std::size_t before = lit_dot_pixels(screen());
  ASSERT_TRUE(program->reload("localStorage.setItem('page', 'bots');"));
  ASSERT_TRUE(page_until("const t = document.querySelector('.bot-card[data-bot=Scout] [data-testid=bot-thought]');"
                         "return !!t && t.textContent.includes('Nothing new on main.');"));
  ASSERT_TRUE(page_until("const t = document.querySelector('.bot-card[data-bot=Scout] [data-testid=bot-timing]');"
                         "return !!t && t.textContent.includes('Woke on: push to main');"));
  // Two round dots 8 pixels across (about 36 pixels in full colour each): the header
  // pill's and the thought line's.
  std::size_t shown = lit_dot_pixels(screen());
  EXPECT_GT(shown, before + 54) << "the lit dots are not on screen";

  ASSERT_TRUE(program->page("[...document.querySelectorAll('.bot-card[data-bot=Scout] button')]"
                            ".find((b) => b.textContent === 'Access').click(); return true;"));
  ASSERT_TRUE(page_until("const m = [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === 'Copy @mention');"
                         "if (m) m.click(); return !!m;"));
  ASSERT_TRUE(page_until("return [...document.querySelectorAll('[role=menuitem]')].some((b) => b.textContent === 'Copied');"));
  reliability::ChildCommand paste;
  paste.program = "xclip";
  paste.args = {"-o", "-selection", "clipboard"};
  paste.env_set = {{"DISPLAY", x.display()}};
  auto pasted = reliability::wait_with_timeout(paste, 30s, true);
  ASSERT_TRUE(pasted && pasted->success);
  EXPECT_EQ(pasted->stdout_bytes, "@Scout");
}

// A model the bot's engine turned away, as the workflow runner records it, is drawn on
// the card with the way to the editor, and goes once the runner clears it.
TEST_F(BotsWindow, ARefusedModelIsDrawnOnTheCardAndGoesWhenCleared) {
  agent::record_model_refusal(system::data_dir(), "codex", std::string("gpt-9-mini"));
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-testid=center-page]');"));
  bool shown = false;
  for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
    ASSERT_TRUE(program->reload("localStorage.setItem('page', 'bots');"));
    shown = page_until("const p = document.querySelector('.bot-card[data-bot=Scout] [data-testid=model-refusal]'); "
                       "return !!p && p.textContent.includes('Codex refused the model gpt-9-mini.');",
                       15s);
  }
  ASSERT_TRUE(shown) << program->page("const c = document.querySelector('[data-testid=center-page]'); "
                                      "return c ? c.innerText.slice(0, 600) : '';")
                            .value_or(Json("no page"))
                            .dump();
  ASSERT_TRUE(program->page("const p = document.querySelector('[data-testid=model-refusal]'); "
                            "p.scrollIntoView({block: 'center'}); p.style.visibility = 'hidden'; return true;"));
  std::string hidden = screen();
  ASSERT_TRUE(program->page("document.querySelector('[data-testid=model-refusal]').style.visibility = ''; return true;"));
  std::size_t changed = 0;
  road::poll_until(20s, [&] {
    std::string drawn = screen();
    if (drawn.size() != hidden.size()) return false;
    changed = 0;
    for (std::size_t i = 0; i < hidden.size(); ++i) changed += hidden[i] != drawn[i];
    return changed > 1500u;
  });
  EXPECT_GT(changed, 1500u) << "the refusal is not on screen";
  if (const char* out = std::getenv("BM_SCREENSHOT_OUT")) {
    reliability::ChildCommand shot;
    shot.program = "import";
    shot.args = {"-display", x.display(), "-window", "root", out};
    auto done = reliability::wait_with_timeout(shot, 30s, false);
    EXPECT_TRUE(done && done->success) << "no screenshot file";
  }

  ASSERT_TRUE(program->page("[...document.querySelectorAll('[data-testid=model-refusal] button')]"
                            ".find((b) => b.textContent === 'Open editor').click(); return true;"));
  EXPECT_TRUE(page_until("return document.querySelector('.bots-editing')?.textContent.includes('Edit @Scout') === true;"));

  agent::record_model_refusal(system::data_dir(), "codex", std::nullopt);
  EXPECT_TRUE(page_until("window.dispatchEvent(new Event('focus')); "
                         "return !document.querySelector('[data-testid=model-refusal]');"));
}

}  // namespace
}  // namespace bm::app

namespace bm::app {
namespace {

// A data folder of its own, whose master key is its vault.key: the phone server's key is
// sealed under it without asking a Secret Service that this display does not have.
class BotsWebhookWindow : public BotsWindow {
 protected:
  bm::testing::TempDir data_home{"bm-webhook-data"};
  bm::testing::ScopedEnv data{"BRINDLEMOR_HOME", (data_home.path() / "data").c_str()};
  bm::testing::ScopedEnv no_relay{"BRINDLEMOR_RELAY", "off"};
};

// The event bus card's webhook part in the real window: the address it hands out is
// drawn, and the switch writes the project's marker.
TEST_F(BotsWebhookWindow, TheWebhookAddressIsHandedOutAndDrawn) {
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-testid=center-page]');"));
  // The page the window shows is kept across a reload; the launch's own choice of page may
  // still land first, so the bots page is asked for until it is the one shown.
  bool shown = false;
  for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
    ASSERT_TRUE(program->reload("localStorage.setItem('page', 'bots');"));
    shown = page_until("return !!document.querySelector('[data-testid=bus-webhook] button');", 15s);
  }
  ASSERT_TRUE(shown) << program->page("const c = document.querySelector('[data-testid=center-page]'); "
                                      "return c ? c.getAttribute('data-page') + ': ' + c.innerText.slice(0, 600) : '';")
                            .value_or(Json("no page"))
                            .dump();
  ASSERT_TRUE(program->page("document.querySelector('[data-testid=bus-webhook]').scrollIntoView(); return true;"));
  ASSERT_TRUE(program->page("document.querySelector('[data-testid=bus-webhook] button').click(); return true;"));
  ASSERT_TRUE(page_until("const a = document.querySelector('.bus-webhook-address'); "
                         "return !!a && a.textContent.includes('/hook/v1/');",
                         60s))
      << program->page("return document.querySelector('.bus-card').innerText;").value_or(Json("")).dump();
  // The address is drawn where the page shows it: the screen with it hidden and with it
  // shown again differ there (cards above may still grow, so it is brought into view first).
  ASSERT_TRUE(program->page("const a = document.querySelector('.bus-webhook-address'); "
                            "a.scrollIntoView({block: 'center'}); a.style.visibility = 'hidden'; return true;"));
  std::string hidden = screen();
  ASSERT_TRUE(program->page("document.querySelector('.bus-webhook-address').style.visibility = ''; return true;"));
  std::size_t changed = 0;
  road::poll_until(20s, [&] {
    std::string shown = screen();
    if (shown.size() != hidden.size()) return false;
    changed = 0;
    for (std::size_t i = 0; i < hidden.size(); ++i) changed += hidden[i] != shown[i];
    return changed > 1500u;
  });
  EXPECT_GT(changed, 1500u) << "the address is not on screen";

  auto hub = mission::hub_for_project(system::data_dir(), repo.path());
  ASSERT_TRUE(hub);
  ASSERT_TRUE(program->page("document.querySelector('.bus-webhook-privileged input').click(); return true;"));
  EXPECT_TRUE(road::poll_until(30s, [&] { return std::filesystem::exists(hub->hub_folder / "webhook-allow-privileged"); }));
}

}  // namespace
}  // namespace bm::app
