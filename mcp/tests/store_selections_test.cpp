/*
 * Checks which issues each selection returns and in what order. Every test writes small issue
 * files that differ in one or two fields, then compares the ids of the result as a list, so a
 * wrong order fails just like a wrong member. The selections cover the issues of a mission, open
 * suggestions, the queue an agent takes work from, and facts gathered from archived issues.
 */
#include "store/store_selections.h"

#include "store_fixture.h"

namespace bm::mcp {
namespace {

using testing::write_text;

using IssueSelections = testing::StoreTest;

std::vector<std::int64_t> ids_of(const std::vector<Json>& objects) {
  std::vector<std::int64_t> out;
  for (const auto& o : objects) out.push_back(o["id"].get<std::int64_t>());
  return out;
}

std::vector<std::int64_t> ids_of(const std::vector<IssueSummary>& summaries) {
  std::vector<std::int64_t> out;
  for (const auto& s : summaries) out.push_back(s.id);
  return out;
}

TEST_F(IssueSelections, IssuesOfAMissionAreOrderedAndReadWhole) {
  put_issue({{"id", 9}, {"mission", 7}, {"title", "b"}});
  put_issue({{"id", 4}, {"mission", 7}, {"title", "a"}});
  put_issue({{"id", 5}, {"mission", 8}});
  put_issue({{"id", 6}, {"mission", nullptr}});
  // The file is named 12 but its record says 13, so the id inside the file is what counts for the
  // order. Both entries with id 13 are kept, and the first of them must carry the title.
  write_text(issue_path(12), R"({"id":13,"mission":7})");
  put_issue({{"id", 13}, {"mission", 7}, {"title", "renumbered"}});
  auto got = issues_of_mission(ctx, 7);
  EXPECT_EQ(ids_of(got), (std::vector<std::int64_t>{4, 9, 13, 13}));
  EXPECT_EQ(got[0]["title"], "a");
  EXPECT_EQ(got[2]["title"], "renumbered");
  // Issue 6 has a null mission, which must not be taken for mission 0.
  EXPECT_TRUE(issues_of_mission(ctx, 0).empty());
}

TEST_F(IssueSelections, SuggestionsLeaveOutHeldIssues) {
  put_issue({{"id", 1}, {"status", "todo"}, {"labels", {"Suggested"}}});
  put_issue({{"id", 2}, {"status", "todo"}, {"labels", {"Suggested"}}, {"mission", nullptr}});
  put_issue({{"id", 3}, {"status", "todo"}, {"follows", 1}});
  put_issue({{"id", 4}, {"status", "todo"}});
  put_issue({{"id", 5}, {"status", "doing"}, {"labels", {"Suggested"}}});
  put_issue({{"id", 6}, {"status", "todo"}, {"labels", {"추천"}}, {"github", {{"n", 1}}}});
  EXPECT_EQ(ids_of(list_suggested_issues(ctx)), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(IssueSelections, TakeQueueOrder) {
  put_issue({{"id", 1}, {"status", "todo"}, {"labels", {"Suggested"}}});
  put_issue({{"id", 2}, {"status", "todo"}});
  put_issue({{"id", 3}, {"status", "todo"}, {"assignee", "agent-2"}});
  put_issue({{"id", 4}, {"status", "todo"}, {"assignee", "agent-3"}});
  put_issue({{"id", 5}, {"status", "todo"}, {"due", 900.0}, {"assignee", ""}});
  put_issue({{"id", 6}, {"status", "todo"}, {"due", 100.0}});
  put_issue({{"id", 7}, {"status", "todo"}});
  put_issue({{"id", 8}, {"status", "todo"}, {"mission", nullptr}});
  put_issue({{"id", 9}, {"status", "todo"}, {"starting", true}});
  put_issue({{"id", 10}, {"status", "doing"}});
  // The agent's own issue 3 comes first, then those with a due time, earliest first: 6 at 100 and
  // 5 at 900. Next are 2 and 7 by number, and the suggestion goes last despite having the lowest
  // id. Issue 4 belongs to another agent, 8 has a mission key, 9 is starting and 10 is doing. The
  // empty assignee on 5 counts as nobody.
  EXPECT_EQ(ids_of(take_queue(ctx, "agent-2")), (std::vector<std::int64_t>{3, 6, 5, 2, 7, 1}));
  EXPECT_EQ(ids_of(take_queue(ctx, "agent-9")), (std::vector<std::int64_t>{6, 5, 2, 7, 1}));
}

TEST_F(IssueSelections, ArchiveFacts) {
  // The archive has no issues yet, and that must give empty results rather than an error.
  EXPECT_TRUE(archived_issue_missions(ctx).empty());
  EXPECT_TRUE(archived_issue_briefs(ctx).empty());
  put_archived({{"id", 1}, {"mission", 7}, {"updated", 100}});
  put_archived({{"id", 2}, {"mission", 7}, {"updated", 200}});
  put_archived({{"id", 3}, {"mission", 9}});
  put_archived({{"id", 4}, {"updated", 200}});
  EXPECT_EQ(archived_issue_missions(ctx), (std::set<std::int64_t>{7, 9}));
  std::vector<std::int64_t> order;
  for (const auto& b : archived_issue_briefs(ctx)) order.push_back(b.id);
  // The latest update comes first. Issues 2 and 4 tie at 200 and go by id, and 3, which has no
  // updated value, comes last.
  EXPECT_EQ(order, (std::vector<std::int64_t>{2, 4, 1, 3}));
}

}  // namespace
}  // namespace bm::mcp
