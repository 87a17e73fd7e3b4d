/*
 * Picks the default assistant's hub out of a given list by comparing folder paths.
 */
#include "mission/setup/assistant_project.h"

#include <optional>

#include "mission/setup/add_project.h"
#include "system/paths.h"

namespace bm::mission {

std::optional<hub::ProjectHub> find_assistant_project(const std::vector<hub::ProjectHub>& hubs) {
  const std::filesystem::path assistant = projects_root() / "assistant";
  // Hubs without a path are skipped; the first match wins.
  for (const auto& entry : hubs)
    if (entry.path && !entry.path->empty() && system::same_path(*entry.path, assistant)) return entry;
  return std::nullopt;
}

}  // namespace bm::mission
