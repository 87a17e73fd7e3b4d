// The timer's 30 s job: idle agents put to sleep, finished missions graded, the merge
// line watch started, dead session folders removed, memory handed back while the window
// is not in use, and every tenth run the idle cleanup.
#pragma once
#include <cstdint>
#include <functional>

#include "timers/timer_thread.h"

namespace bm::app::timers {

// Whether the "main" window exists and has the input focus; the window sets it once it
// stands, and until then the window counts as not in use.
void set_window_in_use_check(std::function<bool()> check);

// Asks for a grading round of every project, in list order.
void grade_all_finished(const TimerContext& context);

// Starts the "line-watch" thread unless the last tick's still runs.
void watch_all_lines(const TimerContext& context);

// Starts the "auto-answer" thread, which types the answers of automatic missions' agents
// that wait on a question, unless the last one still runs.
void answer_automatic_sessions(const TimerContext& context);

// One run; `idle_tick_count` counts the runs since the timer started.
void thirty_second_tick(const TimerContext& context, TimerClock& clock, std::uint64_t& idle_tick_count);

// The idle cleanup: gone projects leave the grading rounds and the bot wake's memories,
// the autopilot's maps are
// trimmed, the summary cache is held to its budget and memory is handed back.
void idle_cleanup(const TimerContext& context);

}  // namespace bm::app::timers
