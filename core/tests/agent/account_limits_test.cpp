#include "agent/account_limits.h"

#include <gtest/gtest.h>
#include <optional>

#include "agent/account_folders.h"
#include "agent/limit_records.h"
#include "agent/state_file.h"
#include "agent_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

using namespace testing;

constexpr double kNow = 1773123020;  // 2026-03-10 06:10:20 UTC

// Two signed-in accounts A (in use) and B beside the user's own one, which is not
// signed in, as the add-account screen leaves them.
class AccountLimits : public ::testing::Test {
 protected:
  bm::testing::TempDir dir_;
  bm::testing::ScopedEnv zone_{"TZ", "UTC0"};

  EngineAccounts engine(std::string_view id) {
    auto handle = *account_dir_env(id, dir_.path());
    State state;
    state.accounts = {{"default", ""}, {"A", "/acc/a"}, {"B", "/acc/b"}};
    state.active = "A";
    state.signed_in = {"A", "B"};
    write_account_state(handle, state);
    return handle;
  }
  State state(const EngineAccounts& handle) { return read_account_state(handle); }
};

TEST_F(AccountLimits, ALimitWithoutATimeSpendsTheAccountForAnHourAndSwitches) {
  auto codex = engine("codex");
  LogWatch log;
  auto outcome = record_account_limit(codex, {"A", "/acc/a"}, "You've hit your usage limit.", kNow);
  EXPECT_EQ(outcome, LimitOutcome(Switch{{"B", "/acc/b"}}));
  auto s = state(codex);
  EXPECT_EQ(s.spent["A"], kNow + 3600);
  EXPECT_EQ(s.active, "B");
  EXPECT_EQ(s.active_since, kNow);
  EXPECT_TRUE(log.has("codex account A reached its usage limit (spent until 1773126620, no time in its message): "
                      "switching to B"));
  EXPECT_EQ(testing::read_file(dir_ / "codex-account"), "/acc/b");
}

TEST_F(AccountLimits, WithEveryAccountSpentItStaysUntilTheFirstIsBack) {
  auto grok = engine("grok");
  record_account_limit(grok, {"B", "/acc/b"}, "usage limit reached, resets in 2h", kNow);
  LogWatch log;
  auto outcome = record_account_limit(grok, {"A", "/acc/a"}, "usage limit reached, resets in 5h", kNow);
  EXPECT_EQ(outcome, LimitOutcome(Stay{kNow + 7200}));
  EXPECT_TRUE(log.has("grok account A reached its usage limit (spent until 1773141020, the time its message names) "
                      "and every signed-in account is spent: no switch, first one back at 1773130220"));
}

TEST_F(AccountLimits, AnAccountThatIsNotSignedInIsNeverTakenAndUnlistedMeansDefault) {
  auto codex = engine("codex");
  record_account_limit(codex, {"B", "/acc/b"}, "quota exceeded", kNow);
  auto outcome = record_account_limit(codex, {"ghost", "/nowhere"}, "quota exceeded", kNow);
  // "ghost" is not listed: the mark goes on the user's own account, which now counts as
  // signed in, and A is the one left.
  EXPECT_EQ(outcome, LimitOutcome(Switch{{"A", "/acc/a"}}));
  auto s = state(codex);
  EXPECT_TRUE(s.spent.contains("default"));
  EXPECT_FALSE(s.spent.contains("ghost"));
  EXPECT_EQ(s.signed_in, (std::vector<std::string>{"A", "B", "default"}));
}

TEST_F(AccountLimits, AHitSoonAfterAClearingReadDisputesFurtherReads) {
  auto codex = engine("codex");
  record_account_limit(codex, {"A", "/acc/a"}, "quota exceeded", kNow);
  EXPECT_TRUE(account_usage_left(codex, "A", kNow + 10, kNow + 20));
  auto s = state(codex);
  EXPECT_FALSE(s.spent.contains("A"));
  EXPECT_EQ(s.read_cleared_at, (TimeMap{{"A", kNow + 20}}));

  LogWatch log;
  record_account_limit(codex, {"A", "/acc/a"}, "quota exceeded", kNow + 620);
  s = state(codex);
  EXPECT_EQ(s.read_disputed, (TimeMap{{"A", kNow + 620 + 3600}}));
  EXPECT_FALSE(s.read_cleared_at);
  EXPECT_TRUE(log.has("codex account A stopped at its usage limit 600s after a usage read cleared it: reads no "
                      "longer clear it until 1773127240"));
  EXPECT_FALSE(account_usage_left(codex, "A", kNow + 700, kNow + 710)) << "a disputed mark stays";
  EXPECT_FALSE(account_usage_left(codex, "A", kNow + 600, kNow + 710)) << "a read older than the mark";
}

TEST_F(AccountLimits, AHitLongAfterAClearingReadStartsNoDispute) {
  auto codex = engine("codex");
  record_account_limit(codex, {"A", "/acc/a"}, "quota exceeded", kNow);
  account_usage_left(codex, "A", kNow + 10, kNow + 20);
  record_account_limit(codex, {"A", "/acc/a"}, "quota exceeded", kNow + 20 + 1800);
  EXPECT_FALSE(state(codex).read_disputed);
}

TEST_F(AccountLimits, AModelLimitOutsideClaudeChangesNothing) {
  auto codex = engine("codex");
  auto before = testing::read_file(dir_ / "codex-accounts.json");
  LogWatch log;
  EXPECT_EQ(record_account_limit(codex, {"A", "/acc/a"}, "You've hit your Opus limit", kNow),
            LimitOutcome(Stay{std::nullopt}));
  EXPECT_EQ(testing::read_file(dir_ / "codex-accounts.json"), before);
  EXPECT_TRUE(log.has("codex account A reached the opus model's own limit: the account is not marked spent"));
}

TEST_F(AccountLimits, ClaudeModelLimitsMoveToAnotherAccountThenALowerFamily) {
  auto claude = engine("claude");
  auto outcome = record_account_limit(claude, {"A", "/acc/a"}, "You've hit your Opus limit \u00b7 resets 9am", kNow);
  EXPECT_EQ(outcome, LimitOutcome(SwitchModel{{"B", "/acc/b"}, "opus"}));
  auto s = state(claude);
  EXPECT_FALSE(s.spent.contains("A")) << "only the model is spent";
  EXPECT_EQ(s.model_spent, (std::map<std::string, TimeMap>{{"A", {{"opus", 1773133200}}}}));

  LogWatch log;
  outcome = record_account_limit(claude, {"B", "/acc/b"}, "You've hit your Opus weekly limit", kNow);
  EXPECT_EQ(outcome, LimitOutcome(SwitchModel{{"B", "/acc/b"}, "sonnet"}));
  EXPECT_TRUE(log.has("claude opus is spent on every signed-in account until 1773126620: continuing on sonnet on "
                      "account B"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "agent-limits.json"));
}

TEST_F(AccountLimits, ClaudeWithNoModelLeftHandsOffAndMarksTheEngine) {
  auto claude = engine("claude");
  const double now = unix_now();
  record_account_limit(claude, {"A", "/acc/a"}, "Haiku limit reached, resets in 2h", now);
  LogWatch log;
  auto outcome = record_account_limit(claude, {"B", "/acc/b"}, "Haiku limit reached, resets in 3h", now);
  EXPECT_EQ(outcome, LimitOutcome(Stay{now + 7200}));
  EXPECT_TRUE(log.has("claude has no model left on any signed-in account: handing off"));
  EngineLimitsStore store(dir_.path());
  EXPECT_EQ(engine_limited_until(store, "claude", now), now + 7200);
}

TEST_F(AccountLimits, ReadsThatSpendAnAccountSwitchAwayFromIt) {
  auto grok = engine("grok");
  LogWatch log;
  account_spent_by_read(grok, "A", kNow - 5, kNow);
  EXPECT_FALSE(state(grok).spent.contains("A"));
  account_spent_by_read(grok, "A", kNow + 900, kNow);
  auto s = state(grok);
  EXPECT_EQ(s.spent["A"], kNow + 900);
  EXPECT_EQ(s.active, "B");
  EXPECT_TRUE(log.has("grok account A is spent in live quota read: switching to B"));
  account_spent_by_read(grok, "B", kNow + 600, kNow);
  EXPECT_EQ(state(grok).active, "B") << "nothing usable is left to switch to";
  EXPECT_TRUE(account_usage_left(grok, "A", kNow + 1, kNow + 2));
  EXPECT_TRUE(log.has("grok account in use: B -> A (usage read again)"));
}

TEST_F(AccountLimits, SigningInAgainClearsEveryMark) {
  auto claude = engine("claude");
  record_account_limit(claude, {"A", "/acc/a"}, "usage limit reached", kNow);
  record_account_limit(claude, {"B", "/acc/b"}, "You've hit your Opus limit", kNow);
  LogWatch log;
  EXPECT_TRUE(account_signed_in_again(claude, "A", kNow));
  auto s = state(claude);
  EXPECT_FALSE(s.spent.contains("A"));
  EXPECT_FALSE(s.spent_at);
  EXPECT_EQ(s.active, "B");
  EXPECT_TRUE(log.has("claude account A signed in again: cleared its limit marks"));
  EXPECT_FALSE(account_signed_in_again(claude, "A", kNow));
  EXPECT_TRUE(log.has("claude account A signed in again: it had no limit marks"));
  EXPECT_FALSE(account_signed_in_again(claude, "nobody", kNow));
  EXPECT_TRUE(log.has("claude account nobody signed in again but is not in the pool"));

  EXPECT_TRUE(clear_model_mark(claude, "B", "opus"));
  EXPECT_FALSE(clear_model_mark(claude, "B", "opus"));
  EXPECT_FALSE(state(claude).model_spent);
}

TEST_F(AccountLimits, ForgettingAndMoving) {
  auto codex = engine("codex");
  EXPECT_FALSE(forget_account_limits(codex));
  record_account_limit(codex, {"A", "/acc/a"}, "usage limit reached", kNow);
  EXPECT_TRUE(forget_account_limits(codex));
  auto s = state(codex);
  EXPECT_TRUE(s.spent.empty());
  EXPECT_TRUE(s.spent_at) << "the noted times stay";

  LogWatch log;
  EXPECT_FALSE(move_account(codex, "default", -1));
  EXPECT_FALSE(move_account(codex, "B", 1));
  EXPECT_FALSE(move_account(codex, "A", 0));
  EXPECT_TRUE(move_account(codex, "B", -1));
  EXPECT_EQ(state(codex).accounts[1].id, "B");
  EXPECT_TRUE(log.has("codex account B moved to place 2"));
}

}  // namespace
}  // namespace bm::agent
