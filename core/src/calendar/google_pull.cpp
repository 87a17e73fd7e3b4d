/*
 * Merges one Google calendar into the local calendar store. A sync flushes the outbox first, then
 * pulls: the pages are fetched into memory, and only then is the store locked, read, changed and
 * saved. Google items are matched to local events by link or UID, then deleted, replaced or added.
 * The new sync token is stored last, so a pull that fails earlier starts from the old token next
 * time.
 */
#include "calendar/google_pull.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calendar/event_times.h"
#include "calendar/file_lock.h"
#include "calendar/google_outbox.h"
#include "calendar/google_times.h"
#include "calendar/record_id.h"
#include "system/log.h"
#include "system/shell_words.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::calendar {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMaxGoogleEvents = 25000;
constexpr int kMaxRequests = 100;
constexpr std::size_t kMaxTitleChars = 200;
constexpr std::size_t kMaxNoteChars = 4000;
constexpr std::int64_t kMaxRemindMinutes = 40320;

void log_google(const std::string& line) { system::log_line("google-calendar", line); }

std::optional<std::string> nonempty_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// The first `max` characters of the trimmed text.
std::string first_chars(std::string_view text, std::size_t max) {
  text = system::trim(text);
  std::size_t at = 0, count = 0;
  while (at < text.size() && count < max) {
    // Steps by whole UTF-8 sequences, so a cut does not split a character: with max 1, "éa" gives
    // the two bytes of "é". The min keeps a sequence that is cut short at the end of the text
    // inside it.
    at += std::min(system::utf8_sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    ++count;
  }
  return std::string(text.substr(0, at));
}

std::string text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::int64_t> decimal(std::string_view text) { return system::parse_signed_decimal<std::int64_t>(text); }

// The local event Google's event stands for: by link first, then by UID.
std::optional<std::size_t> find_match(const CalendarStore& store, const std::string& id,
                                      const std::optional<std::string>& ical_uid) {
  // Both tests run on one event before the next, so the lowest index with either match is
  // returned.
  for (std::size_t i = 0; i < store.events.size(); ++i) {
    const Event& event = store.events[i];
    if (auto link = google_link_of(event); link && link->event_id == id) return i;
    if (ical_uid && event.uid && *event.uid == *ical_uid) return i;
  }
  return std::nullopt;
}

// Builds a complete event from a Google item, or none when it has no usable start. The fresh id
// made here stands only for a new event; the merge puts the old id back on a matched one.
std::optional<Event> pulled_event(const Json& item, const std::string& id, const std::string& calendar_id) {
  auto start = item.contains("start") ? google_event_time(item["start"]) : std::nullopt;
  if (!start) return std::nullopt;
  auto end = item.contains("end") ? google_event_time(item["end"]) : std::nullopt;
  // Without a usable end an all-day event lasts one day (start 1000 gives 87400) and a timed one
  // has no length. An end before the start is pulled up to it.
  double end_at = end ? end->first : (start->second ? start->first + 86400 : start->first);
  if (end_at < start->first) end_at = start->first;
  Event event;
  event.id = new_record_id();
  event.title = first_chars(text_member(item, "summary"), kMaxTitleChars);
  if (event.title.empty()) event.title = "(no title)";
  event.note = first_chars(text_member(item, "description"), kMaxNoteChars);
  event.start = start->first;
  event.end = end_at;
  event.all_day = start->second;
  event.author = "google";
  event.updated = calendar_now();
  auto ical_uid = nonempty_text(item, "iCalUID");
  // The suffix marks the event as Google's for is_google_event, and resolve_google_event can cut
  // it off again to get the id.
  event.uid = ical_uid ? *ical_uid : id + std::string(kGoogleUidSuffix);
  if (item.contains("recurrence")) event.repeats = repeat_from_recurrence(item["recurrence"]);
  if (item.contains("reminders")) event.remind = remind_from_reminders(item["reminders"]);
  GoogleLink link{calendar_id, id, std::nullopt, ical_uid};
  if (auto etag = item.find("etag"); etag != item.end() && etag->is_string()) link.etag = etag->get<std::string>();
  set_google_link(event, link);
  return event;
}

}  // namespace

// `date` wins over `dateTime`; a `date` text that cannot be read gives none without trying the
// other.
std::optional<std::pair<double, bool>> google_event_time(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  if (auto date = value.find("date"); date != value.end() && date->is_string()) {
    auto midnight = local_midnight_of_date(date->get<std::string>());
    if (!midnight) return std::nullopt;
    return std::pair{*midnight, true};
  }
  if (auto when = value.find("dateTime"); when != value.end() && when->is_string()) {
    auto seconds = parse_rfc3339(when->get<std::string>());
    if (!seconds) return std::nullopt;
    return std::pair{static_cast<double>(*seconds) - kUnixAt2001, false};
  }
  return std::nullopt;
}

std::optional<Repeat> repeat_from_recurrence(const Json& recurrence) {
  if (!recurrence.is_array()) return std::nullopt;
  std::optional<std::string> rule;
  for (const Json& line : recurrence) {
    if (line.is_string() && line.get<std::string>().size() >= 6 && line.get<std::string>().starts_with("RRULE:")) {
      rule = line.get<std::string>().substr(6);
      break;
    }
  }
  if (!rule) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> parts;
  auto get = [&](std::string_view key) -> std::optional<std::string> {
    // Searches from the back, so the last of repeated keys counts: "COUNT=3;COUNT=5" gives 5.
    // `key` must be in capitals, as the stored keys are.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      if (it->first == key) return it->second;
    return std::nullopt;
  };
  for (std::string_view piece : system::split_at_any(*rule, ";")) {
    auto equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key(system::trim(piece.substr(0, equals)));
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    parts.emplace_back(std::move(key), std::string(system::trim(piece.substr(equals + 1))));
  }
  auto freq = get("FREQ");
  if (!freq) return std::nullopt;
  std::string word = *freq;
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  // Other frequencies, such as HOURLY, give no repeat at all, and the event comes in as a single
  // one.
  if (word != "DAILY" && word != "WEEKLY" && word != "MONTHLY" && word != "YEARLY") return std::nullopt;
  Repeat repeat;
  repeat.freq = word;
  if (word == "WEEKLY")
    if (auto byday = get("BYDAY")) repeat.weekdays = byday_numbers(*byday);
  if (auto until = get("UNTIL"))
    if (auto at = read_ics_time(*until)) repeat.until = at->at;
  // Stays 1 when INTERVAL is missing or not a number; an unreadable COUNT leaves the count unset.
  repeat.interval = 1;
  if (auto interval = get("INTERVAL"))
    if (auto value = decimal(*interval)) repeat.interval = *value;
  if (auto count = get("COUNT")) repeat.count = decimal(*count);
  return repeat;
}

std::optional<std::int64_t> remind_from_reminders(const Json& reminders) {
  if (!reminders.is_object()) return std::nullopt;
  auto overrides = reminders.find("overrides");
  if (overrides == reminders.end() || !overrides->is_array()) return std::nullopt;
  if (overrides->empty()) {
    auto use_default = reminders.find("useDefault");
    // An empty list with the default switched off means no reminder, kept as -1; google_event_body
    // writes this same shape for a negative reminder.
    if (use_default != reminders.end() && use_default->is_boolean() && !use_default->get<bool>()) return -1;
    return std::nullopt;
  }
  std::optional<std::int64_t> smallest;
  for (const Json& entry : *overrides) {
    if (!entry.is_object() || !entry.contains("minutes")) continue;
    auto minutes = json_int64(&entry["minutes"]);
    if (!minutes || *minutes < 0) continue;
    // Overrides of 30 and 10 give 10; a lone 50000 is cut to 40320 below. Negative or unreadable
    // minutes are passed over, and if no entry is left the result is none.
    if (!smallest || *minutes < *smallest) smallest = *minutes;
  }
  if (smallest) smallest = std::min(*smallest, kMaxRemindMinutes);
  return smallest;
}

// The flush has to come first: a waiting local change could otherwise be overwritten by Google's
// older copy in the pull. Its result is ignored, so entries that fail again do not stop the pull.
std::optional<std::expected<PullSummary, std::string>> sync_google_calendar(const fs::path& folder,
                                                                            const GoogleCalendarConfig& config) {
  auto tokens = load_google_tokens(folder);
  if (!tokens) return std::nullopt;
  (void)flush_outbox(folder, config);
  // The flush may have renewed and saved the tokens; the pull starts from those.
  GoogleSession session{load_google_tokens(folder).value_or(std::move(*tokens)), config};
  return pull_google_calendar(session, folder);
}

std::expected<PullSummary, std::string> pull_google_calendar(GoogleSession& session, const fs::path& folder) {
  if (auto fresh = ensure_fresh_token(session, folder); !fresh) return std::unexpected(fresh.error());
  std::optional<std::string> sync_token = session.tokens.sync_token;
  const std::string calendar_id = session.tokens.calendar_id;
  std::vector<Json> collected;
  std::optional<std::string> page_token;
  std::optional<std::string> new_sync_token;
  int requests = 1;
  for (;;) {
    auto url = google_events_url(session.config.api_base, calendar_id, std::nullopt);
    if (!url) return std::unexpected(url.error());
    // Recurring events come as one item with its rule (singleEvents false), and deletions come as
    // items with status cancelled (showDeleted), which the merge below relies on.
    std::vector<std::pair<std::string, std::string>> query = {
        {"singleEvents", "false"}, {"showDeleted", "true"}, {"maxResults", "250"}};
    if (sync_token) query.emplace_back("syncToken", *sync_token);
    if (page_token) query.emplace_back("pageToken", *page_token);
    auto answer =
        system::http_request("GET", with_query(*url, query), bearer_header(session), std::nullopt, kGoogleTimeLimit);
    if (!answer) return std::unexpected(answer.error());
    bool reset = false;
    std::optional<std::string> next_page;
    // Drops the pages gathered so far and starts over without a sync token; `next_page` is empty,
    // so the page token is cleared as well. A second 410 has no sync token to drop and ends as an
    // error, so this cannot loop.
    if (answer->status == 410 && sync_token) {
      log_google("Google Calendar syncToken expired (410); resetting for full pull");
      sync_token.reset();
      collected.clear();
      reset = true;
    } else if (answer->status < 200 || answer->status > 299) {
      log_google(fmt::format("pull failed ({}): {}", answer->status, body_excerpt(answer->body)));
      return std::unexpected(fmt::format("Google Calendar sync failed ({}).", answer->status));
    } else {
      auto page = parse_json(answer->body);
      if (!page) return std::unexpected("Invalid Google Calendar response: " + page.error());
      if (page->is_object()) {
        if (auto items = page->find("items"); items != page->end() && items->is_array()) {
          if (collected.size() + items->size() > kMaxGoogleEvents)
            return std::unexpected(std::string("Google Calendar sync exceeded 25000 event limit."));
          for (const Json& item : *items) collected.push_back(item);
        }
        next_page = nonempty_text(*page, "nextPageToken");
        // Google sends the sync token with the last page, and it stands for the whole listing.
        if (!next_page) new_sync_token = nonempty_text(*page, "nextSyncToken");
      }
    }
    if (!next_page && !reset) break;
    page_token = next_page;
    if (++requests > kMaxRequests) return std::unexpected(std::string("Google Calendar sync exceeded 100 page limit."));
  }

  PullSummary summary;
  if (!collected.empty()) {
    // Taken after the fetch, so other programs do not wait on the network, and before
    // read_calendar, so no change made under the same lock falls between read and save. It is held
    // to the end of this block.
    auto lock = lock_file(folder / ".calendar.lock");
    if (!lock) return std::unexpected(lock.error());
    CalendarStore store = read_calendar(folder);
    for (const Json& item : collected) {
      if (!item.is_object()) continue;
      auto id = nonempty_text(item, "id");
      if (!id) continue;
      auto ical_uid = nonempty_text(item, "iCalUID");
      // Looked up anew for each item, since an erase or an add changes the indexes.
      auto match = find_match(store, *id, ical_uid);
      std::string status = system::to_lower_ascii(text_member(item, "status"));
      // Handled before pulled_event, which would reject a cancelled item that carries no start.
      if (status == "cancelled") {
        if (match) {
          store.events.erase(store.events.begin() + static_cast<std::ptrdiff_t>(*match));
          ++summary.deleted;
        }
        continue;
      }
      auto event = pulled_event(item, *id, calendar_id);
      if (!event) continue;
      if (match) {
        Event& old = store.events[*match];
        // The local id and the other extra members survive an update; the rest, the Google link
        // included, comes from the new event.
        event->id = old.id;
        for (const auto& [key, value] : old.extra)
          if (key != "google") event->extra.set(key, value);
        old = std::move(*event);
        ++summary.updated;
      } else if (store.events.size() < kMaxCalendarEvents) {
        // Reached only below kMaxCalendarEvents; in a full store new events are skipped and not
        // counted, while updates and deletions still go through.
        store.events.push_back(std::move(*event));
        ++summary.added;
      }
    }
    if (summary.added || summary.updated || summary.deleted) {
      auto saved = serialize_calendar_store(store, folder / "calendar.json");
      // Returning here leaves the stored sync token as it was, so the next pull gets the same
      // changes again.
      if (!saved) return std::unexpected("Could not save calendar.json: " + saved.error());
    }
  }
  if (new_sync_token) session.tokens.sync_token = new_sync_token;
  session.tokens.last_synced_ms = system::unix_time_ms();
  (void)save_google_tokens(folder, session.tokens);
  log_google(fmt::format("pulled Google Calendar ({}): {} added, {} updated, {} deleted", calendar_id, summary.added,
                         summary.updated, summary.deleted));
  return summary;
}

}  // namespace bm::calendar
