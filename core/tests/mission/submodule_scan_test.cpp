/*
 * Checks how changes inside git submodules are found and undone, using real repositories. The scan
 * returns one text per change, either a submodule on another commit or a file with git's
 * two-letter status. Restoring clears everything the scan lists, while the step before a retry
 * deletes only untracked files and hands the edits back for the agent.
 */
#include "mission/worktrees/submodule_scan.h"

#include <gtest/gtest.h>

#include "../git/git_fixture.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using Changes = std::vector<SubmoduleChange>;

TEST(SubmoduleScan, NoSubmodulesScanAsClean) {
  git::testing::Repo repo;
  EXPECT_TRUE(submodule_status_scan(repo.path()).empty());
  // A directory named .gitmodules exists but holds no submodule list, and must scan as clean too.
  fs::create_directory(repo / ".gitmodules");
  EXPECT_TRUE(submodule_status_scan(repo.path()).empty());
}

TEST(SubmoduleScan, MovedCommitsAndFilesAreListedThenRestored) {
  git::testing::SuperWithSub setup;
  const auto& super = setup.super;
  EXPECT_TRUE(submodule_status_scan(super.path()).empty());

  super.git({"-C", "sub", "checkout", "-q", setup.older});
  // The entry carries the commit the submodule stands on now, the one just checked out.
  EXPECT_EQ(submodule_status_scan(super.path()), (Changes{"sub: moved off " + setup.older}));

  super.write("sub/README", "edited\n");
  super.write("sub/out/x.bin", "bytes\n");
  EXPECT_EQ(submodule_status_scan(super.path()),
            (Changes{"sub: moved off " + setup.older, "sub/ M README", "sub/?? out/x.bin"}));

  bm::testing::LogSince log;
  restore_submodules(31, super.path());
  EXPECT_TRUE(submodule_status_scan(super.path()).empty());
  EXPECT_FALSE(fs::exists(super / "sub/out/x.bin"));
  EXPECT_EQ(git::testing::read_file(super / "sub/README"), "hello\n");
  EXPECT_TRUE(log.has("adversary: 31 submodule left changed after grading, reset: sub/?? out/x.bin"));
  // The count matches the scan above: one moved commit, one edited file and one untracked file.
  EXPECT_TRUE(log.has("adversary: 31 submodules restored: 3 change(s) removed"));

  // A second restore finds nothing to undo and must stay silent in the log.
  bm::testing::LogSince quiet;
  restore_submodules(31, super.path());
  EXPECT_EQ(quiet.text(), "");
}

TEST(SubmoduleScan, ARetryCleansUntrackedFilesAndLeavesEditsForTheAgent) {
  git::testing::SuperWithSub setup;
  const auto& super = setup.super;
  super.write("sub/README", "edited\n");
  super.write("sub/out/x.bin", "bytes\n");
  bm::testing::LogSince log;
  // This call changes the checkout as well as reporting on it: out/x.bin is deleted, and only the
  // edit is returned.
  EXPECT_EQ(submodules_needing_agent(8, super.path()), (Changes{"sub/ M README"}));
  EXPECT_FALSE(fs::exists(super / "sub/out/x.bin"));
  EXPECT_EQ(git::testing::read_file(super / "sub/README"), "edited\n");
  EXPECT_TRUE(log.has("8 removed 1 untracked file(s) left inside submodules before its retry: sub/?? out/x.bin"));
  EXPECT_TRUE(log.has("8 has changes inside submodules only its agent can settle: sub/ M README"));
}

TEST(SubmoduleScan, SeveralSubmodulesKeepGitsOrderAndUninitializedOnesAreSkipped) {
  git::testing::Repo lib{"lib"};
  git::testing::Repo super{"super"};
  // Added out of order on purpose, so the sorted result below can't come from the order of adding.
  // Newer git refuses to clone submodules from local paths unless the file protocol is allowed.
  for (const char* path : {"libs/c", "libs/a", "libs/b", "libs/d"})
    super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.path().string(), path});
  super.commit_all("four submodules");
  // libs/d stays registered but loses its working files, and must not appear in the scan.
  super.git({"submodule", "deinit", "-q", "-f", "libs/d"});
  for (const char* path : {"libs/a", "libs/b", "libs/c"}) super.write(std::string(path) + "/new.txt", "x\n");
  EXPECT_EQ(submodule_status_scan(super.path()),
            (Changes{"libs/a/?? new.txt", "libs/b/?? new.txt", "libs/c/?? new.txt"}));
}

}  // namespace
}  // namespace bm::mission
