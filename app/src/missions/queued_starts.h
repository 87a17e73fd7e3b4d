// Starting the missions that wait in each project's queue once they are due, within the
// memory budget, never twice at once.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_files.h"
#include "mission/hub_context.h"
#include "sessions/mission_session.h"
#include "system/admission.h"

namespace bm::app::missions {

struct QueuedStartReport {
  unsigned __int128 launch_ms = 0;
  std::uint32_t started = 0;
};

// One due mission as the memory budget sees it.
struct BudgetEntry {
  std::string key;  // the id as decimal text
  std::int64_t id = 0;
  bool by_user = false;
  bool operator==(const BudgetEntry&) const = default;
};

// The memory budget and the launch, as the step uses them; the defaults are the real ones.
struct QueuedStartServices {
  std::function<void(const std::vector<std::string>& projects)> keep_budget_projects;
  std::function<std::vector<BudgetEntry>(const std::string& project, std::size_t live,
                                         const std::vector<BudgetEntry>& due)>
      plan_queued_starts;
  std::function<std::expected<void, std::string>(const mission::Hub& hub, const std::string& project)>
      mark_memory_waits;
  std::function<std::expected<sessions::MissionSessionStart, std::string>(
      const mission::Hub& hub, std::int64_t id, const std::string& actor)>
      launch;
  std::function<void(sessions::MissionSessionStart start)> start_session;
};
// The real launch, asking the given start budget (the process-wide one unless a test
// hands its own): queued missions start in order, within the memory budget.
QueuedStartServices default_queued_start_services(system::AdmissionState& budget = system::admission_state());

// True for a mission that holds a place: not merged or waiting, not paused, stuck,
// finished or blocked, with a folder.
bool counts_as_live_mission(const hub::MissionSummary& summary);
// The hub's missions for which `counts_as_live_mission` holds.
std::int32_t live_mission_count(const std::filesystem::path& hub_folder);
// Has the budget forget projects that are gone and recounts the live missions of every
// other project but `skip` (a hub folder name), so a start is weighed against fresh counts.
void refresh_live_mission_counts(system::AdmissionState& budget, std::optional<std::string_view> skip);

// Never fails: every failure is one log line and the step goes on.
QueuedStartReport start_due_queued_missions();
QueuedStartReport start_due_queued_missions(const QueuedStartServices& services);

}  // namespace bm::app::missions
