#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/calendar_events.h"

namespace bm::calendar {

// Every change below runs under .calendar.lock, writes calendar.json only after every
// check passed, and logs under "calendar" with `by` (empty: "the user"). Window times
// are whole milliseconds since 1970.

[[nodiscard]] std::expected<Event, std::string> add_calendar_event(
    const std::filesystem::path& folder, std::string_view title, std::int64_t start_ms,
    std::optional<std::int64_t> end_ms, bool all_day, std::string_view note, std::string_view author,
    std::optional<std::int64_t> remind, std::optional<std::string> uid);

[[nodiscard]] std::expected<Event, std::string> remove_calendar_event(const std::filesystem::path& folder,
                                                                      std::string_view id, std::string_view by);

// Takes one time out of a series; gives back the series as it was when that was its
// last time and it was removed.
[[nodiscard]] std::expected<std::optional<Event>, std::string> skip_event_time(const std::filesystem::path& folder,
                                                                               std::string_view id,
                                                                               std::int64_t at_ms,
                                                                               std::string_view by);

[[nodiscard]] std::expected<void, std::string> unskip_event_time(const std::filesystem::path& folder,
                                                                 std::string_view id, std::int64_t at_ms,
                                                                 const std::optional<Event>& removed,
                                                                 std::string_view by);

// The event as it now shows the changed time (the series' detached time as its own
// event) and the event as it was.
struct EventChanged {
  Event now;
  Event before;
};

[[nodiscard]] std::expected<EventChanged, std::string> move_calendar_event(const std::filesystem::path& folder,
                                                                           std::string_view id, std::int64_t at_ms,
                                                                           std::int64_t days, bool one_time,
                                                                           std::string_view by);

// A new title, a note when given, and new start and end.
struct EventEdit {
  std::string title;
  std::optional<std::string> note;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// A single event edited in place, or one time of a series taken out as its own edited
// event.
[[nodiscard]] std::expected<EventChanged, std::string> change_calendar_event(const std::filesystem::path& folder,
                                                                             std::string_view id, std::int64_t at_ms,
                                                                             const EventEdit& edit,
                                                                             std::string_view by);

// Title and note of every time; the times stay.
[[nodiscard]] std::expected<EventChanged, std::string> change_event_everywhere(const std::filesystem::path& folder,
                                                                               std::string_view id,
                                                                               std::string_view title,
                                                                               std::string_view note,
                                                                               std::string_view by);

struct EventSplit {
  Event before;
  std::optional<Event> later;
  double at = 0;
};

// Ends a series before one of its times; with an edit, the later times become a new
// series that carries it.
[[nodiscard]] std::expected<EventSplit, std::string> split_repeating_event(const std::filesystem::path& folder,
                                                                           std::string_view id, std::int64_t at_ms,
                                                                           std::string_view by,
                                                                           const std::optional<EventEdit>& edit);

[[nodiscard]] std::expected<void, std::string> put_back_calendar_event(const std::filesystem::path& folder,
                                                                       const Event& event,
                                                                       const std::optional<std::string>& made,
                                                                       std::string_view by);

[[nodiscard]] std::expected<void, std::string> put_back_detached_time(const std::filesystem::path& folder,
                                                                      std::string_view id, std::int64_t at_ms,
                                                                      std::string_view made, const Event& before,
                                                                      std::string_view by);

}  // namespace bm::calendar
