#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browser/window_registry.h"
#include "shell/events.h"
#include "timers/timer_thread.h"

namespace bm::app {

// What the running application holds that the services need: its window's event bus
// and the one Chrome driver. Set by the program once the window is made.
struct DesktopApp {
  const shell::EventBus* events = nullptr;
  std::shared_ptr<browser::ChromeDriver> agent_windows;
};
void set_desktop_app(DesktopApp app);
DesktopApp desktop_app();

// Starts the background services once per process, and only once diagnostics consent
// is on record; smoke and measuring runs start none. Called from the window's set-up
// and again right after consent is recorded. Until the application holds its agent
// windows nothing starts, and a later call tries again.
void start_desktop_services();

// The timer's context in this program: the data folder and the GUI loop of the window.
timers::TimerContext desktop_timer_context();

// Ends the services that run threads of their own (the bot watch); called on the way out.
void stop_desktop_services();

// Asks the bot watch to look at the project's bots again, for these changed hub areas
// (empty: anything may have changed). Nothing when the bot watch does not run.
void wake_bot_watch(std::string_view project, const std::vector<std::string>& areas);

// A bot definition changed: every project's watch looks at its bots again. Nothing
// when the bot watch does not run.
void forget_bot_watch_caches();

// The start-up pass over the orders a quit cut off: restarts or fails them, and tells the
// window's chat when it restarted any. Not with the bot watch switched off.
void recover_orders_after_start(const std::filesystem::path& data, const shell::EventBus* events);

// Tests only: lets the next call start the services again.
void reset_desktop_services_for_testing();

}  // namespace bm::app
