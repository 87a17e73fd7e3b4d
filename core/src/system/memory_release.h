#pragma once
#include <chrono>

namespace bm::system {

// Gives freed heap memory back to the system unless that happened less than a second
// ago; then one deferred give-back is armed for the end of that second instead.
void release_memory_soon();
// Arms the deferred give-back for the deadline; an armed one keeps the earlier deadline.
// False when its thread could not be started (nothing stays armed then).
bool schedule_memory_release(std::chrono::steady_clock::time_point deadline, bool after_command);
// Gives it back at once and cancels an armed one.
void release_memory_now();

}  // namespace bm::system
