/*
 * Releases the issues of a mission first and deletes the mission second. The record goes only once
 * no issue names it, so an error during the issue loop leaves the mission in place.
 */
#include "mission/abort/remove_mission.h"

#include <fmt/format.h>

#include "hub/hub_paths.h"
#include "hub/issue_moves.h"
#include "hub/issue_store.h"
#include "system/log.h"

namespace bm::mission {

namespace fs = std::filesystem;

std::expected<void, std::string> remove_mission_keep_issues(const fs::path& hub, std::int64_t mission) {
  for (hub::Issue issue : hub::read_issue_records(hub)) {
    if (issue.mission != mission) continue;
    issue.mission.reset();
    if (auto written = hub::write_issue(hub, issue); !written) return std::unexpected(written.error());
    if (issue.status == "done" || issue.status == "todo") continue;
    // The move is given only the id, so the cleared link has to be written before it.
    auto moved = hub::change_issue_status(hub, issue.id, "todo", "", hub::MoveReason::ByHand);
    if (!moved) return std::unexpected(moved.error());
  }
  std::error_code ec;
  // A file that is already gone sets no error here, so a missing record does not fail the removal.
  fs::remove(hub::mission_file(hub, mission), ec);
  if (ec) return std::unexpected(fmt::format("could not delete mission {}: {}", mission, ec.message()));
  fs::remove_all(hub::missions_folder(hub) / std::to_string(mission), ec);
  if (ec) return std::unexpected(fmt::format("could not delete the files of mission {}: {}", mission, ec.message()));
  return {};
}

}  // namespace bm::mission
