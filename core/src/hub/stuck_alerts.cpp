/*
 * Deletes a mission's alert files of one kind, matching them by the end of their names.
 */
#include "hub/stuck_alerts.h"

#include <fmt/format.h>

#include "hub/hub_paths.h"
#include "system/log.h"

namespace bm::hub {

std::size_t close_stuck_alerts(const std::filesystem::path& hub_folder, std::int64_t mission_id,
                               std::string_view kind) {
  // The dash before the id keeps mission 7 from matching a file that ends in -17.json.
  std::string suffix = fmt::format("-{}-{}.json", kind, mission_id);
  std::size_t closed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(hub_folder / kAlertsFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    // Has its own error code, so one failed removal does not end the loop.
    std::error_code removed;
    if (std::filesystem::remove(it->path(), removed)) ++closed;
  }
  if (closed != 0)
    system::log_line("mission", fmt::format("{} {} alert(s) ({}) closed by themselves", mission_id, closed, kind));
  return closed;
}

}  // namespace bm::hub
