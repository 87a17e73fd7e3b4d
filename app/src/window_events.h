#pragma once
#include <string_view>

#include "system/json.h"

namespace bm::app {

namespace shell {
class EventBus;
}

// The window's event bus for code that runs outside a command's frame (reader and relay
// threads); set once at start by whoever owns the window or the test transport.
void set_window_events(const shell::EventBus* events);
// Sends the event when a window listens; dropped otherwise.
void emit_window_event(std::string_view name, const Json& payload);

}  // namespace bm::app
