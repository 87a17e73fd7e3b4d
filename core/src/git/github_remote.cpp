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

// What follows the host: "owner/name", possibly with slashes and ".git" after it.
std::optional<std::string> owner_and_name(std::string_view rest) {
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.ends_with(".git")) rest.remove_suffix(4);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = rest.substr(0, slash), name = rest.substr(slash + 1);
  if (!plain_part(owner) || !plain_part(name)) return std::nullopt;
  return std::string(owner) + "/" + std::string(name);
}

}  // namespace

std::optional<std::string> github_repo_from_url(std::string_view text) {
  std::string_view url = system::trim(text);
  const std::string host(kGithubHost);
  for (std::string_view scheme : {"https://", "http://", "git://"}) {
    if (!url.starts_with(scheme)) continue;
    std::string_view rest = url.substr(scheme.size());
    if (scheme == "https://")
      if (std::size_t at = rest.find('@'); at != std::string_view::npos && at < rest.find('/')) rest = rest.substr(at + 1);
    if (!rest.starts_with(host + "/")) return std::nullopt;
    return owner_and_name(rest.substr(host.size() + 1));
  }
  if (url.starts_with("ssh://git@" + host + "/")) return owner_and_name(url.substr(11 + host.size()));
  if (url.starts_with("git@" + host + ":")) return owner_and_name(url.substr(5 + host.size()));
  return std::nullopt;
}

}  // namespace bm::git
