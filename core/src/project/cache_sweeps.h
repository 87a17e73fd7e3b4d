#pragma once
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace bm::project {

// Removes the half of a full cache whose entries are oldest by `age_of` (the count
// divided by two, rounded down), so a bounded cache sweeps once per half of its size.
template <typename Map, typename AgeOf>
void remove_older_half(Map& map, AgeOf&& age_of) {
  using Key = typename Map::key_type;
  using Age = decltype(age_of(map.begin()->second));
  std::vector<std::pair<Key, Age>> ages;
  ages.reserve(map.size());
  for (const auto& [key, entry] : map) ages.emplace_back(key, age_of(entry));
  std::stable_sort(ages.begin(), ages.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (std::size_t n = 0; n < ages.size() / 2; ++n) map.erase(ages[n].first);
}

// Removes entries at least `max_age` old at `now` by `age_of`; a zero age removes all.
template <typename Map, typename AgeOf>
void remove_aged(Map& map, std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration max_age,
                 AgeOf&& age_of) {
  bool all = max_age == std::chrono::steady_clock::duration::zero();
  std::erase_if(map, [&](const auto& entry) { return all || now - age_of(entry.second) >= max_age; });
}

}  // namespace bm::project
