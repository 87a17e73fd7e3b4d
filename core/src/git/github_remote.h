#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::git {

// The host whose remotes name GitHub repositories.
inline constexpr std::string_view kGithubHost = "github.com";

// "owner/name" of a GitHub remote address (https, http, git@host:, ssh://git@host/,
// git://, or https with a user or credentials before the host), a trailing "/" and
// ".git" dropped, case kept; none for anything else.
std::optional<std::string> parse_github_remote(std::string_view text);

}  // namespace bm::git
