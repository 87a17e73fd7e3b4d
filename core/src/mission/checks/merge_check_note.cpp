/*
 * Builds repair instructions for a mission from the gate's kept repeat record, after asking git
 * whether that record still speaks of the folder's current commit. It only reads: neither the
 * mission nor the record is changed.
 */
#include "mission/checks/merge_check_note.h"

#include <fmt/format.h>
#include <optional>

#include "git/output.h"
#include "git/runner.h"
#include "hub/issue_store.h"
#include "mission/checks/gate_repeat.h"
#include "mission/launch/engine_fallback_choice.h"

namespace bm::mission {

std::optional<std::string> merge_check_note(const mission::Hub& hub, const hub::Mission& mission) {
  if (mission.finished == true || !mission.directory || mission.directory->empty()) return std::nullopt;
  std::filesystem::path folder = *mission.directory;
  auto record = read_gate_repeat(folder);
  if (!record || !record->both) return std::nullopt;
  git::GitOutput head = git::run_git({"rev-parse", "HEAD"}, folder);
  std::string commit = git::first_line(head);
  // Any new commit makes the record stale, so the note vanishes once HEAD moves. A failed git call
  // gives no note either.
  if (!head.ok || commit != record->sha) return std::nullopt;
  // Without a ticket key the text opens with, say, "mission 12"; the id for mission_finish is the
  // mission number in both cases.
  std::string ticket = hub::issue_ticket_key(hub.hub_folder, mission.id).value_or(fmt::format("mission {}", mission.id));
  std::string note = fmt::format(
      "{}'s merge check failed in both runs at {}: {}. Cause: {}. Fix it in this folder (run the failing check alone: "
      "sh scripts/<check>), commit, confirm with mission_check and call mission_finish again with {} as id.",
      ticket, commit, git::join_texts(record->checks, ", "), record->cause, mission.id);
  const std::vector<std::string>& beside = record->beside;
  // Listed apart from the failed checks so that nobody tries to repair them as part of this work.
  if (!beside.empty())
    note += fmt::format(" Failed only beside others and passed alone (not a failure of this work): {}.",
                        git::join_texts(beside, ", "));
  return note;
}

}  // namespace bm::mission
