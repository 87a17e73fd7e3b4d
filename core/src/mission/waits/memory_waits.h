// Carries the start budget's decisions onto the mission records of a hub, so the board,
// the mission page and the companion can tell why a queued mission has not started.
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "system/admission.h"
#include "system/wait_detail.h"

namespace bm::mission {

// Whether a fresh detail tells nothing new beside the stored one; small drifts of the
// machine's numbers count as the same, so a waiting mission's file is not rewritten
// on every pass.
bool same_wait(const system::WaitDetail& stored, const system::WaitDetail& fresh);

// Writes "memoryWait" ("memory" or "place") with its detail and sentence onto every
// mission the budget holds back, and clears them from missions it no longer holds;
// merged missions are left alone. Answers how many missions changed, or the first
// save error (the pass stops there).
[[nodiscard]] std::expected<std::size_t, std::string> mark_memory_waits(const std::filesystem::path& hub_folder,
                                                          const std::string& hub_key,
                                                          const system::AdmissionState& budget = system::admission_state());

}  // namespace bm::mission
