/*
 * Takes a message posted in a channel to the workflow trigger and the bots it names.
 * route_message_to_bots normalises the channel name, tries a trigger when the text opens with a
 * mention, then fetches the bots from handoff_targets and passes each to ask_bot. The mission
 * files in the hub are the record of what a bot has already taken, so ask_bot reads them before it
 * hands over a new request. Two lookups at the end pick, from a list of hubs, those where a named
 * bot lives or acts.
 */
#include "bot/channel_bots.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "bot/bot_folders.h"
#include "bot/bot_reach.h"
#include "bot/direct_request.h"
#include "bot/handoff_guard.h"
#include "bot/mentions.h"
#include "hub/mission_files.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

void log_bot(const std::string& line) { system::log_line("bot", line); }

// A bot's mission names it as its agent or, for missions handed to a bot, under "bot".
bool mission_of(const hub::MissionSummary& summary, const std::string& bot_lower) {
  // The caller must pass `bot_lower` already lowercased, since just the mission's own names are
  // lowered here.
  auto agent = summary.agent();
  auto bot = summary.bot();
  return (agent && system::to_lower(*agent) == bot_lower) || (bot && system::to_lower(*bot) == bot_lower);
}

// The channel is compared exactly, case included, so both sides need the form routed_channel_name
// gives. A mission without either field, or with a field of another type, claims nothing.
bool claims(const hub::Mission& mission, const std::string& channel, std::uint64_t message) {
  const Json* on = mission.extra.find("channel");
  const Json* number = mission.extra.find("message");
  if (on == nullptr || !on->is_string() || on->get_ref<const std::string&>() != channel) return false;
  if (number == nullptr || !number->is_number_integer()) return false;
  if (number->is_number_unsigned()) return number->get<std::uint64_t>() == message;
  std::int64_t signed_number = number->get<std::int64_t>();
  // The sign is tested before the cast because -1 would otherwise turn into the largest 64-bit
  // number and could equal a real message number.
  return signed_number >= 0 && static_cast<std::uint64_t>(signed_number) == message;
}

// Whether one of the bot's missions already took this message; an unreadable one does not.
bool already_taken(const fs::path& hub, const std::string& bot_name, const std::string& channel,
                   std::uint64_t message) {
  const std::string wanted = system::to_lower(bot_name);
  for (const auto& summary : hub::read_missions(hub)) {
    if (!mission_of(*summary, wanted)) continue;
    // The channel and message fields are read from the full mission file, which is opened just for
    // missions that passed the cheaper name test.
    auto full = hub::read_mission_file(hub, summary->id);
    if (full && claims(*full, channel, message)) return true;
  }
  return false;
}

void ask_bot(const fs::path& hub, const fs::path& data, const Bot& bot, const std::string& channel,
             std::string_view author, std::string_view text, std::uint64_t message) {
  // This check has to come before the handover: it is what keeps a message routed twice from
  // giving the same bot a second mission.
  if (already_taken(hub, bot.name, channel, message)) {
    log_bot(fmt::format("{} already took message {} in #{}: not asked again", bot.name, message, channel));
    return;
  }
  DirectRequest request;
  request.message = message;
  request.bot = bot.name;
  request.request = std::string(text);
  request.asker = std::string(author);
  request.channel = channel;
  // The guard already let this bot through for the message.
  request.check_handoff = false;
  request.via = ReachVia::channel;
  auto mission = hand_request_to_bot(hub, data, request);
  if (mission)
    log_bot(fmt::format("{} woke for message {} in #{} as mission {}", bot.name, message, channel, mission->id));
  else
    log_bot(fmt::format("{} was not woken for message {} in #{}: {}", bot.name, message, channel, mission.error()));
}

}  // namespace

std::string routed_channel_name(std::string_view channel) {
  // Blanks go first so that the hashes are at the front: " ##dev " becomes "dev", while "##" ends
  // up empty and becomes "general".
  std::string_view name = system::trim(channel);
  while (name.starts_with('#')) name.remove_prefix(1);
  return name.empty() ? std::string("general") : std::string(name);
}

bool wake_mentioned_bots(const fs::path& hub, const fs::path& data, std::string_view text, std::string_view label,
                         std::string_view author) {
  auto mentions = parse_bot_mentions(text);
  if (mentions.empty()) return false;
  // Later mentions in the text are not looked at here, so one call starts at most one workflow
  // run.
  const BotMention& first = mentions.front();
  // The hub's own bots are woken by the caller's own path.
  if (find_watcher(list_bots(hub_bots_location(hub)), first.name)) return false;
  const std::string place = hub.filename().string();
  // For a hub at base/hub/shop the parent folder is called "hub", so the root is base. With
  // another layout the data folder serves as the root.
  const fs::path root = hub.parent_path().filename() == "hub" ? hub.parent_path().parent_path() : data;
  auto workflow = workflow_watching_as(root, place, first.name);
  if (!workflow) return false;
  // A bare mention still needs a request, so "run" fills in, as in "[msg:#general/7] @nightly from
  // ann: run".
  std::string line = fmt::format("[{}] @{} from {}: {}", label, first.name, author,
                                 first.request.empty() ? std::string("run") : first.request);
  auto run = start_trigger_run(hub, data, *workflow, line, label, author);
  if (run) {
    system::log_line("workflow", fmt::format("workflow trigger {} of {} fired by @{} on {}: workflow {} run {}",
                                             first.name, place, first.name, label, *workflow, *run));
    return true;
  }
  system::log_line("workflow", fmt::format("workflow trigger {} of {} skipped @{} on {}: {}", first.name, place,
                                           first.name, label, "the run did not start"));
  return false;
}

void route_message_to_bots(const fs::path& hub, const fs::path& data, std::string_view channel_given,
                           std::string_view author, std::string_view text, std::uint64_t message, bool notice) {
  // Leaves before any folder is read when the message cannot concern a bot.
  if (notice || text.find('@') == std::string_view::npos) return;
  // From here on the normalised name is used throughout, so the channel put into a request matches
  // the one already_taken later looks for.
  const std::string channel = routed_channel_name(channel_given);
  try {
    // A mention further inside the text starts no trigger. The result is dropped on purpose: the
    // bots below are still asked when a workflow has started, and also when this step throws.
    if (system::trim(text).starts_with('@'))
      (void)wake_mentioned_bots(hub, data, text, fmt::format("msg:#{}/{}", channel, message), author);
  } catch (const std::exception& e) {
    log_bot(fmt::format("message {} in #{} woke no trigger: {}", message, channel, e.what()));
  }
  std::vector<Bot> bots;
  try {
    // Without this list there is nobody to ask, so a failure here ends the routing, unlike a
    // failure in the trigger step.
    bots = handoff_targets(hub_bots_location(hub), hub, channel, author, text, ChannelPosition{true, message});
  } catch (const std::exception& e) {
    log_bot(fmt::format("message {} in #{} reached no bot: {}", message, channel, e.what()));
    return;
  }
  for (const auto& bot : bots) {
    // Each bot has its own try block, so one that fails does not keep the bots after it from being
    // asked.
    try {
      ask_bot(hub, data, bot, channel, author, text, message);
    } catch (const std::exception& e) {
      log_bot(fmt::format("{} was not woken for message {} in #{}: {}", bot.name, message, channel, e.what()));
    }
  }
}

std::vector<fs::path> hubs_with_bot(const std::vector<fs::path>& hubs, std::string_view name) {
  std::vector<fs::path> found;
  for (const auto& hub : hubs) {
    auto bot = find_bot(hub_bots_location(hub), name);
    // An unset `everywhere` counts as false, so such a bot belongs to the hub itself.
    if (bot && !bot->everywhere.value_or(false)) found.push_back(hub);
  }
  return found;
}

std::vector<fs::path> hubs_where_bot_acts(const std::vector<fs::path>& hubs, std::string_view name) {
  std::vector<fs::path> found;
  for (const auto& hub : hubs) {
    auto bot = find_bot(hub_bots_location(hub), name);
    if (!bot) continue;
    const std::string place = hub.filename().string();
    // A project is known by its hub's folder name, so that name is what the bot's coverage is
    // tested against.
    if (!bot_covers_project(*bot, place)) continue;
    found.push_back(hub);
  }
  return found;
}

}  // namespace bm::bot
