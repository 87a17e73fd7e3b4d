// Time texts of the Google Calendar exchange: RFC 3339 both ways, local dates, and the
// ICS date values and weekday lists that repeat rules carry.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::calendar {

// Calendar seconds as Unix milliseconds (rounded); the current time when out of range.
std::int64_t calendar_ms_or_now(double t);
// "YYYY-MM-DD" of the local day holding the instant.
std::string local_date_text(std::int64_t unix_ms);
// "2026-03-10T14:30:00+01:00" in local time; ".123" only when there are milliseconds.
std::string rfc3339_local(std::int64_t unix_ms);
// The same in UTC with the offset written "+00:00".
std::string rfc3339_utc_offset(std::int64_t unix_ms);
// An RFC 3339 date-time in whole Unix seconds (the fraction dropped).
std::optional<std::int64_t> parse_rfc3339(std::string_view text);
// Local midnight starting the "%Y-%m-%d" date, in calendar seconds.
std::optional<double> local_midnight_of_date(std::string_view text);

struct IcsTime {
  double at = 0;  // calendar seconds
  bool all_day = false;
};
// A DATE ("20260310", local midnight) or DATE-TIME ("20260310T143000" local wall clock,
// with "Z" UTC) value without parameters.
std::optional<IcsTime> read_ics_time(std::string_view value);
// A BYDAY list: the last two letters of each piece, SU = 1 … SA = 7; others dropped.
std::vector<std::int64_t> byday_numbers(std::string_view text);

}  // namespace bm::calendar
