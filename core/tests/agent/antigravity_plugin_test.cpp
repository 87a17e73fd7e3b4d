// The system's Antigravity plugin: its manifest and hook file in the tool's configuration
// folder, and its status hooks run by the shell as Antigravity runs them.
#include "agent/antigravity_plugin.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// Neither the tool's configuration folder nor the IPC folder exists when a test starts. Each test
// creates them at the point it needs them, because their absence is itself a tested case.
class AntigravityPlugin : public ::testing::Test {
 protected:
  // Runs a hook command with its input on standard input and ZOR_IPC_DIR set; its output.
  std::string run_hook(const std::string& command, const std::string& input) {
    // The command goes into a script file rather than onto the popen line. popen already passes
    // its line through a shell, so an inline hook would need a second layer of quoting.
    testing::write_file(dir / "input", input);
    testing::write_file(dir / "hook.sh", command);
    // The variable assignment in front of the command sets ZOR_IPC_DIR for this one shell only, so
    // the test process keeps its own environment.
    std::string line = fmt::format("ZOR_IPC_DIR='{}' /bin/sh '{}' < '{}'", ipc.string(), (dir / "hook.sh").string(),
                                   (dir / "input").string());
    std::string out;
    FILE* pipe = ::popen(line.c_str(), "r");
    // Output longer than the buffer arrives in pieces and is joined. If popen fails, the loop is
    // skipped and the result is an empty string.
    for (char buffer[256]; pipe && std::fgets(buffer, sizeof buffer, pipe);) out += buffer;
    if (pipe) ::pclose(pipe);
    return out;
  }
  // Reads the file afresh on each call, so a later install is seen. The parse result is
  // dereferenced unchecked, so an install must have succeeded first.
  Json hooks() { return *parse_json(testing::read_text(config / "plugins" / "brindlemor" / "hooks.json")); }

  // Must stay the first member: the paths below are initialised from it, in declaration order.
  testing::TempDir dir;
  fs::path config = dir / "gemini" / "config", ipc = dir / "ipc", zor = dir / "bin" / "brindlemor-zor";
};

TEST_F(AntigravityPlugin, InstallsIntoAnExistingFolderKeepsTheUsersManifestAndRewritesOnlyChangedHooks) {
  EXPECT_FALSE(install_agent_plugin(config, zor));
  EXPECT_FALSE(fs::exists(dir / "gemini")) << "nothing is made without the tool's folder";

  fs::create_directories(config);
  testing::LogSince log;
  ASSERT_TRUE(install_agent_plugin(config, zor));
  const fs::path plugin = config / "plugins" / "brindlemor";
  EXPECT_EQ(testing::read_text(plugin / "plugin.json"),
            "{\"name\":\"brindlemor\",\"description\":\"Brindlemor's agent rules\"}");
  EXPECT_EQ(testing::read_text(plugin / "hooks.json"), antigravity_hooks_json(zor));
  const Json guard = hooks()["brindlemor-main-guard"];
  EXPECT_EQ(guard["PreToolUse"][0]["hooks"][0]["command"], fmt::format("'{}' guard-edit", zor.string()));
  EXPECT_EQ(guard["PostToolUse"][0]["matcher"], "run_command");
  EXPECT_EQ(log.count("antigravity guard hooks written to "), 1u);

  // Stands in for a manifest the user edited. It has to survive both the install that changes
  // nothing and the one that rewrites the hooks.
  testing::write_file(plugin / "plugin.json", "{\"name\":\"mine\"}");
  ASSERT_TRUE(install_agent_plugin(config, zor));
  EXPECT_EQ(log.count("antigravity guard hooks written to "), 1u) << "the same hooks are not written again";
  // The apostrophe tests shell quoting: inside single quotes it is written by closing the quote,
  // adding an escaped apostrophe and reopening, so it's-zor becomes it'\''s-zor.
  ASSERT_TRUE(install_agent_plugin(config, dir / "other" / "it's-zor"));
  EXPECT_EQ(log.count("antigravity guard hooks written to "), 2u);
  EXPECT_EQ(hooks()["brindlemor-main-guard"]["PreToolUse"][0]["hooks"][0]["command"],
            fmt::format("'{}/other/it'\\''s-zor' guard-edit", dir.path().string()));
  EXPECT_EQ(testing::read_text(plugin / "plugin.json"), "{\"name\":\"mine\"}");
}

TEST_F(AntigravityPlugin, StatusHooksKeepTheSessionsActivityAndItsBackgroundMarker) {
  fs::create_directories(config);
  ASSERT_TRUE(install_agent_plugin(config, zor));
  const Json status = hooks()["brindlemor-status"];
  const std::string start = status["SessionStart"][0]["command"];
  const std::string stop = status["Stop"][0]["command"];
  EXPECT_EQ(status["PreInvocation"][0]["command"], start);

  // Without the session's folder the hooks still answer Antigravity.
  EXPECT_EQ(run_hook(start, "{\"session\":1}"), "{}");
  EXPECT_EQ(run_hook(stop, "{}"), "{\"decision\":\"\"}");

  fs::create_directories(ipc);
  // A marker left from earlier, so that its removal by the start hook can be observed.
  testing::write_file(ipc / "background", "");
  EXPECT_EQ(run_hook(start, "{\"session\":1}"), "{}");
  EXPECT_EQ(testing::read_text(ipc / "activity"), "working");
  EXPECT_EQ(testing::read_text(ipc / "antigravity-session.json"), "{\"session\":1}");
  EXPECT_FALSE(fs::exists(ipc / "background"));

  // The extra spaces after the colon check that the hook finds the value whatever the spacing.
  // False puts the marker back.
  EXPECT_EQ(run_hook(stop, "{\"fullyIdle\":   false}"), "{\"decision\":\"\"}");
  EXPECT_TRUE(fs::exists(ipc / "background"));
  EXPECT_EQ(testing::read_text(ipc / "activity"), "working") << "a stop while work goes on leaves the activity";
  EXPECT_EQ(testing::read_text(ipc / "antigravity-session.json"), "{\"session\":1}") << "the first record stays";

  run_hook(stop, "{\"fullyIdle\": true}");
  EXPECT_FALSE(fs::exists(ipc / "background"));
  EXPECT_EQ(testing::read_text(ipc / "activity"), "finished");
}

}  // namespace
}  // namespace bm::agent
