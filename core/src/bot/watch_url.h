#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace bm::bot {

inline constexpr std::size_t kWatchUrlMaxBytes = 2048;

// One address of a watch's web source: the trimmed text as typed, or why it is refused.
[[nodiscard]] std::expected<std::string, std::string> check_watch_url(std::string_view text);

}  // namespace bm::bot
