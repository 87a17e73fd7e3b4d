#include "system/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace bm::system {
namespace {

std::string content(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(InstanceLock, TheOwnerWritesItsPidAndASecondOpenLearnsIt) {
  testing::TempDir dir;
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
  std::ofstream(dir / "instance.lock") << "123456789";
  auto outcome = acquire_instance_lock(dir.path());
  ASSERT_TRUE(outcome && std::holds_alternative<InstanceLockAcquired>(*outcome));
  EXPECT_EQ(content(dir / "instance.lock"), std::to_string(::getpid()));
}

TEST(InstanceLock, WaitingTakesTheLockOnceTheHolderLetsGo) {
  testing::TempDir dir;
  auto held = acquire_instance_lock(dir.path());
  ASSERT_TRUE(held && std::holds_alternative<InstanceLockAcquired>(*held));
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
  EXPECT_TRUE(needs_instance_lock(Args{"brindlemor://bot/ask", "--MEASURE"}));
  for (const char* mode : {"--mcp", "--smoke", "--bench", "--measure", "--smoke-lang", "--self-check",
                           "--smoke-restore", "--browser-serve"})
    EXPECT_FALSE(needs_instance_lock(Args{"brindlemor://bot/x", mode})) << mode;
}

TEST(InstanceLock, AFolderThatCannotBeMadeIsAnError) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(acquire_instance_lock(dir / "file" / "data"));
}

}  // namespace
}  // namespace bm::system
