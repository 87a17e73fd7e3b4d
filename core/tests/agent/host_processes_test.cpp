#include "agent/host_processes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "reliability/process.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/unique_fd.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A bound Unix socket at the path, as a host leaves it.
system::UniqueFd bind_socket(const fs::path& path) {
  // The socket is bound but never listened on, so a connection to it would be refused. Tests that
  // still expect a yes therefore show that the answer does not depend on connecting.
  system::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts out zeroed and at most its size less one is copied, so the path stays
  // zero-terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return fd;
}

// A process whose command line is `<arg0> <words...>`: sh runs the script named by the
// first word from `folder`, so the words stay as they are in /proc.
class StandIn {
 public:
  // The first word is both the script's file name and a word of the command line. It is relative,
  // so the child has to start in the folder where the script was just written.
  StandIn(const fs::path& folder, std::string arg0, std::vector<std::string> words) {
    testing::write_file(folder / words.front(), "sleep 60\n");
    reliability::ChildCommand command;
    command.program = "/bin/sh";
    command.arg0 = std::move(arg0);
    command.args = std::move(words);
    command.cwd = folder;
    auto started = reliability::start_child(command);
    EXPECT_TRUE(started) << started.error();
    if (started) m_pid = started->pid;
  }
  ~StandIn() {
    // This guard matters because the pid is negated below. From the initial -1 the signal would go
    // to process 1, and from 0 to the test's own group. A real pid reaches the whole group, so the
    // shell's sleep ends with it.
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  pid_t pid() const { return m_pid; }

 private:
  // Stays at -1 when the child could not be started.
  pid_t m_pid = -1;
};

// The members build on each other in the order they are declared. Only the session folder is
// created; a test that needs the socket binds it itself.
class HostProcesses : public ::testing::Test {
 protected:
  testing::TempDir dir{"bm-hostp"};
  fs::path session = dir / "s1";
  fs::path socket = session / "sock";
  void SetUp() override { fs::create_directories(session); }
};

TEST_F(HostProcesses, TheRecordedPidDecidesUnlessTheHostLeftAnExitMarker) {
  // This process does not look like a host at all. A yes for its pid shows that a recorded pid is
  // believed without a look at the command line.
  StandIn living(dir.path(), "sleeper", {"script"});
  struct Case {
    const char* what;
    std::string pid_text;
    bool exit_marker;
    bool alive;
  } cases[] = {
      {"a living pid with blanks and a line break", fmt::format("  {}\n", living.pid()), false, true},
      {"an exit marker", std::to_string(living.pid()), true, false},
      {"another user's process", "1", false, true},
      {"zero", "0", false, false},
      {"a negative number", "-4", false, false},
      {"a pid that ended", "999999999", false, false},
  };
  // A host for the socket runs: a number of 0 or less still answers no without a search.
  auto bound = bind_socket(socket);
  // This host would be found by a search. The row with the ended pid still expects no, so a
  // recorded pid that is dead is not replaced by a searched one.
  StandIn host(dir.path(), "brindlemor-zor", {"host", socket.string()});
  for (const auto& c : cases) {
    testing::write_file(session / "host.pid", c.pid_text);
    // The marker of an earlier row must not decide this one.
    fs::remove(session / "exit");
    if (c.exit_marker) testing::write_file(session / "exit", "0");
    EXPECT_EQ(live_host_at(socket), c.alive) << c.what;
    EXPECT_EQ(host_pid_alive(socket), c.alive) << c.what;
    EXPECT_EQ(testing::read_text(session / "host.pid"), c.pid_text) << c.what << ": left as it was";
  }
}

TEST_F(HostProcesses, AnUnrecordedHostIsFoundByItsCommandLineAndAdopted) {
  auto bound = bind_socket(socket);
  // The first process serves another session's socket, so matching the program name alone could
  // adopt the wrong host. The capitals, the folder and the ".EXE" show that none of them keeps a
  // name from being recognised.
  StandIn other(dir.path(), "/opt/Tools/BRINDLEMOR-ZOR.EXE", {"host", (dir / "s2" / "sock").string()});
  StandIn host(dir.path(), "/opt/Tools/BRINDLEMOR-ZOR.EXE", {"host", socket.string()});
  testing::LogSince log;
  EXPECT_TRUE(live_host_at(socket));
  // Adoption writes the found pid down, which spares later calls the search.
  EXPECT_EQ(testing::read_text(session / "host.pid"), std::to_string(host.pid()));
  EXPECT_TRUE(log.has(fmt::format("host: s1: adopted live host pid {} for socket without host.pid", host.pid())))
      << log.text();
  // From now on the quick path answers.
  EXPECT_TRUE(host_pid_alive(socket));
}

TEST_F(HostProcesses, WithoutARecordedPidOnlyASocketServedByAHostCounts) {
  // zor with only the words zor and host serves no socket.
  auto bound = bind_socket(socket);
  StandIn short_line(dir.path(), "zor", {"host"});
  EXPECT_FALSE(live_host_at(socket));
  EXPECT_FALSE(fs::exists(session / "host.pid"));
  EXPECT_TRUE(host_pid_alive(socket)) << "an existing socket is enough without the search";

  // A regular file where the socket should be.
  fs::path plain = dir / "s3" / "sock";
  testing::write_file(plain, "");
  // The command line names this path exactly, so only the kind of file can make the answer no: a
  // regular file is not a socket.
  StandIn host(dir.path(), "zor", {"host", plain.string()});
  EXPECT_FALSE(live_host_at(plain));
  EXPECT_FALSE(host_pid_alive(plain));
  EXPECT_FALSE(live_host_at(dir / "s4" / "sock"));
  EXPECT_FALSE(live_host_at("sock")) << "a path without a folder";
}

TEST(HostCommandLines, NameTheSocketTheyServe) {
  using Words = std::vector<std::string>;
  // Which word holds the socket depends on the program's name. The zor names need "host" first and
  // the socket after it, while brindlemor-host takes the socket as its first argument. Plain
  // brindlemor is not accepted, even with the same words.
  struct Case {
    Words words;
    std::optional<std::string> socket;
  } cases[] = {
      {{"/usr/bin/brindlemor-zor", "host", "/s/sock", "/w", "80", "24", "--", "claude"}, "/s/sock"},
      {{"C:\\Tools\\Brindlemor-Zor.exe", "host", "/s/sock"}, "/s/sock"},
      {{"zor", "host", "/s/sock"}, "/s/sock"},
      {{"zor", "host"}, std::nullopt},
      {{"zor", "mcp", "/s/sock"}, std::nullopt},
      {{"/opt/brindlemor-host", "/s/sock"}, "/s/sock"},
      {{"brindlemor-host"}, std::nullopt},
      {{"brindlemor", "host", "/s/sock"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_socket_in_command_line(c.words), c.socket) << fmt::format("{}", c.words.size());
}

TEST_F(HostProcesses, LastOutputTimeIsTheNumberInTheOutputFile) {
  EXPECT_EQ(last_output_time(session), std::nullopt);
  testing::write_file(session / "output", " 1700000000.25\n");
  // Blanks and the line break around the number are accepted. The exact comparison works because
  // .25 has an exact binary form.
  EXPECT_EQ(last_output_time(session), 1700000000.25);
  testing::write_file(session / "output", "soon");
  EXPECT_EQ(last_output_time(session), std::nullopt);
}

class RealHost : public HostProcesses {
 protected:
  fs::path companion = testing::built_program("brindlemor-zor");
  // Ends a host that a test left running. This runs before the fixture's members are destroyed, so
  // the folder and its pid file can still be read.
  void TearDown() override {
    auto text = testing::read_text(session / "host.pid");
    if (!text.empty()) ::kill(std::stoi(text), SIGTERM);
  }
};

TEST_F(RealHost, StartsServesIsAdoptedWithoutItsPidFileAndDiesWithItsProcess) {
  // The variable is really set in the test's environment, so it can be missing from the program
  // only because the empty value removed it.
  testing::ScopedEnv gone("BM_GONE_FROM_HOST", "set");
  fs::path env_file = dir / "env.txt";
  testing::LogSince log;
  auto started = start_session_host(companion, socket, dir.path(), 80, 24,
                                    {"/bin/sh", "-c", "env > " + env_file.string() + "; sleep 60"},
                                    {{"BM_GONE_FROM_HOST", ""}, {"BM_KEPT", "1"}});
  ASSERT_TRUE(started) << started.error();
  // The three arguments are the session's whole command: the shell, -c and the script.
  EXPECT_TRUE(log.has(
      fmt::format("host: s1: starting {} with 3 argument(s) in {} at 80x24", companion.string(), dir.path().string())))
      << log.text();
  EXPECT_TRUE(log.has("host: s1: serving on " + socket.string()));
  ASSERT_TRUE(live_host_at(socket));
  std::string recorded = testing::read_text(session / "host.pid");
  ASSERT_FALSE(recorded.empty());

  // The shell writes its environment in its own time, after the start has returned. This waits up
  // to 500 times 10 ms, so about 5 seconds.
  for (int i = 0; i < 500 && testing::read_text(env_file).find("BM_KEPT") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  std::string env = testing::read_text(env_file);
  EXPECT_NE(env.find("BM_KEPT=1"), std::string::npos) << env;
  EXPECT_NE(env.find("PYTHONIOENCODING=utf-8"), std::string::npos) << env;
  EXPECT_NE(env.find("AGY_CLI_DISABLE_AUTO_UPDATE=true"), std::string::npos) << env;
  EXPECT_EQ(env.find("BM_GONE_FROM_HOST"), std::string::npos) << "an empty value removes the variable";

  // A restart of the desktop program that lost the pid file finds the host again.
  fs::remove(session / "host.pid");
  EXPECT_TRUE(live_host_at(socket));
  // Compared as numbers, so blanks or a line break around the pid make no difference.
  EXPECT_EQ(std::stoi(testing::read_text(session / "host.pid")), std::stoi(recorded));

  pid_t pid = std::stoi(recorded);
  // SIGKILL leaves the host no chance to remove its files. The pid file stays behind and names a
  // process that is gone, which is the case checked next.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // A killed process still answers signal 0 until it has been reaped, so the check has to wait for
  // that.
  for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(live_host_at(socket)) << "its pid no longer runs";
}

TEST_F(RealHost, ASocketPathOf103BytesStartsAndOneOf104IsRefused) {
  // The folder name fills whatever the temporary path leaves free. With a temporary path of 20
  // bytes, room is 103 - 20 - 1 - 5 = 77, and 20 + 1 + 77 + 5 gives 103 again. One more letter
  // makes 104.
  std::size_t room = 103 - dir.path().string().size() - std::string("/").size() - std::string("/sock").size();
  fs::path fits = dir / std::string(room, 'h') / "sock";
  fs::path over = dir / std::string(room + 1, 'h') / "sock";
  ASSERT_EQ(fits.string().size(), 103u);
  fs::create_directories(fits.parent_path());
  fs::create_directories(over.parent_path());

  auto started = start_session_host(companion, fits, dir.path(), 80, 24, {"/bin/sh", "-c", "sleep 60"}, {});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(live_host_at(fits));
  ::kill(std::stoi(testing::read_text(fits.parent_path() / "host.pid")), SIGTERM);

  testing::LogSince log;
  auto refused = start_session_host(companion, over, dir.path(), 80, 24, {"/bin/sh", "-c", "sleep 60"}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The session folder's path is too long: " + over.string());
  EXPECT_TRUE(log.has(fmt::format(": not started: socket path of 104 bytes is over 103")));
  // The refusal comes before anything is put at the socket's path.
  EXPECT_FALSE(fs::exists(over));
}

TEST_F(RealHost, AHostThatDoesNotServeOrDoesNotRunSaysWhy) {
  testing::LogSince log;
  auto missing = start_session_host(dir / "no-such-companion", socket, dir.path(), 80, 24, {"true"}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The session could not be started: No such file or directory");
  EXPECT_TRUE(log.has("did not run: No such file or directory"));

  // A program that writes its complaint and exits before serving.
  fs::path quitter = dir / "quitter";
  testing::write_file(quitter, "#!/bin/sh\necho 'cannot serve here' >&2\nexit 3\n");
  fs::permissions(quitter, fs::perms::owner_all);
  // The host's error output becomes part of the message for the user, while its exit code goes
  // only to the log.
  auto failed = start_session_host(quitter, socket, dir.path(), 80, 24, {"true"}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The session could not be started. cannot serve here");
  EXPECT_TRUE(log.has("host: s1: host exited with 3 before serving: cannot serve here")) << log.text();
}

}  // namespace
}  // namespace bm::agent
