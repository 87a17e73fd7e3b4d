#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "hub/mission_record.h"

namespace bm::project {

// A mission's live `grading` mark: what is still pending, since when, of how many.
struct GradingProgress {
  std::vector<std::int64_t> pending;
  double since = 0;
  std::int64_t total = 0;
};

// None without a mark, when its grader is gone, or when it went 2,100 s without a sign
// of life (`since`, or a later `touched`). `now` in seconds since 2001.
std::optional<GradingProgress> grading_progress(const hub::Mission& mission, double now);

}  // namespace bm::project
