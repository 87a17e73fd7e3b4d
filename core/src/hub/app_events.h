#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::hub {

// The application's own events in a hub's events/events.jsonl, which bots watching events
// wake on. Events are appended one whole line per write under a lock on the file; past
// twice the size of the newest 200 the file is rewritten with those. Readers take the
// newest 200 readable lines and pass over a last line without its line feed.
// Publishing never fails the caller.

// One clean line: control characters made blanks, runs of white space one blank, at
// most `max_chars` characters.
std::string one_line_text(std::string_view text, std::size_t max_chars);

// As append_hub_event, giving the stored event.
[[nodiscard]] std::expected<Json, std::string> store_hub_event(const std::filesystem::path& hub, std::string_view topic,
                                                              std::string_view message, std::string_view reference,
                                                              std::string_view actor, std::string_view source);

// Appends an event from the source; an "app" event with the topic and reference of one
// less than a minute apart is kept once and answered with `kRepeatedEvent`. Gives the id.
inline constexpr std::string_view kRepeatedEvent = "The same event was published a moment ago.";
[[nodiscard]] std::expected<std::uint64_t, std::string> append_hub_event(const std::filesystem::path& hub,
                                                                         std::string_view topic, std::string_view message,
                                                                         std::string_view reference,
                                                                         std::string_view actor, std::string_view source);

// Appends an event with the source "app"; the same topic and reference within a minute
// is kept once.
void emit_app_event(const std::filesystem::path& hub, std::string_view topic, std::string_view message,
                    std::string_view reference, std::string_view actor = {});

// "alert.raised" for a new alert file.
void raise_alert_event(const std::filesystem::path& hub, std::string_view alert_id, std::string_view bot,
                       std::string_view title);

// Where @mentions in hub texts go. The bot runner installs the delivery; until it does,
// mentions are only logged.
struct Mention {
  std::filesystem::path data;
  std::filesystem::path hub;
  std::string author;
  std::string text;
  std::string source;
};
void set_mention_router(std::function<void(const Mention&)> router);
void route_mentions(const std::filesystem::path& data, const std::filesystem::path& hub, std::string_view author,
                    std::string_view text, std::string_view source);

}  // namespace bm::hub
