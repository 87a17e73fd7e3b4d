// The tav agent's launch variables by approval mode and guard, and the guard files its
// Claude and Codex back ends read.
#include "agent/tav_launch.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/codex_hooks.h"
#include "git/guard_hooks.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json_writer.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Calls `tav_launch_env` with different approval levels, main checkouts and guard folders, and
// checks the variables it returns, their order, the log line and the guard files on disk. This
// helper reduces the result to its names, in order, so a test can compare which variables are set
// apart from their values. The paths in the fixture are not created in advance, so finding the
// guard folder afterwards means that the call made it.
std::vector<std::string> names(const Pairs& pairs) {
  std::vector<std::string> all;
  for (const auto& [name, value] : pairs) all.push_back(name);
  return all;
}

class TavLaunch : public ::testing::Test {
 protected:
  // `dir` has to be declared before the paths below, because members are initialised in
  // declaration order and those paths are built from it.
  testing::TempDir dir;
  fs::path work = dir / "work", mcp = dir / "session" / "mcp.json", main = dir / "main", zor = dir / "brindlemor-zor",
           guard = dir / "session" / "guard";
};

TEST_F(TavLaunch, BelowApprovalAllTavOnlyReadsAndAskKeepsItsDefaultServersOff) {
  struct Case {
    const char* approval;
    std::vector<std::string> names;
    const char* log;
  };
  // Both cases pass the same MCP file. Under "ask" it is left out and `TAV_DEFAULT_MCP` is set to
  // 0 instead; under "tools" it is handed over under two names.
  const std::vector<Case> cases = {
      {"ask", {"TAV_WORKSPACE", "TAV_DEFAULT_MCP", "TAV_WRITE", "TAV_ALLOW_CHECKS"}, "mcp_config=false"},
      {"tools",
       {"TAV_WORKSPACE", "TAV_MCP_CONFIG", "BRINDLEMOR_MCP_CONFIG", "TAV_WRITE", "TAV_ALLOW_CHECKS"},
       "mcp_config=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.approval);
    testing::LogSince log;
    Pairs env = tav_launch_env(work, mcp, c.approval, main, zor, guard);
    EXPECT_EQ(names(env), c.names);
    for (const auto& [name, value] : env) {
      if (name == "TAV_WRITE" || name == "TAV_ALLOW_CHECKS" || name == "TAV_DEFAULT_MCP") {
        EXPECT_EQ(value, "0");
      }
      // The suffix matches both TAV_MCP_CONFIG and BRINDLEMOR_MCP_CONFIG, which must hold the same
      // path.
      if (name.ends_with("MCP_CONFIG")) {
        EXPECT_EQ(value, mcp.string());
      }
    }
    EXPECT_TRUE(log.has(fmt::format("tav in {}: read-only mode (approval={}), {}", work.string(), c.approval, c.log)))
        << log.text();
    EXPECT_FALSE(fs::exists(guard)) << "no guard files below approval all";
  }
}

TEST_F(TavLaunch, ApprovalAllWritesFreelyUnguardedAndUnderTheGuardFilesOnAMainCheckout) {
  testing::LogSince log;
  // Without a main checkout there is nothing to guard, so writing and checks are both on and the
  // guard folder goes unused.
  Pairs free = tav_launch_env(work, std::nullopt, "all", std::nullopt, zor, guard);
  EXPECT_EQ(free, (Pairs{{"TAV_WORKSPACE", work.string()}, {"TAV_WRITE", "1"}, {"TAV_ALLOW_CHECKS", "1"}}));
  EXPECT_TRUE(log.has(fmt::format("tav in unguarded {}: full read/write, claim checks, and mcp_config=false",
                                  work.string())));

  // The same approval with a main checkout still allows writing, but turns worktrees and checks
  // off and names the two guard files and the guarded folder.
  Pairs guarded = tav_launch_env(work, mcp, "all", main, zor, guard);
  EXPECT_EQ(guarded, (Pairs{{"TAV_WORKSPACE", work.string()},
                            {"TAV_MCP_CONFIG", mcp.string()},
                            {"BRINDLEMOR_MCP_CONFIG", mcp.string()},
                            {"TAV_WRITE", "1"},
                            {"TAV_WORKTREE", "0"},
                            {"TAV_ALLOW_CHECKS", "0"},
                            {"TAV_CLAUDE_SETTINGS", (guard / "tav-claude-guard.json").string()},
                            {"TAV_CODEX_HOOKS", (guard / "tav-codex-guard.json").string()},
                            {"TAV_MAIN_GUARD", main.string()}}));
  EXPECT_EQ(testing::read_text(guard / "tav-claude-guard.json"), git::claude_guard_settings(zor, main));
  const std::string codex = testing::read_text(guard / "tav-codex-guard.json");
  // The expected text is built from the same overrides the launch code should store, as one JSON
  // array, and the file must hold it on a single line.
  Json expected = Json::array();
  for (auto& value : codex_hook_overrides(std::nullopt, CodexGuard{zor, main})) expected.push_back(value);
  EXPECT_EQ(codex, system::json_text(expected));
  EXPECT_EQ(codex.find('\n'), std::string::npos);
  // The nine variables above less the two that carry the MCP path.
  EXPECT_EQ(tav_launch_env(work, std::nullopt, "all", main, zor, guard).size(), 7u) << "without the file, seven";
}

TEST_F(TavLaunch, AGuardThatCannotBeWrittenLeavesTavReadOnly) {
  // No guard folder, no companion, and a guard folder that is a file.
  testing::write_file(dir / "taken", "x");
  struct Case {
    std::optional<fs::path> companion, folder;
  };
  // Each case breaks one thing: no folder to write to, no companion for the hooks to call, and a
  // folder path that is really a file. All three must end in the same read-only set of variables.
  for (const Case& c : {Case{zor, std::nullopt}, Case{std::nullopt, guard}, Case{zor, dir / "taken"}}) {
    testing::LogSince log;
    Pairs env = tav_launch_env(work, mcp, "all", main, c.companion, c.folder);
    EXPECT_EQ(names(env), (std::vector<std::string>{"TAV_WORKSPACE", "TAV_MCP_CONFIG", "BRINDLEMOR_MCP_CONFIG",
                                                    "TAV_WRITE", "TAV_ALLOW_CHECKS"}));
    // Index 3 is TAV_WRITE in the list of names checked just above, so approval "all" alone does
    // not turn writing on when the guard is not in place.
    EXPECT_EQ(env[3].second, "0");
    EXPECT_TRUE(log.has(fmt::format("tav in guarded {}: could not write guard hook files; falling back to "
                                    "TAV_WRITE=0",
                                    main.string())))
        << log.text();
  }
  // The second case did pass this folder, so a missing companion must be noticed before anything
  // is created.
  EXPECT_FALSE(fs::exists(guard));
}

}  // namespace
}  // namespace bm::agent
