#pragma once
#include <cstdint>

namespace bm::reliability {

// Whether a process with this id exists: a null signal reaches it, or is refused only
// for lack of permission. Ids of 0 and below, and ids past the pid range, are no process.
bool process_exists(std::int64_t pid);

}  // namespace bm::reliability
