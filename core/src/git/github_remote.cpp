/*
 * Reduces a remote's address to "owner/name" when it matches one of the accepted GitHub forms, and
 * gives nothing otherwise. Fixed prefixes are tried first, then https with a user part; both leave
 * the remainder to the same check.
 */
#include "git/github_remote.h"

#include <algorithm>
#include <optional>
#include <string>

#include "system/text.h"

namespace bm::git {
namespace {

bool plain_part(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

// What follows the host: exactly "owner/name", after trailing slashes and one ".git".
std::optional<std::string> owner_and_name(std::string_view rest) {
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // Trailing slashes go first, so "a/b.git/" also gives "a/b".
  if (rest.ends_with(".git")) rest.remove_suffix(4);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = rest.substr(0, slash), name = rest.substr(slash + 1);
  // The name is everything after the first slash and may not hold another, so "a/b/c" is refused.
  if (!plain_part(owner) || !plain_part(name)) return std::nullopt;
  return std::string(owner) + "/" + std::string(name);
}

}  // namespace

std::optional<std::string> parse_github_remote(std::string_view text) {
  std::string_view url = system::trim(text);
  const std::string host(kGithubHost);
  const std::string prefixes[] = {"https://" + host + "/", "http://" + host + "/", "git@" + host + ":",
                                  "ssh://git@" + host + "/", "git://" + host + "/"};
  for (const auto& prefix : prefixes)
    if (url.starts_with(prefix)) return owner_and_name(url.substr(prefix.size()));
  constexpr std::string_view kHttps = "https://";
  if (!url.starts_with(kHttps)) return std::nullopt;
  // A user name or credentials written before the host; a password may itself hold "@".
  const std::string at_host = "@" + host + "/";
  // Matches "@", host and slash together, so the first "@" in "me:p@ss@" does not end the user
  // part.
  std::size_t at = url.find(at_host, kHttps.size());
  if (at == std::string_view::npos) return std::nullopt;
  return owner_and_name(url.substr(at + at_host.size()));
}

}  // namespace bm::git
