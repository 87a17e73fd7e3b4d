/*
 * Writes UIDs as comma-separated sets of at most 2000 bytes each, with consecutive runs as ranges.
 * Zeros and duplicates are dropped and the order is ascending, so 5, 3, 4, 0, 9, 4 gives "3:5,9".
 */
#include "system/uid_set.h"

#include <algorithm>
#include <fmt/format.h>

namespace bm::system {

std::vector<std::string> uid_set_chunks(std::vector<std::uint32_t> uids) {
  constexpr std::size_t kMaxSetBytes = 2000;
  std::erase(uids, 0u);
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::vector<std::string> sets;
  std::string current;
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    std::string piece = i == j ? fmt::format("{}", uids[i]) : fmt::format("{}:{}", uids[i], uids[j]);
    // The extra 1 is the comma. A piece has at most 21 bytes, so it fits in an empty set.
    if (!current.empty() && current.size() + 1 + piece.size() > kMaxSetBytes) {
      sets.push_back(std::move(current));
      current.clear();
    }
    if (!current.empty()) current += ',';
    current += piece;
    i = j + 1;
  }
  if (!current.empty()) sets.push_back(std::move(current));
  return sets;
}

}  // namespace bm::system
