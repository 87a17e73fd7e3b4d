#pragma once

namespace bm::system {

// Gives freed heap memory back to the system at most once a second; a call inside that
// second arranges one give-back when the second is over instead.
void release_memory_soon();

}  // namespace bm::system
