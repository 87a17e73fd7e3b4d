#include "agent/trust_stores.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "../git/git_fixture.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/posix.h"

namespace bm::agent {
namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  auto text = system::posix::read_file(path);
  return text ? *text : std::string("<missing>");
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// Stores and folders live in a temporary tree below a home folder of its own, so the
// home rule can be seen too.
class TrustStores : public ::testing::Test {
 protected:
  testing::TempDir root{"bm-trust"};
  fs::path home = fs::canonical(root.path()) / "home";
  fs::path p = home / "p";
  fs::path q = home / "q";
  testing::ScopedEnv home_env{"HOME", home.c_str()};
  void SetUp() override {
    fs::create_directories(p);
    fs::create_directories(q);
  }
  std::string grok_seconds_free(std::string text) {
    // decided_at carries the clock; the tests compare everything else.
    for (std::size_t at = text.find("decided_at = "); at != std::string::npos; at = text.find("decided_at = ", at + 1)) {
      std::size_t end = text.find('\n', at);
      text.replace(at + 13, end - at - 13, "N");
    }
    return text;
  }
};

TEST_F(TrustStores, GrokMissingStoreGetsOneTablePerFolderSeparatedByABlankLine) {
  fs::path store = root / "grok" / "trusted_folders.toml";
  EXPECT_EQ(trust_in_engine_store("grok", {q, p}, store), 2);
  EXPECT_EQ(grok_seconds_free(read(store)),
            "[folders.\"" + p.string() + "\"]\ntrusted = true\ndecided_at = N\n\n[folders.\"" + q.string() +
                "\"]\ntrusted = true\ndecided_at = N\n");
  EXPECT_EQ(mode_of(store), 0600u);
  // Nothing new: nothing written, nothing counted.
  EXPECT_EQ(trust_in_engine_store("grok", {p}, store), 0);
}

TEST_F(TrustStores, GrokTablesAreReadAsTheToolWroteThem) {
  fs::path store = root / "trusted_folders.toml";
  std::string quoted = "[folders.\"" + p.string() + "\"]\ntrusted = \"true\"\n";
  testing::write_file(store, quoted);
  EXPECT_EQ(trust_in_engine_store("grok", {p}, store), 0);
  EXPECT_EQ(read(store), quoted);

  testing::write_file(store, "[folders.'" + p.string() + "']\nnote = 1\ntrusted = false\ndecided_at = 5\n[other]\ntrusted = false\n");
  EXPECT_EQ(trust_in_engine_store("grok", {p}, store), 1);
  std::string now = read(store);
  EXPECT_EQ(grok_seconds_free(now),
            "[folders.'" + p.string() + "']\nnote = 1\ntrusted = true\ndecided_at = N\n[other]\ntrusted = false\n");
  EXPECT_EQ(now.find("decided_at = 5"), std::string::npos);

  testing::write_file(store, std::string("a\0b", 3));
  EXPECT_EQ(trust_in_engine_store("grok", {p}, store), 0);
  EXPECT_EQ(read(store), std::string("a\0b", 3));
}

TEST_F(TrustStores, CodexFindsEitherHeaderAndStopsAtTheNextTable) {
  fs::path store = root / "codex" / "config.toml";
  struct Case {
    std::string before, after;
    int count;
  } cases[] = {
      {"[projects.'" + p.string() + "']\ntrust_level = \"untrusted\"\n",
       "[projects.'" + p.string() + "']\ntrust_level = \"trusted\"\n", 1},
      {"model = \"x\"\n", "model = \"x\"\n\n[projects.\"" + p.string() + "\"]\ntrust_level = \"trusted\"\n", 1},
      {"", "[projects.\"" + p.string() + "\"]\ntrust_level = \"trusted\"\n", 1},
      {"[projects.\"" + p.string() + "\"]\n[later]\ntrust_level = \"trusted\"\n",
       "[projects.\"" + p.string() + "\"]\ntrust_level = \"trusted\"\n[later]\ntrust_level = \"trusted\"\n", 1},
      {"[projects.\"" + p.string() + "\"]\ntrust_level = \"trusted\" # mine\n",
       "[projects.\"" + p.string() + "\"]\ntrust_level = \"trusted\" # mine\n", 0},
  };
  for (const auto& c : cases) {
    testing::write_file(store, c.before);
    EXPECT_EQ(trust_in_engine_store("codex", {p}, store), c.count) << c.before;
    EXPECT_EQ(read(store), c.after) << c.before;
  }
  fs::remove(store);
  EXPECT_EQ(trust_in_engine_store("codex", {p}, store), 1);
  EXPECT_EQ(mode_of(store), 0644u);
  ::chmod(store.c_str(), 0640);
  EXPECT_EQ(trust_in_engine_store("codex", {q}, store), 1);
  EXPECT_EQ(mode_of(store), 0640u);
  for (const auto& entry : fs::directory_iterator(store.parent_path()))
    EXPECT_EQ(entry.path().filename(), "config.toml");  // no temporary sibling left
}

TEST_F(TrustStores, ClaudeKeepsEveryOtherKeyAndRepairsAProjectsValueOfTheWrongKind) {
  fs::path store = root / ".claude.json";
  testing::write_file(store, R"({"theme":"dark","projects":"oops","z":1})");
  EXPECT_EQ(trust_in_engine_store("claude", {p}, store), 1);
  auto saved = parse_json(read(store));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->dump(), R"({"theme":"dark","projects":{")" + p.string() +
                               R"(":{"allowedTools":[],"mcpContextUris":[],"mcpServers":{},"enabledMcpjsonServers":[],)"
                               R"("disabledMcpjsonServers":[],"hasTrustDialogAccepted":true,)"
                               R"("hasClaudeMdExternalIncludesApproved":false,"hasClaudeMdExternalIncludesWarningShown":false}},"z":1})");
  EXPECT_TRUE(read(store).ends_with("}\n"));

  testing::write_file(store, R"({"projects":{")" + p.string() + R"(":{"allowedTools":["Bash"],"hasTrustDialogAccepted":false}}})");
  EXPECT_EQ(trust_in_engine_store("claude", {p}, store), 1);
  EXPECT_EQ(parse_json(read(store))->dump(),
            R"({"projects":{")" + p.string() + R"(":{"allowedTools":["Bash"],"hasTrustDialogAccepted":true}}})");

  testing::write_file(store, "[1,2]");
  EXPECT_EQ(trust_in_engine_store("claude", {q}, store), 0);
  EXPECT_EQ(read(store), "[1,2]");
}

TEST_F(TrustStores, AntigravityAppendsOnlyNewFoldersAndLeavesAFullListAlone) {
  fs::path store = root / "settings.json";
  std::string before = R"({"trustedWorkspaces":[")" + p.string() + R"(",3]})";
  testing::write_file(store, before);
  EXPECT_EQ(trust_in_engine_store("antigravity", {p}, store), 0);
  EXPECT_EQ(read(store), before);
  EXPECT_EQ(trust_in_engine_store("antigravity", {q}, store), 1);
  EXPECT_EQ(parse_json(read(store))->dump(), R"({"trustedWorkspaces":[")" + p.string() + R"(",")" + q.string() + R"("]})");
}

TEST_F(TrustStores, FolderListHasLinksBothWaysInByteOrderAndNeverTheHomeOrAbove) {
  fs::create_directory_symlink(q, home / "link");
  auto list = trustable_folders({home / "link" / "", q, q, home, home.parent_path(), "/", "relative"});
  EXPECT_EQ(list, (std::vector<std::string>{(home / "link").string(), q.string()}));
  EXPECT_EQ(trustable_folders({home / "new" / "deeper"}), std::vector<std::string>{(home / "new" / "deeper").string()});
  EXPECT_EQ(trust_in_engine_store("claude", {home, "/"}, root / "c.json"), 0);
  EXPECT_FALSE(fs::exists(root / "c.json"));
  EXPECT_EQ(trust_in_engine_store("dadi", {p}, root / "d.json"), 0);
}

TEST_F(TrustStores, OnlyTheDefaultDataFolderTouchesTheUsersOwnStores) {
  fs::path data = home / ".brindlemor";
  fs::path account = data / "codex-accounts" / "work";
  testing::write_file(data / "codex-accounts.json",
                      R"({"accounts":[{"id":"default","dir":""},{"id":"a","dir":")" + account.string() +
                          R"("},{"id":"b","dir":"/elsewhere"}]})");
  {
    testing::ScopedEnv custom{"BRINDLEMOR_HOME", data.c_str()};
    EXPECT_EQ(trust_folder_for_agents(data, {p}), 1);
    EXPECT_FALSE(fs::exists(home / ".claude.json"));
    EXPECT_FALSE(fs::exists(home / ".codex" / "config.toml"));
    EXPECT_NE(read(account / "config.toml").find(p.string()), std::string::npos);
    EXPECT_FALSE(fs::exists("/elsewhere/config.toml"));
  }
  testing::ScopedEnv unset{"BRINDLEMOR_HOME", nullptr};
  testing::ScopedEnv grok{"GROK_HOME", (root / "grok-home").c_str()};
  EXPECT_EQ(trust_folder_for_agents(data, {p, q}), 2 + 2 + 2 + 2 + 1);
  EXPECT_TRUE(parse_json(read(home / ".claude.json"))->at("projects").contains(q.string()));
  EXPECT_NE(read(home / ".codex" / "config.toml").find(q.string()), std::string::npos);
  EXPECT_EQ(parse_json(read(home / ".gemini" / "antigravity-cli" / "settings.json"))->at("trustedWorkspaces").size(), 2u);
  EXPECT_NE(read(root / "grok-home" / "trusted_folders.toml").find(q.string()), std::string::npos);
  EXPECT_EQ(trust_folder_for_agents(data, {p, q}), 0);
}

TEST_F(TrustStores, ASessionAccountIsWrittenInsideTheDataFolderAndWithoutOneTheToolsOwnStoreForAnyDataFolder) {
  fs::path data = home / "custom-data";
  fs::path inside = data / "claude-accounts" / "a";
  fs::path outside = root / "elsewhere";
  testing::ScopedEnv custom{"BRINDLEMOR_HOME", data.c_str()};
  EXPECT_EQ(trust_for_session_account(data, "claude", outside, {p}), 0);
  EXPECT_FALSE(fs::exists(outside / ".claude.json"));
  EXPECT_FALSE(fs::exists(home / ".claude.json"));
  // A session without an account runs the tool on its own store, which must hold the
  // folder whichever data folder started the session.
  EXPECT_EQ(trust_for_session_account(data, "claude", std::nullopt, {p}), 1);
  EXPECT_EQ(parse_json(read(home / ".claude.json"))->at("projects").at(p.string()).at("hasTrustDialogAccepted"), true);
  EXPECT_EQ(trust_for_session_account(data, "claude", fs::path("  "), {p}), 0) << "already trusted";
  EXPECT_EQ(trust_for_session_account(data, "claude", fs::path(" " + inside.string() + " "), {p}), 1);
  EXPECT_TRUE(parse_json(read(inside / ".claude.json"))->at("projects").contains(p.string()));
  EXPECT_EQ(trust_for_session_account(data, "dadi", inside, {p}), 0);

  // The default data folder: no account folder means the engine's own default store.
  testing::ScopedEnv unset{"BRINDLEMOR_HOME", nullptr};
  EXPECT_EQ(trust_for_session_account(home / ".brindlemor", "codex", std::nullopt, {p}), 1);
  EXPECT_NE(read(home / ".codex" / "config.toml").find(p.string()), std::string::npos);
}

TEST_F(TrustStores, AProjectFolderBringsItsTopLevelAndTheMainWorktree) {
  git::testing::Repo repo;
  fs::path main = fs::canonical(repo.path());
  fs::path linked = fs::canonical(root.path()) / "linked";
  repo.git({"worktree", "add", "-q", "-b", "work", linked.string()});
  fs::create_directories(linked / "sub");
  fs::path data = home / "custom-data";
  fs::path account = data / "claude-accounts" / "a";
  testing::ScopedEnv custom{"BRINDLEMOR_HOME", data.c_str()};

  // Each folder counts once per store: the account's store gets all three.
  EXPECT_EQ(trust_project_folders(data, "claude", account, linked / "sub"), 3);
  auto projects = parse_json(read(account / ".claude.json"))->at("projects");
  std::vector<std::string> keys;
  for (const auto& [key, value] : projects.items()) keys.push_back(key);
  std::vector<std::string> expected{main.string(), linked.string(), (linked / "sub").string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  EXPECT_FALSE(fs::exists(home / ".claude.json")) << "an isolated data folder leaves the user's store alone";

  // A shell session has no store; outside git only the folder itself is trusted.
  EXPECT_EQ(trust_project_folders(data, "shell", account, linked / "sub"), 0);
  fs::path plain = home / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(trust_project_folders(data, "claude", account, plain), 1);
}

}  // namespace
}  // namespace bm::agent
