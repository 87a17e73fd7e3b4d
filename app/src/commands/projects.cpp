#include "commands/projects.h"

#include "system/paths.h"

namespace bm::app::commands {
namespace {

shell::CommandResult home_info(const Json&) {
  return Json{
      {"platform", "linux"},
      {"language", ""},
      {"dataDir", system::data_dir().string()},
  };
}

const shell::CommandRow kRows[] = {
    {"home_info", home_info},
};

}  // namespace

std::span<const shell::CommandRow> projects_commands() { return kRows; }

}  // namespace bm::app::commands
