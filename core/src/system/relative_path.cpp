/*
 * Checks a path by its text alone and splits it at "/". Nothing is normalised: one bad component
 * refuses the whole path.
 */
#include "system/relative_path.h"

#include <optional>

#include "system/text.h"

namespace bm::system {

namespace {

// For example, ".GIT. ." loses its trailing dots and blank and compares equal to ".git".
bool is_git_name(std::string_view component) {
  size_t end = component.size();
  while (end > 0 && (component[end - 1] == '.' || component[end - 1] == ' ')) --end;
  return to_lower_ascii(component.substr(0, end)) == ".git";
}

}  // namespace

std::optional<std::vector<std::string>> split_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  // "C:name" is refused as well, with no slash needed after the colon.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return std::nullopt;
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> components;
  std::string_view rest = path;
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    // The empty test also refuses "a//b" and a trailing slash, as in "a/b/".
    if (component.empty() || component == "." || component == ".." || is_git_name(component)) return std::nullopt;
    components.emplace_back(component);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return components;
}

}  // namespace bm::system
