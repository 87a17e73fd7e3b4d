/*
 * Checks the folder area that holds temporary attachment copies: how its folders and files are
 * named, how dropped files are staged there, and when they are swept away. Each hub gets one
 * folder under the data directory, with a subfolder per issue number, while staged files wait in a
 * folder of their own. `sweep_issue_files` compares those subfolders with the hub's issue records
 * and also clears old staged files.
 */
#include "hub/issue_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "record_test_support.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;
using bm::testing::read_bytes;
using bm::testing::write_bytes;

TEST(IssueFilesArea, FolderNamesAreASlugAndTheHashOfTheHubPath) {
  // The space and the dot become underscores, while the accented letter and the dash stay. The
  // eight hex digits after the slug depend on the whole path, so two hubs that are both called `x`
  // in different parents do not share a folder.
  fs::path dir = hub_issue_files_dir("/data/hub/shop é.x-0a1b2c3d");
  EXPECT_EQ(dir.parent_path(), system::data_dir() / "tmp" / "issue-files");
  EXPECT_TRUE(std::regex_match(dir.filename().string(), std::regex("shop_é_x-0a1b2c3d-[0-9a-f]{8}")))
      << dir.filename();
  EXPECT_NE(hub_issue_files_dir("/a/hub/x"), hub_issue_files_dir("/b/hub/x"));
  std::string long_name(60, 'n');
  // The slug is cut to 40 characters before the hash is added: of the 60 letters, 40 remain and
  // character 41 is the dash.
  EXPECT_EQ(hub_issue_files_dir("/h/" + long_name).filename().string().substr(0, 41), std::string(40, 'n') + "-");
  EXPECT_EQ(issue_files_dir("/h/x", 12), hub_issue_files_dir("/h/x") / "12");
}

TEST(IssueFilesArea, AttachmentNamesAreMadeSafe) {
  // Directories are dropped, leading dots and outer spaces or dots are trimmed, and `:` and `?`
  // become underscores. `con` is a reserved device name on Windows, so it gets an underscore in
  // front. A name with nothing left, or one that is not valid UTF-8, becomes `file`.
  struct {
    const char* given;
    const char* stored;
  } cases[] = {{"report.pdf", "report.pdf"}, {".env", "env"},       {"con.txt", "_con.txt"},
               {"...", "file"},              {"   ", "file"},      {"a:b?c", "a_b_c"},
               {"/tmp/x/notes.md", "notes.md"}, {"bad\xff", "file"}, {" name. ", "name"}};
  for (const auto& c : cases) EXPECT_EQ(sanitize_attachment_name(c.given), c.stored) << c.given;
}

TEST(IssueFilesArea, ADroppedFileIsStagedPrivatelyUnderAToken) {
  auto path = stage_dropped_file("report.pdf", "PDF bytes");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), staged_issue_files_dir());
  // The 16 hex digits keep two drops of the same name apart, and the readable name follows after
  // the dash.
  EXPECT_TRUE(std::regex_match(path->filename().string(), std::regex("[0-9a-f]{16}-report\\.pdf")));
  EXPECT_EQ(read_bytes(*path), "PDF bytes");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(staged_issue_files_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The limit is inclusive: a file of exactly `kMaxIssueFileBytes` is staged, and one byte more is
// refused. The error shows the cleaned name, so `a:big.bin` appears as `a_big.bin`.
TEST(IssueFilesArea, FiftyMegabytesIsTheLimit) {
  std::string exact(kMaxIssueFileBytes, 'x');
  auto staged = stage_dropped_file("big.bin", exact);
  ASSERT_TRUE(staged);
  fs::remove(*staged);
  exact.push_back('x');
  auto refused = stage_dropped_file("a:big.bin", exact);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a_big.bin is too large (max 50 MB).");
}

TEST(IssueFilesArea, FoldersOutsideTheAreaAreRefused) {
  auto outside = ensure_issue_files_subdir("/tmp/elsewhere/x");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "/tmp/elsewhere/x is outside the issue files folder");
  // `issue` is the beginning of `issue-files`, so comparing paths as plain text could confuse the
  // two. Whole path components have to match.
  EXPECT_FALSE(ensure_issue_files_subdir(system::data_dir() / "tmp" / "issue"));
  // This path starts with the permitted root, but its two `..` steps lead back to the data
  // directory. It must be refused before a folder is created, which the check for `escaped`
  // confirms.
  auto climbing = ensure_issue_files_subdir(issue_files_root() / ".." / ".." / "escaped");
  ASSERT_FALSE(climbing);
  EXPECT_TRUE(climbing.error().ends_with(" is outside the issue files folder"));
  EXPECT_FALSE(fs::exists(system::data_dir() / "escaped"));
  fs::path inside = issue_files_root() / "a" / "b";
  ASSERT_TRUE(ensure_issue_files_subdir(inside));
  EXPECT_TRUE(fs::is_directory(inside));
}

class IssueFilesSweep : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"issue-files"};
  // Built from `data`, so it must stay declared after it: members are initialized in declaration
  // order.
  fs::path hub = data.path() / "hub" / "shop-00000001";
  // Writes a minimal record straight to disk. `where` selects the active or the archive folder,
  // relative to the hub.
  void issue(std::string_view where, std::int64_t n, std::string_view status) {
    write_bytes(hub / std::string(where) / (std::to_string(n) + ".json"),
                R"({"id":)" + std::to_string(n) + R"(,"title":"t","body":"","status":")" + std::string(status) +
                    R"(","assignee":"","created":1,"updated":1,"comments":[]})");
  }
  // Makes an attachment folder with one file in it and returns the folder, whether or not an issue
  // of that number exists.
  fs::path copy(std::string_view folder) {
    fs::path dir = hub_issue_files_dir(hub) / std::string(folder);
    write_bytes(dir / "a.txt", "x");
    return dir;
  }
};

// Folder 2 goes because its issue is done, and 4 because it has no record. Issue 3 is archived but
// still in review, so its copies stay, and `notes` stays because it is not an issue number.
TEST_F(IssueFilesSweep, CopiesOfDoneAndMissingIssuesGoOthersStay) {
  issue("issues", 1, "doing");
  issue("issues", 2, "done");
  issue("issues/archive", 3, "review");
  fs::path open = copy("1"), done = copy("2"), archived = copy("3"), gone = copy("4"), other = copy("notes");
  std::size_t lines = bm::testing::log_count("swept 2 finished temporary attachment(s)");
  sweep_issue_files(hub);
  EXPECT_TRUE(fs::exists(open));
  EXPECT_FALSE(fs::exists(done));
  EXPECT_TRUE(fs::exists(archived));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(bm::testing::log_count("swept 2 finished temporary attachment(s)"), lines + 1);
}

TEST_F(IssueFilesSweep, StagedFilesOlderThanADayGo) {
  auto fresh = stage_dropped_file("fresh.txt", "x");
  auto day = stage_dropped_file("day.txt", "x");
  auto old = stage_dropped_file("old.txt", "x");
  auto future = stage_dropped_file("future.txt", "x");
  auto now = fs::file_time_type::clock::now();
  // A day is 86,400 seconds. This file is 10 seconds short of it, which leaves room for the time
  // until the sweep runs, and `old` is 2 seconds past it. A time in the future does not count as
  // old.
  fs::last_write_time(*day, now - std::chrono::seconds(86'390));
  fs::last_write_time(*old, now - std::chrono::seconds(86'402));
  fs::last_write_time(*future, now + std::chrono::hours(50));
  sweep_issue_files(hub);
  EXPECT_TRUE(fs::exists(*fresh));
  EXPECT_TRUE(fs::exists(*day));
  EXPECT_FALSE(fs::exists(*old));
  EXPECT_TRUE(fs::exists(*future));
}

TEST_F(IssueFilesSweep, RemovingAnIssuesCopiesIsQuietWhenThereAreNone) {
  fs::path dir = copy("7");
  std::size_t lines = bm::testing::log_count("#7 temporary attachments removed");
  remove_issue_files(hub, 7);
  // The second call finds no folder and must add no log line, so the count rises by one in total.
  remove_issue_files(hub, 7);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(bm::testing::log_count("#7 temporary attachments removed"), lines + 1);
}

}  // namespace
}  // namespace bm::hub
