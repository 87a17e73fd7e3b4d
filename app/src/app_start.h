#pragma once

namespace bm::app {

// The desktop program's normal start: one instance per data folder (a second launch
// hands its links to the first and ends with 0), the crash guard, held launch links,
// the work pool, the embedded front end and the window's event loop. Gives the exit
// status: 1 when the window cannot be opened, 101 when the front end cannot be built.
int run_app();

// Ends a smoke run's race: true for whoever finishes first (the report or the
// 180-second watchdog).
bool finish_smoke_run();

}  // namespace bm::app
