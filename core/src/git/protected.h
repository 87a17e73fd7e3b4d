#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::git {

// The product word every generated work-branch name starts with.
inline constexpr std::string_view kWorkBranchWord = "brindlemor";

// The variable's value trimmed; nothing when unset, not UTF-8 or empty after trimming.
std::optional<std::string> env_nonempty(const char* name);

// Lower case, only a-z, 0-9 and "-" kept, dashes trimmed from both ends.
std::string branch_slug(std::string_view text);

// "brindlemor-local-<user slug>" from USER or USERNAME, "brindlemor-local" without one.
std::string user_work_branch();

// The GitHub user named under github.com in the gh tool's hosts.yml text.
std::optional<std::string> read_hosts_user(std::string_view text);

// The GitHub login slug: from gh's hosts.yml, else the global git key github.user.
std::optional<std::string> github_login();

// The work branch of a repository: BRINDLEMOR_WORK_BRANCH, else the name remembered in
// the repository's brindlemor.workBranch, else one chosen from the GitHub login (with a
// random suffix when another computer owns the name on origin) and remembered there;
// the local name without a login. Cached per canonical folder; never fails.
std::string project_work_branch(const std::filesystem::path& folder);

// The work branch when no repository is known; runs no git in a repository.
std::string default_work_branch();

// "main", "master" and MAIN_BRANCH, with or without "refs/heads/"; none at all when
// BRINDLEMOR_ALLOW_MAIN is exactly "1".
bool is_main_branch(std::string_view name);

// Default work-branch names of older installations whose work is carried over: the bare
// word first, then the local name, never the current name itself.
std::vector<std::string> earlier_work_branch_names(std::string_view work_branch);

std::size_t work_branch_cache_size_for_testing();
void clear_work_branch_cache_for_testing();

}  // namespace bm::git
