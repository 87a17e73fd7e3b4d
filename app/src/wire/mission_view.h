#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/wait_detail.h"
#include "project/mission_phase.h"
#include "system/json.h"

namespace bm::app::wire {

// The window shows the sidebar's mission phases.
using project::mission_phase;
using project::mission_phase_text;
using project::MissionPhase;
using project::PhaseFacts;

// One criterion of a mission with its check state.
struct MissionCheck {
  std::string text;
  std::optional<std::string> check;
  std::optional<bool> passed;
  std::optional<std::string> output;
  std::optional<Json> trust;
};

// One mission as the mission list shows it; times in milliseconds since 1970.
struct MissionView {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> goal;
  std::string status;
  MissionPhase phase = MissionPhase::notStarted;
  std::optional<std::string> waiting_on;
  std::optional<std::uint64_t> place;
  std::optional<std::string> ticket;
  std::optional<std::int64_t> issue_id;
  std::optional<std::string> base_branch;
  std::optional<std::string> branch;
  std::optional<std::string> directory;
  std::optional<std::string> agent;
  std::optional<std::string> effort;
  std::optional<std::string> summary;
  std::vector<MissionCheck> checks;
  bool stuck = false;
  std::optional<std::string> start_error;
  bool finished = false;
  std::optional<std::string> blocked;
  std::uint64_t criteria = 0;
  std::uint64_t passed = 0;
  std::optional<std::string> wait;
  std::optional<std::string> wait_reason;
  std::optional<system::WaitDetail> wait_detail;  // why a queued mission has not started
  std::optional<std::string> stage;
  bool goal_loop = false;
  bool drafting = false;
  bool queued = false;
  std::optional<std::string> progress;
  std::optional<std::int64_t> progress_at;
  std::vector<std::string> attachments;
  std::vector<std::string> docs;
  std::optional<std::string> commit;
  std::optional<std::string> pr_url;
  std::optional<std::string> hook_problem;
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> updated;
  std::optional<std::int64_t> last_activity;
};

// Adds `waitDetail`: the kind first, then its numbers in their fixed order; a load that
// is not a finite number is written as null.
void serialize_wait_detail(Json& object, const system::WaitDetail& detail);

// The record: keys in fixed order, optional ones left out or null as each key says.
Json mission_view_json(const MissionView& view);
// The list answer: a merged mission in its short form, at most 50 merged ones (the
// first in list order).
Json mission_list_json(std::span<const MissionView> views);

}  // namespace bm::app::wire
