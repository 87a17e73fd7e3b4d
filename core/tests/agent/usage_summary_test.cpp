#include "agent/usage_summary.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/account_folders.h"
#include "agent_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

constexpr double kNow = 1773136800;  // 2026-03-10 10:00:00 UTC

EngineReading reading(std::string name, std::string account, std::optional<UsageWindow> five,
                      std::optional<UsageWindow> week) {
  EngineReading r;
  r.name = std::move(name);
  r.account = std::move(account);
  r.read_at = kNow - 30;
  r.five_hour = five;
  r.weekly = week;
  return r;
}

class UsageSummaryTest : public ::testing::Test {
 protected:
  bm::testing::TempDir data_{"bm-usage-summary"};
  bm::testing::ScopedEnv zone_{"TZ", "UTC0"};

  UsageSnapshot snapshot(std::vector<EngineReading> readings) {
    UsageSnapshot s;
    s.data_dir = data_.path().string();
    s.readings = std::move(readings);
    s.taken_at = kNow - 10;
    return s;
  }
  UsageSummary summary(const std::optional<UsageSnapshot>& s) { return usage_summary(data_.path(), s, kNow); }
  void two_accounts(std::string_view engine, std::string active = "default") {
    auto handle = *account_dir_env(engine, data_.path());
    State state;
    state.accounts = {{"default", ""}, {"a1", (data_.path() / "x").string()}};
    state.active = std::move(active);
    state.signed_in = {"default", "a1"};
    write_account_state(handle, state);
  }
};

TEST_F(UsageSummaryTest, NothingKnownShowsNothing) {
  auto view = summary(std::nullopt);
  EXPECT_FALSE(view.shown);
  EXPECT_TRUE(view.rows.empty());
  EXPECT_EQ(usage_summary_json(view).dump(),
            R"({"shown":false,"leadAgent":null,"status":"","leftPercent":null,"resetsAtMs":null,"resetsToday":false,)"
            R"("standIn":null,"severalAccounts":false,"rows":[]})");
  // An installed engine without a reading has a row, but alone it does not show the card.
  auto installed = snapshot({});
  installed.installed = {"codex"};
  EXPECT_FALSE(summary(installed).shown);
}

TEST_F(UsageSummaryTest, TheLeadIsTheFirstEngineWithUsageLeft) {
  auto view = summary(snapshot({reading("Claude", "default", UsageWindow{kNow + 7200, 70}, UsageWindow{kNow + 86400 * 3, 20})}));
  ASSERT_TRUE(view.shown);
  ASSERT_EQ(view.rows.size(), 1u);
  const auto& claude = view.rows[0];
  EXPECT_EQ(claude.status, "open");
  EXPECT_EQ(claude.left_percent, 30);
  EXPECT_EQ(claude.resets_at_ms, static_cast<std::int64_t>((kNow + 7200) * 1000));
  EXPECT_TRUE(claude.resets_today);
  EXPECT_TRUE(claude.in_use);
  EXPECT_EQ(claude.rank, 1u);
  ASSERT_EQ(claude.windows.size(), 2u);
  EXPECT_EQ(claude.windows[0].label, "5-hour limit");
  EXPECT_EQ(claude.windows[1].label, "Weekly limit");
  EXPECT_EQ(view.lead_agent, "Claude");
  EXPECT_EQ(view.left_percent, 30);
  EXPECT_FALSE(view.stand_in);
  EXPECT_EQ(view.read_at_ms, static_cast<std::int64_t>((kNow - 10) * 1000));

  Json json = usage_summary_json(view);
  EXPECT_EQ(testing::json_keys(json),
            (std::vector<std::string>{"shown", "leadAgent", "status", "leftPercent", "resetsAtMs", "resetsToday", "standIn",
                                      "readAtMs", "severalAccounts", "rows"}));
  EXPECT_EQ(testing::json_keys(json["rows"][0]),
            (std::vector<std::string>{"engine", "title", "status", "leftPercent", "resetsAtMs", "resetsToday", "rank", "inUse",
                                      "canSignIn", "expired", "accountId", "asOfMs", "staleCodex", "windows"}));
}

TEST_F(UsageSummaryTest, ALowLeadNamesTheEngineThatStandsIn) {
  for (auto [used, stand_in] : {std::pair{80.0, true}, std::pair{79.0, false}}) {
    auto view = summary(snapshot({reading("Claude", "default", UsageWindow{kNow + 7200, used}, std::nullopt),
                                  reading("Codex", "default", UsageWindow{kNow + 3600, 10}, std::nullopt)}));
    EXPECT_EQ(view.lead_agent, "Claude");
    EXPECT_EQ(view.stand_in, stand_in ? std::optional<std::string>("Codex") : std::nullopt) << used;
  }
}

TEST_F(UsageSummaryTest, ASpentEngineGivesTheLeadToTheNextOpenOne) {
  auto view = summary(snapshot({reading("Claude", "default", UsageWindow{kNow + 7200, 100}, std::nullopt),
                                reading("Codex", "default", UsageWindow{kNow + 3600, 10}, std::nullopt)}));
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0].status, "spent");
  EXPECT_EQ(view.rows[0].left_percent, 0);
  EXPECT_EQ(view.rows[0].resets_at_ms, static_cast<std::int64_t>((kNow + 7200) * 1000));
  EXPECT_EQ(view.lead_agent, "Codex");
  EXPECT_TRUE(view.rows[1].in_use);
  EXPECT_FALSE(view.stand_in);

  // The first engine spent and the next one only available: the first leads, the other stands in.
  two_accounts("codex");
  auto limited = summary(snapshot({reading("Claude", "default", UsageWindow{kNow + 7200, 100}, std::nullopt)}));
  EXPECT_EQ(limited.lead_agent, "Claude");
  EXPECT_EQ(limited.status, "spent");
  EXPECT_EQ(limited.stand_in, "Codex");
  EXPECT_TRUE(limited.several_accounts);
}

TEST_F(UsageSummaryTest, SeveralAccountsGetARowEach) {
  two_accounts("claude", "a1");
  auto view = summary(snapshot({reading("Claude", "default", UsageWindow{kNow + 7200, 100}, std::nullopt),
                                reading("Claude", "a1", UsageWindow{kNow + 7200, 25}, std::nullopt)}));
  ASSERT_FALSE(view.rows.empty());
  const auto& claude = view.rows[0];
  EXPECT_EQ(claude.status, "open");
  EXPECT_EQ(claude.account_id, "a1");
  EXPECT_TRUE(claude.windows.empty());
  ASSERT_EQ(claude.accounts.size(), 2u);
  EXPECT_EQ(claude.accounts[0].label, "Account 1");
  EXPECT_EQ(claude.accounts[0].status, "spent");
  EXPECT_FALSE(claude.accounts[0].in_use);
  EXPECT_EQ(claude.accounts[1].status, "open");
  EXPECT_EQ(claude.accounts[1].left_percent, 75);
  EXPECT_TRUE(claude.accounts[1].in_use);
}

TEST_F(UsageSummaryTest, LimitFileEntriesCountFrom2001WhenSmall) {
  testing::write_file(data_.path() / "agent-limits.json", R"({"codex":{"usedPercent":100,"resetsAt":800000000}})");
  auto view = summary(std::nullopt);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].engine, "codex");
  EXPECT_EQ(view.rows[0].status, "spent");
  EXPECT_EQ(view.rows[0].resets_at_ms, std::int64_t(800000000 + 978307200) * 1000);
  EXPECT_FALSE(view.rows[0].resets_today);
  // A large value is Unix seconds already; a past one is no reset at all.
  testing::write_file(data_.path() / "agent-limits.json", R"({"codex":{"usedPercent":40,"resetsAt":1773140400}})");
  auto open = summary(std::nullopt);
  EXPECT_EQ(open.rows[0].status, "open");
  EXPECT_EQ(open.rows[0].left_percent, 60);
  EXPECT_EQ(open.rows[0].resets_at_ms, std::int64_t(1773140400) * 1000);
  testing::write_file(data_.path() / "agent-limits.json", R"({"codex":{"usedPercent":40,"resetsAt":1773130000}})");
  EXPECT_FALSE(summary(std::nullopt).rows[0].resets_at_ms);
}

TEST(ModelNames, IdsBecomeShortNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"claude-opus-4-1-20250805", "Opus 4.1"},
      {"claude-opus-4-1-20250805[1m]", "Opus 4.1 1M"},
      {"claude-sonnet-4-5", "Sonnet 4.5"},
      {"claude-3-5-haiku-20241022", "Haiku 3.5"},
      {"opusplan", "Opus Plan"},
      {"Opus", "Opus"},
      {"claude-4", "4"},
      {"gpt-5-codex", "gpt-5-codex"},
      {"claude", "claude"},
      {"", ""},
      {"Sonnet[1M]", "Sonnet 1M"},
      {"gpt-5[1m]", "gpt-5[1m]"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(model_display_name(id), want) << id;
  EXPECT_EQ(engine_setting_label({std::string("claude-sonnet-4-5"), std::string("high")}), "Sonnet 4.5·High");
  EXPECT_EQ(engine_setting_label({std::nullopt, std::string("xhigh")}), "Default·Very High");
  EXPECT_FALSE(engine_setting_label({}));
}

TEST(ModelWindows, TheConfiguredModelKeepsItsOwnWindows) {
  EngineReading r;
  r.five_hour = UsageWindow{kNow + 100, 10};
  r.weekly = UsageWindow{kNow + 900, 20};
  EngineReading opus;
  opus.name = "Opus";
  opus.weekly = UsageWindow{kNow + 900, 90};
  EngineReading sonnet;
  sonnet.name = "Sonnet";
  sonnet.weekly = UsageWindow{kNow + 900, 50};
  r.models = {opus, sonnet};
  auto windows = model_windows(r, std::string("claude-opus-4-1[1m]"));
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[2].used_percent, 90);
  EXPECT_EQ(model_windows(r, std::nullopt).size(), 4u);
  auto rows = display_windows(r, kNow);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].label, "Opus weekly limit");
  EXPECT_TRUE(rows[2].same_reset_as_parent);
  EXPECT_FALSE(rows[0].same_reset_as_parent);
}

}  // namespace
}  // namespace bm::agent
