#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace bm::system
