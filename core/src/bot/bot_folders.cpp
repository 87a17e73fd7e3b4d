/*
 * Reads, lists and changes the bot records kept as one JSON file each, in a project's own folder
 * or in the folder shared by all projects. A `BotsLocation` names both folders and the hub, and
 * nearly everything here works from one. Lookups go through `list_bots`, where a project's own bot
 * hides a shared one of the same name. The setters follow one path: find the bot, change the copy
 * in memory, save it to the folder it came from, log, and return the copy. Parse errors are
 * remembered in a map behind a mutex, so that repeated listings do not repeat the same log line.
 */
#include "bot/bot_folders.h"

#include "bot/workflow_trigger.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "bot/watch_record.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "project/record_times.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/text_polish.h"
#include "workflow/workflow_file.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

// Applied before a new path is added, so the map holds at most 256 entries.
constexpr std::size_t kBrokenFilesKept = 255;

// Both texts must outlive the returned view; the callers here pass string literals.
std::string_view say(std::string_view english, std::string_view korean) {
  return system::ui_is_korean() ? korean : english;
}
std::string name_sentence() {
  return std::string(say("A bot's name is 1 to 32 letters, digits, - or _, such as \"reviewer\".",
                         "봇 이름은 1~32자의 글자, 숫자, - 또는 _ 입니다. 예: reviewer"));
}
std::string save_failed() { return std::string(say("The bot could not be saved.", "봇을 저장하지 못했습니다.")); }
std::string no_such_bot() { return std::string(say("There is no such bot.", "그런 봇이 없습니다.")); }

void log(const std::string& message) { system::log_line("bot", message); }

// Broken bot files, each logged once per distinct error.
std::mutex g_broken_lock;
// Maps a file's path to the last error logged for it. Touch it only while holding `g_broken_lock`.
std::map<std::string, std::string> g_broken;

// The same error for the same path returns early, while a changed error is logged and replaces the
// old one. Only a path not yet held triggers the clean-up: first entries whose file is gone are
// dropped, then entries over the cap.
void report_broken(const fs::path& path, const std::string& error) {
  std::lock_guard guard(g_broken_lock);
  auto held = g_broken.find(path.string());
  if (held != g_broken.end() && held->second == error) return;
  log(fmt::format("could not read {}: {}", path.string(), error));
  if (held == g_broken.end()) {
    std::size_t dropped = 0;
    for (auto it = g_broken.begin(); it != g_broken.end();) {
      std::error_code ec;
      if (!fs::exists(it->first, ec)) {
        it = g_broken.erase(it);
        ++dropped;
      } else {
        ++it;
      }
    }
    while (g_broken.size() > kBrokenFilesKept) {
      // The map is ordered by path, so this drops the first path in sort order, not the oldest
      // report.
      g_broken.erase(g_broken.begin());
      ++dropped;
    }
    if (dropped > 0) log(fmt::format("forgot {} broken bot file(s) that are gone or over the cap", dropped));
  }
  g_broken[path.string()] = error;
}

// Called once a file parses again, so that if it later breaks with the same error, that is logged
// anew.
void clear_broken(const fs::path& path) {
  std::lock_guard guard(g_broken_lock);
  g_broken.erase(path.string());
}

// The asked name as the folders compare it: trimmed, "@" stripped at both ends, lowered.
std::string normalized(std::string_view name) {
  std::string_view n = system::trim(name);
  while (!n.empty() && n.front() == '@') n.remove_prefix(1);
  while (!n.empty() && n.back() == '@') n.remove_suffix(1);
  return system::to_lower(n);
}

// Strips like `normalized` but keeps the letter case, because the result may become the name of a
// new bot: " @Reviewer " gives "Reviewer".
std::string checked_name(std::string_view name) {
  std::string_view n = system::trim(name);
  while (!n.empty() && n.front() == '@') n.remove_prefix(1);
  while (!n.empty() && n.back() == '@') n.remove_suffix(1);
  return std::string(n);
}

std::string where_of(const BotsLocation& location, const Bot& bot) {
  return bot.shared() ? std::string("all projects") : location.hub;
}

fs::path folder_of(const BotsLocation& location, const Bot& bot) {
  return bot.shared() ? location.shared_bots : location.project_bots;
}

// Saves the record without its in-memory `everywhere` into the folder it came from.
std::expected<void, std::string> save_in_place(const BotsLocation& location, const Bot& bot) {
  // The mark is cleared on a copy and the folder is chosen from the untouched `bot`, so callers
  // can go on logging and returning the record as they found it.
  Bot stored = bot;
  stored.everywhere.reset();
  return serialize_bots(stored, folder_of(location, bot) / bot_file_name(bot.name));
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string watcher_name(const workflow::Workflow& definition) { return workflow_watcher_name(definition); }

// A "trigger" of any other JSON type counts as no trigger.
bool has_trigger(const workflow::Workflow& definition) {
  const Json* trigger = definition.extra.find("trigger");
  return trigger && trigger->is_object();
}

// The hubs under `root` except `hub` itself, the all-projects one, hidden entries and names that
// are not valid UTF-8. Sorting makes `bot_name_taken` report the same hub each time, since
// directory order is not fixed. A missing folder gives an empty list.
std::vector<std::string> other_hubs(const fs::path& root, std::string_view hub) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(root / "hub", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!system::is_valid_utf8(name) || name == hub || name == kAllProjects || name.starts_with('.')) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void sort_by_name(std::vector<Bot>& bots) {
  std::stable_sort(bots.begin(), bots.end(),
                   [](const Bot& a, const Bot& b) { return system::to_lower(a.name) < system::to_lower(b.name); });
}

}  // namespace

// Works out both folders from the hub's path alone. For /data/hub/web the parent is called "hub",
// so the shared bots are in /data/bots; a hub folder kept anywhere else falls back to the bots
// folder of the system data directory.
BotsLocation hub_bots_location(const fs::path& hub_folder) {
  BotsLocation location;
  location.project_bots = hub_folder / hub::kBotsFolder;
  location.hub = system::utf8_lossy(hub_folder.filename().native());
  fs::path parent = hub_folder.parent_path();
  location.shared_bots = parent.filename() == "hub" ? parent.parent_path() / "bots" : system::data_dir() / "bots";
  return location;
}

// The name becomes one path step under root/hub, so separators and a leading dot, which covers
// "..", are refused before any path is built. Whether the folder exists is not checked.
std::expected<BotsLocation, std::string> project_bots_location(const fs::path& root, std::string_view hub) {
  if (hub.empty() || hub.find('/') != std::string_view::npos || hub.find('\\') != std::string_view::npos ||
      hub.starts_with('.'))
    return std::unexpected(std::string("There is no such project."));
  std::string key(hub);
  return BotsLocation{root / "hub" / key / hub::kBotsFolder, root / "bots", key};
}

// Reads each visible .json file and skips what cannot be read or parsed, so one broken file does
// not hide the other bots. The order is that of the directory; callers sort. A missing folder
// gives an empty list.
std::vector<Bot> read_bots_folder(const fs::path& folder, bool shared) {
  std::vector<Bot> bots;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    // ".json" is five characters long, so a file needs at least one character before it.
    if (name.size() <= 5 || !name.ends_with(".json") || name.starts_with('.')) continue;
    auto text = system::posix::read_file(it->path());
    if (!text) continue;
    auto bot = parse_bot(*text);
    if (!bot) {
      report_broken(it->path(), bot.error());
      continue;
    }
    clear_broken(it->path());
    // The folder decides whether a bot is shared, overriding whatever the file itself says.
    if (shared)
      bot->everywhere = true;
    else
      bot->everywhere.reset();
    bots.push_back(std::move(*bot));
  }
  return bots;
}

// Starts with the project's own bots, then adds the shared ones that are not hidden by name and
// that apply to this hub. For the all-projects location the `projects` and `except` filters are
// skipped, so bots limited to certain projects still show.
std::vector<Bot> list_bots(const BotsLocation& location) {
  std::vector<Bot> bots = read_bots_folder(location.project_bots, false);
  std::vector<std::string> own;
  for (const auto& bot : bots) own.push_back(system::to_lower(bot.name));
  bool every = location.hub == kAllProjects;
  for (auto& bot : read_bots_folder(location.shared_bots, true)) {
    if (std::find(own.begin(), own.end(), system::to_lower(bot.name)) != own.end()) continue;
    if (!every) {
      // A `projects` list names the only hubs where the bot appears, so an empty list, unlike an
      // absent one, means none. `except` is checked next and wins when a hub is in both.
      if (bot.projects && std::find(bot.projects->begin(), bot.projects->end(), location.hub) == bot.projects->end())
        continue;
      if (bot.except && std::find(bot.except->begin(), bot.except->end(), location.hub) != bot.except->end()) continue;
    }
    bots.push_back(std::move(bot));
  }
  sort_by_name(bots);
  return bots;
}

// Sees just what `list_bots` shows: a hidden shared bot, or one that does not apply to this hub,
// is not found.
std::optional<Bot> find_bot(const BotsLocation& location, std::string_view name) {
  std::string wanted = normalized(name);
  for (auto& bot : list_bots(location))
    if (system::to_lower(bot.name) == wanted) return std::move(bot);
  return std::nullopt;
}

// Unlike `list_bots` this neither hides nor filters, so the same name can appear several times,
// once per place that holds it.
std::vector<Bot> list_all_bots(const fs::path& root) {
  std::vector<Bot> bots = read_bots_folder(root / "bots", true);
  for (const auto& project : hub::list_project_hubs(root)) {
    for (auto& bot : read_bots_folder(root / "hub" / project.folder / hub::kBotsFolder, false)) {
      // `owner` stays unset for shared bots, and the sort below relies on that.
      bot.owner = project.folder;
      bot.owner_name = project.name;
      bots.push_back(std::move(bot));
    }
  }
  // Orders by name without letter case, then the shared bot before project bots, then by owner
  // folder. "Scout" shared comes before "scout" of project a, which comes before that of project
  // b.
  std::stable_sort(bots.begin(), bots.end(), [](const Bot& a, const Bot& b) {
    std::string la = system::to_lower(a.name), lb = system::to_lower(b.name);
    if (la != lb) return la < lb;
    if (a.owner.has_value() != b.owner.has_value()) return !a.owner.has_value();
    return a.owner.value_or("") < b.owner.value_or("");
  });
  return bots;
}

// A workflow with a trigger watches under a name of its own, which shares the name space of bots.
// Gives the id of the first workflow in this hub whose watcher name matches without letter case,
// or nothing.
std::optional<std::int64_t> workflow_watching_as(const fs::path& root, std::string_view hub, std::string_view name) {
  std::string_view n = system::trim(name);
  while (!n.empty() && n.front() == '@') n.remove_prefix(1);
  std::string wanted = system::to_lower(n);
  if (wanted.empty()) return std::nullopt;
  auto folder = workflow::workflows_dir_in(root, hub);
  if (!folder) return std::nullopt;
  for (const auto& definition : workflow::list_workflows(*folder))
    if (has_trigger(definition) && system::to_lower(watcher_name(definition)) == wanted) return definition.id;
  return std::nullopt;
}

// Gives a short text saying where the name is already used, or nothing when it is free. A file in
// the location's own project folder is no clash, because writing to it is an edit. Checked in turn
// are the shared folder, this hub's workflow triggers, the bot files of other hubs and, for shared
// bots, the triggers of other hubs.
std::optional<std::string> bot_name_taken(const BotsLocation& location, std::string_view name, bool shared) {
  std::string file = bot_file_name(name);
  if (!shared && !file_exists(location.project_bots / file) && file_exists(location.shared_bots / file))
    return std::string("shared bots");
  // The data root is taken to be the folder that holds the shared bots folder. With no parent
  // there is nothing further to search.
  fs::path root = location.shared_bots.parent_path();
  if (root.empty()) return std::nullopt;
  if (auto id = workflow_watching_as(root, location.hub, name)) return fmt::format("workflow #{} trigger", *id);
  std::error_code ec;
  if (!fs::is_directory(root / "hub", ec)) return std::nullopt;
  std::vector<std::string> hubs = other_hubs(root, location.hub);
  for (const auto& other : hubs)
    if (file_exists(root / "hub" / other / hub::kBotsFolder / file)) return other;
  // A shared bot can appear in every project, so a trigger in any of them would clash; a project
  // bot only meets the triggers of its own hub.
  if (shared)
    for (const auto& other : hubs)
      if (auto id = workflow_watching_as(root, other, name)) return fmt::format("workflow #{} trigger in {}", *id, other);
  return std::nullopt;
}

// Makes a bot or changes the role, engine and place of an existing one. Name, role, engine and
// name clash are checked in that order before anything is written, and each refusal is a sentence
// in the interface language.
std::expected<Bot, std::string> write_bot(const BotsLocation& location, std::string_view given_name,
                                          std::string_view given_role, std::string_view agent, bool shared) {
  std::string name = checked_name(given_name);
  if (!is_valid_bot_name(name)) return std::unexpected(name_sentence());
  std::string role(system::trim(given_role));
  if (role.empty())
    return std::unexpected(std::string(
        say("A bot needs a role: what it is for, in a sentence or two.", "봇이 할 일을 한두 문장으로 적으세요.")));
  // The engine must equal one of `kBotEngines` exactly; it is neither trimmed nor lowered.
  if (std::find(std::begin(kBotEngines), std::end(kBotEngines), agent) == std::end(kBotEngines)) {
    std::string engines;
    for (auto engine : kBotEngines) engines += (engines.empty() ? "" : ", ") + std::string(engine);
    return std::unexpected(
        fmt::format("{} {}", say("The agent must be one of:", "에이전트는 다음 중 하나여야 합니다:"), engines));
  }
  if (auto used = bot_name_taken(location, name, shared)) {
    log(fmt::format("bot name {} refused in {}: already used in {}", name, location.hub, *used));
    return std::unexpected(fmt::format("{} {} ({}). {}",
                                       say("There is already a bot named", "이미 같은 이름의 봇이 있습니다:"), name,
                                       *used, say("Pick another name.", "다른 이름을 쓰세요.")));
  }
  std::optional<Bot> found = find_bot(location, name);
  Bot bot;
  if (found) {
    // Starting from the stored record keeps its other settings, its creation time and its name as
    // first spelled, even if the caller typed another letter case.
    bot = *found;
  } else {
    bot.name = name;
    bot.created = project::now_since_2001();
  }
  bot.role = role;
  bot.engine = std::string(agent);
  bool was_shared = found && found->shared();
  if (was_shared && !shared) {
    bot.projects.reset();
    bot.except.reset();
  }
  // Not part of the stored record: it is cleared before saving and set again on the returned copy
  // of a shared bot.
  bot.everywhere.reset();
  fs::path folder = shared ? location.shared_bots : location.project_bots;
  std::string file = bot_file_name(bot.name);
  if (auto saved = serialize_bots(bot, folder / file); !saved) {
    log(fmt::format("could not save {} in {}: {}", file, location.hub, saved.error()));
    return std::unexpected(save_failed());
  }
  std::error_code ec;
  if (shared) {
    // A project file of the same name would go on hiding the shared bot in `list_bots`. It is
    // removed only after the save succeeded, so a failed save does not lose the old record.
    fs::remove(location.project_bots / file, ec);
    bot.everywhere = true;
  } else if (was_shared) {
    fs::remove(location.shared_bots / file, ec);
  }
  log(fmt::format("{} {} in {}: {}, role {} chars", bot.name, found ? "changed" : "made",
                  shared ? std::string("all projects") : location.hub, bot.engine, system::utf8_char_count(role)));
  return bot;
}

// Removes the one record that `find_bot` sees. If a project's own bot was hiding a shared one, the
// shared one can show up afterwards; removing a shared bot takes it from all projects.
bool delete_bot(const BotsLocation& location, std::string_view name) {
  auto bot = find_bot(location, name);
  if (!bot) {
    log(fmt::format("remove of {} in {} ignored: no such bot", name, location.hub));
    return false;
  }
  std::error_code ec;
  fs::remove(folder_of(location, *bot) / bot_file_name(bot->name), ec);
  log(fmt::format("{} removed from {}", bot->name, where_of(location, *bot)));
  return true;
}

// A bot with a usable `idle` keeps its on/off state in the sign of that number, so the minutes
// survive being switched off: 30 becomes -30, and switching on gives 30 again. Other bots use the
// `autonomous` flag.
std::expected<Bot, std::string> set_bot_autonomous(const BotsLocation& location, std::string_view name, bool on) {
  auto bot = find_bot(location, name);
  if (!bot) return std::unexpected(no_such_bot());
  // Zero has no sign to carry the state, and the smallest 64-bit value has no positive
  // counterpart, so negating it would overflow. Both fall through to the flag.
  bool keeps_idle = bot->idle && *bot->idle != 0 && *bot->idle != std::numeric_limits<std::int64_t>::min();
  if (keeps_idle) {
    std::int64_t minutes = *bot->idle < 0 ? -*bot->idle : *bot->idle;
    bot->idle = on ? minutes : -minutes;
  } else if (on) {
    // Cleared rather than set to true, so only the switched-off state is stored explicitly.
    bot->autonomous.reset();
  } else {
    bot->autonomous = false;
  }
  if (auto saved = save_in_place(location, *bot); !saved) {
    log(fmt::format("could not save autonomous={} of {} in {}: {}", on, bot_file_name(bot->name), location.hub,
                    saved.error()));
    return std::unexpected(save_failed());
  }
  std::string state;
  if (!on)
    state = "acts only when named";
  else if (bot->idle)
    state = fmt::format("works after {} quiet minutes", *bot->idle < 0 ? -*bot->idle : *bot->idle);
  else
    state = "acts on its own";
  log(fmt::format("{} {} in {}", bot->name, state, where_of(location, *bot)));
  return *bot;
}

// Sets one extra field of the record, or removes it when `value` is absent. If saving fails, the
// changed copy is dropped and the caller gets the sentence.
std::expected<Bot, std::string> set_bot_extra(const BotsLocation& location, std::string_view name,
                                              std::string_view key, std::optional<Json> value) {
  auto bot = find_bot(location, name);
  if (!bot) return std::unexpected(no_such_bot());
  if (value)
    bot->extra.set(key, std::move(*value));
  else
    bot->extra.remove(key);
  if (auto saved = save_in_place(location, *bot); !saved) {
    log(fmt::format("could not save {} of {} in {}: {}", key, bot_file_name(bot->name), location.hub, saved.error()));
    return std::unexpected(save_failed());
  }
  // Only the key is logged, not the value.
  log(fmt::format("{} in {} keeps {}", bot->name, location.hub, key));
  return *bot;
}

// Replaces the whole watch instead of merging into it; an absent `watch` clears it.
std::expected<Bot, std::string> set_bot_watch(const BotsLocation& location, std::string_view name,
                                              std::optional<Json> watch) {
  auto bot = find_bot(location, name);
  if (!bot) return std::unexpected(no_such_bot());
  bot->watch = std::move(watch);
  if (auto saved = save_in_place(location, *bot); !saved) {
    log(fmt::format("could not save the watch of {} in {}: {}", bot_file_name(bot->name), location.hub, saved.error()));
    return std::unexpected(save_failed());
  }
  // Used for the log line alone: a bot without a watch gets this text, otherwise the source names
  // are joined, as in "a+b".
  std::string covers = "what bots always watched";
  if (bot->watch) {
    covers.clear();
    for (const auto& source : watch_sources(bot->watch)) covers += (covers.empty() ? "" : "+") + source;
  }
  log(fmt::format("{} in {} watches {}", bot->name, location.hub, covers));
  return *bot;
}

}  // namespace bm::bot
