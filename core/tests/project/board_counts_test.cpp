/*
 * Writes small issue files into a temporary hub, reads them back as a listing and checks the open,
 * review and latest-change figures worked out from it. The listing cache outlives a single test,
 * so the fixture trims it before each one. The last test follows that cache: an unchanged folder
 * answers with the very same listing, while a new file or an announced change gives another.
 */
#include "project/board_counts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/git_fixture.h"
#include "project/record_times.h"
#include "project/shared_reads.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::write_file;

class BoardCounts_ : public ::testing::Test {
 protected:
  void SetUp() override { trim_listing_caches({}); }
  void issue(int id, std::string_view status, double updated) {
    write_file(hub / "issues" / fmt::format("{}.json", id),
               fmt::format(R"({{"id":{},"title":"I","body":"","status":"{}","assignee":"","created":1,)"
                           R"("updated":{},"comments":[]}})",
                           id, status, updated));
  }
  testing::TempDir dir;
  fs::path hub = dir / "hub";
};

TEST_F(BoardCounts_, OpenReviewAndLatestChange) {
  issue(1, "todo", 10);
  issue(2, "review", 300.5);
  issue(3, "done", 20);
  issue(4, "blocked-by-legal", 5);
  issue(5, "review", 7);
  // Of the five issues the done one alone is not open, which gives 4. The unknown status
  // blocked-by-legal still counts as open, and the two review issues count in both figures.
  BoardCounts counts = board_counts(read_project_issues(hub));
  EXPECT_EQ(counts.open, 4u);
  EXPECT_EQ(counts.review, 2u);
  // The latest change is the largest time, not that of the last issue written.
  EXPECT_EQ(counts.updated, window_millis(300.5));
}

TEST_F(BoardCounts_, NoIssuesGivesZeros) {
  BoardCounts counts = board_counts(read_project_issues(hub));
  EXPECT_EQ(counts.open, 0u);
  EXPECT_EQ(counts.review, 0u);
  EXPECT_EQ(counts.updated, 0u);
  // A null listing is accepted and counts as having no issues.
  EXPECT_EQ(board_counts(nullptr).open, 0u);
}

TEST_F(BoardCounts_, UnchangedIssuesFolderIsAnsweredFromTheCache) {
  issue(1, "todo", 10);
  IssueListing first = read_project_issues(hub);
  EXPECT_EQ(read_project_issues(hub), first);
  issue(2, "done", 11);
  IssueListing second = read_project_issues(hub);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->size(), 2u);
  // An announced change makes the kept listing stale even when the folder is unchanged.
  bump_change_token(hub, {"issues"});
  EXPECT_NE(read_project_issues(hub), second);
}

}  // namespace
}  // namespace bm::project
