#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bm::project {

// Stored records count seconds since 2001-01-01 00:00:00 UTC; the window gets Unix
// milliseconds.

// Now in the stored unit; -978307200 before 1970.
double now_since_2001();
// A stored time as Unix milliseconds, rounded; 0 for NaN or anything before 1970, at
// most the largest signed 64-bit value.
std::uint64_t window_millis(double since_2001);
std::uint64_t window_millis(std::optional<double> since_2001);

// The words of a text, split at every run of Unicode white space, joined by one blank.
std::string collapse_spaces(std::string_view text);

}  // namespace bm::project
