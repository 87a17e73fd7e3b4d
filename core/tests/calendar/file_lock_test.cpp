#include "calendar/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "calendar/record_id.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::calendar {
namespace {

// Whether another process could take the lock right now.
bool free_for_another_process(const std::filesystem::path& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, HeldUntilTheHandleGoesAndTheFileIsKept) {
  bm::testing::TempDir dir;
  auto path = dir / "deep" / "folder" / ".crm.lock";
  {
    auto lock = take_file_lock(path);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
    EXPECT_FALSE(free_for_another_process(path));
  }
  EXPECT_TRUE(free_for_another_process(path));
  bm::testing::write_file(path, "kept");
  ASSERT_TRUE(take_file_lock(path));
  EXPECT_EQ(bm::testing::read_text(path), "kept") << "never truncated";
}

TEST(FileLock, APlaceThatCannotHoldTheFileGivesTheSystemsText) {
  bm::testing::TempDir dir;
  bm::testing::write_file(dir / "plain", "x");
  auto lock = take_file_lock(dir / "plain" / ".crm.lock");
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().empty());
}

TEST(RecordId, IdsAreUpperCaseHexInGroupsAndNeverRepeat) {
  std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = new_record_id();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    ASSERT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace
}  // namespace bm::calendar
