#include "bot/watch_pass.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/watch_command.h"
#include "bot/watch_filters.h"
#include "bot/watch_fingerprint.h"
#include "bot/watch_hold.h"
#include "bot/watch_look.h"
#include "bot/watch_mind_cache.h"
#include "bot/watch_poll.h"
#include "bot/watch_refs.h"
#include "bot/watch_scan.h"
#include "bot/watch_tick.h"
#include "bot/watch_tick_polls.h"
#include "bot/watch_timers.h"
#include "mission/launch/approval.h"
#include "system/json.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

constexpr double kDueMargin = 0.001;

bool has(const std::vector<std::string>& areas, std::string_view name) {
  return std::find(areas.begin(), areas.end(), name) != areas.end();
}

std::string without_digits(std::string_view label) {
  std::string out;
  for (char c : label)
    if (c < '0' || c > '9') out += c;
  return out;
}

// The debug form of an optional time: None, or Some(t).
std::string optional_time_text(std::optional<double> t) { return t ? fmt::format("Some({})", *t) : "None"; }

// The start of the next local day after t.
struct Woken {
  Bot bot;
  std::optional<BotMind> mind;
  std::string fingerprint;
};

bool is_trigger(const Bot& bot) { return json_int64(bot.extra.find("workflowTrigger")).has_value(); }

}  // namespace

std::vector<Bot> autonomous_bots(const std::vector<Bot>& bots) {
  std::vector<Bot> out;
  for (const auto& bot : bots)
    if (bot_is_autonomous(bot)) out.push_back(bot);
  return out;
}

bool watch_polls(const BotWatch& watch) {
  if (watch.probe) {
    std::string probe(system::trim(*watch.probe));
    if (!probe.empty() && probe != WATCH_PROBE_PLACEHOLDER) return true;
  }
  if (!watch_urls_for_timing(watch).empty()) return true;
  if (watch.refs)
    for (const auto& entry : *watch.refs) {
      std::string_view name = system::trim(entry);
      if (name.starts_with("origin/") && name.size() > 7) return true;
    }
  return watch_sources_include_github(watch);
}

bool watch_has_timers(const BotWatch& watch) {
  if (watch_polls(watch)) return true;
  auto areas = known_hub_areas(watch);
  if (has(areas, "calendar") || has(areas, "crm") || has(areas, "missions")) return true;
  return watch.debounce.value_or(0) != 0 || watch.every.value_or(0) != 0;
}

bool changed_areas_touch_watch(const BotWatch& watch, const std::set<std::string>& areas) {
  if (areas.empty()) return false;
  auto reads = known_hub_areas(watch);
  for (const auto& area : reads) {
    if (areas.contains(area)) return true;
    if ((area == "issues" || area == "merges") && areas.contains("missions")) return true;
    if (area == "runs" && areas.contains("workflows")) return true;
  }
  return false;
}

std::optional<double> held_wake_retry_time(const Bot& bot, const std::optional<BotMind>& mind, std::string_view label,
                                           double now) {
  auto contains = [&](std::string_view word) { return label.find(word) != std::string_view::npos; };
  BotWatch watch = bot_watch_of(bot).value_or(BotWatch{});
  std::optional<double> until;
  if (contains("mission") || contains("busy") || contains("waiting for ")) return std::nullopt;
  if (contains("debouncing")) {
    if (mind) until = mind->debounce_until;
  } else if (contains("outside active hours")) {
    if (watch.active_hours)
      if (auto window = parse_active_hours(*watch.active_hours)) return next_local_minute(window->first, now);
    return std::nullopt;
  } else if (contains("looks today")) {
    return next_local_midnight(now);
  } else if (!mind) {
    return std::nullopt;
  } else if (contains("passed")) {
    if (mind->looked) until = *mind->looked + pass_backoff_wait(mind->passes.value_or(0), false);
  } else if (mind->looked) {
    until = *mind->looked + watch_cooldown(watch.cooldown);
  }
  if (until && *until <= now) return std::nullopt;
  return until;
}

void log_hold(std::string_view hub_name, std::string_view bot, std::string_view today, std::optional<double> until,
              std::string_view label) {
  system::log_once("bot", fmt::format("hold|{}|{}|{}|{}", hub_name, bot, today, without_digits(label)),
                   fmt::format("bot wake: {}/{} hold {}; retry {}", hub_name, bot, label, optional_time_text(until)));
}

std::vector<LookResult> watch_pass(ProjectWatchState& state, const std::vector<Bot>& bots,
                                   const std::optional<std::filesystem::path>& checkout, bool forced, bool prune, double now,
                                   std::vector<WakeJob>& jobs) {
  const std::string hub_name = state.hub_dir.filename().string();
  std::vector<Bot> taking = autonomous_bots(bots);
  if (forced) system::log_line("bot", fmt::format("bot wake: {} forced look of {} bots", hub_name, taking.size()));
  if (taking.empty()) {
    if (prune) {
      state.last_looks.clear();
      state.holds.clear();
      state.busy_bots.clear();
      state.next_due.clear();
    }
    return {};
  }
  if (checkout) state.project_dir = checkout;
  if (prune) {
    std::set<std::string> names;
    for (const auto& bot : taking) names.insert(bot.name);
    auto gone = [&](const auto& entry) { return !names.contains(entry.first); };
    std::erase_if(state.last_looks, gone);
    std::erase_if(state.holds, gone);
    std::erase_if(state.next_due, gone);
    std::erase_if(state.busy_bots, [&](const std::string& name) { return !names.contains(name); });
  }
  const std::string hub_text = state.hub_dir.string();
  const std::string today = format_event_time(now);
  const std::string approval = mission::approval_mode(state.data_dir);
  WatchPassCache cache;
  const std::optional<RemoteFetchPlan> plan = remote_fetch_plan(taking);
  std::shared_ptr<const MissionList> busy_missions;

  std::vector<LookResult> results;
  std::vector<Woken> wake;
  auto hold = [&](const Bot& bot, const std::optional<BotMind>& mind, const std::string& label) {
    auto until = held_wake_retry_time(bot, mind, label, now);
    state.holds.insert_or_assign(bot.name, until);
    if (label.find("mission") != std::string::npos || label.find("busy") != std::string::npos) state.busy_bots.insert(bot.name);
    else state.busy_bots.erase(bot.name);
    log_hold(hub_name, bot.name, today, until, label);
  };

  for (const Bot& bot : taking) {
    const BotWatch watch = bot_watch_of(bot).value_or(BotWatch{});
    const bool has_watch = bot_watch_of(bot).has_value();
    if (!forced && state.changed_areas && state.last_looks.contains(bot.name) && !state.holds.contains(bot.name) &&
        !changed_areas_touch_watch(watch, *state.changed_areas)) {
      bool skip = false;
      bool polls = false;
      bool look_up = false;
      if (!state.changed_areas->empty()) {
        if (!watch_has_timers(watch)) skip = true;
        else look_up = true;
      } else {
        polls = watch_polls(watch);
        if (!watch_has_timers(watch)) skip = !polls;
        else look_up = true;
      }
      if (look_up) {
        auto it = state.next_due.find(bot.name);
        bool go = it == state.next_due.end() || polls || (it->second.first && it->second.second <= now + kDueMargin);
        skip = !go;
      }
      if (skip) {
        ++state.skipped_bots;
        results.push_back({bot.name, {}});
        continue;
      }
    }

    std::optional<BotMind> mind = cached_bot_mind(state, bot.name);
    std::string fingerprint = look_fingerprint(state, bot, watch, cache);
    bool due = false;
    bool due_by_fingerprint = false;
    auto last = state.last_looks.find(bot.name);
    if (forced || last == state.last_looks.end() || last->second.first != fingerprint) due_by_fingerprint = true;
    else due_by_fingerprint = still_due_by_time(state, cache, bot, mind, last->second.second, now);

    if (has_watch && probe_allowed(watch, approval)) {
      if (auto probe = counted_probe(watch, approval)) {
        double wait = probe_wait_after(watch, mind ? mind->probe_quiet : std::nullopt);
        if (state.probes_off_thread) {
          if (background_result_newer(state.hub_dir, *probe, mind ? mind->probed_at : std::nullopt)) due = true;
          else if (mind && mind->probed_at && now - *mind->probed_at < wait) due = false;
          else due = !background_running(state.hub_dir, *probe);
        } else {
          due = !mind || !mind->probed_at || now - *mind->probed_at >= wait;
        }
      }
    }
    if (!due && has_watch)
      for (const auto& address : watch_urls_for_timing(watch)) {
        const MindWeb* record = nullptr;
        if (mind && mind->web)
          if (auto it = mind->web->find(address); it != mind->web->end()) record = &it->second;
        std::string item = web_item(address);
        if (state.probes_off_thread && background_result_newer(state.hub_dir, item, record ? record->at : std::nullopt)) {
          due = true;
        } else if (!record || !record->next || now >= *record->next) {
          due = !state.probes_off_thread || !background_running(state.hub_dir, item);
        }
        if (due) break;
      }
    if (!due && plan && has_watch) {
      auto refs = watch_refs(watch);
      if (std::any_of(refs.begin(), refs.end(), [](const std::string& name) { return name.starts_with("origin/"); })) {
        auto result = background_result(hub_text, plan->item);
        if (!mind) due = result.has_value();
        else if (result && (!mind->remote_at || result->at > *mind->remote_at)) due = true;
        else if (mind->remote_next && *mind->remote_next > now) due = false;
        else if (result && now - result->at < static_cast<double>(plan->interval)) due = false;
        else due = !(state.probes_off_thread && background_running_key(hub_text, plan->item));
      }
    }
    if (!due)
      if (auto at = github_due(state, bot, mind, now); at && *at <= now) due = true;
    if (!due && watch.every.value_or(0) != 0)
      due = !mind || !mind->every_at || now - *mind->every_at >= std::max(static_cast<double>(*watch.every), 60.0);
    if (!due)
      due = due_by_fingerprint || (mind && mind->debounce_until && watch.debounce.value_or(0) != 0 &&
                                   now >= *mind->debounce_until - kDueMargin);

    auto reason = hold_reason(hub_name, bot, mind, today, now, forced);
    if (!due && !state.holds.contains(bot.name)) {
      if (watch_has_timers(watch)) {
        auto next = next_look_time(state, bot, mind, plan, cache, now);
        state.next_due.insert_or_assign(bot.name, std::pair{next.has_value(), next.value_or(0)});
      } else {
        state.next_due.insert_or_assign(bot.name, std::pair{false, 0.0});
      }
      results.push_back({bot.name, reason ? WakeOutcome{LookKind::held, *reason, {}, std::nullopt, {}} : WakeOutcome{}});
      continue;
    }
    if (reason) {
      hold(bot, mind, *reason);
      results.push_back({bot.name, WakeOutcome{LookKind::held, *reason, {}, std::nullopt, {}}});
      continue;
    }
    std::string kind = is_trigger(bot) ? "workflow" : step_kind(watch.action);
    if (kind == "mission" || kind == "judge") {
      if (!busy_missions) busy_missions = pass_missions(state, cache, true);
      if (open_missions_of_bot(*busy_missions, bot.name) >= kBusyMissions) {
        std::string label = "busy with open missions";
        hold(bot, mind, label);
        results.push_back({bot.name, WakeOutcome{LookKind::held, label, {}, std::nullopt, {}}});
        continue;
      }
    }
    state.busy_bots.erase(bot.name);
    wake.push_back({bot, std::move(mind), std::move(fingerprint)});
  }

  for (const auto& [name, count] : cache.read_counts) state.read_totals[name] += count;
  state.missions_reads += cache.missions_reads;
  auto commit_fingerprints = [&] {
    for (const auto& [name, fingerprint] : cache.read_list) state.last_fingerprints.insert_or_assign(name, fingerprint);
  };
  if (wake.empty()) {
    commit_fingerprints();
    return results;
  }

  std::vector<Bot> woken_bots;
  for (const auto& entry : wake) woken_bots.push_back(entry.bot);
  begin_scan_scope();
  SourceSnapshot snapshot = scan_project_sources(state, sources_to_scan(woken_bots), cache, now);
  {
    std::set<std::string> names;
    for (const auto& bot : bots) names.insert(bot.name);
    snapshot.bot_names = std::make_shared<const std::set<std::string>>(std::move(names));
    if (plan) snapshot.remote_plan = std::make_shared<const RemoteFetchPlan>(*plan);
  }
  std::shared_ptr<const MissionList> missions =
      snapshot.missions ? *snapshot.missions : busy_missions;
  const std::string language(system::resolve_language(state.data_dir).code);

  for (auto& entry : wake) {
    if (is_trigger(entry.bot)) ++state.trigger_looks;
    else ++state.bot_looks;
    WatchFindings tick = bot_watch_tick(entry.bot, entry.mind, snapshot, checkout, now, approval, forced);
    if (tick.filtered != 0) {
      state.filtered_lines += tick.filtered;
      if (tick.lines.empty() && !tick.note) ++state.all_filtered_looks;
    }
    AppliedLook applied = act_on_watch_findings(state.hub_dir, entry.bot, entry.mind, std::move(tick), missions, now, forced,
                                             language, jobs);
    if (applied.mind) remember_bot_mind(state, entry.bot.name, *applied.mind);
    const std::optional<BotMind>& after = applied.mind ? applied.mind : entry.mind;
    const BotWatch watch = bot_watch_of(entry.bot).value_or(BotWatch{});
    if (watch_has_timers(watch)) {
      auto next = next_look_time(state, entry.bot, after, plan, cache, now);
      state.next_due.insert_or_assign(entry.bot.name, std::pair{next.has_value(), next.value_or(0)});
    } else {
      state.next_due.insert_or_assign(entry.bot.name, std::pair{false, 0.0});
    }
    if (applied.outcome.kind == LookKind::held) {
      hold(entry.bot, after, applied.outcome.label);
    } else {
      state.holds.erase(entry.bot.name);
      state.busy_bots.erase(entry.bot.name);
      state.last_looks.insert_or_assign(entry.bot.name, std::pair{entry.fingerprint, now});
    }
    results.push_back({entry.bot.name, std::move(applied.outcome)});
  }
  commit_fingerprints();
  {
    std::lock_guard guard(snapshot.wanted_background->lock);
    state.wanted_runs.merge(snapshot.wanted_background->keys);
    snapshot.wanted_background->keys.clear();
  }
  end_scan_scope();
  return results;
}

}  // namespace bm::bot
