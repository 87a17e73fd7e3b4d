#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace bm::calendar {

// One stored event, as far as its readers here need it.
struct CalendarEvent {
  std::string id;
  std::string title;
  std::string note;
  double start = 0;  // seconds since 2001-01-01 00:00:00 UTC
};

// The events of `calendar.json` in the folder, in stored order. A missing, unopenable or
// empty file gives none quietly; a file that does not read as the calendar (any event
// broken) gives none and one log line.
std::vector<CalendarEvent> calendar_events(const std::filesystem::path& folder);

}  // namespace bm::calendar
