/*
 * Keeps one replaceable hook behind a shared mutex, taken exclusively to install it and shared to
 * call it.
 */
#include "merge/round_end_notice.h"

#include <fmt/format.h>

#include <mutex>

#include "system/log.h"

namespace bm::merge {

void RoundEndHookSlot::install(RoundEndHook hook) {
  std::unique_lock held(m_lock);
  m_hook = std::move(hook);
}

std::shared_ptr<RoundEndHookSlot> round_end_hook_slot(RoundEndHook hook) {
  auto slot = std::make_shared<RoundEndHookSlot>();
  slot->install(std::move(hook));
  return slot;
}

void round_end_notice(RoundEndHookSlot& slot, const hub::Mission& mission) {
  // Held until the hook returns, so the function object cannot be replaced while it runs.
  std::shared_lock held(slot.m_lock);
  if (slot.m_hook) {
    slot.m_hook(mission);
    return;
  }
  system::log_line("mission",
                   fmt::format("{} ended after its round: merges without waiting for its agent's turn", mission.id));
}

}  // namespace bm::merge
