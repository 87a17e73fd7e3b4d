/*
 * Answers the window's first-run commands by passing them to the mission module together with the
 * app's data folder. When completing the onboarding or the tour fails, the module's error text
 * goes back to the window unchanged.
 */
#include "commands/onboarding.h"

#include <string>
#include <vector>

#include "mission/setup/onboarding.h"
#include "shell/args.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

CommandResult onboarding_status(const Json&) {
  return mission::to_json(mission::gather_onboarding_status(system::data_dir()));
}

// A missing importPaths ends the call before anything is completed. On success the answer is the
// status that mission::complete_onboarding returned, so the window needs no second
// onboarding_status call.
CommandResult complete_onboarding(const Json& args) {
  auto paths = shell::required_arg<std::vector<std::string>>(args, "importPaths", "complete_onboarding");
  if (!paths) return std::unexpected(paths.error());
  auto status = mission::complete_onboarding(system::data_dir(), *paths, mission::onboarding_inputs());
  if (!status) return std::unexpected(status.error());
  return mission::to_json(*status);
}

// Success has no data to report, so the answer is JSON null.
CommandResult complete_tour(const Json&) {
  if (auto done = mission::complete_tour(system::data_dir()); !done) return std::unexpected(done.error());
  return Json(nullptr);
}

const shell::CommandRow kRows[] = {
    {"onboarding_status", "", onboarding_status},
    {"complete_onboarding", "importPaths", complete_onboarding},
    {"complete_tour", "", complete_tour},
};

}  // namespace

std::span<const shell::CommandRow> onboarding_commands() { return kRows; }

}  // namespace bm::app::commands
