#pragma once
#include <string_view>

namespace bm::bot {

// "?" one character, "*" any run (none, "/" included), all else itself, letter case
// counting; a pattern without "/" may also match just the part after the last "/".
bool watch_glob_match(std::string_view pattern, std::string_view text);

}  // namespace bm::bot
