/*
 * Runs move_to_trash against real temporary folders and checks both halves of what it leaves: the
 * item under Trash/files and its record under Trash/info. Each test points XDG_DATA_HOME at a
 * fresh directory before the first move, so the trash it inspects is its own. The cases cover two
 * items with the same name, a process killed part way, a whole folder, and moves that must fail.
 */
#include "system/trash.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {

namespace fs = std::filesystem;

TEST(Trash, TheOwnLayoutKeepsEveryItemAndItsRecord) {
  bm::testing::TempDir home("bm-trash-home");
  bm::testing::TempDir work("bm-trash-work");
  bm::testing::ScopedEnv xdg("XDG_DATA_HOME", home.path().c_str());
  fs::create_directories(work.path() / "a b");
  fs::create_directories(work.path() / "c");
  std::ofstream(work.path() / "a b/notes.txt") << "first";
  std::ofstream(work.path() / "c/notes.txt") << "second";

  bm::testing::LogSince log;
  ASSERT_TRUE(move_to_trash(work.path() / "a b/notes.txt"));
  ASSERT_TRUE(move_to_trash(work.path() / "c/notes.txt"));
  auto trash = home.path() / "Trash";
  EXPECT_EQ(bm::testing::read_text(trash / "files/notes.txt"), "first");
  // Both files are called notes.txt, so the second is stored with .2 at the end instead of
  // replacing the first.
  EXPECT_EQ(bm::testing::read_text(trash / "files/notes.txt.2"), "second");
  EXPECT_FALSE(fs::exists(work.path() / "a b/notes.txt"));
  std::string record = bm::testing::read_text(trash / "info/notes.txt.trashinfo");
  std::string encoded = (work.path() / "a b/notes.txt").string();
  // Only the first space is escaped here, so the expected path is right as long as the temporary
  // directory's own path has no space.
  encoded.replace(encoded.find(' '), 1, "%20");
  EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=" + encoded + "\nDeletionDate=")) << record;
  // The timestamp differs on each run, so only its length is compared: any 19-character date and
  // time fits.
  EXPECT_EQ(record.size(), std::string("[Trash Info]\nPath=" + encoded + "\nDeletionDate=2026-12-21T10:00:00\n").size());
  EXPECT_TRUE(log.has("changes: moved " + (work.path() / "c/notes.txt").string() + " to the trash"));

  EXPECT_EQ(move_to_trash(work.path() / "missing.txt").error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(trash / "info/missing.txt.trashinfo")) << "a failed move leaves no record";
}

TEST(Trash, ATrasherKilledWhileWritingTheRecordLeavesNoEmptyRecord) {
  bm::testing::TempDir home("bm-trash-home");
  bm::testing::TempDir work("bm-trash-work");
  bm::testing::ScopedEnv xdg("XDG_DATA_HOME", home.path().c_str());
  std::ofstream(work.path() / "notes.txt") << "kept";
  pid_t pid = ::fork();
  if (pid == 0) {
    // Its first byte written to a file ends it, as a kill in the middle would.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
    (void)move_to_trash(work.path() / "notes.txt");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A signal has to end the child; a normal exit would mean the write limit was never hit and the
  // checks below would prove nothing.
  EXPECT_TRUE(WIFSIGNALED(status));
  auto trash = home.path() / "Trash";
  EXPECT_FALSE(fs::exists(trash / "info/notes.txt.trashinfo")) << "no empty record holds the name";
  EXPECT_EQ(bm::testing::read_text(work.path() / "notes.txt"), "kept");
  // The retry gets the plain name notes.txt, not notes.txt.2, so the killed attempt reserved
  // nothing.
  ASSERT_TRUE(move_to_trash(work.path() / "notes.txt"));
  EXPECT_EQ(bm::testing::read_text(trash / "files/notes.txt"), "kept");
  EXPECT_TRUE(bm::testing::read_text(trash / "info/notes.txt.trashinfo").starts_with("[Trash Info]\n"));
}

TEST(Trash, AFolderGoesWholeAndAPathWithoutANameIsRefused) {
  bm::testing::TempDir home("bm-trash-home");
  bm::testing::TempDir work("bm-trash-work");
  bm::testing::ScopedEnv xdg("XDG_DATA_HOME", home.path().c_str());
  fs::create_directories(work.path() / "build/out");
  std::ofstream(work.path() / "build/out/a.o") << "obj";
  ASSERT_TRUE(move_to_trash(work.path() / "build"));
  EXPECT_EQ(bm::testing::read_text(trash_folder() / "files/build/out/a.o"), "obj");
  EXPECT_FALSE(fs::exists(work.path() / "build"));
  EXPECT_TRUE(fs::exists(trash_folder() / "info/build.trashinfo"));
  EXPECT_EQ(move_to_trash(work.path() / "..").error(), "no file name");
}

}  // namespace
}  // namespace bm::system
