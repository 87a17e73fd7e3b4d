/*
 * Makes every kind of edit to stored events: adding, removing, skipping, moving, changing,
 * splitting a series, and undoing these. Each public function hands change_calendar a callback
 * that edits the store under the file lock and passes its results out through captured locals,
 * which hold good only if the call succeeded; a second callback logs the edit once it is saved.
 * One time of a series is changed by adding it to the series' skips and storing a separate event
 * for it. Mentions are routed last, after the save.
 */
#include "calendar/event_changes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>

#include "calendar/event_times.h"
#include "calendar/record_id.h"
#include "hub/app_events.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::calendar {
namespace fs = std::filesystem;
namespace {

// In seconds. Times are doubles, so a stored skip is matched within a tolerance, not by equality.
constexpr double kSkipMatch = 1.0;
// In seconds. Splitting uses it to place the cut just before or just after a time, so that the
// time itself falls on a definite side.
constexpr double kMatch = 0.5;

// An empty `by` stands for the user. This wording is for log lines; route_event_mentions picks its
// own sender name.
std::string by_label(std::string_view by) { return by.empty() ? std::string("the user") : std::string(by); }

std::string no_event(std::string_view id) { return fmt::format("There is no event \"{}\".", id); }
std::string not_a_time() { return "That time is not one of the event's times."; }

// The pointer leads into store.events, so an append or erase there can make it invalid. Callers
// finish with it before they change the list.
Event* find_in(CalendarStore& store, std::string_view id) {
  for (auto& event : store.events)
    if (event.id == id) return &event;
  return nullptr;
}

// Plain pointer arithmetic: `event` must come from find_in on this same store, with no append or
// erase in between.
std::size_t index_of(const CalendarStore& store, const Event* event) {
  return static_cast<std::size_t>(event - store.events.data());
}

void log_calendar(const std::string& line) { system::log_line("calendar", line); }

// A bounded series with no time left has run out.
bool ran_out(const Event& series) {
  // is_bounded has to be asked first: the expansion runs to infinity, which ends only for a series
  // that has an end of its own.
  return is_bounded(series) && expand_occurrences(series, std::numeric_limits<double>::infinity()).empty();
}

// Drops every skip within 1 s of `at`; whether one went. No skip left: no list at all.
bool drop_skips_near(Event& event, double at) {
  if (!event.skipped) return false;
  auto before = event.skipped->size();
  // Both sides count and the limit is included: a skip at 100 goes for `at` 101 and stays for
  // 101.5.
  std::erase_if(*event.skipped, [&](double s) { return std::fabs(s - at) <= kSkipMatch; });
  bool dropped = event.skipped->size() != before;
  if (event.skipped->empty()) event.skipped.reset();
  return dropped;
}

// The series at `index` loses the time `at`, and the new event joins the store; a bounded
// series left without a time goes. Whether it went.
std::expected<bool, std::string> detach_event_time(CalendarStore& store, std::size_t index, Event made, double at) {
  // The reference dies with the erase or append below, so the skip and the new `updated` are set
  // before either.
  Event& series = store.events[index];
  if (!series.skipped) series.skipped.emplace();
  series.skipped->push_back(at);
  series.updated = calendar_now();
  if (ran_out(series)) {
    store.events.erase(store.events.begin() + static_cast<std::ptrdiff_t>(index));
    // Added without the limit check: one event went and one comes, so the count stays the same and
    // a full calendar can still take this change.
    store.events.push_back(std::move(made));
    return true;
  }
  // This can fail on a full calendar with the skip already added. Callers must return that error,
  // so that change_calendar drops the half-made change.
  if (auto appended = append_calendar_event(store, std::move(made)); !appended) return std::unexpected(appended.error());
  return false;
}

// Hands an "@" title or note to the bots when it is new; invites' events never do.
void route_event_mentions(const fs::path& folder, const Event& event, const std::optional<std::pair<std::string, std::string>>& previous,
                          std::string_view author) {
  if (event.uid) return;
  std::string_view title = system::trim(event.title);
  std::string_view note = system::trim(event.note);
  std::string text;
  // At most one text is sent, and the title goes first. If the title is unchanged, a new "@" note
  // still gets its turn; without `previous`, as for an added event, both count as new.
  if (title.starts_with('@') && (!previous || previous->first != event.title))
    text = std::string(title);
  else if (note.starts_with('@') && (!previous || previous->second != event.note))
    text = std::string(note);
  if (text.empty()) return;
  std::string sender = author.empty() ? std::string(system::ui_is_korean() ? "나" : "Me") : std::string(author);
  hub::route_mentions(folder, {}, sender, text, fmt::format("cal:{}", event.id));
}

void apply_edit(Event& event, const EventEdit& edit) {
  event.title = edit.title;
  // An edit without a note keeps the present one, whereas the title and both times are always
  // replaced.
  if (edit.note) event.note = *edit.note;
  event.start = calendar_from_ms(edit.start_ms);
  event.end = calendar_from_ms(edit.end_ms);
}

// The local date's day number, to see how many days a start moved.
std::int64_t local_day_number(double t) {
  // floor matters before 1970: a sum of -0.5 belongs to second -1, while the cast alone would give
  // 0.
  std::time_t whole = static_cast<std::time_t>(std::floor(t + kUnixAt2001));
  std::tm parts{};
  ::localtime_r(&whole, &parts);
  // tm counts years from 1900 and months from 0. Working from the local date makes a day of 23 or
  // 25 hours count as one day.
  return system::days_from_civil(parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                                 static_cast<unsigned>(parts.tm_mday));
}

}  // namespace

std::expected<Event, std::string> add_calendar_event(const fs::path& folder, std::string_view title,
                                                     std::int64_t start_ms, std::optional<std::int64_t> end_ms,
                                                     bool all_day, std::string_view note, std::string_view author,
                                                     std::optional<std::int64_t> remind,
                                                     std::optional<std::string> uid) {
  Event event;
  event.id = new_record_id();
  event.title = std::string(title);
  event.start = calendar_from_ms(start_ms);
  // Without an end the event ends when it starts, so its length is 0.
  event.end = calendar_from_ms(end_ms.value_or(start_ms));
  event.all_day = all_day;
  event.note = std::string(note);
  event.author = std::string(author);
  event.updated = calendar_now();
  event.remind = remind;
  event.uid = std::move(uid);
  // Checked before change_calendar, so a refused title neither takes the lock nor reads the file.
  if (auto valid = validate_event_title(event); !valid) return std::unexpected(valid.error());
  auto changed = change_calendar(folder, [&](CalendarStore& store) { return append_calendar_event(store, event); },
                                 [&] {
                                   log_calendar(fmt::format("event added by {}{}: {}, {} chars", by_label(author),
                                                            event.uid ? " from an invite UID" : "",
                                                            all_day ? "all day" : "timed",
                                                            system::utf8_char_count(event.title)));
                                 });
  if (!changed) return std::unexpected(changed.error());
  // Reached only after a successful save, so the bots are not told of an event that was not
  // stored.
  route_event_mentions(folder, event, std::nullopt, author);
  return event;
}

std::expected<Event, std::string> remove_calendar_event(const fs::path& folder, std::string_view id,
                                                        std::string_view by) {
  Event removed;
  auto changed = change_calendar(
      folder,
      [&](CalendarStore& store) -> std::expected<void, std::string> {
        Event* event = find_in(store, id);
        if (!event) return std::unexpected(no_event(id));
        // Copied before the erase, which destroys the stored one; the log line and the caller both
        // need it afterwards.
        removed = *event;
        store.events.erase(store.events.begin() + static_cast<std::ptrdiff_t>(index_of(store, event)));
        return {};
      },
      [&] {
        log_calendar(fmt::format("event {} removed by {}{}", short_id(id), by_label(by),
                                 removed.repeats ? " (repeating)" : ""));
      });
  if (!changed) return std::unexpected(changed.error());
  return removed;
}

std::expected<std::optional<Event>, std::string> skip_event_time(const fs::path& folder, std::string_view id,
                                                                 std::int64_t at_ms, std::string_view by) {
  // Set only when the skip took the last time and the event went with it. It holds the event as it
  // was before the skip, the form unskip_event_time expects in `removed`.
  std::optional<Event> gone;
  double time = 0;
  auto changed = change_calendar(
      folder,
      [&](CalendarStore& store) -> std::expected<void, std::string> {
        Event* event = find_in(store, id);
        if (!event) return std::unexpected(no_event(id));
        // The time is_event_time gives back is the one stored as a skip, not the caller's own
        // value.
        auto at = is_event_time(*event, calendar_from_ms(at_ms));
        if (!at) return std::unexpected(not_a_time());
        time = *at;
        Event before = *event;
        if (!event->skipped) event->skipped.emplace();
        event->skipped->push_back(*at);
        event->updated = calendar_now();
        if (ran_out(*event)) {
          store.events.erase(store.events.begin() + static_cast<std::ptrdiff_t>(index_of(store, event)));
          gone = std::move(before);
        }
        return {};
      },
      [&] {
        log_calendar(fmt::format("event {} time at {} skipped by {}{}", short_id(id), time, by_label(by),
                                 gone ? ", its last time left, so the event was removed" : ""));
      });
  if (!changed) return std::unexpected(changed.error());
  return gone;
}

std::expected<void, std::string> unskip_event_time(const fs::path& folder, std::string_view id, std::int64_t at_ms,
                                                   const std::optional<Event>& removed, std::string_view by) {
  const double at = calendar_from_ms(at_ms);
  std::string note;
  return change_calendar(
      folder,
      [&](CalendarStore& store) -> std::expected<void, std::string> {
        // While the event is still stored, `removed` is ignored and just the skip is taken out.
        // Finding no skip is a success too, and the log line says so.
        if (Event* event = find_in(store, id)) {
          if (drop_skips_near(*event, at)) {
            event->updated = calendar_now();
            note = "put back";
          } else {
            note = "was not skipped, nothing put back";
          }
          return {};
        }
        // The event is gone, so it can come back only from the caller's copy, and only if that
        // copy has the id asked for.
        if (!removed || removed->id != id) return std::unexpected(no_event(id));
        note = "put back with the event its skip removed";
        return append_calendar_event(store, *removed);
      },
      [&] { log_calendar(fmt::format("event {} time at {} {} by {}", short_id(id), at, note, by_label(by))); });
}

std::expected<EventChanged, std::string> move_calendar_event(const fs::path& folder, std::string_view id,
                                                             std::int64_t at_ms, std::int64_t days, bool one_time,
                                                             std::string_view by) {
  std::optional<EventChanged> result;
  std::string how;
  auto changed = change_calendar(
      folder,
      [&](CalendarStore& store) -> std::expected<void, std::string> {
        Event* event = find_in(store, id);
        if (!event) return std::unexpected(no_event(id));
        Event before = *event;
        // Answers before the time is checked, so any at_ms passes when days is 0; before and after
        // are the same event.
        if (days == 0) {
          result = EventChanged{before, before};
          how = "whole";
          return {};
        }
        // An event that does not repeat is always moved whole, even with one_time set, and at_ms
        // plays no part in this branch.
        if (!event->repeats || !one_time) {
          Event moved = *event;
          moved.start = shift_days_local(days, moved.start);
          moved.end = shift_days_local(days, moved.end);
          moved.updated = calendar_now();
          if (auto valid = validate_event_title(moved); !valid) return std::unexpected(valid.error());
          *event = moved;
          result = EventChanged{std::move(moved), std::move(before)};
          how = "whole";
          return {};
        }
        auto at = is_event_time(*event, calendar_from_ms(at_ms));
        if (!at) return std::unexpected(not_a_time());
        // An end before the start counts as no length: start 1000 and end 900 give 0, not -100.
        const double length = std::max(0.0, event->end - event->start);
        Event made = occurrence_event(*event, shift_days_local(days, *at), shift_days_local(days, *at + length));
        if (auto valid = validate_event_title(made); !valid) return std::unexpected(valid.error());
        // `made` is passed by copy because it is still needed for the log and the result. From
        // here on `event` must not be used, since the store's list has changed.
        auto went = detach_event_time(store, index_of(store, event), made, *at);
        if (!went) return std::unexpected(went.error());
        how = fmt::format("one time of a repeating event, as {}{}", short_id(made.id),
                          *went ? "; its last time left, so the repeating event was removed" : "");
        result = EventChanged{std::move(made), std::move(before)};
        return {};
      },
      [&] { log_calendar(fmt::format("event {} moved {} days by {} ({})", short_id(id), days, by_label(by), how)); });
  if (!changed) return std::unexpected(changed.error());
  // Every path that succeeds in the callback sets `result`, so after the check above it holds a
  // value.
  return std::move(*result);
}

std::expected<EventChanged, std::string> change_calendar_event(const fs::path& folder, std::string_view id,
                                                               std::int64_t at_ms, const EventEdit& edit,
                                                               std::string_view by) {
  // An early answer for an unknown id, without the lock. The id is looked up again under the lock,
  // because the event may have gone in between.
  auto looked_up = find_calendar_event(folder, id);
  if (!looked_up) return std::unexpected(no_event(id));
  std::optional<EventChanged> result;
  std::string line;
  auto changed = change_calendar(
      folder,
      [&](CalendarStore& store) -> std::expected<void, std::string> {
        Event* event = find_in(store, id);
        if (!event) return std::unexpected(no_event(id));
        // An event without a repeat rule is edited in place and at_ms is not looked at. For a
        // series, the edit touches one time, which becomes an event of its own.
        if (!event->repeats) {
          Event edited = *event;
          apply_edit(edited, edit);
          edited.updated = calendar_now();
          if (auto valid = validate_event_title(edited); !valid) return std::unexpected(valid.error());
          *event = edited;
          result = EventChanged{std::move(edited), *looked_up};
          line = fmt::format("event {} updated by {}", short_id(id), by_label(by));
          return {};
        }
        auto at = is_event_time(*event, calendar_from_ms(at_ms));
        if (!at) return std::unexpected(not_a_time());
        Event before = *event;
        // The edit replaces the title and both times afterwards, so the occurrence matters for the
        // rest, such as the note when the edit gives none.
        Event made = occurrence_event(*event, *at, *at + std::max(0.0, event->end - event->start));
        apply_edit(made, edit);
        if (auto valid = validate_event_title(made); !valid) return std::unexpected(valid.error());
        auto went = detach_event_time(store, index_of(store, event), made, *at);
        if (!went) return std::unexpected(went.error());
        line = fmt::format("event {} time at {} taken out as {} by {}{}", short_id(id), *at, short_id(made.id),
                           by_label(by), *went ? ", its last time left, so the repeating event was removed" : "");
        result = EventChanged{std::move(made), std::move(before)};
        return {};
      },
      [&] { log_calendar(line); });
  if (!changed) return std::unexpected(changed.error());
  // Compared with the event or series as it was, so a time taken out with an unchanged "@" title
  // does not call the bots again.
  route_event_mentions(folder, result->now, std::pair{result->before.title, result->before.note}, by);
  return std::move(*result);
}

std::expected<EventChanged, std::string> change_event_everywhere(const fs::path& folder, std::string_view id,
                                                                 std::string_view title, std::string_view note,
                                                                 std::string_view by) {
  auto looked_up = find_calendar_event(folder, id);
  if (!looked_up) return std::unexpected(no_event(id));
  std::optional<Event> now;
  auto changed = change_calendar(
      folder,
      [&](CalendarStore& store) -> std::expected<void, std::string> {
        Event* event = find_in(store, id);
        if (!event) return std::unexpected(no_event(id));
        // Title and note alone change; times, repeat rule and skips stay, so every time of a
        // series shows the new text.
        Event edited = *event;
        edited.title = std::string(title);
        edited.note = std::string(note);
        edited.updated = calendar_now();
        if (auto valid = validate_event_title(edited); !valid) return std::unexpected(valid.error());
        *event = edited;
        now = std::move(edited);
        return {};
      },
      [&] { log_calendar(fmt::format("event {} updated by {}", short_id(id), by_label(by))); });
  if (!changed) return std::unexpected(changed.error());
  // Must come before the return, which moves both events away.
  route_event_mentions(folder, *now, std::pair{looked_up->title, looked_up->note}, by);
  return EventChanged{std::move(*now), std::move(*looked_up)};
}

std::expected<EventSplit, std::string> split_repeating_event(const fs::path& folder, std::string_view id,
                                                             std::int64_t at_ms, std::string_view by,
                                                             const std::optional<EventEdit>& edit) {
  std::optional<EventSplit> result;
  auto changed = change_calendar(
      folder,
      [&](CalendarStore& store) -> std::expected<void, std::string> {
        Event* event = find_in(store, id);
        if (!event) return std::unexpected(no_event(id));
        auto found = is_event_time(*event, calendar_from_ms(at_ms));
        if (!found) return std::unexpected(not_a_time());
        const double at = *found;
        EventSplit split{*event, std::nullopt, at};
        // Without an edit the later times are simply dropped; with one they become a second series
        // that starts at the edited time. It is built before the old series is cut, because it
        // needs that series' own rule and skips.
        if (edit) {
          Event later = occurrence_event(*event, at, at + std::max(0.0, event->end - event->start));
          later.repeats = event->repeats;
          apply_edit(later, *edit);
          // Seconds from the old time to the edited start, negative when earlier. From 1000000 to
          // 1003600 it is 3600, and `until` and the later skips move by the same amount.
          const double shift = later.start - at;
          Repeat& rule = *later.repeats;
          if (rule.until) *rule.until += shift;
          // The times before the cut stay with the old series: with a count of 10 and 3 earlier
          // times the new one gets 7. The lower bound of 1 leaves it at least one time.
          if (rule.count) rule.count = std::max<std::int64_t>(1, *rule.count - times_before(*event, at));
          // Counted in local dates, not hours: moving a start from 23:00 to 01:00 the next day is
          // two hours but changes the weekday.
          const std::int64_t moved_days = local_day_number(later.start) - local_day_number(at);
          if (rule.weekdays && moved_days % 7 != 0) {
            // Shifted on a 0 to 6 scale and returned to 1 to 7: day 7 moved by 2 gives 2, and day
            // 1 moved by -1 gives 7. The added 7 is needed because % keeps the sign of a negative
            // number.
            for (auto& day : *rule.weekdays) day = ((day - 1 + moved_days) % 7 + 7) % 7 + 1;
            std::sort(rule.weekdays->begin(), rule.weekdays->end());
          }
          // Skips after the cut go with the new series, shifted like its times. A skip at the cut
          // itself is left out, or it could hide the new first time.
          if (event->skipped) {
            std::vector<double> kept;
            for (double s : *event->skipped)
              if (s > at + kMatch) kept.push_back(s + shift);
            if (!kept.empty()) later.skipped = std::move(kept);
          }
          if (auto valid = validate_event_title(later); !valid) return std::unexpected(valid.error());
          split.later = std::move(later);
        }
        std::vector<double> earlier;
        // Expands to half a second before the cut: for a cut at 500 the bound is 499.5, so the
        // time at 500 is not among the earlier ones.
        for (double t : expand_occurrences(*event, at - kMatch)) earlier.push_back(t);
        // A cut at the first time leaves the old series nothing, so the whole event goes.
        if (earlier.empty()) {
          store.events.erase(store.events.begin() + static_cast<std::ptrdiff_t>(index_of(store, event)));
        } else {
          // The last earlier time becomes the end of the rule: with times at 100, 200 and 300, a
          // cut at 300 sets `until` to 200.
          event->repeats->until = earlier.back();
          if (event->skipped) {
            std::erase_if(*event->skipped, [&](double s) { return !(s < at - kMatch); });
            if (event->skipped->empty()) event->skipped.reset();
          }
          event->updated = calendar_now();
        }
        // Appended last, when `event` is no longer needed, since growing the list may move its
        // elements. If the calendar is full the cut is dropped as well, because nothing has been
        // written.
        if (split.later)
          if (auto appended = append_calendar_event(store, *split.later); !appended) return appended;
        result = std::move(split);
        return {};
      },
      [&] {
        log_calendar(fmt::format("event {} cut from {} by {}{}", short_id(id), result->at, by_label(by),
                                 result->later ? fmt::format(", later times now event {}", short_id(result->later->id))
                                               : std::string(", later times removed")));
      });
  if (!changed) return std::unexpected(changed.error());
  return std::move(*result);
}

std::expected<void, std::string> put_back_calendar_event(const fs::path& folder, const Event& event,
                                                         const std::optional<std::string>& made, std::string_view by) {
  std::string tail;
  return change_calendar(
      folder,
      [&](CalendarStore& store) -> std::expected<void, std::string> {
        // When `made` is the event's own id there is no second event to remove, and the stored one
        // must stay to be overwritten. Removal comes before find_in, whose pointer the erase would
        // spoil.
        if (made && *made != event.id) {
          auto removed = std::erase_if(store.events, [&](const Event& e) { return e.id == *made; });
          tail = fmt::format(", event {} made of its later times {}", short_id(*made),
                             removed > 0 ? "removed" : "was already gone");
        }
        // An event still stored is overwritten where it stands; a missing one is added at the end
        // and can be refused by the limit.
        if (Event* stored = find_in(store, event.id)) {
          *stored = event;
          return {};
        }
        return append_calendar_event(store, event);
      },
      [&] { log_calendar(fmt::format("event {} put back as it was by {}{}", short_id(event.id), by_label(by), tail)); });
}

std::expected<void, std::string> put_back_detached_time(const fs::path& folder, std::string_view id,
                                                        std::int64_t at_ms, std::string_view made, const Event& before,
                                                        std::string_view by) {
  const double at = calendar_from_ms(at_ms);
  std::string made_note;
  bool brought_back = false;
  return change_calendar(
      folder,
      [&](CalendarStore& store) -> std::expected<void, std::string> {
        // `made` equal to `id` names the series itself, which must not be erased. Otherwise the
        // detached event goes first, which also makes room in a full calendar for bringing the
        // series back.
        if (made != id) {
          auto removed = std::erase_if(store.events, [&](const Event& e) { return e.id == made; });
          made_note = fmt::format(", event {} made of it {}", short_id(made), removed > 0 ? "removed" : "was already gone");
        }
        // Only the skip is undone here, so other edits made to the series since then are kept;
        // `before` is not used.
        if (Event* series = find_in(store, id)) {
          drop_skips_near(*series, at);
          series->updated = calendar_now();
          return {};
        }
        // The series went when its last time was detached. It comes back from `before`, which has
        // to be a copy of that same series.
        if (before.id != id) return std::unexpected(no_event(id));
        brought_back = true;
        return append_calendar_event(store, before);
      },
      [&] {
        log_calendar(fmt::format("time at {} put back into repeating event {} by {}{}{}", at, short_id(id), by_label(by),
                                 made_note, brought_back ? ", the repeating event its move removed brought back" : ""));
      });
}

}  // namespace bm::calendar
