#pragma once
// One agent monitor for all agent windows of a driver: made when the first window needs
// it, taken down after the idle time once the last window is gone.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "browser/virtual_display.h"

namespace bm::browser {

// After whole seconds, or never.
struct IdlePolicy {
  std::optional<std::chrono::seconds> after;  // none: never
  bool operator==(const IdlePolicy&) const = default;
};
// BRINDLEMOR_VIRTUAL_DISPLAY_IDLE_SECS: seconds, "never"/"persistent", else 300 s.
IdlePolicy idle_policy_from_env();

struct DisplaySlot {
  std::unique_ptr<AgentDisplay> display;
  std::uint64_t active = 0;
  std::uint64_t generation = 0;  // a timer acts only if it is still its own
  std::uint64_t removals = 0;
  std::optional<std::chrono::steady_clock::time_point> idle_since;
};

struct SharedDisplaySlot {
  std::mutex mutex;
  DisplaySlot slot;  // guarded by mutex
};

using DisplayFactory = std::function<std::expected<std::unique_ptr<AgentDisplay>, std::string>()>;

struct VirtualDisplayKeeper {
  DisplayFactory factory;
  std::shared_ptr<SharedDisplaySlot> slot;
  IdlePolicy idle;
};

// With open_agent_display as its factory and the idle policy of the environment.
VirtualDisplayKeeper new_display_keeper();

struct AcquiredDisplay {
  std::uint32_t id = 0;
  DisplayBounds bounds;
};
// One more window uses the monitor; it is made first when there is none.
[[nodiscard]] std::expected<AcquiredDisplay, std::string> acquire_virtual_output(VirtualDisplayKeeper& keeper);
// One window less; the last one arms the idle timer (or removes at once for 0 s).
void release_display(VirtualDisplayKeeper& keeper);
// Takes the monitor down now, whoever still counts on it (the service's end).
void remove_display_now(VirtualDisplayKeeper& keeper, std::string_view reason);

}  // namespace bm::browser
