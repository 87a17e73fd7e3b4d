// One pass of the bot watch over one project: which bots look now (quick skip, due
// tests, holds), one scan of the sources for the woken ones, their looks and outcomes,
// and what the project's state keeps of it for the next pass.
#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_mind.h"
#include "bot/bot_reach.h"
#include "bot/bot_record.h"
#include "bot/watch_outcome.h"
#include "bot/watch_record.h"
#include "bot/watch_state.h"

namespace bm::bot {

// The bots that take part in the watch: those that act on their own.
std::vector<Bot> autonomous_bots(const std::vector<Bot>& bots);

// A probe, a web address, a remote branch or github: something polled on a clock.
bool watch_polls(const BotWatch& watch);
// Polls, or reads calendar, CRM or missions, or waits on debounce or every.
bool watch_has_timers(const BotWatch& watch);
// Whether the changed areas touch what the watch reads (missions count for issues and
// merges, workflows for runs).
bool changed_areas_touch_watch(const BotWatch& watch, const std::set<std::string>& areas);

// When the hold a label names ends, or none when unknown.
std::optional<double> held_wake_retry_time(const Bot& bot, const std::optional<BotMind>& mind, std::string_view label, double now);
void log_hold(std::string_view hub_name, std::string_view bot, std::string_view today, std::optional<double> until,
              std::string_view label);

// The pass: `bots` as the runner assembled them (own bots, shared bots, workflow
// triggers); the outcome step appends the work it leaves to `jobs`.
std::vector<LookResult> watch_pass(ProjectWatchState& state, const std::vector<Bot>& bots,
                                   const std::optional<std::filesystem::path>& checkout, bool forced, bool prune, double now,
                                   std::vector<WakeJob>& jobs);

}  // namespace bm::bot
