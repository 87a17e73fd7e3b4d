// The real desktop program under a private display: its window, and crashes with
// SIGSEGV seen reopened by its guard. Its home is a temporary folder whose data folder
// is the default one (BRINDLEMOR_HOME unset), so the rule that keeps the guard off in
// a test home does not apply; a debug build's guard is asked for with
// BRINDLEMOR_NO_CRASH_RELAUNCH=0.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "launch_support.h"
#include "reliability/process.h"
#include "system/app_settings.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

extern char** environ;

namespace bm::app {
namespace {

using testing_support::built_program;
using testing_support::read_text;

struct Watch {
  pid_t guard = 0;
  pid_t owner = 0;
};

// One home, one display, and every program and guard process seen in its log. The
// test process is the subreaper of what the programs leave behind, so a process
// that ended is reaped here and its id really is gone for the next guard.
class RealProgram {
 public:
  RealProgram() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~RealProgram() {
    for (const auto& watch : watches()) {
      for (pid_t pid : {watch.owner, watch.guard})
        if (pid > 0 && ::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
    for (int i = 0; i < 50 && reap(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  const std::filesystem::path& data() const { return m_data; }
  bool has_display() const { return !m_x.display().empty(); }

  pid_t start(std::vector<std::string> args = {}) {
    std::vector<std::string> env;
    auto replaced = [](std::string_view entry) {
      for (std::string_view name : {"BRINDLEMOR_HOME=", "HOME=", "DISPLAY=", "WAYLAND_DISPLAY=",
                                    "BRINDLEMOR_NO_CRASH_RELAUNCH="})
        if (entry.starts_with(name)) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!replaced(*e)) env.emplace_back(*e);
    env.push_back("HOME=" + m_home.path().string());
    env.push_back("DISPLAY=" + m_x.display());
    env.push_back("BRINDLEMOR_NO_CRASH_RELAUNCH=0");
    env.push_back("BRINDLEMOR_NO_BOT_WATCH=1");
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = built_program().string();
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv{program.data()};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  std::string log() const { return read_text(m_data / "logs" / "brindlemor.log"); }

  // Every "crash guard G watching pid P" line, in order.
  std::vector<Watch> watches() const {
    static const std::regex line(R"(crash guard (\d+) watching pid (\d+) from )");
    std::vector<Watch> found;
    std::string text = log();
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
      found.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
    return found;
  }

  // Waits (reaping what ended) until the log holds `text`; false after 90 s.
  bool wait_for_line(const std::string& text) {
    return wait_until([&] { return log().find(text) != std::string::npos; });
  }
  // Waits until the n-th guard line is there and gives it.
  std::optional<Watch> wait_for_watch(std::size_t n) {
    if (!wait_until([&] { return watches().size() >= n; })) return std::nullopt;
    return watches()[n - 1];
  }
  // Waits until the process is gone (reaped here when it was ours to reap).
  bool wait_gone(pid_t pid) {
    return wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
  }

  // What an X client program prints about this display.
  std::string x_client(std::vector<std::string> args) const {
    reliability::ChildCommand command;
    command.program = args.front();
    command.args.assign(args.begin() + 1, args.end());
    command.env_set = {{"DISPLAY", m_x.display()}};
    auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(20), false);
    return outcome ? outcome->stdout_bytes : std::string();
  }
  // Waits until `xwininfo` reports the main window with all of `facts`.
  bool wait_for_window(const std::vector<std::string>& facts) {
    return wait_until([&] {
      std::string info = x_client({"xwininfo", "-name", "Brindlemor"});
      return std::all_of(facts.begin(), facts.end(),
                         [&](const std::string& fact) { return info.find(fact) != std::string::npos; });
    });
  }

  // Whether some process holds `instance.lock` now.
  bool lock_held() const {
    int fd = ::open((m_data / "instance.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }

 private:
  // Reaps every ended child (the programs and guards handed to this subreaper).
  static bool reap() {
    bool any = false;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) any = true;
    return any;
  }
  template <class Done>
  bool wait_until(Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      reap();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  testing::TempDir m_home;
  std::filesystem::path m_data = m_home / ".brindlemor";
  testing::XvfbDisplay m_x;
};

std::string command_line(pid_t pid) {
  std::string text = read_text(fmt::format("/proc/{}/cmdline", pid));
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

TEST(CrashRelaunch, TheRealProgramIsReopenedAfterACrashAtMostThreeTimesInTenMinutes) {
  RealProgram program;
  ASSERT_TRUE(program.has_display());
  pid_t first = program.start();
  auto watch = program.wait_for_watch(1);
  ASSERT_TRUE(watch) << program.log();
  EXPECT_EQ(watch->owner, first);
  EXPECT_EQ(read_text(program.data() / "instance.lock"), std::to_string(first));

  pid_t owner = first;
  for (std::size_t round = 1; round <= 3; ++round) {
    ASSERT_EQ(::kill(owner, SIGSEGV), 0);
    ASSERT_TRUE(program.wait_gone(owner));
    ASSERT_TRUE(program.wait_for_line(fmt::format(
        "relaunched after crash: pid {} ended without a clean exit ({} of 3 in 10 min)", owner, round)))
        << program.log();
    // The reopened program holds the window and has a guard of its own.
    auto next = program.wait_for_watch(round + 1);
    ASSERT_TRUE(next) << program.log();
    EXPECT_NE(next->owner, owner);
    EXPECT_NE(command_line(next->owner).find("--relaunched-after-crash"), std::string::npos)
        << command_line(next->owner);
    EXPECT_FALSE(std::filesystem::exists(program.data() / "clean-exit"));
    owner = next->owner;
  }

  // A fourth crash within the ten minutes stays down.
  ASSERT_EQ(::kill(owner, SIGSEGV), 0);
  ASSERT_TRUE(program.wait_gone(owner));
  ASSERT_TRUE(program.wait_for_line(
      fmt::format("crash guard: pid {} crashed again; not reopening after 3 relaunches in 10 min", owner)))
      << program.log();
  ASSERT_TRUE(program.wait_gone(program.watches().back().guard));
  EXPECT_EQ(program.watches().size(), 4u);
  EXPECT_FALSE(program.lock_held()) << "nothing was reopened";
  std::ifstream relaunches(program.data() / "crash-relaunches");
  std::size_t lines = 0;
  for (std::string line; std::getline(relaunches, line);) ++lines;
  EXPECT_EQ(lines, 3u);
}

TEST(CrashRelaunch, TheRealProgramEndedInOrderIsNotReopened) {
  RealProgram program;
  ASSERT_TRUE(program.has_display());
  pid_t pid = program.start();
  auto watch = program.wait_for_watch(1);
  ASSERT_TRUE(watch) << program.log();
  ASSERT_TRUE(program.wait_for_line("main window created"));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(program.wait_gone(pid));
  // The guard decides once and ends; it took the marker away and reopened nothing.
  ASSERT_TRUE(program.wait_gone(watch->guard));
  EXPECT_FALSE(std::filesystem::exists(program.data() / "clean-exit"));
  EXPECT_FALSE(std::filesystem::exists(program.data() / "crash-relaunches"));
  EXPECT_EQ(program.log().find("relaunched"), std::string::npos) << program.log();
  EXPECT_EQ(program.watches().size(), 1u);
  EXPECT_FALSE(program.lock_held());
}

}  // namespace
}  // namespace bm::app

namespace bm::app {
namespace {

TEST(MainWindow, ANormalStartShowsTheWindowSizedToTheScreenAndNoSmallerThanItsLeast) {
  RealProgram program;
  ASSERT_TRUE(program.has_display());
  pid_t pid = program.start();
  ASSERT_TRUE(program.wait_for_line("main window created (accept_first_mouse=true)")) << program.log();
  // The private screen is 640 x 480: the window takes its least size, 720 x 480.
  EXPECT_TRUE(program.wait_for_window({"Map State: IsViewable", "Width: 720", "Height: 480"}))
      << program.x_client({"xwininfo", "-name", "Brindlemor"});
  std::string hints = program.x_client({"xprop", "-name", "Brindlemor", "WM_NORMAL_HINTS", "WM_NAME"});
  EXPECT_NE(hints.find("program specified minimum size: 720 by 480"), std::string::npos) << hints;
  EXPECT_NE(hints.find("WM_NAME(STRING) = \"Brindlemor\""), std::string::npos) << hints;
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(program.wait_gone(pid));
}

TEST(MainWindow, TakesTheSavedThemeAtStartAndAgainWhenTheSettingChanges) {
  RealProgram program;
  ASSERT_TRUE(program.has_display());
  system::SettingsFile settings;
  settings.appearance = "dark";
  ASSERT_TRUE(system::save_settings(program.data(), settings));
  pid_t pid = program.start();
  ASSERT_TRUE(program.wait_for_line("applied saved window theme dark")) << program.log();
  ASSERT_TRUE(program.wait_for_line("hub watcher started on")) << program.log();
  settings.appearance = "light";
  ASSERT_TRUE(system::save_settings(program.data(), settings));
  EXPECT_TRUE(program.wait_for_line("applied saved window theme light")) << program.log();
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(program.wait_gone(pid));
}

TEST(MainWindow, AMeasuringRunKeepsTheWindowHidden) {
  RealProgram program;
  ASSERT_TRUE(program.has_display());
  pid_t pid = program.start({"--measure"});
  ASSERT_TRUE(program.wait_for_line("measuring: the window stays hidden and the app takes no Dock icon"))
      << program.log();
  ASSERT_TRUE(program.wait_for_line("main window created"));
  std::string info = program.x_client({"xwininfo", "-name", "Brindlemor"});
  EXPECT_EQ(info.find("IsViewable"), std::string::npos) << info;
  EXPECT_EQ(program.log().find("crash guard"), std::string::npos) << "a measuring run takes no lock and no guard";
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(program.wait_gone(pid));
}

}  // namespace
}  // namespace bm::app
