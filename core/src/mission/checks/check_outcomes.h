#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hub/mission_record.h"

namespace bm::mission {

// The result of running one criterion's check.
struct CheckOutcome {
  std::optional<double> load_at_start;  // quiet checks only: load per processor at start
  std::string output;                   // empty on a pass
  std::optional<std::string> detail;    // an infrastructure error ("INFRA: ...")
  std::optional<std::string> note;      // a timing note
  std::optional<std::string> pass_key;  // the code fingerprint the verdict stands on
  std::int64_t criterion = 0;           // the criterion's id
  double seconds = 0;
  bool passed = false;
  bool reused = false;  // an earlier pass taken without running
};

// Writes the outcomes onto the criteria with their ids (the first of equal ids) and sets
// `graded` to whether every outcome passed (true for none), which is also returned.
bool record_check_outcomes(const std::vector<CheckOutcome>& outcomes, hub::Mission& mission);

}  // namespace bm::mission
