#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::system {

// A URL as the WHATWG URL rules read it without a base: the scheme lower-cased,
// special schemes with a parsed host (lower case, IDNA, IPv4 and IPv6 forms) and a
// dot-resolved path, other schemes with an opaque host or an opaque path.
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;    // none for "mailto:x" or "brindlemor:bot"
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The normalised form.
  std::string href() const;
};

std::optional<Url> parse_url(std::string_view input);

// The name and value pairs of an application/x-www-form-urlencoded text, in order:
// "+" is a blank, %XX a byte, bytes that are not UTF-8 replaced; empty pieces skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

}  // namespace bm::system
