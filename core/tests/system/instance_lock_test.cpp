/*
 * Checks the lock that lets one instance at a time use a data folder. Taking it yields one of two
 * outcomes, the lock itself or the pid of whoever holds it, and a failure to set it up is a
 * separate error. The lock lives in the open file and not in the file's content: dropping the
 * outcome or killing the process frees it, while the pid stays behind as information only. The
 * tests cover rivals within one process and across two, waiting with a limit, a probe that does
 * not take over, and the start modes that need no lock.
 */
#include "system/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace bm::system {
namespace {

// A missing file and an empty one both read as an empty string.
std::string content(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(InstanceLock, TheOwnerWritesItsPidAndASecondOpenLearnsIt) {
  testing::TempDir dir;
  // Neither level of this path exists yet, so taking the lock also has to create the folders.
  auto folder = dir / "fresh" / "data";
  auto first = acquire_instance_lock(folder);
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<InstanceLockAcquired>(*first));
  EXPECT_EQ(content(folder / "instance.lock"), std::to_string(::getpid()));
  // Two opens compete even within one process.
  auto second = acquire_instance_lock(folder);
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<InstanceLockHeldBy>(*second));
  EXPECT_EQ(std::get<InstanceLockHeldBy>(*second).pid, static_cast<std::uint32_t>(::getpid()));
  first->emplace<InstanceLockHeldBy>();  // drops the open file: the lock is free
  auto third = acquire_instance_lock(folder);
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::holds_alternative<InstanceLockAcquired>(*third));
}


// Run as its own process by the test below: takes the lock, says so on its output and
// then holds it until it is killed.
TEST(InstanceLockHolder, HoldsTheLockUntilKilled) {
  // In an ordinary run the variable is not set and the test skips itself; otherwise it would never
  // return.
  const char* folder = std::getenv("BM_TEST_HOLD_INSTANCE_LOCK");
  if (!folder) GTEST_SKIP() << "only run as the holder process";
  auto held = acquire_instance_lock(folder);
  // Leaving at once closes the child's end of the pipe, so the waiting parent reads end of file
  // and fails instead of hanging.
  if (!held || !std::holds_alternative<InstanceLockAcquired>(*held)) std::_Exit(3);
  (void)!::write(STDOUT_FILENO, "held\n", 5);
  // pause returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

TEST(InstanceLock, AnotherProcessLearnsTheHoldersPidAndTakesOverAfterItIsKilled) {
  testing::TempDir dir;
  auto folder = dir / "data";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child has no use for the read end; its output goes to the write end, which takes the place
  // of standard output.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string env_entry = "BM_TEST_HOLD_INSTANCE_LOCK=" + folder.string();
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(env_entry.data());
  env.push_back(nullptr);
  // The test starts its own program a second time, found through Linux's /proc, so no separate
  // helper has to be built.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The filter limits the child to the holder test; without it the child would run this test too
  // and start further children.
  std::string filter = "--gtest_filter=InstanceLockHolder.HoldsTheLockUntilKilled";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The holder's output says when it has the lock; gtest's own lines come first.
  std::string said;
  char buffer[4096];
  // A read may return only part of the marker, so the search runs over everything received so far.
  while (said.find("held\n") == std::string::npos) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // Zero means the child ended without taking the lock. This works because the parent has closed
    // its own copy of the write end; with that still open the read would wait forever.
    ASSERT_GT(n, 0) << said;
    said.append(buffer, static_cast<std::size_t>(n));
  }

  auto second = acquire_instance_lock(folder);
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<InstanceLockHeldBy>(*second));
  EXPECT_EQ(std::get<InstanceLockHeldBy>(*second).pid, static_cast<std::uint32_t>(child));

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Waiting until the child is gone makes sure that the system has closed its files, and so freed
  // the lock, before the next try.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ::close(out[0]);
  // The killed holder's pid is still in the file, but nobody holds the lock.
  EXPECT_EQ(content(folder / "instance.lock"), std::to_string(child));
  auto next = acquire_instance_lock(folder);
  ASSERT_TRUE(next);
  ASSERT_TRUE(std::holds_alternative<InstanceLockAcquired>(*next));
  EXPECT_EQ(content(folder / "instance.lock"), std::to_string(::getpid()));
}

// Text that is not an unsigned 32-bit number gives pid 0, and the outcome is still "held":
// 99999999999 is too large and -1 has a sign that is not allowed, while "+42" and surrounding
// blanks are accepted.
TEST(InstanceLock, TheHoldersContentIsReadAsAnUnsignedNumberOrZero) {
  struct {
    const char* text;
    std::uint32_t pid;
  } cases[] = {{"4242", 4242}, {" 4242\n", 4242}, {"+42", 42}, {"", 0}, {"abc", 0}, {"-1", 0}, {"99999999999", 0}};
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto file = dir / "instance.lock";
    std::ofstream(file) << c.text;
    int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The test takes the lock directly, so the file keeps the text of the case instead of a pid. A
    // flock belongs to one open file, so it also shuts out the second open in this same process.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    auto outcome = acquire_instance_lock(dir.path());
    ::close(holder);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(std::holds_alternative<InstanceLockHeldBy>(*outcome)) << c.text;
    EXPECT_EQ(std::get<InstanceLockHeldBy>(*outcome).pid, c.pid) << c.text;
    EXPECT_EQ(content(file), c.text) << "a refused try leaves the file alone";
  }
}

TEST(InstanceLock, AnOldNumberInAFreeFileIsOverwritten) {
  testing::TempDir dir;
  // The old number has nine digits, more than a usual pid, so any digits left over from it would
  // show up in the comparison.
  std::ofstream(dir / "instance.lock") << "123456789";
  auto outcome = acquire_instance_lock(dir.path());
  ASSERT_TRUE(outcome && std::holds_alternative<InstanceLockAcquired>(*outcome));
  EXPECT_EQ(content(dir / "instance.lock"), std::to_string(::getpid()));
}

TEST(InstanceLock, WaitingTakesTheLockOnceTheHolderLetsGo) {
  testing::TempDir dir;
  auto held = acquire_instance_lock(dir.path());
  ASSERT_TRUE(held && std::holds_alternative<InstanceLockAcquired>(*held));
  // Declared after the held lock, so at the end of the test the thread is joined before the object
  // it changes is destroyed.
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held->emplace<InstanceLockHeldBy>();
  });
  auto outcome = wait_instance_lock(dir.path(), std::chrono::seconds(10));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<InstanceLockAcquired>(*outcome));
}

TEST(InstanceLock, WaitingGivesUpWithTheLastHolderSeen) {
  testing::TempDir dir;
  auto held = acquire_instance_lock(dir.path());
  ASSERT_TRUE(held && std::holds_alternative<InstanceLockAcquired>(*held));
  // The lock is held through the whole wait, so running out of time returns the holder's pid as a
  // normal outcome, not as an error.
  auto outcome = wait_instance_lock(dir.path(), std::chrono::milliseconds(250));
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<InstanceLockHeldBy>(*outcome));
  EXPECT_EQ(std::get<InstanceLockHeldBy>(*outcome).pid, static_cast<std::uint32_t>(::getpid()));
}

TEST(InstanceLock, TheHeldProbeSeesAHolderAndLeavesAFreeFileFree) {
  testing::TempDir dir;
  EXPECT_FALSE(instance_lock_held(dir.path())) << "no file: nobody runs";
  EXPECT_FALSE(std::filesystem::exists(dir / "instance.lock")) << "the probe creates nothing";
  {
    // The lock lasts as long as this variable, so the end of the block frees it for the probe that
    // follows.
    auto held = acquire_instance_lock(dir.path());
    ASSERT_TRUE(held && std::holds_alternative<InstanceLockAcquired>(*held));
    EXPECT_TRUE(instance_lock_held(dir.path()));
  }
  EXPECT_FALSE(instance_lock_held(dir.path()));
  auto again = acquire_instance_lock(dir.path());
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<InstanceLockAcquired>(*again)) << "the probe let go of its lock";
}

TEST(InstanceLock, WindowlessModesTakeNoLock) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(needs_instance_lock(Args{}));
  EXPECT_TRUE(needs_instance_lock(Args{"--relaunched-after-crash"}));
  // Modes are matched by exact letter case, so "--MEASURE" is an ordinary argument and the lock is
  // still needed.
  EXPECT_TRUE(needs_instance_lock(Args{"brindlemor://bot/ask", "--MEASURE"}));
  // The mode stands second here, so every argument has to be looked at, not just the first.
  for (const char* mode : {"--mcp", "--smoke", "--bench", "--measure", "--smoke-lang", "--self-check",
                           "--smoke-restore", "--browser-serve"})
    EXPECT_FALSE(needs_instance_lock(Args{"brindlemor://bot/x", mode})) << mode;
}

TEST(InstanceLock, AFolderThatCannotBeMadeIsAnError) {
  testing::TempDir dir;
  // A regular file stands where a parent folder would have to be, so the data folder cannot be
  // created below it.
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(acquire_instance_lock(dir / "file" / "data"));
}

}  // namespace
}  // namespace bm::system
