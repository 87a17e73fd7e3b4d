/*
 * Checks how processes settle which one watches a project's bots, and how a trigger request is
 * passed on, both through small JSON files. A lease names an owner, a pid and a time: its holder
 * renews it by taking it again, and another process gets it once the pid is gone or the time is 90
 * seconds old. A trigger request is a single slot, where a newer write replaces the older and
 * taking it deletes the file, readable or not. Real child processes are used, since neither
 * liveness nor a race between takers can be shown within one process.
 */
#include "bot/watch_lease.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "bot/trigger_request.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/forked.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::write_file;

constexpr double kNow = 1'800'000'000.0;

// A live process of our own that is not this one.
class Sleeper {
 public:
  // The child only sleeps and leaves through _exit, so it never runs the rest of the test or the
  // exit handlers it inherited.
  Sleeper() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  // The wait after the kill reaps the child; without it a zombie would keep the pid in use until
  // the test program ends.
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A pid that names no process: a child that has been reaped.
pid_t gone_pid() {
  // Reaping matters here: a child that has exited but was not waited for still answers to its pid
  // and would look alive.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class WatchLeases : public ::testing::Test {
 protected:
  // The folder's last part, alpha-0000000a, also names the lease file, which sits in a "leases"
  // folder beside "hub".
  fs::path hub() const { return root / "hub" / "alpha-0000000a"; }
  fs::path lease() const { return root / "leases" / "alpha-0000000a.watch.lock"; }
  // Plants a lease as another process would have left it. Doubled braces are literal ones in the
  // format, and the owner goes in unescaped.
  void put(const fs::path& path, std::string_view owner, long pid, double at) {
    write_file(path, fmt::format(R"({{"owner":"{}","pid":{},"at":{}}})", owner, pid, at));
  }
  bm::testing::TempDir root;
};

TEST_F(WatchLeases, WhereTheLeaseLives) {
  EXPECT_EQ(watch_lease_path(hub()), lease());
  EXPECT_EQ(watch_lease_path(root / "elsewhere" / "beta"), root / "elsewhere" / "beta" / "minds" / ".watch.lock");
}

TEST_F(WatchLeases, AFreeLeaseIsTakenRenewedAndWritten) {
  bm::testing::LogSince log;
  ASSERT_TRUE(take_watch_lease(hub(), "desktop", kNow));
  auto held = read_lease_file(lease());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->owner, "desktop");
  EXPECT_EQ(held->pid, ::getpid());
  EXPECT_EQ(held->at, kNow);
  EXPECT_TRUE(log.has(fmt::format("desktop (pid {}) watches the bots of alpha-0000000a", ::getpid())));
  // The same owner and pid 30 seconds later renew the lease: only its time moves and no second
  // line is logged.
  ASSERT_TRUE(take_watch_lease(hub(), "desktop", kNow + 30));
  EXPECT_EQ(read_lease_file(lease())->at, kNow + 30);
  EXPECT_EQ(log.count("watches the bots of"), 1u) << "a renewal is not news";
}

TEST_F(WatchLeases, ALiveHolderIsRespectedUntilItsLeaseRunsOut) {
  Sleeper other;
  // The first two rows set the limit: with a live process, 89 seconds still hold and 90 do not. A
  // dead pid, or one below 1, frees the lease at once, however fresh it is.
  struct Case {
    std::string owner;
    long pid;
    double age;
    bool taken;
    std::string_view reason;
  } cases[] = {
      {"companion", other.pid(), 89, false, ""},
      {"companion", other.pid(), 90, true, "its lease ran out"},
      {"companion", 0, 1, true, "its process is gone"},
      {"companion", -4, 1, true, "its process is gone"},
      {"companion", gone_pid(), 10, true, "its process is gone"},
      // This process's pid under another owner name is not this process's lease.
      {"companion", ::getpid(), 10, false, ""},
  };
  for (const auto& c : cases) {
    put(lease(), c.owner, c.pid, kNow - c.age);
    // A new log view for each row, so a line from an earlier row cannot satisfy this one.
    bm::testing::LogSince log;
    EXPECT_EQ(take_watch_lease(hub(), "desktop", kNow), c.taken) << c.pid << " " << c.age;
    if (c.taken)
      EXPECT_TRUE(log.has(fmt::format("desktop takes the bot watch of alpha-0000000a from companion (pid {}): {}",
                                      c.pid < 1 ? 0 : c.pid, c.reason)))
          << log.text();
    else
      EXPECT_EQ(read_lease_file(lease())->owner, c.owner);
  }
  write_file(lease(), "not json");
  EXPECT_TRUE(take_watch_lease(hub(), "desktop", kNow)) << "a malformed lease is no lease";
}

TEST_F(WatchLeases, AnOldLockInTheHubMovesOutUnlessALiveProcessHoldsIt) {
  fs::path old = hub() / "minds" / ".watch.lock";
  Sleeper other;
  // Five seconds old and held by a live process, the old lock refuses the taker just as a lease
  // would, and no new lease is written beside it.
  put(old, "companion", other.pid(), kNow - 5);
  EXPECT_FALSE(take_watch_lease(hub(), "desktop", kNow));
  EXPECT_TRUE(fs::exists(old));
  EXPECT_FALSE(fs::exists(lease()));

  // The process still lives, but 120 seconds is past the limit of 90, so the old lock no longer
  // counts.
  put(old, "companion", other.pid(), kNow - 120);
  bm::testing::LogSince log;
  ASSERT_TRUE(take_watch_lease(hub(), "desktop", kNow));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(lease()));
  EXPECT_TRUE(log.has("desktop: removed the old bot watch lock of alpha-0000000a from its hub folder (held by "
                      "companion"))
      << log.text();

  // Outside a "hub" folder the lease stays in the hub's own minds folder.
  fs::path loose = root / "elsewhere" / "beta";
  ASSERT_TRUE(take_watch_lease(loose, "desktop", kNow));
  EXPECT_TRUE(fs::exists(loose / "minds" / ".watch.lock"));
}

TEST_F(WatchLeases, OfTwoTakersAtOnceExactlyOneHoldsTheLease) {
  for (int round = 0; round < 5; ++round) {
    // Each round starts without a lease, so both children compete for a free one. A lease left
    // from the round before would change the question.
    fs::remove_all(root / "leases");
    auto race = bm::testing::race_children(2, [&] {
      return std::string(take_watch_lease(hub(), fmt::format("p{}", ::getpid()), kNow) ? "1" : "0");
    });
    // Both children must have ended by themselves, or a crashed one could pass for a refusal.
    ASSERT_TRUE(race.all_exited);
    EXPECT_EQ(std::count(race.bytes.begin(), race.bytes.end(), '1'), 1) << race.bytes;
  }
}

TEST(TriggerRequests, AreWrittenWholeAndTakenOnce) {
  bm::testing::TempDir hub;
  ASSERT_TRUE(write_trigger_request(hub.path(), " @@scout", true, "webhook"));
  ASSERT_TRUE(write_trigger_request(hub.path(), "@@", false, "phone"));
  std::string text = read_text(trigger_request_path(hub.path()));
  // "@@" leaves no name once the signs are stripped, so the key is left out altogether, not
  // written empty.
  EXPECT_EQ(text.find("\"bot\""), std::string::npos) << text;
  auto taken = take_trigger_request(hub.path());
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->by, "phone") << "the newer request replaced the older";
  EXPECT_FALSE(taken->force);
  EXPECT_FALSE(taken->bot);
  // The stamp comes from the real clock in Unix seconds. A count from 2001, as the watch times
  // use, would still be below this bound.
  EXPECT_GT(taken->requested_at, 1.7e9);
  EXPECT_FALSE(fs::exists(trigger_request_path(hub.path())));
  EXPECT_FALSE(take_trigger_request(hub.path()));

  ASSERT_TRUE(write_trigger_request(hub.path(), " @@scout", true, "webhook"));
  auto scout = take_trigger_request(hub.path());
  ASSERT_TRUE(scout);
  // The leading space and both signs are gone.
  EXPECT_EQ(scout->bot, "scout");
  EXPECT_TRUE(scout->force);

  // The time and the sender are both required, a repeated key or a force that is not a boolean
  // spoils the request, and unknown keys are ignored. A null bot reads as no bot.
  struct Case {
    std::string_view text;
    bool read;
  } cases[] = {
      {R"({"bot":"x","by":"me"})", false},
      {R"({"bot":"x","requested_at":1})", false},
      {R"({"bot":null,"requested_at":1,"by":"me","extra":[1]})", true},
      {R"({"by":"me","requested_at":1,"by":"you"})", false},
      {R"({"force":"yes","requested_at":1,"by":"me"})", false},
      {"nonsense", false},
  };
  for (const auto& c : cases) {
    write_file(trigger_request_path(hub.path()), c.text);
    auto got = take_trigger_request(hub.path());
    EXPECT_EQ(got.has_value(), c.read) << c.text;
    EXPECT_FALSE(fs::exists(trigger_request_path(hub.path()))) << "taken once, even when malformed: " << c.text;
    if (got) {
      EXPECT_FALSE(got->bot);
    }
  }
}

TEST(TriggerRequests, AFailedWriteSaysSoAndLeavesNoTemporary) {
  bm::testing::TempDir hub;
  // A file cannot be moved over a folder, so the write fails however far it got before that step.
  fs::create_directories(trigger_request_path(hub.path()));  // a folder where the file goes
  auto refused = write_trigger_request(hub.path(), "other", false, "phone");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not write trigger handoff request: ")) << refused.error();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(hub.path() / "minds")) left.push_back(entry.path().filename());
  // The one entry left is the blocking folder itself.
  EXPECT_EQ(left, std::vector<std::string>{".trigger-request.json"});
}

}  // namespace
}  // namespace bm::bot
