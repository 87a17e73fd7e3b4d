// Keeping the local calendar in step with one Google calendar: the outbox goes out
// first, then Google's events come in page by page (incrementally with a sync token).
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "calendar/calendar_events.h"
#include "calendar/google_session.h"
#include "system/json.h"

namespace bm::calendar {

struct PullSummary {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
};

// None when not connected.
std::optional<std::expected<PullSummary, std::string>> sync_google_calendar(const std::filesystem::path& folder,
                                                                            const GoogleCalendarConfig& config);
[[nodiscard]] std::expected<PullSummary, std::string> pull_google_calendar(GoogleSession& session,
                                                                           const std::filesystem::path& folder);

// A Google time object ({date} or {dateTime}) as calendar seconds and whether all-day.
std::optional<std::pair<double, bool>> google_event_time(const Json& value);
// The repeat of the first "RRULE:" line of a recurrence list.
std::optional<Repeat> repeat_from_recurrence(const Json& recurrence);
// The reminder of Google's reminders object: the smallest override, -1 for none said.
std::optional<std::int64_t> remind_from_reminders(const Json& reminders);

}  // namespace bm::calendar
