#pragma once
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::app::shell {

// Which of the window layer's own page commands ("plugin:window|close", ...) a page may
// call. Every command of a plugin has an "allow-" and a "deny-" permission; the one
// capability, "default", grants the main window's local page the plugins' default sets
// and four window actions. The program's own window commands are not limited here:
// their guard is the consent gate in front of the dispatcher.

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionManifest {
  std::optional<std::vector<std::string>> default_set;  // identifier "default"
  std::map<std::string, Permission> permissions;
};

// One grant of a command: for content of the program's own assets, in a window whose
// label matches one of the patterns.
struct CommandGrant {
  bool local_only = true;
  std::vector<std::string> label_patterns;
};

class PermissionAuthority {
 public:
  PermissionAuthority();

  // Plugin name ("core:window", "updater", ...) to its manifest.
  const std::map<std::string, PermissionManifest>& manifests() const { return m_manifests; }
  // Command key ("plugin:window|close") to its grants, keys in ascending order.
  const std::map<std::string, std::vector<CommandGrant>>& granted() const { return m_granted; }

  // Whether a page in the window `label`, showing local content or not, may call the
  // command; the refusal names the command.
  [[nodiscard]] std::expected<void, std::string> check(std::string_view key, std::string_view label, bool local) const;

 private:
  std::map<std::string, PermissionManifest> m_manifests;
  std::map<std::string, std::vector<CommandGrant>> m_granted;
};

const PermissionAuthority& permission_authority();

}  // namespace bm::app::shell
