#include "commands/bots.h"

#include "bot/bot_folders.h"
#include "commands/command_support.h"
#include "shell/args.h"
#include "system/paths.h"
#include "wire/bot_view.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;
using shell::required_arg;

CommandResult bots(const Json& args) {
  auto project = required_arg<std::string>(args, "project", "bots");
  if (!project) return std::unexpected(project.error());
  auto location = bot::project_bots_location(system::data_dir(), *project);
  if (!location) return std::unexpected(location.error());
  return wire::serialize_bot_list(bot::list_bots(*location));
}

CommandResult all_bots(const Json&) { return wire::serialize_bot_list(bot::list_all_bots(system::data_dir())); }

const shell::CommandRow kRows[] = {
    {"bots", "project", bots},
    {"all_bots", "", all_bots},
};

}  // namespace

std::span<const shell::CommandRow> bots_commands() { return kRows; }

}  // namespace bm::app::commands
