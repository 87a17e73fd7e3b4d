// What becomes of an engine the user pinned while usage limits hold engines back, and the
// text form of a task's kind for the assignment's log lines and reasons.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::system {

// One engine the assignment considers, in its order of preference. `outage` is set only
// by the mission assignment, when the engine's provider is down.
struct EngineHealth {
  std::string name;
  bool limited = false;
  bool outage = false;
};

struct PinnedRoute {
  std::string chosen;
  std::string pinned;
  // "token_limit_reached", "token_limit_no_stand_in", or for a pin in an outage
  // "provider_outage_preserving_pin".
  std::optional<std::string> reason;
  bool switched = false;
  bool waitingForRecovery = false;
  bool operator==(const PinnedRoute&) const = default;
};

// A limited pin gives way to the first candidate other than itself that has a health row
// and is neither limited nor in an outage; with none left the pin waits for its recovery.
// A pin without a health row stands. Names compare exactly.
PinnedRoute route_pinned_engine(std::string_view pinned, const std::vector<std::string>& candidates,
                                const std::vector<EngineHealth>& health);

// What kind of work a request is; the order is the classification's tie-break.
enum class TaskKind : std::uint8_t { CustomerInquiry, BugFix, Feature, Research, Review, General };

// "CustomerInquiry", "BugFix", "Feature", "Research", "Review", "General".
std::string_view task_kind_text(TaskKind kind);

}  // namespace bm::system
