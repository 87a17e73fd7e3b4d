/*
 * Checks how a GL renderer is recognised as software, first from its name alone and then against a
 * private X server without a GPU. The second test runs the built program as a child and judges the
 * name it prints. The third uses the probe inside this process, which must be started before it
 * has an answer. Both display tests start Xvfb first and then point DISPLAY at it.
 */
#include "shell/gl_renderer.h"

#include <gtest/gtest.h>
#include <optional>

#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "support/env.h"
#include "reliability/process.h"

namespace bm::app::shell {
namespace {

TEST(GlRenderer, SoftwareRenderersAreKnownByTheirNamesInAnyCase) {
  // The AMD name contains "LLVM" and is still hardware, so that word alone must not decide. An
  // empty name counts as not software.
  struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"LLVMPIPE", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

// The program's own child mode names the private display's renderer: an X server
// without a GPU draws GL in software.
TEST(GlRenderer, TheProgramNamesTheSoftwareRendererOfADisplayWithoutAGpu) {
  bm::testing::XvfbDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  bm::testing::ScopedEnv display("DISPLAY", x.display().c_str());
  reliability::ChildCommand command;
  command.program = bm::testing::built_program("brindlemor").string();
  command.args = {"--gl-renderer"};
  // The time limit keeps a child that hangs on the display from blocking the test run.
  auto asked = reliability::wait_with_timeout(command, std::chrono::seconds(20), false);
  ASSERT_TRUE(asked) << asked.error();
  ASSERT_EQ(asked->code, 0) << asked->stderr_bytes;
  EXPECT_TRUE(is_software_renderer(asked->stdout_bytes)) << asked->stdout_bytes;
}

}  // namespace
}  // namespace bm::app::shell

namespace bm::app::shell {
namespace {

// Xvfb has no direct rendering: the answer is there at once, with no child asked.
TEST(GlRenderer, AnXServerWithoutDirectRenderingIsKnownAsSoftwareAtOnce) {
  bm::testing::XvfbDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  bm::testing::ScopedEnv display("DISPLAY", x.display().c_str());
  // The probe is reached through free functions, so this holds only while nothing earlier in the
  // same process has started it.
  EXPECT_EQ(probed_renderer(std::chrono::milliseconds(0)), std::nullopt) << "nothing was asked yet";
  start_renderer_probe();
  // A wait of zero passes only if the answer was already stored when start_renderer_probe
  // returned.
  auto renderer = probed_renderer(std::chrono::milliseconds(0));
  ASSERT_TRUE(renderer);
  EXPECT_EQ(*renderer, "swrast (the X server offers neither DRI3 nor DRI2)");
  EXPECT_TRUE(is_software_renderer(*renderer));
}

}  // namespace
}  // namespace bm::app::shell
