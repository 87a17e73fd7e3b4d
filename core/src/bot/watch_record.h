#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/bot_record.h"
#include "system/json.h"
#include "system/json_extra_keys.h"

namespace bm::bot {

// What a bot (or a workflow trigger) watches and when it may look. Absent fields keep
// the defaults of the parts that read them; the JSON keys are the field names.
struct BotWatch {
  std::vector<std::string> sources;
  std::optional<std::vector<std::string>> keywords;
  std::optional<std::string> probe;
  std::optional<std::uint64_t> probe_every;
  std::optional<std::uint64_t> cooldown;
  std::optional<std::uint64_t> stall_minutes;
  std::optional<std::string> action;
  std::optional<std::uint64_t> workflow;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::vector<std::string>> topics;
  std::optional<std::vector<std::string>> channels;
  std::optional<std::vector<std::string>> exclude_keywords;
  std::optional<std::vector<std::string>> states;
  std::optional<std::string> target_channel;
  std::optional<std::string> active_hours;
  std::optional<std::uint64_t> min_matches;
  std::optional<std::string> emit_topic;
  std::optional<std::vector<std::string>> urls;
  std::optional<std::uint64_t> web_every;
  std::optional<std::vector<std::string>> refs;
  std::optional<std::uint64_t> remote_every;
  std::optional<std::vector<std::string>> match_all;
  std::optional<std::string> regex;
  std::optional<std::uint64_t> debounce;
  std::optional<std::uint64_t> every;
  system::ExtraKeys extra;

  bool operator==(const BotWatch&) const = default;
};

// In the order every list shown to the user takes.
inline constexpr std::array<std::string_view, 17> WATCH_SOURCES = {
    "channels", "issues", "merges", "missions", "docs", "workflows", "runs", "mail", "crm",
    "calendar", "alerts", "events", "files", "probe", "web", "refs", "github"};
inline constexpr std::array<std::string_view, 17> WATCH_STATES = {
    "stalled", "blocked", "stuck", "conflict", "todo", "waiting", "doing", "review", "done",
    "open", "closed", "merged", "opened", "commented", "finished", "failed", "attention"};
inline constexpr std::size_t kWatchMaxUrls = 20;
inline constexpr std::size_t kWatchMaxRefs = 20;

// A checked watch, or none when the value asks for no watching; otherwise one sentence
// naming the key and showing a valid example. Keys it does not name are ignored.
[[nodiscard]] std::expected<std::optional<BotWatch>, std::string> parse_bot_watch(const Json& value);
// A watch as stored inside a bot: each named key read by its kind only (the checks ran
// when it was saved), every other key (such as "probe_by") kept in `extra` in order.
// A named key of the wrong kind refuses the whole record.
[[nodiscard]] std::expected<BotWatch, std::string> read_stored_watch(const Json& value);
// The bot's stored watch as a record; none when it has none or it no longer checks.
std::optional<BotWatch> bot_watch_of(const Bot& bot);
// The stored form: named keys in declaration order (only those present, `sources` only
// when not empty), then `extra`.
Json bot_watch_json(const BotWatch& watch);
[[nodiscard]] std::expected<std::string, std::string> serialize_bot_watch(const BotWatch& watch);

// One git branch name to keep, or why it is refused.
[[nodiscard]] std::expected<std::string, std::string> check_ref_name(std::string_view text);
// "HH:MM-HH:MM" as (start minute, end minute), distinct; an end before the start runs past midnight.
std::optional<std::pair<int, int>> parse_active_hours(std::string_view text);
std::string format_active_hours(int start_minute, int end_minute);
// One event topic word: 1 to 64 letters, digits, ".", "_", "-", ":" or "/" once trimmed.
bool is_plain_token(std::string_view text);

// The effective sources: those the watch names, in the fixed order, or the five a watch
// that names none of them reads.
std::vector<std::string> known_hub_areas(const BotWatch& watch);
// The effective sources of a stored watch value (a value that does not check counts as
// naming none).
std::vector<std::string> watch_sources(const std::optional<Json>& stored);

}  // namespace bm::bot
