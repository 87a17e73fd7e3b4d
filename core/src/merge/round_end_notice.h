#pragma once
#include <functional>
#include <memory>
#include <shared_mutex>

#include "hub/mission_record.h"

namespace bm::merge {

using RoundEndHook = std::function<void(const hub::Mission&)>;

// Nothing, or the hook that hears of a mission whose merge goes ahead without waiting for
// its agent's turn. Shared by a merge round and its gradings; whoever holds it may install
// or remove the hook at any time. Installing waits until running hooks have returned, so
// a hook must never install or remove one itself.
class RoundEndHookSlot {
 public:
  void install(RoundEndHook hook);
  void remove() { install(nullptr); }

 private:
  friend void round_end_notice(RoundEndHookSlot& slot, const hub::Mission& mission);
  std::shared_mutex m_lock;
  RoundEndHook m_hook;
};

std::shared_ptr<RoundEndHookSlot> round_end_hook_slot(RoundEndHook hook = nullptr);

// Hands the mission entry to the installed hook under the read lock (several notices may
// run at once), or without one only logs that the merge goes ahead.
void round_end_notice(RoundEndHookSlot& slot, const hub::Mission& mission);

}  // namespace bm::merge
