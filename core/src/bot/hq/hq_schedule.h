// The daily workflow schedule as the headquarters records it (`hqs/.schedule.json`) and
// the summary of it the headquarters screens show.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system/json.h"

namespace bm::bot {

struct ScheduleState {
  std::optional<double> last_run;           // seconds since 2001
  std::optional<std::int64_t> last_run_at;  // milliseconds since 1970
  std::uint64_t last_moved = 0;
  bool operator==(const ScheduleState&) const = default;
};
// A missing, unreadable or malformed file is the empty state.
ScheduleState read_schedule_state(const std::filesystem::path& data);

struct PinnedWorkflow {
  std::string project;  // hub folder name
  std::string place;    // the project's name
  std::int64_t workflow_id = 0;
  std::string name;
  std::string kind;  // "daily" or "weekly"
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  bool operator==(const PinnedWorkflow&) const = default;
};

struct WorkflowScheduleSummary {
  std::optional<std::int64_t> last_run_at;
  std::uint64_t last_moved = 0;
  std::uint64_t total_daily = 0;
  std::vector<PinnedWorkflow> pinned;  // by time of day, then place, then number
  bool balanced = true;
};
WorkflowScheduleSummary workflow_schedule_summary(const std::filesystem::path& data);
Json workflow_schedule_json(const WorkflowScheduleSummary& summary);

}  // namespace bm::bot
