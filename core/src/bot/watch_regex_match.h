#pragma once
#include <cstddef>
#include <string_view>

#include "bot/watch_regex.h"

namespace bm::bot {

inline constexpr std::size_t kWatchRegexCacheSize = 256;

// Whether the pattern matches anywhere in the subject, by a set-of-states run over the
// compiled program (time grows with subject length times program size, never more).
// A blank or bad pattern gives false; compiled programs are kept in a process-wide cache.
bool watch_regex_matches(std::string_view pattern, std::string_view subject);

// Whether one consuming node takes the character.
bool node_accepts(const WatchRegexNode& node, char32_t c, bool case_insensitive);

// How many patterns the cache holds now (for tests and the log).
std::size_t watch_regex_cache_size();

}  // namespace bm::bot
