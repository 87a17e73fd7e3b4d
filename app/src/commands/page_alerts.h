#pragma once
#include <cstdint>
#include <filesystem>
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// What calls for the user in one project: unread channel messages, issues in review not
// looked at yet, and whether a mission under way is in conflict.
struct PageAlertCounts {
  std::uint64_t unread = 0;
  std::uint64_t review = 0;
  bool conflict = false;
  bool operator==(const PageAlertCounts&) const = default;
};

// Logs under "sidebar" when a project's counts differ from those it gave last.
PageAlertCounts page_alert_counts(const std::filesystem::path& hub_folder);

// page_alerts {project}.
std::span<const shell::CommandRow> page_alerts_commands();

}  // namespace bm::app::commands
