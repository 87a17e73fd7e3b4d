#include "commands/missions.h"

#include "bodies/mission_files.h"
#include "bodies/mission_start.h"
#include "shell/args.h"
#include "task_frame.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;

CommandResult pick_mission_files_command(const Json&) {
  return run_body("pick_mission_files", {}, bodies::pick_mission_files);
}

CommandResult start_mission_command(const Json& args) {
  constexpr std::string_view kName = "start_mission";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto id = shell::required_arg<std::uint64_t>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  return run_body(kName, {}, [&] { return bodies::start_mission(*project, *id); });
}

const shell::CommandRow kRows[] = {
    {"pick_mission_files", pick_mission_files_command},
    {"start_mission", start_mission_command},
};

}  // namespace

std::span<const shell::CommandRow> missions_commands() { return kRows; }

}  // namespace bm::app::commands
