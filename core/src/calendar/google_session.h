// What every Google Calendar call shares: the session (tokens and settings), the
// events address, the identifier check, form encoding, log excerpts and token renewal.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/google_tokens.h"
#include "system/http_request.h"

namespace bm::calendar {

// Google Calendar ends the UIDs of the events it makes with this.
inline constexpr std::string_view kGoogleUidSuffix = "@google.com";
inline constexpr std::chrono::milliseconds kGoogleTimeLimit{20000};

struct GoogleSession {
  GoogleTokens tokens;
  GoogleCalendarConfig config;
};

[[nodiscard]] std::expected<void, std::string> check_google_id(std::string_view text);

// {api_base}/calendars/{calendar_id}/events[/{event_id}], each id a percent-encoded
// path segment; the base's query is kept.
[[nodiscard]] std::expected<std::string, std::string> google_events_url(std::string_view api_base,
                                                                        std::string_view calendar_id,
                                                                        const std::optional<std::string>& event_id);

// The URL with the pairs appended to its query, each name and value form-encoded.
std::string with_query(std::string_view url, const std::vector<std::pair<std::string, std::string>>& pairs);

// Letters, digits and "*-._" kept, a space as "+", every other byte as %XX.
std::string form_encode_bytes(std::string_view text);

// At most 200 characters of an answer for the log, control characters dropped.
std::string body_excerpt(std::string_view bytes);

// Renews the access token when it expires within 60 seconds and, given a folder, saves it.
[[nodiscard]] std::expected<void, std::string> ensure_fresh_token(GoogleSession& session,
                                                                  const std::optional<std::filesystem::path>& folder);

system::HttpHeaders bearer_header(const GoogleSession& session);

}  // namespace bm::calendar
