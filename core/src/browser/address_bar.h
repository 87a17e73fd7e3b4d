#pragma once
// Chrome's address field, read in-process over the desktop accessibility bus. Best effort:
// no bus, no matching window or no field all give an empty text.
#include <cstdint>
#include <string>

namespace bm::browser {

// The text of the address field of the accessible window of process `pid` (any process
// when 0) whose name contains `title` or lies within it (any window when `title` is
// empty), stripped; empty when none is found. `window` (the X window) keys a cache of
// where the field was last found, checked again before it is used.
std::string read_address_bar(std::uint32_t pid, const std::string& title, std::uint32_t window);

// How many accessibility calls this process has made for the address field (for tests).
std::uint64_t address_bar_calls();

}  // namespace bm::browser
