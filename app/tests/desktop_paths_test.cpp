/*
 * Checks which local paths may be shown in the file manager or opened as documents, how a file
 * reaches the trash, and which names count as bundles. The RevealPaths fixture gives a project
 * folder its hub folder, which makes the paths in it allowed, and records the opener's calls, so a
 * test can compare exact arguments or show that no call was made. The trash test moves a file
 * between temporary folders, and the bundle test looks at names alone.
 */
#include "desktop_paths.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "hub/hub_folders.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;

// project gets a hub folder and outside does not, which is the difference between an allowed and a
// refused path.
class RevealPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    auto hub = hub::hub_folder_name(project.path(), system::data_dir(), "");
    ASSERT_TRUE(hub::create_hub_folder(hub, project.path()));
    fs::create_directories(project.path() / "src");
    fs::create_directories(project.path() / "Tool.app");
    std::ofstream(project.path() / "src/main.c") << "int main;";
  }
  bm::testing::TempDir project{"bm-reveal-project"};
  bm::testing::TempDir outside{"bm-reveal-outside"};
  bm::testing::RecordingOpener opener;
};

// A link to a folder and a bundle count as files: each opens the folder that holds it, so
// project/link opens the project and not src. Blanks around the given path are trimmed.
TEST_F(RevealPaths, FoldersOpenThemselvesAndEverythingElseItsFolder) {
  fs::create_directory_symlink(project.path() / "src", project.path() / "link");
  struct Case {
    std::string given;
    fs::path opened;
    const char* kind;
  } cases[] = {
      {(project.path() / "src").string(), project.path() / "src", "folder"},
      {"  " + (project.path() / "src/main.c").string() + " ", project.path() / "src", "file location"},
      {(project.path() / "link").string(), project.path(), "file location"},
      {(project.path() / "Tool.app").string(), project.path(), "file location"},
  };
  for (const auto& c : cases) {
    bm::testing::LogSince log;
    ASSERT_TRUE(reveal_in_file_manager(c.given)) << c.given;
    // The "--" ends the options, so the path after it cannot be read as one.
    EXPECT_EQ(opener.take(), (bm::testing::RecordingOpener::Calls{{"--", c.opened.string()}})) << c.given;
    EXPECT_TRUE(log.has(fmt::format("sidebar: revealed {} in file manager: {}", c.kind, std::string(system::trim(c.given)))));
  }
}

// "escape" lies in the project by name but leads outside, so the target of a link has to be
// judged, not its own place.
TEST_F(RevealPaths, RefusesWhatLiesOutsideOrIsNoLocalPath) {
  fs::create_directory_symlink(outside.path(), project.path() / "escape");
  struct Case {
    std::string given;
    const char* error;
  } cases[] = {
      {outside.path().string(), "Path is outside allowed folders."},
      {(project.path() / "escape").string(), "Path is outside allowed folders."},
      {(project.path() / "missing").string(), "Path not found."},
      {"//server/share", "Path not allowed."},
      {"\\\\server\\share", "Path not allowed."},
      {"   ", "Path not allowed."},
  };
  for (const auto& c : cases) EXPECT_EQ(reveal_in_file_manager(c.given).error(), c.error) << c.given;
  EXPECT_TRUE(opener.calls().empty());

  // An allowed path can still fail: the opener now ends with status 4, which the message must pass
  // on.
  opener.exit_with(4);
  EXPECT_EQ(reveal_in_file_manager((project.path() / "src").string()).error(),
            "Could not open folder (exit exit status: 4).");
}

// A document is passed without a "--" before it, so a name such as "-rf" would reach the opener as
// an option and is refused instead.
TEST_F(RevealPaths, DocumentsOpenUnlessTheyAreMailOrLookLikeOptions) {
  ASSERT_TRUE(open_with_default_app(project.path() / "src/main.c"));
  EXPECT_EQ(opener.take(), (bm::testing::RecordingOpener::Calls{{(project.path() / "src/main.c").string()}}));
  bm::testing::LogSince log;
  EXPECT_EQ(open_with_default_app("/home/u/inbox.mbox").error(),
            "This mail file is not opened in an external mail app; view it in its folder instead.");
  EXPECT_TRUE(log.has("mail: refused opening /home/u/inbox.mbox natively: would launch an external mail app"));
  EXPECT_EQ(open_with_default_app("-rf").error(), "refused to open -rf");
  EXPECT_TRUE(opener.calls().empty()) << "refused documents never reach the opener";
  opener.exit_with(3);
  EXPECT_EQ(open_with_default_app(project.path() / "src/main.c").error(), "could not open document (exit exit status: 3)");
  // With no folder to search, the opener cannot be started at all, which gives the system's error
  // text and no exit status.
  bm::testing::ScopedEnv nothing("PATH", "/nonexistent");
  EXPECT_EQ(open_with_default_app(project.path() / "src/main.c").error(),
            "could not open document: No such file or directory");
}

// The empty search path hides gio, so the move has to work without it. XDG_DATA_HOME puts the
// trash in a temporary folder and keeps the user's own out of the test.
TEST(Trash, WithoutGioItemsStillReachTheTrash) {
  bm::testing::TempDir home("bm-trash-home");
  bm::testing::TempDir work("bm-trash-work");
  bm::testing::ScopedEnv xdg("XDG_DATA_HOME", home.path().c_str());
  bm::testing::ScopedEnv path("PATH", "/nonexistent");
  std::ofstream(work.path() / "old.log") << "x";
  ASSERT_TRUE(move_to_trash(work.path() / "old.log"));
  EXPECT_TRUE(fs::exists(home.path() / "Trash/files/old.log"));
  EXPECT_FALSE(fs::exists(work.path() / "old.log"));
}

// These paths need not exist. Case and trailing slashes, blanks and dots do not matter, so
// "/x/tool.Framework. " is a bundle. "/x/.app" has no name before its dot and "/x/app" has no dot,
// so neither is.
TEST(BundlePaths, AreToldByTheLastNamesExtension) {
  struct Case {
    const char* path;
    bool bundle;
  } cases[] = {{"/x/Safari.app", true},  {"/x/Safari.APP/", true}, {"/x/tool.Framework. ", true},
               {"/x/.app", false},       {"/x/..", false},         {"/x/readme.txt", false},
               {"/x/app", false}};
  for (const auto& c : cases) EXPECT_EQ(is_bundle_path(c.path), c.bundle) << c.path;
}

}  // namespace
}  // namespace bm::app
