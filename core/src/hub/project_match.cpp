/*
 * Finds the hubs a query names by trying rules from strict to loose and stopping at the first that
 * matches. The folder and path rules give one hub, the first in list order, while the later rules
 * ignore case and give every hub they hit.
 */
#include "hub/project_match.h"

#include "system/lenient_path.h"
#include "system/text.h"

namespace bm::hub {
namespace {

std::string_view without_trailing_separators(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return text;
}

// Both separators count on any platform: "work\app/" gives "app", and "/" alone gives an empty
// string.
std::string last_component(std::string_view path) {
  path = without_trailing_separators(path);
  std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

std::vector<ProjectHub> match_project_hub(const std::vector<ProjectHub>& hubs, std::string_view query) {
  std::string_view q = system::trim(query);
  if (q.empty()) return {};
  for (const auto& h : hubs)
    if (h.folder == q) return {h};

  bool looks_like_path = q.find_first_of("/\\") != std::string_view::npos;
  std::string canonical_query;
  // Resolved once, ahead of the loop, and only for queries with a separator; a bare word is
  // compared with paths as written.
  if (looks_like_path) canonical_query = system::canonicalize_lenient(std::string(q)).string();
  for (const auto& h : hubs) {
    if (!h.path) continue;
    if (*h.path == q) return {h};
    if (looks_like_path && system::canonicalize_lenient(*h.path).string() == canonical_query) return {h};
  }

  std::string lowered = system::to_lower(q);
  std::vector<ProjectHub> by_name;
  for (const auto& h : hubs)
    if (system::to_lower(h.name) == lowered) by_name.push_back(h);
  if (!by_name.empty()) return by_name;

  std::vector<ProjectHub> by_folder;
  for (const auto& h : hubs) {
    bool hit = (h.path && system::to_lower(last_component(*h.path)) == lowered) ||
               system::to_lower(strip_hub_hash_suffix(h.folder)) == lowered || system::to_lower(h.folder) == lowered;
    if (hit) by_folder.push_back(h);
  }
  return by_folder;
}

}  // namespace bm::hub
