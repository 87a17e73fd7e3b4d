// The changes waiting for Google Calendar, as google-calendar-outbox.json stores them:
// a JSON array of entries tagged by `op`, oldest first, written with two-space indents.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "calendar/calendar_events.h"
#include "system/json.h"

namespace bm::calendar {

struct PushUpdate {
  Event event;
};
struct PushDelete {
  Event event;
};
struct PushSkipOccurrence {
  Event master;
  std::int64_t occurrence_start_ms = 0;  // Unix milliseconds
};
struct PushDetachOccurrence {
  Event master;
  std::int64_t original_start_ms = 0;  // Unix milliseconds
  Event detached;
};
using PendingPush = std::variant<PushUpdate, PushDelete, PushSkipOccurrence, PushDetachOccurrence>;

// One entry from its JSON value; the error says what is wrong with it.
[[nodiscard]] std::expected<PendingPush, std::string> read_pending_push(const Json& value);

// The event as a tree whose times are floats, so the indented text writes 86400.0.
Json write_event_pretty(const Event& event);

// The whole queue from the file's text: anything wrong anywhere gives an empty queue.
std::vector<PendingPush> parse_pending_pushes(std::string_view text);
// The file's text: "[", one indented entry per line group, "]" with no line end after it.
std::string pending_pushes_text(const std::vector<PendingPush>& entries);

}  // namespace bm::calendar
