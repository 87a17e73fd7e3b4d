/*
 * Checks the app icon's badge count from the remembered number down to the signal a dock receives.
 * The count lives in state shared by the whole process, so order matters: the first test needs a
 * process where no count was asked for, and the last one relies on the step test having ended with
 * a forgotten cache. Title text and the choice of desktops are plain tables of input and result.
 * The signal itself is sent over a private bus and read back from what a real dbus-monitor wrote.
 */
#include "app_badge.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/app_log.h"
#include "support/files.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace bm::app {
namespace {

using Kind = BadgeBefore::Kind;

// Runs first in its own process: nothing was asked yet, so nothing waits to be shown.
TEST(AppBadge, NothingNeedsResendingBeforeAnyCount) {
  EXPECT_FALSE(badge_needs_resend());
  EXPECT_FALSE(wanted_badge_count());
}

// The steps are one continuous story, not separate cases: each starts from the cache the step
// before it left, so moving or removing one changes what the later ones must log.
TEST(AppBadge, CacheKeepsWhatWasShownAndTakesBackFailures) {
  struct Step {
    const char* what;
    std::function<void()> act;
    bool resend;            // badge_needs_resend afterwards
    const char* logged;     // a line of the app log, or nullptr when nothing is logged
  };
  // The lambdas capture these by reference, so the value step one stores in first is there when
  // step four hands it back to the revert.
  BadgeBefore first, again, five_over;
  // A revert works only while the cache still holds the count that failed. With 5 cached,
  // reverting 7 changes nothing; reverting 5 restores what preceded it, which was nothing. Later 8
  // replaces 5, and reverting 8 puts 5 back.
  const Step steps[] = {
      {"5 on an empty cache", [&] { first = remember_badge_count(5); }, false, "app icon badge set to 5"},
      {"5 again", [&] { again = remember_badge_count(5); }, false, nullptr},
      {"7 while the cache holds 5 is not reverted", [&] { revert_badge_cache(7, {Kind::was, 3}); }, false, nullptr},
      {"5 failed to show", [&] { revert_badge_cache(5, first); }, true, "app icon badge cache reverted from 5 to none"},
      {"5 on the emptied cache", [&] { remember_badge_count(5); }, false, "app icon badge set to 5"},
      {"8 over 5", [&] { five_over = remember_badge_count(8); }, false, "app icon badge 5 -> 8"},
      {"8 failed to show", [&] { revert_badge_cache(8, five_over); }, true, "app icon badge cache reverted from 8 to 5"},
      {"a rebuilt window forgets", [&] { forget_badge_cache(); }, true, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Made before the step acts, so the log lines of earlier steps cannot satisfy this one.
    testing::LogSince log;
    step.act();
    EXPECT_EQ(badge_needs_resend(), step.resend);
    // A step without an expected line must leave no line with the word badge at all, which is how
    // a repeated 5 proves to be a silent no-op.
    if (step.logged) EXPECT_TRUE(log.has(step.logged)) << log.text();
    else EXPECT_EQ(log.text().find("badge"), std::string::npos) << log.text();
  }
  EXPECT_EQ(first, (BadgeBefore{Kind::was_empty, 0}));
  EXPECT_EQ(again.kind, Kind::unchanged);
  EXPECT_EQ(five_over, (BadgeBefore{Kind::was, 5}));
  // The reverts and the forgetting touched only the cache. The wanted count is still 8, the last
  // one remembered, so there is a number to send again.
  EXPECT_EQ(wanted_badge_count(), 8u);
}

// An old count is removed before the new one is put in front: "(12) Brindlemor" with 100 becomes
// "(99+) Brindlemor", and with 0 the bare name. Brackets holding a letter, or never closed, belong
// to the title and stay, while an empty pair is dropped.
TEST(AppBadge, TitleCarriesTheCountOnce) {
  struct Case {
    const char* title;
    std::uint64_t count;
    const char* want;
  } cases[] = {
      {"(12) Brindlemor", 0, "Brindlemor"},   {"(12) Brindlemor", 5, "(5) Brindlemor"},
      {"(12) Brindlemor", 100, "(99+) Brindlemor"}, {"(99+) Brindlemor", 0, "Brindlemor"},
      {"(a1) Brindlemor", 3, "(3) (a1) Brindlemor"}, {"(12 Brindlemor", 2, "(2) (12 Brindlemor"},
      {"() Brindlemor", 0, "Brindlemor"},      {"Brindlemor", 99, "(99) Brindlemor"},
      {"Brindlemor", 0, "Brindlemor"},
  };
  for (const Case& c : cases) EXPECT_EQ(badge_window_title(c.title, c.count), c.want) << c.title << " " << c.count;
}

// Some desktops read counts by themselves, others only through an enabled dock extension. On
// ubuntu:GNOME the built-in dock is enough until it is listed as disabled, and then the enabled
// panel makes the answer true again. An extension in both lists counts as disabled, ids must match
// in letter case, and an enabled dock means nothing on XFCE.
TEST(AppBadge, DockReadsCountsOnTheDesktopsThatShowThem) {
  const std::string ubuntu = "ubuntu-dock@ubuntu.com", dash = "dash-to-dock@micxgx.gmail.com",
                    panel = "dash-to-panel@jderose9.github.com";
  struct Case {
    const char* desktops;
    std::vector<std::string> enabled, disabled;
    bool reads;
  } cases[] = {
      {"KDE", {}, {}, true},
      {"  Unity ", {}, {}, true},
      {"ubuntu:GNOME", {}, {}, true},
      {"ubuntu:GNOME", {}, {ubuntu}, false},
      {"ubuntu:GNOME", {panel}, {ubuntu}, true},
      {"GNOME", {dash}, {}, true},
      {"GNOME", {dash}, {dash}, false},
      {"GNOME", {"Dash-To-Dock@micxgx.gmail.com"}, {}, false},
      {"GNOME", {}, {}, false},
      {"", {}, {}, false},
      {"XFCE", {dash}, {}, false},
      {"X-Cinnamon:budgie-desktop", {}, {}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher_reads_counts(c.desktops, c.enabled, c.disabled), c.reads) << "'" << c.desktops << "'";
  // Empty input gives one empty token, not an empty list.
  EXPECT_EQ(desktop_name_tokens(""), std::vector<std::string>{""});
  // Tokens are split at the colon, lowered and trimmed, and the trimming also covers the wide
  // ideographic space U+3000.
  EXPECT_EQ(desktop_name_tokens(" A :b\u3000"), (std::vector<std::string>{"a", "b"}));
}

// A private session bus with the real dbus-monitor on it, watching the launcher signals
// and writing what it hears to a file; ended with the test.
class PrivateBus {
 public:
  // The script gets the path of the address file as its first argument and puts heard.txt beside
  // it. The monitor is started in the background before the address is written, but may join the
  // bus later. The final cat keeps the script alive until its standard input is closed.
  PrivateBus() {
    testing::write_file(m_dir.path() / "bus.sh",
                        "dbus-monitor \"type='signal',interface='com.canonical.Unity.LauncherEntry'\" > "
                        "\"$(dirname \"$1\")/heard.txt\" &\n"
                        "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1\"\n"
                        "cat >/dev/null\n");
    m_bus = testing::start_session_bus(m_dir.path(), m_dir.path() / "bus.sh", "launcher bus");
  }
  // Closing the input lets cat finish. The negative pid then signals the whole process group,
  // which takes in the background monitor, and waitpid leaves no zombie. The check for a positive
  // pid matters: kill with 0 would signal the test's own group.
  ~PrivateBus() {
    if (m_bus.stdin_fd >= 0) ::close(m_bus.stdin_fd);
    if (m_bus.pid > 0) {
      ::kill(-m_bus.pid, SIGTERM);
      ::waitpid(m_bus.pid, nullptr, 0);
    }
  }
  // Reads the file anew on each call, so the waiting loops below see it grow.
  std::string heard() const { return testing::read_text(m_dir.path() / "heard.txt"); }
  const std::string& address() const { return m_bus.address; }

 private:
  testing::TempDir m_dir{"bm-badge-bus"};
  testing::SessionBus m_bus;
};

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AppBadge, LauncherEntrySignalReachesTheRealMonitorOnTheSessionBus) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // The monitor hears nothing sent before it joined the bus: send until it has heard one.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count_of(bus.heard(), "member=Update") == 0 && std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(send_launcher_count(bus.address(), "com.brindlemor.desktop", 150));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A snapshot, so that the checks below read one fixed text and its length marks where later
  // output begins.
  std::string first = bus.heard();
  ASSERT_GE(count_of(first, "member=Update"), 1u) << first;
  // The object path comes from the app id: its dots become slashes and "/launcher" is added.
  EXPECT_NE(first.find("path=/com/brindlemor/desktop/launcher; interface=com.canonical.Unity.LauncherEntry"),
            std::string::npos)
      << first;
  // The suffix is added even though the id already ends in ".desktop", hence the doubled ending.
  EXPECT_NE(first.find("string \"application://com.brindlemor.desktop.desktop\""), std::string::npos) << first;
  // The signal carries the full 150; the cap at 99+ belongs to the window title.
  EXPECT_NE(first.find("int64 150"), std::string::npos) << first;
  EXPECT_NE(first.find("boolean true"), std::string::npos) << first;
  EXPECT_EQ(first.find("boolean false"), std::string::npos) << first;

  std::size_t before = count_of(first, "member=Update");
  // A count of zero is still sent, as the number 0 with visibility false, because the dock would
  // otherwise keep showing the old number.
  ASSERT_TRUE(send_launcher_count(bus.address(), "com.brindlemor.desktop", 0));
  until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (count_of(bus.heard(), "member=Update") == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Only the text after the snapshot is searched, so the earlier 150 and true cannot be mistaken
  // for the answer to the zero.
  std::string last = bus.heard().substr(first.size());
  EXPECT_NE(last.find("int64 0"), std::string::npos) << last;
  EXPECT_NE(last.find("boolean false"), std::string::npos) << last;

  EXPECT_FALSE(send_launcher_count("unix:path=/nonexistent/bus", "com.brindlemor.desktop", 3))
      << "a bus that is not there is not a success";
}

// Without a window loop the count cannot be shown: the cache is taken back, so the next
// window shows it.
TEST(AppBadge, CountWithoutAWindowIsTakenBack) {
  testing::LogSince log;
  // The count is remembered first and reverted once no window is found, so both log lines appear.
  // The first reads "set to 4" because the cache was empty; over a cached 8 it would show a change
  // from 8.
  set_app_badge_count(4);
  EXPECT_TRUE(log.has("app icon badge set to 4"));
  EXPECT_TRUE(log.has("app icon badge skipped: no main window; cache reverted"));
  EXPECT_TRUE(badge_needs_resend());
  // The revert does not lose the number: it is still wanted, and the next window can ask for it.
  EXPECT_EQ(wanted_badge_count(), 4u);
}

}  // namespace
}  // namespace bm::app
