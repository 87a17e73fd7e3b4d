/*
 * Turns stored events into concrete start times, checks them before storage and shapes them into
 * items for the window. Times inside are seconds since 2001 held as doubles, times for the window
 * are whole milliseconds since 1970, and steps by date go through local date parts so that an
 * event keeps its wall-clock time across clock changes. How a rule repeats is decided in walk_rule
 * alone; listing, matching and counting times all rest on it, so they agree with each other.
 * Nothing is kept in memory between calls; the chosen view word lives in a file in the given
 * folder.
 */
#include "calendar/event_times.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calendar/record_id.h"
#include "system/atomic_file.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::calendar {
namespace {

constexpr std::size_t kMaxTitleChars = 200;
constexpr std::size_t kMaxNoteChars = 4000;
constexpr std::int64_t kMaxRemindMinutes = 40320;
// A rule is never walked past this many produced times: a daily rule over a century
// stays far below it, and a broken rule cannot spin.
constexpr std::int64_t kMaxProducedTimes = 200000;
// In seconds: two times at most this far apart count as the same one, since times are doubles and
// may have been rounded to milliseconds on the way.
constexpr double kMatch = 0.5;

std::tm local_parts(double t) {
  // Floor, not a plain cast, so that a time before 1970 also falls to the earlier second and
  // fraction() stays between 0 and 1.
  std::time_t whole = static_cast<std::time_t>(std::floor(t + kUnixAt2001));
  std::tm parts{};
  ::localtime_r(&whole, &parts);
  return parts;
}

// The calendar time of local date parts, the zone deciding daylight saving; the
// fraction of a second is added back by the callers that keep it.
double from_local_parts(std::tm parts) {
  // -1 makes mktime work out daylight saving for the new date; a flag copied from another date
  // could shift the result by an hour.
  parts.tm_isdst = -1;
  return static_cast<double>(std::mktime(&parts)) - kUnixAt2001;
}

double fraction(double t) { return (t + kUnixAt2001) - std::floor(t + kUnixAt2001); }

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int days_in_month(int year, int month0) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month0 == 1 && is_leap(year) ? 29 : kDays[month0];
}

// Calls `take` with every time the rule produces in order, skipped ones included,
// until it answers false, the bound is reached or the rule runs out.
template <typename Take>
void walk_rule(const Event& event, double bound, Take take) {
  if (!event.repeats) {
    if (event.start < bound) take(event.start);
    return;
  }
  const Repeat& rule = *event.repeats;
  const std::int64_t interval = std::max<std::int64_t>(rule.interval, 1);
  std::int64_t produced = 0;
  // Answers false when the walk must end.
  auto offer = [&](double at) {
    // The bound is exclusive while `until` is inclusive. `count` is tested against all produced
    // times, so a skipped one still uses up its place: a count of 3 with one skip shows 2 times.
    if (at >= bound) return false;
    if (rule.until && at > *rule.until + kMatch) return false;
    if (rule.count && produced >= *rule.count) return false;
    ++produced;
    return take(at);
  };
  const std::tm first = local_parts(event.start);
  const double frac = fraction(event.start);
  if (rule.freq == "DAILY" || (rule.freq == "WEEKLY" && (!rule.weekdays || rule.weekdays->empty()))) {
    const std::int64_t step = rule.freq == "DAILY" ? interval : 7 * interval;
    // Each step is taken from the start, not from the previous time, so a time moved by a clock
    // change on one day does not carry over to the next.
    for (std::int64_t k = 0; k < kMaxProducedTimes; ++k)
      if (!offer(shift_days_local(k * step, event.start))) return;
    return;
  }
  if (rule.freq == "WEEKLY") {
    std::vector<std::int64_t> days;
    for (auto d : *rule.weekdays)
      if (d >= 1 && d <= 7) days.push_back(d);
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    // Weekdays run from 1 for Sunday to 7 for Saturday, hence the 1 added to tm_wday, which starts
    // at 0.
    const std::int64_t own_day = first.tm_wday + 1;
    // The start itself is the first time, whatever its weekday.
    if (!offer(event.start)) return;
    for (std::int64_t week = 0; produced < kMaxProducedTimes; week += interval) {
      for (auto d : days) {
        double at = shift_days_local(week * 7 + (d - own_day), event.start);
        // In week 0 this drops listed days before the start and the start's own day, already
        // offered above. With a start on Wednesday (4) and days 2 and 6, the offsets are -2
        // (dropped) and 2, then 5 and 9 in the next week.
        if (at <= event.start + kMatch) continue;
        if (!offer(at)) return;
      }
      // Without a valid weekday nothing more is produced, so `produced` would stand still and the
      // loop would never end.
      if (days.empty()) return;
    }
    return;
  }
  // Monthly and yearly: the same day of the month; a month without that day is passed over.
  const bool monthly = rule.freq == "MONTHLY";
  for (std::int64_t k = 0; k < kMaxProducedTimes; ++k) {
    // Months are counted from January of the start's year: a November start (10) with k = 3 and
    // interval 1 gives 13, which is February of the next year. A `freq` that got this far and is
    // not MONTHLY steps by years.
    std::int64_t months = (monthly ? k * interval : k * interval * 12) + first.tm_mon;
    int year = first.tm_year + 1900 + static_cast<int>(months / 12);
    int month0 = static_cast<int>(months % 12);
    // Counting k from the start keeps the day: 31 January skips February and comes back on 31
    // March. The month passed over is not offered, so it uses up none of `count`.
    if (first.tm_mday > days_in_month(year, month0)) continue;
    std::tm parts = first;
    parts.tm_year = year - 1900;
    parts.tm_mon = month0;
    double at = from_local_parts(parts) + frac;
    if (!offer(at)) return;
  }
}

void set_if(Json& out, std::string_view key, const auto& value) {
  if (value) out[std::string(key)] = *value;
}

}  // namespace

double calendar_now() { return static_cast<double>(system::unix_time_ms()) / 1000.0 - kUnixAt2001; }

double calendar_from_ms(std::int64_t ms) { return static_cast<double>(ms) / 1000.0 - kUnixAt2001; }

// Rounded because most millisecond fractions are not exact in a double; cutting off could lose a
// millisecond on the way back.
std::int64_t calendar_to_ms(double t) { return static_cast<std::int64_t>(std::llround((t + kUnixAt2001) * 1000.0)); }

double local_midnight(double t) {
  std::tm parts = local_parts(t);
  parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
  return from_local_parts(parts);
}

double shift_days_local(std::int64_t days, double t) {
  // Returns the exact instant, because a trip through local parts could pick the other of two
  // equal wall-clock times when clocks go back.
  if (days == 0) return t;
  std::tm parts = local_parts(t);
  // mktime carries days outside the month over: 30 January plus 3 becomes day 33, which is 2
  // February. Negative shifts work the same way.
  parts.tm_mday += static_cast<int>(days);
  return from_local_parts(parts) + fraction(t);
}

// Changes the event as it goes, so the title may already be trimmed and the reminder clamped when
// an error comes back.
std::expected<void, std::string> validate_event_title(Event& event) {
  event.title = std::string(system::trim(event.title));
  if (event.title.empty()) return std::unexpected(std::string("The event needs a title."));
  if (system::utf8_char_count(event.title) > kMaxTitleChars)
    return std::unexpected(fmt::format("A title is at most {} characters.", kMaxTitleChars));
  if (system::utf8_char_count(event.note) > kMaxNoteChars)
    return std::unexpected(fmt::format("A note is at most {} characters.", kMaxNoteChars));
  if (event.remind) event.remind = std::clamp<std::int64_t>(*event.remind, -1, kMaxRemindMinutes);
  if (event.all_day) {
    double start = local_midnight(event.start);
    // The end is exclusive, and one second less keeps an end at midnight in the day before: 1 May
    // 00:00 to 2 May 00:00 stays as it is, so a second pass changes nothing.
    double end = shift_days_local(1, local_midnight(event.end - 1));
    // An empty or reversed span becomes one full day instead of an error.
    if (end <= start) end = shift_days_local(1, start);
    event.start = start;
    event.end = end;
  } else if (event.start > event.end) {
    return std::unexpected(std::string("The event ends before it starts."));
  }
  return {};
}

bool is_bounded(const Event& event) {
  return event.repeats && (event.repeats->until.has_value() || event.repeats->count.has_value());
}

std::vector<double> expand_occurrences(const Event& event, double bound) {
  std::vector<double> out;
  walk_rule(event, bound, [&](double at) {
    bool skipped = event.skipped && std::any_of(event.skipped->begin(), event.skipped->end(),
                                                [&](double s) { return std::fabs(s - at) <= kMatch; });
    if (!skipped) out.push_back(at);
    return true;
  });
  return out;
}

std::optional<double> is_event_time(const Event& event, double at) {
  if (!event.repeats) return std::nullopt;
  std::optional<double> found;
  // The bound is exclusive, so it is set one second past `at` to let a match up to half a second
  // later be produced. A skipped time is not found.
  for (double t : expand_occurrences(event, at + 1))
    if (std::fabs(t - at) <= kMatch) found = t;
  return found;
}

// Skips are included because `count` includes them too: with a count of 10 and 4 times before
// `at`, 6 are left from there on.
std::int64_t times_before(const Event& event, double at) {
  std::int64_t n = 0;
  walk_rule(event, at - kMatch, [&](double) {
    ++n;
    return true;
  });
  return n;
}

Event occurrence_event(const Event& event, double start, double end) {
  Event made;
  made.id = new_record_id();
  made.title = event.title;
  made.note = event.note;
  made.author = event.author;
  made.all_day = event.all_day;
  made.start = start;
  made.end = end;
  made.updated = calendar_now();
  if (const Json* mission = event.extra.find("mission")) made.extra.set("mission", *mission);
  return made;
}

Json calendar_item_json(const CalendarItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["title"] = item.title;
  out["start"] = item.start;
  out["end"] = item.end;
  out["allDay"] = item.all_day;
  out["note"] = item.note;
  out["author"] = item.author;
  out["repeats"] = item.repeats;
  set_if(out, "deal", item.deal);
  set_if(out, "issueProject", item.issue_project);
  set_if(out, "issueId", item.issue_id);
  if (item.is_due_issue) out["isDueIssue"] = true;
  set_if(out, "crm", item.crm);
  set_if(out, "missionGoal", item.mission_goal);
  set_if(out, "remind", item.remind);
  return out;
}

std::vector<CalendarItem> calendar_items_between(const std::vector<Event>& events, std::int64_t from_ms,
                                                 std::int64_t to_ms) {
  std::vector<CalendarItem> out;
  const double from = calendar_from_ms(from_ms);
  const double to = calendar_from_ms(to_ms);
  for (const Event& event : events) {
    // An end before the start is taken as zero length, so such an event is shown by its start
    // alone.
    const double length = std::max(0.0, event.end - event.start);
    CalendarItem base;
    base.id = event.id;
    base.title = event.title;
    base.all_day = event.all_day;
    base.note = event.note;
    base.author = event.author;
    base.repeats = event.repeats.has_value();
    // Types are checked before reading, so a key of another shape leaves its field unset and the
    // event is still listed.
    if (const Json* issue = event.extra.find("issue"); issue && issue->is_object()) {
      if (auto p = issue->find("project"); p != issue->end() && p->is_string()) base.issue_project = p->get<std::string>();
      if (auto i = issue->find("id"); i != issue->end()) base.issue_id = json_int64(&*i);
    }
    if (const Json* crm = event.extra.find("crm"); crm && crm->is_string()) base.crm = crm->get<std::string>();
    if (const Json* mission = event.extra.find("mission"); mission && mission->is_object())
      if (auto g = mission->find("goal"); g != mission->end() && g->is_string()) base.mission_goal = g->get<std::string>();
    base.remind = event.remind;
    // Expansion begins at the event's start however late the window lies, so the cost grows with
    // the age of the series.
    for (double at : expand_occurrences(event, to)) {
      // An event from 22:00 to 02:00 shows in a window that opens at midnight, while one ending
      // exactly at midnight does not.
      bool shown = length > 0 ? at + length > from : at >= from;
      if (!shown) continue;
      CalendarItem item = base;
      item.start = calendar_to_ms(at);
      item.end = calendar_to_ms(at + length);
      out.push_back(std::move(item));
    }
  }
  return out;
}

std::string read_calendar_view(const std::filesystem::path& folder) {
  // A file that can't be read gives the month view, the same as an unknown word; trimming lets a
  // trailing newline pass.
  auto text = system::posix::read_file(folder / "calendar-view");
  if (!text) return "month";
  std::string_view word = system::trim(*text);
  return word == "week" || word == "list" ? std::string(word) : "month";
}

void write_calendar_view(const std::filesystem::path& folder, std::string_view view) {
  // An unknown word is stored as "month", so the file gets only words the reader accepts. The
  // result of the write is dropped, and callers do not learn of a failure.
  std::string_view word = view == "week" || view == "list" ? view : "month";
  (void)system::write_file_atomic(folder / "calendar-view", word);
}

}  // namespace bm::calendar
