/*
 * Tries to merge the passing part of a mission before it has to wait for the user. It stops early
 * when grading is off, otherwise hands the first line of the reason to the abort function and
 * reads the saved mission to tell a queued merge from a refusal.
 */
#include "merge/partial_merge.h"

#include <fmt/format.h>
#include <optional>

#include "mission/checks/grade_setting.h"
#include "system/log.h"

namespace bm::merge {

std::optional<std::string> try_partial_merge(const mission::Hub& hub, std::int64_t mission, std::string_view reason,
                                             const PartialAbort& abort_partly) {
  if (!mission::grade_missions_on(mission::hub_data_folder(hub.hub_folder))) {
    system::log_line("mission", fmt::format("{} partial merge not tried: grading is turned off here", mission));
    return "grading is turned off, so no check could run";
  }
  system::log_line("mission", fmt::format("{} would wait for the user: merging what passes first (partial)", mission));
  // Without a line break, find gives npos and the whole reason is kept.
  auto first = reason.substr(0, reason.find('\n'));
  // Drops the carriage return only when a line break was cut off: "a\r\nb" gives "a".
  if (first.size() < reason.size() && first.ends_with('\r')) first.remove_suffix(1);
  auto aborted = abort_partly(hub, mission, first, "Brindlemor");
  if (!aborted) {
    system::log_line("mission", fmt::format("{} partial merge refused: {}", mission, aborted.error()));
    return aborted.error();
  }
  // Either sign means the part was queued; a mission saved with neither has nothing that can
  // merge.
  if (aborted->finished == true || aborted->status == "merged") {
    system::log_line("mission", fmt::format("{} partial merge queued: what passes merges, the unmet criteria become "
                                            "a follow-up ticket",
                                            mission));
    return std::nullopt;
  }
  std::string sentence = "the repository's merge check fails, so no part of it can merge";
  system::log_line("mission", fmt::format("{} partial merge refused: {}", mission, sentence));
  return sentence;
}

}  // namespace bm::merge
