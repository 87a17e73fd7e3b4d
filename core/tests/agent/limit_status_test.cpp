/*
 * Decides whether an engine is at its usage limit by weighing three sources: the saved account
 * state, the engine-wide mark and views made from usage readings. The fixture writes the first two
 * into a temporary data folder, and `status` then asks for the verdict at the fixed time `kNow`.
 * Which source wins depends on how recent each is and on how many accounts are signed in. The
 * later tests cover the steps around this: turning readings into views, showing a stored reading
 * again while an account is exhausted, and logging readings without repeats.
 */
#include "agent/limit_status.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/account_folders.h"
#include "agent/limit_records.h"
#include "agent/state_file.h"
#include "agent_test_support.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

using testing::LogWatch;

constexpr double kNow = 1773123020;

// `five` and `weekly` are percentages used. Without the last two arguments both windows have no
// known reset time.
EngineReading reading(std::string name, std::optional<std::string> account, double read_at, double five, double weekly,
                      std::optional<double> five_reset = std::nullopt,
                      std::optional<double> weekly_reset = std::nullopt) {
  EngineReading r;
  r.name = std::move(name);
  r.account = std::move(account);
  r.read_at = read_at;
  r.five_hour = UsageWindow{five_reset, five};
  r.weekly = UsageWindow{weekly_reset, weekly};
  return r;
}

class LimitStatusTest : public ::testing::Test {
 protected:
  bm::testing::TempDir dir_;

  // Writes the engine's account state, so a second call in a test replaces the first. `spent` and
  // `disputed` map an account to the unix time at which its mark or dispute ends. The engine must
  // be one that has an account folder, as the lookup is dereferenced unchecked.
  void accounts(std::string_view engine, std::vector<std::string> signed_in, TimeMap spent = {},
                std::optional<TimeMap> disputed = std::nullopt) {
    State state;
    state.accounts = {{"default", ""}, {"A", "/a"}, {"B", "/b"}};
    state.active = signed_in.empty() ? "default" : signed_in.front();
    state.signed_in = std::move(signed_in);
    state.spent = std::move(spent);
    // `spent_at` stays unset when nothing is spent. Otherwise each mark counts as noted 100 s ago,
    // which makes a view seen 5 s ago newer than it.
    if (!state.spent.empty()) {
      state.spent_at.emplace();
      for (const auto& [id, _] : state.spent) (*state.spent_at)[id] = kNow - 100;
    }
    state.read_disputed = std::move(disputed);
    write_account_state(*account_dir_env(engine, dir_.path()), state);
  }
  // Takes unix seconds and shifts them to the 2001 scale that `Spent` uses.
  void mark(std::string_view engine, double until, double noted) {
    EngineLimitsStore store(dir_.path());
    save_engine_limits(store, {{std::string(engine), Spent{until - kEpoch2001, noted - kEpoch2001}}});
  }
  LimitStatus status(std::string_view engine, const std::vector<LimitView>& views = {}) {
    return engine_limit_status(dir_.path(), engine, views, kNow);
  }
};

TEST_F(LimitStatusTest, ClaudeIgnoresTheFileMark) {
  accounts("claude", {"A"});
  mark("claude", kNow + 3600, kNow - 10);
  EXPECT_FALSE(status("claude").limited);
}

TEST_F(LimitStatusTest, ANewerViewBelowTheLimitsClearsTheMark) {
  accounts("codex", {"A"});
  mark("codex", kNow + 3600, kNow - 100);
  // Read 50 s ago, after the mark was noted 100 s ago, so it outweighs the mark. The next one was
  // read 150 s ago and cannot, though its percentages are the same.
  auto after = limit_view(reading("Codex", "A", kNow - 50, 40, 10), kNow);
  auto before = limit_view(reading("Codex", "A", kNow - 150, 40, 10), kNow);
  EXPECT_FALSE(status("codex", {after}).limited);
  auto limited = status("codex", {before});
  EXPECT_TRUE(limited.limited);
  EXPECT_EQ(limited.until, kNow + 3600);
  auto unnamed = limit_view(reading("Codex", std::nullopt, kNow - 50, 40, 10), kNow);
  EXPECT_FALSE(status("codex", {unnamed}).limited) << "one signed-in account takes the view without an account";
}

TEST_F(LimitStatusTest, WithSeveralAccountsTheMarkCountsOnlyOnceAllAreLimited) {
  // B is still free, so neither A's limit nor the engine's mark makes the engine limited.
  accounts("grok", {"A", "B"}, {{"A", kNow + 500}});
  mark("grok", kNow + 900, kNow - 100);
  EXPECT_FALSE(status("grok").limited);
  accounts("grok", {"A", "B"}, {{"A", kNow + 500}, {"B", kNow + 700}});
  auto s = status("grok");
  EXPECT_TRUE(s.limited);
  // The engine is usable again as soon as one limit ends, so the earliest of 500, 700 and the
  // mark's 900 is reported. Below, a mark ending at 300 becomes the earliest.
  EXPECT_EQ(s.until, kNow + 500);
  mark("grok", kNow + 300, kNow - 100);
  EXPECT_EQ(status("grok").until, kNow + 300);
}

TEST_F(LimitStatusTest, AnEngineWithoutAccountsRestsOnItsMark) {
  // No account state is written for this engine, so the mark alone decides.
  EXPECT_FALSE(status("tav").limited);
  mark("tav", kNow + 60, kNow);
  EXPECT_TRUE(status("tav").limited);
  EXPECT_EQ(status("tav").until, kNow + 60);
}

TEST_F(LimitStatusTest, PerAccountLimitsFromViewsAndMarks) {
  accounts("dadi", {"A"});
  auto exhausted = limit_view(reading("Voru", "A", kNow - 5, 100, 20), kNow);
  auto s = status("dadi", {exhausted});
  EXPECT_TRUE(s.limited);
  // Without a reset time the end is taken as one hour from now.
  EXPECT_EQ(s.until, kNow + 3600) << "an exhausted window without a reset time";

  // The fourth argument opens a dispute that runs 50 s more. While it lasts, the newer view below
  // the limits is not believed over the mark.
  accounts("dadi", {"A"}, {{"A", kNow + 1000}}, TimeMap{{"A", kNow + 50}});
  auto below = limit_view(reading("Voru", "A", kNow - 5, 10, 20), kNow);
  s = status("dadi", {below});
  EXPECT_TRUE(s.limited) << "a running dispute keeps the mark";
  EXPECT_EQ(s.until, kNow + 1000);
  // The same mark without a dispute gives way to the view.
  accounts("dadi", {"A"}, {{"A", kNow + 1000}});
  EXPECT_FALSE(status("dadi", {below}).limited);
  accounts("dadi", {});
  EXPECT_FALSE(status("dadi", {exhausted}).limited) << "no signed-in account is never limited";
}

TEST(LimitViews, WindowsEndsAndSeenTimes) {
  auto r = reading("Codex", "A", kNow - 700, 100, 100, kNow + 100, kNow + 5000);
  // With both windows full the later reset counts, since the account stays blocked until both have
  // reset.
  EXPECT_EQ(reading_limit_end(r, kNow), kNow + 5000);
  r.weekly->resets_at.reset();
  // A full window with an unknown reset leaves the end unknown, even though the other window's
  // reset is known.
  EXPECT_EQ(reading_limit_end(r, kNow), std::nullopt);
  r.weekly->used_percent = 50;
  // At 50 percent the weekly window no longer blocks, so its missing reset time does not matter.
  EXPECT_EQ(reading_limit_end(r, kNow), kNow + 100);

  auto quiet = reading("Codex", "A", kNow - 700, 30, 30);
  // If the account was last active more than ten minutes ago, the old reading still counts as seen
  // now. At 599 s the view keeps the time it was read, `kNow - 700`.
  quiet.active_at = kNow - 601;
  EXPECT_EQ(limit_view(quiet, kNow).seen_at, kNow);
  quiet.active_at = kNow - 599;
  EXPECT_EQ(limit_view(quiet, kNow).seen_at, kNow - 700);
  EngineReading bare;
  bare.name = "Codex";
  auto view = limit_view(bare, kNow);
  // Without windows nothing is known, so the view claims neither state. `all_below_full` must not
  // be true merely because there is no full window.
  EXPECT_FALSE(view.exhausted_now);
  EXPECT_FALSE(view.all_below_full);

  UsageSnapshot snapshot;
  // The trailing slash must not keep the snapshot from matching "/data". A snapshot of another
  // data folder gives no views.
  snapshot.data_dir = "/data/";
  snapshot.readings = {reading("Codex", "A", kNow, 1, 1), reading("Grok", "A", kNow, 1, 1),
                       reading("Codex", "B", kNow, 1, 1)};
  EXPECT_EQ(engine_limit_views(snapshot, "/data", "codex", kNow).size(), 2u);
  EXPECT_TRUE(engine_limit_views(snapshot, "/other", "codex", kNow).empty());
}

TEST(StoredReadings, AnExhaustedAccountIsShownAgainUntilItsReset) {
  // The weekly window is full and resets in 95 minutes, which is what the hold rests on.
  std::vector<EngineReading> readings = {reading("Codex", "A", kNow - 60, 20, 100, std::nullopt, kNow + 95 * 60)};
  LogWatch log;
  auto held = held_reading(readings, "Codex", "A", kNow, std::nullopt);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->read_at, kNow - 60);
  EXPECT_TRUE(
      log.has("Codex[A] is at its usage limit: probe skipped until its reset in 95 min, showing the last read"));
  // A second later the reading is still held, but the log line is not repeated.
  held_reading(readings, "Codex", "A", kNow + 1, std::nullopt);
  EXPECT_EQ(log.count("Codex[A] is at its usage limit"), 1u);

  // The filter names the account as just signed in again, which lifts the hold although the reset
  // is still ahead.
  EXPECT_FALSE(held_reading(readings, "Codex", "A", kNow, SignInFilter{{"codex", "A"}}));
  EXPECT_TRUE(log.has("Codex[A] signed in again: bypassing spent hold to probe fresh usage"));
  EXPECT_FALSE(held_reading(readings, "Codex", "B", kNow, std::nullopt));
  EXPECT_FALSE(held_reading(readings, "Codex", "A", kNow + 95 * 60, std::nullopt)) << "reset passed";

  readings[0].weekly->resets_at.reset();
  // Without a reset time the hold runs 30 minutes from the read. That was at `kNow - 60`, so it
  // ends at `kNow + 1740`.
  EXPECT_TRUE(spent_hold(readings, "Codex", "A", kNow + 1700));
  EXPECT_FALSE(spent_hold(readings, "Codex", "A", kNow + 1740)) << "the long recheck after 30 minutes";
}

TEST(StoredReadings, TheReadLogSkipsRepeats) {
  EngineReading r = reading("Claude", "A", kNow, 12.5, 40.4);
  EngineReading opus;
  opus.name = "Opus 4";
  opus.weekly = UsageWindow{std::nullopt, 77.5};
  r.models.push_back(opus);
  LogWatch log;
  log_reading_once("Claude[A]", r);
  log_reading_once("Claude[A]", r);
  log_reading_once("Grok[A]", std::string("network down"));
  // Percentages are rounded to whole numbers, 12.5 to 13 and 77.5 to 78, and the blank in a
  // model's name becomes an underscore. The identical second call adds no line.
  EXPECT_EQ(log.count("limits: Claude[A] five_hour=13 weekly=40 Opus_4=78"), 1u);
  EXPECT_TRUE(log.has("limits: Grok[A] unreadable: network down"));
  // Readings carry this label and not the engine's name, so the dadi cases above build theirs
  // under it. An engine without a label of its own gets the general one.
  EXPECT_EQ(usage_label("dadi"), "Voru");
  EXPECT_EQ(usage_label("tav"), "Agent");
}

}  // namespace
}  // namespace bm::agent
