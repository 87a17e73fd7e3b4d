/*
 * Sends local event changes to Google Calendar: updates, deletions, skipped occurrences and
 * occurrences changed on their own. A push finds the Google event by stored link or by UID, then
 * makes one changing request. It returns true when Google took the change, false when there is
 * nothing to change there, and an error when the change did not get through. The push_update_now
 * family tries once and puts only errors in the outbox, whose flush calls the same
 * push_google_update family again.
 */
#include "calendar/google_push.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <optional>

#include "calendar/event_times.h"
#include "calendar/google_outbox.h"
#include "calendar/google_times.h"
#include "calendar/record_id.h"
#include "system/log.h"
#include "system/text.h"
#include "system/time.h"
#include "system/url.h"

namespace bm::calendar {
namespace {

namespace fs = std::filesystem;
// The pull caps reminders at the same number, so a capped value comes back unchanged.
constexpr std::int64_t kMaxRemindMinutes = 40320;

void log_google(const std::string& line) { system::log_line("google-calendar", line); }

bool ok_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// The base text with its trailing slashes gone, then the encoded ids; parsed to check it.
std::expected<std::string, std::string> instance_url(const GoogleSession& session, std::string_view calendar_id,
                                                     std::string_view tail) {
  // `tail` must arrive encoded, since it may hold a slash that belongs to the path, as in
  // "abc/instances"; only the calendar id is encoded here.
  std::string_view base = session.config.api_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string text = fmt::format("{}/calendars/{}/events/{}", base, form_encode_bytes(calendar_id), tail);
  auto url = system::parse_url(text);
  if (!url) return std::unexpected(std::string("invalid URL"));
  return url->href();
}

}  // namespace

bool is_google_event(const Event& event) {
  if (google_link_of(event)) return true;
  // Looks for the suffix anywhere in the UID, in any letter case, because a part starting with '#'
  // may follow it.
  return event.uid && system::to_lower_ascii(*event.uid).find(kGoogleUidSuffix) != std::string::npos;
}

// Tries the stored link, then a lookup by UID, then the id inside the UID itself. None means no
// Google event could be named; an error means the URL was bad or the request failed, so the caller
// can retry.
std::expected<std::optional<GoogleEventRef>, std::string> resolve_google_event(GoogleSession& session,
                                                                              const Event& event) {
  // A link with an event id needs no request; an empty calendar id in it falls back to the
  // session's calendar.
  if (auto link = google_link_of(event); link && !link->event_id.empty())
    return GoogleEventRef{link->calendar_id.empty() ? session.tokens.calendar_id : link->calendar_id, link->event_id};
  if (!event.uid || event.uid->empty() || system::to_lower_ascii(*event.uid).find(kGoogleUidSuffix) == std::string::npos)
    return std::nullopt;
  std::string base = event.uid->substr(0, event.uid->find('#'));
  auto url = google_events_url(session.config.api_base, session.tokens.calendar_id, std::nullopt);
  if (!url) return std::unexpected(url.error());
  auto answer = system::http_request("GET", with_query(*url, {{"iCalUID", base}}), bearer_header(session), std::nullopt,
                                     kGoogleTimeLimit);
  if (!answer) return std::unexpected(answer.error());
  // A refused or unusable answer is not an error; it falls through to the id taken from the UID.
  if (ok_status(answer->status)) {
    auto tree = parse_json(answer->body);
    if (tree && tree->is_object()) {
      auto items = tree->find("items");
      if (items != tree->end() && items->is_array() && !items->empty()) {
        const Json& first = (*items)[0];
        if (first.is_object() && first.contains("id") && first["id"].is_string())
          return GoogleEventRef{session.tokens.calendar_id, first["id"].get<std::string>()};
      }
    }
  }
  if (base.ends_with(kGoogleUidSuffix)) {
    // Undoes what the pull does when Google gives no iCalUID: "abc1" plus the suffix becomes
    // "abc1" again. check_google_id filters the rest before it is used as an id.
    std::string id = base.substr(0, base.size() - kGoogleUidSuffix.size());
    if (check_google_id(id)) return GoogleEventRef{session.tokens.calendar_id, id};
  }
  return std::nullopt;
}

// Google gives each occurrence of a repeating event its own id, found here by start time. A status
// outside 200 to 299 or an answer without a usable first item gives none; only a bad URL or a
// failed request is an error.
std::expected<std::optional<std::string>, std::string> find_google_instance(GoogleSession& session,
                                                                            std::string_view calendar_id,
                                                                            std::string_view event_id,
                                                                            std::int64_t start_ms) {
  auto url = instance_url(session, calendar_id, form_encode_bytes(event_id) + "/instances");
  if (!url) return std::unexpected(url.error());
  // One minute either side: a start of 600000 ms asks for 540000 to 660000.
  std::string with = with_query(*url, {{"timeMin", rfc3339_utc_offset(start_ms - 60000)},
                                       {"timeMax", rfc3339_utc_offset(start_ms + 60000)}});
  auto answer = system::http_request("GET", with, bearer_header(session), std::nullopt, kGoogleTimeLimit);
  if (!answer) return std::unexpected(answer.error());
  if (!ok_status(answer->status)) return std::nullopt;
  auto tree = parse_json(answer->body);
  if (!tree || !tree->is_object()) return std::nullopt;
  auto items = tree->find("items");
  if (items == tree->end() || !items->is_array() || items->empty()) return std::nullopt;
  const Json& first = (*items)[0];
  if (!first.is_object() || !first.contains("id") || !first["id"].is_string()) return std::nullopt;
  return first["id"].get<std::string>();
}

// Holds title, note, times and reminder, nothing else; since it goes out with PATCH, Google keeps
// the fields not named, such as the recurrence.
std::string google_event_body(const Event& event) {
  auto when = [&](double t) {
    std::int64_t ms = calendar_ms_or_now(t);
    Json out = Json::object();
    if (event.all_day) out["date"] = local_date_text(ms);
    else out["dateTime"] = rfc3339_local(ms);
    return out;
  };
  Json body = Json::object();
  body["summary"] = event.title;
  body["description"] = event.note;
  body["start"] = when(event.start);
  body["end"] = when(event.end);
  // An event without a reminder value leaves the key out, so Google's setting stays. A negative
  // value sends the default off with an empty list, which the pull reads back as -1; 50000 is sent
  // as 40320.
  if (event.remind) {
    Json overrides = Json::array();
    if (*event.remind >= 0)
      overrides.push_back(Json{{"method", "popup"}, {"minutes", std::min(*event.remind, kMaxRemindMinutes)}});
    body["reminders"] = Json{{"useDefault", false}, {"overrides", std::move(overrides)}};
  }
  return body.dump();
}

namespace {

// The Google side of a local event a push is about, with a fresh token for the call; none
// when the event is not Google's or Google no longer has it.
std::expected<std::optional<GoogleEventRef>, std::string> pushed_google_event(GoogleSession& session,
                                                                              const fs::path& folder,
                                                                              const Event& event) {
  // Tested before the token, so a purely local event causes no token renewal.
  if (!is_google_event(event)) return std::nullopt;
  if (auto fresh = ensure_fresh_token(session, folder); !fresh) return std::unexpected(fresh.error());
  return resolve_google_event(session, event);
}

}  // namespace

std::expected<bool, std::string> push_google_update(GoogleSession& session, const fs::path& folder,
                                                    const Event& event) {
  auto ref = pushed_google_event(session, folder, event);
  if (!ref) return std::unexpected(ref.error());
  // `ref` holds a value here; the inner optional says whether there is a Google event. False is
  // not an error, so nothing is queued.
  if (!*ref) return false;
  auto url = google_events_url(session.config.api_base, (*ref)->calendar_id, (*ref)->event_id);
  if (!url) return std::unexpected(url.error());
  auto headers = bearer_header(session);
  headers.emplace_back("Content-Type", "application/json");
  auto answer = system::http_request("PATCH", *url, headers, google_event_body(event), kGoogleTimeLimit);
  if (!answer) return std::unexpected(answer.error());
  if (ok_status(answer->status)) {
    log_google(fmt::format("pushed update to Google Calendar for event {} (calendar={}, googleId={})",
                           short_id(event.id), (*ref)->calendar_id, (*ref)->event_id));
    return true;
  }
  log_google(fmt::format("push update failed for event {} (googleId={}, status={}): {}", short_id(event.id),
                         (*ref)->event_id, answer->status, body_excerpt(answer->body)));
  return std::unexpected(fmt::format("Google Calendar update failed ({}).", answer->status));
}

std::expected<bool, std::string> push_google_delete(GoogleSession& session, const fs::path& folder,
                                                    const Event& event) {
  // The Google event is found from `event` alone, without a look at the local store, so the caller
  // must pass it with its link or UID intact even when it is already deleted locally.
  auto ref = pushed_google_event(session, folder, event);
  if (!ref) return std::unexpected(ref.error());
  if (!*ref) return false;
  auto url = google_events_url(session.config.api_base, (*ref)->calendar_id, (*ref)->event_id);
  if (!url) return std::unexpected(url.error());
  auto answer = system::http_request("DELETE", *url, bearer_header(session), std::nullopt, kGoogleTimeLimit);
  if (!answer) return std::unexpected(answer.error());
  // Gone already is as good as deleted.
  if (ok_status(answer->status) || answer->status == 404 || answer->status == 410) {
    log_google(fmt::format("pushed delete to Google Calendar for event {} (calendar={}, googleId={}, status={})",
                           short_id(event.id), (*ref)->calendar_id, (*ref)->event_id, answer->status));
    return true;
  }
  log_google(fmt::format("push delete failed for event {} (googleId={}, status={}): {}", short_id(event.id),
                         (*ref)->event_id, answer->status, body_excerpt(answer->body)));
  return std::unexpected(fmt::format("Google Calendar delete failed ({}).", answer->status));
}

// Removes a single occurrence: the master gives the Google event, the start time its instance, and
// only that instance is deleted while the series goes on.
std::expected<bool, std::string> push_google_skip(GoogleSession& session, const fs::path& folder, const Event& master,
                                                  std::int64_t occurrence_start_ms) {
  auto ref = pushed_google_event(session, folder, master);
  if (!ref) return std::unexpected(ref.error());
  if (!*ref) return false;
  auto instance = find_google_instance(session, (*ref)->calendar_id, (*ref)->event_id, occurrence_start_ms);
  if (!instance) return std::unexpected(instance.error());
  // None also covers an instance that Google no longer lists, so this ends as false and the skip
  // is not tried again.
  if (!*instance) {
    log_google(fmt::format("skip occurrence: could not find Google instance for master {} at {}", short_id(master.id),
                           occurrence_start_ms));
    return false;
  }
  auto url = instance_url(session, (*ref)->calendar_id, form_encode_bytes(**instance));
  if (!url) return std::unexpected(url.error());
  auto answer = system::http_request("DELETE", *url, bearer_header(session), std::nullopt, kGoogleTimeLimit);
  if (!answer) return std::unexpected(answer.error());
  // Missing already counts as done, as in push_google_delete; as an error the entry would stay in
  // the outbox at every flush.
  if (ok_status(answer->status) || answer->status == 404 || answer->status == 410) {
    log_google(fmt::format("pushed skip occurrence to Google Calendar (calendar={}, instanceId={})",
                           (*ref)->calendar_id, **instance));
    return true;
  }
  return std::unexpected(fmt::format("Google Calendar occurrence delete failed ({}): {}", answer->status,
                                     body_excerpt(answer->body)));
}

// `original_start_ms` is the start the occurrence had in the series and serves to find the
// instance; `detached` may have moved to another time and only supplies the new contents.
std::expected<bool, std::string> push_google_detach(GoogleSession& session, const fs::path& folder,
                                                    const Event& master, std::int64_t original_start_ms,
                                                    const Event& detached) {
  auto ref = pushed_google_event(session, folder, master);
  if (!ref) return std::unexpected(ref.error());
  if (!*ref) return false;
  auto instance = find_google_instance(session, (*ref)->calendar_id, (*ref)->event_id, original_start_ms);
  if (!instance) return std::unexpected(instance.error());
  if (!*instance) return false;
  auto url = instance_url(session, (*ref)->calendar_id, form_encode_bytes(**instance));
  if (!url) return std::unexpected(url.error());
  auto headers = bearer_header(session);
  headers.emplace_back("Content-Type", "application/json");
  auto answer = system::http_request("PATCH", *url, headers, google_event_body(detached), kGoogleTimeLimit);
  if (!answer) return std::unexpected(answer.error());
  if (ok_status(answer->status)) {
    log_google(fmt::format("pushed detached occurrence update to Google Calendar (calendar={}, instanceId={})",
                           (*ref)->calendar_id, **instance));
    return true;
  }
  return std::unexpected(fmt::format("Google Calendar occurrence update failed ({}): {}", answer->status,
                                     body_excerpt(answer->body)));
}

namespace {

// The shape the four tries share: only Google's events, only while connected.
template <typename Push>
void push_now(const fs::path& folder, const GoogleCalendarConfig& config, const Event& tested, Push push,
              PendingPush queued) {
  if (!is_google_event(tested)) return;
  auto tokens = load_google_tokens(folder);
  if (!tokens) return;
  GoogleSession session{std::move(*tokens), config};
  // Only an error queues the entry; true and false are both final. enqueue_push takes the outbox
  // mutex, so this must not run inside flush_outbox.
  if (!push(session)) enqueue_push(folder, std::move(queued));
}

}  // namespace

// The lambda borrows `event` and runs before push_now returns; the PushUpdate is the outbox entry
// in case it fails. The caller is not told the outcome.
void push_update_now(const fs::path& folder, const GoogleCalendarConfig& config, const Event& event) {
  push_now(folder, config, event, [&](GoogleSession& s) { return push_google_update(s, folder, event); },
           PushUpdate{event});
}

void push_delete_now(const fs::path& folder, const GoogleCalendarConfig& config, const Event& event) {
  push_now(folder, config, event, [&](GoogleSession& s) { return push_google_delete(s, folder, event); },
           PushDelete{event});
}

// The master decides whether Google is involved, and the queued entry carries the start time so a
// later flush looks for the same occurrence.
void push_skip_now(const fs::path& folder, const GoogleCalendarConfig& config, const Event& master,
                   std::int64_t occurrence_start_ms) {
  push_now(folder, config, master,
           [&](GoogleSession& s) { return push_google_skip(s, folder, master, occurrence_start_ms); },
           PushSkipOccurrence{master, occurrence_start_ms});
}

// Tested by `master`, not by `detached`, which need not carry a Google link of its own. Both go
// into the entry, because a flush needs one to find the occurrence and the other for its new
// contents.
void push_detach_now(const fs::path& folder, const GoogleCalendarConfig& config, const Event& master,
                     std::int64_t original_start_ms, const Event& detached) {
  push_now(folder, config, master,
           [&](GoogleSession& s) { return push_google_detach(s, folder, master, original_start_ms, detached); },
           PushDetachOccurrence{master, original_start_ms, detached});
}

}  // namespace bm::calendar
