// Agent sessions that nobody uses keep their tool and terminal host in memory; the 30 s
// tick and the memory page put those that rested long enough to sleep, to be woken on
// their conversation.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>

namespace bm::app::timers {

// Puts each idle session to sleep, except those with messages waiting in their inbox
// and those the window shows in a terminal, and adds what each held to today's slept
// memory; the number put to sleep.
std::size_t sleep_idle_agents(const std::filesystem::path& data, std::chrono::nanoseconds idle);

}  // namespace bm::app::timers
