/*
 * Checks which engine takes over when one is at its usage limit or when nobody picked an agent.
 * The answers depend on three things the fixture controls: which commands exist in a temporary
 * search path, which limits are saved in a temporary data folder, and the saved agent priority.
 * Limits are stored in two ways, in the account state for claude and as marks for the other
 * engines, and limit() hides that difference. The tests also read the log, since it tells why an
 * engine was chosen.
 */
#include "agent/engine_fallback.h"

#include <gtest/gtest.h>
#include <optional>

#include "agent/account_folders.h"
#include "agent/limit_records.h"
#include "agent/state_file.h"
#include "agent_test_support.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

using testing::LogWatch;
using Ids = std::vector<std::string>;

// `bin_` is the whole search path, so an engine counts as installed only when the test put a
// command there, whatever the machine has.
class Fallback : public ::testing::Test {
 protected:
  bm::testing::TempDir data_;
  bm::testing::TempDir bin_;
  EngineMarks marks_;

  std::string path() const { return bin_.path().string(); }
  void install(std::initializer_list<const char*> commands) {
    for (const char* command : commands) testing::make_executable(bin_ / command);
  }
  // Claude is limited through its accounts, the other engines through their mark.
  void limit(std::initializer_list<const char*> engines) {
    const double now = unix_now();
    for (std::string engine : engines) {
      if (engine == "claude") {
        State state = default_account_state();
        // Usage on the default account is gone until an hour from now, so the limit cannot run out
        // during a test.
        state.spent["default"] = now + 3600;
        write_account_state(*account_dir_env("claude", data_.path()), state);
      } else {
        // Marks count seconds from 2001 and not from 1970, so both Unix times are shifted: one an
        // hour ahead and one ten seconds back.
        marks_[engine] = Spent{now + 3600 - kEpoch2001, now - 10 - kEpoch2001};
      }
    }
    // `marks_` lives as long as the test and is saved whole, so engines limited by an earlier call
    // stay limited.
    save_engine_limits(EngineLimitsStore(data_.path()), marks_);
  }
  // A failed assertion in here leaves only this helper; the test itself goes on.
  void priority(const Ids& ids) { ASSERT_TRUE(save_agent_priority(data_.path(), ids)); }
};

TEST_F(Fallback, UnassignedWorkGoesToTheFirstInstalledEngineWithUsageLeft) {
  install({"codex", "grok"});
  priority({"grok", "codex"});
  LogWatch log;
  EXPECT_EQ(engine_for_unassigned_work(data_.path(), path()), "grok");
  limit({"grok"});
  EXPECT_EQ(engine_for_unassigned_work(data_.path(), path()), "codex");
  EXPECT_TRUE(log.has("fallback: work nobody picked an agent for goes to codex"));
  // Grok is still limited from before, so no installed engine is left and claude is the last
  // resort, although it is not installed here either.
  limit({"codex"});
  EXPECT_EQ(engine_for_unassigned_work(data_.path(), path()), "claude") << "never an engine that is not installed";
  EXPECT_TRUE(log.has("goes to claude: no agent is installed with usage left"));
}

TEST_F(Fallback, WithNothingInstalledInstallationIsIgnored) {
  limit({"claude", "codex", "antigravity", "grok", "dadi"});
  LogWatch log;
  EXPECT_EQ(engine_for_unassigned_work(data_.path(), path()), "claude");
  EXPECT_TRUE(log.has("work nobody picked an agent for goes to claude: no agent is installed with usage left"));
  // No engine has usage left to stand in, so codex keeps its own work; the empty second value
  // means that nothing was replaced.
  EXPECT_EQ(fallback_engine("codex", data_.path(), path()), (FallbackResult{"codex", std::nullopt}));
  EXPECT_TRUE(substitute_engines(data_.path(), path()).empty());
  EXPECT_FALSE(log.has("using stand-in"));
}

TEST_F(Fallback, TheStandInFollowsThePriority) {
  priority({"grok", "claude", "codex"});
  install({"grok", "codex"});
  limit({"claude"});
  LogWatch log;
  // The second value names the engine that was replaced.
  EXPECT_EQ(fallback_engine("claude", data_.path(), path()), (FallbackResult{"grok", "claude"}));
  EXPECT_TRUE(log.has("fallback: claude is at its usage limit: using stand-in grok per agent priority"));
  // Deleting the command uninstalls grok at once. Next in the priority is claude, the limited
  // engine itself, so the choice moves on to codex.
  std::filesystem::remove(bin_ / "grok");
  EXPECT_EQ(pick_fallback_engine("claude", data_.path(), path()), "codex");
  EXPECT_FALSE(pick_fallback_engine("codex", data_.path(), path())) << "codex is not limited";
  limit({"tav"});
  EXPECT_FALSE(pick_fallback_engine("tav", data_.path(), path()));
  EXPECT_EQ(fallback_engine("codex", data_.path(), path()), (FallbackResult{"codex", std::nullopt}));
}

TEST_F(Fallback, WithNothingInstalledTheFirstFreeEngineStandsIn) {
  limit({"claude"});
  // No priority is saved here, so the built-in order decides.
  EXPECT_EQ(pick_fallback_engine("claude", data_.path(), path()), "codex");
}

TEST_F(Fallback, OneStandInForEveryLimitedEngine) {
  install({"claude", "codex", "grok"});
  limit({"claude", "grok"});
  LogWatch log;
  auto map = substitute_engines(data_.path(), path());
  // Codex is the only installed engine with usage left, so both limited engines map to it. It has
  // no entry of its own because it needs no replacement.
  EXPECT_EQ(map, (std::map<Engine, Engine>{{"claude", "codex"}, {"grok", "codex"}}));
  EXPECT_TRUE(log.has("stand-in agents active: claude -> codex, grok -> codex"));
}

TEST_F(Fallback, ReadyMeansAFallbackEngineInstalledAndNotLimited) {
  install({"tav", "codex", "grok"});
  limit({"grok"});
  // Tav is installed and has no limit, yet it is not among the engines that may stand in for
  // others.
  EXPECT_FALSE(engine_ready_now("tav", data_.path(), path()));
  EXPECT_TRUE(engine_ready_now("codex", data_.path(), path()));
  EXPECT_FALSE(engine_ready_now("grok", data_.path(), path()));
  EXPECT_FALSE(engine_ready_now("dadi", data_.path(), path()));
}

TEST_F(Fallback, ASpareAccountNeedsTwoSignedInAndOneWithUsage) {
  // A fixed time keeps the comparisons below exact.
  const double now = 1000;
  auto handle = *account_dir_env("codex", data_.path());
  State state = default_account_state();
  EXPECT_FALSE(engine_has_spare_account("codex", data_.path(), now));
  // "work" joins the default account as the second one signed in. It is spent until 1500, but the
  // default still has usage at 1000, so there is a spare.
  state.accounts.push_back({"work", "/w"});
  state.signed_in.push_back("work");
  state.spent["work"] = now + 500;
  write_account_state(handle, state);
  EXPECT_TRUE(engine_has_spare_account("codex", data_.path(), now));
  // Now the default is spent until 1100 as well, so at 1000 neither account can take work.
  state.spent["default"] = now + 100;
  write_account_state(handle, state);
  EXPECT_FALSE(engine_has_spare_account("codex", data_.path(), now));
  EXPECT_FALSE(engine_has_spare_account("tav", data_.path(), now));
  EXPECT_FALSE(engine_has_spare_account("", data_.path(), now));
}

TEST(RefreshLimited, EnginesThatCameBackAreDropped) {
  LogWatch log;
  // Answers true for an engine that can take work again, which here is each one except grok.
  auto grok_blocked = [](const std::string& id) { return id != "grok"; };
  // Codex is dropped because it is free again. Claude is free by the same test but stays, since it
  // is the engine named in the second argument.
  EXPECT_EQ(refresh_limited_engines({"codex", "grok", "claude"}, "claude", grok_blocked), (Ids{"grok", "claude"}));
  EXPECT_TRUE(log.has("usage came back on codex since the work stopped there: it can take the work again"));
  LogWatch quiet;
  // With an empty list the named engine is simply added, and as nothing was dropped nothing is
  // logged.
  EXPECT_EQ(refresh_limited_engines({}, "claude", grok_blocked), (Ids{"claude"}));
  EXPECT_FALSE(quiet.has("usage came back"));
}

}  // namespace
}  // namespace bm::agent
