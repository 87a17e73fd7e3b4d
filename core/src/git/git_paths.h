#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::git {

// Backslashes as "/", trailing slashes dropped, a leading "/private" of macOS temporary
// folders dropped.
std::string normalize_path_text(std::string_view text);
// Whether the path is the base or lies below it, once both are normalized.
bool path_text_within(std::string_view path, std::string_view base);
// Whether the path lies inside the git folder given, or inside any ".git" folder.
bool is_git_internal_path(const std::filesystem::path& path, const std::optional<std::filesystem::path>& git_dir);
// The ordinary names of a path: no root, "." or "..".
std::vector<std::string> normal_components(const std::filesystem::path& path);
// Whether a change at these components inside a git folder changes what the repository
// looks like (a branch, HEAD, the index), rather than git's bookkeeping.
bool is_git_state_path(const std::vector<std::string>& components);
bool is_git_state_change(const std::filesystem::path& path_in_git_dir);

}  // namespace bm::git
