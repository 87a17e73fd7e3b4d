#include "mail/friction_clusters.h"

namespace bm::mail {

std::map<std::string, std::vector<system::FrictionSpot>> cluster_friction(
    const std::vector<system::FrictionSpot>& entries, std::uint64_t) {
  std::map<std::string, std::vector<system::FrictionSpot>> clusters;
  for (const auto& spot : entries) {
    // A zero byte cannot stand in any of the three texts, so two keys never run together.
    std::string key = spot.kind + '\0' + spot.screen + '\0' + spot.element;
    clusters[key].push_back(spot);
  }
  return clusters;
}

}  // namespace bm::mail
