#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

namespace bm::hub {

// Large listings are parsed on two threads at most: the caller and one scoped worker
// with a 512 KiB stack. Small folders (up to 128 files) and one-processor machines stay
// on the caller alone.

// 1 or 2: the smallest of the processors (capped at 2) and ceil(n / 128).
std::size_t listing_threads(std::size_t files, std::size_t processors);

// Calls body(begin, end) over [0, files): with two threads the caller takes the first
// files - files/2 and the worker the rest; a worker that cannot start leaves its chunk to
// the caller. Returns the sizes of the two chunks (the second 0 on one thread).
std::pair<std::size_t, std::size_t> read_in_halves(std::size_t files,
                                                   const std::function<void(std::size_t, std::size_t)>& body);

// Makes the listings believe the machine has this many processors; none restores the truth.
void set_listing_processors_for_testing(std::optional<std::size_t> processors);

}  // namespace bm::hub
