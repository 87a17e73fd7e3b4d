#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "hub/mission_files.h"
#include "hub/mission_record.h"

namespace bm::app::wire {

// The key that decides which due queued mission is offered for starting first: four
// 0/1 flags (0 first) and the mission number.
struct QueuedStartKey {
  std::uint8_t not_prioritised = 1;
  std::uint8_t not_by_user = 1;
  std::uint8_t not_awaited = 1;
  std::uint8_t not_user_ticket = 1;
  std::int64_t id = 0;
  auto operator<=>(const QueuedStartKey&) const = default;
};
QueuedStartKey queued_start_key(const hub::Mission& mission);
// Whether a is offered before b.
bool queued_start_order(const hub::Mission& a, const hub::Mission& b);

// What the calendar's item order reads of an item.
struct CalendarItemKey {
  std::int64_t start = 0;  // ms since 1970
  std::string_view title;
};
bool calendar_item_order(const CalendarItemKey& a, const CalendarItemKey& b);

// One mission of a merge line; times in seconds since 2001.
struct MergeLineRow {
  std::int64_t id = 0;
  std::optional<double> lined;
  std::optional<double> updated;
};
bool merge_line_order(const MergeLineRow& a, const MergeLineRow& b);

// Each mission that waits in a merge line, by id, with its 1-based place among the
// missions of the same base folder and base branch.
std::map<std::int64_t, std::uint64_t> merge_line_places(std::span<const hub::Mission> missions);
// The same from the hub's mission summaries.
std::map<std::int64_t, std::uint64_t> merge_line_places(
    std::span<const std::shared_ptr<const hub::MissionSummary>> summaries);

}  // namespace bm::app::wire
