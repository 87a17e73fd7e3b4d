// The desktop program's start, driven through the real binary. None of these
// launches gets a display: a second launch never needs one, and a first one then
// stops at the window.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "deep_links.h"
#include "launch_support.h"
#include "reliability/crash_guard.h"
#include "reliability/process.h"
#include "support/temp_dir.h"

namespace bm::app {
namespace {

using testing_support::built_program;
using testing_support::read_text;

// The surroundings of one launch: a home of its own, so no real user data is touched, and a lock
// the test can hold in place of another running process. The home is declared before the data
// path, which is built from it.
struct Launch {
  testing::TempDir home;
  std::filesystem::path data = home / "data";
  int holder = -1;

  // The folder must exist before the program runs, because the tests write the lock and the update
  // marker into it first.
  Launch() { std::filesystem::create_directories(data); }
  ~Launch() { release(); }

  // Another process's lock, with what it wrote into the file.
  void hold_lock(std::string_view content) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the lock is taken.
    std::ofstream(data / "instance.lock") << content;
    // The lock belongs to the open file, not to the process. Without O_CLOEXEC the launched
    // program would inherit the descriptor and keep the lock held after release() closed it here.
    holder = ::open((data / "instance.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the descriptor drops the lock. Setting it back to -1 lets the destructor call this
  // again without closing a number that has since been reused.
  void release() {
    if (holder >= 0) ::close(holder);
    holder = -1;
  }
  // Blocks until the program ends or a minute has passed. When it cannot be run, the failure is
  // recorded and an empty outcome returned, so the caller's own checks still run.
  reliability::WaitOutcome run(std::vector<std::string> args) {
    reliability::ChildCommand command;
    command.program = built_program().string();
    command.args = std::move(args);
    command.env_set = {{"HOME", home.path().string()}, {"BRINDLEMOR_HOME", data.string()}};
    command.env_remove = {"DISPLAY", "WAYLAND_DISPLAY"};
    auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(60), false);
    EXPECT_TRUE(outcome);
    return outcome ? *outcome : reliability::WaitOutcome{};
  }
  std::string log() { return read_text(data / "logs" / "brindlemor.log"); }
};

TEST(AppStart, ASecondLaunchLeavesTheRunningWindowInFront) {
  // The held lock alone decides that another instance runs. The content only supplies the pid for
  // the log, and text that is no number is reported as 0.
  struct {
    const char* content;
    const char* pid;
  } cases[] = {{"4242", "4242"}, {"", "0"}, {"not a pid", "0"}};
  for (const auto& c : cases) {
    Launch launch;
    launch.hold_lock(c.content);
    // Web and mailto arguments are no launch links: nothing is handed over.
    auto outcome = launch.run({"https://example.com/x", "mailto:me@example.org"});
    EXPECT_EQ(outcome.code, 0) << c.content;
    EXPECT_NE(
        launch.log().find(fmt::format("desktop app already running (pid {}); leaving that window in front", c.pid)),
        std::string::npos)
        << launch.log();
    EXPECT_EQ(launch.log().find("second launch"), std::string::npos);
    EXPECT_EQ(launch.log().find("desktop app starting"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(launch.data / "deeplinks"));
  }
}

TEST(AppStart, ASecondLaunchHandsItsLinksToTheRunningInstance) {
  Launch launch;
  launch.hold_lock("777");
  // This test plays the running instance: it takes what the spool receives.
  std::atomic<bool> stop{false};
  std::vector<std::string> taken;
  // Stops after two links, or when told to, so a launch that hands over nothing cannot leave the
  // thread looping for ever.
  std::jthread running([&] {
    while (!stop && taken.size() < 2) {
      for (auto& link : take_spooled_links(launch.data)) taken.push_back(link);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The web address between the two links is left out: the log counts 2 of 2, and the links arrive
  // in the order given.
  auto outcome = launch.run({"brindlemor://template/abc?share=1", "https://example.com", "brindlemor://bot/ask?x=1"});
  stop = true;
  // The thread alone touches the list until this join, so reading it earlier would be a data race.
  // A batch already taken is still stored in full, since stop is looked at only between rounds.
  running.join();
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(taken, (std::vector<std::string>{"brindlemor://template/abc?share=1", "brindlemor://bot/ask?x=1"}));
  EXPECT_NE(launch.log().find("second launch: 2 of 2 link(s) taken by the open app"), std::string::npos)
      << launch.log();
}

// Nobody empties the spool here, so both links come back to the second launch. The template link
// needs a window and is only logged. The bot link can be handled without one and gets as far as
// its token check, which refuses it.
TEST(AppStart, LinksNobodyTakesRunInTheSecondLaunchWhenTheyCan) {
  Launch launch;
  launch.hold_lock("777");
  auto outcome = launch.run({"brindlemor://template/abc", "brindlemor://bot/ask?project=p&bot=b&request=r"});
  EXPECT_EQ(outcome.code, 0);
  auto log = launch.log();
  EXPECT_NE(log.find("second launch: 0 of 2 link(s) taken by the open app"), std::string::npos) << log;
  EXPECT_NE(log.find("second launch: brindlemor://template/abc (Template) needs the open window; not run"),
            std::string::npos);
  EXPECT_NE(log.find("deeplink arg refused: External brindlemor://bot/ links require a valid project token."),
            std::string::npos);
  // The links were taken back out of the spool, so a later start does not find them and handle
  // them again.
  EXPECT_TRUE(std::filesystem::is_empty(launch.data / "deeplinks"));
}

// The lock is held by another process, as in the second-launch tests, yet the start goes ahead.
// The link is kept for this launch's own window instead of being spooled.
TEST(AppStart, AMeasuringRunTakesNoLock) {
  Launch launch;
  launch.hold_lock("4242");
  auto outcome = launch.run({"brindlemor://template/abc", "--measure"});
  // No window can open here, so the start ends at the window instead of handing over.
  EXPECT_EQ(outcome.code, 1);
  auto log = launch.log();
  EXPECT_EQ(log.find("already running"), std::string::npos) << log;
  EXPECT_NE(log.find("desktop app starting on linux x86_64"), std::string::npos);
  EXPECT_NE(log.find("received brindlemor://template/abc from a launch argument"), std::string::npos);
  EXPECT_NE(log.find("held until the window listens for links"), std::string::npos);
  EXPECT_NE(log.find("updater not loaded"), std::string::npos);
  EXPECT_NE(log.find("desktop app could not run: "), std::string::npos);
}

// No lock is held beforehand, so this launch becomes the owner. The file outlives the process,
// which is why the pid can be read after it has ended.
TEST(AppStart, TheOwnerWritesItsPidIntoTheLock) {
  Launch launch;
  auto outcome = launch.run({});
  EXPECT_EQ(outcome.code, 1);
  auto content = read_text(launch.data / "instance.lock");
  // Needed beside the digit check, which an empty text would pass.
  EXPECT_FALSE(content.empty());
  EXPECT_EQ(content.find_first_not_of("0123456789"), std::string::npos) << content;
  EXPECT_NE(launch.log().find("crash guard not started"), std::string::npos)
      << "a data folder of its own keeps the guard off";
  EXPECT_FALSE(std::filesystem::exists(launch.data / "clean-exit"));
}

TEST(AppStart, AfterAnUpdateTheStartWaitsForThePreviousProcess) {
  Launch launch;
  launch.hold_lock("4242");
  // The marker holds the time of the restart in seconds, then a word. A fresh time is what makes
  // the launch wait for the lock instead of leaving at once.
  std::ofstream(launch.data / "restarting-for-update") << fmt::format("{} front", reliability::now_unix_seconds());
  // The async policy matters: a deferred task would run only at get(), after the launch had
  // already met a lock that nobody frees.
  auto later = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    launch.release();
  });
  auto outcome = launch.run({});
  // Makes sure the release is over before launch is used further or destroyed, as both change the
  // same descriptor.
  later.get();
  // It became the owner (and then found no display).
  EXPECT_EQ(outcome.code, 1);
  auto log = launch.log();
  EXPECT_NE(log.find("started by an update: waiting for the previous process to free the window"), std::string::npos)
      << log;
  EXPECT_NE(log.find("update handoff: waited "), std::string::npos);
  EXPECT_EQ(log.find("already running"), std::string::npos);
}

// The marker is ten minutes old, so the launch does not wait. The lock stays held throughout, and
// it ends with 0 like any second launch.
TEST(AppStart, AStaleUpdateMarkerIsIgnored) {
  Launch launch;
  launch.hold_lock("4242");
  std::ofstream(launch.data / "restarting-for-update")
      << fmt::format("{} front", reliability::now_unix_seconds() - 600);
  auto outcome = launch.run({});
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(launch.log().find("started by an update"), std::string::npos);
  EXPECT_NE(launch.log().find("desktop app already running (pid 4242)"), std::string::npos);
}

}  // namespace
}  // namespace bm::app
