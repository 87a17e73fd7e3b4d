#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "hub/mission_record.h"
#include "system/wait_detail.h"

namespace bm::mission {

// Why a queued mission that never started is still held, for display.
struct MemoryWaitView {
  std::optional<std::string> kind;    // "place" or "memory"; none for a wait on other missions
  std::optional<std::string> reason;  // a sentence in the UI language
  std::optional<system::WaitDetail> detail;
  bool operator==(const MemoryWaitView&) const = default;
};

// Only a mission that is queued, not paused and has neither agent nor folder has one.
// Missions named in `after` count while they can be read and are not merged; they are
// shown by their tickets.
std::optional<MemoryWaitView> mission_memory_wait(const std::filesystem::path& hub_folder, const hub::Mission& mission);

// Removes `memoryWait`, `memoryWaitDetail` and `memoryWaitReason`.
void clear_memory_wait(hub::Mission& mission);

}  // namespace bm::mission
