#pragma once
// The few writes the reader makes itself, each with git's lock-file protocol (an
// exclusive "<file>.lock" renamed into place) and only when the result is exactly what
// git would write: a new config key, the worktree-config extension, a new
// config.worktree, and a new branch.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/config_text.h"
#include "git/output.h"
#include "git/repo_discovery.h"

namespace bm::git {

bool add_config_value(const std::string& file, std::string_view key, std::string_view value);
bool enable_worktree_config(const std::string& file);
// The config text holds the key once, with this value, on the very line git would
// write for it: setting it again would leave the file byte for byte as it is.
bool holds_config_line(std::string_view text, std::string_view key, std::string_view value);
bool write_new_file_locked(const std::string& path, std::string_view content);

bool is_valid_branch_name(std::string_view name);
// (name, e-mail) git would write into a reflog, or nothing.
std::optional<std::pair<std::string, std::string>> committer_identity(const RepoLayout& layout,
                                                                      const std::vector<ConfigEntry>& entries);
bool collect_loose_ref_names(const std::string& common_dir, const std::string& prefix, int depth,
                             std::vector<std::string>& names);
bool branch_name_conflicts(const std::vector<std::string>& names, bool ignore_case, std::string_view full_name);
// "branch --no-track <name> <start>".
std::optional<GitOutput> create_branch_without_git(const RepoLayout& layout, const std::vector<ConfigEntry>& entries,
                                                   std::string_view name, std::string_view start);

}  // namespace bm::git
