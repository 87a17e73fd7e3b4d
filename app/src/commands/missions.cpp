#include "commands/missions.h"

#include "bodies/mission_files.h"
#include "task_frame.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;

CommandResult pick_mission_files_command(const Json&) {
  return run_body("pick_mission_files", {}, bodies::pick_mission_files);
}

const shell::CommandRow kRows[] = {
    {"pick_mission_files", pick_mission_files_command},
};

}  // namespace

std::span<const shell::CommandRow> missions_commands() { return kRows; }

}  // namespace bm::app::commands
