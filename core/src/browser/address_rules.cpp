/*
 * Decides what an agent's free-form input becomes before a browser window loads it, and which
 * addresses and key combinations are held back. normalize_browser_url first asks
 * search_redirect_url whether the input is search words or another engine's results page. If so,
 * the Google address replaces the input, and either way the result passes the same control-byte,
 * scheme and space checks. The restricted-address and shortcut tests stand apart from that path
 * and compare lower-cased text with fixed lists. Apart from log lines, nothing is kept between
 * calls.
 */
#include "browser/address_rules.h"

#include <array>
#include <optional>

#include "system/log.h"
#include "system/percent.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::browser {

namespace {

// A results page of another search engine and the query key holding its words.
struct Engine {
  std::string_view host;
  std::string_view path_prefix;  // empty: any path
  // Empty means there is no second prefix, unlike an empty path_prefix, which accepts any path.
  std::string_view second_prefix;
  std::string_view key;
};

// Hosts must be lower case, because engine_of lower-cases the address's host before comparing.
// List each host once: the search stops at the first host that matches, whatever its path.
constexpr Engine kEngines[] = {
    {"duckduckgo.com", "", "", "q"},
    {"www.duckduckgo.com", "", "", "q"},
    {"html.duckduckgo.com", "", "", "q"},
    {"lite.duckduckgo.com", "", "", "q"},
    {"start.duckduckgo.com", "", "", "q"},
    {"duck.com", "", "", "q"},
    {"bing.com", "/search", "", "q"},
    {"www.bing.com", "/search", "", "q"},
    {"cn.bing.com", "/search", "", "q"},
    {"ecosia.org", "/search", "", "q"},
    {"www.ecosia.org", "/search", "", "q"},
    {"search.brave.com", "/search", "", "q"},
    {"startpage.com", "/do/", "/sp/search", "query"},
    {"www.startpage.com", "/do/", "/sp/search", "query"},
};

bool has_control_byte(std::string_view text) {
  // Read as unsigned, so the bytes of UTF-8 text (128 and up) do not turn negative and count as
  // control bytes.
  for (unsigned char c : text)
    if (c < 32 || c == 127) return true;
  return false;
}

// application/x-www-form-urlencoded: "+" is a blank, "%XY" a byte.
std::string form_decode(std::string_view text) { return system::percent_decode(text, {.plus_is_blank = true}); }

// The value of the first pair named `key` in a query, decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  // Walks the pairs between "&" signs and decodes names as well as values. For key "q",
  // "a=1&q=red+shoes" skips "a" and gives "red shoes". A pair without "=" gives an empty value,
  // which differs from none, the answer when the key is absent.
  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      std::string name = form_decode(pair.substr(0, eq));
      if (name == key) return form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// Needs url.host to be set, which search_redirect_url checks first. The pointer returned refers to
// static data and stays valid.
const Engine* engine_of(const system::Url& url) {
  const std::string host = system::to_lower_ascii(*url.host);
  for (const auto& engine : kEngines) {
    if (host != engine.host) continue;
    if (engine.path_prefix.empty() || url.path.starts_with(engine.path_prefix) ||
        (!engine.second_prefix.empty() && url.path.starts_with(engine.second_prefix)))
      return &engine;
    return nullptr;
  }
  // Yahoo's search host under any of its country domains.
  if (host.starts_with("search.yahoo.")) {
    static constexpr Engine kYahoo{"search.yahoo.", "", "", "p"};
    return &kYahoo;
  }
  return nullptr;
}

// Other white space stays in place: a tab or line break at the edge of an address that was not
// redirected reaches has_control_byte and is refused.
std::string_view trim_blanks(std::string_view text) {
  // Spaces and no-break spaces (U+00A0, bytes C2 A0) only.
  for (;;) {
    if (text.starts_with(' ')) {
      text.remove_prefix(1);
    } else if (text.starts_with("\xC2\xA0")) {
      text.remove_prefix(2);
    } else {
      break;
    }
  }
  for (;;) {
    if (text.ends_with(' ')) {
      text.remove_suffix(1);
    } else if (text.ends_with("\xC2\xA0")) {
      text.remove_suffix(2);
    } else {
      break;
    }
  }
  return text;
}

std::string cut_for_log(std::string_view text, std::size_t chars) {
  return std::string(system::utf8_first_chars(system::utf8_lossy(text), chars));
}

}  // namespace

// Blanks inside the words become "+", so "red shoes" ends the address with "?q=red+shoes".
std::string google_search_url(std::string_view words) {
  return std::string(kGoogleSearchAddress) +
         "?q=" + system::percent_encode(system::trim(words), system::kFormBytes, system::PercentSpace::plus);
}

std::optional<std::string> search_redirect_url(std::string_view input) {
  std::string_view t = system::trim(input);
  // None here only means no redirect; normalize_browser_url goes on to accept or refuse these
  // inputs itself.
  if (t.empty() || t == "about:blank" || has_control_byte(t)) return std::nullopt;
  if (t.find("://") != std::string_view::npos) {
    auto url = system::parse_url(t);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
      return std::nullopt;
    const Engine* engine = engine_of(*url);
    if (!engine) return std::nullopt;
    if (auto words = query_value(url->query.value_or(""), engine->key)) return google_search_url(*words);
    return std::string(kGoogleHomeAddress);
  }
  const bool spaced = system::has_unicode_space(t);
  // Without "://", the part before the first "#", "/" or "?" decides. "weather" and "cats/dogs"
  // have no dot or colon there and are searched; "localhost:8080/x" is taken as an address; "what
  // is 3.5" has a dot but also a space, so it is searched.
  std::string_view prefix = t.substr(0, t.find_first_of("#/?"));
  // Input that starts with "/", "?" or "#" is searched as words.
  if (prefix.empty()) return google_search_url(t);
  if (prefix.find_first_of(".:") != std::string_view::npos) {
    if (spaced) return google_search_url(t);
    return std::nullopt;
  }
  return google_search_url(t);
}

std::expected<std::string, std::string> normalize_browser_url(std::string_view input, bool allow_about_blank) {
  // Declared outside the if because input, and later text, are views into it.
  std::string moved;
  if (auto redirect = search_redirect_url(input)) {
    system::log_line("browser", "search moved to Google: " + cut_for_log(input, 200) + " -> " + *redirect);
    moved = std::move(*redirect);
    input = moved;
  }
  std::string_view text = trim_blanks(input);
  if (text.empty()) return std::unexpected(std::string("URL must not be empty"));
  if (has_control_byte(text))
    return std::unexpected(std::string("refusing URL containing control characters or whitespace"));
  // When about:blank is not allowed it goes on to the checks below and is refused there, as it is
  // not http or https.
  if (allow_about_blank && text == "about:blank") return std::string("about:blank");
  auto url = system::parse_url(text);
  if (!url) return std::unexpected(std::string("invalid URL"));
  if (url->scheme != "http" && url->scheme != "https")
    return std::unexpected("refusing non-http(s) URL scheme: " + url->scheme);
  // An address without spaces is returned as written, not in its parsed and rewritten form. Only
  // one with spaces is replaced by href(), and that is checked again for any space left over.
  if (!system::has_unicode_space(text)) return std::string(text);
  std::string serialized = url->href();
  if (system::has_unicode_space(serialized))
    return std::unexpected(std::string("refusing URL containing control characters or whitespace"));
  system::log_line("browser", "URL with spaces sent percent-encoded");
  return serialized;
}

bool is_mail_app_link(std::string_view address) {
  static constexpr std::string_view kMail[] = {
      "mailto:",   "message:", "googlegmail:",   "ms-outlook:", "ymail:",     "protonmail:",
      "fastmail:", "spark:",   "readdle-spark:", "airmail:",    "canarymail:"};
  // The prefixes are lower case, so the address is lowered and trimmed before it is compared.
  const std::string lowered = system::to_lower_ascii(system::trim(address));
  for (auto prefix : kMail)
    if (lowered.starts_with(prefix)) return true;
  return false;
}

bool is_restricted_browser_url(std::string_view address) {
  static constexpr std::string_view kRestricted[] = {
      "chrome://", "chrome-extension://", "chrome-search://", "edge://", "devtools://", "view-source:", "file://",
      "data:",     "javascript:"};
  if (is_mail_app_link(address)) return true;
  const std::string lowered = system::to_lower_ascii(system::trim(address));
  for (auto prefix : kRestricted)
    if (lowered.starts_with(prefix)) return true;
  return false;
}

bool is_blocked_browser_shortcut(std::string_view combination) {
  bool meta = false, alt = false, control = false, shift = false;
  std::string key;
  // The bound includes size(), so an empty last part, as in "ctrl+", is still read and then
  // ignored. If several parts are not modifiers, the last one counts as the key.
  for (std::size_t at = 0; at <= combination.size();) {
    auto plus = combination.find('+', at);
    std::string part = system::to_lower_ascii(
        system::trim(combination.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at)));
    if (part == "cmd" || part == "meta" || part == "super" || part == "command") {
      meta = true;
    } else if (part == "alt" || part == "opt" || part == "option") {
      alt = true;
    } else if (part == "ctrl" || part == "control") {
      control = true;
    } else if (part == "shift") {
      shift = true;
    } else if (!part.empty()) {
      key = part;
    }
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  if (key.empty()) return false;
  auto one_of = [&](std::initializer_list<std::string_view> names) {
    for (auto name : names)
      if (key == name) return true;
    return false;
  };
  auto letter_in = [&](std::string_view letters) {
    // The length test keeps named keys out: without it "end" would match by its first letter "e".
    return key.size() == 1 && letters.find(key[0]) != std::string_view::npos;
  };
  // These need neither Ctrl nor Meta, so they are tested before the early return below; the
  // function keys in this line are blocked with any modifiers or none.
  if (one_of({"f6", "f10", "f12"})) return true;
  if (alt && one_of({"d", "e", "f", "f4"})) return true;
  if (shift && one_of({"esc", "escape", "insert"})) return true;
  if (!control && !meta) return false;
  // From here on Ctrl or Meta is held, and this line treats both alike. Ctrl+T is blocked by its
  // letter, while Ctrl+A is in none of the lists and passes.
  if (one_of({"insert", "f2"}) || letter_in("cehjklnoqstuvx")) return true;
  if (meta && one_of({"comma", ",", "y"})) return true;
  if (shift && (letter_in("bcijmnot") || one_of({"del", "delete", "backspace"}))) return true;
  if (alt && letter_in("biju")) return true;
  return false;
}

}  // namespace bm::browser
