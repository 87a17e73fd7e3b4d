#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "git/command.h"
#include "git/hook_files.h"

namespace bm::git {

// The private hooks folder of a mission worktree, in its own git folder.
inline constexpr std::string_view kCommitHooksFolderName = "brindlemor-hooks";

struct HookPlan {
  std::string hooks_dir;
  std::string project_hooks_dir;  // empty: the project has no hooks to chain or forward
  HooksFolderMap files;           // always holds "commit-msg"
};

struct HookInstallOutcome {
  enum class Kind { already_in_place, installed, failed };
  Kind kind = Kind::failed;
  std::string error;  // only for failed
};

// Reuses the worktree's hooks when they are current for the key and setting, else installs.
HookInstallOutcome ensure_commit_hooks(const std::filesystem::path& worktree, std::string_view key, bool co_author);
// Writes the worktree's private hooks folder anew and points the worktree's core.hooksPath at it.
[[nodiscard]] std::expected<void, std::string> install_commit_hooks(const std::filesystem::path& worktree, std::string_view key,
                                                      bool co_author);
// What the install would write; changes nothing.
[[nodiscard]] std::expected<HookPlan, std::string> plan_commit_hooks(const std::filesystem::path& worktree, std::string_view key,
                                                       bool co_author);
// The key of the installed commit-msg hook when it is ours and current for the setting.
std::optional<std::string> installed_hook_key(const std::filesystem::path& worktree, bool co_author);
// The commit-msg script: "[KEY] kind: description" subjects and, when asked, the trailer.
std::string commit_msg_hook_text(std::string_view key, const std::optional<std::string>& chained_hook, bool co_author);
// git rev-parse --path-format=absolute <args>: the first line when git succeeds.
std::optional<std::string> rev_parse_path(const Args& args, const std::filesystem::path& folder);

}  // namespace bm::git
