#pragma once
// The in-process reader: answers the read-only git questions it knows (and four small
// writes) from the repository's files, exactly as git would, and declines the rest.
#include <filesystem>
#include <optional>
#include <string>

#include "git/command.h"
#include "git/output.h"

namespace bm::git {

std::optional<GitOutput> git_read(const Args& args, const std::filesystem::path& dir);

// The reader's store of worktree lists git produced, keyed by the common git folder
// and valid while the folder's worktree list stamp holds.
void store_worktree_list(const std::string& common_dir, const std::string& stamp, const GitOutput& output);
void clear_worktree_list_store();

}  // namespace bm::git
