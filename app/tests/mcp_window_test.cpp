// The MCP servers page in the real desktop window under a private X display: it shows
// the registry and the hub as the files hold them, and the screenshot shows its badges.
#include <cmath>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "agent/mcp_config.h"
#include "mission/setup/onboarding.h"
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
namespace fs = std::filesystem;

// Channels are plain ints from 0 to 255, so differences can go below zero without wrapping.
struct Rgb {
  int r, g, b;
};

// Counts pixels whose three channels each lie within 2 of the colour, so 100 matches 98 to 102.
// Bytes are read as RGB triples from the start of the buffer, and an incomplete triple at the end
// is left out.
std::size_t pixels_of(const std::string& rgb, Rgb colour) {
  std::size_t count = 0;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 2; };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (near(rgb[i], colour.r) && near(rgb[i + 1], colour.g) && near(rgb[i + 2], colour.b)) ++count;
  return count;
}

// Reads a computed CSS colour: "rgb(12, 34, 56)" gives {12, 34, 56}. A value that is not a string,
// or one written as "rgba(...)", gives nothing, so a see-through background stops the test instead
// of being counted as a solid colour.
std::optional<Rgb> parse_rgb(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  Rgb c{};
  if (std::sscanf(value.get<std::string>().c_str(), "rgb(%d, %d, %d)", &c.r, &c.g, &c.b) != 3) return std::nullopt;
  return c;
}

// The screen as raw 640x480 RGB in the build folder, for a person to look at.
void keep_for_review(const std::string& rgb, const std::string& name) {
  // An existing folder is fine here, and a picture of the same name from an earlier run is
  // overwritten.
  fs::path folder = fs::path(BM_BUILD_DIR) / "window-review";
  fs::create_directories(folder);
  std::ofstream(folder / (name + ".rgb"), std::ios::binary) << rgb;
}

// Goes from files to screen and back: the registry and hub files are written first, the program is
// started on them, and the rows, badges and hub switch are then checked in the page and in
// screenshots. Colour counts are compared with the element's own area, and with a picture that
// lacks the element, so a colour used elsewhere on the page cannot pass for it.
TEST(McpWindow, ThePageShowsTheRegistryAndTheHubOnScreen) {
  const auto data = system::data_dir();
  ASSERT_TRUE(reliability::record_consent(data, true));
  // The marker of a restart just now, like the finished onboarding and tour below, keeps other
  // screens from opening in front of the page under test.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::ofstream(data / "restarting-for-update") << now.count() << "\n";
  ASSERT_TRUE(mission::complete_onboarding(data, {}, mission::onboarding_inputs()));
  ASSERT_TRUE(mission::complete_tour(data));
  // One server reached by address and one by command that is switched off; the disabled one must
  // still get a row.
  bm::testing::write_file(data / "mcp" / "servers.json",
                          R"([{"name":"docs","url":"https://docs.example.com/mcp"},)"
                          R"({"name":"tool","command":"/opt/tool","enabled":false}])");
  bm::testing::TempDir hub("bm-mcp-hub");
  bm::testing::write_file(hub.path() / "config.json", R"({"mcps":{"drawing":{"command":"node"}}})");
  // The environment is set before the program is constructed. Locals are destroyed in reverse
  // order, so the program goes before its display and these variables are restored.
  bm::testing::ScopedEnv hub_home("VELMORA_MCP_HOME", hub.path().c_str());
  bm::testing::ScopedEnv no_update("BRINDLEMOR_NO_UPDATE", "1");
  bm::testing::ScopedEnv no_bots("BRINDLEMOR_NO_BOT_WATCH", "1");
  bm::testing::XvfbDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  bm::testing::ScopedEnv display("DISPLAY", x.display().c_str());
  bm::testing::TempDir work("bm-mcp-window");
  road::DesktopProgram program(bm::testing::built_program("brindlemor"), work.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error() << program.output();

  // Polls for up to 30 seconds until the script returns exactly true. A script error or any other
  // value counts as not yet, so scripts must return a boolean and not just something truthy.
  auto page_until = [&](const std::string& script) {
    return road::poll_until(30s, [&] {
      auto value = program.page(script);
      return value && *value == Json(true);
    });
  };
  // The page of the whole program opens where the window last was.
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program.output();
  // Taken before the MCP page opens: the baseline for the badge colour below.
  auto before = program.screen(x.display(), work.path() / "before.rgb");
  ASSERT_TRUE(before) << "no screenshot";
  ASSERT_TRUE(program.reload("localStorage.setItem('page', 'mcp');"));
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-server=\"drawing\"]');"))
      << "the MCP page did not show the hub's server\n" << program.output();
  auto rows = program.page(
      "return [...document.querySelectorAll('[data-testid=\"mcp-page\"] .mcp-row')].map((r) => r.dataset.server);");
  ASSERT_TRUE(rows) << rows.error();
  // The first two rows come from neither file written above; then the registry's servers follow in
  // file order, and the hub's own server comes last.
  EXPECT_EQ(*rows, Json::array({"brindlemor", "brackenloom", "docs", "tool", "drawing"}));

  // The kind and mode badges in the part of the window the screen shows: their colour
  // covers most of their area (the letters aside).
  auto grey = parse_rgb(*program.page(
      "return getComputedStyle(document.querySelector('.mcp-badge:not(.mcp-on):not(.mcp-off)')).backgroundColor;"));
  ASSERT_TRUE(grey);
  // Sums only badges that end left of 600 and above 440, so they lie wholly within the 640x480
  // screen. On and off badges are left out because they may have another colour.
  auto area = program.page(
      "return [...document.querySelectorAll('.mcp-badge:not(.mcp-on):not(.mcp-off)')].map((b) => b.getBoundingClientRect())"
      ".filter((r) => r.right < 600 && r.bottom < 440).reduce((sum, r) => sum + r.width * r.height, 0);");
  ASSERT_TRUE(area && area->is_number());
  // A floor for the area: with almost none in view, the half-area limits below would prove
  // nothing.
  ASSERT_GT(area->get<double>(), 1000.0) << "too few badges in view";
  auto shot = program.screen(x.display(), work.path() / "screen.rgb");
  ASSERT_TRUE(shot) << "no screenshot";
  // With 1200 square pixels of badges, more than 600 pixels must have their colour here, and fewer
  // than 600 in the earlier picture.
  EXPECT_GT(pixels_of(*shot, *grey), std::size_t(area->get<double>() * 0.5)) << "the page's badges are not on screen";
  EXPECT_LT(pixels_of(*before, *grey), std::size_t(area->get<double>() * 0.5)) << "the colour is not the badges' own";

  // The hub switch, clicked as a user would, turns the hub on in its file and draws itself
  // on in both looks.
  fs::path hub_file = data / "mcp" / "hub.json";
  // No hub file yet, so the one read after the click was written because of it.
  ASSERT_FALSE(fs::exists(hub_file));
  // The assertion only tells that the script ran; whether the switch turned is seen by the poll
  // that follows.
  ASSERT_TRUE(program.page("document.querySelector('.mcp-hub-switch [role=\"switch\"]').click(); return true;"));
  ASSERT_TRUE(page_until("return document.querySelector('.mcp-hub-switch [role=\"switch\"]')"
                         ".getAttribute('aria-checked') === 'true';"))
      << program.output();
  EXPECT_EQ(bm::testing::read_text(hub_file), "{\n  \"enabled\": true,\n  \"command\": \"\"\n}");
  // Each round expects the hub to be on when it starts and turns it on again at its end, so the
  // second look begins like the first.
  for (std::string look : {"light", "dark"}) {
    SCOPED_TRACE(look);
    ASSERT_TRUE(program.reload("localStorage.setItem('look', '" + look + "'); localStorage.setItem('page', 'mcp');"));
    // Waits for the look to be applied before measuring, then scrolls the switch to the middle,
    // since it must be in view for the screenshot.
    ASSERT_TRUE(page_until("const s = document.querySelector('.mcp-hub-switch [role=\"switch\"]');"
                           "if (!s || document.documentElement.getAttribute('data-look') !== '" + look + "') return false;"
                           "s.scrollIntoView({block: 'center'}); return s.getAttribute('aria-checked') === 'true';"))
        << program.output();
    // Read afresh in each look and while the switch is on, as the colour may differ between looks
    // and states.
    auto green = parse_rgb(*program.page(
        "return getComputedStyle(document.querySelector('.mcp-hub-switch [role=\"switch\"]')).backgroundColor;"));
    ASSERT_TRUE(green);
    // The part of the switch inside the window: its box is cut at the window's edges, and max with
    // 0 keeps a box wholly outside from giving a negative side. A 40 by 20 switch fully in view
    // gives 800.
    auto switch_area = program.page(
        "const r = document.querySelector('.mcp-hub-switch [role=\"switch\"]').getBoundingClientRect();"
        "return Math.max(0, Math.min(r.right, innerWidth) - Math.max(r.left, 0)) *"
        " Math.max(0, Math.min(r.bottom, innerHeight) - Math.max(r.top, 0));");
    ASSERT_TRUE(switch_area && switch_area->is_number());
    ASSERT_GT(switch_area->get<double>(), 150.0) << "the switch is not in view";
    auto lit = program.screen(x.display(), work.path() / (look + "-hub.rgb"));
    ASSERT_TRUE(lit) << "no screenshot";
    keep_for_review(*lit, "mcp-hub-" + look);
    // At 800 square pixels this asks for more than 320, which leaves room for the knob and the
    // rounded ends.
    EXPECT_GT(pixels_of(*lit, *green), std::size_t(switch_area->get<double>() * 0.4)) << "the switch is not drawn on";
    // Switched off, the green of the switch leaves the screen: the colour is its own.
    ASSERT_TRUE(program.page("document.querySelector('.mcp-hub-switch [role=\"switch\"]').click(); return true;"));
    ASSERT_TRUE(page_until("return document.querySelector('.mcp-hub-switch [role=\"switch\"]')"
                           ".getAttribute('aria-checked') === 'false';"));
    // The file is read back through the program's own reader, so the click must have reached the
    // disk and not just the page.
    EXPECT_EQ(agent::read_velmorin_hub_config(data).enabled, false);
    auto unlit = program.screen(x.display(), work.path() / (look + "-off.rgb"));
    ASSERT_TRUE(unlit) << "no screenshot";
    if (look == "dark") keep_for_review(*unlit, "mcp-hub-dark-off");
    // Compares the two pictures of the same page, so green drawn elsewhere counts in both and
    // cancels out; only the switch's own pixels can make up the difference.
    EXPECT_GT(pixels_of(*lit, *green), pixels_of(*unlit, *green) + std::size_t(switch_area->get<double>() * 0.4));
    // Back on for the next look, whose first poll waits for a checked switch.
    ASSERT_TRUE(program.page("document.querySelector('.mcp-hub-switch [role=\"switch\"]').click(); return true;"));
    ASSERT_TRUE(page_until("return document.querySelector('.mcp-hub-switch [role=\"switch\"]')"
                           ".getAttribute('aria-checked') === 'true';"));
  }
}

}  // namespace
}  // namespace bm::app
