#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::git {

// The private hooks folder in a protected checkout's own git folder.
inline constexpr std::string_view kMainHooksFolderName = "brindlemor-main-hooks";
inline constexpr std::string_view kGuardMarker = "# Brindlemor: main-folder guard";

// true: the hooks were written now; false: they were already in place.
using GuardInstallOutcome = std::expected<bool, std::string>;

// Installs the guard hooks in the checkout, then records the hub folder for the companion.
GuardInstallOutcome set_guard_hub_config(const std::filesystem::path& checkout, const std::filesystem::path& companion,
                                         const std::filesystem::path& hub);
// Hooks that run the companion's guard for agents' commits, branch switches and branch
// moves in the checkout, chaining to the project's own hooks. Idempotent.
GuardInstallOutcome install_main_guard_hooks(const std::filesystem::path& checkout,
                                             const std::filesystem::path& companion);
// Adds the usual editor and agent leftovers to the main checkout's local excludes.
bool ensure_local_excludes(const std::filesystem::path& checkout);
// The folder is its repository's main checkout, not a linked worktree.
bool is_main_checkout(const std::filesystem::path& folder);
// Control characters replaced by "?", so no path can end a comment line.
std::string comment_safe_text(std::string_view text);

}  // namespace bm::git
