#pragma once

namespace bm::app {

namespace shell {
class EventBus;
}

// The desktop program's normal start: one instance per data folder (a second launch
// hands its links to the first and ends with 0), the crash guard, held launch links,
// the work pool, the embedded front end and the window's event loop. Gives the exit
// status: 1 when the window cannot be opened, 101 when the front end cannot be built.
int run_app();

// Ends a smoke run's race: true for whoever finishes first (the report or the
// 180-second watchdog).
bool finish_smoke_run();

// Points the window's mission commands at this program's session starter, terminals,
// grading rounds and queued starts, with mission events going to `events`.
void wire_mission_work(const shell::EventBus& events);

// The core's hooks this program fills: which missions idle at their prompt (from the
// session folders), and the closing of a helper's browser windows when it ends, told to
// the window as "chrome-windows". Both read the desktop app when they run.
void install_desktop_hooks();

}  // namespace bm::app
