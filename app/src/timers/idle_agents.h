// Agent sessions that nobody uses keep their tool and terminal host in memory; the 30 s
// tick puts those that rested long enough to sleep, to be woken on their conversation.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace bm::app::timers {

// Not doing background work nor asking the user, and the transcript unchanged for the
// rest (or, once the agent said it finished, the activity file unchanged for it).
bool session_is_resting(const std::filesystem::path& folder, const std::filesystem::path& transcript,
                        std::chrono::nanoseconds min_rest);

// The awake desktop sessions of resumable agents whose host runs and that rest at least
// `min_rest`, in folder listing order.
std::vector<std::string> list_idle_sessions(const std::filesystem::path& data, std::chrono::nanoseconds min_rest);

// Puts each idle session to sleep, except those with messages waiting in their inbox
// and those the window shows in a terminal; the number put to sleep.
std::size_t sleep_idle_agents(const std::filesystem::path& data, std::chrono::nanoseconds idle);

}  // namespace bm::app::timers
