/*
 * Adds up what three separate map trims drop, and answers whether a folder exists and whether a
 * set contains it.
 */
#include "merge/autopilot_trim.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "merge/merge_line_state.h"
#include "system/log.h"

namespace bm::merge {

// symlink_status does not follow links, so a link whose target is gone still counts as present.
bool folder_metadata_readable(const std::filesystem::path& folder) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(folder, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

// Scans the whole set because its own lookup would compare paths as spelled, not by `same_folder`.
bool among_folders(const std::set<std::filesystem::path>& folders, const std::filesystem::path& folder) {
  return std::any_of(folders.begin(), folders.end(), [&](const auto& known) { return same_folder(known, folder); });
}

std::size_t trim_autopilot_maps(const std::set<std::filesystem::path>& hub_folders) {
  std::size_t removed = trim_cut_records(hub_folders);
  removed += shrink_in_flight_registry();
  removed += trim_merge_gates();
  if (removed != 0)
    system::log_line("memory", fmt::format("trimmed {} stale autopilot map entries during idle cleanup", removed));
  return removed;
}

}  // namespace bm::merge
