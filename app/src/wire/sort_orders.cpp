/*
 * Holds the orders the app sorts by: queued missions for starting, calendar items, and missions
 * waiting in a merge line. Start order comes from comparing small keys built from mission flags.
 * Merge line places come from grouping missions by base folder and branch, sorting each group and
 * numbering it from 1; full missions and summaries differ only in how rows are collected and share
 * the numbering.
 */
#include "wire/sort_orders.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hub/mission_line.h"

namespace bm::app::wire {

namespace {

// Only the JSON literal true sets a flag.
bool flag_set(const hub::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  return value && value->is_boolean() && value->get<bool>();
}

// Inverted because smaller keys come first: a set flag gives 0.
std::uint8_t unset(bool set) { return set ? 0 : 1; }

// Falls back from the lined time to the last update, then to 0, which sorts ahead of any later
// time.
double line_time(const MergeLineRow& row) {
  if (row.lined) return *row.lined;
  if (row.updated) return *row.updated;
  return 0;
}

// Keyed by the pair itself, so no folder or branch name can run into the other.
using MergeLines = std::map<std::pair<std::string, std::string>, std::vector<MergeLineRow>>;

}  // namespace

// Mission 9 with mergePriority gives 0,1,1,1,9 and goes before mission 3 with byUser, 1,0,1,1,3.
// The number decides only when all four flags agree.
QueuedStartKey queued_start_key(const hub::Mission& m) {
  QueuedStartKey key;
  bool prioritised = flag_set(m, "mergePriority");
  if (!prioritised) {
    const Json* origin = m.extra.find("origin");
    prioritised = origin && origin->is_string() && origin->get_ref<const std::string&>() == "work-branch-conflict";
  }
  key.not_prioritised = unset(prioritised);
  key.not_by_user = unset(flag_set(m, "byUser"));
  key.not_awaited = unset(flag_set(m, "awaited"));
  key.not_user_ticket = unset(flag_set(m, "userTicket"));
  key.id = m.id;
  return key;
}

// The defaulted comparison goes through the members in declaration order, so reordering the
// struct's fields would change who starts first.
bool queued_start_order(const hub::Mission& a, const hub::Mission& b) {
  return queued_start_key(a) < queued_start_key(b);
}

bool calendar_item_order(const CalendarItemKey& a, const CalendarItemKey& b) {
  if (a.start != b.start) return a.start < b.start;
  // string_view compares by unsigned byte through char_traits<char>::compare.
  return a.title.compare(b.title) < 0;
}

bool merge_line_order(const MergeLineRow& a, const MergeLineRow& b) {
  double ta = line_time(a), tb = line_time(b);
  if (ta < tb) return true;
  if (tb < ta) return false;
  // Equal times fall back to the id, so the places do not depend on input order.
  return a.id < b.id;
}

namespace {

// Rows 7 at time 20, 4 at time 10 and 9 at time 20 give places 4:1, 7:2, 9:3. Each group starts
// again at 1.
std::map<std::int64_t, std::uint64_t> number_lines(MergeLines& lines) {
  std::map<std::int64_t, std::uint64_t> places;
  for (auto& [base, rows] : lines) {
    std::stable_sort(rows.begin(), rows.end(), merge_line_order);
    for (std::size_t i = 0; i < rows.size(); ++i) places[rows[i].id] = i + 1;
  }
  return places;
}

}  // namespace

// A missing folder or branch counts as empty text, so missions lacking both share one line.
std::map<std::int64_t, std::uint64_t> merge_line_places(std::span<const hub::Mission> missions) {
  MergeLines lines;
  for (const auto& m : missions)
    if (hub::mission_in_merge_line(m))
      lines[{m.base_directory.value_or(""), m.base_branch.value_or("")}].push_back({m.id, m.lined, m.updated});
  return number_lines(lines);
}

// Spells out the merge line test on summary fields and skips null entries. A change to who waits
// in line has to reach both overloads, or their places drift apart.
std::map<std::int64_t, std::uint64_t> merge_line_places(
    std::span<const std::shared_ptr<const hub::MissionSummary>> summaries) {
  MergeLines lines;
  for (const auto& s : summaries)
    if (s && s->status() == "running" && s->finished().value_or(false) && !s->paused().value_or(false) &&
        !s->blocked() && !s->stuck().value_or(false) && s->branch())
      lines[{std::string(s->base_directory().value_or("")), std::string(s->base_branch().value_or(""))}].push_back(
          {s->id, s->lined(), s->updated()});
  return number_lines(lines);
}

}  // namespace bm::app::wire
