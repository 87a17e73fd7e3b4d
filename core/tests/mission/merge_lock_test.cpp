/*
 * Tests the file lock that lets one merge at a time work on a repository, within one process and
 * between two. Taking it ends in one of three ways: held, deferred when another holder outlasts
 * the patience, or failed when there is no repository. The lock itself is an flock that lasts as
 * long as the file is open, while the text in the file only tells who took it and when. That text
 * can outlive its holder, so whether the lock is taken is asked through the probe and not read
 * from the record.
 */
#include "mission/merging/merge_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <thread>

#include "git/git_fixture.h"
#include "support/env.h"
#include "system/posix.h"
#include "test_names.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Holds the merge lock through a separate open of the file, as another holder would.
struct OtherHolder {
  system::UniqueFd fd;
  // An flock belongs to one open of the file, so this second open competes with the code under
  // test even inside the same process. Closing the descriptor gives the lock up.
  explicit OtherHolder(const fs::path& lock) : fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  }
};

TEST(MergeLock, AFreeLockIsTakenAtOnceWithAFreshHolderRecord) {
  Repo repo;
  fs::path lock = *merge_lock_path(repo.path());
  EXPECT_EQ(lock.filename(), "brindlemor-merge.lock");
  write_file(lock, std::string(400, 'x'));  // an older, longer record
  // The log keeps growing across tests, so only what is added after this length is examined.
  size_t log_before = log_text().size();

  MergeLockOutcome outcome = take_merge_lock(repo.path(), "mission 7 merge into 'main'");
  ASSERT_TRUE(std::holds_alternative<MergeLockHeld>(outcome));
  std::string record = read_file(lock);
  std::string prefix = fmt::format("mission 7 merge into 'main' \u00b7 pid {} \u00b7 since ", ::getpid());
  EXPECT_TRUE(record.starts_with(prefix)) << record;
  // If the older record were not fully replaced, its remaining x's would follow the digits of the
  // time.
  EXPECT_TRUE(holder_since(record).has_value());
  EXPECT_EQ(log_text().substr(log_before).find("waits"), std::string::npos);

  // While held, a second taker with no patience is deferred and the probe sees the holder.
  bm::testing::ScopedEnv patience("BRINDLEMOR_MERGE_PATIENCE_MS", "0");
  // With zero patience the taker is turned away after 0.0 s and no waiting is logged.
  MergeLockOutcome second = take_merge_lock(repo.path(), "merge-work-branch");
  ASSERT_TRUE(std::holds_alternative<MergeLockDeferred>(second));
  EXPECT_EQ(std::get<MergeLockDeferred>(second).message,
            fmt::format("{} still held after 0.0 s; merge-work-branch deferred", lock.string()));
  EXPECT_EQ(log_text().substr(log_before).find("merge-work-branch waits"), std::string::npos);
  auto holder = probe_merge_lock_holder(repo.path());
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->record, record);

  outcome = MergeLockFailed{};  // closing the file releases the lock
  EXPECT_FALSE(probe_merge_lock_holder(repo.path()).has_value());
  // The temporary outcome ends with this statement, and the lock with it.
  EXPECT_TRUE(std::holds_alternative<MergeLockHeld>(take_merge_lock(repo.path(), "again")));
}

TEST(MergeLock, WaitsForAHolderThatLetsGoWithinThePatience) {
  Repo repo;
  fs::path lock = *merge_lock_path(repo.path());
  // Held through a pointer so that the thread can end it early. The thread is declared later and
  // so is joined first, before the pointer goes away.
  auto other = std::make_unique<OtherHolder>(lock);
  std::jthread release([&] {
    // 300 ms is well inside the default patience of 1000 ms but long enough for the taker to have
    // to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.reset();
  });
  size_t log_before = log_text().size();
  MergeLockOutcome outcome = take_merge_lock(repo.path(), "mission 3 grading preparation");
  ASSERT_TRUE(std::holds_alternative<MergeLockHeld>(outcome));
  std::string log = log_text().substr(log_before);
  EXPECT_NE(log.find("mission 3 grading preparation waits: another merge holds " + lock.string()), std::string::npos);
  EXPECT_NE(log.find("mission 3 grading preparation has " + lock.string() + " after "), std::string::npos);
}

TEST(MergeLock, GivesUpAfterThePatienceAndNeverLeavesTheLockTaken) {
  Repo repo;
  fs::path lock = *merge_lock_path(repo.path());
  OtherHolder other(lock);
  bm::testing::ScopedEnv patience("BRINDLEMOR_MERGE_PATIENCE_MS", "+150");
  size_t log_before = log_text().size();
  MergeLockOutcome outcome = take_merge_lock(repo.path(), "refresh 'work' main");
  ASSERT_TRUE(std::holds_alternative<MergeLockDeferred>(outcome));
  const std::string& message = std::get<MergeLockDeferred>(outcome).message;
  // The time waited varies from run to run, so only the text around it is compared.
  EXPECT_TRUE(message.starts_with(lock.string() + " still held after ")) << message;
  EXPECT_TRUE(message.ends_with(" s; refresh 'work' main deferred")) << message;
  EXPECT_NE(log_text().substr(log_before).find("refresh 'work' main waits"), std::string::npos);
}

TEST(MergeLock, PatienceComesFromTheEnvironmentThenGitAndIsCapped) {
  Repo repo;
  // A valid environment value wins, even 0 over git's 500. Negative, empty or non-numeric text is
  // passed over in favour of git's setting, and without one the patience is 1000 ms. That is also
  // the cap, so 60000 becomes 1000. A leading plus sign is accepted in both places.
  struct {
    const char* env;
    const char* git_key;  // nullptr: unset
    long long want_ms;
  } cases[] = {
      {"+250", nullptr, 250}, {"60000", nullptr, 1000}, {"0", "500", 0},   {"-5", "300", 300},
      {"", "300", 300},       {"abc", nullptr, 1000},   {nullptr, "+40", 40}, {nullptr, "5000", 1000},
      {nullptr, nullptr, 1000},
  };
  for (const auto& c : cases) {
    bm::testing::ScopedEnv env("BRINDLEMOR_MERGE_PATIENCE_MS", c.env);
    // The rows share one repository, so a value set by an earlier row has to be removed again.
    // Removing a key that is not set makes git fail, which is why that branch goes through
    // git_try.
    if (c.git_key)
      repo.git({"config", "brindlemor.lockPatienceMs", c.git_key});
    else
      git::testing::git_try(repo.path(), {"config", "--unset", "brindlemor.lockPatienceMs"});
    EXPECT_EQ(merge_lock_patience(repo.path()).count(), c.want_ms)
        << (c.env ? c.env : "(unset)") << " / " << (c.git_key ? c.git_key : "(unset)");
  }
}

TEST(MergeLock, AllWorktreesOfARepositoryShareOneLockFile) {
  Repo repo;
  fs::path linked = repo.path().parent_path() / "linked";
  repo.git({"worktree", "add", "-b", "side", linked.string()});
  // A lock per worktree would let two merges into the same repository run side by side.
  EXPECT_EQ(merge_lock_path(linked), merge_lock_path(repo.path()));
  MergeLockOutcome held = take_merge_lock(repo.path(), "main checkout");
  ASSERT_TRUE(std::holds_alternative<MergeLockHeld>(held));
  bm::testing::ScopedEnv patience("BRINDLEMOR_MERGE_PATIENCE_MS", "0");
  EXPECT_TRUE(std::holds_alternative<MergeLockDeferred>(take_merge_lock(linked, "linked worktree")));
}

TEST(MergeLock, OutsideARepositoryNothingIsTriedOrCreated) {
  bm::testing::TempDir plain;
  MergeLockOutcome outcome = take_merge_lock(plain.path(), "mission 1 merge into 'main'");
  // Failed and not Deferred: waiting longer would not help where there is no repository.
  ASSERT_TRUE(std::holds_alternative<MergeLockFailed>(outcome));
  EXPECT_EQ(std::get<MergeLockFailed>(outcome).message, "no repository at " + plain.path().string());
  EXPECT_NE(log_text().find("mission 1 merge into 'main' not started: no repository at"), std::string::npos);

  Repo repo;
  fs::path lock = *merge_lock_path(repo.path());
  // Asking for the holder must not create the lock file.
  EXPECT_FALSE(probe_merge_lock_holder(repo.path()).has_value());
  EXPECT_FALSE(fs::exists(lock));
}

TEST(MergeLockHolder, RecordsAreTrimmedCutAndDated) {
  // The last "since" counts, so "x since 5 since +42 " gives 42. Trailing space and a plus sign
  // are accepted; a missing or negative number gives no time.
  struct {
    const char* record;
    std::optional<uint64_t> since;
  } cases[] = {
      {"mission 4 merge into 'main' \u00b7 pid 12 \u00b7 since 1700000000", 1700000000},
      {"x since 5 since +42 ", 42},
      {"no time here", std::nullopt},
      {"since ", std::nullopt},
      {"since -3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(holder_since(c.record), c.since) << c.record;

  Repo repo;
  fs::path lock = *merge_lock_path(repo.path());
  // Blanks are trimmed before the cut to 200 characters, leaving 150 a's and 50 b's. Had the two
  // leading spaces counted, only 48 b's would remain.
  std::string long_record = "  " + std::string(150, 'a') + std::string(150, 'b') + "\u00e9\n";
  write_file(lock, long_record);
  EXPECT_EQ(read_merge_lock_holder(repo.path()), std::string(150, 'a') + std::string(50, 'b'));
  // A record of nothing but blanks counts as no record.
  write_file(lock, "   \n");
  EXPECT_FALSE(read_merge_lock_holder(repo.path()).has_value());
}

}  // namespace
}  // namespace bm::mission

namespace bm::mission {
namespace {

// A child process that takes the lock, tells the parent through a pipe, then holds
// it for `hold_ms` (or until killed) before it ends without releasing it itself.
pid_t hold_in_child(const fs::path& repo, int hold_ms) {
  // The pipe makes the parent wait until the child has tried for the lock; without it the parent
  // could get there first.
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto outcome = take_merge_lock(repo, "child holder");
    char ok = std::holds_alternative<MergeLockHeld>(outcome) ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    // A negative time means the child never ends by itself, so the caller has to kill it.
    if (hold_ms < 0)
      for (;;) ::pause();
    // Leaving through _exit skips the destructors and exit handlers copied by the fork, so it is
    // the end of the process that frees the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    ::_exit(0);
  }
  ::close(ready[1]);
  // The parent has closed its own write end, so if the child dies early the read returns 0 instead
  // of blocking forever.
  char ok = 0;
  EXPECT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, '1');
  return pid;
}

TEST(MergeLockProcesses, TwoProcessesTakeTurns) {
  Repo repo;
  pid_t child = hold_in_child(repo.path(), 300);
  auto holder = probe_merge_lock_holder(repo.path());
  ASSERT_TRUE(holder.has_value());
  // The child's pid in the record shows that the holder seen is the other process and not this
  // one.
  EXPECT_NE(holder->record.find(fmt::format("child holder \u00b7 pid {} \u00b7 since ", child)), std::string::npos);
  // Within the default patience of one second the child's hold ends and the lock is ours.
  MergeLockOutcome mine = take_merge_lock(repo.path(), "parent");
  EXPECT_TRUE(std::holds_alternative<MergeLockHeld>(mine));
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(MergeLockProcesses, AHolderThatDiedDoesNotBlock) {
  Repo repo;
  pid_t child = hold_in_child(repo.path(), -1);
  bm::testing::ScopedEnv patience("BRINDLEMOR_MERGE_PATIENCE_MS", "0");
  // The child is still alive here, so the lock is really taken; this is the contrast to the checks
  // after the kill.
  EXPECT_TRUE(std::holds_alternative<MergeLockDeferred>(take_merge_lock(repo.path(), "parent")));
  ::kill(child, SIGKILL);
  // The kill only sends the signal. Waiting for the child makes sure it has ended and its files
  // are closed before the lock is probed.
  int status = 0;
  ::waitpid(child, &status, 0);
  // The record of the dead holder stays in the file, but nobody holds the lock.
  EXPECT_TRUE(read_merge_lock_holder(repo.path()).has_value());
  EXPECT_FALSE(probe_merge_lock_holder(repo.path()).has_value());
  EXPECT_TRUE(std::holds_alternative<MergeLockHeld>(take_merge_lock(repo.path(), "parent")));
}

}  // namespace
}  // namespace bm::mission
