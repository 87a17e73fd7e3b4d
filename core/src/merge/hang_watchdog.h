#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "merge/merge_line_state.h"
#include "reliability/grading_owner.h"

namespace bm::merge {

// One grading found hung: how long its stage lasted, the stage, the mission, its owner.
struct HungGrading {
  std::chrono::seconds lasted{0};
  std::string stage;
  std::int64_t mission = 0;
  std::shared_ptr<reliability::GradingOwner> owner;
};

// With the registry's mutex held by the caller: the next entry of the hub not cut yet
// whose stage lasted at least its limit; its cut mark is set before it is given.
std::optional<HungGrading> next_hung_grading(std::vector<InFlightEntry>& registry,
                                             const std::filesystem::path& hub_folder, Clock::time_point now);

// 4200 s at "checks" and "merging", 600 s at any other stage, unless the entry has its own.
std::chrono::seconds stage_limit(const InFlightEntry& entry);

// Cuts the hub's hung gradings, stops their processes, counts the hang on the mission and
// alerts the user; gives how many it found.
std::size_t cut_hung_gradings(const std::filesystem::path& hub_folder, Clock::time_point now);

// Marks the owner cut and stops every process registered with it; gives how many.
std::size_t cut_grading_owner(const std::shared_ptr<reliability::GradingOwner>& owner);

// Where and how often a mission's grading was cut as hung, for its thread to read.
struct CutRecord {
  std::string stage;
  std::int64_t hangs = 0;
  std::chrono::seconds lasted{0};
};
std::optional<CutRecord> cut_record(const std::filesystem::path& hub_folder, std::int64_t mission);
// The mission's cut record taken out, once its grading thread settled the cut.
std::optional<CutRecord> take_cut_record(const std::filesystem::path& hub_folder, std::int64_t mission);

}  // namespace bm::merge
