#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace bm::hub {

// Large record folders are read on at most two scoped worker threads with 512 KiB
// stacks; small folders (up to 128 files) and one-processor machines stay on the caller.

// 1 or 2: the smallest of the processors (capped at 2) and ceil(n / 128).
std::size_t listing_threads(std::size_t files, std::size_t processors);

// Cuts [0, files) into listing_threads consecutive chunks of ceil(files / chunks) entries
// and calls read_chunk(chunk, begin, end) for each: on the caller alone for one chunk,
// else one worker per chunk, joined in chunk order (a worker that cannot start has its
// chunk read on the caller when its turn comes). Gives, per chunk, whether it finished:
// a chunk whose reader threw is dropped without a word.
std::vector<bool> read_in_chunks(std::size_t files,
                                 const std::function<void(std::size_t, std::size_t, std::size_t)>& read_chunk);

// Makes the listings believe the machine has this many processors; none restores the truth.
void set_listing_processors_for_testing(std::optional<std::size_t> processors);
// Makes the next worker starts fail, to test the caller's fallback.
void fail_worker_starts_for_testing(bool fail);

}  // namespace bm::hub
