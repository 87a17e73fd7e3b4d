#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "hub/mission_record.h"
#include "project/listings.h"

namespace bm::project {

// Mission id to its 1-based place in its merge queue.
using MergePlaces = std::unordered_map<std::uint64_t, std::uint64_t>;

// What a running mission is doing now, as the sidebar row shows it.
struct MissionStage {
  std::string text;
  std::optional<std::string> base;
  std::optional<std::uint64_t> since;  // Unix milliseconds
};

// The mission's note on its wait to merge: its extra "mergeWait" when it is a
// non-empty text.
std::optional<std::string> merge_wait_text(const std::filesystem::path& hub_folder, const hub::Mission& record,
                                           const MissionListing& missions, const MergePlaces& places);

// The stage from the mission's "grading", "mergeAsked" and merge-wait entries, in that
// order of precedence; `now` is seconds since 2001-01-01.
std::optional<MissionStage> stage_of_mission(const hub::Mission& record,
                                             const std::optional<std::string>& merge_wait, bool korean, double now);

// The stage of a sidebar row: none for a paused mission or one that neither runs now
// nor is being graded.
std::optional<MissionStage> mission_stage(const std::filesystem::path& hub_folder, const hub::Mission& record,
                                          const MissionListing& missions, const MergePlaces& places);

}  // namespace bm::project
