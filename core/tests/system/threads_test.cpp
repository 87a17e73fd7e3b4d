/*
 * Starts threads through the helpers and checks, from inside each one, the name and stack size it
 * was given. Detached threads hand their result back through a promise; joinable ones write to
 * locals of the test, which may be read once the join is done. The tests also fix when a join
 * happens: on request, when the handle is dropped, and when another thread is moved into it.
 */
#include "system/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"
#include "system/posix.h"

namespace bm::system {
namespace {

struct Seen {
  // Stays at most 15 bytes long, the limit Linux sets for thread names.
  std::string name;
  std::size_t stack = 0;
};

// Has to run on the thread in question, since it asks about pthread_self(). The stack stays 0 if
// the attributes can't be read, and they are destroyed only after a successful read.
Seen look_at_this_thread() {
  Seen seen;
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.name = name;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &seen.stack);
    pthread_attr_destroy(&attr);
  }
  return seen;
}

// The helpers' watchers run on 64 KiB stacks and read whole files there: reading must
// not take a file's worth of stack.
TEST(Threads, ASmallStackReadsAWholeFile) {
  bm::testing::TempDir dir("bm-small-stack");
  std::string text(200 * 1024, 'x');
  text += "end";
  bm::testing::write_file(dir / "big.txt", text);
  std::string read_back;
  {
    // The handle joins at the end of this scope, so read_back is complete and no longer shared
    // when it is checked below.
    auto thread = spawn_joinable("small-stack", 64 * 1024, [&] {
      auto read = posix::read_file(dir / "big.txt");
      if (read) read_back = std::move(*read);
    });
    ASSERT_TRUE(thread) << thread.error();
  }
  EXPECT_EQ(read_back.size(), text.size());
  EXPECT_EQ(read_back, text);
}

TEST(Threads, DetachedThreadCarriesItsNameAndStack) {
  std::promise<Seen> seen;
  auto started =
      spawn_detached("a-rather-long-thread-name", 256 * 1024, [&] { seen.set_value(look_at_this_thread()); });
  ASSERT_TRUE(started) << started.error();
  auto future = seen.get_future();
  // The wait has a limit, so a body that never runs fails the test and does not hang it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Seen got = future.get();
  EXPECT_EQ(got.name, "a-rather-long-t");  // the system keeps 15 bytes
  EXPECT_EQ(got.stack, 256u * 1024u);
}

TEST(Threads, JoinableThreadIsWaitedForAndUnnamedKeepsTheProcessName) {
  Seen outside = look_at_this_thread();
  Seen inside;
  std::atomic<bool> ran{false};
  {
    auto thread = spawn_joinable(nullptr, 0, [&] {
      // The pause makes an early return from join() visible: without waiting, ran would still be
      // false.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      inside = look_at_this_thread();
      ran = true;
    });
    ASSERT_TRUE(thread) << thread.error();
    EXPECT_TRUE(thread->joinable());
    thread->join();
    EXPECT_FALSE(thread->joinable());
    EXPECT_TRUE(ran);
    thread->join();  // a second join is nothing
  }
  EXPECT_EQ(inside.name, outside.name);
}

TEST(Threads, JoinableThreadIsJoinedWhenDroppedOrReplaced) {
  std::atomic<int> ended{0};
  std::atomic<bool> release_second{false};
  {
    auto first = spawn_joinable("first", 0, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ++ended;
    });
    ASSERT_TRUE(first);
    JoinableThread held = std::move(*first);
    // Moving leaves the source empty, so just one handle is left to join the first thread.
    EXPECT_FALSE(first->joinable());
    auto second = spawn_joinable("second", 0, [&] {
      while (!release_second) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ended;
    });
    ASSERT_TRUE(second);
    // The second thread is still held back by release_second here. Waiting for it would hang, so
    // getting past this line shows that the assignment joined the old thread alone.
    held = std::move(*second);  // waits for the first only
    EXPECT_EQ(ended, 1);
    // Must be set before the scope ends, or the join in the handle's destructor would wait
    // forever.
    release_second = true;
  }
  EXPECT_EQ(ended, 2) << "the held thread was joined when it went";
}

TEST(Threads, RunOnThreadWaitsAndGivesTheLargerStack) {
  Seen inside;
  // The call returns after the body is done, so inside needs no lock.
  auto ran = run_on_thread("big-stack", 8 * 1024 * 1024, [&] { inside = look_at_this_thread(); });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(inside.name, "big-stack");
  EXPECT_EQ(inside.stack, 8u * 1024u * 1024u);
}

TEST(Threads, AStackThatCannotBeMappedIsTheSystemsError) {
  // Larger than the whole address space: the start fails and the body never runs.
  auto started = spawn_detached("huge", std::size_t{1} << 50, [] { std::abort(); });
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
}

}  // namespace
}  // namespace bm::system
