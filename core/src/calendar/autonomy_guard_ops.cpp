/*
 * Pauses and resumes a guard, marks its recorded changes as rolled back and copies its state out
 * for storage. The functions work directly on the guard they are given and take no lock, so
 * callers that share one guard across threads must serialise these calls themselves.
 */
#include "calendar/autonomy_guard_ops.h"

#include <string>

#include "system/log.h"
#include "system/text.h"

namespace bm::calendar {

system::PersistedGuardState guard_export_state(const system::AutonomyGuard& guard) {
  system::PersistedGuardState state;
  state.paused = guard.paused;
  state.pause_reason = guard.pause_reason;
  state.changes = guard.changes;
  state.extra = guard.extra;
  return state;
}

void guard_pause(system::AutonomyGuard& guard, std::string_view reason) {
  guard.paused = true;
  guard.pause_reason = std::string(system::trim(reason));
  system::log_line("autonomy", std::string("paused: ") + std::string(reason));
}

void guard_resume(system::AutonomyGuard& guard) {
  guard.paused = false;
  guard.pause_reason.reset();
  system::log_line("autonomy", "resumed");
}

std::expected<Json, system::GuardError> guard_rollback(system::AutonomyGuard& guard, std::string_view change_id,
                                                       std::uint64_t now) {
  // The scan ends at the first record with this id, whatever its state: a second rollback of the
  // same id gives AlreadyRolledBack, even if a later record carries that id too.
  for (auto& record : guard.changes) {
    if (record.change_id != change_id) continue;
    if (record.rolled_back)
      return std::unexpected(system::GuardError{system::GuardErrorKind::AlreadyRolledBack, std::string(change_id)});
    record.rolled_back = true;
    record.rolled_back_at = now;
    system::log_line("autonomy", "rolled back change " + std::string(change_id));
    return record.before_state;
  }
  return std::unexpected(system::GuardError{system::GuardErrorKind::ChangeNotFound, std::string(change_id)});
}

}  // namespace bm::calendar
