#pragma once
#include <functional>

namespace bm::app {

// Starts the background services once per process, and only once diagnostics consent
// is on record; smoke and measuring runs start none. Called from the window's set-up
// and again right after consent is recorded.
void start_desktop_services();

}  // namespace bm::app
