#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::git {

// The host whose remotes name GitHub repositories.
inline constexpr std::string_view kGithubHost = "github.com";

// "owner/name" of a GitHub remote address (https, http, https with a user, git@host:,
// ssh://git@host/ or git://), a trailing "/" and ".git" dropped; none for anything else.
std::optional<std::string> github_repo_from_url(std::string_view text);

}  // namespace bm::git
