#include "commands/autonomy.h"

#include <optional>
#include <string>

#include "commands/command_support.h"
#include "project/autonomy_panel.h"
#include "shell/args.h"
#include "system/memory_release.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

CommandResult autonomy_answer(std::string_view command, std::expected<Json, std::string> snapshot) {
  system::release_memory_after_task();
  if (!snapshot) return logged_failure(command, std::move(snapshot.error()));
  return std::move(*snapshot);
}

CommandResult autonomy_snapshot(const Json&) {
  return autonomy_answer("autonomy_snapshot", project::build_autonomy_snapshot(system::data_dir()));
}

CommandResult autonomy_set_paused(const Json& args) {
  auto paused = shell::required_arg<bool>(args, "paused", "autonomy_set_paused");
  if (!paused) return std::unexpected(paused.error());
  auto reason = shell::optional_arg<std::string>(args, "reason", "autonomy_set_paused");
  if (!reason) return std::unexpected(reason.error());
  return autonomy_answer("autonomy_set_paused", project::set_autonomy_paused(system::data_dir(), *paused, *reason));
}

CommandResult autonomy_rollback_change(const Json& args) {
  auto id = shell::required_arg<std::string>(args, "changeId", "autonomy_rollback_change");
  if (!id) return std::unexpected(id.error());
  return autonomy_answer("autonomy_rollback_change", project::rollback_autonomy_change(system::data_dir(), *id));
}

const shell::CommandRow kAutonomyRows[] = {
    {"autonomy_snapshot", "", autonomy_snapshot},
    {"autonomy_set_paused", "paused,reason", autonomy_set_paused},
    {"autonomy_rollback_change", "changeId", autonomy_rollback_change},
};

}  // namespace

std::span<const shell::CommandRow> autonomy_commands() { return kAutonomyRows; }

}  // namespace bm::app::commands
