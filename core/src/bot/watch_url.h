#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace bm::bot {

inline constexpr std::size_t kWatchUrlMaxBytes = 2048;

// One address of a watch's web source: the trimmed text as typed, or why it is refused.
[[nodiscard]] std::expected<std::string, std::string> check_watch_url(std::string_view text);
// How an address is shown in logs and summaries: host, explicit port, path and the
// query's parameter names; never the scheme, credentials, values or fragment, so a
// token carried in the address stays out of sight. A text that is no URL comes back as it is.
std::string normalize_watch_url(std::string_view address);

}  // namespace bm::bot
