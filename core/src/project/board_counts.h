#pragma once
#include <cstdint>

#include "project/listings.h"

namespace bm::project {

// The three board figures of a project's sidebar entry.
struct BoardCounts {
  std::uint64_t open = 0;     // status other than "done"
  std::uint64_t review = 0;   // status "review"
  std::uint64_t updated = 0;  // latest issue change, Unix milliseconds; 0 without issues
};

BoardCounts board_counts(const IssueListing& issues);

}  // namespace bm::project
