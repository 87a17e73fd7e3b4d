// What the link with one Google Calendar consists of: the endpoints and the OAuth
// client (from the environment, read at every call), and the signed-in account's
// tokens, kept sealed in google-calendar.sealed in the data folder.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::calendar {

struct GoogleCalendarConfig {
  std::string api_base;   // the Calendar API, version 3
  std::string auth_url;   // the OAuth authorization endpoint
  std::string token_url;  // the OAuth token endpoint
  std::string client_id;  // empty: not configured
  std::optional<std::string> client_secret;
};

struct GoogleTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds
  std::optional<std::string> email;
  std::string calendar_id = "primary";
  std::optional<std::string> sync_token;
  std::optional<std::int64_t> last_synced_ms;
};

inline constexpr std::string_view kGoogleTokensFile = "google-calendar.sealed";

// The endpoints default to Google's own; BRINDLEMOR_GOOGLE_CALENDAR_API_BASE,
// BRINDLEMOR_GOOGLE_OAUTH_AUTH_URL and BRINDLEMOR_GOOGLE_OAUTH_TOKEN_URL replace them.
GoogleCalendarConfig google_calendar_config();
bool oauth_configured(const GoogleCalendarConfig& config);
std::string_view default_calendar_id();

// The tokens' compact JSON, and its reading (none for anything that is not a record).
std::string google_tokens_json(const GoogleTokens& tokens);
std::optional<GoogleTokens> parse_google_tokens(std::string_view text);

// None when not connected: no file, a seal that does not open, or no record inside.
std::optional<GoogleTokens> load_google_tokens(const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, std::string> save_google_tokens(const std::filesystem::path& folder,
                                                                  const GoogleTokens& tokens);

// A new access token from the token endpoint; not saved here.
[[nodiscard]] std::expected<GoogleTokens, std::string> refresh_access_token(const GoogleCalendarConfig& config,
                                                                            const GoogleTokens& tokens);

}  // namespace bm::calendar
