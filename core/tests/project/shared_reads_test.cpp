/*
 * Runs concurrent callers of one key on real threads to check that they share a single read and
 * that an answer older than the caller's change token is refused. A test holds a read open with a
 * promise, waits until the other callers are attached to it, and only then lets it finish, so the
 * order does not hang on timing. Change tokens, direct-read claims and the wait length are set
 * through free functions and outlive a test, so tokens are compared with earlier values and the
 * wait is put back.
 */
#include "project/shared_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "git/git_fixture.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using git::testing::log_text;

// The search moves on by one character after a match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Restores the 12-second wait after each test that shortens it.
struct ShortWait {
  explicit ShortWait(std::chrono::milliseconds wait) { set_shared_read_wait_for_testing(wait); }
  ~ShortWait() { set_shared_read_wait_for_testing(12000ms); }
};

// A read that holds until released, counting how often it ran.
struct HeldRead {
  std::atomic<int> runs{0};
  std::promise<void> release;
  std::shared_future<void> released{release.get_future().share()};
  std::promise<void> started;
  bool started_set = false;
};

TEST(SidebarPathKey, FolderThroughALinkHasTheKeyOfItsTarget) {
  testing::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(sidebar_path_key(dir / "link"), sidebar_path_key(dir / "real"));
  EXPECT_EQ(sidebar_path_key(dir / "real" / ".." / "real"), sidebar_path_key(dir / "real"));
}

TEST(SidebarPathKey, MissingPathStaysAsWrittenWithSlashes) {
  // The path does not exist, so there is no link to resolve; only the backslash is turned into a
  // slash.
  EXPECT_EQ(sidebar_path_key("/no/such\\place"), "/no/such/place");
}

TEST(SidebarGeneration, InvalidatingAHubRaisesOnlyItsKeyAndTheBaseRaisesAll) {
  testing::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  std::string a = sidebar_path_key(dir / "a"), b = sidebar_path_key(dir / "b");
  // Starting values are read, not assumed to be zero, because earlier tests may have raised the
  // base.
  auto a0 = change_token(a), b0 = change_token(b);
  EXPECT_EQ(bump_change_token(dir / "a", {}), a0 + 1);
  EXPECT_EQ(change_token(a), a0 + 1);
  EXPECT_EQ(change_token(b), b0);
  // Without a hub the base is raised, which adds one to every key: a goes from a0 + 1 to a0 + 2,
  // and b from b0 to b0 + 1.
  bump_change_token(std::nullopt, {"workflows"});
  EXPECT_EQ(change_token(a), a0 + 2);
  EXPECT_EQ(change_token(b), b0 + 1);
}

TEST(SidebarGeneration, KeysOfVanishedFoldersFallBackToTheBase) {
  testing::TempDir dir;
  fs::create_directories(dir / "gone");
  // The key is taken while the folder exists, since a missing path is no longer resolved and could
  // give another key.
  std::string key = sidebar_path_key(dir / "gone");
  // This key is never raised itself, so its token shows the base alone.
  std::string other = sidebar_path_key(dir / "never");
  bump_change_token(dir / "gone", {});
  bump_change_token(dir / "gone", {});
  EXPECT_EQ(change_token(key), change_token(other) + 2);
  fs::remove(dir / "gone");
  forget_generations_of_missing_folders();
  // The key's own count of 2 was dropped with its folder, so its token goes back down to the base.
  EXPECT_EQ(change_token(key), change_token(other));
}

TEST(DirectReadClaim, OneHolderPerNameUntilDropped) {
  auto first = claim_direct_read("quick states:/x");
  ASSERT_TRUE(first);
  EXPECT_FALSE(claim_direct_read("quick states:/x"));
  // The whole name is claimed, so another kind of read of the same path is free.
  EXPECT_TRUE(claim_direct_read("missions:/x"));
  auto moved = std::move(*first);
  // This destroys the moved-from claim, which must not free the name now held by `moved`.
  first.reset();
  EXPECT_FALSE(claim_direct_read("quick states:/x"));
}

TEST(DirectReadClaim, NameIsFreeAgainOnceTheHolderDropsIt) {
  { auto claim = claim_direct_read("n"); }
  EXPECT_TRUE(claim_direct_read("n"));
}

using Answer = std::vector<int>;

// Waits until the key's running read has this many holders: the gate's map, its reader
// (or the test standing in for one) and each caller waiting on it.
void wait_for_holders(PendingReads<Answer>& pending, const std::string& key, long holders) {
  for (;;) {
    {
      // The lock covers only the look-up and is released before the sleep, so callers can reach
      // the map between two checks.
      std::lock_guard lock(pending.mutex);
      auto it = pending.reads.find(key);
      if (it != pending.reads.end() && it->second.use_count() >= holders) return;
    }
    std::this_thread::sleep_for(1ms);
  }
}

TEST(SharedReadGate, ConcurrentCallersShareOneRead) {
  PendingReads<Answer> pending;
  std::atomic<int> runs{0};
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  auto read = [&](std::uint64_t) {
    ++runs;
    released.wait();
    return Answer{7, 8};
  };
  auto nothing = [] { return std::optional<Answer>(); };
  // The async policy forces a thread. A deferred call would not start before get(), and the loop
  // below would wait for it forever.
  auto first =
      std::async(std::launch::async, [&] { return shared_read_gate("test", "k1", pending, read, nothing, {}); });
  while (runs == 0) std::this_thread::sleep_for(1ms);
  auto second =
      std::async(std::launch::async, [&] { return shared_read_gate("test", "k1", pending, read, nothing, {}); });
  // Three holders are the map, the first caller and the second, so the second is known to be
  // waiting before the read is released.
  wait_for_holders(pending, "k1", 3);
  go.set_value();
  EXPECT_EQ(first.get(), (Answer{7, 8}));
  EXPECT_EQ(second.get(), (Answer{7, 8}));
  EXPECT_EQ(runs, 1);
  // The finished read leaves the map, so a later caller starts a new one.
  EXPECT_TRUE(pending.reads.empty());
}

TEST(SharedReadGate, AnswerFromBeforeAnInvalidationIsDroppedForANewerRead) {
  testing::TempDir dir;
  // The key has to come from the real folder so that raising the token by path below reaches the
  // same key.
  std::string key = sidebar_path_key(dir.path());
  PendingReads<Answer> pending;
  std::atomic<int> runs{0};
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  auto read = [&](std::uint64_t generation) {
    // Only the first run is held. The answer carries the run number and the generation it was
    // given, which shows below which read a caller got.
    int run = ++runs;
    if (run == 1) released.wait();
    return Answer{run, static_cast<int>(generation)};
  };
  auto nothing = [] { return std::optional<Answer>(); };
  auto old_reader =
      std::async(std::launch::async, [&] { return shared_read_gate("test", key, pending, read, nothing, {}); });
  while (runs == 0) std::this_thread::sleep_for(1ms);
  std::uint64_t raised = bump_change_token(dir.path(), {});
  auto late = std::async(std::launch::async, [&] { return shared_read_gate("test", key, pending, read, nothing, {}); });
  // The late caller attaches to the old read even though it will refuse that answer.
  wait_for_holders(pending, key, 3);
  go.set_value();
  // This caller asked before the token was raised, so the old answer is good enough for it.
  EXPECT_EQ(old_reader.get()[0], 1);
  Answer fresh = late.get();
  EXPECT_EQ(fresh[0], 2);
  EXPECT_EQ(static_cast<std::uint64_t>(fresh[1]), raised);
  EXPECT_EQ(runs, 2);
}

TEST(SharedReadGate, FourthWaitTakesWhateverArrives) {
  // Every running read began before the waiter's generation: its answers are refused
  // three times and taken on the fourth wait.
  testing::TempDir dir;
  std::string key = sidebar_path_key(dir.path());
  PendingReads<Answer> pending;
  // Puts a hand-made slot in the map to stand in for a running read. Its generation is 0, while
  // the token raised below is at least 1, so its answer counts as too old.
  auto install = [&] {
    auto slot = std::make_shared<PendingRead<Answer>>();
    slot->generation = 0;
    std::lock_guard lock(pending.mutex);
    pending.reads[key] = slot;
    return slot;
  };
  bump_change_token(dir.path(), {});
  auto current = install();
  std::atomic<int> own_reads{0};
  auto read = [&](std::uint64_t) {
    ++own_reads;
    return Answer{-1};
  };
  auto waiter = std::async(std::launch::async, [&] {
    return shared_read_gate("test", key, pending, read, [] { return std::optional<Answer>(); }, {});
  });
  for (int round = 0; round < 4; ++round) {
    // The holders are the map, `current` and the waiter. From the second round on, this shows that
    // the waiter has refused the last answer and moved to the new slot.
    wait_for_holders(pending, key, 3);
    auto answered = current;
    // Were the map empty when the old slot is answered, the waiter would start a read of its own
    // and own_reads would not stay 0.
    if (round < 3)
      current = install();  // the next read is already running when this one ends
    else {
      std::lock_guard lock(pending.mutex);
      pending.reads.erase(key);
    }
    {
      // The answer is set under the slot's guard and announced afterwards, so the waiter cannot
      // check, miss it and then sleep through the notice.
      std::lock_guard guard(answered->guard);
      answered->answer = Answer{round};
    }
    answered->ready.notify_all();
  }
  // Answers 0, 1 and 2 were refused; 3 came on the fourth wait.
  EXPECT_EQ(waiter.get(), (Answer{3}));
  EXPECT_EQ(own_reads, 0);
}

TEST(SharedReadGate, WaitedOutCallersFallBackOnKeptAnswerDirectReadOrNothing) {
  ShortWait wait(150ms);
  PendingReads<Answer> pending;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> slow_runs{0};
  auto slow = [&](std::uint64_t) {
    ++slow_runs;
    released.wait();
    return Answer{1};
  };
  auto nothing = [] { return std::optional<Answer>(); };
  auto reader =
      std::async(std::launch::async, [&] { return shared_read_gate("lbl", "slow-key", pending, slow, nothing, {}); });
  while (slow_runs == 0) std::this_thread::sleep_for(1ms);

  // With a kept answer the waiter gives it.
  Answer kept = shared_read_gate("lbl", "slow-key", pending, slow, [] { return std::optional<Answer>(Answer{5}); }, {});
  // The slow read is still held here, so the 5 can only be the kept answer.
  EXPECT_EQ(kept, (Answer{5}));
  EXPECT_NE(log_text().find("lbl of slow-key: waited 150ms; gave the last answer"), std::string::npos);

  // With nothing kept, the first waiter reads directly; one arriving while it does gets
  // the empty answer.
  std::promise<void> direct_go;
  std::shared_future<void> direct_released = direct_go.get_future().share();
  std::atomic<int> direct_runs{0};
  // A separate function for the same key lets direct reads be counted apart from the slow read
  // that is still running.
  auto direct = [&](std::uint64_t) {
    ++direct_runs;
    direct_released.wait();
    return Answer{2};
  };
  auto first =
      std::async(std::launch::async, [&] { return shared_read_gate("lbl", "slow-key", pending, direct, nothing, {}); });
  while (direct_runs == 0) std::this_thread::sleep_for(1ms);
  // This caller also waits 150ms, finds the direct read claimed and returns its last argument. -9
  // differs from every other answer in the test.
  Answer second = shared_read_gate("lbl", "slow-key", pending, direct, nothing, Answer{-9});
  EXPECT_EQ(second, (Answer{-9}));
  direct_go.set_value();
  EXPECT_EQ(first.get(), (Answer{2}));
  EXPECT_EQ(direct_runs, 1);
  std::string log = log_text();
  EXPECT_EQ(count_of(log, "lbl of slow-key: waited 150ms with nothing kept; reading directly"), 1u);
  EXPECT_EQ(count_of(log, "lbl of slow-key: waited 150ms; another caller already reads directly"), 1u);

  // The slow read has been held all along; reader.get() would block without this release.
  go.set_value();
  EXPECT_EQ(reader.get(), (Answer{1}));
}

}  // namespace
}  // namespace bm::project
