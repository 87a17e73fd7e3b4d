#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/pinned_engine.h"

namespace bm::mission {

using system::TaskKind;

std::string_view task_kind_history_name(TaskKind kind);  // "bug_fix"
std::optional<TaskKind> task_kind_from_history_name(std::string_view name);

TaskKind classify_task_kind(std::string_view title, std::string_view body);

// How an engine has done on one kind of task: autonomy/agent_task_history.json of the
// data folder, which this system only reads.
struct AgentTaskHistory {
  std::string engine;
  TaskKind task_type = TaskKind::General;
  std::uint32_t total_runs = 0;
  std::uint32_t succeeded_runs = 0;
  std::uint32_t rework_runs = 0;
  double avg_duration_secs = 0;
  double avg_cost_usd = 0;
};
// Empty when the file is missing, unreadable or malformed in any record.
std::vector<AgentTaskHistory> read_task_history(const std::filesystem::path& data);

using system::EngineHealth;

struct TaskEngineChoice {
  std::string engine;
  std::string reason;
  bool operator==(const TaskEngineChoice&) const = default;
};
TaskEngineChoice choose_task_engine(const std::optional<std::string>& pin, const std::vector<std::string>& candidates,
                                    const std::vector<EngineHealth>& health, TaskKind kind,
                                    const std::vector<AgentTaskHistory>& history);

// The engine for a request left to the system: the explicit or project-pinned engine,
// else the user's priority order with limited engines skipped and the task history's
// best performer preferred. Never fails.
std::string route_engine_for_task(const std::filesystem::path& data, const std::filesystem::path& hub_folder,
                                  const std::optional<std::string>& explicit_engine, std::string_view title,
                                  std::string_view body);

}  // namespace bm::mission
