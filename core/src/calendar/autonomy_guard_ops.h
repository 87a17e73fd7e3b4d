#pragma once
#include <cstdint>
#include <expected>
#include <string_view>

#include "system/autonomy_guard.h"

namespace bm::calendar {

// The guard's state as `save_guard_state` writes it, change records in order.
system::PersistedGuardState guard_export_state(const system::AutonomyGuard& guard);
// Paused with the reason trimmed; the log line shows the reason as given.
void guard_pause(system::AutonomyGuard& guard, std::string_view reason);
// Not paused, no reason; logs "resumed".
void guard_resume(system::AutonomyGuard& guard);
// Marks the first record with exactly this id rolled back at `now` (seconds since
// 2001-01-01 UTC) and gives a copy of its before state; nothing is restored from it.
[[nodiscard]] std::expected<Json, system::GuardError> guard_rollback(system::AutonomyGuard& guard,
                                                                     std::string_view change_id, std::uint64_t now);

}  // namespace bm::calendar
