/*
 * Creates, changes and disbands HQs as JSON files under the data folder and moves projects between
 * them. Writes of a record go through save_hq, which then rewrites the commander's bot file from
 * it, so the record is the source of the bot's role and projects. A project should sit in one HQ
 * at most, and add_projects_to_hq keeps that rule by clearing it from the others before adding it.
 * Failures come back as sentences that name the HQ or project, while trouble with a commander's
 * file is only logged.
 */
#include "bot/hq/hq_change.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "bot/hq/hq_digests.h"
#include "bot/hq/hq_order.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/temp_path.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

// Seconds since 1 January 2001 UTC, with a fraction. 978307200 is the Unix time of that moment, so
// 978307201500 ms gives 1.5.
double now_since_2001() { return static_cast<double>(system::unix_time_ms()) / 1000.0 - 978307200.0; }

// Lists the hubs once for the whole batch. Keys keep the order of the queries, and two queries for
// one project give its key twice; callers cope because they only test membership or check before
// adding.
std::vector<std::string> resolve_all(const fs::path& data, const std::vector<std::string>& queries) {
  auto hubs = hub::list_project_hubs(data);
  std::vector<std::string> keys;
  for (const auto& query : queries)
    if (auto key = resolve_project_key(hubs, query)) keys.push_back(std::move(*key));
  return keys;
}

bool holds(const std::vector<std::string>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// Overwrites only the role, the projects, the reach and the "hq" tie, so an existing bot keeps its
// engine and other settings. It returns nothing because save_hq has already written the record and
// still reports success when this step fails.
void keep_commander_in_step(const fs::path& data, const Hq& hq) {
  if (hq.commander.empty()) return;
  auto fail = [&](std::string_view why) {
    system::log_line("hq", fmt::format("commander {} of HQ {} not saved: {}", hq.commander, hq.id, why));
  };
  // A commander name that is no bot name would lead outside the bots folder.
  if (!is_valid_bot_name(hq.commander)) return fail("that is no bot name");
  auto path = bot_file_path(data, hq.commander);
  Bot bot;
  auto bytes = system::posix::read_file(path);
  if (bytes) {
    auto read = parse_bot(*bytes);
    // An unreadable bot file is kept for the user to look at rather than replaced.
    if (!read) return fail(read.error());
    bot = std::move(*read);
  } else {
    bot.name = hq.commander;
    // The king's engine is only a starting value: later saves read the bot file back and leave its
    // engine alone.
    auto king = load_king_bot(data);
    bot.engine = king ? king->engine : "claude";
    bot.created = now_since_2001();
  }
  bot.role = commander_role(hq);
  bot.projects = hq.projects;
  bot.everywhere.reset();
  // Ties the bot to this HQ. disband_hq deletes the bot file only when this value equals the id of
  // the HQ it removes.
  bot.extra.set("hq", Json(hq.id));
  if (auto saved = serialize_bots(bot, path); !saved) fail(saved.error());
}

// One more than the largest id in use, or 1 when there is none. With records 1 and 3 and a broken
// 7.json the result is 8. Gaps are not filled.
std::int64_t next_hq_id(const fs::path& data) {
  std::int64_t largest = 0;
  bool any = false;
  auto consider = [&](std::string_view id) {
    if (auto n = system::parse_signed_decimal<std::int64_t>(id)) {
      // The first id replaces the starting 0 instead of being compared with it, so a lone id of -3
      // leads to -2 and not to 1.
      largest = any ? std::max(largest, *n) : *n;
      any = true;
    }
  };
  for (const auto& hq : list_hqs(data)) consider(hq.id);
  // The stems of files that do not read count too, so a new HQ never takes their name.
  std::error_code ec;
  // A missing folder sets ec and gives an end iterator, so the loop body does not run; an error
  // while stepping ends the scan with what was found so far.
  for (fs::directory_iterator it(data / "hqs", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with('.') && name.ends_with(".json")) consider(std::string_view(name).substr(0, name.size() - 5));
  }
  return any ? largest + 1 : 1;
}

}  // namespace

// A purpose of nothing but spaces counts as none. The sentence is built anew at each save, so a
// role edited by hand in the bot file lasts only until the HQ is next saved.
std::string commander_role(const Hq& hq) {
  std::string_view purpose = system::trim(hq.purpose);
  if (purpose.empty())
    return fmt::format("Commander of the HQ {}: once a day takes the most urgent work of its projects.", hq.name);
  return fmt::format("Commander of the HQ {}: {} Once a day takes the most urgent work of its projects.", hq.name,
                     purpose);
}

std::expected<void, std::string> save_hq(const fs::path& data, const Hq& hq) {
  // The id names the file, so only a decimal number may reach the path.
  if (!system::parse_signed_decimal<std::int64_t>(hq.id) || hq.id.starts_with('+'))
    return std::unexpected(fmt::format("HQ {} not saved: {}", hq.name, "its id is not a number"));
  auto path = hq_file_path(data, hq.id);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("HQ {} not saved: {}", hq.name, ec.message()));
  // The temporary file is made beside the target so that the final rename stays on one filesystem,
  // where it can replace the record in one step.
  auto written = system::write_file_atomic(
      path, encode_hq(hq), {.mode = 0666, .private_folder = false, .durable = false, .temp = system::temp_path_beside(path)});
  if (!written) return std::unexpected(fmt::format("HQ {} not saved: {}", hq.name, written.error().text()));
  keep_commander_in_step(data, hq);
  return {};
}

// Callers here pass an id they have just found or saved. Clearing the other HQs comes first, so a
// failure part way leaves a project in no HQ rather than in two.
std::expected<Hq, std::string> add_projects_to_hq(const fs::path& data, std::string_view id,
                                                  const std::vector<std::string>& projects) {
  auto keys = resolve_all(data, projects);
  if (!keys.empty()) {
    for (auto other : list_hqs(data)) {
      if (other.id == id) continue;
      // HQs that hold none of the keys are skipped, which spares their records and commander files
      // a needless rewrite.
      if (std::none_of(other.projects.begin(), other.projects.end(), [&](const auto& p) { return holds(keys, p); }))
        continue;
      std::erase_if(other.projects, [&](const std::string& p) { return holds(keys, p); });
      if (auto saved = save_hq(data, other); !saved) return std::unexpected(saved.error());
    }
  }
  auto hqs = list_hqs(data);
  auto found = std::find_if(hqs.begin(), hqs.end(), [&](const Hq& hq) { return hq.id == id; });
  if (found == hqs.end()) return std::unexpected(fmt::format("There is no HQ {}.", id));
  // The check runs against the growing list, so repeated keys go in once: [a, b] plus [b, c, c]
  // becomes [a, b, c].
  for (const auto& key : keys)
    if (!holds(found->projects, key)) found->projects.push_back(key);
  if (auto saved = save_hq(data, *found); !saved) return std::unexpected(saved.error());
  return *found;
}

std::expected<Hq, std::string> create_hq(const fs::path& data, std::string_view name, std::string_view purpose,
                                         const std::vector<std::string>& projects) {
  std::string trimmed(system::trim(name));
  if (trimmed.empty()) return std::unexpected(std::string("An HQ needs a name."));
  if (find_hq(data, trimmed)) return std::unexpected(fmt::format("There is already an HQ named {}.", trimmed));
  std::error_code ignored;
  // A failure can be ignored here because save_hq creates the same folder again and reports the
  // error.
  fs::create_directories(data / "hqs", ignored);
  if (!read_hq_seen(data)) {
    // Projects that exist when HQs begin are never placed on their own; only later ones.
    std::set<std::string> keys;
    for (const auto& hub : hub::list_project_hubs(data)) keys.insert(hub.folder);
    save_seen_projects(data, keys);
  }
  Hq hq;
  hq.id = std::to_string(next_hq_id(data));
  std::string commander = fmt::format("hq{}", hq.id);
  // Adds an x until the name is free: hq4, hq4x, hq4xx. symlink_status does not follow links, so
  // even a dangling link counts as taken.
  for (std::error_code ec; fs::exists(fs::symlink_status(bot_file_path(data, commander), ec));) commander += 'x';
  hq.name = trimmed;
  hq.purpose = std::string(system::trim(purpose));
  hq.commander = commander;
  hq.created = now_since_2001();
  // Saved without projects first, because add_projects_to_hq looks the id up among the records on
  // disk.
  if (auto saved = save_hq(data, hq); !saved) return std::unexpected(saved.error());
  auto added = add_projects_to_hq(data, hq.id, projects);
  if (!added) return std::unexpected(added.error());
  system::log_line("hq", fmt::format("HQ {} \"{}\" created with {} project(s), commander @{}", added->id, added->name,
                                     added->projects.size(), added->commander));
  return added;
}

// An absent name or purpose leaves the old one. A blank name is ignored too, but a blank purpose
// clears the purpose.
std::expected<Hq, std::string> change_hq(const fs::path& data, std::string_view query,
                                         const std::optional<std::string>& name,
                                         const std::optional<std::string>& purpose, const std::vector<std::string>& add,
                                         const std::vector<std::string>& remove) {
  auto found = find_hq(data, query);
  if (!found) return std::unexpected(fmt::format("There is no HQ named {}.", query));
  Hq hq = std::move(*found);
  std::string old_name = hq.name;
  if (name) {
    std::string wanted(system::trim(*name));
    if (!wanted.empty()) {
      auto other = find_hq(data, wanted);
      if (other && other->id != hq.id) return std::unexpected(fmt::format("There is already an HQ named {}.", wanted));
      hq.name = wanted;
    }
  }
  if (purpose) hq.purpose = std::string(system::trim(*purpose));
  auto removed = resolve_all(data, remove);
  // Removal is saved before the additions, so a project named in both lists ends up in the HQ, at
  // the end of its list.
  std::erase_if(hq.projects, [&](const std::string& p) { return holds(removed, p); });
  if (auto saved = save_hq(data, hq); !saved) return std::unexpected(saved.error());
  auto added = add_projects_to_hq(data, hq.id, add);
  if (!added) return std::unexpected(added.error());
  system::log_line("hq", fmt::format("HQ {} changed: \"{}\" -> \"{}\", {} project(s)", added->id, old_name,
                                     added->name, added->projects.size()));
  return added;
}

std::expected<std::optional<Hq>, std::string> move_project_to_hq(const fs::path& data, std::string_view project,
                                                                 const std::optional<std::string>& target) {
  auto key = resolve_project_key(hub::list_project_hubs(data), project);
  if (!key) return std::unexpected(fmt::format("There is no project named {}.", project));
  if (target) {
    auto hq = find_hq(data, *target);
    if (!hq) return std::unexpected(fmt::format("There is no HQ named {}.", *target));
    auto moved = add_projects_to_hq(data, hq->id, {*key});
    if (!moved) return std::unexpected(moved.error());
    system::log_line("hq", fmt::format("project {} moved to HQ {} \"{}\"", *key, moved->id, moved->name));
    return std::optional<Hq>(std::move(*moved));
  }
  // A project that no HQ holds needs no write, and the call still succeeds with an empty result.
  if (auto holder = hq_of_project(data, *key)) {
    std::erase(holder->projects, *key);
    if (auto saved = save_hq(data, *holder); !saved) return std::unexpected(saved.error());
  }
  system::log_line("hq", fmt::format("project {} moved under the Zoderiz UD", *key));
  return std::optional<Hq>();
}

// The record goes first, and only a failure there is reported; the later removals are best effort.
// The project list lives in that record, so removing it releases the projects without touching
// anything of theirs.
std::expected<Hq, std::string> disband_hq(const fs::path& data, std::string_view query) {
  auto found = find_hq(data, query);
  if (!found) return std::unexpected(fmt::format("There is no HQ named {}.", query));
  std::error_code ec;
  fs::remove(hq_file_path(data, found->id), ec);
  if (ec) return std::unexpected(fmt::format("HQ {} not removed: {}", found->name, ec.message()));
  if (!found->commander.empty() && is_valid_bot_name(found->commander)) {
    auto path = bot_file_path(data, found->commander);
    if (auto bytes = system::posix::read_file(path)) {
      auto bot = parse_bot(*bytes);
      const Json* tie = bot ? bot->extra.find("hq") : nullptr;
      // A bot file that does not parse, or whose tie names another HQ, stays on disk.
      if (tie && tie->is_string() && tie->get_ref<const std::string&>() == found->id) fs::remove(path, ec);
    }
  }
  fs::remove(hq_reign_state_path(data, found->id), ec);
  system::log_line("hq", fmt::format("HQ {} \"{}\" disbanded, {} project(s) back under the Zoderiz UD", found->id,
                                     found->name, found->projects.size()));
  return std::move(*found);
}

}  // namespace bm::bot
