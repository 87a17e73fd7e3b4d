// libFuzzer target: one text through the URL parser and the form decoder. Whatever the
// bytes, parsing ends without a crash; a parsed URL's normal form parses again to
// itself, and every decoded name and value is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "system/text.h"
#include "system/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = bm::system::parse_url(input)) {
    std::string href = url->href();
    auto again = bm::system::parse_url(href);
    if (!again || again->href() != href) std::abort();
    if (again->scheme != url->scheme || again->host != url->host || again->port != url->port) std::abort();
  }
  for (const auto& [name, value] : bm::system::parse_form_urlencoded(input))
    if (!bm::system::is_valid_utf8(name) || !bm::system::is_valid_utf8(value)) std::abort();
  return 0;
}
