// The one reader of RFC 3339 date-times: "YYYY-MM-DD", then 'T', 't' or a blank, then
// "HH:MM:SS", an optional fraction of one or more digits, and 'Z', 'z' or "+HH:MM" /
// "-HH:MM". The day must exist in the proleptic Gregorian calendar (no 2026-02-31);
// hours 00-23, minutes 00-59, seconds 00-60 (a leap second reads as the second after
// it), offsets up to 23:59 either way. The whole text must be the date-time: callers trim.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace bm::system {

// Unix time in whole milliseconds (digits below a millisecond dropped, the offset
// applied); nothing when the text is not an RFC 3339 date-time.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// The same in whole seconds, the fraction dropped (the second the instant falls in).
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

}  // namespace bm::system
