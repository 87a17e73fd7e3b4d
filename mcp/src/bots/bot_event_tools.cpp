/*
 * Publishes events for a hub's bots and lists the stored ones. bot_emit_answer checks the
 * arguments, appends the event, reads it back and lets emit_answer name the bots it wakes.
 * bot_events_answer reads the stored lines, narrows them by topic and then by limit, and prints
 * what is left. Both sides judge topics with bot::watch_accepts_topic, so a listing filter matches
 * as a bot's watch does. The events themselves are kept by the bot library under the hub; nothing
 * is cached here.
 */
#include "bots/bot_event_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "bot/bot_events.h"
#include "bot/bot_folders.h"
#include "bot/watch_filters.h"
#include "bot/watch_pass.h"
#include "bot/watch_record.h"
#include "bots/bot_values.h"
#include "system/log.h"
#include "system/text.h"
#include "system/tool_argument.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;

// A value of another type counts as missing. Callers that need the argument then ask
// argument_problem for the wording.
std::optional<std::string> event_text_arg(const Json& arguments, std::string_view key) {
  auto it = arguments.find(std::string(key));
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string hub_label(const fs::path& hub) { return system::utf8_lossy(hub.filename().native()); }

// The topic rule of bot watches, with the pattern as the watch's one topic.
bool topic_kept(std::string_view pattern, std::string_view topic) {
  // A blank pattern is no filter. Otherwise a throwaway watch carries the pattern, so the matching
  // rule stays in one place.
  if (system::trim(pattern).empty()) return true;
  bot::BotWatch watch;
  watch.topics = std::vector<std::string>{std::string(pattern)};
  return bot::watch_accepts_topic(watch, topic);
}

// The project's own watching bots that this topic wakes.
std::string emit_answer(const fs::path& hub, const bot::EventLine& event) {
  // Works out names for the answer and starts no bot itself. A bot is named when it is autonomous,
  // has a watch with "events" among its known areas, and that watch accepts the topic.
  std::string woken;
  for (const auto& candidate : bot::list_bots(bot::hub_bots_location(hub))) {
    if (!bot::bot_is_autonomous(candidate)) continue;
    auto watch = bot::bot_watch_of(candidate);
    if (!watch) continue;
    auto areas = bot::known_hub_areas(*watch);
    if (std::find(areas.begin(), areas.end(), "events") == areas.end()) continue;
    if (!bot::watch_accepts_topic(*watch, event.topic)) continue;
    woken += (woken.empty() ? "@" : ", @") + candidate.name;
  }
  if (woken.empty())
    return fmt::format("Published event {} ({}). No bot watches events yet: add events to a bot's sources.", event.id,
                       event.topic);
  return fmt::format("Published event {} ({}). It wakes {}.", event.id, event.topic, woken);
}

// A whole number of zero or more, or a text of one; none for no limit, an error for
// anything else.
std::expected<std::optional<std::uint64_t>, std::string> read_limit(const Json& arguments) {
  const std::string refusal = "limit must be a non-negative integer.";
  auto it = arguments.find("limit");
  if (it == arguments.end() || it->is_null()) return std::optional<std::uint64_t>();
  // Has to come before the signed case: is_number_integer is true for unsigned values too, and one
  // above the int64 range would not survive that conversion.
  if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) {
    auto value = it->get<std::int64_t>();
    if (value < 0) return std::unexpected(refusal);
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value));
  }
  if (it->is_number_float()) {
    double value = it->get<double>();
    // Takes 3.0 as 3 and refuses 2.5. Writing !(value >= 0) also catches NaN, and the upper bound
    // is 2 to the 64th, because casting a double that large to uint64 is undefined.
    if (!(value >= 0) || std::floor(value) != value || value >= 18446744073709551616.0) return std::unexpected(refusal);
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value));
  }
  if (it->is_string()) {
    std::string_view text = system::trim(it->get_ref<const std::string&>());
    // from_chars takes no plus sign, so one is removed first: " +5 " gives 5. "-1" fails for an
    // unsigned target, and "5x" fails because the parse stops before the end.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::unexpected(refusal);
    return std::optional<std::uint64_t>(value);
  }
  return std::unexpected(refusal);
}

}  // namespace

std::expected<std::string, std::string> bot_emit_answer(const fs::path& hub, const Json& arguments,
                                                        std::string_view requester) {
  auto topic = event_text_arg(arguments, "topic");
  if (!topic) return std::unexpected(system::argument_problem(arguments, "topic", system::ArgumentKind::text));
  auto message = event_text_arg(arguments, "message");
  if (!message) return std::unexpected(system::argument_problem(arguments, "message", system::ArgumentKind::text));
  const std::string label = hub_label(hub);
  // The given source is tested here and not stored; append_bot_event gets the requester instead.
  // Trimming and lowering make " App " count as "app".
  if (auto source = event_text_arg(arguments, "source")) {
    const std::string asked = trimmed_lower_ascii(*source);
    if (asked == "app" || asked == "system" || asked == "webhook") {
      system::log_line("bot", fmt::format("mcp: bot_emit refused reserved source \"{}\" in {} by {}", asked, label,
                                          requester));
      return std::unexpected(fmt::format("Source \"{}\" is reserved and cannot be spoofed by an agent.", asked));
    }
  }
  // The topic is cut to 64 characters for the log; the event gets it whole.
  system::log_line("bot", fmt::format("mcp: bot emit {} in {} by {}", system::utf8_first_chars(*topic, 64), label,
                                      requester));
  auto ref = event_text_arg(arguments, "ref");
  auto stored = bot::append_bot_event(hub, *topic, *message,
                                      ref ? std::optional<std::string_view>(*ref) : std::nullopt, requester);
  if (!stored) return std::unexpected(stored.error());
  // The answer is built from the stored event, so its id and topic are those that were kept. An
  // error here does not undo the append.
  auto event = bot::event_line_of(*stored);
  if (!event) return std::unexpected(std::string("The event was stored but cannot be read back."));
  return emit_answer(hub, *event);
}

std::expected<std::string, std::string> bot_events_answer(const fs::path& hub, const Json& arguments) {
  auto events = bot::read_event_lines(hub);
  auto topic = event_text_arg(arguments, "topic");
  const bool filtered = topic && !system::trim(*topic).empty();
  // Filtering comes before the limit, so the limit counts matching events: with 50 stored, 8
  // matching and a limit of 3, the last 3 of those 8 remain.
  if (filtered)
    std::erase_if(events, [&](const bot::EventLine& event) { return !topic_kept(*topic, event.topic); });
  auto limit = read_limit(arguments);
  if (!limit) return std::unexpected(limit.error());
  // Drops from the front and keeps the end of the list. The size comparison comes first, so the
  // cast value is below events.size() and the iterator stays in range. A limit of 0 empties the
  // list and yields "No events."
  if (*limit && **limit < events.size())
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(**limit));
  system::log_line("bot", fmt::format("mcp: bot_events in {}: {} event(s){}", hub_label(hub), events.size(),
                                      filtered ? fmt::format(" (topic {})", *topic) : std::string()));
  if (events.empty()) return std::string("No events.");
  std::string answer;
  // An event without a ref ends after its message; with one it reads like "[event:7] build (ci):
  // failed [abc]". The newline goes before later entries, so the answer has none at its end.
  for (const auto& event : events)
    answer += fmt::format("{}[event:{}] {} ({}): {}{}", answer.empty() ? "" : "\n", event.id, event.topic, event.source,
                          event.message, event.ref ? fmt::format(" [{}]", *event.ref) : std::string());
  return answer;
}

}  // namespace bm::mcp
