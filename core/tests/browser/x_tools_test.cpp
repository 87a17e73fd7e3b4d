/*
 * Checks how the text printed by xrandr and xinput is turned into data, and what a failed tool run
 * reports. The parsing tests hand fixed listings to the parsers and need no display. The runner
 * test starts a real process, so it needs xrandr installed and works by pointing DISPLAY at a
 * server that is not there.
 */
#include "browser/x_tools.h"

#include <gtest/gtest.h>

#include "support/env.h"

namespace bm::browser {
namespace {

TEST(XrandrQuery, ReadsScreenOutputsAndTheAgentMode) {
  auto state = parse_xrandr_query(
      "Screen 0: minimum 320 x 200, current 1920 x 1080, maximum 16384 x 16384\r\n"
      "DP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 527mm x 296mm\n"
      "   1920x1080     60.00*+\n"
      "HDMI-1 disconnected (normal left inverted right x axis y axis)\n"
      "VIRTUAL1 disconnected (normal left inverted right x axis y axis)\n"
      "DUMMY0 connected 1440x900+1920+0 0mm x 0mm\n"
      "   bm-agent-1440x900  59.92*\n"
      "DVI-0 connected 1280x1024+-1440+0 0mm x 0mm\n"
      "DUMMY3 connected (normal)\n"
      "   bm-agent-1440x900  59.92\n"
      "DUMM disconnected\n");
  EXPECT_EQ(state.screen_max_width, 16384u);
  EXPECT_EQ(state.screen_max_height, 16384u);
  // DUMMY0 has a geometry too, but it is left out because its current mode is the agent mode. The
  // offset "+-1440" must come out as -1440.
  EXPECT_EQ(state.active_outputs,
            (std::vector<ActiveOutput>{{"DP-1", 0, 0, 1920, 1080}, {"DVI-0", -1440, 0, 1280, 1024}}));
  // A spare output has no geometry and a suitable name: VIRTUAL1 counts though disconnected, while
  // HDMI-1 and the shorter "DUMM" do not.
  EXPECT_EQ(state.spare_outputs, (std::vector<std::string>{"VIRTUAL1", "DUMMY3"}));
  EXPECT_EQ(state.agent_mode_outputs, (std::vector<std::string>{"DUMMY0", "DUMMY3"}));
  EXPECT_EQ(state.agent_mode_current_outputs, (std::vector<std::string>{"DUMMY0"}));
  EXPECT_TRUE(state.agent_mode_defined);
}

TEST(XrandrQuery, KeepsDefaultsForTextWithoutUsableLines) {
  // The second text has a Screen line without a maximum, so even that must leave the 3840 x 2160
  // defaults in place.
  for (std::string_view text : {"", "Screen 0: minimum 320 x 200, current 1920 x 1080\n", "garbage\n   mode line\n"}) {
    auto state = parse_xrandr_query(text);
    EXPECT_EQ(state.screen_max_width, 3840u);
    EXPECT_EQ(state.screen_max_height, 2160u);
    EXPECT_TRUE(state.active_outputs.empty());
    EXPECT_FALSE(state.agent_mode_defined);
  }
}

TEST(XinputList, FindsAgentMasterPointersOnce) {
  auto ids = agent_master_pointer_ids(
      "⎡ Virtual core pointer                    \tid=2\t[master pointer  (3)]\n"
      "⎡ bm-agent pointer                        \tid=6\t[master pointer  (7)]\r\n"
      "⎜   ↳ bm-agent XTEST pointer              \tid=8\t[slave  pointer  (6)]\n"
      "⎡ bm-agent pointer                        \tid=6\t[master pointer  (7)]\n"
      "⎡ other pointer id=11 bm-agent            \t[master pointer  (12)]\n"
      "⎡ bm-agent pointer                        \tid=14\t[master pointer  (15)]\n");
  // The repeated line for id 6 adds nothing, and the slave pointer and the line that only mentions
  // bm-agent after another name are passed over.
  EXPECT_EQ(ids, (std::vector<std::string>{"6", "14"}));
}

TEST(XToolRunner, FailuresNameTheProgramArgumentsAndOutput) {
  testing::ScopedEnv display("DISPLAY", ":9999");
  auto ran = run_x_tool("xrandr", {"--query"});
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().starts_with("xrandr [\"--query\"] exited exit status: 1: ")) << ran.error();
  EXPECT_TRUE(ran.error().ends_with(":9999")) << ran.error();
  // A program that cannot be started gets a different message from one that ran and exited with an
  // error.
  auto missing = run_x_tool("xrandr-not-installed", {"--query"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("xrandr-not-installed failed to execute: ")) << missing.error();
}

}  // namespace
}  // namespace bm::browser
