// Window-less agent runs, one at a time per key (hub and issue): a start for a key that
// is at work waits behind the running one. Keys are the hub, "#" and the issue number.
#pragma once
#include <functional>
#include <string>

namespace bm::app::sessions {

// True when a worker was started for the job, false when it waits behind the running one.
// A worker that cannot start runs nothing, leaves the key free, logs what was not run
// and gives false.
bool headless_agent_queue(const std::string& key, std::function<void()> job);

// Whether a window-less run for the key is queued or at work.
bool headless_agent_run_for(const std::string& key);

// True once no window-less run is queued or at work.
bool headless_agent_runs_idle();

}  // namespace bm::app::sessions
