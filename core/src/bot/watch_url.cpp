/*
 * Checks the web addresses a watch may hold and shortens them for display. The two functions are
 * independent: check_watch_url hands back the typed text, not a rebuilt address, and
 * normalize_watch_url output is for reading, not for fetching.
 */
#include "bot/watch_url.h"

#include <fmt/format.h>

#include "system/text.h"
#include "system/url.h"

namespace bm::bot {

std::expected<std::string, std::string> check_watch_url(std::string_view text) {
  std::string trimmed(system::trim(text));
  if (trimmed.empty()) return std::unexpected("watch.urls holds an empty address.");
  // Checked before parsing, and counted in bytes after trimming; exactly 2048 still passes.
  if (trimmed.size() > kWatchUrlMaxBytes)
    return std::unexpected(fmt::format("watch.urls address is longer than {} characters.", kWatchUrlMaxBytes));
  auto url = system::parse_url(trimmed);
  if (!url)
    return std::unexpected(fmt::format("\"{}\" is not a web address. watch.urls takes http:// or https:// addresses.", trimmed));
  if (url->scheme != "http" && url->scheme != "https")
    return std::unexpected(fmt::format("\"{}\" is not http or https. watch.urls takes only http:// or https:// addresses.", trimmed));
  if (!url->host || url->host->empty()) return std::unexpected(fmt::format("\"{}\" has no host.", trimmed));
  return trimmed;
}

std::string normalize_watch_url(std::string_view address) {
  auto url = system::parse_url(address);
  if (!url) return std::string(address);
  std::string out = url->host.value_or("");
  if (url->port) out += fmt::format(":{}", *url->port);
  // A bare "/" is left out, so a site's root shows as its host alone.
  if (url->path != "/") out += url->path;
  if (url->query) {
    out += "?";
    bool first = true;
    // Only the names are written: "token=abc&page=2" shows as "?token&page".
    for (const auto& [name, value] : system::parse_form_urlencoded(*url->query)) {
      out += (first ? "" : "&") + name;
      first = false;
    }
  }
  return out;
}

}  // namespace bm::bot
