/*
 * Checks what is known about an order from outside its run: whether a job is working on it, which
 * page of the list it falls on, and whether its answer is still unread. The lock test forks real
 * processes, because the holder may be another process and may die without cleaning up. The paging
 * and unread tests write orders into a temporary data folder and read them back through the
 * functions under test, so the stored file is the only link between the two. Unread answers are
 * found by comparing the times in an order with the mark in .read.json.
 */
#include "bot/hq/hq_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "bot/hq/hq_run_lock.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/time.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::write_file;

// Gives an order with just the fields these tests need. The time is the current one, so a test
// that compares times must set its own.
Order numbered(std::int64_t id, std::string kind = "reply") {
  Order order;
  order.id = id;
  order.kind = std::move(kind);
  order.text = "order " + std::to_string(id);
  order.at = system::unix_time_ms();
  return order;
}

// What counts is the lock held on the file, not the file itself, so a file may outlive its job
// without blocking the next one.
TEST(HqRunLocks, OneJobPerOrderAcrossThreadsAndProcesses) {
  bm::testing::TempDir data;
  write_file(hq_run_lock_path(data.path(), 7), "");  // left by a killed runner
  EXPECT_FALSE(hq_job_running(data.path(), 7));
  {
    auto lock = take_hq_run_lock(data.path(), 7);
    ASSERT_TRUE(lock) << "a leftover file holds no lock";
    EXPECT_TRUE(hq_job_running(data.path(), 7));
    EXPECT_FALSE(take_hq_run_lock(data.path(), 7)) << "a second job of this process";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, 0 when the lock was refused and the job was still
    // seen. It leaves by _exit so that it runs neither the destructors it shares with the parent,
    // such as the folder's, nor the rest of the test program.
    if (child == 0) {
      bool other_got_it = take_hq_run_lock(data.path(), 7).has_value();
      bool other_sees_it = hq_job_running(data.path(), 7);
      ::_exit(!other_got_it && other_sees_it ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process neither takes nor misses it";
  }
  EXPECT_FALSE(hq_job_running(data.path(), 7));
  EXPECT_TRUE(fs::exists(hq_run_lock_path(data.path(), 7))) << "a runner that did not finish leaves its file";
  {
    auto lock = take_hq_run_lock(data.path(), 7);
    ASSERT_TRUE(lock);
    // Removal has to be asked for while the lock is still held; without this call, releasing keeps
    // the file, as the block before showed.
    lock->delete_on_release();
  }
  EXPECT_FALSE(fs::exists(hq_run_lock_path(data.path(), 7))) << "a runner that finished leaves nothing";

  // A holder in another process that is killed leaves a file that counts as no job.
  int ready[2];
  // The pipe tells the parent when the child has tried for the lock. Without it the checks below
  // could run before the lock is taken.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto lock = take_hq_run_lock(data.path(), 8);
    (void)!::write(ready[1], lock ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  // Blocks until the child has written its byte; 'y' means that it holds the lock and now waits in
  // pause to be killed.
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, 'y');
  EXPECT_TRUE(hq_job_running(data.path(), 8));
  EXPECT_FALSE(take_hq_run_lock(data.path(), 8));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // waitpid has returned by now, so the holder is gone and the system has dropped its lock.
  EXPECT_FALSE(hq_job_running(data.path(), 8));
  EXPECT_TRUE(take_hq_run_lock(data.path(), 8));
}

// A limit outside 1 to 200 is moved to the nearer end, so 0 gives one order and 500 gives 200. The
// given id is itself left out: before 250 the page starts at 249, and before 3 it holds 2 and 1
// with nothing more to come.
TEST(HqOrdersPage, PagesAreOneToTwoHundredOrdersOlderThanTheGivenId) {
  bm::testing::TempDir data;
  std::vector<Order> orders;
  for (int id = 250; id >= 1; --id) orders.push_back(numbered(id));
  write_hq_orders(data.path(), orders, 0);
  static const struct {
    std::optional<std::int64_t> before;
    std::size_t limit;
    std::size_t count;
    std::int64_t first;
    bool more;
  } cases[] = {
      {std::nullopt, 0, 1, 250, true}, {std::nullopt, 500, 200, 250, true}, {250, 10, 10, 249, true},
      {3, 10, 2, 2, false},           {1, 10, 0, 0, false},                {std::nullopt, 250, 200, 250, true},
  };
  for (const auto& c : cases) {
    auto page = orders_page(data.path(), c.before, c.limit);
    // The total counts the stored orders, whatever id or limit the page was asked with.
    EXPECT_EQ(page.total, 250u);
    ASSERT_EQ(page.orders.size(), c.count) << c.limit;
    // The page before id 1 is empty, and front() must not be called on an empty list.
    if (c.count) {
      EXPECT_EQ(page.orders.front().id, c.first);
    }
    EXPECT_EQ(page.has_more, c.more) << c.limit;
  }
}

TEST(HqUnread, OnlyReadableAnswersChangedAfterTheMarkCount) {
  // The reply is blank and only the line has text, so this also shows that the line alone can make
  // an answer readable.
  Order plain = numbered(1);
  plain.reply = "  ";
  plain.line = "Done";
  EXPECT_TRUE(has_readable_answer(plain));
  static const struct {
    const char* what;
    void (*change)(Order&);
  } unreadable[] = {
      {"held", [](Order& o) { o.held = true; }},
      {"agent", [](Order& o) { o.agent = true; }},
      {"thinking", [](Order& o) { o.kind = "thinking"; }},
      {"running", [](Order& o) { o.run = "running"; }},
      {"blank", [](Order& o) { o.line = " "; }},
  };
  // Each case spoils a fresh copy in one way, so a failure points at one rule.
  for (const auto& c : unreadable) {
    Order order = plain;
    c.change(order);
    EXPECT_FALSE(has_readable_answer(order)) << c.what;
  }

  bm::testing::TempDir data;
  Order old_answer = plain;
  old_answer.id = 2;
  old_answer.at = 1000;
  // The order is older than the mark of 2000, but its change at 5000 is later, and that makes it
  // unread again.
  old_answer.updated_at = 5000;  // answered after the mark
  Order read_answer = plain;
  read_answer.id = 3;
  read_answer.at = 1000;
  Order fresh = plain;
  fresh.id = 4;
  fresh.at = 3000;
  Order held = fresh;
  held.id = 5;
  held.held = true;
  // Against the mark of 2000, fresh (3000) and old_answer (changed at 5000) count. read_answer
  // stays at 1000, and held is late enough but not readable, which leaves two.
  write_hq_orders(data.path(), std::vector<Order>{held, fresh, read_answer, old_answer}, 0);
  write_file(data.path() / "hqs" / ".read.json", R"({"at":2000})");
  EXPECT_EQ(unread_hq_answers(data.path()), 2u);
}

}  // namespace
}  // namespace bm::bot
