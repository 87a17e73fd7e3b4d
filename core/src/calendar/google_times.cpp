/*
 * Converts between calendar seconds, Unix milliseconds and the date texts of the Google exchange.
 * Writing replaces an instant outside the supported years with the current time, splits it into
 * whole seconds and milliseconds, and turns the seconds into a civil date. Reading checks the
 * shape, digits and date first, then uses the machine's time zone for local values and plain
 * arithmetic for UTC ones. Malformed text gives no value.
 */
#include "calendar/google_times.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

#include "calendar/event_times.h"
#include "system/rfc3339.h"
#include "system/shell_words.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::calendar {
namespace {

// Years 0001 to 9999 are what the texts can carry.
constexpr std::int64_t kMinUnixMs = -62135596800000;
constexpr std::int64_t kMaxUnixMs = 253402300799999;

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil civil_of(std::int64_t unix_seconds) {
  // Rounds down for instants before 1970 too: -1 gives day -1 and a rest of 86399, which is
  // 23:59:59 of the day before the epoch.
  std::int64_t days = unix_seconds >= 0 ? unix_seconds / 86400 : -((-unix_seconds + 86399) / 86400);
  std::int64_t rest = unix_seconds - days * 86400;
  // Days to civil date (proleptic Gregorian).
  std::int64_t z = days + 719468;
  // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
  // days. Day 0 becomes z = 719468, era 4 and day 135080 of that era.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months run from March = 0, and five of them from there span 153 days. Day 0 has doy 306, so mp
  // is 10, which gives day 1 and month 1.
  std::int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they add one: day 0 has y =
  // 1969 and comes out as 1970.
  return {y + (m <= 2), m, d, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
          static_cast<unsigned>(rest % 60)};
}

// Division rounding down, for a positive divisor. Plain division would turn -1 ms into second 0
// and a negative remainder; here it is second -1 and 999 ms.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

std::string rfc3339_with_offset(std::int64_t unix_ms, std::int32_t offset) {
  std::int64_t seconds = floor_div(unix_ms, 1000);
  std::int64_t millis = unix_ms - seconds * 1000;
  // Shifting by the offset makes civil_of yield the local wall clock; the same offset is written
  // at the end, so the text still names the original instant.
  Civil c = civil_of(seconds + offset);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (millis) out += fmt::format(".{:03}", millis);
  // The sign is written apart from the digits: -19800 gives a magnitude of 19800 and the text
  // "-05:30".
  std::int32_t magnitude = offset < 0 ? -offset : offset;
  out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return out;
}

// An instant out of range becomes the current time, not the nearest bound.
std::int64_t clamp_ms(std::int64_t ms) { return ms < kMinUnixMs || ms > kMaxUnixMs ? system::unix_time_ms() : ms; }

// Reads exactly `count` digits; a sign, a space or too short a text gives none. The callers ask
// for four at most, so the value cannot overflow.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

bool valid_date(unsigned year, unsigned month, unsigned day) {
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  // The table allows 29 days in February, and this rule takes the last one back in common years:
  // 1900-02-29 is refused, 2000-02-29 is accepted.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

// Local wall-clock parts as calendar seconds, the zone deciding daylight saving.
double local_wall_clock(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  std::tm parts{};
  parts.tm_year = static_cast<int>(year) - 1900;
  parts.tm_mon = static_cast<int>(month) - 1;
  parts.tm_mday = static_cast<int>(day);
  parts.tm_hour = static_cast<int>(hour);
  parts.tm_min = static_cast<int>(minute);
  parts.tm_sec = static_cast<int>(second);
  parts.tm_isdst = -1;
  return static_cast<double>(std::mktime(&parts)) - kUnixAt2001;
}

}  // namespace

std::int64_t calendar_ms_or_now(double t) {
  double ms = std::round((t + kUnixAt2001) * 1000.0);
  // The check must precede the cast, because converting NaN or too large a double to an integer is
  // undefined. NaN passes both comparisons, hence isfinite.
  if (!std::isfinite(ms) || ms < static_cast<double>(kMinUnixMs) || ms > static_cast<double>(kMaxUnixMs))
    return system::unix_time_ms();
  return static_cast<std::int64_t>(ms);
}

std::string local_date_text(std::int64_t unix_ms) {
  unix_ms = clamp_ms(unix_ms);
  std::int64_t seconds = floor_div(unix_ms, 1000);
  // The offset is looked up for this very instant, so a summer date uses the summer offset
  // whatever the season now.
  Civil c = civil_of(seconds + system::local_utc_offset(seconds));
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string rfc3339_local(std::int64_t unix_ms) {
  unix_ms = clamp_ms(unix_ms);
  return rfc3339_with_offset(unix_ms, system::local_utc_offset(floor_div(unix_ms, 1000)));
}

std::string rfc3339_utc_offset(std::int64_t unix_ms) { return rfc3339_with_offset(clamp_ms(unix_ms), 0); }

std::optional<std::int64_t> parse_rfc3339(std::string_view text) { return system::parse_rfc3339_seconds(text); }

std::optional<double> local_midnight_of_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  if (!year || !month || !day || !valid_date(*year, *month, *day)) return std::nullopt;
  return local_wall_clock(*year, *month, *day, 0, 0, 0);
}

std::optional<IcsTime> read_ics_time(std::string_view value) {
  value = system::trim(value);
  if (value.size() == 8 && value.find('T') == std::string_view::npos) {
    auto year = digits(value, 0, 4), month = digits(value, 4, 2), day = digits(value, 6, 2);
    if (!year || !month || !day || !valid_date(*year, *month, *day)) return std::nullopt;
    return IcsTime{local_wall_clock(*year, *month, *day, 0, 0, 0), true};
  }
  bool utc = value.ends_with('Z') || value.ends_with('z');
  // Without the "Z" both date-time forms have the same 15 characters, so one set of positions
  // serves them.
  if (utc) value.remove_suffix(1);
  if (value.size() != 15 || value[8] != 'T') return std::nullopt;
  auto year = digits(value, 0, 4), month = digits(value, 4, 2), day = digits(value, 6, 2);
  auto hour = digits(value, 9, 2), minute = digits(value, 11, 2), second = digits(value, 13, 2);
  // Second 60 is let through for leap seconds; both conversions below carry it into the next
  // minute.
  if (!year || !month || !day || !hour || !minute || !second || !valid_date(*year, *month, *day) || *hour > 23 ||
      *minute > 59 || *second > 60)
    return std::nullopt;
  if (utc) {
    // Computed without mktime, which would read the parts in the machine's time zone.
    std::int64_t unix = system::days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
    return IcsTime{static_cast<double>(unix) - kUnixAt2001, false};
  }
  return IcsTime{local_wall_clock(*year, *month, *day, *hour, *minute, *second), false};
}

std::vector<std::int64_t> byday_numbers(std::string_view text) {
  static constexpr std::string_view kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  std::vector<std::int64_t> out;
  for (std::string_view piece : system::split_at_any(text, ",")) {
    // An ordinal before the weekday is cut off: "MO,-1FR" gives 2 and 6. Order and repeats are
    // kept.
    std::string_view tail = piece.size() > 2 ? piece.substr(piece.size() - 2) : piece;
    // A tail that starts inside a multi-byte character is no weekday.
    if (!system::is_valid_utf8(tail)) continue;
    std::string upper(tail);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (std::size_t i = 0; i < 7; ++i)
      if (upper == kDays[i]) out.push_back(static_cast<std::int64_t>(i + 1));
  }
  return out;
}

}  // namespace bm::calendar
