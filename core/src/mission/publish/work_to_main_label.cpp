/*
 * Builds the label from the project's work branch: "dev" gives "dev to main".
 */
#include "mission/publish/work_to_main_label.h"

#include <fmt/format.h>

#include "git/protected.h"

namespace bm::mission {

std::string work_to_main_label(const std::filesystem::path& project_folder) {
  return fmt::format("{} to main", git::project_work_branch(project_folder));
}

}  // namespace bm::mission
