/*
 * Stores and reads the events of a hub, which are kept one JSON object per line. Reading goes from
 * raw lines to checked JSON objects and then to typed `EventLine` records, dropping whatever does
 * not fit at each stage. Publishing cleans and checks the topic, reference and source before
 * `hub::store_hub_event` writes anything, so a refused event leaves no trace but a log line at
 * most. `publish_event` is a thin front to `append_bot_event` that gives back only the id.
 */
#include "bot/bot_events.h"

#include <fmt/format.h>

#include <fstream>
#include <optional>

#include "bot/ref_guard.h"
#include "hub/app_events.h"
#include "hub/hub_paths.h"
#include "hub/cached_reads.h"
#include "system/glob.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::bot {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTopicChars = 64;
constexpr std::size_t kReferenceChars = 512;
// Counts events that passed `is_event`, so broken lines do not use up places.
constexpr std::size_t kKept = 200;

// A topic is one word: Unicode letters and digits (Korean topics too) and a few marks.
bool one_word_topic(std::string_view topic) {
  if (topic.empty()) return false;
  for (std::size_t at = 0; at < topic.size();) {
    auto [cp, len] = system::code_point_at(topic, at);
    // A zero length means no character could be read here. Without this return `at` would stop
    // advancing and the loop would never end.
    if (len == 0) return false;
    bool mark = cp == '.' || cp == '_' || cp == '-' || cp == ':' || cp == '/';
    if (!mark && !system::is_alphanumeric_code_point(cp)) return false;
    at += len;
  }
  return true;
}

// Each `contains` must come before the lookup of the same key, because reading a missing key of a
// const object is not allowed. A negative or fractional id fails, while `time` may be whole or
// fractional.
bool is_event(const Json& e) {
  return e.is_object() && e.contains("id") && e["id"].is_number_unsigned() && e.contains("time") &&
         e["time"].is_number() && e.contains("topic") && e["topic"].is_string() && e.contains("message") &&
         e["message"].is_string();
}

}  // namespace

// Gives every stored object that passes `is_event`, then trims from the front, so with 250 good
// events the first 50 go and the newest 200 stay in file order.
std::vector<Json> read_bot_events(const fs::path& hub) {
  std::vector<Json> events;
  auto bytes = hub::read_file_bytes(hub / hub::kEventsFolder / hub::kEventsFile);
  if (!bytes) return events;
  std::string_view text = *bytes;
  // A last line without its line feed is one a writer has not finished (or was killed in).
  text = text.substr(0, text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1);
  while (!text.empty()) {
    // Always found, since the cut above leaves text that is empty or ends with a line feed; the
    // `end + 1` below relies on it.
    std::size_t end = text.find('\n');
    // Parsing without exceptions turns a bad or blank line into a discarded value, which
    // `is_event` then rejects because it is not an object.
    Json e = Json::parse(text.substr(0, end), nullptr, false);
    text.remove_prefix(end + 1);
    if (is_event(e)) events.push_back(std::move(e));
  }
  if (events.size() > kKept) events.erase(events.begin(), events.end() - kKept);
  return events;
}

// Stricter than `is_event`: a text `source` is needed too. `ref` and `bot` may be absent, but if
// present with another type, null included, the whole event is refused.
std::optional<EventLine> event_line_of(const Json& e) {
  if (!is_event(e) || !e.contains("source") || !e["source"].is_string()) return std::nullopt;
  EventLine line{e["id"].get<std::uint64_t>(), e["time"].get<double>(), e["topic"].get<std::string>(),
                 e["source"].get<std::string>(), e["message"].get<std::string>(), std::nullopt, std::nullopt};
  if (auto it = e.find("ref"); it != e.end()) {
    if (!it->is_string()) return std::nullopt;
    line.ref = it->get<std::string>();
  }
  if (auto it = e.find("bot"); it != e.end()) {
    if (!it->is_string()) return std::nullopt;
    line.bot = it->get<std::string>();
  }
  return line;
}

// Can give fewer records than `read_bot_events`, because the cap of 200 is applied before the
// stricter check.
std::vector<EventLine> read_event_lines(const fs::path& hub) {
  std::vector<EventLine> out;
  for (const auto& e : read_bot_events(hub))
    if (auto line = event_line_of(e)) out.push_back(std::move(*line));
  return out;
}

// "Deploy.*" matches "deploy.failed", while plain "deploy" does not, since without a wildcard the
// whole topic must be equal.
bool topic_matches(std::string_view pattern, std::string_view topic) {
  std::string p = system::to_lower_ascii(system::trim(pattern));
  std::string t = system::to_lower_ascii(system::trim(topic));
  if (p.find_first_of("*?") == std::string::npos) return p == t;
  return system::glob_match(p, t);
}

std::expected<Json, std::string> append_bot_event(const fs::path& hub, std::string_view topic_in,
                                                  std::string_view message, std::optional<std::string_view> reference,
                                                  std::string_view source_in, std::optional<std::string_view> bot) {
  const std::string name = system::utf8_lossy(hub.filename().native());
  std::string topic = hub::one_line_text(topic_in, kTopicChars);
  if (!one_word_topic(topic)) {
    system::log_line("bot", fmt::format("event refused in {}: a topic of {} chars that is not one word", name,
                                        system::utf8_char_count(topic)));
    return std::unexpected(fmt::format(
        "The topic is one word of at most {} letters, digits, '.', '_', '-', ':' or '/', such as deploy.failed.",
        kTopicChars));
  }
  // One character more than allowed is let through, so an over-long reference still measures 513
  // and is refused below instead of being stored cut short.
  std::string ref = reference ? hub::one_line_text(*reference, kReferenceChars + 1) : std::string();
  if (system::utf8_char_count(ref) > kReferenceChars)
    return std::unexpected(fmt::format("The reference is at most {} characters.", kReferenceChars));
  if (!ref.empty() && names_secret_file(ref)) {
    system::log_line("bot", fmt::format("event refused in {}: its reference names a secret file", name));
    return std::unexpected(std::string("The reference names a file that may hold secrets, so it is not passed to bots."));
  }
  std::string source = hub::one_line_text(source_in, kTopicChars);
  if (source.empty()) source = "script";
  auto stored = hub::store_hub_event(hub, topic, message, ref, bot.value_or(std::string_view()), source);
  if (!stored) return std::unexpected(stored.error());
  // The log gets the message's length and not its text.
  system::log_line("bot", fmt::format("event {} published in {}: topic {}, source {}, {} chars{}",
                                      (*stored)["id"].get<std::uint64_t>(), name, topic, source,
                                      system::utf8_char_count((*stored)["message"].get<std::string>()),
                                      ref.empty() ? "" : ", with a reference"));
  return std::move(*stored);
}

std::expected<std::uint64_t, std::string> publish_event(const fs::path& hub, std::string_view topic,
                                                       std::string_view message, std::string_view reference,
                                                       std::string_view source) {
  // No bot name is passed, so the default `std::nullopt` applies.
  auto stored = append_bot_event(hub, topic, message,
                                 reference.empty() ? std::nullopt : std::optional<std::string_view>(reference), source);
  if (!stored) return std::unexpected(stored.error());
  return (*stored)["id"].get<std::uint64_t>();
}

}  // namespace bm::bot
