// The real desktop program's bot watch: one thread that looks at every project's bots,
// runs their probes off the watch thread, and is joined when the program quits.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../../core/tests/git/git_fixture.h"
#include "bot/bot_folders.h"
#include "hub/hub_folders.h"
#include "reliability/reporting.h"
#include "road/desktop_program.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "system/paths.h"

namespace bm::app::road {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole log again on each call, so a poll that calls it sees the lines the running
// program has added since the last look.
std::string app_log(const fs::path& data) { return bm::testing::read_text(data / "logs" / "brindlemor.log"); }

// The on-disk state both tests start from: a checkout, its hub folder, the recorded consent and
// one bot with a probe. It must be built before DesktopProgram starts, so the program finds the
// bot already there.
struct Project {
  git::testing::Repo repo{"checkout-shop"};
  fs::path data = system::data_dir();
  // Initialised from `repo` and `data`, so it has to stay declared after both of them.
  fs::path hub = hub::hub_folder_name(repo.path(), data, "");
  Project() {
    EXPECT_TRUE(hub::create_hub_folder(hub, repo.path()));
    EXPECT_TRUE(reliability::record_consent(data, true));
    auto location = bot::hub_bots_location(hub);
    EXPECT_TRUE(bot::write_bot(location, "Diskwatch", "Watches the disk.", "claude", false));
    // The probe runs in the project's folder: the file it reads is the checkout's.
    EXPECT_TRUE(bot::set_bot_watch(location, "Diskwatch",
                                   Json{{"sources", {"probe"}}, {"probe", "cat README*; echo disk full; exit 3"}}));
  }
};

// Waits for the child and reaps it. WNOHANG gives 0 while the program still runs and its pid once
// it has ended. WIFEXITED holds for a normal exit with any code and is false when a signal ended
// the process, so dying from an unhandled SIGTERM does not pass.
bool exited_cleanly(pid_t pid, std::chrono::seconds within) {
  int status = 0;
  bool ended = poll_until(within, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  return ended && WIFEXITED(status);
}

TEST(BotWatch, TheProgramsWatchThreadRunsAProbeAndQueuesTheJudgmentThenStopsAtQuit) {
  Project project;
  // The child takes its environment at fork, so these overrides have to be in place before
  // `program` is constructed.
  bm::testing::ScopedEnv no_window("BRINDLEMOR_NO_WINDOW", "1");
  bm::testing::ScopedEnv no_update("BRINDLEMOR_NO_UPDATE", "1");
  bm::testing::ScopedEnv bots_on("BRINDLEMOR_NO_BOT_WATCH", nullptr);
  bm::testing::XvfbDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  bm::testing::ScopedEnv display("DISPLAY", x.display().c_str());
  bm::testing::TempDir work("bm-bot-watch");
  DesktopProgram program(bm::testing::built_program("brindlemor"), work.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error() << program.output();

  const std::string hub_name = project.hub.filename().string();
  // The judgment is the last step looked for, so it is the only one polled; the probe lines are
  // then expected in a single snapshot of the log.
  EXPECT_TRUE(poll_until(90s, [&] {
    return app_log(project.data).find(fmt::format("bot wake: {} queued 1 judgments off the watch thread", hub_name)) !=
           std::string::npos;
  })) << app_log(project.data);
  std::string log = app_log(project.data);
  EXPECT_NE(log.find(fmt::format("bot wake: {} queued 1 probes off the watch thread", hub_name)), std::string::npos) << log;
  // The 3 is the probe command's own `exit 3`, so the line shows that the script ran to its end
  // and its code came through.
  EXPECT_NE(log.find(fmt::format("probe in {} exited 3 after ", hub_name)), std::string::npos) << log;
  EXPECT_NE(log.find(fmt::format("bot wake: {} probe ended with exit 3 off the watch thread", hub_name)), std::string::npos);

  // Signals the program alone, not its process group, so it has to stop its own thread.
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  EXPECT_TRUE(exited_cleanly(program.pid(), 60s)) << program.output();
  // Read only after the exit, when the program can add nothing more to the log.
  EXPECT_NE(app_log(project.data).find("bot watch stopped"), std::string::npos) << "the thread was joined on the way out";
}

TEST(BotWatch, TheSettingTurnsTheWatchOff) {
  Project project;
  bm::testing::ScopedEnv no_window("BRINDLEMOR_NO_WINDOW", "1");
  bm::testing::ScopedEnv no_update("BRINDLEMOR_NO_UPDATE", "1");
  bm::testing::ScopedEnv no_bots("BRINDLEMOR_NO_BOT_WATCH", "1");
  bm::testing::XvfbDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  bm::testing::ScopedEnv display("DISPLAY", x.display().c_str());
  bm::testing::TempDir work("bm-bot-watch-off");
  DesktopProgram program(bm::testing::built_program("brindlemor"), work.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error() << program.output();
  // Waiting for this line first gives the absence check below its meaning: a log that is still
  // empty would pass it too.
  EXPECT_TRUE(poll_until(60s, [&] { return app_log(project.data).find("bot watch off (BRINDLEMOR_NO_BOT_WATCH=1)") != std::string::npos; }))
      << app_log(project.data);
  EXPECT_EQ(app_log(project.data).find("queued 1 probes"), std::string::npos);
}

}  // namespace
}  // namespace bm::app::road
