#include "system/move_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"

namespace bm::system {
namespace {

namespace fs = std::filesystem;

// A folder on another file system than the temporary folder, so that rename fails
// with EXDEV and the copy path runs; none when this machine has no such place.
struct OtherFileSystem {
  fs::path path;
  explicit OtherFileSystem(const fs::path& beside) {
    std::string pattern = "/dev/shm/bm-move-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    struct stat a{}, b{};
    if (::stat(pattern.c_str(), &a) == 0 && ::stat(beside.c_str(), &b) == 0 && a.st_dev != b.st_dev)
      path = pattern;
    else
      fs::remove_all(pattern);
  }
  ~OtherFileSystem() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MoveFile, AcrossFileSystemsTheFileArrivesWholeAndLeavesNothingBehind) {
  bm::testing::TempDir dir{"move-file"};
  OtherFileSystem other(dir.path());
  if (other.path.empty()) GTEST_SKIP() << "no second file system here";

  fs::path from = dir.path() / "a.txt";
  std::ofstream(from) << "contents\n";
  fs::path to = other.path / "deep" / "down" / "a.txt";
  ASSERT_TRUE(move_file(from, to));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read(to), "contents\n");

  // Over an existing file, back the other way.
  std::ofstream(dir.path() / "b.txt") << "old";
  ASSERT_TRUE(move_file(to, dir.path() / "b.txt"));
  EXPECT_EQ(read(dir.path() / "b.txt"), "contents\n");
  EXPECT_FALSE(fs::exists(to));

  // A link is moved as a link, not as the file it points to.
  fs::create_symlink("b.txt", dir.path() / "link");
  ASSERT_TRUE(move_file(dir.path() / "link", other.path / "link"));
  EXPECT_TRUE(fs::is_symlink(other.path / "link"));
  EXPECT_EQ(fs::read_symlink(other.path / "link"), "b.txt");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));

  // A folder is only renamed: across file systems it stays where it is.
  fs::create_directories(dir.path() / "folder");
  std::ofstream(dir.path() / "folder" / "inside") << "x";
  auto moved = move_file(dir.path() / "folder", other.path / "folder");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), std::errc::cross_device_link);
  EXPECT_EQ(read(dir.path() / "folder" / "inside"), "x");
  EXPECT_FALSE(fs::exists(other.path / "folder"));
}

TEST(MoveFile, OnOneFileSystemARenameAndAMissingSourceIsAnError) {
  bm::testing::TempDir dir{"move-file"};
  std::ofstream(dir.path() / "a") << "1";
  ASSERT_TRUE(move_file(dir.path() / "a", dir.path() / "sub" / "b"));
  EXPECT_EQ(read(dir.path() / "sub" / "b"), "1");
  auto missing = move_file(dir.path() / "nothing", dir.path() / "c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir.path() / "c"));
}

}  // namespace
}  // namespace bm::system
