// The host as a process: its start, the state files it leaves, the program's end
// and the ways the host itself ends.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/host.h"
#include "agent/host_socket.h"
#include "host_test_util.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The id is the last part of the folder. A bare "sock" has no folder of its own, so the current
// one stands in, while a socket directly under the root gives an empty id.
TEST(HostSessionFolder, IsTheSocketsFolderAndItsNameTheSessionId) {
  std::error_code error;
  std::string here = fs::current_path(error).string();
  struct {
    std::string socket;
    std::string folder;
    std::string id;
  } cases[] = {
      {"/data/sessions/s-17/sock", "/data/sessions/s-17", "s-17"},
      {"sessions/s-18/sock", "sessions/s-18", "s-18"},
      {"sock", here, fs::path(here).filename().string()},
      {"/sock", "/", ""},
      {"/", ".", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_session_folder(c.socket), c.folder) << c.socket;
    EXPECT_EQ(host_session_id(c.socket), c.id) << c.socket;
  }
}

TEST(HostStart, ServesAtOnceAndLeavesItsPidAndSize) {
  bm::testing::TempDir dir("bm-host");
  // An exit file from an earlier run is planted here. It has to be gone after the start, or a
  // reader would take the new program for one that has already ended.
  std::ofstream(dir / "exit") << "9";
  std::ostringstream err;
  std::string socket = (dir / "sock").string();
  ASSERT_EQ(start_host(HostArgs{socket, "/", 80, 24, {fake_agent(), "wait"}}, err), 0) << err.str();

  // There is no retry here: the socket must already accept connections when start_host returns.
  auto stale = connect_unix(socket);
  EXPECT_TRUE(stale.has_value()) << "no connection at once";
  // The pid file is read without waiting too, so it has to be complete before start_host returns.
  // The size file comes later and needs the loop below.
  std::ifstream pid_file(dir / "host.pid");
  pid_t daemon = 0;
  pid_file >> daemon;
  EXPECT_GT(daemon, 0);
  EXPECT_TRUE(process_alive(daemon));
  EXPECT_FALSE(fs::exists(dir / "exit"));
  // The daemon writes the size as it starts.
  for (int i = 0; i < 500 && !fs::exists(dir / "size"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream size_file(dir / "size");
  std::string size((std::istreambuf_iterator<char>(size_file)), {});
  EXPECT_EQ(size, "80 24");

  ::kill(daemon, SIGTERM);
  EXPECT_TRUE(wait_process_gone(daemon));
  ::waitpid(daemon, nullptr, 0);
}

TEST(HostStart, RefusesASocketAnotherHostServesAndReplacesALeftoverOne) {
  HostSession first({"/bin/sh"});
  ASSERT_EQ(first.start_status(), 0);
  std::ostringstream err;
  EXPECT_EQ(start_host(HostArgs{first.socket(), "/", 80, 24, {"/bin/sh"}}, err), 1);
  EXPECT_EQ(err.str(), "a host already serves " + first.socket() + "\n");
  // A peek that still works shows that the refused start neither removed nor replaced the socket
  // file of the first host.
  EXPECT_TRUE(peek(first.socket(), 5).has_value()) << "the serving host was touched";

  // A socket file nobody listens on is an earlier host's leftover.
  bm::testing::TempDir dir("bm-host");
  std::string socket = (dir / "sock").string();
  { auto dead = listen_unix(socket); }
  // Closing a listening Unix socket does not remove its file. The path therefore exists while a
  // connection to it fails, and that difference tells a leftover from a host that serves.
  ASSERT_TRUE(fs::exists(socket));
  EXPECT_FALSE(connect_unix(socket).has_value());
  std::ostringstream again;
  ASSERT_EQ(start_host(HostArgs{socket, "/", 80, 24, {"/bin/sh"}}, again), 0) << again.str();
  EXPECT_TRUE(peek(socket, 5).has_value());
  pid_t daemon = 0;
  std::ifstream(dir / "host.pid") >> daemon;
  ::kill(daemon, SIGTERM);
  EXPECT_TRUE(wait_process_gone(daemon));
  ::waitpid(daemon, nullptr, 0);
}

TEST(HostStart, RefusesWhatCannotBeServed) {
  bm::testing::TempDir dir("bm-host");
  // A Unix socket address on Linux has room for 108 bytes of path, so a file name of 120 is too
  // long whatever the temporary folder is called.
  std::string long_socket = (dir / std::string(120, 'x')).string();
  // The second row builds its argument with an explicit length of 3, because a plain literal would
  // stop at the zero byte and the program would just get "a".
  struct {
    HostArgs args;
    std::string said;
  } cases[] = {
      {{long_socket, "/", 80, 24, {"/bin/sh"}},
       "could not listen on " + long_socket + ": path must be shorter than SUN_LEN\n"},
      {{(dir / "a").string(), "/", 80, 24, {"/bin/sh", std::string("a\0b", 3)}}, "an argument holds a zero byte\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(start_host(c.args, err), 1) << c.said;
    EXPECT_EQ(err.str(), c.said);
    // No pid file means that the start was refused before a host had recorded itself.
    EXPECT_FALSE(fs::exists(dir / "host.pid"));
  }
}

// Two limits apply at different places. The terminal is raised to at least 2 by 2, which the
// program and the size file both see. The screen model is cut to 1000 columns, so a program that
// sees 5000x30 is replayed at 1000x30.
TEST(HostStart, ClampsTheTerminalToTwoAndTheScreenModelToAThousand) {
  struct {
    uint16_t cols, rows;
    std::string program_sees;
    std::string size_file;
    std::string screen;
  } cases[] = {
      {0, 1, "size: 2x2", "2 2", "2x2"},
      {5000, 30, "size: 5000x30", "5000 30", "1000x30"},
  };
  for (const auto& c : cases) {
    HostSession host({fake_agent(), "size", "wait"}, c.cols, c.rows);
    ASSERT_EQ(host.start_status(), 0);
    ASSERT_TRUE(host.wait_file("size"));
    EXPECT_EQ(host.file("size"), c.size_file);
    EXPECT_TRUE(host.wait_log("program ")) << c.screen;
    Viewer viewer(host.socket());
    ASSERT_TRUE(viewer.wait_replay());
    EXPECT_TRUE(host.wait_log("bytes replayed at " + c.screen)) << c.screen;
    // On a screen two columns wide the program's line is broken up, so searching for it as one
    // piece would fail. The size file and the log cover that row instead.
    if (c.cols > 2) {
      EXPECT_TRUE(wait_peek(host.socket(), c.program_sees).has_value()) << c.program_sees;
    }
  }
}

TEST(HostProgram, RunsInItsFolderWithTheHostsEnvironmentAndTerm) {
  // Both variables must be set before the host starts, since it takes its environment at that
  // moment. TERM is set to "dumb" to show that the host replaces it, while the marker has to come
  // through unchanged.
  bm::testing::ScopedEnv term("TERM", "dumb");
  bm::testing::ScopedEnv marker("BM_HOST_MARKER", "kept");
  bm::testing::TempDir work("bm-work");
  HostSession host({fake_agent(), "cwd", "env TERM", "env BM_HOST_MARKER", "wait"}, 80, 24, work.path().string());
  // The marker is the last thing the program prints before it waits, so once it shows, the folder
  // and TERM are on the screen as well.
  auto seen = wait_peek(host.socket(), "BM_HOST_MARKER=kept");
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->text.find("cwd: " + work.path().string()), std::string::npos) << seen->text;
  EXPECT_NE(seen->text.find("TERM=xterm-256color"), std::string::npos) << seen->text;
  EXPECT_TRUE(host.log_has("started in " + work.path().string() + " at 80x24"));
}

TEST(HostProgram, StartsInTheHostsFolderWhenItsOwnCannotBeEntered) {
  HostSession host({fake_agent(), "cwd", "wait"}, 80, 24, "/no/such/folder/here");
  std::error_code error;
  // The host was started from this test, so its folder is the test's current one. The program
  // still runs, though the folder it was given does not exist.
  EXPECT_TRUE(wait_peek(host.socket(), "cwd: " + fs::current_path(error).string()));
}

// A program ended by a signal reports 128 plus the signal number, so signal 9 gives 137. One that
// cannot be started reports 127, as shells do, and the reason is written to the screen where a
// viewer can read it.
TEST(HostProgram, EndsWithItsExitCodeWhichAViewerGetsEvenAfterTheEnd) {
  struct {
    std::vector<std::string> command;
    int code;
    std::string shown;
  } cases[] = {
      {{fake_agent(), "line bye", "exit 3"}, 3, "bye"},
      {{fake_agent(), "line going", "kill-self 9"}, 137, "going"},
      {{"bm-no-such-program-here"}, 127, "brindlemor: the program could not be started"},
  };
  for (const auto& c : cases) {
    HostSession host(c.command);
    ASSERT_EQ(host.start_status(), 0);
    ASSERT_TRUE(host.wait_file("exit")) << c.shown;
    EXPECT_EQ(host.file("exit"), std::to_string(c.code));
    EXPECT_TRUE(host.log_has(fmt::format("program ended with exit code {}, screen 80x24", c.code)));

    // Peeks are still answered after the end.
    auto seen = peek(host.socket(), 10);
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->text.find(c.shown), std::string::npos) << seen->text;

    // This viewer attaches after the exit file was written. It must still get the last screen as a
    // replay and then the exit code.
    Viewer late(host.socket());
    ASSERT_TRUE(late.wait_exit()) << c.shown;
    EXPECT_EQ(*late.exit_code, c.code);
    EXPECT_NE(late.replay.find(c.shown), std::string::npos);
    late.close();
    // Once a viewer has received the code, the host has nothing left to wait for. It goes and
    // takes its socket and pid file with it.
    EXPECT_TRUE(host.wait_gone()) << c.shown;
    EXPECT_TRUE(host.log_has("host ends: a viewer got the exit code"));
    EXPECT_FALSE(fs::exists(host.socket()));
    EXPECT_FALSE(host.file("host.pid"));
  }
}

TEST(HostProgram, AnEndedProgramsHostGoesWhenNoViewerComesForTheExitCode) {
  // The short patience has to be in place before the host starts. It is set to 300 seconds right
  // after the start, so the hosts of later tests do not leave early, while the one already running
  // keeps its 300 ms.
  set_exit_code_patience_for_testing(std::chrono::milliseconds(300));
  HostSession host({fake_agent(), "exit 2"});
  set_exit_code_patience_for_testing(std::chrono::seconds(300));
  ASSERT_TRUE(host.wait_file("exit"));
  EXPECT_TRUE(host.wait_gone());
  EXPECT_TRUE(host.log_has("host ends: no viewer came for the exit code"));
  EXPECT_FALSE(fs::exists(host.socket()));
  // The exit file outlives the host, so the code can still be read although no viewer ever fetched
  // it.
  EXPECT_EQ(host.file("exit"), "2");
}

TEST(HostProgram, AViewerAttachedAtTheEndGetsTheLastOutputThenTheExitCode) {
  // The program holds back its last words until it reads "go". That makes sure that the viewer is
  // attached first and gets them as live output, not as part of the replay.
  HostSession host({fake_agent(), "expect go", "print last words", "exit 5"});
  Viewer viewer(host.socket());
  ASSERT_TRUE(viewer.wait_replay());
  viewer.type("go\r");
  ASSERT_TRUE(viewer.wait_exit());
  EXPECT_EQ(*viewer.exit_code, 5);
  EXPECT_NE(viewer.output.find("last words"), std::string::npos);
  viewer.close();
  EXPECT_TRUE(host.wait_gone());
}

// How the desktop program ends a session: it removes the socket.
TEST(HostEnd, RemovingTheSocketEndsTheProgramsGroupAndTheHost) {
  struct {
    const char* name;
    std::vector<std::string> extra;
  } cases[] = {
      {"a program that goes on HUP", {}},
      {"a program that ignores HUP and TERM", {"ignore-signals"}},
  };
  for (const auto& c : cases) {
    bm::testing::TempDir scratch("bm-pid");
    std::string pid_file = (scratch / "pid").string();
    // The program writes its own pid to a file outside the session folder, so the test can check
    // on it after the host has gone.
    std::vector<std::string> command{fake_agent(), "pid-file " + pid_file};
    command.insert(command.end(), c.extra.begin(), c.extra.end());
    command.push_back("line ready");
    command.push_back("wait");
    HostSession host(command);
    // "ready" is printed after the pid file is written and after the signals are ignored, so from
    // here on both are in effect.
    ASSERT_TRUE(wait_peek(host.socket(), "ready")) << c.name;
    pid_t program = 0;
    std::ifstream(pid_file) >> program;
    ASSERT_TRUE(process_alive(program));

    ASSERT_EQ(::unlink(host.socket().c_str()), 0);
    EXPECT_TRUE(host.wait_gone()) << c.name;
    EXPECT_TRUE(host.log_has("socket removed: the program is ended and the host goes")) << c.name;
    // The second program ignores HUP and TERM, so it can be gone only if the host goes on to a
    // signal that cannot be ignored.
    EXPECT_FALSE(process_alive(program)) << c.name;
    EXPECT_FALSE(host.file("host.pid")) << c.name;
  }
}

TEST(HostEnd, ATerminationSignalEndsTheProgramsGroupAndTheHost) {
  bm::testing::TempDir scratch("bm-pid");
  std::string pid_file = (scratch / "pid").string();
  HostSession host({fake_agent(), "pid-file " + pid_file, "line ready", "wait"});
  ASSERT_TRUE(wait_peek(host.socket(), "ready"));
  pid_t program = 0;
  std::ifstream(pid_file) >> program;

  ::kill(host.daemon(), SIGTERM);
  // A signal to the host has the same result as removing its socket: the program ends, the host
  // goes and the socket file is removed.
  EXPECT_TRUE(host.wait_gone());
  EXPECT_TRUE(host.log_has("termination signal received: ending child process group and exiting host"));
  EXPECT_FALSE(process_alive(program));
  EXPECT_FALSE(fs::exists(host.socket()));
}

// The codes tell which signal ended the program. One that reacts to HUP gives 128 + 1 = 129. One
// that ignores both HUP and TERM has to be killed and gives 128 + 9 = 137, and only then does the
// log mention the kill.
TEST(HostEnd, EndAskedSendsHupAndTermAndKillsAProgramThatStays) {
  struct {
    std::vector<std::string> command;
    int code;
    bool killed;
  } cases[] = {
      {{fake_agent(), "line ready", "wait"}, 128 + SIGHUP, false},
      {{fake_agent(), "ignore-signals", "line ready", "wait"}, 128 + SIGKILL, true},
  };
  for (const auto& c : cases) {
    HostSession host(c.command);
    Viewer viewer(host.socket());
    ASSERT_TRUE(viewer.wait_output("ready"));
    // The generation is taken before the end is asked. The later peek passes it back and must
    // report a change, so someone polling with peeks notices the end even when the program prints
    // nothing more.
    auto before = peek(host.socket(), 1);
    ASSERT_TRUE(before);
    viewer.send(FrameKind::End, "");
    ASSERT_TRUE(viewer.wait_exit()) << c.code;
    auto after = peek(host.socket(), 1, before->generation);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->changed) << "the end did not count as a change";
    EXPECT_EQ(*viewer.exit_code, c.code);
    EXPECT_TRUE(host.log_has("end asked"));
    EXPECT_EQ(host.log_has("program still running after the end was asked: killed"), c.killed);
  }
}

TEST(HostState, StampsOutputWithTheWallClock) {
  HostSession host({fake_agent(), "line something", "wait"});
  ASSERT_TRUE(host.wait_file("output"));
  double stamp = std::stod(*host.file("output"));
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The window is wide enough for a slow machine but still catches a wrong unit or clock:
  // milliseconds would be about a thousand times too large, and a count since boot far too small.
  EXPECT_GT(stamp, now - 600);
  EXPECT_LE(stamp, now + 1);
}

}  // namespace
}  // namespace bm::agent
