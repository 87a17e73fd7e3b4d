/*
 * Checks the lock that guards the data files, and the ids given to records. Lock tests take a lock
 * through lock_file and then ask from outside, by a child process or a second thread, whether it
 * is really held. The lock lasts as long as the returned handle, and the lock file itself stays
 * behind with its content untouched. The id tests cover the form, the uniqueness and the
 * shortening of ids.
 */
#include "calendar/file_lock.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "calendar/record_id.h"
#include "support/files.h"
#include "support/forked.h"
#include "support/temp_dir.h"

namespace bm::calendar {
namespace {

// Whether another process could take the lock right now.
bool free_for_another_process(const std::filesystem::path& path) {
  // The child opens the file itself, because flock locks belong to an open file: a descriptor
  // inherited from the parent would share its lock and prove nothing.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Opened without O_CREAT, so a missing file counts as not free instead of being made by the
    // check.
    int fd = ::open(path.c_str(), O_RDWR);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal also counts as not free.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, HeldUntilTheHandleGoesAndTheFileIsKept) {
  bm::testing::TempDir dir;
  auto path = dir / "deep" / "folder" / ".crm.lock";
  {
    auto lock = lock_file(path);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
    EXPECT_FALSE(free_for_another_process(path));
  }
  EXPECT_TRUE(free_for_another_process(path));
  bm::testing::write_file(path, "kept");
  // The handle is a temporary, so the lock is released again at the end of this statement.
  ASSERT_TRUE(lock_file(path));
  EXPECT_EQ(bm::testing::read_text(path), "kept") << "never truncated";
}

TEST(FileLock, MakesTheFolderAndAnEmptyFile) {
  bm::testing::TempDir dir;
  auto path = dir / "new" / ".calendar.lock";
  ASSERT_TRUE(lock_file(path));
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(FileLock, ASecondTakerInThisProcessWaitsForTheFirstHandle) {
  bm::testing::TempDir dir;
  auto path = dir / ".calendar.lock";
  auto first = std::make_optional(lock_file(path));
  ASSERT_TRUE(*first);
  std::atomic<bool> taken{false};
  std::thread second([&] {
    auto lock = lock_file(path);
    EXPECT_TRUE(lock);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(taken.load());
  // Frees the lock so that the second thread can go on; join() before this would never return.
  first.reset();
  second.join();
  EXPECT_TRUE(taken.load());
}

TEST(FileLock, APlaceThatCannotHoldTheFileGivesTheSystemsTextWithItsNumber) {
  bm::testing::TempDir dir;
  bm::testing::write_file(dir / "plain", "x");
  // A plain file stands where a folder is needed, which the system reports as error 20.
  auto lock = lock_file(dir / "plain" / ".crm.lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "Not a directory (os error 20)");
}

TEST(FileLock, AReadOnlyFolderGivesThePermissionTextAndLeavesNothing) {
  // Root writes everywhere, so the refusal is asked for in a child that has become
  // "nobody" when the tests run as root.
  bm::testing::TempDir dir;
  std::filesystem::create_directories(dir / "shut");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "shut").c_str(), 0555);
  // The first place fails when the lock file is made, the second when its folder is made, and both
  // must give the same text.
  for (const char* place : {"shut/.crm.lock", "shut/deeper/.crm.lock"}) {
    SCOPED_TRACE(place);
    auto outcome = bm::testing::race_children(1, [&] {
      // The group is dropped before the user, since an ordinary user may not change it. "no drop"
      // makes the comparison below fail if the child stayed root.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("no drop");
      auto lock = lock_file(dir / place);
      return lock ? std::string("locked") : lock.error();
    });
    EXPECT_TRUE(outcome.all_exited);
    EXPECT_EQ(outcome.bytes, "Permission denied (os error 13)");
  }
  ::chmod((dir / "shut").c_str(), 0755);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "shut"));
}

TEST(RecordId, IdsAreLowerCaseHexInGroupsAndNeverRepeat) {
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = new_record_id();
    ASSERT_EQ(id.size(), 36u);
    // Index 14 is the start of the third group: 8 digits, a dash, 4 digits and a dash come before
    // it.
    ASSERT_EQ(id[14], '4');
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    // insert reports false in second when the id was seen before.
    ASSERT_TRUE(seen.insert(id).second) << id;
  }
}

TEST(RecordId, ShortIds) {
  static const struct {
    std::string id;
    std::string short_form;
  } cases[] = {
      {"0a1b2c3d-1111-4222-8333-444455556666", "0a1b2c3d"},
      {"abc", "abc"},
      {"12345678", "12345678"},
      {"1234567\xea\xb0\x80xyz", "1234567\xea\xb0\x80xyz"},  // the 8th byte begins a character
      {"123456\xea\xb0\x80xyz", "123456\xea\xb0\x80xyz"},    // the cut would split one
      {"12345\xea\xb0\x80xyz", "12345\xea\xb0\x80"},
  };
  // The short form is the first 8 bytes, but only if the cut falls between characters; otherwise
  // the whole id is kept. In the last case 5 digits and one 3-byte character make exactly 8, so
  // the cut is allowed.
  for (const auto& c : cases) EXPECT_EQ(short_id(c.id), c.short_form) << c.id;
}

}  // namespace
}  // namespace bm::calendar
