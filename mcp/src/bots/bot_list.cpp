/*
 * Builds the text that lists the bots a project can call, plus the list of missions that name a
 * bot. The hub's roster is loaded first, because teammates' bots are checked against it before
 * their lines go in front. Missions are read from disk once and handed to each roster line, which
 * picks out its own open ones. Files that can't be read or parsed are skipped without a word, so
 * trouble on disk makes the answer shorter and doesn't turn it into an error.
 */
#include "bots/bot_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "bot/bot_folders.h"
#include "bot/source_names.h"
#include "bot/watch_pass.h"
#include "bot/watch_record.h"
#include "bots/bot_sentences.h"
#include "hub/doc_store.h"
#include "hub/hub_paths.h"
#include "hub/mission_files.h"
#include "mission/workflow_steps/step_command.h"
#include "system/json.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;

std::string listed_names(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// Both sides of a name comparison must go through this, or "Ada" and "ada" would count as two
// bots.
std::string folded_name(std::string_view text) { return system::to_lower(text); }

// "<name>.json" whose name is not empty and does not start with ".".
bool is_teammate_file(const fs::path& path) {
  const std::string name = path.filename().string();
  // The last dot decides, so "a.b.json" passes. The ending is compared as written: "a.JSON"
  // doesn't pass.
  const auto dot = name.rfind('.');
  return !name.empty() && name.front() != '.' && dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "json";
}

// Name and owner of each teammate's bot still shared, in the order given.
std::vector<std::pair<std::string, std::string>> read_teammate_bots(const std::vector<fs::path>& files) {
  std::vector<std::pair<std::string, std::string>> bots;
  for (const auto& file : files) {
    auto text = system::posix::read_file(file);
    if (!text) continue;
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object()) continue;
    auto name = parsed->find("name");
    if (name == parsed->end() || !name->is_string()) continue;
    // Just a boolean true takes a bot off the list; a missing flag or one of another type leaves
    // it shared.
    if (auto ended = parsed->find("ended"); ended != parsed->end() && ended->is_boolean() && ended->get<bool>()) continue;
    auto owner = parsed->find("owner");
    bots.emplace_back(name->get<std::string>(),
                      owner != parsed->end() && owner->is_string() ? owner->get<std::string>() : std::string());
  }
  return bots;
}

std::vector<std::string> teammate_lines(const BotLocations& at, const std::vector<bot::Bot>& roster) {
  const fs::path parent = at.shared_bots.parent_path();
  // Joined to an empty parent, the folder name would be relative and the search would run in the
  // working directory.
  if (parent.empty()) return {};
  std::error_code ec;
  std::vector<fs::path> files;
  // The error_code forms keep this from throwing: a missing folder gives no files, and an error
  // midway keeps those found so far.
  for (fs::directory_iterator it(parent / "teammate-bots", ec), end; !ec && it != end; it.increment(ec))
    if (is_teammate_file(it->path())) files.push_back(it->path());
  // Directory order is unspecified; sorting keeps the answer the same from call to call.
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& [name, owner] : read_teammate_bots(files)) {
    const std::string key = folded_name(name);
    // The hub's own bot wins over a teammate's of the same name, since "@name" could otherwise
    // mean either. Two teammates' bots with one name are both listed.
    if (std::any_of(roster.begin(), roster.end(), [&](const bot::Bot& b) { return folded_name(b.name) == key; })) continue;
    lines.push_back(fmt::format(
        "@{0} (shared by {1}, works on their Mac): name it with @{0} in message_post; its answer comes to the same "
        "channel",
        name, owner));
  }
  return lines;
}

// Starts with a comma because it follows the engine inside the brackets. A `projects` list wins
// over `except`, which is looked at just for bots open to all projects: an `except` of
// "shop-1a2b3c4d" gives ", all projects but shop".
std::string scope_text(const bot::Bot& bot) {
  if (!bot.shared()) return {};
  if (auto projects = bot_projects_text(bot)) return ", " + *projects;
  std::string text = ", " + std::string(kAllProjectsText);
  if (bot.except && !bot.except->empty()) {
    std::vector<std::string> names;
    for (const auto& key : *bot.except) names.push_back(project_name_of_hub_key(key));
    text += " but " + listed_names(names);
  }
  return text;
}

// Reuses the full sentence without its leading blank and final period, so 10 gives " [It takes on
// the issue in to do most needed now after 10 quiet minutes]". A negative value shows the paused
// wording; zero shows nothing.
std::string idle_text(const bot::Bot& bot) {
  if (!bot.idle || *bot.idle == 0) return {};
  std::string sentence = idle_sentence(*bot.idle);
  std::string_view inner = sentence;
  if (inner.starts_with(' ')) inner.remove_prefix(1);
  if (inner.ends_with('.')) inner.remove_suffix(1);
  return fmt::format(" [{}]", inner);
}

// Positive idle minutes count as watching even when the bot isn't autonomous. Negative ones,
// meaning paused, don't, so such a bot reads "named only" unless it is autonomous. With no usable
// watch record, the sources of a default one are shown.
std::string watch_summary(const bot::Bot& bot) {
  const bool waits_for_idle = bot.idle && *bot.idle > 0;
  if (!bot::bot_is_autonomous(bot) && !waits_for_idle) return " [named only]";
  auto watch = bot::bot_watch_of(bot).value_or(bot::BotWatch{});
  return fmt::format(" [watches: {}]", listed_names(bot::watch_source_names(watch)));
}

std::string roster_line(const fs::path& hub, const bot::Bot& bot, const std::vector<MissionBot>& missions) {
  std::vector<std::string> open;
  const std::string key = folded_name(bot.name);
  // Any status other than "merged" counts as open here.
  for (const auto& mission : missions)
    if (!mission.merged && folded_name(mission.bot) == key) open.push_back(std::to_string(mission.id));
  std::vector<std::string> documents;
  // A document the role links to is named just when it can be read from the hub.
  for (const auto& name : mission::linked_document_names(bot.role))
    if (hub::read_doc(hub, name)) documents.push_back(name);
  return fmt::format("@{} ({}{}){}{}{}: {}{}", bot.name, bot.engine, scope_text(bot), idle_text(bot), watch_summary(bot),
                     open.empty() ? std::string() : fmt::format(" [open missions: {}]", listed_names(open)), bot.role,
                     documents.empty() ? std::string() : fmt::format(" [linked documents: {}]", listed_names(documents)));
}

}  // namespace

std::vector<MissionBot> list_mission_bots(const fs::path& hub) {
  std::vector<MissionBot> missions;
  std::error_code ec;
  for (fs::directory_iterator it(hub / hub::kMissionsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    std::int64_t id = 0;
    const std::string stem = it->path().stem().string();
    auto [tail, parse_error] = std::from_chars(stem.data(), stem.data() + stem.size(), id);
    // from_chars stops at the first character that isn't a digit and still reports success, so the
    // end must be checked too: "12.json" gives 12, "12a.json" is skipped.
    if (parse_error != std::errc() || tail != stem.data() + stem.size()) continue;
    auto mission = hub::read_mission_file(hub, id);
    if (!mission) continue;
    const Json* bot = mission->extra.find("bot");
    if (!bot || !bot->is_string()) continue;
    missions.push_back({mission->id, bot->get<std::string>(), mission->agent, mission->status == "merged"});
  }
  std::sort(missions.begin(), missions.end(), [](const MissionBot& a, const MissionBot& b) { return a.id > b.id; });
  return missions;
}

std::string bot_list_answer(const fs::path& hub, const BotLocations& at) {
  const auto roster = bot::list_bots(bot::hub_bots_location(hub));
  std::vector<std::string> lines = teammate_lines(at, roster);
  if (roster.empty() && lines.empty()) return "No bots yet. Make one with bot_create.";
  if (!roster.empty()) {
    // Teammates' lines need no missions, so the folder is read just when there is a roster.
    const auto missions = list_mission_bots(hub);
    for (const auto& bot : roster) lines.push_back(roster_line(hub, bot, missions));
  }
  std::string answer;
  for (const auto& line : lines) answer += (answer.empty() ? "" : "\n") + line;
  return answer;
}

}  // namespace bm::mcp
