/*
 * Checks how stamps from the main and timer threads become the app-alive file, and how a lock file
 * keeps a mission to one grader at a time. The heartbeat tests pass the time in as plain seconds,
 * so no test has to wait. They delete the file between stamps, since its return is the sign of a
 * new write. The lock tests take the same lock twice, first inside one process and then from a
 * forked child.
 */
#include "timers/heartbeat.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>


#include "merge/grading_lock.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app::timers {
namespace {

using bm::testing::read_text;

class Heartbeat : public ::testing::Test {
 protected:
  // The heartbeat's state belongs to the whole process, so the last write time of one test would
  // otherwise hold back the first write of the next.
  void SetUp() override { reset_heartbeat_state(); }
  void TearDown() override { reset_heartbeat_state(); }
  bm::testing::TempDir dir{"bm-beat"};
  std::filesystem::path file() const { return dir.path() / "app-alive"; }
};

TEST_F(Heartbeat, WritesAtMostEveryTenSecondsWithTheThreadsStamps) {
  bm::testing::LogSince log;
  stamp_heartbeat_at(dir.path(), Beat::timer, 1'000);
  // Before the main thread ever stamped, its line carries the write's time.
  EXPECT_EQ(read_text(file()), fmt::format("pid {}\nmain 1000\ngrade 1000\n", ::getpid()));

  std::filesystem::remove(file());
  // Writes nothing, yet the stamp is remembered: the next write shows it as "main 1003".
  stamp_heartbeat_at(dir.path(), Beat::main, 1'003);
  EXPECT_FALSE(std::filesystem::exists(file())) << "a stamp 3 s after the write must not write again";

  // Exactly 10 s after the write at 1000, so the limit itself is enough for a new one.
  stamp_heartbeat_at(dir.path(), Beat::timer, 1'010);
  EXPECT_EQ(read_text(file()), fmt::format("pid {}\nmain 1003\ngrade 1010\n", ::getpid()));
  // Two writes have been made by now, but the start is logged once.
  EXPECT_EQ(log.count("heartbeat started in "), 1u);
  EXPECT_TRUE(log.has(fmt::format("heartbeat started in {}: main and timer threads stamp it, at most every 10s",
                                  file().string())));
}

TEST_F(Heartbeat, AClockThatWentBackwardsWritesNothing) {
  stamp_heartbeat_at(dir.path(), Beat::timer, 5'000);
  std::filesystem::remove(file());
  // The time is 1000 s before the last write, which must not count as a long gap.
  stamp_heartbeat_at(dir.path(), Beat::timer, 4'000);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(Heartbeat, AnUnwritableFileIsLoggedAndTheNextWindowTriesAgain) {
  bm::testing::LogSince log;
  auto blocked = dir.path() / "blocked";
  std::filesystem::create_directories(blocked / "app-alive");  // a folder where the file belongs
  stamp_heartbeat_at(blocked, Beat::timer, 100);
  EXPECT_TRUE(log.has("heartbeat " + (blocked / "app-alive").string() + " not written: "));
  std::filesystem::remove(blocked / "app-alive");
  // Ten seconds after the failed attempt, with the obstacle gone, the file is written.
  stamp_heartbeat_at(blocked, Beat::timer, 110);
  EXPECT_TRUE(std::filesystem::is_regular_file(blocked / "app-alive"));
}

TEST(GradingLock, OneHolderPerMissionUntilItsFileCloses) {
  bm::testing::TempDir hub("bm-hub");
  bm::testing::LogSince log;
  auto first = merge::take_grading_lock(hub.path(), 7);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::filesystem::exists(hub.path() / "grading-locks" / "7.lock"));
  // Advisory locks belong to the open file: this process's second open is refused too.
  EXPECT_FALSE(merge::take_grading_lock(hub.path(), 7));
  EXPECT_TRUE(log.has(fmt::format("7 not graded here: another process grades it now ({})",
                                  (hub.path() / "grading-locks" / "7.lock").string())));
  EXPECT_TRUE(merge::take_grading_lock(hub.path(), 8)) << "other missions are not held";
  // Gives the lock up by closing its file; the lock file's path can then be locked again.
  first->reset();
  EXPECT_TRUE(merge::take_grading_lock(hub.path(), 7));
}

TEST(GradingLock, AnotherProcessHoldingItRefusesThisOne) {
  bm::testing::TempDir hub("bm-hub");
  // The pipe sets the order: the parent tries the lock only after the child has said that it holds
  // it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // Taken after the fork, so the child alone has the file open and its death is enough to
    // release the lock.
    auto held = merge::take_grading_lock(hub.path(), 3);
    // The child reports a failure too, so the parent stops at its check of the byte and does not
    // wait for an answer.
    char byte = held ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_FALSE(merge::take_grading_lock(hub.path(), 3));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // A process that died released its lock with its files.
  EXPECT_TRUE(merge::take_grading_lock(hub.path(), 3));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace bm::app::timers
