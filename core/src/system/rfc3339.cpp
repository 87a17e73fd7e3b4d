/*
 * Turns a date-time text into Unix time in one pass. The date and time sit at fixed positions and
 * are checked first; then `at` moves over the optional fraction and the zone, and must finish
 * exactly at the end of the text. The seconds reader builds on the milliseconds one.
 */
#include "system/rfc3339.h"

#include "system/time.h"

namespace bm::system {
namespace {

// `count` ASCII digits at `at`, or nothing.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

bool is_leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12 because it indexes the table; the parser tests that before calling.
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  // Twenty is the shortest form, 19 characters and a "Z", so the fixed positions read here and
  // text[19] all exist.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (text[at] == '.') {
    std::size_t from = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Later digits are passed over but not counted: ".1239" gives 123.
      if (at - from < 3) millis = millis * 10 + (text[at] - '0');
      ++at;
    }
    if (at == from) return std::nullopt;
    // Pads short fractions to milliseconds: ".5" gives 5, then 500.
    for (std::size_t shown = at - from; shown < 3; ++shown) millis *= 10;
  }
  if (at >= text.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    // The length is compared first, so text[at + 3] is read only when it exists.
    if (at + 6 != text.size() || text[at + 3] != ':') return std::nullopt;
    auto offset_hours = digits(text, at + 1, 2), offset_minutes = digits(text, at + 4, 2);
    if (!offset_hours || !offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    offset = (text[at] == '-' ? -1 : 1) * static_cast<std::int64_t>(*offset_hours * 3600 + *offset_minutes * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00:00+02:00 becomes 10:00:00Z. Second 60 simply runs
  // into the next minute.
  std::int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + std::int64_t{*hour} * 3600 +
                         std::int64_t{*minute} * 60 + *second - offset;
  return seconds * 1000 + millis;
}

// Worked through, -500 ms gives -(1499 / 1000) = -1, and -1000 ms gives -(1999 / 1000) = -1 too.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  auto ms = parse_rfc3339_ms(text);
  if (!ms) return std::nullopt;
  // Floor, so an instant before 1970 with a fraction stays in its own second.
  return *ms >= 0 ? *ms / 1000 : -((-*ms + 999) / 1000);
}

}  // namespace bm::system
