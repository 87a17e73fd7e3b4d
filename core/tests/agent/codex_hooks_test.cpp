/*
 * Checks the configuration overrides that register hooks with Codex and mark them as trusted.
 * codex_hook_overrides takes an optional IPC folder for status hooks and an optional guard for
 * edit hooks, and returns one entry per hook event followed by a hooks.state entry. That last
 * entry pairs the key of each hook with a hash of its definition, so a hook and its hash have to
 * change together. state_items takes the pairs out of the text and keys_of keeps just the keys,
 * which lets the tests compare order and hashes separately.
 */
#include "agent/codex_hooks.h"

#include <gtest/gtest.h>
#include <optional>

#include "system/hash.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// The state override's items: each key with its trusted hash.
std::vector<std::pair<std::string, std::string>> state_items(const std::string& state) {
  std::vector<std::pair<std::string, std::string>> items;
  std::size_t at = 0;
  // Each round finds the opening quote of a key, so at + 1 is where the key itself begins.
  while ((at = state.find("\"/<session-flags>/config.toml:", at)) != std::string::npos) {
    auto key_end = state.find('"', at + 1);
    // 14 is the length of trusted_hash=" with its opening quote, so this lands on the first
    // character of the hash.
    auto hash_at = state.find("trusted_hash=\"", key_end) + 14;
    items.emplace_back(state.substr(at + 1, key_end - at - 1), state.substr(hash_at, state.find('"', hash_at) - hash_at));
    // Going on from the closing quote of the key makes sure the same key is not found again, and
    // keeps the items in the order of the text.
    at = key_end;
  }
  return items;
}

std::vector<std::string> keys_of(const std::vector<std::pair<std::string, std::string>>& items) {
  std::vector<std::string> keys;
  for (const auto& item : items) keys.push_back(item.first);
  return keys;
}

TEST(CodexHooks, WithNeitherFolderNorGuardThereAreNoOverrides) {
  EXPECT_TRUE(codex_hook_overrides(std::nullopt, std::nullopt).empty());
}

TEST(CodexHooks, AGuardAloneGivesTheEditHooksAndTheirTrust) {
  auto out = codex_hook_overrides(std::nullopt, CodexGuard{"/opt/zor", "/work/shop"});
  // Two hook events and the state entry that trusts them.
  ASSERT_EQ(out.size(), 3u);
  // Before a tool runs the guard looks at edit tools and shell tools; afterwards only at shell
  // tools. The front of the pattern accepts a name alone or after a dot or colon, so
  // "functions.exec" matches and "myexec" does not.
  EXPECT_EQ(out[0],
            "hooks.PreToolUse=[{matcher=\"(^|[.:])(apply_patch|Edit|Write|MultiEdit|NotebookEdit|Bash|shell|"
            "exec_command|local_shell|shell_command|exec)$\",hooks=[{type=\"command\",command=\"'/opt/zor' guard-edit "
            "'/work/shop'\"}]}]");
  EXPECT_EQ(out[1],
            "hooks.PostToolUse=[{matcher=\"(^|[.:])(Bash|shell|exec_command|local_shell|shell_command|exec)$\","
            "hooks=[{type=\"command\",command=\"'/opt/zor' guard-edit '/work/shop'\"}]}]");
  auto items = state_items(out[2]);
  EXPECT_EQ(keys_of(items), (std::vector<std::string>{"/<session-flags>/config.toml:pre_tool_use:0:0",
                                                      "/<session-flags>/config.toml:post_tool_use:0:0"}));
  // The hash Codex computes for the hook it was given.
  const std::string hooked =
      R"({"event_name":"post_tool_use","hooks":[{"async":false,"command":"'/opt/zor' guard-edit '/work/shop'",)"
      R"("timeout":600,"type":"command"}],"matcher":"(^|[.:])(Bash|shell|exec_command|local_shell|shell_command|exec)$"})";
  // The hash covers compact JSON with its keys in alphabetical order. It includes async=false and
  // a timeout of 600 although the override text states neither, so a change to either value
  // changes the hash.
  EXPECT_EQ(items[1].second, "sha256:" + system::sha256_hex(hooked));
}

TEST(CodexHooks, AnIpcFolderGivesTheSixStatusHooksAndWithAGuardTheirGroupsGrow) {
  auto status = codex_hook_overrides(fs::path("/d/s/ipc"), std::nullopt);
  // Six status hooks, then the state entry in last place.
  ASSERT_EQ(status.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(status[i].starts_with("hooks.")) << status[i];
  EXPECT_TRUE(status[6].starts_with("hooks.state={"));
  auto items = state_items(status[6]);
  ASSERT_EQ(items.size(), 6u);
  for (const auto& [key, hash] : items) EXPECT_TRUE(key.ends_with(":0:0")) << key;
  EXPECT_EQ(status[5], "hooks.Interrupt=[{hooks=[{type=\"command\",command=\"printf finished > '/d/s/ipc'/activity\"}]}]");
  // The interrupt hook is trusted with its one-second limit.
  EXPECT_EQ(items[5].second,
            "sha256:" + system::sha256_hex(R"({"event_name":"interrupt","hooks":[{"async":false,"command":)"
                                           R"("printf finished > '/d/s/ipc'/activity","timeout":1,"type":"command"}]})"));

  // Still seven entries: the guard uses two events that already have a status hook, so it adds a
  // second group to each instead of new overrides.
  auto both = codex_hook_overrides(fs::path("/d/s/ipc"), CodexGuard{"/opt/zor", "/work/shop"});
  ASSERT_EQ(both.size(), 7u);
  auto keys = keys_of(state_items(both[6]));
  ASSERT_EQ(keys.size(), 8u);
  // The first number in a key is the group. The status hooks keep group 0 and the guard's get
  // group 1, listed after the six status keys.
  EXPECT_EQ(keys[6], "/<session-flags>/config.toml:pre_tool_use:1:0");
  EXPECT_EQ(keys[7], "/<session-flags>/config.toml:post_tool_use:1:0");
}

TEST(CodexHooks, QuotesInTheFolderAreEscapedAndEveryByteMovesTheHash) {
  // For the folder /d/it's "here"/ipc the shell form is '/d/it'\''s "here"/ipc'. TOML then doubles
  // the backslash and puts one before each double quote, which gives the text searched for below.
  auto out = codex_hook_overrides(fs::path("/d/it's \"here\"/ipc"), std::nullopt);
  // Shell quoting first, then TOML's escapes for the double quotes and backslashes.
  EXPECT_NE(out[5].find(R"(printf finished > '/d/it'\\''s \"here\"/ipc'/activity)"), std::string::npos) << out[5];
  auto again = codex_hook_overrides(fs::path("/d/it's \"here\"/ipc"), std::nullopt);
  EXPECT_EQ(out, again);
  // One letter of the folder differs, and since every status command contains the folder, no hash
  // may stay the same.
  auto other = codex_hook_overrides(fs::path("/d/it's \"here\"/ipd"), std::nullopt);
  auto a = state_items(out[6]), b = state_items(other[6]);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i].second, b[i].second) << a[i].first;
}

}  // namespace
}  // namespace bm::agent
