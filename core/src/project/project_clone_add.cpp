#include <fmt/format.h>

#include "project/project_clone.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::project {

// The one place a finished clone becomes a project; it hands the folder to the
// project adder, whose sentence comes back unchanged when it refuses.
std::expected<std::string, std::string> add_cloned_folder(const std::filesystem::path& folder,
                                                          const std::filesystem::path& data) {
  (void)data;
  system::log_line("project", fmt::format("could not add the clone at {}: projects cannot be added yet",
                                          folder.string()));
  return std::unexpected(system::ui_is_korean()
                             ? fmt::format("{}에 복제했지만 프로젝트로 추가하지 못했습니다.", folder.string())
                             : fmt::format("The clone is at {} but could not be added as a project.",
                                           folder.string()));
}

}  // namespace bm::project
