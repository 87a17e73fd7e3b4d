#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::system {

// A compiled time zone as read from a TZif file: what the local offset is from each
// transition on, and before the first one.
struct LocalZone {
  std::vector<std::pair<std::int64_t, std::int32_t>> transitions;  // (Unix time, offset), file order
  std::int32_t initial_offset = 0;
};

// The current instant in UTC and the local offset in effect then.
struct LocalDateTime {
  std::chrono::system_clock::time_point utc;
  std::int32_t offset = 0;  // seconds east of UTC
};

// Seconds to add to UTC for local time at Unix time `t`; always within ±86,399.
// Reads /etc/localtime once per process; asks the C library when TZ is set or the
// zone file cannot answer.
std::int32_t local_utc_offset(std::int64_t t);
LocalDateTime local_time_now();

// Parses TZif bytes (version 1, or version 2+ through the second header); nothing
// when the bytes are not a usable zone.
std::optional<LocalZone> parse_tzif(std::string_view bytes);
// The offset the zone gives for `t`, or nothing when the C library must be asked
// (within 365 days after the last transition, where the file's footer rule applies).
std::optional<std::int32_t> zone_offset(const LocalZone& zone, std::int64_t t);

// Milliseconds since the Unix epoch, by the system clock.
std::int64_t unix_time_ms();

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// "YYYY-MM-DDTHH:MM:SSZ" of Unix time `seconds`; the epoch for a time outside years 0 to 9999.
std::string rfc3339_utc(std::int64_t seconds);

// "YYYY-MM-DD HH:MM:SS" of Unix time `t` shifted by `offset` seconds.
std::string format_local_time(std::int64_t t, std::int32_t offset);

}  // namespace bm::system
