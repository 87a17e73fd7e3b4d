/*
 * Builds the addresses, query strings and authorization header of Google Calendar calls and keeps
 * the session's access token usable. Identifiers pass check_google_id before google_events_url
 * encodes them into the path, and with_query can then append form-encoded pairs. A caller runs
 * ensure_fresh_token before bearer_header, because the header copies whatever access token the
 * session holds at that moment.
 */
#include "calendar/google_session.h"

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/percent.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::calendar {
namespace {

// Decodes one UTF-8 character at `at` (invalid bytes as U+FFFD, one byte long).
char32_t next_char(std::string_view text, std::size_t& at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length = system::utf8_sequence_length(lead);
  // A sequence cut off by the end of the text must not be read past it. One byte is still
  // consumed, so the callers' loops advance.
  if (length == 1 || at + length > text.size()) {
    ++at;
    return lead < 0x80 ? lead : 0xFFFD;
  }
  // The shift keeps the payload bits of the lead byte: for length 3 the mask is 0x0F, so 0xE2
  // gives 2, and each following byte adds six bits.
  char32_t c = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += length;
  return c;
}

// A URL path segment: the WHATWG path set, "/" and "%" as well.
std::string encode_path_segment(std::string_view segment) {
  static constexpr auto kKept = system::PercentKept::printable_except(" \"#<>?`{}/%");
  return system::percent_encode(segment, kKept);
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::expected<void, std::string> check_google_id(std::string_view text) {
  auto refuse = [] { return std::unexpected(std::string("Invalid Google Calendar identifier.")); };
  // Percent-encoding leaves dots alone, so a dot segment could still change the path. ".." is
  // refused anywhere, which also turns down "a..b".
  if (text.empty() || text == "." || text == ".." || text.find("..") != std::string_view::npos) return refuse();
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = next_char(text, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || system::is_unicode_space(c) || c == '#' || c == '%' || c == '/' ||
        c == '?' || c == '\\')
      return refuse();
  }
  return {};
}

std::expected<std::string, std::string> google_events_url(std::string_view api_base, std::string_view calendar_id,
                                                          const std::optional<std::string>& event_id) {
  if (auto bad = check_google_id(calendar_id); !bad) return std::unexpected(bad.error());
  if (event_id)
    if (auto bad = check_google_id(*event_id); !bad) return std::unexpected(bad.error());
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  auto url = system::parse_url(api_base);
  if (!url) return std::unexpected(std::string("Invalid Google Calendar API base URL: not a valid absolute URL"));
  if (!url->path.starts_with('/')) return std::unexpected(std::string("Google Calendar API base URL cannot be a base."));
  // A bare host parses with the path "/", which must not give "//calendars".
  if (url->path == "/") url->path.clear();
  url->path += "/calendars/" + encode_path_segment(calendar_id) + "/events";
  if (event_id) url->path += "/" + encode_path_segment(*event_id);
  url->fragment.reset();
  return url->href();
}

std::string with_query(std::string_view url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out(url);
  // The fragment goes first, since pairs appended behind "#" would belong to it and not to the
  // query.
  if (auto hash = out.find('#'); hash != std::string::npos) out.erase(hash);
  bool has_query = out.find('?') != std::string::npos;
  for (const auto& [name, value] : pairs) {
    // A URL already ending in "?" takes the first pair directly, one ending in "?a=1" takes "&"
    // first.
    out += has_query ? (out.ends_with('?') ? "" : "&") : "?";
    has_query = true;
    out += form_encode_bytes(name) + "=" + form_encode_bytes(value);
  }
  return out;
}

std::string form_encode_bytes(std::string_view text) {
  return system::percent_encode(text, system::kFormBytes, system::PercentSpace::plus);
}

std::string body_excerpt(std::string_view bytes) {
  std::string text = system::utf8_lossy(bytes);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size() && kept < 200;) {
    std::size_t from = at;
    char32_t c = next_char(text, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    // Whole characters are copied and counted, so the limit never splits one; 200 characters may
    // be more than 200 bytes.
    out.append(text, from, at - from);
    ++kept;
  }
  return out;
}

std::expected<void, std::string> ensure_fresh_token(GoogleSession& session,
                                                    const std::optional<std::filesystem::path>& folder) {
  std::int64_t now = now_seconds();
  // With an expiry of 1000 the token is reused up to second 939 and renewed from 940 on.
  if (now + 60 < session.tokens.expires_at) return {};
  auto renewed = refresh_access_token(session.config, session.tokens);
  if (!renewed) return std::unexpected(renewed.error());
  session.tokens = std::move(*renewed);
  // A failed save does not fail the call, as the session already holds the renewed token.
  if (folder) (void)save_google_tokens(*folder, session.tokens);
  return {};
}

system::HttpHeaders bearer_header(const GoogleSession& session) {
  return {{"Authorization", "Bearer " + session.tokens.access_token}};
}

}  // namespace bm::calendar
