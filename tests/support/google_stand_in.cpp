/*
 * Serves token refreshes and calendar event calls from JSON held in memory. Each request enters
 * answer(), which passes token calls to token() and, after the bearer check and scripted failures,
 * event calls to events(). One counter, m_sequence, stamps each change into a private "_changed"
 * field, and a sync token is a value of that counter, so a later list can pick what changed since.
 * The stamp is taken off before an event is shown, and one mutex guards all of the state.
 */
#include "support/google_stand_in.h"

#include <fmt/format.h>

#include <ctime>
#include <optional>

#include "system/percent.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::testing {
namespace {

std::string json_answer(int status, const Json& body) { return http_answer(status, body.dump()); }

std::string error_answer(int status) {
  return json_answer(status, Json{{"error", {{"code", status}, {"message", "stand-in refusal"}}}});
}

}  // namespace

// The server is the last member, so its callback finds the other members built, and they outlive
// it.
GoogleStandIn::GoogleStandIn() : m_server([this](const HttpSeen& seen) { return answer(seen); }, LocalHttpServer::Tls{}) {}

void GoogleStandIn::put_event(const std::string& calendar, Json event) {
  std::lock_guard lock(m_mutex);
  // Incremented before use, so stamps begin at 1 and a list since 0 holds every stamped event.
  event["_changed"] = ++m_sequence;
  auto& list = m_events[calendar];
  // An event with a known id is replaced where it stands and keeps its place in the paging order.
  for (auto& held : list)
    if (held["id"] == event["id"]) {
      held = std::move(event);
      return;
    }
  list.push_back(std::move(event));
}

std::optional<Json> GoogleStandIn::event(const std::string& calendar, const std::string& id) const {
  std::lock_guard lock(m_mutex);
  auto found = m_events.find(calendar);
  if (found == m_events.end()) return std::nullopt;
  for (const auto& held : found->second)
    if (held.value("id", "") == id) {
      Json out = held;
      out.erase("_changed");
      return out;
    }
  return std::nullopt;
}

void GoogleStandIn::put_instance(const std::string& calendar, const std::string& master, const std::string& instance_id,
                                 std::int64_t start_ms) {
  std::lock_guard lock(m_mutex);
  // An instance is kept twice: its start here for the time window, and an event in the calendar so
  // that it can be fetched, patched or deleted by id.
  m_instances.push_back({calendar, master, instance_id, start_ms});
  Json instance = {{"id", instance_id}, {"recurringEventId", master}, {"status", "confirmed"}, {"_changed", ++m_sequence}};
  m_events[calendar].push_back(std::move(instance));
}

void GoogleStandIn::set_page_size(std::size_t size) {
  std::lock_guard lock(m_mutex);
  m_page_size = size;
}

void GoogleStandIn::expire_sync_tokens() {
  std::lock_guard lock(m_mutex);
  // Tokens carry the counter at their issue. After 5 changes the bar is 6, so sync-5 is refused,
  // while sync-6, given after the next change, passes.
  m_expired_below = m_sequence + 1;
}

void GoogleStandIn::fail_next(int count, int status) {
  std::lock_guard lock(m_mutex);
  m_fail_count = count;
  m_fail_status = status;
}

void GoogleStandIn::set_token_answer(int status, std::string body) {
  std::lock_guard lock(m_mutex);
  m_token_answer = std::pair{status, std::move(body)};
}

std::string GoogleStandIn::access_token() const {
  std::lock_guard lock(m_mutex);
  return m_access;
}

void GoogleStandIn::set_access_token(std::string token) {
  std::lock_guard lock(m_mutex);
  m_access = std::move(token);
}

std::vector<HttpSeen> GoogleStandIn::api_requests(std::string_view method) const {
  std::vector<HttpSeen> out;
  // Token calls land in the same request log; the path prefix leaves them out.
  for (auto& seen : m_server.requests())
    if (seen.method == method && seen.target.starts_with("/calendar/v3/")) out.push_back(seen);
  return out;
}

std::string GoogleStandIn::answer(const HttpSeen& seen) {
  std::string_view target = seen.target;
  std::string_view path = target.substr(0, target.find('?'));
  std::map<std::string, std::string> query;
  // A name given twice keeps its last value.
  if (auto mark = target.find('?'); mark != std::string_view::npos)
    for (auto& [name, value] : system::parse_form_urlencoded(target.substr(mark + 1))) query[name] = value;
  // Must come before the lock, as token() takes the same non-recursive mutex.
  if (path == "/token") return token(seen);
  std::lock_guard lock(m_mutex);
  if (!path.starts_with("/calendar/v3/calendars/")) return error_answer(404);
  if (seen.header("Authorization") != "Bearer " + m_access) return error_answer(401);
  // Calls refused above for their path or bearer token do not use up a scripted failure.
  if (m_fail_count > 0) {
    --m_fail_count;
    return error_answer(m_fail_status);
  }
  std::vector<std::string> segments;
  std::string_view rest = path.substr(std::string_view("/calendar/v3/calendars/").size());
  // Split first and decode after, so an encoded slash stays inside its segment: "a%2Fb/events/e1"
  // gives "a/b", "events" and "e1".
  while (!rest.empty()) {
    auto slash = rest.find('/');
    segments.push_back(system::percent_decode(rest.substr(0, slash)));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (segments.size() < 2 || segments[1] != "events") return error_answer(404);
  std::string calendar = segments[0];
  // Only what follows "events" goes on: nothing for the list, an id, or an id and "instances".
  segments.erase(segments.begin(), segments.begin() + 2);
  return events(seen, calendar, segments, query);
}

std::string GoogleStandIn::token(const HttpSeen& seen) {
  std::lock_guard lock(m_mutex);
  // A scripted answer stays in force for later refreshes and leaves the accepted access token as
  // it was.
  if (m_token_answer) return http_answer(m_token_answer->first, m_token_answer->second);
  std::map<std::string, std::string> form;
  for (auto& [name, value] : system::parse_form_urlencoded(seen.body)) form[name] = value;
  if (form["grant_type"] != "refresh_token" || form["refresh_token"].empty() || form["client_id"].empty())
    return json_answer(400, Json{{"error", "invalid_grant"}});
  // The new token replaces the old at once: after the first refresh access-1 is accepted and
  // access-0 gets a 401.
  m_access = fmt::format("access-{}", ++m_issued);
  return json_answer(200, Json{{"access_token", m_access}, {"expires_in", 3600}, {"token_type", "Bearer"}});
}

std::string GoogleStandIn::events(const HttpSeen& seen, const std::string& calendar,
                                  const std::vector<std::string>& rest, const std::map<std::string, std::string>& query) {
  // Runs under the lock answer() holds. A calendar not seen before is created empty, so listing it
  // gives no items instead of a 404.
  auto& list = m_events[calendar];
  // The pointer leads into the vector and holds only until an event is added.
  auto find = [&](const std::string& id) -> Json* {
    for (auto& held : list)
      if (held.value("id", "") == id) return &held;
    return nullptr;
  };
  auto shown = [](Json event) {
    event.erase("_changed");
    return event;
  };
  if (rest.empty() && seen.method == "GET") {
    // The lookup by UID ignores paging and sync tokens, and returns cancelled events too.
    if (auto uid = query.find("iCalUID"); uid != query.end()) {
      Json items = Json::array();
      for (auto& held : list)
        if (held.value("iCalUID", "") == uid->second) items.push_back(shown(held));
      return json_answer(200, Json{{"items", items}});
    }
    std::uint64_t since = 0;
    if (auto token = query.find("syncToken"); token != query.end()) {
      // Skips the five characters of "sync-", so "sync-12" gives 12; "page-" below has the same
      // length.
      since = std::stoull(token->second.substr(5));
      if (since < m_expired_below) return error_answer(410);
    }
    std::vector<const Json*> changed;
    // Cancelled events stay in, which is how a sync learns of a deletion. Instances are left out
    // and come only through their master's instances list.
    for (auto& held : list)
      if (held["_changed"].get<std::uint64_t>() > since && !held.contains("recurringEventId")) changed.push_back(&held);
    std::size_t from = 0;
    // The offset counts within a list rebuilt for each request, so a client must repeat its
    // syncToken with every pageToken.
    if (auto page = query.find("pageToken"); page != query.end()) from = std::stoul(page->second.substr(5));
    Json items = Json::array();
    for (std::size_t i = from; i < changed.size() && i < from + m_page_size; ++i) items.push_back(shown(*changed[i]));
    Json page = {{"kind", "calendar#events"}, {"items", items}};
    // With 5 changes and pages of 2, the answers carry page-2, then page-4, and the third, as 4 +
    // 2 is not below 5, the sync token.
    if (from + m_page_size < changed.size()) page["nextPageToken"] = fmt::format("page-{}", from + m_page_size);
    else page["nextSyncToken"] = fmt::format("sync-{}", m_sequence);
    return json_answer(200, page);
  }
  if (rest.size() == 2 && rest[1] == "instances" && seen.method == "GET") {
    auto parse = [](const std::string& text) {
      // "YYYY-MM-DDTHH:MM:SS+00:00" as Unix milliseconds.
      std::tm parts{};
      parts.tm_year = std::stoi(text.substr(0, 4)) - 1900;
      parts.tm_mon = std::stoi(text.substr(5, 2)) - 1;
      parts.tm_mday = std::stoi(text.substr(8, 2));
      parts.tm_hour = std::stoi(text.substr(11, 2));
      parts.tm_min = std::stoi(text.substr(14, 2));
      parts.tm_sec = std::stoi(text.substr(17, 2));
      // timegm reads the fields as UTC; the offset in the text is not looked at, so callers must
      // send +00:00.
      return static_cast<std::int64_t>(::timegm(&parts)) * 1000;
    };
    auto min = query.find("timeMin"), max = query.find("timeMax");
    if (min == query.end() || max == query.end() || !find(rest[0])) return error_answer(404);
    std::int64_t low = parse(min->second), high = parse(max->second);
    Json items = Json::array();
    // The window takes a start equal to timeMin but not one equal to timeMax. It tests the start
    // given to put_instance, so a later patch does not move the instance.
    for (const auto& instance : m_instances)
      if (instance.calendar == calendar && instance.master == rest[0] && instance.start_ms >= low &&
          instance.start_ms < high) {
        Json* held = find(instance.id);
        if (held && held->value("status", "") != "cancelled") items.push_back(shown(*held));
      }
    return json_answer(200, Json{{"items", items}});
  }
  if (rest.size() != 1) return error_answer(404);
  Json* held = find(rest[0]);
  if (!held) return error_answer(404);
  if (seen.method == "DELETE") {
    // A deleted event is only marked and stamped anew, so the next sync reports it; deleting or
    // patching it again gives 410.
    if (held->value("status", "") == "cancelled") return error_answer(410);
    (*held)["status"] = "cancelled";
    (*held)["_changed"] = ++m_sequence;
    return http_answer(204, "");
  }
  if (seen.method == "PATCH") {
    if (held->value("status", "") == "cancelled") return error_answer(410);
    auto body = parse_json(seen.body);
    if (!body || !body->is_object()) return error_answer(400);
    // Each top-level key sent replaces the held value whole, nested objects included; keys not
    // sent stay.
    for (auto& [key, value] : body->items()) (*held)[key] = value;
    (*held)["_changed"] = ++m_sequence;
    return json_answer(200, shown(*held));
  }
  return error_answer(405);
}

}  // namespace bm::testing
