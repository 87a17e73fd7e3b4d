#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "system/json_extra_keys.h"

namespace bm::calendar {

// Instants here are calendar seconds: seconds since 2001-01-01 00:00:00 UTC.

// A repeat rule, as stored.
struct Repeat {
  std::string freq;  // "DAILY", "WEEKLY", "MONTHLY"; anything else repeats yearly
  std::int64_t interval = 1;
  std::optional<double> until;
  std::optional<std::int64_t> count;
  std::optional<std::vector<std::int64_t>> weekdays;  // 1 = Sunday … 7 = Saturday
  system::ExtraKeys extra;
};

// One stored event, every key of the file kept.
struct Event {
  std::string id;
  std::string title;
  double start = 0;
  double end = 0;
  bool all_day = false;
  std::string note;
  std::string author;
  double updated = 0;
  std::optional<std::string> uid;
  std::optional<Repeat> repeats;
  std::optional<std::vector<double>> skipped;
  std::optional<std::int64_t> remind;
  system::ExtraKeys extra;
};

// One kept-out title.
struct Block {
  std::string id;
  std::string title;
  std::string say;
  std::string author;
  double made = 0;
  std::optional<double> through;
  system::ExtraKeys extra;
};

// The whole of calendar.json. `blocks` keeps each element as it was read; absent or
// null in the file is none.
struct CalendarStore {
  std::vector<Event> events;
  std::optional<std::vector<Json>> blocks;
  system::ExtraKeys extra;
};

inline constexpr std::size_t kMaxCalendarEvents = 5000;

// The store of calendar.json in the folder; never fails and takes no lock. A missing,
// unopenable or empty file is an empty calendar quietly; a file that does not read as
// the calendar (any event broken) is an empty calendar and one log line.
CalendarStore read_calendar(const std::filesystem::path& folder);

// The events of read_calendar, in stored order.
std::vector<Event> calendar_events(const std::filesystem::path& folder);

// The first stored event with that id.
std::optional<Event> find_calendar_event(const std::filesystem::path& folder, std::string_view id);

// Every element of `blocks` that reads as a kept-out title, in stored order.
std::vector<Block> kept_out_titles(const std::filesystem::path& folder);

// The same entries in their stored form, every key kept.
std::vector<Json> read_calendar_blocks(const std::filesystem::path& folder);

// Writes the whole store, compact, to a temporary sibling and renames it over `path`;
// the file stays as it was on failure. The error is the system's text.
[[nodiscard]] std::expected<void, std::string> serialize_calendar_store(const CalendarStore& store,
                                                                        const std::filesystem::path& path);

// One event as the file writes it, for command replies.
std::string event_to_json(const Event& event);

// The stored JSON text of one event read back; the error is the reader's message.
[[nodiscard]] std::expected<Event, std::string> parse_event_json(std::string_view text);

// Appends an event unless the store already holds kMaxCalendarEvents.
[[nodiscard]] std::expected<void, std::string> append_calendar_event(CalendarStore& store, Event event);

// The frame of every change: under .calendar.lock, read the store, apply the change and
// write the whole store back. A failing change writes nothing. The change logs its own
// line after success through `on_saved`, when given.
[[nodiscard]] std::expected<void, std::string> change_calendar(
    const std::filesystem::path& folder, const std::function<std::expected<void, std::string>(CalendarStore&)>& change,
    const std::function<void()>& on_saved = {});

}  // namespace bm::calendar
