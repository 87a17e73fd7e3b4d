/*
 * Works out from the clock alone when a bot is due again, and whether such a moment has passed
 * since its last look. Per-pass loaders take missions, CRM and calendar data through the shared
 * WatchPassCache, so several bots in one pass share the reads. Small functions turn that data into
 * instants, and watch_timer_due keeps the earliest one after a reference time. next_look_time
 * calls it from now and adds the polls; still_due_by_time calls it from the last look and compares
 * the result with now.
 */
#include "bot/watch_timers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "bot/watch_fingerprint.h"
#include "bot/watch_hold.h"
#include "bot/watch_poll.h"
#include "bot/watch_refs.h"
#include "calendar/calendar_events.h"
#include "crm/crm_file.h"
#include "hub/mission_files.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::bot {
namespace {

bool has(const std::vector<std::string>& areas, std::string_view name) {
  return std::find(areas.begin(), areas.end(), name) != areas.end();
}

// Any other stage word counts as closed, and crm_next_due then gives that deal no due time.
bool is_open_stage(std::string_view stage) {
  return stage == "lead" || stage == "proposal" || stage == "qualified" || stage == "negotiation";
}

// The instant that ends the local day holding t.
double end_of_local_day(double t) {
  // Times here run on the watch epoch: the offset is added to reach Unix time and taken off again
  // in the result.
  auto unix_time = static_cast<std::int64_t>(std::floor(t + kWatchEpochOffset));
  std::int64_t offset = system::local_utc_offset(unix_time);
  std::int64_t local = unix_time + offset;
  // The double remainder stays within 0..86399 for negative times too: local -1 gives 86399, so
  // midnight is -86400 and not 0.
  std::int64_t midnight = local - ((local % 86400) + 86400) % 86400;
  return static_cast<double>(midnight - offset + 86400) - kWatchEpochOffset;
}

double probe_wait(const BotWatch& watch, const BotMind& mind) {
  double interval = watch.probe_every ? std::max(static_cast<double>(*watch.probe_every), kSmallestProbeInterval)
                                      : kDefaultProbeInterval;
  // With a 60 s interval, 0 to 2 quiet runs wait 60 s, 3 to 5 wait 120 s, and 6 or more wait 240
  // s.
  std::uint32_t k = std::min<std::uint32_t>(mind.probe_quiet.value_or(0) / 3, 2);
  return std::min(interval * std::pow(2.0, k), 4 * interval);
}

// The bound is strict: a candidate equal to `after` counts as already handled and is dropped, as
// are past, missing and NaN ones.
void keep_earliest(std::optional<double>& best, std::optional<double> candidate, double after) {
  if (!candidate || std::isnan(*candidate) || *candidate <= after) return;
  if (!best || *candidate < *best) best = candidate;
}

}  // namespace

std::set<std::string> sources_to_scan(const std::vector<Bot>& bots) {
  std::set<std::string> out;
  for (const auto& bot : bots)
    for (auto& area : known_hub_areas(bot_watch_of(bot).value_or(BotWatch{}))) out.insert(std::move(area));
  for (const auto& bot : bots) {
    auto watch = bot_watch_of(bot);
    if (!watch) continue;
    auto refs = watch_refs(*watch);
    // One local branch in any bot is enough to need the "refs" source, so the search stops there.
    // Names under "origin/" do not ask for it.
    if (std::any_of(refs.begin(), refs.end(), [](const std::string& name) { return !name.starts_with("origin/"); })) {
      out.insert("refs");
      break;
    }
  }
  return out;
}

// Tries the pass cache, then the last scan's list if its fingerprint still matches, and reads the
// disk last. With trust_last the fingerprint already on record is taken as current; otherwise it
// is computed anew.
std::shared_ptr<const MissionList> pass_missions(ProjectWatchState& state, WatchPassCache& cache, bool trust_last) {
  if (cache.missions) return *cache.missions;
  if (state.snapshot.missions) {
    std::string current;
    if (auto it = state.last_fingerprints.find("missions"); trust_last && it != state.last_fingerprints.end())
      current = it->second;
    else
      current = source_fingerprint(state, cache, "missions", false);
    if (auto it = state.scan_fingerprints.find("missions"); it != state.scan_fingerprints.end() && it->second == current)
      return *state.snapshot.missions;
  }
  // source_fingerprint was handed the cache and may have filled it, so look again before reading.
  if (cache.missions) return *cache.missions;
  ++cache.missions_reads;
  auto list = std::make_shared<const MissionList>(hub::read_missions(state.hub_dir));
  cache.missions = list;
  return list;
}

std::shared_ptr<const crm::CrmStore> pass_crm_store(ProjectWatchState& state, WatchPassCache& cache) {
  if (!cache.crm_store) cache.crm_store = std::make_shared<const crm::CrmStore>(crm::read_crm_store(state.data_dir / "crm.json", true));
  return *cache.crm_store;
}

std::vector<double> upcoming_occurrences(const std::vector<calendar::Event>& events, double now) {
  std::vector<double> starts;
  const double horizon = now + kCalendarLead + 31622400;
  for (const auto& event : events) {
    // The lower bound comes to start > now - 1. Starts less than a lead away must stay in the
    // list: their lead moment has passed, but still_due_by_time may find it lies after the last
    // look.
    if (event.all_day) continue;
    // The calendar gives no expanded occurrences yet: a repeating event counts with its first start.
    if (event.start - kCalendarLead > now - 1801 && event.start <= horizon) starts.push_back(event.start);
  }
  std::sort(starts.begin(), starts.end());
  std::vector<double> kept;
  // Each start is compared with the last one kept, not with its neighbour: 0, 0.3 and 0.6 leave 0
  // and 0.6.
  for (double t : starts)
    if (kept.empty() || t - kept.back() >= 0.5) kept.push_back(t);
  return kept;
}

// The first call's `now` fixes the list for the whole pass; later calls get the same list whatever
// `now` they give.
std::shared_ptr<const std::vector<double>> pass_calendar_times(ProjectWatchState& state, WatchPassCache& cache, double now) {
  if (cache.calendar_times) return *cache.calendar_times;
  auto times =
      std::make_shared<const std::vector<double>>(upcoming_occurrences(calendar::calendar_events(state.data_dir), now));
  cache.calendar_times = times;
  return times;
}

std::optional<double> crm_next_due(const crm::CrmStore& crm, double now) {
  std::optional<double> best;
  for (const auto& deal : crm.deals) {
    if (!is_open_stage(deal.stage)) continue;
    // A deal's last touch is the later of its own update and its newest activity, so logging an
    // activity pushes the stale date back.
    double touch = deal.updated;
    for (const auto& activity : crm.activities)
      if (activity.deal == deal.id) touch = std::max(touch, activity.at);
    keep_earliest(best, touch + kDealStaleAfter, now);
    if (deal.close) keep_earliest(best, end_of_local_day(*deal.close), now);
  }
  return best;
}

std::optional<double> missions_next_stall(const MissionList& missions, std::uint64_t stall_minutes, double now) {
  // A setting of 0 minutes counts as 1, so the threshold is at least 60 s.
  const double threshold = static_cast<double>(std::max<std::uint64_t>(stall_minutes, 1)) * 60;
  std::optional<double> best;
  for (const auto& mission : missions) {
    if (mission->status_code == hub::MissionStatus::merged || mission->status() == "merged") continue;
    bool stuck = mission->stuck().value_or(false);
    // A blocked mission waits for the merge line's own retries; it gives no stall time here.
    if (mission->blocked()) continue;
    // Only a finished mission not yet stuck has a stall ahead of it.
    if (!mission->finished().value_or(false) || stuck) continue;
    double last = mission->updated_time;
    // Without a usable update time the count starts at `now`, which puts the stall a full
    // threshold ahead.
    if (std::isnan(last)) last = now;
    keep_earliest(best, last + threshold, now);
  }
  return best;
}

std::optional<double> watch_timer_due(const Bot& bot, const std::optional<BotMind>& mind, const std::vector<double>& calendar,
                                      std::optional<double> crm_due, std::optional<double> stall_due, double now) {
  BotWatch watch = bot_watch_of(bot).value_or(BotWatch{});
  auto areas = known_hub_areas(watch);
  std::optional<double> best;
  // A probe that has never run has no probed_at and sets no timer here; nor does a blank or
  // placeholder command.
  if (watch.probe && mind && mind->probed_at) {
    std::string probe(system::trim(*watch.probe));
    if (!probe.empty() && probe != WATCH_PROBE_PLACEHOLDER) keep_earliest(best, *mind->probed_at + probe_wait(watch, *mind), now);
  }
  if (has(areas, "calendar"))
    for (double t : calendar) keep_earliest(best, t - kCalendarLead, now);
  if (has(areas, "crm")) keep_earliest(best, crm_due, now);
  if (has(areas, "missions")) keep_earliest(best, stall_due, now);
  if (mind && watch.debounce.value_or(0) != 0) keep_earliest(best, mind->debounce_until, now);
  // The period counts from every_at and is raised to the smallest allowed: an `every` of 10 comes
  // due 60 s after it.
  if (mind && watch.every.value_or(0) != 0 && mind->every_at)
    keep_earliest(best, *mind->every_at + std::max(static_cast<double>(*watch.every), kSmallestEvery), now);
  return best;
}

namespace {

// What the watched hub areas have next: calendar times as of now, the CRM's and the
// missions' next due times counted from `from`.
struct AreaDues {
  std::vector<double> calendar;
  std::optional<double> crm, stall;
};

// Loads only what the watch names, so an unwatched area costs no read. `from` is the instant after
// which due times count: now for the next look, the last look for still_due_by_time.
AreaDues area_dues(ProjectWatchState& state, WatchPassCache& cache, const BotWatch& watch, double from, double now) {
  auto areas = known_hub_areas(watch);
  AreaDues dues;
  if (has(areas, "calendar")) dues.calendar = *pass_calendar_times(state, cache, now);
  if (has(areas, "crm")) dues.crm = crm_next_due(*pass_crm_store(state, cache), from);
  if (has(areas, "missions"))
    dues.stall = missions_next_stall(*pass_missions(state, cache, false), watch.stall_minutes.value_or(30), from);
  return dues;
}

}  // namespace

std::optional<double> next_look_time(ProjectWatchState& state, const Bot& bot, const std::optional<BotMind>& mind,
                                     const std::optional<RemoteFetchPlan>& plan, WatchPassCache& cache, double now) {
  BotWatch watch = bot_watch_of(bot).value_or(BotWatch{});
  AreaDues dues = area_dues(state, cache, watch, now, now);
  std::vector<std::optional<double>> candidates{watch_timer_due(bot, mind, dues.calendar, dues.crm, dues.stall, now)};
  for (const auto& address : watch_urls_for_timing(watch)) {
    std::optional<double> next;
    if (mind && mind->web)
      if (auto it = mind->web->find(address); it != mind->web->end()) next = it->second.next;
    // An address with no recorded next time has yet to be scheduled, so it is due at once.
    candidates.push_back(next.value_or(now));
  }
  candidates.push_back(remote_refs_due(state, bot, mind, plan, now));
  candidates.push_back(github_due(state, bot, mind, now));
  std::optional<double> best;
  // A plain minimum rather than keep_earliest: a poll that is due now or overdue must survive, and
  // keep_earliest would drop it.
  for (auto& candidate : candidates)
    if (candidate && !std::isnan(*candidate) && (!best || *candidate < *best)) best = candidate;
  return best;
}

bool still_due_by_time(ProjectWatchState& state, WatchPassCache& cache, const Bot& bot, const std::optional<BotMind>& mind,
                       double since, double now) {
  BotWatch watch = bot_watch_of(bot).value_or(BotWatch{});
  if (!bot.watch) return false;
  AreaDues dues = area_dues(state, cache, watch, since, now);
  // Asking from `since` is what makes a passed point visible. With since 1000, a timer at 1060 and
  // now 1060, it is found and due; asked from now, it would be dropped as not later.
  auto due = watch_timer_due(bot, mind, dues.calendar, dues.crm, dues.stall, since);
  return due && *due <= now + 0.001;
}

}  // namespace bm::bot
