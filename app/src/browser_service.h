// The agent browser service: a small request service on the loopback address through
// which agent tools reach the agent browser, and the browser-only mode that runs it
// without a window.
#pragma once
#include <memory>
#include <string>

#include "browser/window_registry.h"
#include "shell/events.h"
#include "system/json.h"

namespace bm::app {

enum class PanelRpc { off, on };

// The agent windows as the window and the browser panel read them, in registry order.
Json agent_window_records(const browser::ChromeDriver& driver);

// Binds 127.0.0.1 on a free port, writes `desktop-browser.json` with a fresh token and
// hands the listener to the "chrome-mcp-service" thread. `app` is the window's event
// bus inside the desktop program, none in the browser-only mode.
void start_browser_service(std::shared_ptr<browser::ChromeDriver> driver, const shell::EventBus* app,
                           PanelRpc panel);

// Tells the window ("chrome-handoff": windowId, then the reason and start or null) when a
// hand-off to the user starts and when it ends, so the panel shows whose turn it is.
void install_handoff_listener(browser::ChromeDriver& driver, const shell::EventBus* app);

// Once per driver: closes the windows a previous run left open, then starts the upkeep
// worker.
void start_driver_threads(std::shared_ptr<browser::ChromeDriver> driver);

// Every agent window goes, with the late and pending ones and the agent monitor; gives
// how many windows were registered.
std::size_t close_all_agent_windows(browser::ChromeDriver& driver);

// Deletes `desktop-browser.json` when this process wrote it.
void remove_browser_service_file();

// The browser-only mode (`--browser-serve`): serves until SIGTERM or SIGINT, then
// closes the agent windows and removes the discovery file.
void browser_service();
void browser_service_stop_handler(int signal);

// Whether a stop was asked for (by a signal or by the service's `_shutdown`).
bool browser_service_stop_requested();

}  // namespace bm::app
