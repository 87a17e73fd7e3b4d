// The day's proposals, Codex's listed models and the friction log's spots.
#include <gtest/gtest.h>

#include <limits>

#include "support/files.h"
#include "support/temp_dir.h"
#include "system/daily_proposals.h"
#include "system/friction_log.h"
#include "system/listed_models.h"

namespace bm::system {
namespace {

// Reduces proposals to their ids, in order, so that a whole pick can be compared at once.
std::vector<std::string> proposal_ids(const std::vector<FeatureProposal>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

TEST(DailyProposals, TheTableIsWalkedInOrderWithFullIdsExcluded) {
  auto two = daily_proposals("2026-12-30", {}, 2);
  EXPECT_EQ(proposal_ids(two), (std::vector<std::string>{"lab-mail-crm-calendar-followup", "lab-issues-stats-workflow-watch"}));
  EXPECT_EQ(two[0].date_key, "2026-12-30");
  EXPECT_EQ(two[1].capabilities, (std::vector<std::string>{"issues", "stats", "workflows"}));
  EXPECT_EQ(two[1].target_metric, "bug_recurrence_rate");
  // An excluded id does not use up a place: the walk moves on to the next row and still returns
  // two.
  EXPECT_EQ(proposal_ids(daily_proposals("d", {"lab-mail-crm-calendar-followup"}, 2)),
            (std::vector<std::string>{"lab-issues-stats-workflow-watch", "lab-messenger-note-mission-brief"}));
  // Without its "lab-" prefix the id matches nothing, so the first row is still offered.
  EXPECT_EQ(proposal_ids(daily_proposals("d", {"mail-crm-calendar-followup"}, 1)),
            (std::vector<std::string>{"lab-mail-crm-calendar-followup"}));
  // Asking for more than the table holds gives the four rows there are, without repeats or
  // padding.
  auto all = daily_proposals("d", {}, 9);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].risk_level, "medium");
  EXPECT_EQ(system::to_json(all[3]).dump(),
            R"({"id":"lab-browser-crm-note-dossier","dateKey":"d","capabilities":["browser_use","crm","note"],)"
            R"("title":"Public Web Research -> CRM Account Dossier Note","hypothesis":"Refreshing CRM prospect notes )"
            R"(from public pages via isolated Dezuraz Eve saves founder outreach prep time.",)"
            R"("targetMetric":"request_to_merge_secs","estimatedTimeSavedMins":20,"riskLevel":"medium"})");
}

TEST(ListedModels, OnlyListedSlugsPassAndOddPrioritiesSortLast) {
  // Each entry tests one rule. The string, the capitalised "List" and the blank slug are skipped;
  // the others pass, with priorities that are fractional, too large, at the lowest limit, or
  // absent.
  const auto cache = Json::parse(R"({"models":[
    "not an object",
    {"slug":"half","visibility":"list","priority":3.5},
    {"slug":"capital","visibility":"List","priority":0},
    {"slug":"   ","visibility":"list","priority":0},
    {"slug":" ten ","visibility":"list","priority":10},
    {"slug":"huge","visibility":"list","priority":18446744073709551615},
    {"slug":"three","visibility":"list","priority":3.0},
    {"slug":"low","visibility":"list","priority":-9223372036854775808},
    {"slug":"none","visibility":"list"}
  ]})");
  ModelWalk walk(cache["models"]);
  auto first = next_listed_model(walk);
  ASSERT_TRUE(first);
  // The fields are priority, position and slug. A priority of 3.5 is no integer, so it becomes the
  // largest value. The position is 1 because the skipped string still counts as element 0.
  EXPECT_EQ(*first, (ListedModel{std::numeric_limits<std::int64_t>::max(), 1, "half"}));
  auto second = next_listed_model(walk);
  ASSERT_TRUE(second);
  // The walk carries on after the last hit, passing elements 2 and 3, and the slug loses its
  // surrounding spaces.
  EXPECT_EQ(*second, (ListedModel{10, 4, "ten"}));
  // Sorted by priority, with ties left in list order. "low" has the smallest value and "ten" has
  // 10; the other four share the largest. Even 3.0 counts as odd, or "three" would stand before
  // "ten".
  EXPECT_EQ(listed_model_slugs(cache), (std::vector<std::string>{"low", "ten", "half", "huge", "three", "none"}));
  const Json hidden = Json::parse(R"([{"slug":"x","visibility":"hide"}])");
  ModelWalk empty(hidden);
  EXPECT_FALSE(next_listed_model(empty));
}

TEST(FrictionLog, SummaryTotalsTheSpotsByKind) {
  bm::testing::TempDir data("friction");
  // With no log file yet the summary is empty, not an error.
  EXPECT_TRUE(read_friction_summary(data.path()).entries.empty());
  // The entries vary on purpose: times may be whole or fractional, and the issue may be null, a
  // string or absent.
  bm::testing::write_file(data / "logs" / "friction.json",
                          R"({"spots":[{"kind":"rage","screen":"board","element":"add","count":3,"first":1.5,)"
                          R"("last":2,"issue":null},{"kind":"dead","screen":"mail","element":"send","count":2,)"
                          R"("first":1,"last":2,"issue":"BM-4","reported":2},{"kind":"rage","screen":"mail",)"
                          R"("element":"send","count":4,"first":1,"last":2}]})");
  auto summary = read_friction_summary(data.path());
  ASSERT_EQ(summary.entries.size(), 3u);
  EXPECT_EQ(summary.entries[1].issue, "BM-4");
  // Counts are added per kind across screens, so "rage" is 3 + 4 = 7, while the entries themselves
  // stay separate.
  EXPECT_EQ(summary.totals, (std::map<std::string, std::uint64_t>{{"dead", 2}, {"rage", 7}}));
}

}  // namespace
}  // namespace bm::system
