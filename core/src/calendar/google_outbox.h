// The tie between a local event and its Google copy, the outbox of changes that could
// not be sent at once, and the connection state the window shows.
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar_events.h"
#include "calendar/google_tokens.h"
#include "calendar/pending_push.h"
#include "system/json.h"

namespace bm::calendar {

inline constexpr std::string_view kGoogleOutboxFile = "google-calendar-outbox.json";
inline constexpr std::size_t kMaxPendingPushes = 200;

// The `google` member of an event.
struct GoogleLink {
  std::string calendar_id;
  std::string event_id;
  std::optional<std::string> etag;
  std::optional<std::string> ical_uid;
};

std::optional<GoogleLink> google_link_of(const Event& event);
// Writes the member, replacing an earlier one in its place.
void set_google_link(Event& event, const GoogleLink& link);

std::vector<PendingPush> read_outbox(const std::filesystem::path& folder);
// No entries: the file is removed.
[[nodiscard]] std::expected<void, std::string> write_outbox(const std::filesystem::path& folder,
                                                            const std::vector<PendingPush>& entries);
// Appends one entry, the newest 200 kept; a failed write is not reported.
void enqueue_push(const std::filesystem::path& folder, PendingPush entry);
// Sends every waiting entry in order; those that fail stay. The count of those done.
std::size_t flush_outbox(const std::filesystem::path& folder, const GoogleCalendarConfig& config);

// {connected, email?, calendarId, lastSyncedMs?, pendingPushes, oauthConfigured}.
Json google_calendar_status(const std::filesystem::path& folder, const GoogleCalendarConfig& config);
// Removes the tokens and the outbox; the calendar's events keep their links.
void disconnect_google_calendar(const std::filesystem::path& folder);

}  // namespace bm::calendar
