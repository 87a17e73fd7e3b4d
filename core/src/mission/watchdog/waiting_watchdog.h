#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mission/hub_context.h"

namespace bm::mission {

// What the waiting watchdog did with one waiting ticket.
struct WaitStillWaiting {  // an outside party is waited for; nothing written
  std::optional<std::int64_t> mission;
  std::optional<std::int64_t> issue;
  std::string reason;
  bool operator==(const WaitStillWaiting&) const = default;
};
struct WaitResumeScheduled {  // a usage limit that resets at `due` (Unix seconds)
  std::optional<std::int64_t> mission;
  std::optional<std::int64_t> issue;
  double due = 0;
  bool operator==(const WaitResumeScheduled&) const = default;
};
struct WaitIssueMoved {  // back to "todo", or closed as "done"
  std::string status;
  std::string reason;
  std::int64_t issue = 0;
  bool operator==(const WaitIssueMoved&) const = default;
};
using WatchdogAction = std::variant<WaitStillWaiting, WaitResumeScheduled, WaitIssueMoved>;

struct WatchdogSweep {
  std::vector<WatchdogAction> actions;  // in the order the tickets were handled
  std::optional<double> earliest_due;   // the soonest usage-limit reset among them
};

// One pass over the project's waiting issues; `now` is Unix time and `author` writes the
// comments. A ticket that cannot be handled is logged and passed over.
WatchdogSweep sweep_waiting_watchdog(const Hub& hub, double now, std::string_view author);

// One waiting issue; none when it is skipped (unreadable, no longer waiting, or its
// linked mission waits and is handled on its own).
[[nodiscard]] std::expected<std::optional<WatchdogAction>, std::string> check_waiting_issue(const Hub& hub,
                                                                                           std::int64_t number,
                                                                                           std::string_view author,
                                                                                           double now);

}  // namespace bm::mission
