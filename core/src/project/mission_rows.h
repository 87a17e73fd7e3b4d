#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/worktree_list.h"
#include "hub/mission_record.h"
#include "project/idle_prompt.h"
#include "project/listings.h"
#include "project/mission_phase.h"
#include "project/mission_stage.h"
#include "system/json.h"
#include "system/wait_detail.h"

namespace bm::project {

// One open mission in a project's sidebar listing.
struct MissionRow {
  std::uint64_t id = 0;
  std::string title;
  MissionPhase phase = MissionPhase::notStarted;
  std::optional<std::uint64_t> place;
  std::optional<std::string> directory;
  std::optional<std::string> branch;
  std::optional<std::string> base_branch;
  std::optional<std::string> agent;
  bool stuck = false;
  bool blocked = false;
  bool queued = false;
  bool finished = false;
  bool drafting = false;
  std::string progress;
  std::string stage;
  std::optional<std::string> stage_base;
  std::optional<std::uint64_t> stage_since;
  bool resting = false;
  std::optional<std::string> wait;
  std::optional<std::string> wait_reason;
  std::optional<system::WaitDetail> wait_detail;
  std::optional<std::string> hook_problem;
  std::vector<std::string> docs;
  std::optional<std::uint64_t> workflow;
  std::uint64_t updated = 0;  // Unix milliseconds
};

Json mission_row_to_json(const MissionRow& row);

// Places in the merge queue over the in-memory missions: those waiting to merge, grouped
// by base directory and base branch, each group ordered by `lined` (else `updated`,
// else 0), then by id.
MergePlaces merge_queue_places(const MissionListing& missions);

// The row of one open mission. The directory is sent as the worktree list names it, else
// as its canonical path.
MissionRow mission_row(const std::filesystem::path& hub_folder, const hub::Mission& mission,
                       const MissionListing& missions, const MergePlaces& places, const IdlePrompt& idle,
                       const std::vector<git::WorktreeEntry>& worktrees);

}  // namespace bm::project
