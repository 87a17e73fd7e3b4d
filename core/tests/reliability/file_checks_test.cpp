/*
 * Tells scratch files from lasting ones by name alone, and finds when a path in a checkout was
 * last written.
 */
#include "reliability/file_checks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace bm::reliability {
namespace {

// Letter case does not matter, and a further ending after .tmp or .lock is allowed. A name that is
// not valid UTF-8 is no scratch file, even with .lock at its end.
TEST(ScratchFileName, KnowsLockTemporarySwapAndBackupNames) {
  struct {
    const char* path;
    bool scratch;
  } cases[] = {
      {"refs/heads/main.lock", true},
      {"x/INDEX.LOCK", true},
      {"a.tmp", true},
      {"a.tmp.123", true},
      {"a.lock.9", true},
      {".file.swp", true},
      {"notes~", true},
      {".#emacs", true},
      {"refs/heads/main", false},
      {"HEAD", false},
      {"lockfile", false},
      {"", false},
      {"bad\xff.lock", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_scratch_file_name(c.path), c.scratch) << c.path;
}

TEST(PathWrittenTime, FallsBackToTheNearestParentInsideTheCheckout) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "a/b");
  std::ofstream(dir / "a/b/file") << "x";
  auto file_time = std::filesystem::last_write_time(dir / "a/b/file");
  EXPECT_EQ(path_written_time(dir.path(), "a/b/file"), file_time);
  auto folder_time = std::filesystem::last_write_time(dir / "a/b");
  // Neither gone nor deeper exists, so the time is that of a/b. With no checkout folder there is
  // no time at all.
  EXPECT_EQ(path_written_time(dir.path(), "a/b/gone/deeper"), folder_time);
  EXPECT_FALSE(path_written_time(dir / "missing", "x").has_value());
}

}  // namespace
}  // namespace bm::reliability
