#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_events.h"
#include "bot/bot_mind.h"
#include "bot/bot_record.h"
#include "bot/watch_record.h"
#include "bot/watch_snapshot.h"
#include "bot/watch_tick.h"

namespace bm::bot {

// How many of the events concern this bot: not published by it, not about it, and of a
// topic its watch accepts (every topic when it names none).
std::uint64_t count_matching_events(const BotWatch& watch, std::string_view bot_name,
                                    const std::vector<EventLine>& events);

// "[run:{workflow}/{run}] workflow ... finished", "... needs attention at step N" or
// "... failed at step N", with the step's excerpt after ": " when it has one.
std::string run_news_line(const RunNotice& notice);

// The news of the hub's documents, workflows, runs, mail, CRM, calendar, alerts and
// events since the marks of the working mind, in that order; each source runs only when
// it is watched and the snapshot read it, and moves its mark in the mind.
void hub_news_step(const Bot& bot, const BotWatch& watch, const std::vector<std::string>& sources,
                   const SourceSnapshot& snapshot, double now, BotMind& working, std::vector<WatchLine>& lines);

}  // namespace bm::bot
