// Whether the daily workflows of all projects start far enough apart over the day. A
// pinned workflow keeps its time but counts in every measure.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/workflow_file.h"

namespace bm::workflow {

struct DailySlot {
  std::string project;  // the hub folder name
  std::string name;
  std::int64_t number = 0;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  bool pinned = false;
  bool operator==(const DailySlot&) const = default;
};

// Every workflow of a project's workflows folder; a key that names no folder gives none.
std::vector<Workflow> read_project_workflows(const std::filesystem::path& data, std::string_view project_key);

// The valid daily workflows of every project hub, projects in byte order of their
// folder names, each project's workflows by number.
std::vector<DailySlot> daily_workflows(const std::filesystem::path& data);

// Whether the movable workflows sit too close to another workflow, share its time or
// crowd an hour while another hour has room.
bool daily_times_crowded(std::span<const DailySlot> pinned, std::span<const DailySlot> movable);

// True when nothing would have to move.
bool daily_workflows_balanced(const std::filesystem::path& data);

}  // namespace bm::workflow
