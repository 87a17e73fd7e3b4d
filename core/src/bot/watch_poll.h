#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_mind.h"
#include "bot/bot_record.h"
#include "bot/watch_record.h"
#include "bot/watch_state.h"

namespace bm::bot {

inline constexpr double kDefaultProbeInterval = 300;
inline constexpr double kSmallestProbeInterval = 30;
inline constexpr double kDefaultRemoteInterval = 600;
inline constexpr double kSmallestRemoteInterval = 120;
inline constexpr std::string_view WATCH_PROBE_PLACEHOLDER = "exit 1 # polls only in an app that knows no refs or github source";

// "<hub folder>\n<item>": the key of the process-wide results and runs in flight.
std::string background_key(std::string_view hub_text, std::string_view item);
void record_background_result(std::string_view hub_text, std::string_view item, ProbeResult result);
std::optional<ProbeResult> background_result(std::string_view hub_text, std::string_view item);
// The hub's results by item, as the scan copies them for one pass.
std::map<std::string, ProbeResult> hub_background_results(std::string_view hub_text);
bool background_result_newer(const std::filesystem::path& hub, std::string_view item, std::optional<double> since);
// Marks a run in flight (false when one already is) and clears it when done.
bool begin_background_run(std::string_view hub_text, std::string_view item);
void end_background_run(std::string_view hub_text, std::string_view item);
bool background_running(const std::filesystem::path& hub, std::string_view item);
bool background_running_key(std::string_view hub_text, std::string_view item);

// The items of the polled sources.
std::string web_item(std::string_view address);
std::string github_item(std::string_view repo);

// A probe counts when it is not blank, not the placeholder, and its saver may run it:
// an agent's probe needs approval mode "all", a template's never runs.
bool probe_allowed(const BotWatch& watch, std::string_view approval_mode);
std::optional<std::string> counted_probe(const BotWatch& watch, std::string_view approval_mode);

// When each polled source of one bot is next due; none when it gives nothing.
std::optional<double> probe_due(const ProjectWatchState& state, const BotWatch& watch, const std::optional<BotMind>& mind,
                                std::string_view approval_mode, double now);
std::vector<std::optional<double>> web_dues(const ProjectWatchState& state, const BotWatch& watch,
                                            const std::optional<BotMind>& mind, double now);
std::optional<double> github_due(const ProjectWatchState& state, const Bot& bot, const std::optional<BotMind>& mind, double now);

std::vector<std::string> watch_urls_for_timing(const BotWatch& watch);
bool watch_sources_include_github(const BotWatch& watch);

// One listing of remote branches for all bots of a pass, at the shortest interval asked.
std::optional<RemoteFetchPlan> remote_fetch_plan(const std::vector<Bot>& bots);
std::optional<double> remote_refs_due(const ProjectWatchState& state, const Bot& bot, const std::optional<BotMind>& mind,
                                      const std::optional<RemoteFetchPlan>& plan, double now);

}  // namespace bm::bot
