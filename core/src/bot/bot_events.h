#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::bot {

// The event bus of a project: short events (a one-word topic, a message, an optional
// reference) in its hub's events/events.jsonl, which watching bots wake on.

// The newest 200 stored events, oldest first; lines that do not read as an event are
// passed over and a missing file gives none. Each is the stored JSON object.
std::vector<Json> read_bot_events(const std::filesystem::path& hub);

// One stored event as the watch reads it; `time` counts seconds since 1970.
struct EventLine {
  std::uint64_t id = 0;
  double time = 0;
  std::string topic, source, message;
  std::optional<std::string> ref, bot;
  bool operator==(const EventLine&) const = default;
};
// The event of one stored object, or nothing when a field is missing or of the wrong type.
std::optional<EventLine> event_line_of(const Json& event);
// The readable events of `read_bot_events` as records, oldest first.
std::vector<EventLine> read_event_lines(const std::filesystem::path& hub);

// A topic pattern against a topic, both trimmed and without regard to letter case; "*"
// and "?" make it a glob over the whole topic, else the two must be equal.
bool topic_matches(std::string_view pattern, std::string_view topic);

// Checks and stores one event; an empty source is "script". Gives the stored event, or
// one sentence (a topic that is not one word, a reference over 512 characters or naming
// a secret file, the same "app" event a moment ago, a failed write).
[[nodiscard]] std::expected<Json, std::string> append_bot_event(const std::filesystem::path& hub,
                                                                std::string_view topic, std::string_view message,
                                                                std::optional<std::string_view> reference,
                                                                std::string_view source,
                                                                std::optional<std::string_view> bot = std::nullopt);

// `append_bot_event` without a bot name, for outside publishers (webhooks, the phone):
// the stored event's id, or the refusal sentence.
[[nodiscard]] std::expected<std::uint64_t, std::string> publish_event(const std::filesystem::path& hub,
                                                                      std::string_view topic, std::string_view message,
                                                                      std::string_view reference, std::string_view source);

}  // namespace bm::bot
