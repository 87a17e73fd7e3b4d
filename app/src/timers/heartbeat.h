// The `app-alive` file: the beats of the main and timer threads, read by the
// companion's hang watch to decide whether it must take over grading.
#pragma once
#include <cstdint>
#include <filesystem>

namespace bm::app::timers {

enum class Beat { main, timer };

// Stores the thread's beat and rewrites the file, at most once every 10 seconds.
void stamp_heartbeat(const std::filesystem::path& data, Beat which);
// The same at a given Unix time, for callers that read the clock themselves.
void stamp_heartbeat_at(const std::filesystem::path& data, Beat which, std::uint64_t now_secs);
void write_heartbeat(const std::filesystem::path& data, std::uint64_t main_stamp, std::uint64_t timer_stamp,
                     std::uint64_t pid);

// Tests only: forgets the process's stamps and last write.
void reset_heartbeat_state();

}  // namespace bm::app::timers
