#include "commands/bots.h"

#include <fmt/format.h>

#include "bot/bot_events.h"
#include "bot/bot_folders.h"
#include "bot/bot_shares.h"
#include "bot/direct_request.h"
#include "commands/command_support.h"
#include "desktop_services.h"
#include "hub/app_events.h"
#include "hub/channel_messages.h"
#include "hub_changed.h"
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

// The bot's remove button: its definition file goes (for every project when shared);
// missions, mind and events stay.
CommandResult remove_bot(const Json& args) {
  constexpr std::string_view kName = "remove_bot";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto location = bot::project_bots_location(system::data_dir(), *project);
  if (!location) return std::unexpected(location.error());
  const bool removed = bot::delete_bot(*location, *name);
  if (removed) forget_bot_watch_caches();
  return Json(removed);
}

CommandResult bot_events(const Json& args) {
  constexpr std::string_view kName = "bot_events";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto topic = optional_arg<std::string>(args, "topic", kName);
  if (!topic) return std::unexpected(topic.error());
  auto limit = optional_arg<std::uint64_t>(args, "limit", kName);
  if (!limit) return std::unexpected(limit.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  std::vector<Json> events = bot::read_bot_events(*hub);
  if (*topic && !system::trim(**topic).empty())
    std::erase_if(events, [&](const Json& e) { return !bot::topic_matches(**topic, e["topic"].get<std::string>()); });
  if (*limit && **limit < events.size())
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(**limit));
  Json out = Json::array();
  for (auto& e : events) out.push_back(std::move(e));
  return out;
}

// Publishes an event from the window and wakes the project's watch to look at it.
CommandResult emit_bot_event(const Json& args) {
  constexpr std::string_view kName = "emit_bot_event";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto topic = required_arg<std::string>(args, "topic", kName);
  if (!topic) return std::unexpected(topic.error());
  auto message = required_arg<std::string>(args, "message", kName);
  if (!message) return std::unexpected(message.error());
  auto reference = optional_arg<std::string>(args, "reference", kName);
  if (!reference) return std::unexpected(reference.error());
  auto source = optional_arg<std::string>(args, "source", kName);
  if (!source) return std::unexpected(source.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  std::string from = *source ? std::string(system::trim(**source)) : std::string();
  if (from.empty()) from = "desktop";
  auto stored = bot::append_bot_event(*hub, *topic, *message,
                                      *reference ? std::optional<std::string_view>(**reference) : std::nullopt, from);
  if (!stored) return std::unexpected(stored.error());
  wake_bot_watch(*project, {"events"});
  return *stored;
}

CommandResult bot_guests(const Json& args) {
  constexpr std::string_view kName = "bot_guests";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto folder = find_project_folder(*project);
  if (!folder) return std::unexpected(folder.error());
  return bot::bot_share_guests(system::data_dir(), *folder, *name);
}

CommandResult stop_bot_share(const Json& args) {
  constexpr std::string_view kName = "stop_bot_share";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto guest = required_arg<std::string>(args, "guest", kName);
  if (!guest) return std::unexpected(guest.error());
  const auto data = system::data_dir();
  auto folder = find_project_folder(*project);
  if (!folder) return std::unexpected(folder.error());
  auto removed = bot::stop_bot_share_for_guest(data, *name, *folder, *guest);
  if (!removed) return std::unexpected(removed.error());
  return Json(*removed);
}

const shell::CommandRow kRows[] = {
    {"remove_bot", "project,name", remove_bot},
    {"bot_events", "project,topic,limit", bot_events},
    {"emit_bot_event", "project,topic,message,reference,source", emit_bot_event},
    {"bot_guests", "project,name", bot_guests},
    {"stop_bot_share", "project,name,guest", stop_bot_share},
    {"ask_bot", "project,name,text,reference,worktree", ask_bot},
    {"bots", "project", bots},
    {"all_bots", "", all_bots},
    {"set_bot_watching", "project,name,on", set_bot_watching},
};

}  // namespace

std::span<const shell::CommandRow> bots_commands() { return kRows; }

}  // namespace bm::app::commands
