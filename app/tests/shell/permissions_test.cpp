/*
 * Checks the permission authority from three sides: the table of granted commands, the plugin
 * manifests that name the permissions, and the answers given to single calls. Keys such as
 * "plugin:window|close" tie the first and the last together, while the manifests supply the
 * permission names quoted in a refusal. The tests only read what permission_authority() returns,
 * so they need no order among themselves. The totals are exact, so granting a command or adding a
 * permission means changing the numbers here too.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <map>

namespace bm::app::shell {
namespace {

TEST(Permissions, TheMainWindowsLocalPageIsGrantedTheDefaultSetsAndFourWindowActions) {
  const auto& granted = permission_authority().granted();
  std::map<std::string, std::size_t> by_plugin;
  for (const auto& [key, grants] : granted) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The prefix "plugin:" is seven characters long, so the name runs from index 7 up to the bar.
    // In "plugin:app|version" the bar is at 10, which leaves three characters, "app".
    by_plugin[key.substr(7, key.find('|') - 7)]++;
    // This has to be a fatal check, because the next lines read grants[0].
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local_only) << key;
    EXPECT_EQ(grants[0].label_patterns, std::vector<std::string>{"main"}) << key;
  }
  EXPECT_EQ(granted.size(), 96u);
  // The counts add up to the 96 above. Comparing the whole map also catches a plugin that gains
  // its first grant, which a lookup per name would miss.
  EXPECT_EQ(by_plugin, (std::map<std::string, std::size_t>{{"app", 8},
                                                           {"event", 4},
                                                           {"image", 5},
                                                           {"menu", 22},
                                                           {"path", 8},
                                                           {"resources", 1},
                                                           {"tray", 12},
                                                           {"webview", 4},
                                                           {"window", 32}}));
}

TEST(Permissions, EveryCommandHasOneAllowAndOneDenyPermission) {
  std::size_t count = 0;
  for (const auto& [plugin, manifest] : permission_authority().manifests()) {
    for (const auto& [id, permission] : manifest.permissions) {
      ++count;
      EXPECT_EQ(id, permission.identifier);
      // An identifier without "allow-" is taken as a deny permission. One with some third prefix
      // still fails, as the rebuilt name below then starts with "deny-".
      bool allow = id.starts_with("allow-");
      const auto& commands = allow ? permission.allow : permission.deny;
      ASSERT_EQ(commands.size(), 1u) << plugin << " " << id;
      EXPECT_TRUE((allow ? permission.deny : permission.allow).empty()) << id;
      // Commands are written with underscores and identifiers with dashes, so set_title must
      // belong to "allow-set-title" or "deny-set-title".
      std::string dashed = commands[0];
      for (char& c : dashed)
        if (c == '_') c = '-';
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed);
    }
  }
  // The loop judges each entry alone and can't notice one that is absent; the total does. 340
  // entries make 170 commands with two permissions each.
  EXPECT_EQ(count, 340u);
  const auto& manifests = permission_authority().manifests();
  EXPECT_EQ(manifests.size(), 12u);
  EXPECT_FALSE(manifests.at("bmpasskey").default_set);
  EXPECT_TRUE(manifests.at("core").permissions.empty());
  EXPECT_TRUE(manifests.at("core:window").permissions.contains("allow-set-title"));
}

TEST(Permissions, OnlyGrantedCallsFromTheMainWindowsOwnPagePass) {
  struct {
    const char* key;
    const char* label;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|toggle_maximize", "main", true, true},
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|close", "main", true, true},
      {"plugin:window|inner_size", "main", true, true},
      {"plugin:app|version", "main", true, true},
      {"plugin:webview|internal_toggle_devtools", "main", true, true},
      {"plugin:window|maximize", "main", true, false},
      {"plugin:window|unmaximize", "main", true, false},
      {"plugin:window|hide", "main", true, false},
      {"plugin:window|show", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|center", "main", true, false},
      {"plugin:window|request_user_attention", "main", true, false},
      {"plugin:app|exit", "main", true, false},
      {"plugin:app|app_show", "main", true, false},
      {"plugin:webview|print", "main", true, false},
      {"plugin:updater|check", "main", true, false},
      {"plugin:updater|download_and_install", "main", true, false},
      {"plugin:bmpasskey|passkey", "main", true, false},
      {"plugin:window|nonsense", "main", true, false},
      // Another window or a remote page gets nothing at all.
      {"plugin:event|listen", "second", true, false},
      {"plugin:event|listen", "mainly", true, false},
      {"plugin:event|listen", "main", false, false},
  };
  for (const auto& c : cases) {
    auto answer = permission_authority().check(c.key, c.label, c.local);
    EXPECT_EQ(answer.has_value(), c.allowed) << c.key << " " << c.label << " " << c.local;
    if (!answer) {
      // A refusal has to name the command that was called.
      EXPECT_NE(answer.error().find(c.key), std::string::npos) << answer.error();
    }
  }
  // The hint gives the permission that would admit the command, under its manifest's name:
  // "core:window" for a window command, but plain "updater" below.
  EXPECT_EQ(permission_authority().check("plugin:window|set_size", "main", true).error(),
            "plugin:window|set_size not allowed. Permissions associated with this command: core:window:allow-set-size");
  EXPECT_EQ(permission_authority().check("plugin:updater|check", "main", true).error(),
            "plugin:updater|check not allowed. Permissions associated with this command: updater:allow-check");
}

}  // namespace
}  // namespace bm::app::shell
