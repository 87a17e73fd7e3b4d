/*
 * Ties local events to their Google copies and keeps the pushes that failed in a file, so they can
 * be sent later. The link lives in the event's `google` extra member, which the push and pull code
 * read through google_link_of. enqueue_push adds failed pushes and flush_outbox sends them again,
 * both under one process-wide mutex. That mutex is not recursive, so code run by a flush must not
 * enqueue.
 */
#include "calendar/google_outbox.h"

#include <mutex>
#include <optional>

#include "calendar/google_push.h"
#include "calendar/google_session.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::calendar {
namespace {

namespace fs = std::filesystem;

// Enqueues and flushes of this process take turns, so neither loses the other's entries.
std::mutex& outbox_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A missing or null member gives none and leaves `ok` alone; any other non-string clears `ok`, so
// the caller can tell absent from malformed.
std::optional<std::string> optional_text(const Json& member, const char* key, bool& ok) {
  auto it = member.find(key);
  if (it == member.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// A file that cannot be read counts as an empty outbox, which is also the state after write_outbox
// has removed it.
std::vector<PendingPush> read_outbox_file(const fs::path& folder) {
  auto text = system::posix::read_file(folder / kGoogleOutboxFile);
  if (!text) return {};
  return parse_pending_pushes(*text);
}

}  // namespace

std::optional<GoogleLink> google_link_of(const Event& event) {
  const Json* member = event.extra.find("google");
  if (!member || !member->is_object()) return std::nullopt;
  auto calendar = member->find("calendarId");
  auto id = member->find("eventId");
  if (calendar == member->end() || !calendar->is_string() || id == member->end() || !id->is_string())
    return std::nullopt;
  bool ok = true;
  GoogleLink link{calendar->get<std::string>(), id->get<std::string>(), optional_text(*member, "etag", ok),
                  optional_text(*member, "icalUid", ok)};
  // One bad optional member voids the whole link: an etag of 42 gives none, an etag of null gives
  // a link without etag.
  if (!ok) return std::nullopt;
  return link;
}

void set_google_link(Event& event, const GoogleLink& link) {
  // Built from an empty object, so an etag or UID missing from `link` also disappears from the
  // event.
  Json member = Json::object();
  member["calendarId"] = link.calendar_id;
  member["eventId"] = link.event_id;
  if (link.etag) member["etag"] = *link.etag;
  if (link.ical_uid) member["icalUid"] = *link.ical_uid;
  event.extra.set("google", std::move(member));
}

std::vector<PendingPush> read_outbox(const fs::path& folder) { return read_outbox_file(folder); }

std::expected<void, std::string> write_outbox(const fs::path& folder, const std::vector<PendingPush>& entries) {
  const fs::path path = folder / kGoogleOutboxFile;
  if (entries.empty()) {
    std::error_code ignored;
    // The outcome is dropped: an absent file is the wanted state, and a failed removal is not
    // reported either.
    fs::remove(path, ignored);
    return {};
  }
  auto written = system::write_file_atomic(path, pending_pushes_text(entries));
  if (!written) return std::unexpected(written.error().text());
  return {};
}

void enqueue_push(const fs::path& folder, PendingPush entry) {
  std::lock_guard lock(outbox_mutex());
  auto entries = read_outbox_file(folder);
  entries.push_back(std::move(entry));
  // Drops from the front, where the oldest entries are: 201 entries lose the first one.
  if (entries.size() > kMaxPendingPushes)
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - kMaxPendingPushes));
  (void)write_outbox(folder, entries);
}

std::size_t flush_outbox(const fs::path& folder, const GoogleCalendarConfig& config) {
  // Held through the network calls too, so an enqueue_push from another thread waits and its entry
  // is not overwritten by the write of `kept`.
  std::lock_guard lock(outbox_mutex());
  auto entries = read_outbox_file(folder);
  if (entries.empty()) return 0;
  auto tokens = load_google_tokens(folder);
  if (!tokens) return 0;
  GoogleSession session{std::move(*tokens), config};
  std::vector<PendingPush> kept;
  std::size_t done = 0;
  for (PendingPush& entry : entries) {
    auto pushed = std::visit(
        [&](const auto& push) -> std::expected<bool, std::string> {
          using Kind = std::decay_t<decltype(push)>;
          if constexpr (std::is_same_v<Kind, PushUpdate>) return push_google_update(session, folder, push.event);
          else if constexpr (std::is_same_v<Kind, PushDelete>) return push_google_delete(session, folder, push.event);
          else if constexpr (std::is_same_v<Kind, PushSkipOccurrence>)
            return push_google_skip(session, folder, push.master, push.occurrence_start_ms);
          else return push_google_detach(session, folder, push.master, push.original_start_ms, push.detached);
        },
        entry);
    // Tests for a value, not for true: a push that returns false, having found nothing to change
    // at Google, is also done and leaves the outbox. An error keeps the entry, in its old order.
    if (pushed) ++done;
    else kept.push_back(std::move(entry));
  }
  (void)write_outbox(folder, kept);
  return done;
}

Json google_calendar_status(const fs::path& folder, const GoogleCalendarConfig& config) {
  auto tokens = load_google_tokens(folder);
  std::size_t pending = read_outbox_file(folder).size();
  Json status = Json::object();
  status["connected"] = tokens.has_value();
  if (tokens && tokens->email) status["email"] = *tokens->email;
  status["calendarId"] = tokens ? tokens->calendar_id : std::string(default_calendar_id());
  if (tokens && tokens->last_synced_ms) status["lastSyncedMs"] = *tokens->last_synced_ms;
  status["pendingPushes"] = pending;
  status["oauthConfigured"] = oauth_configured(config);
  return status;
}

void disconnect_google_calendar(const fs::path& folder) {
  std::error_code ignored;
  fs::remove(folder / kGoogleTokensFile, ignored);
  fs::remove(folder / kGoogleOutboxFile, ignored);
  system::log_line("google-calendar", "disconnected Google Calendar and cleared tokens");
}

}  // namespace bm::calendar
