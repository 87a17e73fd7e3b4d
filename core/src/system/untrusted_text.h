// Outside text (web pages, webhook bodies, mail) fenced before an agent or a bot reads it.
#pragma once
#include <string>
#include <string_view>

namespace bm::system {

// The text between untrusted-data markers naming the source; copies of the markers and
// closing tags of the surrounding blocks inside it are spaced apart, so the block can
// only end at its own marker.
std::string wrap_untrusted(std::string_view label, std::string_view text);

}  // namespace bm::system
