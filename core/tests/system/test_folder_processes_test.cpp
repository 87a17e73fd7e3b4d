// A test's temporary folder takes along what still runs from it or in it, even a
// daemon that left its parent and belongs to no one any more.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Running, not merely a zombie that no parent reaps.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text{std::istreambuf_iterator<char>(stat), {}};
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// A `sleep` that double-forks away from this process, working in `folder`, its
// program a copy inside it when `copied`; its pid.
pid_t daemon_in(const fs::path& folder, bool copied) {
  fs::path program = "/bin/sleep";
  if (copied) {
    program = folder / "bin" / "sleep";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program);
  }
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t first = ::fork();
  if (first == 0) {
    ::setsid();
    pid_t second = ::fork();
    if (second == 0) {
      ::close(pipe_fds[0]);
      if (::chdir(folder.c_str()) != 0) ::_exit(1);
      pid_t self = ::getpid();
      (void)::write(pipe_fds[1], &self, sizeof self);
      ::close(pipe_fds[1]);
      ::execl(program.c_str(), "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  pid_t daemon = -1;
  (void)::read(pipe_fds[0], &daemon, sizeof daemon);
  ::close(pipe_fds[0]);
  ::waitpid(first, nullptr, 0);
  return daemon;
}

TEST(TestFolderProcesses, AFolderEndsWhatRunsFromItOrInItWhenItGoes) {
  for (bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "its program in the folder" : "working in the folder");
    std::optional<TempDir> folder(std::in_place, "bm-left");
    fs::path path = folder->path();
    pid_t daemon = daemon_in(path, copied);
    ASSERT_GT(daemon, 1);
    // Seen once it has left its parent and run its program.
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
      for (const auto& process : processes_inside(path)) seen = seen || process.pid == daemon;
      if (!seen) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(seen);
    TempDir elsewhere("bm-other");
    EXPECT_TRUE(processes_inside(elsewhere.path()).empty());

    folder.reset();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(alive(daemon)) << "the daemon outlived its folder";
    for (const auto& process : processes_left_behind()) EXPECT_NE(process.pid, daemon);
  }
}

}  // namespace
}  // namespace bm::testing
