#include "agent/usage_pass.h"

#include <gtest/gtest.h>
#include <optional>

#include "agent/account_changes.h"
#include "agent/account_folders.h"
#include "agent/account_limits.h"
#include "agent/sign_in_reread.h"
#include "agent/engine.h"
#include "agent/sign_ins.h"
#include "agent/state_file.h"
#include "agent/usage_readers.h"
#include "agent/usage_summary.h"
#include "mission/workflow_steps/agent_step.h"
#include "workflow/run_driver.h"
#include "agent_test_support.h"
#include "support/env.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A whole pass: the user's own Claude account read from the TLS stand-in endpoint, the
// Codex account from its session files with the real codex CLI for the login check.
class UsagePass : public ::testing::Test {
 protected:
  bm::testing::ModelStandIn endpoint_{Json::object(), bm::testing::ModelStandIn::Tls{}};
  bm::testing::ScopedEnv roots_{"SSL_CERT_FILE", endpoint_.ca_file().c_str()};
  std::string url_ = endpoint_.https_url() + "/api/oauth/usage";
  bm::testing::ScopedEnv address_{"BRINDLEMOR_CLAUDE_USAGE_URL", url_.c_str()};
  bm::testing::TempDir data_{"bm-usage-pass"};
  bm::testing::TempDir codex_home_{"bm-usage-codex"};
  bm::testing::ScopedEnv codex_env_{"CODEX_HOME", codex_home_.path().c_str()};
  std::string path_ = bm::testing::agent_cli("codex").parent_path().string() + ":/usr/bin:/bin";
  bm::testing::ScopedEnv search_{"PATH", path_.c_str()};
  fs::path credentials_ = system::home_dir() / ".claude" / ".credentials.json";

  void SetUp() override {
    write_file(codex_home_.path() / "auth.json", R"({"OPENAI_API_KEY":"sk-test-123456"})");
    double now = unix_now();
    Json limits = {{"primary", {{"used_percent", 25}, {"window_minutes", 300}, {"resets_at", now + 3600}}}};
    write_file(codex_home_.path() / "sessions" / "rollout-1.jsonl",
               Json{{"payload", {{"rate_limits", limits}}}}.dump() + "\n");
  }
  void claude_token(std::optional<double> expires_ms) {
    Json oauth = {{"accessToken", "sk-ant-oat-test"}};
    if (expires_ms) oauth["expiresAt"] = *expires_ms;
    write_file(credentials_, Json{{"claudeAiOauth", oauth}}.dump());
  }
  void answer(double used) {
    endpoint_.set_script({{"usage", {{"body", {{"five_hour", {{"utilization", used}}}, {"seven_day", {{"utilization", 5}}}}}}}});
  }
  UsageSummary view() { return usage_cards_now(data_.path(), unix_now()); }
};

TEST_F(UsagePass, APassKeepsEveryEnginesReadingForTheWindow) {
  claude_token(std::nullopt);
  answer(60);
  ASSERT_TRUE(refresh_agent_sign_ins(data_.path()));
  auto summary = view();
  ASSERT_TRUE(summary.shown);
  ASSERT_GE(summary.rows.size(), 2u);
  EXPECT_EQ(summary.rows[0].engine, "claude");
  EXPECT_EQ(summary.rows[0].left_percent, 40);
  EXPECT_EQ(summary.rows[1].engine, "codex");
  EXPECT_EQ(summary.rows[1].left_percent, 75);
  EXPECT_EQ(summary.lead_agent, "Claude");
  // A fresh read is not due again at once; asked for right after one, it is not either.
  EXPECT_FALSE(usage_read_due(data_.path().string(), false, unix_now()));
  testing::LogWatch log;
  EXPECT_FALSE(usage_read_due(data_.path().string(), true, unix_now()));
  EXPECT_TRUE(log.has("usage read asked for right after one ended"));
}

TEST_F(UsagePass, AnExhaustedWindowMarksTheAccountSpent) {
  claude_token(std::nullopt);
  endpoint_.set_script({{"usage", {{"body", {{"five_hour", {{"utilization", 100}, {"resets_at", "2099-01-01T00:00:00Z"}}}}}}}});
  ASSERT_TRUE(refresh_agent_sign_ins(data_.path()));
  State state = read_account_state(*account_dir_env("claude", data_.path()));
  ASSERT_TRUE(state.spent.contains("default"));
  EXPECT_EQ(state.spent["default"], *rfc3339_seconds("2099-01-01T00:00:00Z"));
  auto summary = view();
  EXPECT_EQ(summary.rows[0].status, "spent");
  EXPECT_EQ(summary.lead_agent, "Codex");
}

TEST_F(UsagePass, AnExpiredSignInIsListedUntilTheAccountReadsAgain) {
  claude_token(1000.0);
  answer(10);
  ASSERT_TRUE(refresh_agent_sign_ins(data_.path()));
  auto listed = read_expired_sign_ins(data_.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (ExpiredSignIn{"claude", "default", "Default account", "command claude auth login"}));
  EXPECT_EQ(view().rows[0].status, "expired");
  EXPECT_TRUE(endpoint_.requests().empty()) << "an expired token was sent";

  // The same list again leaves the file as it is.
  auto before = fs::last_write_time(data_.path() / "agent-sign-ins.json");
  testing::LogWatch quiet;
  ASSERT_TRUE(refresh_agent_sign_ins(data_.path()));
  EXPECT_EQ(fs::last_write_time(data_.path() / "agent-sign-ins.json"), before);
  EXPECT_FALSE(quiet.has("agent-sign-ins.json"));

  claude_token(std::nullopt);
  testing::LogWatch log;
  ASSERT_TRUE(refresh_agent_sign_ins(data_.path()));
  EXPECT_FALSE(fs::exists(data_.path() / "agent-sign-ins.json"));
  EXPECT_TRUE(log.has("claude account default reads again after its login expired: clearing its limit state"));
  EXPECT_EQ(view().rows[0].status, "open");
}

TEST_F(UsagePass, ANetworkFailureKeepsShowingTheRecentReading) {
  claude_token(std::nullopt);
  answer(30);
  ASSERT_TRUE(refresh_agent_sign_ins(data_.path()));
  endpoint_.set_script({{"usage", {{"status", 503}, {"body", "busy"}}}});
  testing::LogWatch log;
  ASSERT_TRUE(refresh_agent_sign_ins(data_.path()));
  EXPECT_TRUE(log.has("Claude[default] read failed on the network, showing the read of"));
  EXPECT_EQ(view().rows[0].left_percent, 70);
}

// A sign-in is followed by a read of its own; while another read runs it waits for it.
class SignInReread : public UsagePass {
 protected:
  EngineAccounts claude_ = *account_dir_env("claude", data_.path());
  void TearDown() override {
    std::lock_guard guard(usage_state().mutex);
    usage_state().running = false;
  }
  void set_running(bool running) {
    std::lock_guard guard(usage_state().mutex);
    usage_state().running = running;
  }
  void spend(std::string_view id) {
    change_account_state(claude_, [&](State& state) { state.spent[std::string(id)] = unix_now() + 7200; });
  }
};

TEST_F(SignInReread, AFreshReadClearsTheAccountsMarks) {
  claude_token(std::nullopt);
  answer(20);
  spend("default");
  testing::LogWatch log;
  EXPECT_TRUE(reread_after_sign_in(data_.path(), "claude", "default"));
  EXPECT_FALSE(read_account_state(claude_).spent.contains("default"));
  EXPECT_TRUE(log.has("usage read again after a sign-in"));
  EXPECT_TRUE(log.has("claude account default signed in again: cleared account mark true"));
  EXPECT_TRUE(log.has("claude account default: usage read after its sign-in applied to card and sessions"));
  EXPECT_EQ(view().rows[0].left_percent, 80);
}

TEST_F(SignInReread, AnAccountTheReadCouldNotReadKeepsItsLimitState) {
  claude_token(std::nullopt);
  answer(20);
  // An added account that never signed in has no credentials: the read cannot read it.
  Account added = add_agent_account(claude_);
  spend(added.id);
  testing::LogWatch log;
  EXPECT_FALSE(reread_after_sign_in(data_.path(), "claude", added.id));
  EXPECT_TRUE(read_account_state(claude_).spent.contains(added.id));
  EXPECT_TRUE(log.has("claude account " + added.id + " still unread after its sign-in (")) << log.text();
  EXPECT_TRUE(log.has("): its limit state is kept"));
}

TEST_F(SignInReread, ARunningReadIsWaitedForThenTheKeptReadApplies) {
  // Nothing kept for this data folder and another read never ends: nothing applies.
  set_running(true);
  testing::LogWatch none;
  EXPECT_FALSE(reread_after_sign_in(data_.path(), "claude", "default", std::chrono::milliseconds(450)));
  EXPECT_TRUE(none.has("usage not read again after a sign-in: another read kept running"));
  EXPECT_TRUE(none.has("claude account default: no usage read after its sign-in"));

  set_running(false);
  claude_token(std::nullopt);
  answer(20);
  ASSERT_TRUE(refresh_agent_sign_ins(data_.path()));
  spend("default");
  set_running(true);
  testing::LogWatch log;
  EXPECT_TRUE(reread_after_sign_in(data_.path(), "claude", "default", std::chrono::milliseconds(450)));
  EXPECT_TRUE(log.has("usage not read again after a sign-in: another read kept running"));
  EXPECT_FALSE(log.has("usage read again after a sign-in"));
  EXPECT_FALSE(read_account_state(claude_).spent.contains("default"));
}

TEST_F(SignInReread, ThePriorityIsHandedOnAsOwnedTexts) {
  ASSERT_TRUE(save_agent_priority(data_.path(), {"codex", "claude", "antigravity", "grok", "dadi"}));
  EXPECT_EQ(engine_priority_strings(data_.path()),
            (std::vector<std::string>{"codex", "claude", "antigravity", "grok", "dadi"}));
}

// A workflow's agent step asks the reading the last pass kept before it starts an engine.
TEST(StepEngineLimit, AnAgentStepAsksTheLiveReading) {
  bm::testing::TempDir data("bm-step-limit");
  workflow::RunContext context;
  context.data = data.path();
  double now = unix_now();
  auto keep = [&](double used) {
    EngineReading codex;
    codex.name = "Codex";
    codex.account = "default";
    codex.read_at = now - 5;
    codex.five_hour = UsageWindow{now + 3600, used};
    UsageSnapshot snapshot;
    snapshot.data_dir = data.path().string();
    snapshot.readings = {codex};
    snapshot.taken_at = now - 5;
    auto& state = usage_state();
    std::lock_guard guard(state.mutex);
    state.last = snapshot;
  };
  EXPECT_FALSE(mission::step_engine_at_limit(context, "codex"));  // nothing read yet
  keep(100);
  EXPECT_TRUE(mission::step_engine_at_limit(context, "codex"));
  EXPECT_FALSE(mission::step_engine_at_limit(context, "claude"));
  keep(40);
  EXPECT_FALSE(mission::step_engine_at_limit(context, "codex"));

  // Marked limited in the limits file with a second account still free: the reading decides.
  write_file(data.path() / "agent-limits.json", Json{{"codex", {{"until", now - 978307200 + 3600}}}}.dump());
  auto handle = *account_dir_env("codex", data.path());
  State state;
  state.accounts = {{"default", ""}, {"a1", (data.path() / "a1").string()}};
  state.active = "default";
  state.signed_in = {"default", "a1"};
  write_account_state(handle, state);
  EXPECT_FALSE(mission::step_engine_at_limit(context, "codex"));
  keep(100);
  EXPECT_TRUE(mission::step_engine_at_limit(context, "codex"));
}

}  // namespace
}  // namespace bm::agent
