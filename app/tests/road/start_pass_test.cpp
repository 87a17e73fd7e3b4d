// What the real desktop program does for its projects when it starts: an after-merge step
// that the last quit cut off is reported, on the log and the mission's issue, and its
// marker goes.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "../../../core/tests/git/git_fixture.h"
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

std::string app_log(const fs::path& data) { return bm::testing::read_text(data / "logs" / "brindlemor.log"); }

TEST(StartPass, AnAfterMergeStepCutOffByTheLastQuitIsReportedWhenTheProgramStarts) {
  git::testing::Repo repo("checkout-shop");
  const fs::path data = system::data_dir();
  fs::path hub = hub::hub_folder_name(repo.path(), data, "");
  ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()));
  ASSERT_TRUE(reliability::record_consent(data, true));

  // The step ran in a process that is gone now, as after a quit.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path marker = hub / "after-merge-running" / "7.json";
  bm::testing::write_file(marker, fmt::format(R"({{"mission":7,"ticket":"CS-3","pid":{},"started":0}})", gone));
  // A project whose folder is gone is passed over: its marker stays.
  bm::testing::TempDir vanished("bm-vanished-project");
  fs::path other = hub::hub_folder_name(vanished.path(), data, "");
  ASSERT_TRUE(hub::create_hub_folder(other, vanished.path()));
  const fs::path kept = other / "after-merge-running" / "4.json";
  bm::testing::write_file(kept, fmt::format(R"({{"mission":4,"pid":{}}})", gone));
  fs::remove_all(vanished.path());

  bm::testing::ScopedEnv no_window("BRINDLEMOR_NO_WINDOW", "1");
  bm::testing::ScopedEnv no_update("BRINDLEMOR_NO_UPDATE", "1");
  bm::testing::ScopedEnv no_bots("BRINDLEMOR_NO_BOT_WATCH", "1");
  bm::testing::XvfbDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  bm::testing::ScopedEnv display("DISPLAY", x.display().c_str());
  bm::testing::TempDir work("bm-start-pass");
  DesktopProgram program(bm::testing::built_program("brindlemor"), work.path());
  auto connected = program.connect(60s);
  ASSERT_TRUE(connected) << connected.error() << program.output();

  EXPECT_TRUE(poll_until(30s, [&] { return !fs::exists(marker); })) << app_log(data) << program.output();
  EXPECT_NE(app_log(data).find("[after-merge] mission 7 CS-3: run started "), std::string::npos) << app_log(data);
  EXPECT_NE(app_log(data).find("was interrupted (the app quit); the next merge's step catches up"), std::string::npos);
  EXPECT_TRUE(fs::exists(kept));
}

}  // namespace
}  // namespace bm::app::road
