/*
 * Checks which queued mission starts first, how calendar items sort and which place a mission
 * holds in its merge line. Missions are built in memory, their loosely typed flags put in as JSON
 * extras. The queue and calendar orders are run through a stable sort, so items that compare equal
 * keep their input order and the expected lists are exact. Places are asked for the whole list at
 * once, because a mission's number depends on the others in its line.
 */
#include "wire/sort_orders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace bm::app::wire {
namespace {

// The values go in as raw JSON, so a case can give a flag the wrong type, such as a string where a
// boolean belongs.
hub::Mission with_extras(std::int64_t id, Json extras) {
  hub::Mission m;
  m.id = id;
  for (auto& [key, value] : extras.items()) m.extra.set(key, value);
  return m;
}

std::vector<std::int64_t> queued_ids(std::vector<hub::Mission> missions) {
  std::stable_sort(missions.begin(), missions.end(), queued_start_order);
  std::vector<std::int64_t> ids;
  for (const auto& m : missions) ids.push_back(m.id);
  return ids;
}

// Either sign is enough: a false mergePriority with the exact origin still gives key 0, which
// sorts ahead of 1. The string "true", a capital letter or a trailing space does not count.
TEST(QueuedStartOrder, PrioritisedOnlyByLiteralTrueOrExactConflictOrigin) {
  struct Case {
    Json extras;
    bool prioritised;
  } cases[] = {
      {{{"mergePriority", true}}, true},
      {{{"mergePriority", "true"}}, false},
      {{{"mergePriority", false}, {"origin", "work-branch-conflict"}}, true},
      {{{"origin", "Work-branch-conflict"}}, false},
      {{{"origin", "work-branch-conflict "}}, false},
      {{{"origin", 1}}, false},
      {Json::object(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(queued_start_key(with_extras(7, c.extras)).not_prioritised, c.prioritised ? 0 : 1) << c.extras.dump();
}

TEST(QueuedStartOrder, FlagsOutrankNumbersInTheirOrder) {
  // A prioritised 40 before an unprioritised 3; byUser before awaited before userTicket.
  EXPECT_EQ(queued_ids({with_extras(3, Json::object()), with_extras(40, {{"mergePriority", true}})}),
            (std::vector<std::int64_t>{40, 3}));
  // The ids run against the expected order on purpose: sorting by number alone would give 1, 2, 3,
  // 4.
  EXPECT_EQ(queued_ids({with_extras(1, {{"userTicket", true}}), with_extras(2, {{"awaited", true}}),
                        with_extras(3, {{"byUser", true}}), with_extras(4, Json::object())}),
            (std::vector<std::int64_t>{3, 2, 1, 4}));
  // A false byUser and a missing one place alike: the number decides.
  EXPECT_EQ(queued_ids({with_extras(9, {{"byUser", false}}), with_extras(5, Json::object())}),
            (std::vector<std::int64_t>{5, 9}));
  // Ids compare as signed numbers. Compared as text, "-2" would come before "-7".
  EXPECT_EQ(queued_ids({with_extras(-2, Json::object()), with_extras(-7, Json::object())}),
            (std::vector<std::int64_t>{-7, -2}));
}

TEST(CalendarItemOrder, StartThenTitleByBytes) {
  struct Item {
    std::int64_t start;
    std::string title;
    // Position in the input, which tells the two equal "Alpha" items (1 and 5) apart after
    // sorting.
    int gathered;
  };
  // "zed" comes first because its start of -1 outranks any title. The last title begins with byte
  // 0xc3, which must compare as unsigned: as a signed char it would be negative and land before
  // "Alpha".
  std::vector<Item> items = {{0, "alpha", 0}, {0, "Alpha", 1}, {0, "Team sync", 2}, {0, "Team", 3},
                             {-1, "zed", 4},  {0, "Alpha", 5}, {0, "\xc3\xa9t\xc3\xa9", 6}};
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return calendar_item_order({a.start, a.title}, {b.start, b.title});
  });
  std::vector<int> order;
  for (const auto& i : items) order.push_back(i.gathered);
  // Upper case before lower, a prefix before its longer title, bytes above 0x7f last,
  // equal items in gathering order.
  EXPECT_EQ(order, (std::vector<int>{4, 1, 5, 3, 2, 0, 6}));
}

// The defaults qualify for a place: running, finished and with a branch of its own. Each mission
// left out below differs from them in one field.
hub::Mission in_line(std::int64_t id, std::optional<double> lined, std::optional<double> updated,
                         std::string base = "/p", std::string branch = "main") {
  hub::Mission m;
  m.id = id;
  m.status = "running";
  m.finished = true;
  m.branch = "bm/" + std::to_string(id);
  m.base_directory = base;
  m.base_branch = branch;
  m.lined = lined;
  m.updated = updated;
  return m;
}

TEST(MergeLinePlaces, NumbersEachLineByLineTimeThenId) {
  std::vector<hub::Mission> missions = {
      in_line(1, 500, 10),             // placed by lined, although updated is earliest
      in_line(2, std::nullopt, 300),   // placed by updated
      in_line(3, std::nullopt, std::nullopt),  // time 0: first
      in_line(4, 300, std::nullopt),   // ties with 2 on time: lower id first
      in_line(5, 100, 100, "/p", "dev"),  // another line
      in_line(6, 1, 1, "/p|main", ""),    // a different pair despite the bar
  };
  // These six have time 1, so any of them let in would stand between missions 3 and 2 and push the
  // later places up by one.
  hub::Mission paused = in_line(7, 1, 1);
  paused.paused = true;
  hub::Mission blocked = in_line(8, 1, 1);
  blocked.blocked = "hook failed";
  hub::Mission unfinished = in_line(9, 1, 1);
  unfinished.finished = false;
  hub::Mission no_branch = in_line(10, 1, 1);
  no_branch.branch.reset();
  hub::Mission stuck = in_line(11, 1, 1);
  stuck.stuck = true;
  hub::Mission merged = in_line(12, 1, 1);
  merged.status = "merged";
  for (auto& m : {paused, blocked, unfinished, no_branch, stuck, merged}) missions.push_back(m);

  auto places = merge_line_places(missions);
  // In the line of /p and main the times are 0, 300, 300 and 500, giving 3, 2, 4, 1. Missions 5
  // and 6 are alone in their lines, so both are first.
  EXPECT_EQ(places, (std::map<std::int64_t, std::uint64_t>{{3, 1}, {2, 2}, {4, 3}, {1, 4}, {5, 1}, {6, 1}}));
}

// Every less-than test against NaN is false, so neither time is earlier and the id decides,
// whichever side holds the NaN.
TEST(MergeLineOrder, UnorderedTimesCountAsEqual) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(merge_line_order({1, nan, std::nullopt}, {2, 5.0, std::nullopt}));
  EXPECT_FALSE(merge_line_order({2, nan, std::nullopt}, {1, 5.0, std::nullopt}));
}

}  // namespace
}  // namespace bm::app::wire
