#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace bm::agent {

// Reset times named in usage-limit messages, read in the machine's local time zone.
// All times are Unix seconds; `minute` is the start of the current minute.

struct LocalDate {
  std::int64_t year = 0;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;
};

// The general entry: a time later than now, or the start of the next minute for a time
// within the current one; nothing when the message names no time or one already past.
std::optional<double> limit_reset_time(std::string_view engine, std::string_view text, double now);
// Codex's "try again at Sep 27th, 2025 3:04 PM" or "try again at 3:04 PM".
std::optional<std::int64_t> codex_retry_time(std::string_view text, std::int64_t minute);
// "resets in 2h 30m" (or "reset in ..."), in seconds; always positive when present.
std::optional<double> reset_duration(std::string_view text);
// The next local hour:minute at or after the minute.
std::optional<std::int64_t> next_local_time(unsigned hour, unsigned minute, std::int64_t current_minute);
std::optional<std::int64_t> local_timestamp(LocalDate date, std::int64_t seconds_of_day);
// Up to `max` leading ASCII digits; the cursor moves past them.
std::optional<std::uint64_t> read_digits(std::string_view& cursor, std::size_t max);

}  // namespace bm::agent
