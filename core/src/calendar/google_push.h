// Sending a local change of an event that came from Google back to Google: at once
// from the command that made it, or later from the outbox when that failed.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "calendar/calendar_events.h"
#include "calendar/google_session.h"
#include "system/json.h"

namespace bm::calendar {

// It has a Google link, or its UID carries Google's suffix (any letter case).
bool is_google_event(const Event& event);

struct GoogleEventRef {
  std::string calendar_id;
  std::string event_id;
};
[[nodiscard]] std::expected<std::optional<GoogleEventRef>, std::string> resolve_google_event(GoogleSession& session,
                                                                                            const Event& event);
// The Google id of the instance of a repeating event within a minute of `start_ms`.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> find_google_instance(
    GoogleSession& session, std::string_view calendar_id, std::string_view event_id, std::int64_t start_ms);

// The compact body of an update: summary, description, start, end and reminders.
std::string google_event_body(const Event& event);

// True: sent; false: nothing to send; both mean done. Only an error keeps the change.
[[nodiscard]] std::expected<bool, std::string> push_google_update(GoogleSession& session,
                                                                  const std::filesystem::path& folder,
                                                                  const Event& event);
[[nodiscard]] std::expected<bool, std::string> push_google_delete(GoogleSession& session,
                                                                  const std::filesystem::path& folder,
                                                                  const Event& event);
[[nodiscard]] std::expected<bool, std::string> push_google_skip(GoogleSession& session,
                                                                const std::filesystem::path& folder,
                                                                const Event& master, std::int64_t occurrence_start_ms);
[[nodiscard]] std::expected<bool, std::string> push_google_detach(GoogleSession& session,
                                                                  const std::filesystem::path& folder,
                                                                  const Event& master, std::int64_t original_start_ms,
                                                                  const Event& detached);

// The tries made right after a local change: nothing for an event not from Google or
// while not connected; a failed try waits in the outbox.
void push_update_now(const std::filesystem::path& folder, const GoogleCalendarConfig& config, const Event& event);
void push_delete_now(const std::filesystem::path& folder, const GoogleCalendarConfig& config, const Event& event);
void push_skip_now(const std::filesystem::path& folder, const GoogleCalendarConfig& config, const Event& master,
                   std::int64_t occurrence_start_ms);
void push_detach_now(const std::filesystem::path& folder, const GoogleCalendarConfig& config, const Event& master,
                     std::int64_t original_start_ms, const Event& detached);

}  // namespace bm::calendar
