// The MCP servers page in the real desktop window under a private X display: it shows
// the registry and the hub as the files hold them, and the screenshot shows its badges.
#include <cmath>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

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

struct Rgb {
  int r, g, b;
};

std::size_t pixels_of(const std::string& rgb, Rgb colour) {
  std::size_t count = 0;
  auto near = [](unsigned char a, int b) { return std::abs(int(a) - b) <= 2; };
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (near(rgb[i], colour.r) && near(rgb[i + 1], colour.g) && near(rgb[i + 2], colour.b)) ++count;
  return count;
}

std::optional<Rgb> parse_rgb(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  Rgb c{};
  if (std::sscanf(value.get<std::string>().c_str(), "rgb(%d, %d, %d)", &c.r, &c.g, &c.b) != 3) return std::nullopt;
  return c;
}

TEST(McpWindow, ThePageShowsTheRegistryAndTheHubOnScreen) {
  const auto data = system::data_dir();
  ASSERT_TRUE(reliability::record_consent(data, true));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::ofstream(data / "restarting-for-update") << now.count() << "\n";
  ASSERT_TRUE(mission::complete_onboarding(data, {}, mission::onboarding_inputs()));
  ASSERT_TRUE(mission::complete_tour(data));
  bm::testing::write_file(data / "mcp" / "servers.json",
                          R"([{"name":"docs","url":"https://docs.example.com/mcp"},)"
                          R"({"name":"tool","command":"/opt/tool","enabled":false}])");
  bm::testing::TempDir hub("bm-mcp-hub");
  bm::testing::write_file(hub.path() / "config.json", R"({"mcps":{"drawing":{"command":"node"}}})");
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

  auto page_until = [&](const std::string& script) {
    return road::poll_until(30s, [&] {
      auto value = program.page(script);
      return value && *value == Json(true);
    });
  };
  // The page of the whole program opens where the window last was.
  ASSERT_TRUE(page_until("return !!document.querySelector('aside.sidebar');")) << program.output();
  auto before = program.screen(x.display(), work.path() / "before.rgb");
  ASSERT_TRUE(before) << "no screenshot";
  ASSERT_TRUE(program.reload("localStorage.setItem('page', 'mcp');"));
  ASSERT_TRUE(page_until("return !!document.querySelector('[data-server=\"drawing\"]');"))
      << "the MCP page did not show the hub's server\n" << program.output();
  auto rows = program.page(
      "return [...document.querySelectorAll('[data-testid=\"mcp-page\"] .mcp-row')].map((r) => r.dataset.server);");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, Json::array({"brindlemor", "brackenloom", "docs", "tool", "drawing"}));

  // The kind and mode badges in the part of the window the screen shows: their colour
  // covers most of their area (the letters aside).
  auto grey = parse_rgb(*program.page(
      "return getComputedStyle(document.querySelector('.mcp-badge:not(.mcp-on):not(.mcp-off)')).backgroundColor;"));
  ASSERT_TRUE(grey);
  auto area = program.page(
      "return [...document.querySelectorAll('.mcp-badge:not(.mcp-on):not(.mcp-off)')].map((b) => b.getBoundingClientRect())"
      ".filter((r) => r.right < 600 && r.bottom < 440).reduce((sum, r) => sum + r.width * r.height, 0);");
  ASSERT_TRUE(area && area->is_number());
  ASSERT_GT(area->get<double>(), 1000.0) << "too few badges in view";
  auto shot = program.screen(x.display(), work.path() / "screen.rgb");
  ASSERT_TRUE(shot) << "no screenshot";
  EXPECT_GT(pixels_of(*shot, *grey), std::size_t(area->get<double>() * 0.5)) << "the page's badges are not on screen";
  EXPECT_LT(pixels_of(*before, *grey), std::size_t(area->get<double>() * 0.5)) << "the colour is not the badges' own";
}

}  // namespace
}  // namespace bm::app
