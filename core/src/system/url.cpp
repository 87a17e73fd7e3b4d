/*
 * Turns a text into the parts of a URL and back, and splits form text into pairs. parse_url reads
 * the scheme, takes the fragment and then the query off the end, and splits what is left into
 * authority and path. Whether the scheme is special decides the rules for slashes, host and query.
 * Parts are encoded or normalised as they are stored, and href joins them without encoding again,
 * so fields set by hand must already be in that form.
 */
#include "system/url.h"

#include <arpa/inet.h>
#include <glib.h>

#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "system/percent.h"
#include "system/shell_words.h"
#include "system/text.h"

namespace bm::system {
namespace {

enum class Set { c0, fragment, query, special_query, path, userinfo };

// The WHATWG percent-encode sets, as the bytes each keeps.
constexpr PercentKept kKeptC0 = PercentKept::printable_except("");
constexpr PercentKept kKeptFragment = PercentKept::printable_except(" \"<>`");
constexpr PercentKept kKeptQuery = PercentKept::printable_except(" \"#<>");
// Differs from the plain query set only by the apostrophe: "it's" becomes "it%27s" under http but
// stays as it is under a scheme that is not special.
constexpr PercentKept kKeptSpecialQuery = PercentKept::printable_except(" \"#<>'");
constexpr PercentKept kKeptPath = PercentKept::printable_except(" \"#<>?^`{}");
// ":" and "@" are encoded here because href uses them as separators; a user name "a@b" is stored
// as "a%40b".
constexpr PercentKept kKeptUserinfo = PercentKept::printable_except(" \"#<>?^`{}/:;=@[\\]|");

std::string encode(std::string_view text, Set set) {
  switch (set) {
    case Set::c0:
      return percent_encode(text, kKeptC0);
    case Set::fragment:
      return percent_encode(text, kKeptFragment);
    case Set::query:
      return percent_encode(text, kKeptQuery);
    case Set::special_query:
      return percent_encode(text, kKeptSpecialQuery);
    case Set::path:
      return percent_encode(text, kKeptPath);
    case Set::userinfo:
      break;
  }
  return percent_encode(text, kKeptUserinfo);
}

// Also serves as the list of special schemes for is_special, so a scheme added here changes how
// its slashes, host and query are read, not just its port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" has no default port, so it has to be named apart.
bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// One IPv4 part: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // Only a bare "0x" is empty at this point, and it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  // from_chars stops at the first character that is no digit of the base, so the end must be
  // reached too: "12a" fails, and so does "08", as 8 is no octal digit.
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) { return system::split_at_any(host, "."); }

// Decides whether a host has to be an IPv4 address, from its last label with one trailing dot left
// out. "1.09" counts as ending in a number, so it goes to parse_ipv4 and is refused there instead
// of passing as a name.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// "[...]" in its compressed form: the first longest run of two or more zero pieces
// becomes "::".
std::optional<std::string> parse_ipv6(std::string_view inside) {
  std::array<unsigned char, 16> bytes{};
  // inet_pton needs a terminated string, which a view does not promise, hence the copy. It writes
  // the bytes in network order, so the high byte of each piece comes first below.
  if (inet_pton(AF_INET6, std::string(inside).c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // best_length starts at 1 and only a longer run wins, so a single zero piece is written as "0"
    // and the first of two equal runs is the one shortened.
    if (j - i > best_length) best = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written its own ":", so one more completes the "::";
      // at the very start both are needed. The loop's own step covers the last piece of the run.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char buffer[8];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, pieces[i], 16).ptr;
    out.append(buffer, end);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Takes one of three ways: brackets mean IPv6, a scheme that is not special keeps an opaque host
// with its case unchanged, and a special scheme gets a decoded, lower-cased domain or an IPv4
// address.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input)
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
          c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|')
        return std::nullopt;
    return encode(input, Set::c0);
  }
  // Decoding comes before the checks, so "%41.com" becomes "a.com", while "a%2Fb" turns into a
  // host with a slash and is refused below.
  std::string domain = percent_decode(input);
  if (!system::is_valid_utf8(domain)) return std::nullopt;
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  std::string host;
  if (ascii) {
    host = system::to_lower_ascii(domain);
  } else {
    // GLib returns an allocated string that g_free must release, or null when the name cannot be
    // converted.
    std::unique_ptr<gchar, decltype(&g_free)> converted(g_hostname_to_ascii(domain.c_str()), &g_free);
    if (!converted) return std::nullopt;
    host = system::to_lower_ascii(converted.get());
  }
  if (host.empty()) return std::nullopt;
  // Tests the final form, since decoding can bring in separators that the input did not show.
  // Refusing "%" also stops a host that was encoded twice.
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7F || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
        c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|')
      return std::nullopt;
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// Segments are compared before any decoding, so the encoded spellings of a dot have to be listed.
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  return s == ".." || s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E." || s == "%2e%2e" || s == "%2E%2E" ||
         s == "%2e%2E" || s == "%2E%2e";
}

// A hierarchical path with "." and ".." resolved.
std::string parse_path(std::string_view input, bool special) {
  std::vector<std::string> segments;
  std::string text(input);
  if (special)
    for (auto& c : text)
      if (c == '\\') c = '/';
  std::string_view rest = text;
  // The first slash is dropped because joining puts one before each segment. An empty path of a
  // special scheme still goes through the loop and comes out as "/".
  if (rest.starts_with('/'))
    rest.remove_prefix(1);
  else if (rest.empty() && !special)
    return "";
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      // A ".." at the root has nothing to remove and is ignored: "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the closing slash: "/a/b/.."
      // gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, Set::path));
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path;
}

}  // namespace

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    // Without a host, a path such as "//x" would be read back as an authority. "/." in front
    // prevents that, and parse_path removes it again.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Tabs and line breaks are dropped wherever they stand, even inside the scheme. The views taken
  // below point into this copy.
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < text.size() && (is_alpha(text[colon]) || (text[colon] >= '0' && text[colon] <= '9') ||
                                 text[colon] == '+' || text[colon] == '-' || text[colon] == '.'))
    ++colon;
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;

  Url url;
  url.scheme = system::to_lower_ascii(std::string_view(text).substr(0, colon));
  bool special = is_special(url.scheme);
  std::string_view rest = std::string_view(text).substr(colon + 1);

  // The fragment and the query come off first; what is left is authority and path.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), Set::fragment);
    rest = rest.substr(0, hash);
  }
  // The fragment is already gone, so a "?" inside it does not start a query: "a:b#c?d" has none.
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = encode(rest.substr(question + 1), special ? Set::special_query : Set::query);
    rest = rest.substr(0, question);
  }

  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (url.scheme == "file") {
    has_authority = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
    if (has_authority) rest.remove_prefix(2);
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last "@" ends the user info and the first ":" within it ends the user name, so in
    // "a:b:c@d@host" the password is "b:c@d" before encoding.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      size_t split = userinfo.find(':');
      url.username = encode(userinfo.substr(0, split), Set::userinfo);
      if (split != std::string_view::npos) url.password = encode(userinfo.substr(split + 1), Set::userinfo);
      authority.remove_prefix(at + 1);
    }
    std::string_view host_text = authority;
    // For a bracketed host the search for the port starts at "]", as the colons of an IPv6 address
    // come before it. A bracket left open fails the parse.
    size_t bracket_end = authority.starts_with('[') ? authority.find(']') : 0;
    if (bracket_end == std::string_view::npos) return std::nullopt;
    if (size_t port_colon = authority.find(':', bracket_end); port_colon != std::string_view::npos) {
      host_text = authority.substr(0, port_colon);
      std::string_view port_text = authority.substr(port_colon + 1);
      // A colon with nothing after it is accepted and means no port.
      if (!port_text.empty()) {
        unsigned value = 0;
        auto [p, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (error != std::errc() || p != port_text.data() + port_text.size() || value > 65535) return std::nullopt;
        if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
      }
    }
    if (host_text.empty()) {
      if (special && url.scheme != "file") return std::nullopt;
      url.host = "";
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return std::nullopt;
      // For file URLs "localhost" and no host are the same, so both are stored as an empty host.
      url.host = url.scheme == "file" && *host == "localhost" ? "" : *host;
    }
    url.path = parse_path(rest, special);
  } else if (special || rest.starts_with('/')) {
    if (url.scheme == "file") url.host = "";
    url.path = parse_path(rest, special);
  } else {
    // An opaque path, as in "mailto:a@b": slashes and dot segments in it are not resolved.
    url.path = encode(rest, Set::c0);
  }
  return url;
}

namespace {

// The escapes are decoded before UTF-8 is checked, because one character can be spread over
// several of them, as in "%C3%A9".
std::string form_decode(std::string_view text) { return utf8_lossy(percent_decode(text, {.plus_is_blank = true})); }

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first "=" splits, so "a=b=c" gives "a" and "b=c", and a piece without one gets an
    // empty value.
    std::size_t eq = piece.find('=');
    out.emplace_back(form_decode(piece.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
  }
  return out;
}

}  // namespace bm::system
