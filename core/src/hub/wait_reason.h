#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_record.h"
#include "system/wait_detail.h"

namespace bm::hub {

// The one sentence shown for a held mission, in the UI language.
std::string wait_detail_text(const system::WaitDetail& detail);
// "512MB" below 1000 MiB, "1.0GB" from there up.
std::string wait_size_text(std::uint64_t bytes);

// Records a start hold in the mission's extra keys: `memoryWait` takes the code
// ("memory" or "place"); with a detail, `memoryWaitDetail` and `memoryWaitReason` hold it
// and its sentence, without one both are removed. Saving is the caller's.
void set_memory_wait(Mission& mission, std::string_view code, const std::optional<system::WaitDetail>& detail);
// The stored `memoryWaitDetail` read back; none when absent or malformed.
std::optional<system::WaitDetail> read_memory_wait_detail(const Mission& mission);

// What a mission the user asked for carries while it waits in the queue: no agent or
// folder yet, its engine, automatic mode, the goal loop from `goal_started_at` when
// set, the hold, its effort ("default" leaves the key alone) and the engine it replaced.
struct QueuedHold {
  std::string engine;
  bool auto_mode = true;
  std::optional<Json> goal_started_at{};
  std::string_view wait_kind{};
  std::optional<system::WaitDetail> detail{};
  std::string_view effort{};
  std::optional<std::string> replaced{};
};
void hold_queued_by_user(Mission& mission, const QueuedHold& hold);

struct MemoryWait {
  std::optional<std::string> code;  // "memory" or "place"; none for a wait on other merges
  std::string text;                 // the sentence to show
  std::optional<system::WaitDetail> detail;
};
// The hold to show: rebuilt from the stored detail in the current language when it
// reads, else the stored sentence; a mission waiting on tickets (`after`) gets their
// sentence. None when the mission is not held.
std::optional<MemoryWait> mission_memory_wait(const Mission& mission);

}  // namespace bm::hub
