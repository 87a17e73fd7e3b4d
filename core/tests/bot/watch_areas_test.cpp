/*
 * Checks how words about changed areas become source keys, and which git files have to be watched
 * to notice a moved HEAD or branch. The path tests run against real repositories and change them
 * step by step, so each expectation depends on the git commands before it. Packing the refs,
 * detaching HEAD and adding a worktree each change where git keeps the state.
 */
#include "bot/watch_areas.h"

#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using Keys = std::set<std::string>;
using Paths = std::vector<fs::path>;
using bm::git::testing::Repo;

// An empty set and nullopt differ: "probe done" is understood but names no source, while blank
// input or a single unknown word such as "weather" voids the whole text. Words are case-sensitive.
TEST(ChangedAreas, WordsNameSourceKeys) {
  EXPECT_EQ(parse_changed_areas("hub:issues, hub:docs"), (Keys{"issues", "docs"}));
  EXPECT_EQ(parse_changed_areas("  git "), (Keys{"files"}));
  EXPECT_EQ(parse_changed_areas("probe done"), Keys{});
  EXPECT_EQ(parse_changed_areas("crm,mail,calendar,hub:alerts,hub:events,hub:channels,hub:missions,hub:workflows,probe done"),
            (Keys{"crm", "mail", "calendar", "alerts", "events", "channels", "missions", "workflows"}));
  EXPECT_EQ(parse_changed_areas(""), std::nullopt);
  EXPECT_EQ(parse_changed_areas(" , ,"), std::nullopt);
  EXPECT_EQ(parse_changed_areas("hub:issues, HUB:DOCS"), std::nullopt);
  EXPECT_EQ(parse_changed_areas("hub:issues,weather"), std::nullopt);
  EXPECT_TRUE(reads_git_sources({"issues", "refs"}));
  EXPECT_TRUE(reads_git_sources({"files"}));
  EXPECT_FALSE(reads_git_sources({"issues", "github"}));
}

TEST(GitWatchPaths, HeadFilesOfACheckoutAndAWorktree) {
  bm::testing::TempDir plain("bm-nogit");
  EXPECT_TRUE(head_watch_files(plain.path()).empty());
  Repo repo("watched");
  fs::path git = repo / ".git";
  EXPECT_EQ(head_watch_files(repo.path()), (Paths{git / "HEAD", git / "refs/heads/main"}));
  repo.git({"pack-refs", "--all"});
  // Packing moves the branch into packed-refs and removes its loose file, so the list names the
  // packed file instead.
  EXPECT_EQ(head_watch_files(repo.path()), (Paths{git / "HEAD", git / "packed-refs"}));
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(head_watch_files(repo.path()), (Paths{git / "HEAD", git / "packed-refs"}));
  repo.git({"checkout", "-q", "main"});

  repo.git({"worktree", "add", "-q", (repo / "../lane").string(), "-b", "lane"});
  auto listed = head_watch_files(repo / "../lane");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].filename(), "HEAD");
  EXPECT_NE(listed[0].parent_path(), git) << "the worktree's own HEAD";
  EXPECT_EQ(fs::canonical(listed[1]), fs::canonical(git / "packed-refs"));
  EXPECT_EQ(fs::canonical(listed[2]), fs::canonical(git / "refs/heads/lane")) << "the branch ref lives in the common folder";
}

TEST(GitWatchPaths, RefFilesOrTheNearestFolderAbove) {
  Repo repo("refs");
  fs::path git = repo / ".git";
  EXPECT_TRUE(ref_watch_files(repo.path(), {}).empty());
  // Both spellings mean the same ref, so its file is listed once.
  EXPECT_EQ(ref_watch_files(repo.path(), {"main", "refs/heads/main"}), (Paths{git / "refs/heads/main"}));
  // Neither the ref nor its "feature" folder exists yet, so the nearest existing folder above is
  // watched, where "feature" would appear.
  EXPECT_EQ(ref_watch_files(repo.path(), {"feature/new"}), (Paths{git / "refs/heads"}));
  repo.git({"pack-refs", "--all"});
  EXPECT_EQ(ref_watch_files(repo.path(), {"main"}), (Paths{git / "packed-refs", git / "refs/heads"}));
  fs::remove_all(git / "refs" / "heads");
  EXPECT_EQ(ref_watch_files(repo.path(), {"main"}), (Paths{git / "packed-refs", git / "refs"}));
  fs::remove_all(git / "refs");
  EXPECT_EQ(ref_watch_files(repo.path(), {"main"}), (Paths{git / "packed-refs", git}));
}

}  // namespace
}  // namespace bm::bot
