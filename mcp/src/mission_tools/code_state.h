#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace bm::mcp {

// Which code a folder holds: "<HEAD commit>:<tree of every file there, committed or
// not>", so any commit or file change gives a new key. Nothing outside a repository.
std::optional<std::string> code_state_key(const std::filesystem::path& folder);
// The HEAD commit, or nothing.
std::optional<std::string> head_commit(const std::filesystem::path& folder);
// The tree of every file in the folder as `git add -A` would stage it (kept out of the
// folder's own index), or nothing.
std::optional<std::string> worktree_tree(const std::filesystem::path& folder);

}  // namespace bm::mcp
