#pragma once
#include <chrono>
#include <cstdint>

namespace bm::system {

// Giving freed heap memory back to the system costs time, so immediate give-backs are
// limited to one a second across all threads; requests inside that second collapse into
// one deferred give-back carried out by the small "release-memory" thread.

// Gives memory back now unless that happened less than a second ago; then arms one
// deferred give-back for the end of that second.
void release_memory_soon();
// Gives it back now and cancels an armed give-back that is not forced.
void release_memory_now();
// Arms a give-back at the deadline (an armed one keeps the earlier deadline, and stays
// forced when either is). False when no release thread could be started.
bool schedule_memory_release(std::chrono::steady_clock::time_point deadline, bool forced);
// The end of every blocking task: a give-back now (unless one just happened) and a
// forced one half a second later, which a quick immediate one does not cancel.
void release_memory_after_task();

// Whole milliseconds since the process clock's first use, plus 1000.
std::uint64_t process_millis();
// Whether the release thread exists; tests watch it idle out.
bool release_thread_running();
// Process milliseconds of the latest give-back; 0 before the first.
std::uint64_t last_release_millis();

}  // namespace bm::system
