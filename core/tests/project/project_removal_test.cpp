/*
 * Checks the two ways a project leaves the application: unlisting, which marks its hubs and keeps
 * their records, and deletion, which sends its folder to the Trash and removes the hub data. The
 * fixture records one real git repository in two hubs; a test adds sessions, workflows or
 * worktrees, calls unlist_project or delete_project on one hub, then reads the disk and the log.
 * Both calls return the ids of the sessions they ended, or an error text. Deletion takes its trash
 * step as an argument, so some tests pass a stub that fails or counts instead of the real move.
 */
#include "project/project_removal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "agent/session_close.h"
#include "agent/session_record.h"
#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "project/folder_sessions.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "system/trash.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::read_file;
using git::testing::write_file;

// A repository added as a project, with a second hub recording the same folder, sessions
// inside it and beside it, and a data folder of its own; the Trash is the real one of a
// private XDG data folder.
class ProjectRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    // The closer is set through a free function, not held by the fixture, so TearDown has to put
    // an empty one back or it would outlive the test.
    set_session_closer(agent::close_session_tab);
    ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()));
    ASSERT_TRUE(hub::create_hub_folder(twin, repo.path()));
  }
  void TearDown() override { set_session_closer({}); }

  // The record goes to sessions/<id> under the data folder. The check is an EXPECT because a fatal
  // ASSERT can only be used in a function that returns void.
  fs::path session(const std::string& id, Json meta) {
    fs::path folder = data / "sessions" / id;
    fs::create_directories(folder);
    meta["id"] = id;
    EXPECT_TRUE(agent::write_session_meta(folder, meta));
    return folder;
  }

  // Declared first because the members below build their paths from it, and so destroyed last,
  // after the environment variables are restored.
  bm::testing::TempDir dir;
  fs::path data = dir / "data";
  bm::testing::ScopedEnv xdg{"XDG_DATA_HOME", (dir / "xdg").c_str()};
  bm::testing::ScopedEnv worktrees{"BRINDLEMOR_WORKTREES", (dir / "worktrees").c_str()};
  git::testing::Repo repo{"shop"};
  fs::path hub = data / "hub" / "shop-0a1b2c3d";
  fs::path twin = data / "hub" / "shop-99999999";
};

TEST_F(ProjectRemoval, RemovingFromTheListEndsTheProjectsSessionsAndMarksEveryHubOfItButKeepsAllRecords) {
  // The session works in a subfolder, so it is found by lying inside the repository, not by an
  // equal path.
  fs::path inside = session("IN-PROJECT", Json{{"directory", (repo / "src").string()}});
  // Its directory is unrelated; only the project field ties it to the repository.
  fs::path by_project = session("BY-PROJECT", Json{{"directory", "/elsewhere"}, {"project", repo.path().string()}});
  fs::path beside = session("BESIDE", Json{{"directory", repo.path().string() + "-other"}});
  write_file(hub / "issues" / "1.json", "{}");
  bm::testing::LogSince log;
  auto ended = unlist_project(data, hub);
  ASSERT_TRUE(ended) << ended.error();
  // Compared as sets, so the order in which sessions end is left open.
  EXPECT_EQ(std::set<std::string>(ended->begin(), ended->end()), (std::set<std::string>{"IN-PROJECT", "BY-PROJECT"}));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(by_project));
  EXPECT_TRUE(fs::exists(beside)) << "a folder that only starts with the project's name is another folder";
  EXPECT_EQ(read_file(hub / "unlisted"), "1\n");
  // Only the first hub was passed in. The twin is marked too because it records the same folder
  // and would otherwise keep the project in the list.
  EXPECT_EQ(read_file(twin / "unlisted"), "1\n");
  EXPECT_EQ(read_file(hub / "issues" / "1.json"), "{}");
  EXPECT_TRUE(fs::exists(repo / "README"));
  EXPECT_TRUE(log.has("removed shop-0a1b2c3d from list (2 session(s) ended; folder and hub records kept)"))
      << log.text();
  for (const auto& listed : hub::list_project_hubs(data)) EXPECT_NE(listed.path, repo.path().string());

  // Adding the folder again brings the same hub back, records and all.
  ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()));
  EXPECT_FALSE(fs::exists(hub / "unlisted"));
  EXPECT_EQ(read_file(hub / "issues" / "1.json"), "{}");
}

TEST_F(ProjectRemoval, AHubWithoutItsFolderRecordIsMarkedAndEndsNothing) {
  fs::path bare = data / "hub" / "lost-12345678";
  fs::create_directories(bare);
  // This session belongs to the fixture's repository. The bare hub has no folder record to match
  // it against, so it must not be ended.
  session("ANY", Json{{"directory", repo.path().string()}});
  bm::testing::LogSince log;
  auto ended = unlist_project(data, bare);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(ended->empty());
  EXPECT_EQ(read_file(bare / "unlisted"), "1\n");
  EXPECT_TRUE(log.has("removed lost-12345678 from list (0 session(s) ended"));
  // A marker that cannot be written fails with the file error and leaves no marker.
  fs::remove(bare / "unlisted");
  // A directory that is not empty at the marker's path makes writing the file fail, whatever user
  // runs the test.
  fs::create_directories(bare / "unlisted" / "in-the-way");
  auto refused = unlist_project(data, bare);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_TRUE(fs::is_directory(bare / "unlisted" / "in-the-way"));
}

TEST_F(ProjectRemoval, DeletingTrashesTheFolderAndItsOwnOutsideWorktreeAndRemovesTheHubData) {
  // One outside worktree of the repository, and one whose `.git` file was turned to
  // point into another repository: only the first is the project's own.
  fs::path own = dir / "outside" / "own";
  fs::path foreign = dir / "outside" / "foreign";
  // Both worktrees are registered in the repository here, so git goes on naming the second one
  // after its `.git` file is redirected below.
  repo.git({"worktree", "add", "-q", "-b", "side", own.string()});
  repo.git({"worktree", "add", "-q", "-b", "other", foreign.string()});
  git::testing::Repo stranger{"stranger"};
  write_file(foreign / ".git", "gitdir: " + (stranger / ".git").string() + "\n");
  // The container holds nothing but a pool folder and .DS_Store files, and such leftovers must not
  // keep it from being removed.
  fs::path container = system::worktrees_root(data) / "shop";
  write_file(container / ".pool" / ".DS_Store", "x");
  write_file(container / ".DS_Store", "x");
  write_file(data / "workflows" / "shop-0a1b2c3d" / "1.json", "{}");
  // The lock holds this test's own process id, which is sure to be alive, so workflow 1 counts as
  // running and the log must say that it was stopped.
  write_file(data / "workflows" / "shop-0a1b2c3d" / "runs" / "1" / "lock", std::to_string(::getpid()));
  write_file(data / "workflows" / "shop-99999999" / "2.json", "{}");
  // The worktree lies outside the repository folder, so this session is reached only through the
  // project's own worktrees.
  session("IN-WORKTREE", Json{{"directory", own.string()}});
  // The workflow project named here is the twin, not the hub being deleted, so sessions are
  // matched against every hub of the folder.
  session("BY-WORKFLOW", Json{{"directory", "/elsewhere"}, {"workflowProject", "shop-99999999"}});
  fs::path unrelated = session("UNRELATED", Json{{"directory", "/elsewhere"}});
  write_file(data / "sidebar.json",
             R"({"hidden":[")" + repo.path().string() + R"(","/keep"],"projectSequence":[")" + repo.path().string() +
                 R"(","/keep"]})");
  write_file(data / "other-file.json", "{}");

  bm::testing::LogSince log;
  auto ended = delete_project(data, hub, system::move_to_trash);
  ASSERT_TRUE(ended) << ended.error() << log.text();
  EXPECT_EQ(std::set<std::string>(ended->begin(), ended->end()), (std::set<std::string>{"IN-WORKTREE", "BY-WORKFLOW"}));
  EXPECT_TRUE(fs::exists(unrelated));

  // XDG_DATA_HOME points at this private folder. Trashed items sit under Trash/files by their last
  // path component, so the repository arrives as shop and the worktree as own.
  fs::path trash = dir / "xdg" / "Trash" / "files";
  EXPECT_FALSE(fs::exists(repo.path()));
  EXPECT_TRUE(fs::exists(trash / "shop" / "README")) << "the project can be taken back from the Trash";
  EXPECT_TRUE(fs::exists(trash / "own" / ".git"));
  EXPECT_TRUE(fs::exists(foreign / ".git")) << "a worktree of another repository is left where it is";
  EXPECT_FALSE(fs::exists(container));
  EXPECT_FALSE(fs::exists(hub));
  EXPECT_FALSE(fs::exists(twin));
  EXPECT_FALSE(fs::exists(data / "workflows" / "shop-0a1b2c3d"));
  EXPECT_FALSE(fs::exists(data / "workflows" / "shop-99999999"));
  // Only the entry equal to the project's path leaves each array; the keys and "/keep" stay.
  EXPECT_EQ(read_file(data / "sidebar.json"), R"({"hidden":["/keep"],"projectSequence":["/keep"]})");
  EXPECT_TRUE(fs::exists(data / "other-file.json"));
  for (const char* line : {"stopped running workflow 1 in shop-0a1b2c3d before deletion", "moved outside worktree ",
                           "refusing to trash unverified outside worktree ",
                           "deleted project shop-0a1b2c3d completely (2 hub(s) removed, 2 session(s) ended)"})
    EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
}

TEST_F(ProjectRemoval, AFailedTrashStopsTheDeletionBeforeAnyHubDataGoes) {
  write_file(hub / "issues" / "1.json", "{}");
  write_file(data / "workflows" / "shop-0a1b2c3d" / "1.json", "{}");
  // The stub fails without touching the path. Its text must come back unchanged, and the hubs and
  // workflows must still be there, which holds only if trashing comes before the removal of hub
  // data.
  auto refused = delete_project(data, hub, [](const fs::path&) -> std::expected<void, std::string> {
    return std::unexpected("the trash is full");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the trash is full");
  EXPECT_TRUE(fs::exists(repo / "README"));
  EXPECT_EQ(read_file(hub / "issues" / "1.json"), "{}");
  EXPECT_TRUE(fs::exists(twin / "folder.json"));
  EXPECT_TRUE(fs::exists(data / "workflows" / "shop-0a1b2c3d" / "1.json"));
}

// A project that an older version let in at the file system root or at the home folder:
// deleting it refuses before anything is ended, trashed or forgotten.
TEST_F(ProjectRemoval, TheDiskOrTheHomeFolderIsNeverHandedToTheTrash) {
  // The refusal is compared by its English text, so the language is pinned.
  testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  const fs::path home = system::home_dir();
  // Three cases are tried: the root, the home folder and a folder that holds it. With a home of
  // /home/ann these are /, /home/ann and /home.
  for (const fs::path& folder : {fs::path("/"), home, home.parent_path()}) {
    fs::path wide = data / "hub" / "wide-0a1b2c3d";
    ASSERT_TRUE(hub::create_hub_folder(wide, folder)) << folder;
    write_file(wide / "issues" / "1.json", "{}");
    int trashed = 0;
    auto refused = delete_project(data, wide, [&](const fs::path&) -> std::expected<void, std::string> {
      // The stub reports success and only counts, so a refusal that failed to happen would show as
      // a count and never move the real home folder.
      ++trashed;
      return {};
    });
    ASSERT_FALSE(refused) << folder;
    EXPECT_EQ(refused.error(), "This project's folder is the whole disk or holds your home folder, so it is not moved "
                               "to the Trash. Remove it from the list instead.");
    EXPECT_EQ(trashed, 0) << folder;
    EXPECT_EQ(read_file(wide / "issues" / "1.json"), "{}") << folder;
    // The next round records another folder under the same hub name, so it has to start without
    // this one.
    fs::remove_all(wide);
  }
}

TEST_F(ProjectRemoval, AHubWithoutFolderRecordOrWithItsFolderGoneIsStillDeleted) {
  fs::path bare = data / "hub" / "lost-12345678";
  write_file(bare / "issues" / "1.json", "{}");
  write_file(data / "workflows" / "lost-12345678" / "1.json", "{}");
  int trashed = 0;
  auto trash = [&](const fs::path&) -> std::expected<void, std::string> {
    ++trashed;
    return {};
  };
  // With no folder record there is no path to trash, yet the hub and its workflows still go.
  ASSERT_TRUE(delete_project(data, bare, trash));
  EXPECT_FALSE(fs::exists(bare));
  EXPECT_FALSE(fs::exists(data / "workflows" / "lost-12345678"));
  fs::remove_all(repo.path());
  // The folder is gone but both hubs still record its path, which is enough to find and remove the
  // twin.
  ASSERT_TRUE(delete_project(data, hub, trash));
  EXPECT_EQ(trashed, 0) << "nothing of a gone folder is handed to the Trash";
  EXPECT_FALSE(fs::exists(hub));
  EXPECT_FALSE(fs::exists(twin));
}

}  // namespace
}  // namespace bm::project
