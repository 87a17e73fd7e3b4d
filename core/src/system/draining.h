// Before the desktop program restarts itself it stops starting new background work; the
// count only grows for the rest of the process.
#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>

namespace bm::system {

// Raises the count; the first raise also says in the log what draining stops.
void begin_draining(std::atomic<std::uint32_t>& count, std::string_view reason);

}  // namespace bm::system
