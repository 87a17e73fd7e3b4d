#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bot/bot_mind.h"
#include "bot/bot_record.h"
#include "bot/watch_record.h"
#include "bot/watch_state.h"
#include "calendar/calendar_events.h"
#include "crm/crm_records.h"
#include "hub/mission_summary.h"

namespace bm::bot {

using MissionList = std::vector<std::shared_ptr<const hub::MissionSummary>>;

inline constexpr double kDealStaleAfter = 604800;
inline constexpr double kCalendarLead = 1800;
inline constexpr double kSmallestEvery = 60;

// The sources one pass over these bots reads: every bot's effective sources, and "refs"
// as soon as a bot names a local branch.
std::set<std::string> sources_to_scan(const std::vector<Bot>& bots);

// The project's missions, the calendar's coming starts and the CRM store, read from disk
// at most once per pass, and not at all while their fingerprint stands since the last scan.
std::shared_ptr<const MissionList> pass_missions(ProjectWatchState& state, WatchPassCache& cache, bool trust_last);
std::shared_ptr<const crm::CrmStore> pass_crm_store(ProjectWatchState& state, WatchPassCache& cache);
std::shared_ptr<const std::vector<double>> pass_calendar_times(ProjectWatchState& state, WatchPassCache& cache, double now);

// The coming start times of the timed events, from one second before now to half an
// hour plus 366 days ahead, sorted, with starts under half a second apart kept once.
std::vector<double> upcoming_occurrences(const std::vector<calendar::Event>& events, double now);
// When an open deal next goes stale or passes its close day; when a finished mission next stalls.
std::optional<double> crm_next_due(const crm::CrmStore& crm, double now);
std::optional<double> missions_next_stall(const MissionList& missions, std::uint64_t stall_minutes, double now);

// The earliest time-driven point after now: probe, calendar lead, CRM, stall, debounce, every.
std::optional<double> watch_timer_due(const Bot& bot, const std::optional<BotMind>& mind, const std::vector<double>& calendar,
                                      std::optional<double> crm_due, std::optional<double> stall_due, double now);
// The next time the bot is due on any timer, polls included.
std::optional<double> next_look_time(ProjectWatchState& state, const Bot& bot, const std::optional<BotMind>& mind,
                                     const std::optional<RemoteFetchPlan>& plan, WatchPassCache& cache, double now);
// Whether a time-driven point came since the bot's last look, though what it sees did not move.
bool still_due_by_time(ProjectWatchState& state, WatchPassCache& cache, const Bot& bot, const std::optional<BotMind>& mind,
                       double since, double now);

}  // namespace bm::bot
