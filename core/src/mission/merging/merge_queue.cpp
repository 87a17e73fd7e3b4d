/*
 * Groups waiting missions by base folder and branch and numbers each group from 1 in merge order.
 * Numbers count within a group, so missions with different keys can both be first.
 */
#include "mission/merging/merge_queue.h"

#include <fmt/format.h>

#include <algorithm>

namespace bm::mission {

std::string merge_queue_key(const hub::MissionSummary& m) {
  return fmt::format("{}|{}", m.base_directory().value_or(""), m.base_branch().value_or(""));
}

std::map<std::int64_t, std::size_t> merge_queue_positions(
    const std::vector<std::shared_ptr<const hub::MissionSummary>>& missions) {
  std::map<std::string, std::vector<const hub::MissionSummary*>> queues;
  for (const auto& m : missions) {
    if (m->status_code != hub::MissionStatus::running || m->paused().value_or(false) || !m->finished().value_or(false))
      continue;
    queues[merge_queue_key(*m)].push_back(m.get());
  }
  std::map<std::int64_t, std::size_t> positions;
  for (auto& [key, queue] : queues) {
    std::stable_sort(queue.begin(), queue.end(), [](const auto* a, const auto* b) {
      // Time in line decides, then the last update, then 0, so a mission with neither time sorts
      // ahead of those with positive ones. Equal times fall to the lower id.
      double ta = a->lined().value_or(a->updated().value_or(0)), tb = b->lined().value_or(b->updated().value_or(0));
      if (ta != tb) return ta < tb;
      return a->id < b->id;
    });
    for (std::size_t i = 0; i < queue.size(); ++i) positions[queue[i]->id] = i + 1;
  }
  return positions;
}

}  // namespace bm::mission
