#include "commands/bots.h"

#include <fmt/format.h>

#include "bot/bot_folders.h"
#include "bot/direct_request.h"
#include "commands/command_support.h"
#include "desktop_services.h"
#include "hub/channel_messages.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "wire/bot_view.h"
#include "wire/comment_view.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && system::to_lower_ascii(a) == system::to_lower_ascii(b);
}

CommandResult bots(const Json& args) {
  auto project = required_arg<std::string>(args, "project", "bots");
  if (!project) return std::unexpected(project.error());
  auto location = bot::project_bots_location(system::data_dir(), *project);
  if (!location) return std::unexpected(location.error());
  return wire::serialize_bot_list(bot::list_bots(*location));
}

CommandResult all_bots(const Json&) { return wire::serialize_bot_list(bot::list_all_bots(system::data_dir())); }

// Hands the user's request to one bot as if made in #general, and answers with the line
// the bot posted there when it took the work on.
CommandResult ask_bot(const Json& args) {
  constexpr std::string_view kName = "ask_bot";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto text = required_arg<std::string>(args, "text", kName);
  if (!text) return std::unexpected(text.error());
  auto reference = optional_arg<std::string>(args, "reference", kName);
  if (!reference) return std::unexpected(reference.error());
  auto worktree = optional_arg<std::string>(args, "worktree", kName);
  if (!worktree) return std::unexpected(worktree.error());

  const auto data = system::data_dir();
  auto location = bot::project_bots_location(data, *project);
  if (!location) return std::unexpected(location.error());
  auto found = bot::find_bot(*location, *name);
  if (!found)
    return std::unexpected(std::string(system::ui_is_korean() ? "그런 봇이 없습니다." : "There is no such bot."));
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());

  bot::DirectRequest request;
  request.bot = found->name;
  request.request = *text;
  request.asker = acting_user();
  request.channel = "general";
  if (*reference) {
    std::string trimmed(system::trim(**reference));
    if (!trimmed.empty()) request.ref = std::move(trimmed);
  }
  if (*worktree && !(*worktree)->empty()) request.worktree = **worktree;
  request.via = bot::ReachVia::app;
  auto mission = bot::hand_request_to_bot(*hub, data, request);
  if (!mission) return std::unexpected(mission.error());
  system::log_line("bot", fmt::format("ask_bot: {} took mission {} in {}{}", found->name, mission->id,
                                      system::utf8_lossy(hub->filename().native()),
                                      request.ref ? " with a reference" : ""));

  auto recent = hub::load_channel_messages(*hub, "general", hub::ChannelRead::newest, 0, 10);
  for (auto it = recent.rbegin(); it != recent.rend(); ++it)
    if (same_letters(it->author, found->name)) return wire::serialize_comment_view(*it);
  return std::unexpected(fmt::format("mission {} was made but its line was not posted", mission->id));
}

// The switch on a bot's card: whether the bot acts on its own when its watch finds
// something, or only when named. A shared bot reaches many projects, so every project's
// watch looks again.
CommandResult set_bot_watching(const Json& args) {
  constexpr std::string_view kName = "set_bot_watching";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto on = required_arg<bool>(args, "on", kName);
  if (!on) return std::unexpected(on.error());
  auto location = bot::project_bots_location(system::data_dir(), *project);
  if (!location) return std::unexpected(location.error());
  auto saved = bot::set_bot_autonomous(*location, *name, *on);
  if (!saved) return std::unexpected(saved.error());
  forget_bot_watch_caches();
  return wire::serialize_bot_view(*saved);
}

const shell::CommandRow kRows[] = {
    {"ask_bot", "project,name,text,reference,worktree", ask_bot},
    {"bots", "project", bots},
    {"all_bots", "", all_bots},
    {"set_bot_watching", "project,name,on", set_bot_watching},
};

}  // namespace

std::span<const shell::CommandRow> bots_commands() { return kRows; }

}  // namespace bm::app::commands
