#pragma once
#include <functional>

#include "timers/timer_thread.h"

namespace bm::app {

// Starts the background services once per process, and only once diagnostics consent
// is on record; smoke and measuring runs start none. Called from the window's set-up
// and again right after consent is recorded.
void start_desktop_services();

// The timer's context in this program: the data folder and the GUI loop of the window.
timers::TimerContext desktop_timer_context();

}  // namespace bm::app
