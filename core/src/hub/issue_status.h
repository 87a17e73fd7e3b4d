#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hub/issue_record.h"
#include "hub/mission_work.h"
#include "system/json_extra_keys.h"

namespace bm::hub {

// What a change of an issue's status does besides replacing the word: the wait rules,
// the work-time stamps, the clean-up of its temporary files and its mission's pause.

// Why a wait ended; its log name and note text.
enum class MoveReason : std::uint8_t { ByHand = 0, Scheduled = 1, TicketClosed = 2, Due = 3 };
std::string_view move_reason_log_name(MoveReason reason);

// The board column's label in the UI language; the status word for any other status.
std::string column_label(std::string_view status);

// " by {}" when `by` is not empty.
std::string by_suffix_text(std::string_view by);

// Seconds since 2001-01-01 UTC, the time of issue files.
double issue_time_now();

// With `issue.status` already the new word.
void apply_issue_wait_rules(Issue& issue, std::string_view old_status, std::string_view by, MoveReason reason);
std::string wait_ended_note(const std::optional<std::string>& waited_on, MoveReason reason,
                            std::string_view new_status);

// A start that was never stamped, backfilled from the issue's mission or its creation.
std::pair<bool, double> work_start_candidate(const std::filesystem::path& hub, const Issue& issue,
                                             std::string_view old_status);
bool stamp_issue_work_times(system::ExtraKeys& extra, std::int64_t number, std::string_view old_status,
                            std::string_view new_status, double now, double candidate, bool found);
void carry_issue_work_times(system::ExtraKeys& fresh, const system::ExtraKeys& stored);

// After the issue is saved: its copies go when it is done, and its mission follows its
// wait. The error is the mission save's.
[[nodiscard]] std::expected<Issue, std::string> settle_issue_after_save(const std::filesystem::path& hub, Issue issue,
                                                          std::string_view old_status);

struct WorkTimes {
  bool started_known = false;
  double started = 0;
  bool ended_known = false;
  double ended = 0;
  bool operator==(const WorkTimes&) const = default;
};
// Work times to show for an issue whose stamps may be missing.
WorkTimes derived_issue_work_times(const system::ExtraKeys& extra, std::string_view status, bool assigned,
                                   double created, double updated,
                                   const std::optional<hub::MissionWorkSummary>& summary);

// The shared constant of a known status word, or none for another word.
std::optional<std::string_view> intern_issue_status(std::string_view status);
std::optional<std::string_view> intern_mission_status(std::string_view status);

}  // namespace bm::hub
