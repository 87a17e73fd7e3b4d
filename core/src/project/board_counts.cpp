/*
 * Tallies the listing in one pass. The open and review tests are independent, so one issue can
 * raise both, and a missing listing leaves every figure zero.
 */
#include "project/board_counts.h"

#include <algorithm>

#include "project/record_times.h"

namespace bm::project {

BoardCounts board_counts(const IssueListing& issues) {
  BoardCounts counts;
  if (!issues) return counts;
  for (const auto& issue : *issues) {
    if (issue->status() != "done") ++counts.open;
    if (issue->status_code() == hub::BoardStatus::Code::review) ++counts.review;
    counts.updated = std::max(counts.updated, window_millis(issue->updated));
  }
  return counts;
}

}  // namespace bm::project
