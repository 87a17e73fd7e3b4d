#include "agent/account_changes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <regex>
#include <set>

#include "agent/account_folders.h"
#include "agent/account_limits.h"
#include "agent/engine.h"
#include "agent/sign_ins.h"
#include "agent/state_file.h"
#include "agent/usage_readers.h"
#include "agent/usage_summary.h"
#include "agent_test_support.h"
#include "support/env.h"
#include "support/model_stand_in.h"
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
  std::string first = add_agent_account(codex_).id;
  std::string second = add_agent_account(codex_).id;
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
  std::string id = add_agent_account(codex_).id;
  std::string other = add_agent_account(codex_).id;
  change_account_state(codex_, [&](State& state) {
    state.active = id;
    state.signed_in.push_back(id);
    state.spent[id] = 2e9;
  });
  testing::LogWatch log;
  auto removed = remove_agent_account(codex_, id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id, id);
  State state = read_account_state(codex_);
  ASSERT_EQ(state.accounts.size(), 2u);
  // The user's own account is signed in and has usage: it is the next usable one.
  EXPECT_EQ(state.active, "default");
  EXPECT_FALSE(is_signed_in(state, id));
  EXPECT_FALSE(state.spent.contains(id));
  EXPECT_FALSE(fs::exists(removed->dir));
  EXPECT_TRUE(log.has("codex account " + id + " was in use: switching to default"));
  EXPECT_TRUE(fs::is_directory(read_account_state(codex_).accounts[1].dir));
  EXPECT_EQ(read_account_state(codex_).accounts[1].id, other);

  std::string before = state_file();
  EXPECT_FALSE(remove_agent_account(codex_, "default"));
  EXPECT_FALSE(remove_agent_account(codex_, "a00000000"));
  EXPECT_EQ(state_file(), before);
}

TEST_F(AccountChanges, AFolderOutsideTheAccountsFolderIsLeftInPlace) {
  bm::testing::TempDir own("bm-own-codex");
  fs::create_directories(accounts_folder(codex_));
  // A folder reached through a link inside the accounts folder lies outside it in fact.
  bm::testing::TempDir far("bm-far-codex");
  fs::create_directory_symlink(far.path(), accounts_folder(codex_) / "hop");
  fs::path sneaky = accounts_folder(codex_) / "hop" / "victim";
  testing::write_file(sneaky / "keep.txt", "mine");
  change_account_state(codex_, [&](State& state) {
    state.accounts.push_back({"mine", own.path().string()});
    state.accounts.push_back({"sneak", sneaky.string()});
  });
  testing::LogWatch log;
  ASSERT_TRUE(remove_agent_account(codex_, "mine"));
  EXPECT_TRUE(fs::is_directory(own.path()));
  EXPECT_TRUE(log.has("codex account mine is outside the accounts folder, left in place"));
  ASSERT_TRUE(remove_agent_account(codex_, "sneak"));
  EXPECT_EQ(testing::read_file(far.path() / "victim" / "keep.txt"), "mine");
  EXPECT_TRUE(log.has("codex account sneak is outside the accounts folder, left in place"));
  // A folder that is gone cannot be resolved: the account is forgotten, nothing is said of it.
  change_account_state(codex_, [&](State& state) { state.accounts.push_back({"gone", (own.path() / "x").string()}); });
  ASSERT_TRUE(remove_agent_account(codex_, "gone"));
  EXPECT_FALSE(log.has("codex account gone is"));
  EXPECT_TRUE(log.has("removed codex account gone"));
}

TEST_F(AccountChanges, ANewAccountLinksOnlyTheItemsTheOwnFolderHas) {
  fs::path own = system::home_dir() / ".claude";
  testing::write_file(own / "settings.json", "{}");
  testing::write_file(own / "CLAUDE.md", "# rules\n");
  testing::write_file(own / ".credentials.json", R"({"token":"secret"})");
  auto claude = *engine_accounts_root("claude", data_.path());
  testing::LogWatch log;
  Account added = add_agent_account(claude);
  fs::path folder(added.dir);
  EXPECT_EQ(folder, data_.path() / "claude-accounts" / added.id);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
    EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path();
  }
  EXPECT_EQ(names, (std::set<std::string>{"settings.json", "CLAUDE.md"}));
  EXPECT_EQ(fs::read_symlink(folder / "CLAUDE.md"), own / "CLAUDE.md");
  EXPECT_TRUE(log.has("readied claude account at " + folder.string() + ": linked settings.json, CLAUDE.md"));
  EXPECT_EQ(read_account_state(claude).accounts.back(), added);
}

TEST_F(AccountChanges, TheSourceIsTheUsersOwnFolderNeverAnAccountFolder) {
  fs::path home_own = system::home_dir() / ".claude";
  testing::write_file(home_own / "settings.json", R"({"from":"home"})");
  auto claude = *engine_accounts_root("claude", data_.path());
  fs::path account_folder = data_.path() / "claude-accounts" / "a12345678";
  fs::create_directories(account_folder);
  {
    // A session of one of our accounts runs with CLAUDE_CONFIG_DIR set to its folder.
    bm::testing::ScopedEnv config("CLAUDE_CONFIG_DIR", account_folder.c_str());
    EXPECT_EQ(user_account_dir(claude, {"default", ""}), "");
    Account added = add_agent_account(claude);
    EXPECT_EQ(fs::read_symlink(fs::path(added.dir) / "settings.json"), home_own / "settings.json");
  }
  bm::testing::TempDir other("bm-own-claude");
  testing::write_file(other.path() / "settings.json", R"({"from":"user"})");
  testing::write_file(other.path() / "CLAUDE.md", "x");
  bm::testing::ScopedEnv config("CLAUDE_CONFIG_DIR", account_folder.c_str());
  bm::testing::ScopedEnv user("BRINDLEMOR_USER_CLAUDE_CONFIG_DIR", other.path().c_str());
  EXPECT_EQ(user_account_dir(claude, {"default", ""}), other.path().string());
  EXPECT_EQ(user_account_dir(claude, {"a1", "/given"}), "/given");
  Account added = add_agent_account(claude);
  EXPECT_EQ(fs::read_symlink(fs::path(added.dir) / "settings.json"), other.path() / "settings.json");
  EXPECT_TRUE(fs::is_symlink(fs::path(added.dir) / "CLAUDE.md"));
}

TEST_F(AccountChanges, IdsDrawnAtOnceDiffer) {
  std::set<std::string> ids;
  for (int i = 0; i < 64; ++i) ids.insert(new_account_id());
  EXPECT_EQ(ids.size(), 64u);
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, std::regex("a[0-9a-f]{8}"))) << id;

}

TEST_F(AccountChanges, RemovingTheActiveAccountSwitchesToAUsableOne) {
  Account first = add_agent_account(codex_);
  Account second = add_agent_account(codex_);
  change_account_state(codex_, [&](State& state) {
    state.active = first.id;
    state.signed_in = {second.id};  // the user's own account is signed out
    state.spent[first.id] = 1.0;    // long expired
  });
  testing::LogWatch log;
  double before = unix_now();
  ASSERT_TRUE(remove_agent_account(codex_, first.id));
  State state = read_account_state(codex_);
  EXPECT_EQ(state.active, second.id);
  ASSERT_TRUE(state.active_since);
  EXPECT_GE(*state.active_since, before);
  EXPECT_TRUE(state.spent.empty());
  std::string text = log.text();
  auto switched = text.find("codex account " + first.id + " was in use: switching to " + second.id);
  auto removed = text.find("removed codex account " + first.id);
  ASSERT_NE(switched, std::string::npos) << text;
  ASSERT_NE(removed, std::string::npos) << text;
  EXPECT_LT(switched, removed);

  // Nothing usable left: the user's own folder takes over.
  change_account_state(codex_, [&](State& s) { s.signed_in.clear(); });
  ASSERT_TRUE(remove_agent_account(codex_, second.id));
  EXPECT_EQ(read_account_state(codex_).active, "default");
}

TEST_F(AccountChanges, ALinkedAccountFolderIsForgottenButNotDeleted) {
  bm::testing::TempDir target("bm-linked-codex");
  testing::write_file(target.path() / "auth.json", "{}");
  fs::create_directories(accounts_folder(codex_));
  fs::path link = accounts_folder(codex_) / "a0000beef";
  fs::create_directory_symlink(target.path(), link);
  change_account_state(codex_, [&](State& state) { state.accounts.push_back({"a0000beef", link.string()}); });
  testing::LogWatch log;
  ASSERT_TRUE(remove_agent_account(codex_, "a0000beef"));
  EXPECT_TRUE(fs::exists(target.path() / "auth.json"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(log.has("codex account a0000beef is a link, left in place"));
  EXPECT_TRUE(log.has("removed codex account a0000beef"));
  EXPECT_FALSE(is_listed(read_account_state(codex_), "a0000beef"));
}

TEST_F(AccountChanges, TheRealCodexSharesTheSettingsButNotTheSignIn) {
  auto codex = bm::testing::agent_cli("codex").string();
  fs::path own = system::home_dir() / ".codex";
  testing::write_file(own / "config.toml", "model = \"o3\"\n");
  testing::write_file(own / "auth.json", R"({"OPENAI_API_KEY":"sk-test-123456"})");
  ASSERT_EQ(codex_login_status(codex, own.string()), CodexLoginAnswer(CodexLogin::logged_in));
  Account added = add_agent_account(codex_);
  EXPECT_EQ(testing::read_file(fs::path(added.dir) / "config.toml"), "model = \"o3\"\n");
  EXPECT_FALSE(fs::exists(fs::path(added.dir) / "auth.json"));
  EXPECT_EQ(codex_login_status(codex, added.dir), CodexLoginAnswer(CodexLogin::not_logged_in));
}

TEST_F(AccountChanges, ClaudeAccountConfigsAreWalkedOneByOne) {
  fs::path root = data_.path() / "claude-accounts";
  testing::write_file(root / "a1" / ".claude.json", "{}");
  fs::create_directories(root / "a2");
  testing::write_file(root / "a3" / ".claude.json", "{}");
  fs::create_symlink(root / "a1" / ".claude.json", root / "a2" / ".claude.json.bak");
  std::set<fs::path> found;
  fs::directory_iterator walk(root);
  while (auto file = next_claude_account_config(walk)) found.insert(*file);
  EXPECT_EQ(found, (std::set<fs::path>{root / "a1" / ".claude.json", root / "a3" / ".claude.json"}));
  EXPECT_FALSE(next_claude_account_config(walk));
}

TEST_F(AccountChanges, ConfigTargetsFollowTheirVariables) {
  auto plain = codex_home_dir();
  EXPECT_EQ(plain.codex_config, system::home_dir() / ".codex" / "config.toml");
  EXPECT_EQ(plain.grok_config, system::home_dir() / ".grok" / "config.toml");
  EXPECT_EQ(plain.antigravity_dir, system::home_dir() / ".gemini" / "antigravity-cli");
  bm::testing::ScopedEnv codex("CODEX_HOME", "/c");
  bm::testing::ScopedEnv grok("GROK_HOME", "/g");
  bm::testing::ScopedEnv agy("ANTIGRAVITY_APP_DATA_DIR", "/a");
  auto moved = codex_home_dir();
  EXPECT_EQ(moved.codex_config, fs::path("/c/config.toml"));
  EXPECT_EQ(moved.grok_config, fs::path("/g/config.toml"));
  EXPECT_EQ(moved.antigravity_dir, fs::path("/a"));
}

TEST_F(AccountChanges, MovesStopAtTheEnds) {
  std::string a = add_agent_account(codex_).id;
  std::string b = add_agent_account(codex_).id;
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
  std::string id = add_agent_account(claude).id;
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
