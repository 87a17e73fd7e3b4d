#include "agent/account_changes.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "agent/account_limits.h"
#include "agent/engine.h"
#include "agent/sign_ins.h"
#include "agent/usage_summary.h"
#include "agent_test_support.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

class AccountChanges : public ::testing::Test {
 protected:
  bm::testing::TempDir data_{"bm-accounts"};
  EngineAccounts codex_ = *engine_accounts_root("codex", data_.path());
  std::string state_file() { return testing::read_file(account_state_path(codex_)); }
};

TEST_F(AccountChanges, OnlyTheFiveEnginesKeepAccounts) {
  for (std::string_view engine : {"tav", "Claude", "", "gpt"})
    EXPECT_EQ(engine_accounts_root(engine, data_.path()).error(), "This agent keeps no accounts of its own.") << engine;
  for (std::string_view engine : {"claude", "codex", "grok", "dadi", "antigravity"})
    EXPECT_TRUE(engine_accounts_root(engine, data_.path())) << engine;
}

TEST_F(AccountChanges, AnAddedAccountHasItsOwnFolder) {
  testing::LogWatch log;
  std::string first = add_engine_account(codex_);
  std::string second = add_engine_account(codex_);
  EXPECT_TRUE(std::regex_match(first, std::regex("a[0-9a-f]{8}"))) << first;
  EXPECT_NE(first, second);
  State state = read_account_state(codex_);
  ASSERT_EQ(state.accounts.size(), 3u);
  EXPECT_EQ(state.accounts[0].id, "default");
  EXPECT_EQ(state.accounts[1], (Account{first, (data_.path() / "codex-accounts" / first).string()}));
  EXPECT_TRUE(fs::is_directory(state.accounts[1].dir));
  EXPECT_FALSE(is_signed_in(state, first));  // it signs in later
  EXPECT_TRUE(log.has("added codex account " + first + " in "));
}

TEST_F(AccountChanges, RemovingTakesTheAccountItsMarksAndItsFolder) {
  std::string id = add_engine_account(codex_);
  std::string other = add_engine_account(codex_);
  change_account_state(codex_, [&](State& state) {
    state.active = id;
    state.signed_in.push_back(id);
    state.spent[id] = 2e9;
  });
  testing::LogWatch log;
  auto removed = remove_engine_account(codex_, id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id, id);
  State state = read_account_state(codex_);
  ASSERT_EQ(state.accounts.size(), 2u);
  EXPECT_EQ(state.active, other);
  EXPECT_FALSE(is_signed_in(state, id));
  EXPECT_FALSE(state.spent.contains(id));
  EXPECT_FALSE(fs::exists(removed->dir));
  EXPECT_TRUE(log.has("codex account " + id + " was in use: switching to " + other));

  std::string before = state_file();
  EXPECT_FALSE(remove_engine_account(codex_, "default"));
  EXPECT_FALSE(remove_engine_account(codex_, "a00000000"));
  EXPECT_EQ(state_file(), before);
}

TEST_F(AccountChanges, AFolderOutsideTheAccountsFolderIsLeftInPlace) {
  bm::testing::TempDir own("bm-own-codex");
  change_account_state(codex_, [&](State& state) { state.accounts.push_back({"mine", own.path().string()}); });
  testing::LogWatch log;
  ASSERT_TRUE(remove_engine_account(codex_, "mine"));
  EXPECT_TRUE(fs::is_directory(own.path()));
  EXPECT_TRUE(log.has("codex account mine is outside the accounts folder, left in place"));
}

TEST_F(AccountChanges, MovesStopAtTheEnds) {
  std::string a = add_engine_account(codex_);
  std::string b = add_engine_account(codex_);
  std::string before = state_file();
  EXPECT_FALSE(move_account(codex_, "default", -1));
  EXPECT_FALSE(move_account(codex_, b, 1));
  EXPECT_FALSE(move_account(codex_, a, 0));
  EXPECT_EQ(state_file(), before);
  EXPECT_TRUE(move_account(codex_, b, -5));
  State state = read_account_state(codex_);
  EXPECT_EQ(state.accounts[1].id, b);
  EXPECT_EQ(state.accounts[2].id, a);
}

TEST_F(AccountChanges, ThePriorityMovesByTheShownOrder) {
  // Nothing shown: the priority itself is the order.
  auto moved = move_engine_priority(data_.path(), "codex", -1, 1773136800);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, (AgentPriority{"codex", "claude", "antigravity", "grok", "dadi"}));
  EXPECT_EQ(read_agent_priority(data_.path()), *moved);
  std::string before = testing::read_file(data_.path() / "agent-priority.json");
  EXPECT_EQ(*move_engine_priority(data_.path(), "codex", -1, 1773136800), *moved);
  EXPECT_EQ(*move_engine_priority(data_.path(), "dadi", 1, 1773136800), *moved);
  EXPECT_EQ(*move_engine_priority(data_.path(), "tav", 1, 1773136800), *moved);
  EXPECT_EQ(testing::read_file(data_.path() / "agent-priority.json"), before);
}

TEST_F(AccountChanges, AClaudeAccountIsNamedByItsAddressAndSignsInWithIt) {
  auto claude = *engine_accounts_root("claude", data_.path());
  std::string id = add_engine_account(claude);
  State state = read_account_state(claude);
  const Account& added = state.accounts[1];
  EXPECT_EQ(account_label("claude", claude, added, 2, 1), "Account 2");
  testing::write_file(fs::path(added.dir) / ".claude.json", R"({"oauthAccount":{"emailAddress":" dev@example.test "}})");
  EXPECT_EQ(claude_account_email(added.dir), "dev@example.test");
  EXPECT_EQ(account_label("claude", claude, added, 2, 1), "dev@example.test");
  auto command = sign_in_command(data_.path(), "claude", id);
  ASSERT_TRUE(command);
  EXPECT_EQ(sign_in_shell_line(*command),
            "CLAUDE_CONFIG_DIR='" + added.dir + "' command claude auth login --email dev@example.test");
  // An address the shell line could not carry as it is stays out of it.
  testing::write_file(fs::path(added.dir) / ".claude.json", R"({"oauthAccount":{"emailAddress":"-x@example.test"}})");
  EXPECT_EQ(sign_in_command(data_.path(), "claude", id)->args, (std::vector<std::string>{"auth", "login"}));
  for (std::string text : {"[]", R"({"oauthAccount":{"emailAddress":7}})", R"({"oauthAccount":{"emailAddress":"  "}})", "no"}) {
    testing::write_file(fs::path(added.dir) / ".claude.json", text);
    EXPECT_FALSE(claude_account_email(added.dir)) << text;
  }
  // The user's own account reads the home folder's file.
  testing::write_file(system::home_dir() / ".claude.json", R"({"oauthAccount":{"emailAddress":"me@example.test"}})");
  EXPECT_EQ(claude_account_email(std::nullopt), "me@example.test");
  auto codex = sign_in_command(data_.path(), "codex", "default");
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->program, "codex");
  EXPECT_EQ(codex->args, (std::vector<std::string>{"login"}));
  EXPECT_FALSE(sign_in_command(data_.path(), "tav", "default"));
}

}  // namespace
}  // namespace bm::agent
