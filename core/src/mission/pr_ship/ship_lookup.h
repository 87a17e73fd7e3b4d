// What the pull-request steps share about one remote and one work branch: which texts
// may reach git as refs, the GitHub "owner/repo" of a remote, whether a pull request's
// head lives there, the ship branches on the remote and their removal once merged.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::mission {

inline constexpr std::string_view kGithubHostName = "github.com";

// "ship/<work branch>/<first 7 of the commit>".
std::string ship_branch_name(std::string_view work_branch, std::string_view commit);
// "ship/" + the trimmed work branch + "/".
std::string ship_prefix(std::string_view work_branch);

// Not empty, no leading "-", no control character (below 32, or 127 to 159).
bool is_safe_git_arg(std::string_view text);
// A GitHub owner or repository name: ASCII letters and digits first, then also "-", "."
// and "_", never "..".
bool is_github_name(std::string_view text);
// "owner/repo" of a GitHub remote URL (SSH short, SSH URL, http or https), or none.
std::optional<std::string> parse_github_repo(std::string_view url);
// {"-R", "owner/repo"} for a GitHub remote of the folder, else nothing.
std::vector<std::string> gh_repo_args(const std::filesystem::path& project, std::string_view remote);
// Whether a pull request's head branch lives in the expected repository.
bool is_same_repo_pr(const Json& pr, const std::optional<std::string>& expected);
// Ship branch name -> commit, as the remote reports them; empty on any failure.
std::map<std::string, std::string> list_remote_ship_branches(const std::filesystem::path& project,
                                                             std::string_view remote, std::string_view work_branch);
// The ship branch gone on the remote, locally and as a remote-tracking ref; failures ignored.
void delete_ship_branch(const std::filesystem::path& project, std::string_view remote, std::string_view branch);

}  // namespace bm::mission
