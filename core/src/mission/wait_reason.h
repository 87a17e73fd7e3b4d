#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "mission/mission_record.h"
#include "mission/wait_detail.h"

namespace bm::mission {

// The one sentence shown for a held mission, in the UI language.
std::string wait_detail_text(const WaitDetail& detail);
// "512MB" below 1000 MiB, "1.0GB" from there up.
std::string wait_size_text(std::uint64_t bytes);

// Records a start hold in the mission's extra keys: `memoryWait` takes the code
// ("memory" or "place"); with a detail, `memoryWaitDetail` and `memoryWaitReason` hold it
// and its sentence, without one both are removed. Saving is the caller's.
void set_memory_wait(Mission& mission, std::string_view code, const std::optional<WaitDetail>& detail);

struct MemoryWait {
  std::optional<std::string> code;  // "memory" or "place"; none for a wait on other merges
  std::string text;                 // the sentence to show
  std::optional<WaitDetail> detail;
};
// The hold to show: rebuilt from the stored detail in the current language when it
// reads, else the stored sentence; a mission waiting on tickets (`after`) gets their
// sentence. None when the mission is not held.
std::optional<MemoryWait> mission_memory_wait(const Mission& mission);

}  // namespace bm::mission
