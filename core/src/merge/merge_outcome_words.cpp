/*
 * Turns the result of a merge attempt into words for the mission's agent by running clashes and
 * failed merged-tree checks through the send-back ladder. Other results pass through untouched.
 */
#include "merge/merge_outcome_words.h"

#include <fmt/format.h>
#include <optional>

#include "hub/mission_files.h"
#include "merge/grading_deferral.h"
#include "merge/send_back.h"
#include "system/log.h"

namespace bm::merge {

std::optional<std::string> merge_outcome_words(const mission::Hub& hub, std::int64_t id,
                                               const mission::MergeOutcome& outcome, const LadderServices& services) {
  if (const auto* clash = std::get_if<mission::Clashes>(&outcome)) {
    auto record = hub::read_mission_file(hub.hub_folder, id);
    std::string base = record ? record->base_branch.value_or("") : std::string();
    auto sent = send_back_base_clash(hub, id, base, clash->files, services);
    // Words exist only when the mission really was sent back; a failure is logged, and other
    // ladder outcomes give nothing.
    if (auto* back = std::get_if<SentBack>(&sent)) return std::move(back->words);
    if (auto* failed = std::get_if<GradingFailed>(&sent))
      system::log_line("mission", fmt::format("{} not sent back after its clash: {}", id, failed->text));
    return std::nullopt;
  }
  if (const auto* failed = std::get_if<mission::MergedCheckFailed>(&outcome))
    return recheck_hand_merged(hub, id, mission::MergedTreeRun{false, 0, failed->output, std::nullopt}, services);
  // A merge, running checks and refusals end here.
  return std::nullopt;
}

}  // namespace bm::merge
