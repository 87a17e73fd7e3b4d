#pragma once
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::system {

// One way of combining the system's features, with the scorecard goal it should move.
struct FeatureProposal {
  std::string id;  // "lab-" + the row's id
  std::string date_key;
  std::vector<std::string> capabilities;
  std::string title;
  std::string hypothesis;
  std::string target_metric;
  int estimated_time_saved_mins = 0;
  std::string risk_level;
  bool operator==(const FeatureProposal&) const = default;
};

// The fixed table in its order, skipping excluded full ids, at most `limit` of them.
std::vector<FeatureProposal> daily_proposals(std::string_view date_key, const std::set<std::string>& excluded,
                                             std::size_t limit);

Json to_json(const FeatureProposal& proposal);

}  // namespace bm::system
