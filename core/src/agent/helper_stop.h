// Stopping helper agents: with a reason, at their time limit or when their main agent
// ends; only a process group that is unmistakably the helper's own is ever signalled.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace bm::agent {

inline constexpr std::string_view kStoppedByMainAgent = "Stopped by the main agent.";
inline constexpr std::string_view kStoppedMainAgentEnded = "Stopped because the main agent ended.";
inline constexpr std::string_view kStoppedByRestart =
    "The Brindlemor app restarted while this helper ran, so it was stopped. Start it again with agent_spawn if its "
    "work is still needed.";

void stop_helper(std::string_view caller, std::uint32_t number, std::string_view reason);
// Whether pid leads a process group of its own that is neither ours nor a system one.
bool helper_group_killable(pid_t pid);
// SIGTERM to the helper's group now, SIGKILL three seconds later; a group that is not
// the helper's own is refused (logged) and nothing is sent.
void kill_helper_group(pid_t pid);
// The "helper-kill" body: after three seconds, SIGKILL when the group still qualifies.
void kill_helper_group_later(pid_t pid);
// The watchdog body: stops the helper at its limit or once its owner process is gone.
void watch_helper(const std::string& caller, std::uint32_t number, std::uint32_t limit_minutes);

}  // namespace bm::agent
