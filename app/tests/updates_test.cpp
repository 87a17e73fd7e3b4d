/*
 * Exercises the update logic from the offer to the restart: holding back versions that failed to
 * install, counting failed feed checks, opening download links, serving the phone's requests and
 * marking a restart. The code under test keeps its state in the process and in the data folder, so
 * the fixture resets both around each test. Results are checked through return values, the record
 * on disk and the log lines. The phone's path has a fixed order: an application must be set, then
 * a check must find an update, and only then can an install start.
 */
#include "updates.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "merge/grading_round.h"
#include "reliability/crash_guard.h"
#include "reliability/update_install.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Updates : public ::testing::Test {
 protected:
  // The error code overload keeps a failed removal of the folder from throwing.
  void SetUp() override {
    reset_update_state_for_testing();
    set_updater_check(nullptr);
    set_phone_update_install(nullptr);
    std::error_code ec;
    fs::remove_all(system::data_dir() / "state", ec);
  }
  // The callbacks a test installs capture its local variables by reference, so they must not stay
  // set once the test is over.
  void TearDown() override { SetUp(); }
  std::uint64_t now() const { return static_cast<std::uint64_t>(reliability::now_unix_seconds()); }
  // Writes a failure record for version 1.4.0. The retry time is given in seconds from now and may
  // be negative for one already due, so the sum is made in signed arithmetic: now 1000 and -60
  // give 940.
  void state(std::uint32_t failures, std::int64_t retry_in, bool notified = false) {
    reliability::write_update_install_state(
        system::data_dir(), {"1.4.0", failures, static_cast<std::uint64_t>(static_cast<std::int64_t>(now()) + retry_in),
                             "dpkg failed", notified});
  }
  // The variable has to be absent and not just blank, because an empty value already blocks
  // updates, as the phone check test shows.
  testing::ScopedEnv no_update_unset{"BRINDLEMOR_NO_UPDATE", nullptr};
  shell::EventBus app;
};

TEST_F(Updates, OffersCarryTheirFailedInstallsAndAreHeldUntilTheNextAttempt) {
  EXPECT_EQ(gate_update_offer({"1.4.0"}), (UpdateOffer{"1.4.0", 0, false}));

  // The retry time passed a minute ago, so the version is offered again, carrying its two
  // failures. The record belongs to 1.4.0 alone, so 1.5.0 starts from zero.
  state(2, -60);
  EXPECT_EQ(gate_update_offer({"1.4.0"}), (UpdateOffer{"1.4.0", 2, false}));
  EXPECT_EQ(gate_update_offer({"1.5.0"}), (UpdateOffer{"1.5.0", 0, false}));

  // With the retry still ahead, the offer passes one last time with its flag set, and that is
  // saved as notified. The 30 seconds above the hour keep the logged wait at 60 whole minutes
  // while the test runs.
  state(3, 3630);
  testing::LogSince log;
  EXPECT_EQ(gate_update_offer({"1.4.0"}), (UpdateOffer{"1.4.0", 3, true}));
  EXPECT_TRUE(reliability::read_update_install_state(system::data_dir())->notified);
  EXPECT_TRUE(log.has("update: update 1.4.0 failed to install 3 times; asking the user once to install it by hand"));
  // The saved flag now holds the offer back. The second call shows that the held line is logged
  // once and not on each check.
  EXPECT_FALSE(gate_update_offer({"1.4.0"}));
  EXPECT_FALSE(gate_update_offer({"1.4.0"}));
  EXPECT_EQ(log.count("update 1.4.0 held after 3 failed install(s); next attempt in 60 min"), 1u) << log.text();
  EXPECT_EQ(last_offered_version(), "1.4.0");
}

TEST_F(Updates, OnlyFailedInstallStepsCountAgainstTheOfferedVersion) {
  const fs::path data = system::data_dir();
  // The message comes back unchanged for each step, but failures at these steps leave no record.
  for (const char* step : {"busy", "updater", "check"}) {
    EXPECT_EQ(note_install_failure(data, "1.4.0", step, "no"), "no");
    EXPECT_FALSE(reliability::read_update_install_state(data)) << step;
  }
  // Without an offered version there is nothing to count the failure against, even for the install
  // step.
  EXPECT_EQ(note_install_failure(data, std::nullopt, "install", "no"), "no");
  EXPECT_FALSE(reliability::read_update_install_state(data));
  testing::LogSince log;
  EXPECT_EQ(note_install_failure(data, "1.4.0", "install", "dpkg failed"), "dpkg failed");
  EXPECT_EQ(reliability::read_update_install_state(data)->failures, 1u);
  EXPECT_TRUE(log.has("update: update not installed: install: dpkg failed"));
}

TEST_F(Updates, AReachableFeedEndsARunOfFailedChecksWithOneLine) {
  testing::LogSince log;
  // No check has failed yet, so this call logs nothing. The later pair shows that the first
  // success reports the two failures and clears the count, and the second stays silent.
  note_feed_reachable();
  count_failed_feed_check("timeout");
  count_failed_feed_check("503");
  note_feed_reachable();
  note_feed_reachable();
  EXPECT_EQ(log.count("release feed reachable again after"), 1u);
  EXPECT_TRUE(log.has("update: release feed reachable again after 2 failed check(s)"));
}

TEST_F(Updates, OpensOnlySafeReleaseLinks) {
  testing::RecordingOpener opener;
  // The opener gets the normalised link, with scheme and host in lower case and a slash for an
  // empty path. Plain http passes for loopback hosts only; control characters, including the
  // two-byte U+0085, are refused.
  const struct {
    std::string link;
    std::string opened;  // empty: refused
  } cases[] = {
      {"https://releases.example.com/Brindlemor.deb", "https://releases.example.com/Brindlemor.deb"},
      {"HTTPS://Releases.Example.com", "https://releases.example.com/"},
      {"http://127.0.0.1:8080/get", "http://127.0.0.1:8080/get"},
      {"http://localhost/get", "http://localhost/get"},
      {"http://[::1]/get", "http://[::1]/get"},
      {"http://releases.example.com/get", ""},
      {"-https://releases.example.com", ""},
      {"", ""},
      {"https://releases.example.com/\x01", ""},
      {"https://releases.example.com/\xc2\x85", ""},
      {"file:///etc/passwd", ""},
      {"not a link", ""},
  };
  for (const auto& c : cases) {
    auto opened = open_download_link(c.link);
    if (c.opened.empty()) {
      // This must stop the test on failure, because error() may only be read when there is no
      // value.
      ASSERT_FALSE(opened) << c.link;
      EXPECT_EQ(opened.error(), "refused to open " + c.link);
      EXPECT_TRUE(opener.take().empty()) << c.link;
    } else {
      EXPECT_TRUE(opened) << c.link;
      EXPECT_EQ(opener.take(), testing::RecordingOpener::Calls{{c.opened}}) << c.link;
    }
  }
}

TEST_F(Updates, ByHandInstructionsShowThePackageFolder) {
  testing::RecordingOpener opener;
  std::string text = manual_install_instructions("/tmp/dl/Brindlemor.deb", "The install failed", "ab12");
  // The checksum is taken from the copy only root can write, not from the download, so the file
  // that was checked is the file that gets installed.
  EXPECT_EQ(text,
            "The install failed. The verified package is at /tmp/dl/Brindlemor.deb: copy it where only root can write "
            "(`sudo install -m 0644 /tmp/dl/Brindlemor.deb /root/Brindlemor.deb`), check that `sudo sha256sum "
            "/root/Brindlemor.deb` prints ab12, then run `sudo apt install /root/Brindlemor.deb`");
  EXPECT_EQ(opener.take(), testing::RecordingOpener::Calls{{"/tmp/dl"}});
  // A failing opener costs only a log line.
  opener.exit_with(3);
  testing::LogSince log;
  (void)manual_install_instructions("/tmp/dl/Brindlemor.deb", "m", "ab12");
  EXPECT_TRUE(log.has("update: could not open /tmp/dl: could not open document (exit"));
}

TEST_F(Updates, PhoneChecksRunOnlyWhenAskedAndAllowed) {
  int checks = 0;
  // The counter shows whether a check really ran, which the answer alone would not tell.
  set_updater_check([&]() -> std::optional<FoundUpdate> {
    ++checks;
    return FoundUpdate{"2.0.0", "- fixes the cart\r\n\n   totals   \n"};
  });
  EXPECT_EQ(phone_check_update(true).body["app"]["status"], "unchecked");  // no application yet
  EXPECT_EQ(checks, 0);
  set_phone_update_app(&app);
  EXPECT_EQ(phone_check_update(false).body["app"]["status"], "unchecked");
  EXPECT_EQ(checks, 0);

  testing::LogSince log;
  auto answer = phone_check_update(true);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(answer.status, 200);
  // The notes become subjects line by line, with spaces and line endings trimmed and blank lines
  // dropped. Comparing the dumped text also pins the order of the keys.
  EXPECT_EQ(answer.body.dump(), R"({"app":{"supported":true,"latest":"2.0.0","subjects":["- fixes the cart","totals"],)"
                                R"("status":"available"},"cli":{"supported":false}})");
  EXPECT_TRUE(log.has("update: the phone checked for an update: 2.0.0"));

  testing::ScopedEnv blocked("BRINDLEMOR_NO_UPDATE", "");
  // The update found before is no longer mentioned, and the counter shows that no new check was
  // made.
  EXPECT_EQ(phone_check_update(true).body["app"].dump(), R"({"supported":true,"status":"upToDate"})");
  EXPECT_EQ(checks, 1);
  auto install = phone_install_update();
  EXPECT_EQ(install.status, 409);
  EXPECT_EQ(install.body, (Json{{"error", "This build of Brindlemor does not update itself."}}));
}

TEST_F(Updates, APhoneInstallStartsOnceAndReportsItsFailure) {
  EXPECT_EQ(phone_install_update().body, (Json{{"error", "This computer's Brindlemor cannot update itself."}}));
  set_phone_update_app(&app);
  EXPECT_EQ(phone_install_update().body, (Json{{"error", "There is no update to install."}}));

  set_updater_check([] { return std::optional(FoundUpdate{"2.0.0", std::nullopt}); });
  (void)phone_check_update(true);
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int installs = 0;
  // The callback blocks until released, which keeps the install in progress while the second
  // request arrives. It has to run on another thread, since the first request returns before the
  // release.
  set_phone_update_install([&](const FoundUpdate& update) -> std::expected<void, std::string> {
    std::unique_lock lock(mutex);
    ++installs;
    changed.wait(lock, [&] { return release; });
    return std::unexpected("disk full while installing " + update.version);
  });
  testing::LogSince log;
  EXPECT_EQ(phone_install_update().body["app"]["status"], "pulling");
  EXPECT_EQ(phone_install_update().body["app"]["status"], "pulling");
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  Json app_status;
  // The worker finishes in its own time, so the status is polled for up to 500 * 10 ms, about 5
  // seconds.
  for (int i = 0; i < 500; ++i) {
    app_status = phone_update_status().body["app"];
    if (app_status["status"] != "pulling") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(app_status.dump(), R"({"supported":true,"error":"disk full while installing 2.0.0","status":"failed"})");
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(log.count("the phone started installing the update"), 1u);
  EXPECT_TRUE(log.has("update: the phone's update did not install: disk full while installing 2.0.0"));
  // Once started, an install is only reported in this process.
  EXPECT_EQ(phone_install_update().body["app"]["status"], "failed");
  EXPECT_EQ(installs, 1);
}

TEST_F(Updates, ARestartMarksWhereTheWindowComesBackAndDrainsTheTimer) {
  const fs::path data = system::data_dir();
  // The counter is shared by the whole process, so the test compares with its starting value
  // instead of assuming zero.
  auto drained = merge::draining_for_update().load();
  testing::LogSince log;
  prepare_update_restart(nullptr);
  prepare_update_restart(nullptr);
  EXPECT_TRUE(reliability::restart_for_update_marked(data));
  EXPECT_TRUE(testing::read_text(data / "restarting-for-update").ends_with(" behind"));
  // Each call adds one, yet the timer's line is logged only once.
  EXPECT_EQ(merge::draining_for_update().load(), drained + 2);
  EXPECT_EQ(log.count("draining for an update restart: the timer starts no new routine"), 1u);
  EXPECT_EQ(log.count("update: draining for an update restart until this process ends"), 2u);
  // The fixture clears neither the counter nor this mark, which lies outside the state folder, so
  // the test undoes both itself.
  merge::draining_for_update() -= 2;
  fs::remove(data / "restarting-for-update");
}

}  // namespace
}  // namespace bm::app
