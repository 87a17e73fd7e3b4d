#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "server/entry.h"
#include "support/temp_dir.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {

using testing::ZorProcess;

// Descriptors the starting program leaves open, at both ends of the range.
const std::vector<int> kInherited = {3, 100, 511};

TEST(InheritedDescriptors, AreClosedByTheMcpServer) {
  ZorProcess child({{"mcp"}, {}, kInherited, false});
  ASSERT_TRUE(child.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"));
  ASSERT_TRUE(child.read_line());  // the server is in its loop: closing is done
  for (int fd : kInherited) EXPECT_FALSE(child.holds_fd(fd)) << fd;
  EXPECT_TRUE(child.holds_fd(0));
  EXPECT_TRUE(child.holds_fd(1));
  child.close_input();
  EXPECT_EQ(child.wait(), 0);
}

// Each of these stops at its first write to the full error pipe, so /proc shows
// what it holds after the entry's start.
TEST(InheritedDescriptors, AreClosedInLongRunningModesAndKeptInOneShotOnes) {
  const std::string long_socket = "/tmp/" + std::string(120, 's');
  struct {
    std::vector<std::string> args;
    bool kept;
    int status = 2;
    std::string said;
  } cases[] = {
      // The host's first write to standard error is its refusal of the socket path.
      {{"host", long_socket, "/", "80", "24", "--", "sh"}, false, 1, "could not listen on"},
      // Without a hub command the bridge's first write is its usage line.
      {{"hub-bridge", "--"}, false, 2, "usage: brindlemor-zor hub-bridge -- <hub command> [args...] serve"},
      // Without its arguments the run's first write is its usage line.
      {{"workflow", "run"}, false, 2, "Usage: brindlemor-zor workflow run <project path> <workflow id> [--retry]"},
      {{"hq-worker"}, false, 2, "usage: brindlemor-zor hq-worker <order id>"},
      {{"--crash-guard"}, false, 2, "usage: --crash-guard <pid> [<app program>]"},
      {{"pr-report"}, true, 2, "Usage: brindlemor-zor pr-report --base <ref> --head <ref>"},
      // An unknown subcommand is no long-running mode either.
      {{"git", "status"}, true, 2, "usage: brindlemor-zor mcp    Serve the project"},
      // Without its arguments the refresh's first write is its usage line; it is a one-shot row.
      {{"workflow", "refresh"}, true, 1, "Usage: brindlemor-zor workflow refresh <project path> <workflow.json>"},
  };
  for (const auto& c : cases) {
    ZorProcess child({c.args, {}, kInherited, true});
    ASSERT_TRUE(child.wait_blocked_in_write()) << c.args[0];
    for (int fd : kInherited) EXPECT_EQ(child.holds_fd(fd), c.kept) << c.args[0] << " fd " << fd;
    EXPECT_EQ(child.wait(), c.status) << c.args[0];
    EXPECT_NE(child.rest_of_errors().find(c.said), std::string::npos) << c.args[0];
  }
}

TEST(InheritedDescriptors, StayOpenThroughEveryOneShotRowInProcess) {
  // Bare rows act on the current folder (brindlemor-to-main carries its branch): never
  // the checkout the tests were built in.
  bm::testing::TempDir folder;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  for (const auto& row : subcommands()) {
    if (row.prep & kCloses) continue;
    std::vector<std::string> args{std::string(row.name)};
    if (!row.word.empty()) args.emplace_back(row.word);
    std::ostringstream out, err;
    zor_main(args, Io{0, out, err});
    EXPECT_NE(::fcntl(ends[0], F_GETFD), -1) << row.name;
    EXPECT_NE(::fcntl(ends[1], F_GETFD), -1) << row.name;
  }
  ::close(ends[0]);
  ::close(ends[1]);
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace bm::mcp
