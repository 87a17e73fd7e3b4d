#include "window_events.h"

#include <atomic>

#include "shell/events.h"

namespace bm::app {

namespace {
std::atomic<const shell::EventBus*> g_events{nullptr};
}

void set_window_events(const shell::EventBus* events) { g_events = events; }

void emit_window_event(std::string_view name, const Json& payload) {
  if (const auto* events = g_events.load()) events->emit(name, payload);
}

}  // namespace bm::app
