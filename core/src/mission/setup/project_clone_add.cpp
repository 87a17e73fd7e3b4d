#include "mission/setup/add_project.h"
#include "mission/setup/project_clone.h"

namespace bm::mission {

// The one place a finished clone becomes a project; the adder's refusal comes back
// unchanged.
std::expected<std::string, std::string> add_cloned_folder(const std::filesystem::path& folder,
                                                          const std::filesystem::path& data) {
  return add_project(folder.string(), data);
}

}  // namespace bm::mission
