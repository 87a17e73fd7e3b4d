/*
 * Builds one activity entry per bot by walking the hubs its missions and minds live in. For each
 * hub it first tallies missions, then folds in the saved mind heads, so one entry can gather
 * counts from several hubs while its last judgment comes from a single one. The project's own hub
 * is read first, and that order decides ties between hubs. Judgments in flight are added after the
 * walk, a pass over the finished map fills the slow limit and writes the log line, and the JSON
 * functions turn the result into what the page reads.
 */
#include "bot/bot_activity.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "agent/engine.h"
#include "agent/engine_usable.h"
#include "bot/mind_head.h"
#include "bot/wake_pass.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "project/project_ops.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

// Seven days in seconds, the unit of the `now` it is subtracted from.
constexpr double kWeek = 604800.0;

// A bot that is not shared works in its own hub alone. For a shared one a missing `projects` list
// means every hub, while an empty list means none, and `except` wins when a hub is named in both.
bool applies(const Bot& bot, std::string_view hub_name, std::string_view own) {
  if (!bot.shared()) return hub_name == own;
  auto holds = [&](const std::optional<std::vector<std::string>>& list) {
    return list && std::find(list->begin(), list->end(), hub_name) != list->end();
  };
  return (!bot.projects || holds(bot.projects)) && (!bot.except || !holds(bot.except));
}

// The other hubs beside this one: real folders only, no hidden ones and no "_all".
std::vector<std::string> sibling_hubs(const fs::path& parent, std::string_view own) {
  // An unreadable parent folder ends the loop at once and gives an empty list, so the caller
  // carries on with its own hub.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    // is_directory follows links, so the separate symlink test is what keeps a linked folder from
    // being read as another hub.
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    std::string name = it->path().filename().string();
    if (!system::is_valid_utf8(name) || name.starts_with(".") || name == "_all" || name == own) continue;
    names.push_back(std::move(name));
  }
  // Directory order is unspecified; sorting makes the hub order, and with it the winner of a tie
  // between minds, repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// A missing or zero value leaves the total as it was, so a counter that never rose stays unset and
// its JSON key is left out.
void add_counter(std::optional<std::uint64_t>& into, std::optional<std::uint64_t> value) {
  if (value && *value != 0) into = into.value_or(0) + *value;
}

std::string joined_or_none(const std::vector<std::string>& items) {
  if (items.empty()) return "none";
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::optional<SpeedComparison> compare_judgment_speed(std::string_view engine,
                                                      const std::vector<std::int64_t>& durations,
                                                      const std::optional<std::string>& prev,
                                                      std::optional<std::int64_t> prev_avg, std::int64_t limit) {
  // No comparison without an earlier engine and a non-negative average for it; below, the same
  // engine or no runs on the new one also gives none.
  if (!prev || !prev_avg || *prev_avg < 0) return std::nullopt;
  std::string before(system::trim(*prev));
  if (before.empty() || before == engine || durations.empty()) return std::nullopt;
  // 128 bits, so that adding many 64-bit durations cannot overflow.
  __int128 sum = 0;
  for (auto d : durations)
    if (d > 0) sum += d;
  const __int128 n = static_cast<__int128>(durations.size());
  // Adding half of n rounds the average to the nearest whole: 100 and 101 sum to 201, and (201 +
  // 1) / 2 is 101.
  const auto after = static_cast<std::int64_t>((sum + n / 2) / n);
  // Faster than before is not enough: an average that fell from 150000 to 140000 with a limit of
  // 135000 is still slow. A limit of 0 or below turns that second test off.
  return SpeedComparison{before, *prev_avg, after, durations.size(),
                         after >= *prev_avg || (limit > 0 && after >= limit)};
}

// Runs once per hub on the same map, so each step must allow for an entry an earlier hub has
// already filled.
void merge_mind_heads(const fs::path& hub, const std::vector<std::string>& names, const std::vector<Bot>& bots,
                      ActivityMap& map, const EngineUsable& usable) {
  for (const auto& name : names) {
    if (!is_valid_bot_name(name)) continue;
    auto head = read_mind_head(hub, name);
    if (!head) continue;
    std::optional<std::int64_t> looked;
    if (head->looked) looked = mind_time_to_ms(*head->looked);
    const Bot* bot = nullptr;
    for (const auto& b : bots)
      if (b.name == name) {
        bot = &b;
        break;
      }
    // The next check needs the bot's own record, so a name with no match in `bots` gets none.
    std::optional<std::int64_t> next;
    if (bot) next = watch_next_due(*bot, *head);
    std::vector<std::int64_t> durations;
    // Timings count only when they were made on the engine the bot uses now; after a switch the
    // old engine's runs would otherwise mark the new one as slow.
    if (head->judged_ms && head->judged_on && bot && *head->judged_on == bot->engine) durations = *head->judged_ms;
    std::optional<std::string> trigger, last;
    if (head->last_trigger)
      if (std::string t(system::trim(*head->last_trigger)); !t.empty()) trigger = std::move(t);
    if (head->last)
      if (std::string t(system::trim(*head->last)); !t.empty()) last = std::move(t);

    if (last) {
      BotActivity& entry = map[name];
      // Counters are added before the check below that may skip this hub, since they are sums over
      // all hubs while the judgment is taken from one.
      add_counter(entry.filtered_count, head->filtered_count);
      add_counter(entry.saved_judgments, head->saved_judgments);
      add_counter(entry.skipped_ticks, head->skipped_ticks);
      // The latest judgment wins. An equal time keeps the earlier hub's, an undated one never
      // replaces a judgment already there, and a dated one replaces an undated one because the
      // missing time counts as INT64_MIN.
      if (entry.last && (!looked || entry.looked.value_or(INT64_MIN) >= *looked)) continue;
      entry.last = last;
      entry.took_ms = head->last_took_ms && *head->last_took_ms >= 0 ? head->last_took_ms : std::nullopt;
      const auto slow = static_cast<std::uint64_t>(
          std::count_if(durations.begin(), durations.end(), [](std::int64_t d) { return d >= SLOW_JUDGMENT_MS; }));
      // Fewer than three slow runs are not reported, so one or two long judgments do not lead to
      // an offer of another engine.
      entry.slow_runs = slow >= 3 ? std::optional<std::uint64_t>(slow) : std::nullopt;
      // Cleared because the entry may still hold the advice that came with an older judgment from
      // another hub.
      entry.faster_engine.reset();
      entry.speed_comparison.reset();
      if (bot) {
        if (slow >= 3) {
          std::string suggestion = bot->engine == "codex" ? "claude" : "codex";
          // An empty `usable` function counts as a no, which leaves the offer unset.
          if (usable && usable(suggestion)) entry.faster_engine = std::move(suggestion);
        }
        entry.speed_comparison = compare_judgment_speed(bot->engine, durations, head->prev_judged_on,
                                                        head->prev_judged_avg_ms, SLOW_JUDGMENT_MS);
      }
      entry.looked = looked;
      entry.trigger = trigger;
      entry.next_check = next;
    } else if (next || head->filtered_count || head->saved_judgments || head->skipped_ticks) {
      BotActivity& entry = map[name];
      if (!entry.next_check) entry.next_check = next;
      add_counter(entry.filtered_count, head->filtered_count);
      add_counter(entry.saved_judgments, head->saved_judgments);
      add_counter(entry.skipped_ticks, head->skipped_ticks);
    }
  }
}

ActivityMap build_bot_activity(const fs::path& hub, const std::vector<Bot>& bots, double now,
                               const EngineUsable& usable) {
  // Maps each name a bot has or had to its present name, so missions recorded before a rename
  // still count for it. When two bots claim the same former name, the first in the list keeps it.
  std::map<std::string, std::string> alias;
  for (const auto& bot : bots) {
    if (const Json* formerly = bot.extra.find("formerly"); formerly && formerly->is_array())
      for (const auto& old : *formerly)
        if (old.is_string()) alias.emplace(old.get<std::string>(), bot.name);
    alias.insert_or_assign(bot.name, bot.name);
  }
  // Current names win over earlier ones, whatever the order.
  for (const auto& bot : bots) alias.insert_or_assign(bot.name, bot.name);

  const std::string own = hub.filename().string();
  std::vector<std::string> hubs{own};
  const bool any_everywhere = std::any_of(bots.begin(), bots.end(), [](const Bot& b) { return b.shared(); });
  // Sibling folders are listed only when some bot is shared, as no other bot could apply there.
  if (any_everywhere && hub.has_parent_path())
    for (auto& name : sibling_hubs(hub.parent_path(), own)) hubs.push_back(std::move(name));

  const double week_start = now - kWeek;
  ActivityMap map;
  std::uint64_t projects_read = 0;
  for (const auto& hub_name : hubs) {
    std::vector<std::string> names;
    for (const auto& bot : bots)
      if (applies(bot, hub_name, own)) names.push_back(bot.name);
    if (names.empty()) continue;
    ++projects_read;
    const fs::path folder = hub_name == own ? hub : hub.parent_path() / hub_name;
    auto applicable = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };

    std::vector<std::shared_ptr<const hub::MissionSummary>> open;
    for (const auto& mission : hub::read_missions(folder)) {
      auto named = mission->bot();
      if (!named) continue;
      const bool merged = mission->status() == "merged";
      // The alias is resolved before the test because `names` holds present names only.
      if (auto it = alias.find(std::string(*named)); it != alias.end() && applicable(it->second)) {
        BotActivity& entry = map[it->second];
        ++entry.worked;
        if (merged) ++entry.merged;
        // The week is judged by the mission's last update. A merged mission also counts as
        // finished, so week_merged never exceeds week_finished.
        if (auto updated = mission->updated(); updated && *updated >= week_start) {
          if (merged || mission->finished().value_or(false) || mission->finished_as()) ++entry.week_finished;
          if (merged) ++entry.week_merged;
        }
      }
      // Open missions are matched by the name as written, without the alias, which lets the loop
      // below use that name directly as the map key.
      if (!merged && applicable(*named)) open.push_back(mission);
    }
    std::stable_sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    if (!open.empty()) {
      // Issues are read only when there is an open mission to label. If several link to the same
      // mission, the last one read gives the ticket.
      std::map<std::int64_t, std::int64_t> ticket_of;
      for (const auto& issue : hub::read_issues(folder))
        if (auto linked = issue->mission()) ticket_of.insert_or_assign(*linked, issue->id);
      const std::string display = project::project_display_name(folder).value_or(hub::hub_project_name(folder));
      const std::string prefix = hub::ticket_prefix(folder);
      for (const auto& mission : open) {
        BotActivity& entry = map[std::string(*mission->bot())];
        ++entry.busy;
        OpenMission item;
        item.project = hub_name;
        item.name = display;
        item.id = mission->id;
        // With prefix "BRI" and issue 42 the ticket reads "BRI-42"; a mission with no linked issue
        // has none.
        if (auto it = ticket_of.find(mission->id); it != ticket_of.end())
          item.ticket = fmt::format("{}-{}", prefix, it->second);
        std::string shown;
        if (auto title = mission->display_title()) shown = std::string(system::trim(*title));
        // A display title that is missing or blank after trimming falls back to the mission's own
        // title.
        item.title = shown.empty() ? std::string(mission->title.view()) : shown;
        entry.open.push_back(std::move(item));
      }
    }
    merge_mind_heads(folder, names, bots, map, usable);
  }

  // Looks in the project's own hub alone. A bot with nothing else to show gets its entry here; one
  // with no activity at all stays out of the map.
  std::vector<std::string> judging;
  for (const auto& bot : bots)
    if (auto since = judging_since(hub, bot.name)) {
      judging.push_back(bot.name);
      map[bot.name].judgment_in_flight = *since;
    }

  std::vector<std::string> notes, busy, work;
  std::uint64_t with_last = 0;
  for (auto& [name, entry] : map) {
    if (entry.last) ++with_last;
    if (entry.judgment_in_flight || entry.took_ms) {
      // The limit is sent only beside a time it can be compared with.
      entry.slow_ms = SLOW_JUDGMENT_MS;
      if (entry.took_ms && *entry.took_ms >= SLOW_JUDGMENT_MS)
        notes.push_back(fmt::format("{} {}ms", name, *entry.took_ms));
    }
    if (entry.slow_runs)
      notes.push_back(fmt::format("{} slow {} of {} recent, offered {}", name, *entry.slow_runs, RECENT_JUDGMENTS,
                                  entry.faster_engine.value_or("none usable")));
    if (const auto& c = entry.speed_comparison)
      notes.push_back(fmt::format("{} speed {} {}ms -> {}ms ({} runs, {})", name, c->from_engine, c->before_avg_ms,
                                  c->after_avg_ms, c->after_runs, c->still_slow ? "still slow" : "faster"));
    if (entry.busy > 0) {
      // A set, so several open missions in one project count as one place.
      std::set<std::string> places;
      for (const auto& m : entry.open) places.insert(m.project);
      busy.push_back(fmt::format("{}={} in {} projects", name, entry.busy, places.size()));
    }
    if (entry.worked > 0)
      work.push_back(fmt::format("{}={}|{}, last {} days {}|{}", name, entry.worked, entry.merged, 7,
                                 entry.week_finished, entry.week_merged));
  }
  system::log_line("bot",
                   fmt::format("bot activity of {}: {} of {} bots with a judgment; open missions {}; worked | merged "
                               "{}; judging {}; slow last judgments {}; {} projects read",
                               own, with_last, bots.size(), joined_or_none(busy), joined_or_none(work),
                               joined_or_none(judging), joined_or_none(notes), projects_read));
  return map;
}

ActivityMap bot_activity_in_hub(const fs::path& hub, const std::vector<Bot>& bots, double now) {
  const fs::path data = project::data_folder_of_hub(hub);
  // Looked up once here and shared by every engine check of this call.
  const std::string path = agent::agent_search_path();
  ActivityMap by_name = build_bot_activity(
      hub, bots, now, [&](std::string_view engine) { return agent::engine_usable_now(engine, data, path); });
  // The window finds a card's entry by the bot's name in lower case.
  ActivityMap out;
  // Two names that differ only in case meet on one key, and the later in map order replaces the
  // earlier.
  for (auto& [name, entry] : by_name) out.insert_or_assign(system::to_lower(name), std::move(entry));
  return out;
}

// Keys for unset values are left out rather than written as null; `busy` is always there, even at
// 0.
Json bot_activity_json(const BotActivity& a) {
  Json out = Json::object();
  out["busy"] = a.busy;
  if (a.last) out["last"] = *a.last;
  if (a.looked) out["looked"] = *a.looked;
  if (a.trigger) out["trigger"] = *a.trigger;
  if (a.next_check) out["next_check"] = *a.next_check;
  if (a.filtered_count) out["filtered_count"] = *a.filtered_count;
  if (a.saved_judgments) out["saved_judgments"] = *a.saved_judgments;
  if (a.skipped_ticks) out["skipped_ticks"] = *a.skipped_ticks;
  if (a.judgment_in_flight) out["judgment_in_flight"] = *a.judgment_in_flight;
  if (a.took_ms) out["took_ms"] = *a.took_ms;
  if (a.slow_ms) out["slow_ms"] = *a.slow_ms;
  if (a.slow_runs) out["slow_runs"] = *a.slow_runs;
  if (a.faster_engine) out["faster_engine"] = *a.faster_engine;
  if (const auto& c = a.speed_comparison)
    out["speed_comparison"] = Json{{"from_engine", c->from_engine},
                                   {"before_avg_ms", c->before_avg_ms},
                                   {"after_avg_ms", c->after_avg_ms},
                                   {"after_runs", c->after_runs},
                                   {"still_slow", c->still_slow}};
  if (!a.open.empty()) {
    Json open = Json::array();
    for (const auto& m : a.open) {
      Json item = Json::object();
      item["project"] = m.project;
      item["name"] = m.name;
      item["id"] = m.id;
      if (m.ticket) item["ticket"] = *m.ticket;
      item["title"] = m.title;
      open.push_back(std::move(item));
    }
    out["open"] = std::move(open);
  }
  if (a.worked != 0) out["total"] = Json{{"worked", a.worked}, {"merged", a.merged}};
  // Testing week_finished is enough, because each week_merged is counted in it too.
  if (a.week_finished != 0) out["record"] = Json{{"finished", a.week_finished}, {"merged", a.week_merged}};
  return out;
}

Json serialize_bot_activity(const ActivityMap& map) {
  Json out = Json::object();
  for (const auto& [key, activity] : map) out[key] = bot_activity_json(activity);
  return out;
}

}  // namespace bm::bot
