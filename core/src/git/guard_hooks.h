#pragma once
#include <filesystem>
#include <string>

#include "system/json.h"

namespace bm::git {

// The command line of the edit-guard hook: the quoted companion path, " guard-edit ",
// and the quoted folder the hook keeps edits out of.
std::string guard_edit_command(const std::filesystem::path& companion, const std::filesystem::path& folder);

// Appends the edit-guard groups (before edits and shell commands, after shell commands)
// to a Claude Code settings object's "hooks"; a settings value without a "hooks" object
// is left as it is.
void add_guard_edit_hooks(Json& settings, const std::filesystem::path& companion, const std::filesystem::path& folder);

// Compact settings JSON that holds nothing but those hooks, for Claude Code's "--settings".
std::string claude_guard_settings(const std::filesystem::path& companion, const std::filesystem::path& folder);

}  // namespace bm::git
