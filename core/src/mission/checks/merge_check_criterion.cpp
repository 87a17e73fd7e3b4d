/*
 * Appends the repository's merge script to a mission's criteria, changing only the record passed
 * in, and reports true when the list grew. A mission without a folder, without criteria or without
 * the script file is left as it is.
 */
#include "mission/checks/merge_check_criterion.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

bool ensure_repo_merge_check_criterion(hub::Mission& mission) {
  constexpr std::string_view kCheck = "sh .brindlemor/merge-check.sh";
  if (!mission.directory || mission.criteria.empty()) return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(*mission.directory) / ".brindlemor/merge-check.sh", ec))
    return false;
  bool has = false;
  for (const hub::Criterion& c : mission.criteria) {
    if (!c.check) continue;
    // Only the exact command, trimmed, counts as present. "sh .brindlemor/merge-check.sh --fast"
    // is merely logged, and the real check is still added.
    if (system::trim(*c.check) == kCheck) has = true;
    else if (c.check->find("merge-check.sh") != std::string::npos)
      system::log_line("mission", fmt::format("{} criterion {} mentions merge-check.sh but is not the repository's "
                                              "check",
                                              mission.id, c.id));
  }
  if (has) return false;
  hub::Criterion added;
  std::int64_t next = 1;
  // One past the highest id, so ids 1, 2 and 7 give 8 and no id is used twice.
  for (const hub::Criterion& c : mission.criteria) next = std::max(next, c.id + 1);
  added.id = next;
  added.text = "Passes the repository's tests before merging.";
  added.check = std::string(kCheck);
  mission.criteria.push_back(std::move(added));
  return true;
}

}  // namespace bm::mission
