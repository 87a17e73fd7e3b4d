#pragma once
#include <cstdint>
#include <string>

namespace bm::reliability {

// A short duration for log lines: "40s", "1m20s", "2h05m".
std::string short_duration_text(std::uint64_t seconds);

}  // namespace bm::reliability
