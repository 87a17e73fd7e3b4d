/*
 * Answers two questions about a hub: which data folder holds it, and whether a query names its
 * project.
 */
#include "hub/hub_data.h"

#include "system/paths.h"
#include "system/text.h"

namespace bm::hub {

std::filesystem::path hub_data_dir(const std::filesystem::path& hub) {
  std::filesystem::path parent = hub.parent_path();
  // For /d/hub/app-0a1b2c3d the parent is named hub, so the answer is /d.
  if (parent.filename() == "hub") return parent.parent_path();
  return system::data_dir();
}

bool project_hub_matches(std::string_view query, const hub::ProjectHub& project) {
  if (project.path) {
    std::string_view path = *project.path;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    std::size_t cut = path.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // The query is compared as given, so one with capitals matches nothing.
    if (system::to_lower(last) == query) return true;
  }
  std::string folder = system::to_lower(project.folder);
  return system::to_lower(hub::strip_hub_hash_suffix(project.folder)) == query || folder == query;
}

}  // namespace bm::hub
