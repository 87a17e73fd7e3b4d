#include "agent/account_state.h"

#include <gtest/gtest.h>
#include <optional>

#include "agent/account_folders.h"
#include "agent_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

using namespace testing;

class AccountFiles : public ::testing::Test {
 protected:
  bm::testing::TempDir dir_;
  EngineAccounts handle_ = *account_dir_env("claude", dir_.path());
};

TEST_F(AccountFiles, NoFileGivesTheUsersOwnAccountAlone) {
  EXPECT_EQ(read_account_state(handle_), default_account_state());
  EXPECT_EQ(default_account_state().accounts, (std::vector<Account>{{"default", ""}}));
  EXPECT_EQ(default_account_state().signed_in, (std::vector<std::string>{"default"}));
}

TEST_F(AccountFiles, InvalidFilesGiveTheDefaultStateWithOneLine) {
  static const char* files[] = {
      R"({"accounts":[],"active":"default","spent":{}})",
      R"({"accounts":[{"id":"a"}],"active":"a","spent":{},"signedIn":[]})",
      R"({"accounts":[],"active":"a","active":"b","spent":{},"signedIn":[]})",
      R"({"accounts":[],"active":7,"spent":{},"signedIn":[]})",
      R"({"accounts":[],"active":"a","spent":{"a":"soon"},"signedIn":[]})",
      R"({"accounts":[],"active":"a","spent":{},"signedIn":[]} x)",
  };
  for (const char* text : files) {
    write_file(dir_ / "claude-accounts.json", text);
    LogWatch log;
    EXPECT_EQ(read_account_state(handle_), default_account_state()) << text;
    EXPECT_TRUE(log.has("accounts: could not read " + (dir_ / "claude-accounts.json").string() + ": ")) << text;
    EXPECT_TRUE(log.has(", starting from the user's own claude account alone")) << text;
  }
}

TEST_F(AccountFiles, ReadingKeepsTheUsersOwnAccountInTheList) {
  write_file(dir_ / "claude-accounts.json",
             R"({"accounts":[{"id":"work","dir":"/x/claude-accounts/work","extra":1}],"active":"work",)"
             R"("spent":{"work":5},"signedIn":["work"],"spentAt":null,"other":[1,1]})");
  State state = read_account_state(handle_);
  EXPECT_EQ(state.accounts, (std::vector<Account>{{"default", ""}, {"work", "/x/claude-accounts/work", {{"extra", 1}}}}));
  EXPECT_EQ(state.signed_in, (std::vector<std::string>{"work"}));
  EXPECT_FALSE(state.spent_at);
}

TEST_F(AccountFiles, SavingSortsKeysAndKeepsTheMarkerFileCurrent) {
  State state = default_account_state();
  state.accounts.push_back({"work", "/x"});
  state.active = "work";
  state.active_since = 100.5;
  state.spent["work"] = 200;
  state.spent_at = TimeMap{{"work", 150}};
  state.model_spent = std::map<std::string, TimeMap>{{"work", {{"opus", 300}}}};
  write_account_state(handle_, state);
  EXPECT_EQ(read_file(dir_ / "claude-accounts.json"),
            "{\n  \"accounts\": [\n    {\n      \"dir\": \"\",\n      \"id\": \"default\"\n    },\n    {\n"
            "      \"dir\": \"/x\",\n      \"id\": \"work\"\n    }\n  ],\n  \"active\": \"work\",\n"
            "  \"activeSince\": 100.5,\n  \"modelSpent\": {\n    \"work\": {\n      \"opus\": 300.0\n    }\n  },\n"
            "  \"signedIn\": [\n    \"default\"\n  ],\n  \"spent\": {\n    \"work\": 200.0\n  },\n"
            "  \"spentAt\": {\n    \"work\": 150.0\n  }\n}");
  EXPECT_EQ(read_file(dir_ / "claude-account"), "/x");
  EXPECT_EQ(read_account_state(handle_), state);

  state.active = "default";
  write_account_state(handle_, state);
  EXPECT_EQ(read_file(dir_ / "claude-account"), "");
}

TEST_F(AccountFiles, KeysOfANewerVersionAreWrittenBackAndADamagedFileIsKept) {
  const auto file = dir_ / "claude-accounts.json";
  write_file(file,
             "{\n  \"accounts\": [\n    {\n      \"dir\": \"\",\n      \"id\": \"default\",\n      \"plan\": \"max\"\n"
             "    }\n  ],\n  \"active\": \"default\",\n  \"later\": [\n    1\n  ],\n  \"signedIn\": [\n    \"default\"\n"
             "  ],\n  \"spent\": {}\n}");
  std::string before = read_file(file);
  // A cycle that changes nothing leaves the file byte for byte.
  change_account_state(handle_, [](State&) {});
  EXPECT_EQ(read_file(file), before);
  change_account_state(handle_, [](State& s) { s.accounts.push_back({"work", "/w"}); });
  std::string after = read_file(file);
  EXPECT_NE(after.find("\"plan\": \"max\""), std::string::npos) << after;
  EXPECT_NE(after.find("\"later\": [\n    1\n  ]"), std::string::npos) << after;
  EXPECT_NE(after.find("\"id\": \"work\""), std::string::npos) << after;
  change_account_state(handle_, [](State& s) { s.accounts.pop_back(); });
  EXPECT_EQ(read_file(file), before);

  write_file(file, "{\"accounts\": [");
  EXPECT_EQ(damaged_account_state(handle_), file.string() + " does not read as an account list, so it is left as it is.");
  LogWatch log;
  change_account_state(handle_, [](State& s) { s.accounts.push_back({"work", "/w"}); });
  EXPECT_EQ(read_file(file), "{\"accounts\": [");
  EXPECT_TRUE(log.has("could not save " + file.string() + ": it does not read, so it is left as it is"));
  std::filesystem::remove(file);
  EXPECT_FALSE(damaged_account_state(handle_));
}

TEST_F(AccountFiles, ACycleThatChangesNothingWritesNothing) {
  change_account_state(handle_, [](State&) {});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "claude-accounts.json"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "claude-account"));
  change_account_state(handle_, [](State& s) { add_signed_in(s, "work"); });
  EXPECT_TRUE(std::filesystem::exists(dir_ / "claude-accounts.json"));
}

TEST(AccountMarks, ExpiringDropsPassedMarksAndEmptiedMaps) {
  State state = default_account_state();
  state.spent = {{"a", 100}, {"b", 300}};
  state.spent_at = TimeMap{{"a", 10}, {"b", 20}, {"c", 30}};
  state.read_disputed = TimeMap{{"a", 200}};
  state.read_cleared_at = TimeMap{{"a", 200 - 1799}, {"b", 200 - 1800}};
  state.model_spent = std::map<std::string, TimeMap>{{"a", {{"opus", 150}}}, {"b", {{"opus", 250}, {"haiku", 90}}}};
  drop_expired_marks(state, 200);
  EXPECT_EQ(state.spent, (TimeMap{{"b", 300}}));
  EXPECT_EQ(state.spent_at, (TimeMap{{"b", 20}}));
  EXPECT_FALSE(state.read_disputed);
  EXPECT_EQ(state.read_cleared_at, (TimeMap{{"a", 200 - 1799}}));
  EXPECT_EQ(state.model_spent, (std::map<std::string, TimeMap>{{"b", {{"opus", 250}}}}));
  drop_expired_marks(state, 400);
  EXPECT_TRUE(state.spent.empty());
  EXPECT_FALSE(state.spent_at);
  EXPECT_FALSE(state.model_spent);
}

TEST(AccountMarks, ChoosingAnAccount) {
  State state;
  state.accounts = {{"default", ""}, {"a", "/a"}, {"b", "/b"}, {"c", "/c"}};
  state.signed_in = {"a", "b"};
  state.active = "b";
  EXPECT_EQ(next_usable_account(state, 10), "b");
  state.spent["b"] = 20;
  EXPECT_EQ(next_usable_account(state, 10), "a");
  EXPECT_FALSE(all_signed_in_spent(state, 10));
  state.spent["a"] = 15;
  EXPECT_FALSE(next_usable_account(state, 10)) << "c is listed but not signed in";
  EXPECT_EQ(all_signed_in_spent(state, 10), 15);
  EXPECT_EQ(next_usable_account(state, 15), "a");

  state.spent.clear();
  state.model_spent = std::map<std::string, TimeMap>{{"b", {{"opus", 50}}}};
  EXPECT_EQ(account_for_model(state, "opus", "b", 10), "a");
  EXPECT_EQ(account_for_model(state, "sonnet", "b", 10), "b");
  EXPECT_EQ(account_for_model(state, "opus", "c", 10), "a");

  mark_account_spent(state, "a", 40, 5);
  mark_account_spent(state, "a", 30, 6);
  EXPECT_EQ(state.spent["a"], 40);
  EXPECT_EQ(state.spent_at, (TimeMap{{"a", 6}}));
  EXPECT_FALSE(read_may_clear(state, "a", 6, 10)) << "not newer than the mark";
  EXPECT_TRUE(read_may_clear(state, "a", 7, 10));
  EXPECT_FALSE(read_may_clear(state, "a", 11, 10)) << "a read from the future";
  state.read_disputed = TimeMap{{"a", 12}};
  EXPECT_FALSE(read_may_clear(state, "a", 7, 10));
  EXPECT_TRUE(read_may_clear(state, "a", 7, 12));
}

TEST(AccountFolders, VariablesAndHandles) {
  EXPECT_EQ(agent_home_env("antigravity"), "ANTIGRAVITY_APP_DATA_DIR");
  EXPECT_EQ(agent_home_env("dadi"), "DADI_HOME");
  EXPECT_FALSE(agent_home_env("Claude"));
  EXPECT_FALSE(agent_home_env("tav"));
  EXPECT_FALSE(account_dir_env("", "/d"));
  auto handle = account_dir_env("codex", "/d");
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->home_env, "CODEX_HOME");
}

TEST(AccountFolders, TheVariableValueOfAnAccount) {
  EngineAccounts handle = *account_dir_env("claude", "/d");
  bm::testing::ScopedEnv user("BRINDLEMOR_USER_CLAUDE_CONFIG_DIR", nullptr);
  bm::testing::ScopedEnv own("CLAUDE_CONFIG_DIR", "/elsewhere");
  EXPECT_EQ(user_account_dir(handle, {"work", "/x/claude-accounts/work"}), "/x/claude-accounts/work");
  EXPECT_EQ(user_account_dir(handle, {"default", ""}), "/elsewhere");
  {
    bm::testing::ScopedEnv main("BRINDLEMOR_USER_CLAUDE_CONFIG_DIR", "/home/u/.claude-main");
    EXPECT_EQ(user_account_dir(handle, {"default", ""}), "/home/u/.claude-main");
  }
  static const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"/d/claude-accounts/work", ""},
      {"/d/claude-accounts/work/", ""},
      {"/d/codex-accounts/work", "/d/codex-accounts/work"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    bm::testing::ScopedEnv value("CLAUDE_CONFIG_DIR", c.value);
    EXPECT_EQ(user_account_dir(handle, {"default", ""}), c.expected) << c.value;
  }
}

TEST(AccountFolders, FoldersCompareAfterTrimmingOnly) {
  EXPECT_TRUE(same_folder_text("/a/b/", "/a/b"));
  EXPECT_TRUE(same_folder_text("\\\\?\\/a/b", "/a/b"));
  EXPECT_FALSE(same_folder_text("/a/b", "/A/b"));
  EXPECT_EQ(folder_compare_key(true, "C:\\Users\\X\\"), "c:/users/x");
  EXPECT_EQ(folder_compare_key(false, "///"), "/");
  EXPECT_EQ(folder_compare_key(false, ""), "");
}

TEST_F(AccountFiles, AccountForAFolder) {
  write_file(dir_ / "claude-accounts.json",
             R"({"accounts":[{"id":"me","dir":""},{"id":"work","dir":"/w"}],"active":"work","spent":{},)"
             R"("signedIn":["me","work"]})");
  EXPECT_EQ(account_for_folder(handle_, "/w/"), (Account{"work", "/w"}));
  EXPECT_EQ(account_for_folder(handle_, std::nullopt), (Account{"me", ""}));
  EXPECT_EQ(account_for_folder(handle_, "/nowhere"), (Account{"default", ""}));
  EXPECT_EQ(read_active_account(handle_), (Account{"work", "/w"}));
}

}  // namespace
}  // namespace bm::agent
