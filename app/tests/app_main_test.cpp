/*
 * Runs app_main over a table of command lines and checks whether it starts the app or answers by
 * itself with a status and text. The app start is a callback that only notes it was called, so no
 * window is needed.
 */
#include "app_main.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::app {
namespace {

// The match is exact and looks at the first argument alone: "--MCP", "--mcp=1" and "--mcp" in
// second place all start the app, and "--self-check" wins over a following "--mcp". An empty and a
// null home both make the smoke modes refuse with status 2.
TEST(AppMain, TheFirstArgumentAloneSelectsTheMode) {
  // The self-check reads and logs into its data folder: an empty one of its own.
  testing::TempDir data("bm-app-main");
  std::string summary = R"({"platform":"linux","home":")" + data.path().string() + R"(","projects":[],"calendar":0})";
  struct {
    std::vector<std::string> args;
    const char* home;  // BRINDLEMOR_HOME for the case
    bool starts_app;
    int status;
    std::string err;
    std::string out = "";
  } cases[] = {
      {{}, "/h", true, 0, ""},
      {{"brindlemor://bot/x"}, "/h", true, 0, ""},
      {{"--measure"}, "/h", true, 0, ""},
      {{"--relaunched-after-crash"}, "/h", true, 0, ""},
      {{"--MCP"}, "/h", true, 0, ""},
      {{"--mcp=1"}, "/h", true, 0, ""},
      {{"--x", "--mcp"}, "/h", true, 0, ""},
      {{"--smoke"}, "/h", true, 0, ""},
      {{"--smoke-lang"}, "", false, 2, "desktop smoke refuses to start without BRINDLEMOR_HOME\n"},
      {{"--smoke-restore"}, nullptr, false, 2, "desktop smoke refuses to start without BRINDLEMOR_HOME\n"},
      {{"--self-check"}, data.path().c_str(), false, 0, "", summary + "\n"},
      {{"--self-check", "--mcp"}, data.path().c_str(), false, 0, "", summary + "\n"},
      {{"--Self-Check"}, "/h", true, 0, ""},
      {{"--bench"},
       "/h",
       false,
       2,
       "--bench web was retired with the built-in browser: run `python3 scripts/browser-bench.py record`\n"},
  };
  for (const auto& c : cases) {
    // Set anew for each case, before app_main runs, since the smoke and self-check rows depend on
    // it.
    testing::ScopedEnv home("BRINDLEMOR_HOME", c.home);
    std::ostringstream out, err;
    bool started = false;
    // Its 0 becomes the status of the rows that start the app.
    int status = app_main(c.args, out, err, [&] {
      started = true;
      return 0;
    });
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(started, c.starts_app) << label;
    EXPECT_EQ(status, c.status) << label;
    EXPECT_EQ(err.str(), c.err) << label;
    EXPECT_EQ(out.str(), c.out) << label;
  }
}

}  // namespace
}  // namespace bm::app
