// The takeover as the hang watch starts it: the built companion's `app-hang-takeover`
// on a data folder with a real project whose finished mission waits for its grading.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "git/git_fixture.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/app_hang_watch.h"
#include "merge/lock_holder.h"
#include "mission/hub_context.h"
#include "mission/mission_builders.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using git::testing::git_ok;
using git::testing::git_try;
using merge::testing::LockHolder;

// Whole seconds since the epoch, the unit the heartbeat file is written in.
std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Each test arranges a lock, a heartbeat or more projects in `data`, runs the companion against
// that folder, and then reads the outcome from the log, the mission file and the `develop` branch.
class Takeover : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"takeover-data"};
  bm::testing::TempDir trees{"takeover-trees"};
  git::testing::Repo repo{"proj"};
  mission::Hub hub;

  void SetUp() override { hub = project(repo, "test -f f1.txt"); }

  // The project's hub with mission 1 finished in a worktree of its own, checked by `check`.
  mission::Hub project(const git::testing::Repo& folder, const std::string& check) {
    auto opened = mission::hub_for_project(data.path(), folder.path());
    EXPECT_TRUE(opened) << opened.error();
    // The failed expectation above does not stop the test, so an empty hub is returned instead of
    // reading through an error.
    if (!opened) return {};
    folder.write("app.txt", "one\n");
    folder.commit_all("start");
    // Branched off before the mission's work exists, so `develop` has no f1.txt until a merge
    // brings it there. `merged` relies on that.
    folder.git({"branch", "develop"});
    // Each project's mission has number 1, so the worktree is placed under the project's folder
    // name, such as trees/a-first, to keep several projects apart.
    mission::testing::save_branch_mission(
        opened->hub_folder, folder.path(), trees / folder.path().filename().string(), 1,
        {.file = "f1.txt", .check = check, .criterion = "f1.txt is there", .lined = 100.0}, [](hub::Mission& m) {
          m.title = "Add f1";
          m.goal = "Add f1.txt";
        });
    return *opened;
  }

  struct Run {
    int status;
    pid_t pid;
    std::string log;  // what the run added to the app log
  };
  Run takeover() {
    // The log is shared by all runs on this data folder; its length now marks where this run's own
    // lines begin.
    auto before = log().size();
    testing::ZorProcess::Options options;
    options.args = {"app-hang-takeover"};
    // `BRINDLEMOR_HOME` points the companion at the test's data folder instead of a user's own.
    options.env = {{"BRINDLEMOR_HOME", data.path().string()},
                   {"BRINDLEMOR_APPROVAL", "all"},
                   {"BRINDLEMOR_MERGE_PATIENCE_MS", "50"},
                   {"BRINDLEMOR_WORK_BRANCH", "brindlemor-work"}};
    testing::ZorProcess zor(std::move(options));
    int status = zor.wait();
    // Read only after `wait` has returned, so the lines written up to the exit are in it.
    return {status, zor.pid(), log().substr(before)};
  }
  std::string log() const { return git::testing::read_file(data / "logs" / "brindlemor.log"); }
  bool merged(const git::testing::Repo& folder) const {
    // `cat-file -e` succeeds only if the object exists, so this asks git itself whether f1.txt is
    // on `develop`, whatever the mission file says.
    return git_try(folder.path(), {"cat-file", "-e", "develop:f1.txt"}).first;
  }
  bool merged() const { return merged(repo); }
  // Writes the file a live app keeps fresh, with both beats at the same second. The pid has to be
  // that of the lock's holder for the two to describe one program.
  void heartbeat(pid_t pid, std::uint64_t beat) const {
    git::testing::write_file(data / "app-alive", fmt::format("pid {}\nmain {}\ngrade {}\n", pid, beat, beat));
  }
};

// Here there is neither a lock nor a heartbeat: the app is closed, not hung. The work is still
// done, but no hang is reported.
TEST_F(Takeover, GradesAndMergesWhatIsDueWhileNoAppRuns) {
  auto run = takeover();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(merged()) << run.log;
  EXPECT_EQ(hub::read_mission_file(hub.hub_folder, 1)->status, "merged");
  EXPECT_NE(run.log.find(fmt::format("app-hang: takeover started in pid {}: grading and merging what is due", run.pid)),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find(fmt::format("app-hang: 1 graded by the takeover in pid {}: Merged", run.pid)),
            std::string::npos)
      << run.log;
  // The match starts at the "s" that ends the run's duration, since the duration itself differs
  // from run to run.
  EXPECT_NE(run.log.find("s: 1 mission(s) merged; nothing more due; no new takeover for this hang for 10 minutes\n"),
            std::string::npos)
      << run.log;
  EXPECT_EQ(run.log.find("hung: silent"), std::string::npos) << "no hang to report";
  auto quiet = git::testing::read_file(data / "app-hang-takeover-quiet");
  // With no app running there is no pid to name, so the quiet note carries 0.
  EXPECT_TRUE(quiet.starts_with("pid 0 at ")) << quiet;
}

TEST_F(Takeover, AHungAppIsReportedOnceAndItsMissionsMergedInItsPlace) {
  LockHolder app(data / "instance.lock");  // the hung program still holds its window lock
  ASSERT_TRUE(app.held());
  // 300 seconds without a beat, while the lock is still held, makes the program count as hung.
  heartbeat(app.pid(), unix_now() - 300);
  auto first = takeover();
  EXPECT_EQ(first.status, 0);
  EXPECT_TRUE(merged()) << first.log;
  EXPECT_NE(
      first.log.find(fmt::format("sample of pid {} skipped: threads are sampled on macOS and Windows only", app.pid())),
      std::string::npos)
      << first.log;
  // 300 seconds is 5 minutes; the match stops after the first digit of the seconds, so what
  // follows may vary.
  EXPECT_NE(first.log.find(fmt::format("app pid {} hung: silent for 5m0", app.pid())), std::string::npos) << first.log;
  EXPECT_NE(first.log.find("last line it wrote: none found; its threads were not sampled\n"), std::string::npos)
      << first.log;
  EXPECT_NE(first.log.find("1 mission(s) merged; nothing more due; no new takeover for this hang for 10 minutes"),
            std::string::npos)
      << first.log;
  auto quiet = git::testing::read_file(data / "app-hang-takeover-quiet");
  // The note names the hung program, which lets a later run tell this hang from another one.
  EXPECT_TRUE(quiet.starts_with(fmt::format("pid {} at ", app.pid()))) << quiet;

  // A second takeover for the same hang (same program, same beat) makes no second report.
  auto second = takeover();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.log.find("hung: silent"), std::string::npos) << second.log;
  // The run itself still happens and exits with 0; the mission was merged by the first one, so
  // none is left to count.
  EXPECT_NE(second.log.find("0 mission(s) merged"), std::string::npos) << second.log;
}

TEST_F(Takeover, OnlyOneTakeoverRunsAtATime) {
  // Holding this lock stands for a takeover already at work. The second one must end with 0, since
  // finding another at work is no failure.
  LockHolder other(data / "app-hang-takeover.lock");
  ASSERT_TRUE(other.held());
  auto run = takeover();
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.log.find("app-hang: takeover not started: another one runs\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("takeover started"), std::string::npos) << run.log;
  EXPECT_FALSE(merged());
}

TEST_F(Takeover, NothingIsGradedWhileTheAppAnswers) {
  LockHolder app(data / "instance.lock");
  ASSERT_TRUE(app.held());
  // The lock is held as in the hung case, but the beat is from this very second, so only its age
  // makes the difference.
  heartbeat(app.pid(), unix_now());
  auto run = takeover();
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.log.find("app-hang: takeover not needed: the app answers\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("graded by the takeover"), std::string::npos) << run.log;
  EXPECT_FALSE(merged());
  EXPECT_EQ(hub::read_mission_file(hub.hub_folder, 1)->status, "running");
  // The note would hold back takeovers for a hang, and there was none.
  EXPECT_FALSE(fs::exists(data / "app-hang-takeover-quiet"));
}

// Shows that the app is looked at again between projects and not just at the start.
TEST_F(Takeover, WhenTheAppAnswersAgainTheNextProjectIsLeftToIt) {
  git::testing::Repo first{"a-first"}, second{"b-second"};
  LockHolder app(data / "instance.lock");
  ASSERT_TRUE(app.held());
  // Old enough for the takeover to begin; the first project's check then replaces this beat with a
  // fresh one.
  heartbeat(app.pid(), unix_now() - 400);
  // Grading the first project's mission is when the hung program beats again.
  auto beat = fmt::format(
      "now=$(date +%s); printf 'pid {}\\nmain %s\\ngrade %s\\n' $now $now > '{}'; test -f f1.txt", app.pid(),
      (data / "app-alive").string());
  project(first, beat);
  // Its check would pass as well, so a missing merge can only mean that the project was left
  // alone.
  project(second, "test -f f1.txt");
  auto run = takeover();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(merged(first)) << run.log;
  EXPECT_FALSE(merged(second)) << run.log;
  EXPECT_NE(run.log.find("mission(s) merged; the app grades the rest\n"), std::string::npos) << run.log;
  EXPECT_FALSE(fs::exists(data / "app-hang-takeover-quiet")) << "the app answers: nothing to keep quiet";
}

TEST_F(Takeover, TheWatchStartsTheTakeoverFromTheCompanionItRunsIn) {
  // These go into the test's own environment because the started process inherits it;
  // `spawn_takeover_process` is given only the program's path.
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().string().c_str()};
  bm::testing::ScopedEnv grading{"BRINDLEMOR_APPROVAL", "all"};
  bm::testing::ScopedEnv patience{"BRINDLEMOR_MERGE_PATIENCE_MS", "50"};
  ASSERT_TRUE(merge::spawn_takeover_process(testing::zor_program()));
  // The process runs on its own and cannot be waited for here, so its last log line is polled for,
  // up to 400 times 50 ms, or 20 seconds.
  for (int i = 0; i < 400 && log().find("takeover ended after") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto text = log();
  // The child the watch's process started is the one that took over.
  auto started = text.find("app-hang: takeover process ");
  ASSERT_NE(started, std::string::npos) << text;
  // 27 is the length of "app-hang: takeover process ", so the cut begins at the pid and ends
  // before the next space.
  auto child = text.substr(started + 27, text.find(' ', started + 27) - started - 27);
  EXPECT_NE(text.find(fmt::format("takeover process {} started from {}\n", child, testing::zor_program())),
            std::string::npos)
      << text;
  // The first number is the pid of the process that wrote the line, the second the one it reports;
  // both must be the started child.
  EXPECT_NE(text.find(fmt::format("{} app-hang: takeover started in pid {}", child, child)), std::string::npos) << text;
  EXPECT_NE(text.find("1 mission(s) merged"), std::string::npos) << text;
  EXPECT_TRUE(merged());
}

// Each session's `mcp` runs the watch on a thread of its own, unless takeovers are off.
TEST_F(Takeover, EveryMcpServerWatchesTheApp) {
  // Linux keeps each thread's name in /proc/<pid>/task/<tid>/comm with a newline at its end, so
  // the names join into one text with a line for each thread. If the folder cannot be opened the
  // list is empty.
  auto threads_of = [](pid_t pid) {
    std::string names;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error))
      names += git::testing::read_file(task.path() / "comm");
    return names;
  };
  // The second round sets the off switch and expects the same server to run without the watch
  // thread.
  for (bool off : {false, true}) {
    testing::ZorProcess::Options options;
    options.args = {"mcp"};
    options.env = {{"BRINDLEMOR_HOME", data.path().string()}};
    if (off) options.env.push_back({"BRINDLEMOR_NO_HANG_TAKEOVER", ""});
    testing::ZorProcess zor(std::move(options));
    std::string names;
    // Up to 200 times 25 ms, or 5 seconds, for the server's first line; its pid in the text keeps
    // the first round's line from matching in the second.
    for (int i = 0; i < 200 && log().find(fmt::format("{} mcp: server started", zor.pid())) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The watch names its thread once the thread runs, which can be after the server's first line.
    auto watching = [&] { return (names = threads_of(zor.pid())).find("app-hang-watch\n") != std::string::npos; };
    // With the watch off this loop runs its full second, so a thread that started late would still
    // be seen by the check below.
    for (int i = 0; i < 40 && !watching(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(watching(), !off) << names;
    // End of input is what tells the server to finish; without it `wait` would not return.
    zor.close_input();
    EXPECT_EQ(zor.wait(), 0);
  }
}

}  // namespace
}  // namespace bm::mcp
