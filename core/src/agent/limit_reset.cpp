/*
 * Turns the reset wording of usage-limit messages into Unix seconds. limit_reset_time looks first
 * for a "resets" clock time, then, for codex, for a "try again at" time, and last for a duration.
 * The parsers share one style: they eat a string_view from the front and return no value on a
 * mismatch, so the caller can try another place or form. Clock times pass through the local UTC
 * offset and are judged against the start of the current minute, because the messages carry no
 * seconds.
 */
#include "agent/limit_reset.h"

#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>

#include "system/text_scan.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::agent {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// Days since 1970-01-01 of a proleptic Gregorian date.
LocalDate civil_from_days(std::int64_t z) {
  // Converts a day count since 1970-01-01 into a date. The shift moves day zero to 0000-03-01,
  // which puts the leap day at the end of a counted year. For z = 0: era 4, day 135080 of the era,
  // year 369 of it, day 306 of that year, which comes out as 1 January 1970.
  z += 719468;
  // Integer division cuts toward zero, so negative counts are lowered first to land in the era
  // before.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to a March-based year that began one calendar year earlier, hence
  // the added one.
  return {y + (m <= 2), m, d};
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Filters dates the parsers accept by shape alone, such as day 0 or 29 February 2025, before they
// become a day number.
bool date_exists(std::int64_t y, unsigned m, unsigned d) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  unsigned last = kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  return d <= last;
}

LocalDate local_date_of(std::int64_t minute) {
  std::int64_t local = minute + system::local_utc_offset(minute);
  // Rounds down for negative values as well: one second before 1970 gives day -1, not day 0.
  std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  return civil_from_days(days);
}

// Only three letters are compared and nothing is consumed, so the caller must step over the name.
// Case is ignored for Codex text, which arrives as written; the "resets" text is already
// lower-cased.
std::optional<unsigned> month_at(std::string_view text, bool ignore_case) {
  if (text.size() < 3) return std::nullopt;
  std::string three(text.substr(0, 3));
  if (ignore_case) three = system::to_lower_ascii(three);
  for (unsigned i = 0; i < kMonths.size(); ++i)
    if (three == kMonths[i]) return i + 1;
  return std::nullopt;
}

// The cursor moves only on a match. Optional parts rely on this: their callers ignore the result
// and carry on from the same place.
bool take(std::string_view& cursor, std::string_view word) {
  if (!cursor.starts_with(word)) return false;
  cursor.remove_prefix(word.size());
  return true;
}

// The time of a "resets" phrase: "5pm", "5:30 pm". Gives the 24-hour clock.
std::optional<std::pair<unsigned, unsigned>> resets_clock(std::string_view& r) {
  auto hour = read_digits(r, 2);
  if (!hour || r.empty()) return std::nullopt;
  std::uint64_t minutes = 0;
  if (r.front() == ':') {
    r.remove_prefix(1);
    if (r.size() < 3 || !std::isdigit(static_cast<unsigned char>(r[0])) ||
        !std::isdigit(static_cast<unsigned char>(r[1])))
      return std::nullopt;
    // Minutes are not range-checked here, so "5:75pm" gets through; next_local_time and
    // resolve_resets reject it later.
    minutes = static_cast<std::uint64_t>((r[0] - '0') * 10 + (r[1] - '0'));
    r.remove_prefix(2);
  }
  take(r, " ");
  bool pm = take(r, "pm");
  if (!pm && !take(r, "am")) return std::nullopt;
  if (*hour < 1 || *hour > 12) return std::nullopt;
  // The remainder turns 12 into 0 before the afternoon is added: 12am gives 0, 12pm gives 12 and
  // 5pm gives 17.
  return std::pair<unsigned, unsigned>{static_cast<unsigned>(*hour % 12 + (pm ? 12 : 0)),
                                       static_cast<unsigned>(minutes)};
}

struct ResetsPhrase {
  std::optional<std::pair<unsigned, unsigned>> date;  // month, day
  unsigned hour = 0;
  unsigned minute = 0;
};

std::optional<ResetsPhrase> read_resets_phrase(std::string_view r) {
  ResetsPhrase phrase;
  // The date is optional, but once a month is recognised the day and " at " must follow. "oct 3,
  // at 5:30pm" gives month 10, day 3, 17:30; "5pm" goes straight to the clock.
  if (auto month = month_at(r, false)) {
    r.remove_prefix(3);
    while (!r.empty() && r.front() >= 'a' && r.front() <= 'z') r.remove_prefix(1);
    if (!take(r, " ")) return std::nullopt;
    auto day = read_digits(r, 2);
    if (!day) return std::nullopt;
    take(r, ",");
    if (!take(r, " at ")) return std::nullopt;
    phrase.date = std::pair<unsigned, unsigned>{*month, static_cast<unsigned>(*day)};
  }
  auto clock = resets_clock(r);
  if (!clock) return std::nullopt;
  phrase.hour = clock->first;
  phrase.minute = clock->second;
  return phrase;
}

std::optional<double> resolve_resets(const ResetsPhrase& phrase, std::int64_t minute) {
  if (!phrase.date) {
    auto t = next_local_time(phrase.hour, phrase.minute, minute);
    if (!t) return std::nullopt;
    return static_cast<double>(*t);
  }
  auto [month, day] = *phrase.date;
  std::int64_t year = local_date_of(minute).year;
  if (!date_exists(year, month, day) || phrase.minute >= 60) return std::nullopt;
  std::int64_t seconds = phrase.hour * 3600 + phrase.minute * 60;
  auto t = local_timestamp({year, month, day}, seconds);
  if (!t) return std::nullopt;
  // The message has no year, so this year is assumed unless that lies more than 180 days back.
  // "jan 2" read on 20 December is about 352 days past and becomes next January; a date from last
  // week stays in the past.
  if (minute - *t < 15552001) return static_cast<double>(*t);
  // The date is checked again because 29 February can exist this year and not the next.
  if (!date_exists(year + 1, month, day)) return std::nullopt;
  auto later = local_timestamp({year + 1, month, day}, seconds);
  if (!later) return std::nullopt;
  return static_cast<double>(*later);
}

// Adds up number and unit pairs after the first marker, skipping spaces. "2h 30m" gives 7200 +
// 1800 = 9000. "30 minutes" gives 1800: the "m" closes the number and the "i" ends the scan.
std::optional<double> duration_after(std::string_view lower, std::string_view marker) {
  auto at = lower.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  double total = 0;
  double buffer = 0;
  bool digits = false;
  for (char c : lower.substr(at + marker.size())) {
    if (c >= '0' && c <= '9') {
      buffer = buffer * 10 + (c - '0');
      digits = true;
    } else if (c == ' ') {
      continue;
    } else if (c == 'h' || c == 'm' || c == 's') {
      if (!digits) break;
      total += buffer * (c == 'h' ? 3600 : c == 'm' ? 60 : 1);
      buffer = 0;
      digits = false;
    } else {
      break;
    }
  }
  // A zero total covers both "0m" and text with no readable duration, and neither gives a value.
  if (total > 0) return total;
  return std::nullopt;
}

}  // namespace

// Without a leading digit the cursor stays where it was. Digits beyond `max` are left for the next
// step: "2025" with a limit of 2 gives 20 and leaves "25".
std::optional<std::uint64_t> read_digits(std::string_view& cursor, std::size_t max) {
  std::size_t n = 0;
  std::uint64_t value = 0;
  while (n < max && n < cursor.size() && cursor[n] >= '0' && cursor[n] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(cursor[n] - '0');
    ++n;
  }
  if (n == 0) return std::nullopt;
  cursor.remove_prefix(n);
  return value;
}

std::optional<std::int64_t> local_timestamp(LocalDate date, std::int64_t seconds_of_day) {
  if (date.year < -1000000 || date.year > 1000000) return std::nullopt;
  // Treats the local time as if it were UTC, then corrects it. One hour ahead of UTC, 15:00 on day
  // zero is n = 54000 and ends as 50400. The second lookup uses the nearly right instant, since
  // close to a clock change the offset at `n` itself may be a different one.
  std::int64_t n = system::days_from_civil(date.year, date.month, date.day) * 86400 + seconds_of_day;
  std::int64_t o1 = system::local_utc_offset(n);
  std::int64_t o2 = system::local_utc_offset(n - o1);
  return n - o2;
}

std::optional<std::int64_t> next_local_time(unsigned hour, unsigned minute, std::int64_t current_minute) {
  if (hour >= 24 || minute >= 60) return std::nullopt;
  LocalDate today = local_date_of(current_minute);
  std::int64_t seconds = hour * 3600 + minute * 60;
  auto t = local_timestamp(today, seconds);
  if (!t) return std::nullopt;
  if (*t >= current_minute) return t;
  // Steps by a calendar day instead of adding 86400 seconds, so the clock time holds when the
  // clocks change overnight. Going through the day number also carries 31 January over to 1
  // February.
  std::int64_t days = system::days_from_civil(today.year, today.month, today.day);
  return local_timestamp(civil_from_days(days + 1), seconds);
}

// Lower-cases the text itself, so raw output may be passed. The second wording is also tried when
// the first is present but no duration follows it.
std::optional<double> reset_duration(std::string_view text) {
  std::string lower = system::to_lower(text);
  if (auto total = duration_after(lower, "resets in ")) return total;
  return duration_after(lower, "reset in ");
}

std::optional<std::int64_t> codex_retry_time(std::string_view text, std::int64_t minute) {
  constexpr std::string_view kMarker = "try again at ";
  // A place where the wording does not fit is skipped and the next one tried. Once the form fits,
  // that place decides, even if its date or minute does not exist and the answer is no value.
  for (auto at = text.find(kMarker); at != std::string_view::npos; at = text.find(kMarker, at + 1)) {
    std::string_view r = text.substr(at + kMarker.size());
    std::optional<LocalDate> date;
    if (!r.empty() && r.front() >= 'A' && r.front() <= 'Z') {
      if (auto month = month_at(r, true)) {
        r.remove_prefix(3);
        if (!take(r, " ")) continue;
        auto day = read_digits(r, 2);
        if (!day) continue;
        for (std::string_view suffix : {"st", "nd", "rd", "th"})
          if (take(r, suffix)) break;
        if (!take(r, ", ")) continue;
        auto year = read_digits(r, 4);
        if (!year || !take(r, " ")) continue;
        date = LocalDate{static_cast<std::int64_t>(*year), *month, static_cast<unsigned>(*day)};
      }
    }
    auto hour = read_digits(r, 2);
    if (!hour || !take(r, ":")) continue;
    auto minutes = read_digits(r, 2);
    if (!minutes || r.empty()) continue;
    take(r, " ");
    bool pm = take(r, "PM");
    if (!pm && !take(r, "AM")) continue;
    if (*hour > 12) continue;
    // 12 AM becomes 0 and 12 PM becomes 12. "Sep 27th, 2025 3:04 PM" gives hour 15 and 15 * 3600 +
    // 4 * 60 = 54240 seconds into that day.
    unsigned hour24 = static_cast<unsigned>(*hour == 12 ? 0 : *hour) + (pm ? 12 : 0);
    // A bare clock time means its next occurrence, so it is not before `minute`. A dated one can
    // be long past, which callers have to check.
    if (!date) return next_local_time(hour24, static_cast<unsigned>(*minutes), minute);
    if (!date_exists(date->year, date->month, date->day) || *minutes >= 60) return std::nullopt;
    return local_timestamp(*date, hour24 * 3600 + static_cast<std::int64_t>(*minutes) * 60);
  }
  return std::nullopt;
}

std::optional<double> limit_reset_time(std::string_view engine, std::string_view text, double now) {
  const std::int64_t minute = static_cast<std::int64_t>(std::floor(now / 60)) * 60;
  const std::string lower = system::to_lower(text);
  constexpr std::string_view kMarker = "resets ";
  std::optional<double> named;
  bool decided = false;
  for (auto at = lower.find(kMarker); at != std::string::npos; at = lower.find(kMarker, at + 1)) {
    // Skips matches inside a longer word, such as "presets ".
    if (auto before = system::code_point_before(lower, at); before && system::is_word_code_point(*before)) continue;
    auto phrase = read_resets_phrase(std::string_view(lower).substr(at + kMarker.size()));
    // "resets in 2h" ends up here, since "in" is neither a month nor a clock time; reset_duration
    // picks it up below.
    if (!phrase) continue;
    decided = true;
    named = resolve_resets(*phrase, minute);
    break;
  }
  std::optional<double> w = decided ? named : std::nullopt;
  if (!w) {
    // The clock phrase was searched in the whole text, but these weaker forms count only within
    // the last 600 code points. They also serve when a phrase was found that names an impossible
    // time.
    std::string_view tail = system::tail_code_points(text, 600);
    if (engine == "codex")
      if (auto t = codex_retry_time(tail, minute)) w = static_cast<double>(*t);
    if (!w) {
      auto duration = reset_duration(tail);
      if (!duration) return std::nullopt;
      w = now + *duration;
    }
  }
  if (*w > now) return w;
  // With now = 1000 the minute starts at 960: a named time of 960 gives 1020, while 959 is past
  // and gives nothing.
  if (*w >= static_cast<double>(minute)) return static_cast<double>(minute + 60);
  return std::nullopt;
}

}  // namespace bm::agent
