#include "mission/checks/merge_check_note.h"

#include <fmt/format.h>

#include "git/locks.h"
#include "git/output.h"
#include "git/runner.h"
#include "hub/cached_reads.h"
#include "hub/issue_store.h"
#include "mission/launch/engine_fallback_choice.h"
#include "system/json.h"

namespace bm::mission {

std::optional<std::string> merge_check_note(const mission::Hub& hub, const hub::Mission& mission) {
  if (mission.finished == true || !mission.directory || mission.directory->empty()) return std::nullopt;
  std::filesystem::path folder = *mission.directory;
  auto dirs = git::git_dirs(folder);
  if (!dirs) return std::nullopt;
  std::optional<std::string> bytes = hub::read_file_bytes(dirs->git_dir / "bm-gate-repeat.json");
  if (!bytes) return std::nullopt;
  auto record = parse_json(*bytes);
  if (!record || !record->is_object()) return std::nullopt;
  const Json& r = *record;
  for (const char* key : {"sha", "cause"})
    if (!r.contains(key) || !r[key].is_string()) return std::nullopt;
  if (!r.contains("both") || !r["both"].is_boolean() || !r.contains("checks") || !r["checks"].is_array())
    return std::nullopt;
  if (!r["both"].get<bool>()) return std::nullopt;
  git::GitOutput head = git::run_git({"rev-parse", "HEAD"}, folder);
  std::string commit = git::first_line(head);
  if (!head.ok || commit != r["sha"].get<std::string>()) return std::nullopt;
  std::string ticket = hub::issue_ticket_key(hub.hub_folder, mission.id).value_or(fmt::format("mission {}", mission.id));
  std::string note = fmt::format(
      "{}'s merge check failed in both runs at {}: {}. Cause: {}. Fix it in this folder (run the failing check alone: "
      "sh scripts/<check>), commit, confirm with mission_check and call mission_finish again with {} as id.",
      ticket, commit, git::join_texts(mission::json_string_list(r["checks"]), ", "), r["cause"].get<std::string>(), mission.id);
  std::vector<std::string> beside = r.contains("beside") ? mission::json_string_list(r["beside"]) : std::vector<std::string>{};
  if (!beside.empty())
    note += fmt::format(" Failed only beside others and passed alone (not a failure of this work): {}.",
                        git::join_texts(beside, ", "));
  return note;
}

}  // namespace bm::mission
