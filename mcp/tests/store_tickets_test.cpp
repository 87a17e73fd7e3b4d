/*
 * Checks how missions are matched to tickets, once as a key text and once as an issue number. Each
 * test fills the fixture's store with live or archived issues and then asks through key_of or
 * number_of, which wrap the batch lookups for one mission. The two answers can differ: a key may
 * come from the branch text alone, a number needs an issue that belongs to the mission.
 */
#include "store/store_tickets.h"

#include <optional>

#include "store_fixture.h"

namespace bm::mcp {
namespace {

using MissionTickets = testing::StoreTest;

// A mission without a ticket is absent from the returned map, which becomes nullopt here.
std::optional<std::string> key_of(const HubContext& ctx, std::int64_t id, const char* branch) {
  auto keys = mission_ticket_keys(ctx, {Json{{"id", id}, {"branch", branch}}});
  auto it = keys.find(id);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> number_of(const HubContext& ctx, std::int64_t id, const char* branch) {
  auto numbers = mission_ticket_numbers(ctx, {MissionRef{id, branch}});
  auto it = numbers.find(id);
  if (it == numbers.end()) return std::nullopt;
  return it->second;
}

TEST_F(MissionTickets, TheBranchNamesTheTicketWhenTheIssueAgrees) {
  put_issue({{"id", 12}, {"mission", 7}});
  EXPECT_EQ(key_of(ctx, 7, "BRI-12"), "BRI-12");
  EXPECT_EQ(key_of(ctx, 7, "BRI-12-3"), "BRI-12");
  EXPECT_EQ(number_of(ctx, 7, "BRI-12"), 12);
  MissionSummary summary;
  summary.id = 7;
  summary.branch = "BRI-12";
  EXPECT_EQ(mission_ticket_key(ctx, summary), "BRI-12");
}

TEST_F(MissionTickets, AnIssueOfAnotherMissionLinksNothingButTheBranchStillNamesAKey) {
  put_issue({{"id", 12}, {"mission", 9}});
  EXPECT_EQ(key_of(ctx, 7, "BRI-12"), "BRI-12");
  EXPECT_FALSE(number_of(ctx, 7, "BRI-12"));
}

TEST_F(MissionTickets, AnArchivedTicketIsFoundByTheBranch) {
  put_archived({{"id", 12}, {"mission", 7}});
  EXPECT_EQ(number_of(ctx, 7, "BRI-12"), 12);
}

// Among live issues 9 and 4 the lower id wins; among archived ones the later update, 200 over 100,
// does.
TEST_F(MissionTickets, TheLowestLiveIssueWinsThenTheNewestArchivedOne) {
  put_issue({{"id", 9}, {"mission", 7}});
  put_issue({{"id", 4}, {"mission", 7}});
  EXPECT_EQ(number_of(ctx, 7, "feature/x"), 4);
  EXPECT_EQ(key_of(ctx, 7, "feature/x"), "BRI-4");

  put_archived({{"id", 20}, {"mission", 8}, {"updated", 100}});
  put_archived({{"id", 21}, {"mission", 8}, {"updated", 200}});
  EXPECT_EQ(number_of(ctx, 8, "x"), 21);
}

// The store is empty here, so a key can come only from a branch that is a key as a whole.
TEST_F(MissionTickets, BranchFallbackOnlyForWholeKeys) {
  EXPECT_EQ(key_of(ctx, 5, "ABC-5"), "ABC-5");
  EXPECT_FALSE(key_of(ctx, 5, "feature/ABC-5"));
  EXPECT_FALSE(key_of(ctx, 5, "BRI-12-fix-login"));
  auto none = mission_ticket_keys(ctx, {Json{{"id", 5}}});
  EXPECT_TRUE(none.empty());
}

// Mission 13 has neither issue nor branch and gets no entry; mission 11 gets its key from issue 2
// without a branch.
TEST_F(MissionTickets, ManyMissionsAtOnce) {
  put_issue({{"id", 1}, {"mission", 10}});
  put_issue({{"id", 2}, {"mission", 11}});
  put_issue({{"id", 3}, {"mission", 12}});
  auto keys = mission_ticket_keys(ctx, {Json{{"id", 10}, {"branch", "BRI-1"}}, Json{{"id", 11}}, Json{{"id", 13}}});
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[10], "BRI-1");
  EXPECT_EQ(keys[11], "BRI-2");
}

}  // namespace
}  // namespace bm::mcp
