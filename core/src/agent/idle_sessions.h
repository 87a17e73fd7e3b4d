// The agent sessions that can be put to sleep without anyone losing anything: awake
// desktop sessions of resumable agents whose host runs and that have rested long enough.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace bm::agent {

// Not doing background work nor asking the user, and the transcript unchanged for the
// rest (or, once the agent said it finished, the activity file unchanged for it).
bool session_is_resting(const std::filesystem::path& folder, const std::filesystem::path& transcript,
                        std::chrono::nanoseconds min_rest);

// The awake desktop sessions of resumable agents whose host runs and that rest at least
// `min_rest`, in folder listing order.
std::vector<std::string> list_idle_sessions(const std::filesystem::path& data, std::chrono::nanoseconds min_rest);

}  // namespace bm::agent
