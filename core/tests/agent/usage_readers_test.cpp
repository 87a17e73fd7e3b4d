#include "agent/usage_readers.h"

#include <gtest/gtest.h>
#include <optional>

#include "agent_test_support.h"
#include "support/env.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr double kNow = 1773136800;  // 2026-03-10 10:00:00 UTC

TEST(UsageTimes, DateTimesAreReadAndRoundedToTheMinute) {
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"2026-03-10T10:00:00Z", kNow},
      {" 2026-03-10t10:00:00.5z ", kNow + 0.5},
      {"2026-03-10 19:00:00+09:00", kNow},
      {"2026-03-10T05:30:00-04:30", kNow},
      {"2026-03-10T10:00:00", std::nullopt},
      {"2026-13-10T10:00:00Z", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = rfc3339_seconds(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *want) << text;
    }
  }
  EXPECT_EQ(round_to_minute(kNow + 29), kNow);
  EXPECT_EQ(round_to_minute(kNow + 30), kNow + 60);
  EXPECT_EQ(round_to_minute(kNow - 30), kNow);
  EXPECT_EQ(round_to_minute(kNow - 31), kNow - 60);
}

TEST(ClaudeUsage, TheCredentialsGiveTheTokenUnlessItExpired) {
  using Outcome = std::variant<std::string, std::string>;
  auto token = [](std::string text) { return Outcome(std::in_place_index<0>, std::move(text)); };
  auto failure = [](std::string text) { return Outcome(std::in_place_index<1>, std::move(text)); };
  const std::pair<std::string, Outcome> cases[] = {
      {R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":1773136801000}})", token("tok")},
      {R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":1773136800000}})", failure("token expired")},
      {R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":"1"}})", token("tok")},
      {R"({"claudeAiOauth":{"accessToken":""}})", failure("no access token in credentials")},
      {R"({"claudeAiOauth":{"accessToken":7}})", failure("no access token in credentials")},
      {R"(["claudeAiOauth"])", failure("no access token in credentials")},
      {"not json", failure("no access token in credentials")},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(claude_access_token(bytes, kNow), want) << bytes;
  EXPECT_EQ(claude_credentials_path("/acc/one"), fs::path("/acc/one/.credentials.json"));
  EXPECT_EQ(claude_credentials_path(""), fs::path(std::getenv("HOME")) / ".claude" / ".credentials.json");
}

std::optional<EngineReading> parse(const Json& answer) { return parse_claude_usage(answer.dump(), kNow); }

TEST(ClaudeUsage, TheAnswerBecomesOneReading) {
  auto reading = parse({{"five_hour", {{"utilization", 120}, {"resets_at", "2026-03-10T12:00:29+00:00"}}},
                        {"seven_day", {{"utilization", -5}, {"resets_at", "2026-03-14T10:00:30Z"}}}});
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->name, "Claude");
  EXPECT_EQ(reading->read_at, kNow);
  EXPECT_EQ(reading->five_hour->used_percent, 100);
  EXPECT_EQ(reading->five_hour->resets_at, kNow + 7200);
  EXPECT_EQ(reading->weekly->used_percent, 0);
  EXPECT_EQ(reading->weekly->resets_at, kNow + 4 * 86400 + 60);

  // Only a weekly window; only a model window is not a reading.
  auto weekly = parse({{"seven_day", {{"utilization", 40}}}});
  ASSERT_TRUE(weekly);
  EXPECT_FALSE(weekly->five_hour);
  EXPECT_FALSE(weekly->weekly->resets_at);
  EXPECT_FALSE(parse({{"seven_day_opus", {{"utilization", 40}}}}));
  EXPECT_FALSE(parse_claude_usage("[]", kNow));
}

TEST(ClaudeUsage, LimitEntriesFillTheAccountAndItsModels) {
  Json limits = Json::array({
      {{"group", "Weekly all models"}, {"utilization", 30}},
      {{"kind", "five hour"}, {"percent", "12"}, {"utilization", 50}},  // a text percent: skipped
      {{"group", "seven_day_opus"}, {"percent", 70}, {"scope", {{"model", {{"display_name", "Opus"}}}}}},
      {{"group", "five_hour"}, {"utilization", 20}, {"scope", {{"model", {{"name", "Sonnet"}}}}}},
      {{"group", "week"}, {"utilization", 90}, {"scope", {{"model", {{"display_name", ""}, {"name", "Haiku"}}}}}},
  });
  auto reading = parse({{"limits", limits}, {"seven_day_opus", {{"utilization", 99}}}, {"seven_day_sonnet", {{"utilization", 60}}}});
  ASSERT_TRUE(reading);
  EXPECT_FALSE(reading->five_hour);
  EXPECT_EQ(reading->weekly->used_percent, 30);
  ASSERT_EQ(reading->models.size(), 2u);
  EXPECT_EQ(reading->models[0].name, "Opus");
  EXPECT_EQ(reading->models[0].weekly->used_percent, 70);  // the list's entry wins over the top-level one
  EXPECT_EQ(reading->models[1].name, "Sonnet");
  EXPECT_EQ(reading->models[1].five_hour->used_percent, 20);
  EXPECT_EQ(reading->models[1].weekly->used_percent, 60);

  // With a top-level weekly window the list's unscoped weekly entry is dropped.
  auto top = parse({{"seven_day", {{"utilization", 5}}}, {"limits", limits}});
  EXPECT_EQ(top->weekly->used_percent, 5);
}

// One Claude account read through the real exchange against the stand-in endpoint.
class ClaudeReader : public ::testing::Test {
 protected:
  bm::testing::ModelStandIn endpoint_{Json::object(), bm::testing::ModelStandIn::Tls{}};
  bm::testing::ScopedEnv roots_{"SSL_CERT_FILE", endpoint_.ca_file().c_str()};
  std::string url_ = endpoint_.https_url() + "/api/oauth/usage";
  bm::testing::ScopedEnv address_{"BRINDLEMOR_CLAUDE_USAGE_URL", url_.c_str()};
  bm::testing::TempDir account_{"bm-claude-account"};

  ReaderResult read() {
    ReaderResults results;
    read_claude_usage(account_.path().string(), kNow, Account{"a1", account_.path().string()}, 3, results);
    EXPECT_EQ(results.items.size(), 1u);
    return results.items.at(0);
  }
};

TEST_F(ClaudeReader, AFreshTokenBringsTheAccountsReading) {
  write_file(account_.path() / ".credentials.json", R"({"claudeAiOauth":{"accessToken":"sk-ant-oat-test"}})");
  endpoint_.set_script({{"usage", {{"body", {{"five_hour", {{"utilization", 70}}}, {"seven_day", {{"utilization", 20}}}}}}}});
  auto result = read();
  EXPECT_EQ(result.account.id, "a1");
  EXPECT_EQ(result.index, 3u);
  EXPECT_TRUE(result.had_credentials);
  auto* reading = std::get_if<EngineReading>(&result.outcome);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->five_hour->used_percent, 70);
  auto requests = endpoint_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer sk-ant-oat-test");
  EXPECT_EQ(requests[0]["headers"]["anthropic-beta"], "oauth-2025-04-20");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "claude-code/2.1.0");
}

TEST_F(ClaudeReader, FailuresSayWhyAndWhetherCredentialsWereThere) {
  auto missing = read();
  EXPECT_EQ(missing.outcome, ReadOutcome(std::string("no credentials")));
  EXPECT_FALSE(missing.had_credentials);

  write_file(account_.path() / ".credentials.json",
             R"({"claudeAiOauth":{"accessToken":"old","expiresAt":1773136800000}})");
  EXPECT_EQ(read().outcome, ReadOutcome(std::string("token expired")));
  EXPECT_TRUE(endpoint_.requests().empty()) << "an expired token was sent";

  write_file(account_.path() / ".credentials.json", R"({"claudeAiOauth":{"accessToken":"revoked"}})");
  endpoint_.set_script({{"usage", {{"status", 401}, {"body", "no"}}}});
  auto refused = read();
  EXPECT_EQ(refused.outcome, ReadOutcome(std::string("http 401")));
  EXPECT_TRUE(refused.had_credentials);

  endpoint_.set_script({{"usage", {{"body", {{"seven_day_opus", {{"utilization", 1}}}}}}}});
  EXPECT_EQ(read().outcome, ReadOutcome(std::string("unexpected response")));
}

TEST(CodexWindows, ARecordGivesItsTwoWindows) {
  const double base = kNow - 600;
  auto both = codex_windows({{"primary", {{"used_percent", 130}, {"window_minutes", 300}, {"resets_in_seconds", 3600}}},
                             {"secondary", {{"used_percent", 20.5}, {"window_minutes", 10080}, {"resets_at", kNow + 86400}}}},
                            "Codex", base, kNow);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->five_hour->used_percent, 100);
  EXPECT_EQ(both->five_hour->resets_at, round_to_minute(base + 3600));
  EXPECT_EQ(both->weekly->used_percent, 20.5);

  auto weekly_only = codex_windows({{"primary", {{"used_percent", 10}, {"window_minutes", 10080}}}}, "Codex", base, kNow);
  EXPECT_FALSE(weekly_only->five_hour);
  EXPECT_EQ(weekly_only->weekly->used_percent, 10);

  auto first_kept = codex_windows({{"primary", {{"used_percent", 10}, {"window_minutes", 300}}},
                                   {"secondary", {{"used_percent", 90}, {"window_minutes", 300}}}},
                                  "Codex", base, kNow);
  EXPECT_EQ(first_kept->five_hour->used_percent, 10);
  EXPECT_FALSE(first_kept->weekly);

  // A window whose reset passed has been reset.
  auto reset = codex_windows({{"primary", {{"used_percent", 100}, {"resets_at", kNow - 1}}}}, "Codex", base, kNow);
  EXPECT_EQ(reset->five_hour->used_percent, 0);
  EXPECT_FALSE(reset->five_hour->resets_at);

  EXPECT_FALSE(codex_windows({{"primary", {{"window_minutes", 300}}}}, "Codex", base, kNow));
}

// A Codex home with session files as the Codex CLI writes them, and the real codex CLI
// for the login check.
class CodexReader : public ::testing::Test {
 protected:
  bm::testing::TempDir home_{"bm-codex-home"};
  std::optional<std::string> codex_ = bm::testing::agent_cli("codex").string();

  void signed_in() { write_file(home_.path() / "auth.json", R"({"OPENAI_API_KEY":"sk-test-123456"})"); }
  // A session file with the lines given, oldest first, modified `age` seconds ago.
  void session(const std::string& name, const std::vector<Json>& lines, double age) {
    fs::path file = home_.path() / "sessions" / "2026" / "03" / ("rollout-" + name + ".jsonl");
    std::string text;
    for (const auto& line : lines) text += line.dump() + "\n";
    write_file(file, text);
    auto when = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(kNow - age)));
    fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
  }
  static Json limits_line(double at, double primary, Json extra = Json::object()) {
    Json limits = {{"primary", {{"used_percent", primary}, {"window_minutes", 300}, {"resets_at", kNow + 3600}}},
                   {"secondary", {{"used_percent", 10}, {"window_minutes", 10080}, {"resets_at", kNow + 86400 * 3}}}};
    limits.update(extra);
    return {{"timestamp", stamp(at)}, {"type", "event_msg"}, {"payload", {{"type", "token_count"}, {"rate_limits", limits}}}};
  }
  static std::string stamp(double at) {
    std::time_t t = static_cast<std::time_t>(at);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return text;
  }
  ReadOutcome read() {
    CodexInput input;
    input.account_folder = home_.path().string();
    input.account_id = "default";
    input.program = codex_;
    input.now = kNow;
    CodexSlot slot;
    read_codex_usage(input, slot);
    EXPECT_TRUE(slot.outcome);
    return slot.outcome.value_or(ReadOutcome(std::string("not read")));
  }
};

TEST_F(CodexReader, TheLatestRecordOfTheFilesIsTheReading) {
  signed_in();
  session("a", {limits_line(kNow - 900, 40)}, 100);
  // An older file holds a newer line: the line's time decides.
  session("b", {limits_line(kNow - 300, 55), Json{{"type", "other"}}}, 500);
  auto outcome = read();
  auto* reading = std::get_if<EngineReading>(&outcome);
  ASSERT_TRUE(reading) << std::get<std::string>(outcome);
  EXPECT_EQ(reading->name, "Codex");
  EXPECT_EQ(reading->five_hour->used_percent, 55);
  EXPECT_EQ(reading->weekly->used_percent, 10);
  EXPECT_EQ(reading->read_at, kNow - 300);
  EXPECT_NEAR(*reading->active_at, kNow - 100, 1);
}

TEST_F(CodexReader, NamedLimitsBecomeModelReadings) {
  signed_in();
  session("a",
          {limits_line(kNow - 900, 30), limits_line(kNow - 800, 80, {{"limit_id", "gpt-5-spark"}, {"limit_name", "Spark"}})},
          100);
  auto outcome = read();
  auto* reading = std::get_if<EngineReading>(&outcome);
  ASSERT_TRUE(reading) << std::get<std::string>(outcome);
  EXPECT_EQ(reading->five_hour->used_percent, 30);
  ASSERT_EQ(reading->models.size(), 1u);
  EXPECT_EQ(reading->models[0].name, "Spark");
  EXPECT_EQ(reading->models[0].five_hour->used_percent, 80);
}

TEST_F(CodexReader, FailuresNameWhatWasMissing) {
  EXPECT_EQ(read(), ReadOutcome(std::string("not logged in")));  // no files, and the CLI says so
  signed_in();
  EXPECT_EQ(read(), ReadOutcome(std::string("no session files")));
  session("a", {Json{{"type", "event_msg"}}}, 50);
  EXPECT_EQ(read(), ReadOutcome(std::string("no rate_limits in latest sessions")));
  session("b", {limits_line(kNow - 900, 30), Json{{"timestamp", stamp(kNow - 10)}, {"payload", {{"rate_limits", nullptr}}}}}, 10);
  EXPECT_EQ(read(), ReadOutcome(std::string("rate_limits empty in latest session (not logged in?)")));
  fs::remove(home_.path() / "auth.json");
  session("b", {limits_line(kNow - 5, 30)}, 5);
  EXPECT_EQ(read(), ReadOutcome(std::string("not logged in")));
  codex_.reset();
  EXPECT_EQ(read(), ReadOutcome(std::string("login not checked: codex not found")));
}

TEST_F(CodexReader, OnlyRolloutFilesBelowSessionsAreRead) {
  signed_in();
  fs::path sessions = home_.path() / "sessions";
  write_file(sessions / "rollout-x.json", limits_line(kNow - 5, 90).dump() + "\n");
  write_file(sessions / ".rollout-y.jsonl", limits_line(kNow - 5, 90).dump() + "\n");
  bm::testing::TempDir elsewhere("bm-codex-elsewhere");
  write_file(elsewhere.path() / "rollout-z.jsonl", limits_line(kNow - 5, 90).dump() + "\n");
  fs::create_symlink(elsewhere.path() / "rollout-z.jsonl", sessions / "rollout-z.jsonl");
  EXPECT_EQ(read(), ReadOutcome(std::string("no session files")));
}

TEST_F(CodexReader, AReadingWhoseWindowIsStillSpentIsKeptWithoutReading) {
  EngineReading spent;
  spent.name = "Codex";
  spent.account = "default";
  spent.read_at = kNow - 60;
  spent.five_hour = UsageWindow{kNow + 600, 100};
  std::vector<EngineReading> earlier{spent};
  CodexInput input;
  input.account_folder = home_.path().string();
  input.account_id = "default";
  input.program = codex_;
  input.earlier = &earlier;
  input.now = kNow;
  CodexSlot slot;
  read_codex_usage(input, slot);
  ASSERT_TRUE(slot.outcome);
  EXPECT_EQ(*slot.outcome, ReadOutcome(spent));
}

}  // namespace
}  // namespace bm::agent
