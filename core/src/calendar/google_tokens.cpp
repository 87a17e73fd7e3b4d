/*
 * Reads the Google settings from the environment, keeps the account's tokens as a JSON record in a
 * sealed file, and trades the refresh token for a new access token. Loading opens the seal and
 * then parses; saving writes the JSON and seals it. Parsing is strict, and a record it refuses
 * looks to the caller like no connection at all. refresh_access_token returns a changed copy and
 * stores nothing, so its caller has to keep the result, as ensure_fresh_token does.
 */
#include "calendar/google_tokens.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>

#include "calendar/google_session.h"
#include "system/http_request.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"
#include "vault/sealed_file.h"

namespace bm::calendar {
namespace {

namespace fs = std::filesystem;

// A value that is not valid UTF-8 counts as unset. The text is copied because a later change of
// the environment may invalidate the pointer from getenv.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !system::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// A variable holding only white space counts as unset, so the fallback is used.
std::string endpoint(const char* name, std::string_view fallback) {
  auto set = unicode_env(name);
  std::string value = set ? std::string(system::trim(*set)) : std::string();
  return value.empty() ? std::string(fallback) : value;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A key that may be absent or null; present with another type spoils the record.
template <typename Check>
bool optional_key(const Json& record, const char* key, Check check) {
  auto it = record.find(key);
  return it == record.end() || it->is_null() || check(*it);
}

}  // namespace

GoogleCalendarConfig google_calendar_config() {
  GoogleCalendarConfig config;
  config.api_base = endpoint("BRINDLEMOR_GOOGLE_CALENDAR_API_BASE", "https://www.googleapis.com/calendar/v3");
  config.auth_url = endpoint("BRINDLEMOR_GOOGLE_OAUTH_AUTH_URL", "https://accounts.google.com/o/oauth2/v2/auth");
  config.token_url = endpoint("BRINDLEMOR_GOOGLE_OAUTH_TOKEN_URL", "https://oauth2.googleapis.com/token");
  // The id is kept untrimmed; oauth_configured trims its own view, so an id of spaces counts as
  // not configured.
  config.client_id = unicode_env("BRINDLEMOR_GOOGLE_CALENDAR_CLIENT_ID").value_or("");
  // Stays empty when unset, and the refresh form then leaves the field out. A variable set to
  // nothing is still sent, as an empty secret.
  config.client_secret = unicode_env("BRINDLEMOR_GOOGLE_CALENDAR_CLIENT_SECRET");
  return config;
}

bool oauth_configured(const GoogleCalendarConfig& config) { return !system::trim(config.client_id).empty(); }

std::string_view default_calendar_id() { return "primary"; }

// The key names must match those in parse_google_tokens. Unset optional values are left out, which
// reads back as unset.
std::string google_tokens_json(const GoogleTokens& tokens) {
  Json record = Json::object();
  record["accessToken"] = tokens.access_token;
  record["refreshToken"] = tokens.refresh_token;
  record["expiresAt"] = tokens.expires_at;
  if (tokens.email) record["email"] = *tokens.email;
  record["calendarId"] = tokens.calendar_id;
  if (tokens.sync_token) record["syncToken"] = *tokens.sync_token;
  if (tokens.last_synced_ms) record["lastSyncedMs"] = *tokens.last_synced_ms;
  return record.dump();
}

std::optional<GoogleTokens> parse_google_tokens(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto tree = parse_json(text, &duplicates);
  // A key given twice makes the record ambiguous, so it is refused as a whole.
  if (!tree || !tree->is_object() || !duplicates.empty()) return std::nullopt;
  const Json& record = *tree;
  auto is_text = [](const Json& v) { return v.is_string(); };
  auto is_int = [](const Json& v) { return json_int64(&v).has_value(); };
  auto access = record.find("accessToken");
  auto expires = record.find("expiresAt");
  // Only the access token and its expiry are required; without them there is nothing to send or to
  // time a renewal by.
  if (access == record.end() || !access->is_string() || expires == record.end() || !is_int(*expires)) return std::nullopt;
  for (const char* key : {"refreshToken", "calendarId"}) {
    auto it = record.find(key);
    // These two may be absent but not null, unlike the optional keys below. The reads further down
    // therefore find either a text or no key, and then fall back to "" and "primary".
    if (it != record.end() && !it->is_string()) return std::nullopt;
  }
  if (!optional_key(record, "email", is_text) || !optional_key(record, "syncToken", is_text) ||
      !optional_key(record, "lastSyncedMs", is_int))
    return std::nullopt;
  GoogleTokens tokens;
  tokens.access_token = access->get<std::string>();
  tokens.expires_at = *json_int64(&*expires);
  tokens.refresh_token = record.value("refreshToken", std::string());
  tokens.calendar_id = record.value("calendarId", std::string(default_calendar_id()));
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
  };
  tokens.email = text_of("email");
  tokens.sync_token = text_of("syncToken");
  if (auto it = record.find("lastSyncedMs"); it != record.end() && !it->is_null())
    tokens.last_synced_ms = json_int64(&*it);
  return tokens;
}

std::optional<GoogleTokens> load_google_tokens(const fs::path& folder) {
  auto opened = vault::open_sealed_file(folder, folder / kGoogleTokensFile);
  // The first test catches a failed opening, the second an opening that gave no content; only then
  // does the double dereference reach the text.
  if (!opened || !*opened) return std::nullopt;
  return parse_google_tokens(**opened);
}

std::expected<void, std::string> save_google_tokens(const fs::path& folder, const GoogleTokens& tokens) {
  return vault::write_sealed_file(folder, google_tokens_json(tokens), folder / kGoogleTokensFile);
}

std::expected<GoogleTokens, std::string> refresh_access_token(const GoogleCalendarConfig& config,
                                                              const GoogleTokens& tokens) {
  // Checked before any request is made. A stored record without "refreshToken" loads with an empty
  // one and ends up here once its access token runs out.
  if (tokens.refresh_token.empty())
    return std::unexpected(std::string("Google Calendar session expired; reconnect Google Calendar."));
  // Each value is encoded because a token may hold characters that mean something in a form:
  // "a/b+c" is sent as "a%2Fb%2Bc".
  std::string form = "client_id=" + form_encode_bytes(config.client_id) +
                     "&refresh_token=" + form_encode_bytes(tokens.refresh_token) + "&grant_type=refresh_token";
  if (config.client_secret) form += "&client_secret=" + form_encode_bytes(*config.client_secret);
  auto answer = system::http_request("POST", config.token_url,
                                     {{"Content-Type", "application/x-www-form-urlencoded"}}, form, kGoogleTimeLimit);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    // The log gets a short excerpt of the answer, the caller only the status.
    system::log_line("google-calendar", fmt::format("OAuth token refresh failed ({}): {}", answer->status,
                                                    body_excerpt(answer->body)));
    return std::unexpected(fmt::format("Could not refresh Google Calendar token ({}).", answer->status));
  }
  auto tree = parse_json(answer->body);
  if (!tree) return std::unexpected("Invalid refresh response from Google: " + tree.error());
  const Json* access = tree->is_object() && tree->contains("access_token") ? &(*tree)["access_token"] : nullptr;
  // An answer that is not an object leaves `access` null and ends here, so the lookups below
  // always work on an object.
  if (!access || !access->is_string() || access->get<std::string>().empty())
    return std::unexpected(std::string("Google refresh response missing access_token."));
  // Assumed when the answer has no "expires_in" that reads as an integer.
  std::int64_t lifetime = 3600;
  if (auto it = tree->find("expires_in"); it != tree->end())
    if (auto seconds = json_int64(&*it)) lifetime = *seconds;
  // Starting from a copy carries over the email, calendar id and sync state, which the answer does
  // not supply.
  GoogleTokens renewed = tokens;
  renewed.access_token = access->get<std::string>();
  // The old refresh token stays unless the answer brings a non-empty new one; overwriting it with
  // nothing would make the next renewal fail.
  if (auto it = tree->find("refresh_token"); it != tree->end() && it->is_string() && !it->get<std::string>().empty())
    renewed.refresh_token = it->get<std::string>();
  std::int64_t now = now_seconds();
  // Compares against the room left, since the sum itself could overflow. With now = 1000 and a
  // lifetime of 3600 the expiry is 4600; a huge lifetime stops at the largest value.
  renewed.expires_at = lifetime > std::numeric_limits<std::int64_t>::max() - now ? std::numeric_limits<std::int64_t>::max()
                                                                              : now + lifetime;
  system::log_line("google-calendar", "refreshed Google Calendar OAuth access token");
  return renewed;
}

}  // namespace bm::calendar
