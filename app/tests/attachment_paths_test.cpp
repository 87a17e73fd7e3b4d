/*
 * Checks which files may be attached to an issue and what is opened when an attachment is clicked.
 * A path is accepted from the project folder, the staging area or the list of files the user
 * picked; anything else is refused with a log line. That list and the log are shared by all tests
 * in the process, so each test uses fresh temporary files and looks only at log text added after a
 * noted size.
 */
#include "attachment_paths.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "hub/issue_files.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;

// Reads the whole log; a log file that does not exist yet gives an empty text, so its size can be
// noted before anything was written.
std::string log_text() {
  std::ifstream in(system::log_dir() / "brindlemor.log", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the canonical path, because accepted paths come back resolved and would differ if the
// temporary folder itself lay behind a link.
fs::path file(const fs::path& path) {
  std::ofstream(path) << "x";
  return fs::canonical(path);
}

// Asks about a single path. Without a project only staged and picked files can pass.
std::vector<fs::path> accepted(const fs::path& path, const std::optional<fs::path>& project = std::nullopt) {
  std::vector<std::string> given = {path.string()};
  return accepted_attachment_paths(given, project);
}

TEST(AttachmentPathsTest, ProjectFilesAreTakenButNotThroughALink) {
  testing::TempDir project;
  fs::path real = file(project / "notes.md");
  fs::create_symlink(real, project / "link.md");
  fs::create_directory(project / "dir");
  size_t before = log_text().size();
  // The link is refused although its target lies in the same project and would be accepted by its
  // own name.
  EXPECT_TRUE(accepted(project / "link.md", project.path()).empty());
  EXPECT_TRUE(accepted(project / "dir", project.path()).empty());
  EXPECT_NE(log_text().substr(before).find("refused attachment path: missing or symlink"), std::string::npos);
  // The "." step is resolved away, so the caller gets the real path and not the spelling it passed
  // in.
  EXPECT_EQ(accepted(project / "." / "notes.md", project.path()), std::vector<fs::path>{real});
  // Without the project folder the same file lies nowhere it may come from.
  before = log_text().size();
  EXPECT_TRUE(accepted(real).empty());
  EXPECT_NE(log_text().substr(before).find("refused attachment path outside staging, picker, and project roots"),
            std::string::npos);
}

// "shopping" begins with the text "shop", so a plain comparison of the strings would let this file
// in; whole folder names have to match.
TEST(AttachmentPathsTest, AFolderNamedLikeTheProjectIsNotInsideIt) {
  testing::TempDir parent;
  fs::create_directories(parent / "shop");
  fs::create_directories(parent / "shopping");
  fs::path beside = file(parent / "shopping" / "list.txt");
  EXPECT_TRUE(accepted(beside, parent / "shop").empty());
}

TEST(AttachmentPathsTest, StagedFilesAreTakenForAnyProject) {
  auto staged = hub::stage_dropped_file("drop.txt", "bytes");
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(accepted(*staged).size(), 1u);
}

TEST(AttachmentPathsTest, PickedFilesAreRememberedNewestTwoHundredFiftySix) {
  testing::TempDir elsewhere;
  fs::path first = file(elsewhere / "first.txt");
  EXPECT_TRUE(accepted(first).empty());
  std::vector<fs::path> one = {first};
  remember_picked_files(one);
  EXPECT_EQ(accepted(first), std::vector<fs::path>{first});

  std::vector<fs::path> many;
  for (int i = 0; i < 300; ++i) many.push_back(file(elsewhere / fmt::format("f{}.txt", i)));
  // With first already in the list, these 255 fill it to 256. Picking first again moves it to the
  // newest place without adding an entry, so the next new file pushes out many[0] and leaves
  // many[1].
  remember_picked_files(std::span(many).subspan(0, 255));
  remember_picked_files(one);  // picked again: now the newest, so it outlives the others
  remember_picked_files(std::span(many).subspan(255, 1));
  EXPECT_EQ(accepted(first).size(), 1u);
  EXPECT_TRUE(accepted(many[0]).empty());  // the oldest went to make room
  EXPECT_EQ(accepted(many[1]).size(), 1u);

  remember_picked_files(many);  // more than fit in one go: the newest 256 stay
  // Of 300 files the last 256 stay, which are numbers 44 to 299.
  EXPECT_TRUE(accepted(many[43]).empty());
  EXPECT_EQ(accepted(many[44]).size(), 1u);
  EXPECT_TRUE(accepted(first).empty());
}

TEST(AttachmentPathsTest, APickedLinkOrFolderIsNotRemembered) {
  testing::TempDir elsewhere;
  fs::path target = file(elsewhere / "target.txt");
  fs::create_symlink(target, elsewhere / "link.txt");
  std::vector<fs::path> picks = {elsewhere / "link.txt", elsewhere.path()};
  remember_picked_files(picks);
  // The target is refused as well: the picked link was not followed and its file remembered in its
  // place.
  EXPECT_TRUE(accepted(target).empty());
}

}  // namespace
}  // namespace bm::app

namespace bm::app {
namespace {

// Lays out a data folder with one hub and the file folder of issue 4. Every question goes through
// target(), which asks for issue 4, so files of another issue are outsiders. An empty result means
// nothing is opened.
class OpenTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = fs::path(data.path()) / "hub" / "shop-01234567";
    files = hub / "issues" / "4-files";
    fs::create_directories(files);
  }
  std::optional<std::string> target(const fs::path& path) { return attachment_open_target(data.path(), hub, 4, path); }
  testing::TempDir data;
  fs::path hub;
  fs::path files;
};

// A path must name an existing file, and its resolved place must lie in this issue's folder or in
// the shared mail-files folder. The folder itself, a missing file, a file of issue 5 and a link
// leading outside all give nothing.
TEST_F(OpenTargetTest, OnlyFilesInsideTheIssuesOwnFoldersAreOpened) {
  fs::path doc = file(files / "doc.pdf");
  EXPECT_EQ(target(files / "." / "doc.pdf"), doc.string());
  EXPECT_EQ(target(files), std::nullopt);
  EXPECT_EQ(target(files / "missing.pdf"), std::nullopt);
  fs::create_directories(hub / "issues" / "5-files");
  EXPECT_EQ(target(file(hub / "issues" / "5-files" / "other.pdf")), std::nullopt);
  testing::TempDir outside;
  fs::create_symlink(file(outside / "secret.txt"), files / "through-link.txt");
  EXPECT_EQ(target(files / "through-link.txt"), std::nullopt);
  fs::create_directories(data / "mail-files");
  fs::path mail = file(data / "mail-files" / "scan.png");
  EXPECT_EQ(target(mail), mail.string());
}

// These files are not refused: the result is the folder that holds them, so the user can still
// reach them without the mail store or script being launched.
TEST_F(OpenTargetTest, MailStoresAndProgramsAreShownInTheirFolder) {
  size_t before = log_text().size();
  EXPECT_EQ(target(file(files / "inbox.mbox")), fs::canonical(files).string());
  EXPECT_NE(log_text().substr(before).find("#4 attachment opens an external mail app: its folder is opened instead"),
            std::string::npos);
  // Measured again, so the message about the mail store is not part of the text searched next.
  before = log_text().size();
  EXPECT_EQ(target(file(files / "install.sh")), fs::canonical(files).string());
  EXPECT_NE(log_text().substr(before).find("#4 attachment is a program: its folder is opened instead"),
            std::string::npos);
}

// The UNC form needs its two leading backslashes put back after the prefix goes, while a drive
// path only loses the prefix. A path without one is returned as it is.
TEST(PlainPathTextTest, VerbatimPrefixesAreDropped) {
  EXPECT_EQ(plain_path_text("\\\\?\\UNC\\server\\share\\f.txt"), "\\\\server\\share\\f.txt");
  EXPECT_EQ(plain_path_text("\\\\?\\C:\\dir\\f.txt"), "C:\\dir\\f.txt");
  EXPECT_EQ(plain_path_text("/home/me/f.txt"), "/home/me/f.txt");
}

}  // namespace
}  // namespace bm::app
