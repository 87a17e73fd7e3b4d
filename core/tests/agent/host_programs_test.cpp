// Real programs in the host: full-screen ones, wide and combining characters,
// history that scrolls away, the colour probe at start-up, and the companion's
// own host command.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/host_socket.h"
#include "host_test_util.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Returns the first match in PATH order. An unset PATH gives an empty stream, so the loop does not
// run and the caller skips its test. An empty entry leaves the bare name, which is looked up in
// the current folder.
std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

TEST(HostedPrograms, LessShowsWideAndCombiningTextToEveryViewer) {
  auto less = on_path("less");
  if (!less) GTEST_SKIP() << "less is not installed";
  bm::testing::TempDir dir("bm-less");
  // The Korean letters take two columns each. The bytes cc 81 are a combining accent that follows
  // a plain e, and the checks below look for the same two parts, so the text must not be merged
  // into a single é.
  std::ofstream(dir / "text.txt") << "plain line\n한국어 넓은 글자\ncafe\xcc\x81 combined\nlast line\n";
  HostSession host({*less, (dir / "text.txt").string()}, 60, 10);
  // The four lines fit on the ten rows, so once the last one shows, the whole file has been drawn.
  auto seen = wait_peek(host.socket(), "last line", 10);
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->text.find("한국어 넓은 글자"), std::string::npos) << seen->text;
  EXPECT_NE(seen->text.find("cafe\xcc\x81 combined"), std::string::npos) << seen->text;

  Viewer viewer(host.socket());
  ASSERT_TRUE(viewer.wait_replay());
  EXPECT_NE(viewer.replay.find("한국어"), std::string::npos);
  EXPECT_NE(viewer.replay.find("e\xcc\x81"), std::string::npos);
  viewer.type("q");
  ASSERT_TRUE(viewer.wait_exit());
  EXPECT_EQ(*viewer.exit_code, 0);
}

TEST(HostedPrograms, VimEditsAFileAcrossADetachAndAReattach) {
  auto vim = on_path("vim");
  if (!vim) GTEST_SKIP() << "vim is not installed";
  bm::testing::TempDir dir("bm-vim");
  std::string file = (dir / "notes.txt").string();
  // These options keep vim from reading the user's settings and history and from making a swap
  // file, so the result does not depend on the machine.
  HostSession host({*vim, "-u", "NONE", "-i", "NONE", "-N", "-n", file}, 80, 24);
  {
    // The inner block ends this viewer's life, which is the detach. Vim keeps running in the host.
    Viewer first(host.socket());
    ASSERT_TRUE(first.wait_replay());
    ASSERT_TRUE(wait_peek(host.socket(), "notes.txt", 24));
    // The first i switches vim to insert mode, and only the rest is text.
    first.type("ihello 世界 wide");
    ASSERT_TRUE(first.wait_output("wide"));
  }
  Viewer second(host.socket());
  ASSERT_TRUE(second.wait_replay());
  // The text was typed before this viewer existed, so it has to come from the screen the host
  // kept.
  EXPECT_NE(second.replay.find("hello 世界 wide"), std::string::npos) << "the vim screen was not replayed";
  auto seen = peek(host.socket(), 24);
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->text.find("hello 世界 wide"), std::string::npos) << seen->text;
  second.type("\x1b:wq\r");
  ASSERT_TRUE(second.wait_exit());
  EXPECT_EQ(*second.exit_code, 0);
  std::ifstream saved(file);
  std::string content((std::istreambuf_iterator<char>(saved)), {});
  // Vim ends the last line of the file with a line break, though none was typed.
  EXPECT_EQ(content, "hello 世界 wide\n");
}

TEST(HostedPrograms, HistoryKeepsTheLastTwoThousandLines) {
  HostSession host({"/bin/sh", "-c", "seq 1 3000; echo done; exec sleep 600"}, 80, 24);
  auto seen = wait_peek(host.socket(), "done", 65535);
  ASSERT_TRUE(seen);
  std::vector<std::string> lines;
  std::stringstream text(seen->text);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "done");
  // The limit is 2000 lines of history plus the 24 rows on the screen. The program prints 3001
  // lines, so at least 977 of the oldest must be gone.
  EXPECT_LE(lines.size(), 2000u + 24u);
  EXPECT_GE(lines.size(), 2000u);
  int oldest = std::stoi(lines.front());
  EXPECT_GT(oldest, 1);
  EXPECT_EQ(lines[lines.size() - 2], "3000");

  Viewer viewer(host.socket());
  ASSERT_TRUE(viewer.wait_replay());
  // A number counts only as a whole line. Without the line break in front, a search for 978 would
  // also hit 1978, and the check below that an older line is gone would fail for no reason. The
  // first line of the replay has no break before it, hence starts_with.
  auto replays_line = [&](int n) {
    std::string line = std::to_string(n) + "\r\n";
    return viewer.replay.starts_with(line) || viewer.replay.find("\n" + line) != std::string::npos;
  };
  EXPECT_TRUE(replays_line(oldest));
  EXPECT_TRUE(replays_line(3000));
  // The replay must begin at the same line as the peek, so viewers and peeks share one limit.
  EXPECT_FALSE(replays_line(oldest - 1));
}

TEST(HostedPrograms, TheColourProbeIsAnsweredBeforeAnyViewerAttaches) {
  // In COLORFGBG the last number is the background: 15 is white and 0 is black. The host has to
  // give the light answer for the first and the dark one for the second.
  struct {
    const char* colorfgbg;
    const char* answer;
  } cases[] = {
      {"0;15", "keys: 1b 5d 31 31 3b 72 67 62 3a 66 66 66 66 2f 66 66 66 66 2f 66 66 66 66 07"},
      {"15;0", "keys: 1b 5d 31 31 3b 72 67 62 3a 31 35 31 35 2f 31 36 31 36 2f 31 39 31 39 07"},
  };
  for (const auto& c : cases) {
    bm::testing::ScopedEnv palette("COLORFGBG", c.colorfgbg);
    // The full answer is 24 bytes: 9 for the escape, the number and "rgb:", 14 for the three
    // colour parts with their slashes, and 1 for the BEL. The program reads exactly that many and
    // prints them in hex, so a shorter answer would leave it waiting.
    HostSession host({fake_agent(), "raw", "print \\e]11;?\\a", "keys 24", "wait"}, 120, 10);
    auto seen = wait_peek(host.socket(), "keys:", 10);
    ASSERT_TRUE(seen) << c.colorfgbg;
    EXPECT_NE(seen->text.find(c.answer), std::string::npos) << seen->text;
    EXPECT_TRUE(host.log_has("answered startup color probe before viewer attach"));
  }
}

TEST(HostedPrograms, AViewersTerminalAnswersTheProbeItself) {
  // The program sends its query only after it has read "go", by which time the viewer is attached.
  HostSession host({fake_agent(), "raw", "expect go", "print \\e]11;?\\a", "keys 3", "wait"}, 120, 10);
  Viewer viewer(host.socket());
  ASSERT_TRUE(viewer.wait_replay());
  viewer.type("go");
  // The query itself must reach the viewer unchanged, as its terminal is the one to answer.
  ASSERT_TRUE(viewer.wait_output("\x1b]11;?\a"));
  viewer.type("abc");  // what the viewer's own terminal would send instead
  // The program reads just three bytes. Had the host answered as well, they would most likely be
  // 1b 5d 31, the start of a colour reply, and not the typed abc.
  ASSERT_TRUE(viewer.wait_output("keys: 61 62 63"));
  EXPECT_FALSE(host.log_has("answered startup color probe"));
}

// What later session work leans on: the stand-in reaches the companion's MCP server
// through its configuration and writes into its configuration folder.
TEST(HostedPrograms, TheAgentStandInStartsItsMcpServerAndWritesItsConfigFolder) {
  bm::testing::TempDir dir("bm-agent");
  bm::testing::ScopedEnv config("BM_FAKE_AGENT_CONFIG_DIR", (dir / "config").c_str());
  std::ofstream(dir / "mcp.json") << R"({"mcpServers":{"brindlemor":{"command":")" << zor_program()
                                  << R"(","args":["mcp"]}}})";
  // With 400 columns the server's reply stays on one row, so the search below does not meet a line
  // break. "finished" is printed last, after the server has replied and the file is written.
  HostSession host({fake_agent(), "mcp " + (dir / "mcp.json").string() + " brindlemor",
                    "write-file state/seen.json {\"ok\":true}\n", "line finished", "wait"},
                   400, 10);
  auto seen = wait_peek(host.socket(), "finished", 10);
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->text.find(R"(mcp brindlemor: {"id":1,"jsonrpc":"2.0","result":{)"), std::string::npos) << seen->text;
  std::ifstream written(dir / "config" / "state" / "seen.json");
  std::string content((std::istreambuf_iterator<char>(written)), {});
  EXPECT_EQ(content, "{\"ok\":true}\n");
}

// The companion's host command as the desktop program runs it.
TEST(HostCommand, StartsADaemonThatOutlivesTheCommandAndPassesLaterDashesOn) {
  bm::testing::TempDir dir("bm-zor");
  std::string socket = (dir / "sock").string();
  reliability::ChildCommand command;
  command.program = zor_program();
  // The first "--" ends the host's own arguments and the second belongs to the program. The shell
  // takes "sh" as its $0, so "$@" prints "-- tail". The size "+90" is accepted and stored as 90.
  command.args = {"host",    socket, dir.path().string(),           "+90", "20", "--",
                  "/bin/sh", "-c",   "echo \"$@\"; exec sleep 600", "sh",  "--", "tail"};
  // The command must come back by itself within 20 seconds, although the program it started sleeps
  // for 600.
  auto run = reliability::wait_with_timeout(command, std::chrono::seconds(20), false);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->code, 0) << run->stderr_bytes;
  auto seen = wait_peek(socket, "-- tail");
  ASSERT_TRUE(seen);
  std::ifstream size(dir / "size");
  std::string text((std::istreambuf_iterator<char>(size)), {});
  EXPECT_EQ(text, "90 20");

  pid_t daemon = 0;
  std::ifstream(dir / "host.pid") >> daemon;
  ASSERT_GT(daemon, 0);
  EXPECT_TRUE(process_alive(daemon));
  // The daemon is not stopped by a signal here: it notices that its socket is gone and then
  // removes its pid file.
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  EXPECT_TRUE(wait_process_gone(daemon));
  EXPECT_FALSE(fs::exists(dir / "host.pid"));
}

// A relative PATH entry names the session's folder once the program runs there; a
// project's own "sh" in that folder must not stand in for the real one.
TEST(HostCommand, AProgramPlantedInTheWorkingFolderDoesNotRunThroughARelativePathEntry) {
  bm::testing::TempDir dir("bm-zor");
  bm::testing::TempDir project("bm-project");
  std::string mark = (project / "planted-ran").string();
  // The planted script leaves two traces, a file and a word on the screen, so it is noticed even
  // if its output never reaches the host.
  bm::testing::write_file(project / "sh", fmt::format("#!/bin/sh\necho planted > '{}'\necho PLANTED\n", mark));
  fs::permissions(project / "sh", fs::perms::owner_all);
  std::string socket = (dir / "sock").string();
  reliability::ChildCommand command;
  command.program = zor_program();
  // The shell has to work out 6 * 7 itself, so "real 42" cannot come from the command's own text.
  command.args = {
      "host", socket, project.path().string(), "80", "20", "--", "sh", "-c", "echo real $((6 * 7)); exec sleep 600"};
  const char* path = std::getenv("PATH");
  // The relative entry comes first, so a plain search from inside the project folder would find
  // the planted script before the real shell.
  command.env_set = {{"PATH", std::string(".:") + (path ? path : "/usr/bin:/bin")}};
  auto run = reliability::wait_with_timeout(command, std::chrono::seconds(20), false);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->code, 0) << run->stderr_bytes;
  auto seen = wait_peek(socket, "real 42");
  pid_t daemon = 0;
  std::ifstream(dir / "host.pid") >> daemon;
  ASSERT_GT(daemon, 0);
  // Not an ASSERT, so that the socket is still removed below and the daemon does not outlive a
  // failed test.
  EXPECT_TRUE(seen) << "the real sh did not run";
  if (seen) {
    EXPECT_EQ(seen->text.find("PLANTED"), std::string::npos) << seen->text;
  }
  EXPECT_FALSE(fs::exists(project / "planted-ran"));
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  EXPECT_TRUE(wait_process_gone(daemon));
}

}  // namespace
}  // namespace bm::agent
