#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_events.h"

namespace bm::calendar {

// Calendar seconds of 1970-01-01 00:00 UTC are this many seconds before 2001.
inline constexpr double kUnixAt2001 = 978307200.0;

double calendar_now();
// Window times (whole milliseconds since 1970) to calendar seconds and back (rounded).
double calendar_from_ms(std::int64_t ms);
std::int64_t calendar_to_ms(double t);

// Checks and normalizes an event before it is stored: trimmed title of 1 to 200
// characters, a note of at most 4000, the reminder clamped to -1 … 40320 minutes, an
// all-day event laid on local midnights, a timed one not ending before it starts.
[[nodiscard]] std::expected<void, std::string> validate_event_title(Event& event);

// The same local wall-clock time `days` days later, resolved in the local zone then.
double shift_days_local(std::int64_t days, double t);
// The local midnight that begins the day holding `t`.
double local_midnight(double t);

// Whether the event has a rule with `until` or `count`.
bool is_bounded(const Event& event);
// The start times the event's rule produces before `bound`, skipped times left out; a
// single event has its start only.
std::vector<double> expand_occurrences(const Event& event, double bound);
// The occurrence within 0.5 s of `at`; none for an event without a rule.
std::optional<double> is_event_time(const Event& event, double at);
// A new single event for one time of a series: new id, the series' title, note, author
// and all-day flag, no rule, skips or uid, and of the other keys only `mission`.
Event occurrence_event(const Event& event, double start, double end);
// How many times the rule produces before `at` (by more than 0.5 s), skipped ones
// included.
std::int64_t times_before(const Event& event, double at);

// One entry of the window's calendar list; optional keys are left out when unset.
struct CalendarItem {
  std::string id;
  std::string title;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool all_day = false;
  std::string note;
  std::string author;
  bool repeats = false;
  std::optional<std::string> deal;
  std::optional<std::string> issue_project;
  std::optional<std::int64_t> issue_id;
  bool is_due_issue = false;
  std::optional<std::string> crm;
  std::optional<std::string> mission_goal;
  std::optional<std::int64_t> remind;
};
Json calendar_item_json(const CalendarItem& item);

// Every occurrence starting before `to_ms` that ends after `from_ms` (a zero-length
// one: starts at or after `from_ms`) as an item.
std::vector<CalendarItem> calendar_items_between(const std::vector<Event>& events, std::int64_t from_ms,
                                                 std::int64_t to_ms);

// The calendar screen's view word kept in `calendar-view`: "week" or "list", else "month".
std::string read_calendar_view(const std::filesystem::path& folder);
void write_calendar_view(const std::filesystem::path& folder, std::string_view view);

}  // namespace bm::calendar
