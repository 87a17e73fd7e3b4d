// Work that a change seen by the hub watcher starts besides the window event: a change of
// a project's missions runs a grading round and wakes the project's mission queue.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace bm::app::hub_watch {

// The grading round and the queue look the watcher starts; the defaults are the real ones.
struct WatcherWork {
  std::function<void(const std::string& project)> run_grading_round;
  // Starts what the project's queue can start; answers how many missions started.
  std::function<std::uint32_t(const std::string& project)> start_queued;
};
void set_watcher_work_for_testing(WatcherWork work);

// For one project whose missions changed: a grading round, then a queue wake. At most one
// "queue-wake" thread runs; asks while it runs fold into one more pass.
void after_missions_change(const std::string& project);

// 0 none, 1 a queue-wake thread runs, 2 it runs and was asked again meanwhile.
std::uint8_t queue_wake_state_for_testing();

}  // namespace bm::app::hub_watch
