/*
 * Decides from a mission's fields whether it waits to be merged, whether its first block stays
 * quiet, and how two missions are ordered. Only blocked_once_in_line looks at the disk.
 */
#include "hub/mission_line.h"

#include <filesystem>

#include "hub/mission_save.h"
#include "system/text.h"

namespace bm::hub {

bool mission_in_merge_line(const Mission& m) {
  return m.status == "running" && !m.paused.value_or(false) && m.finished.value_or(false) && !m.blocked &&
         !m.stuck.value_or(false) && m.branch.has_value();
}

bool blocked_once_in_line(const Mission& m) {
  if (m.status != "running" || !m.finished.value_or(false) || !m.blocked || m.stuck.value_or(false)) return false;
  if (m.extra.contains("leftWork")) return false;
  MissionStateFields fields = mission_state_fields(m);
  // A second try, or a block without a recorded time, no longer counts as the first.
  if (!fields.blocked_at || fields.blocked_tries != 1) return false;
  if (!m.branch || system::trim(*m.branch).empty()) return false;
  // With an error code, a folder that cannot be examined gives false instead of throwing.
  std::error_code ec;
  return m.directory && std::filesystem::is_directory(*m.directory, ec);
}

std::string base_key(const Mission& m) { return m.base_directory.value_or("") + "|" + m.base_branch.value_or(""); }

bool merge_line_order(const std::map<std::int64_t, std::int64_t>& ranks, const Mission& a, const Mission& b) {
  std::string ka = base_key(a), kb = base_key(b);
  // Missions with the same base stand together; ranks only order them within that group, and an id
  // missing from the table throws.
  if (ka != kb) return ka < kb;
  return ranks.at(a.id) < ranks.at(b.id);
}

}  // namespace bm::hub
