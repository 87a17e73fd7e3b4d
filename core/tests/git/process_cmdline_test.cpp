#include "git/process_cmdline.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace bm::git {
namespace {

using Words = std::vector<std::string>;

std::string proc_cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A child of this test started with the given arguments, waiting until it is ended;
// with exit_at_once it ends by itself and stays a zombie (no /proc arguments) until the
// object goes.
class Child {
 public:
  Child(Words argv, bool exit_at_once) {
    std::vector<char*> raw;
    for (auto& word : argv) raw.push_back(word.data());
    raw.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setpgid(0, 0);
      ::execv("/bin/sh", raw.data());
      ::_exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
      auto text = proc_cmdline(m_pid);
      if (exit_at_once ? text.empty() : text.starts_with(argv[0] + '\0' + argv[1])) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the child never got where it should";
  }
  ~Child() {
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }

 private:
  pid_t m_pid = -1;
};

TEST(ProcessCommandLine, KeepsEachArgumentWholeAndDropsEmptyOnes) {
  Child child({"sh", "-c", "sleep 30; :", "name with blanks", "", "caf\xc3\xa9", "bad\xff"}, false);
  EXPECT_EQ(process_command_line(child.pid()),
            (Words{"sh", "-c", "sleep 30; :", "name with blanks", "caf\xc3\xa9", "bad\xef\xbf\xbd"}));
}

TEST(ProcessCommandLine, AProcessWithoutProcArgumentsIsAskedOfPsWhichSplitsAtBlanks) {
  // A zombie keeps its process id but shows no arguments in /proc.
  Child zombie({"sh", "-c", "exit 0"}, true);
  auto words = process_command_line(zombie.pid());
  EXPECT_EQ(words, (Words{"[sh]", "<defunct>"}));
}

TEST(ProcessCommandLine, AProcessThatDoesNotExistGivesNothing) {
  EXPECT_EQ(process_command_line(4294967295u), Words{});
  EXPECT_EQ(process_command_line(0), Words{});
}

}  // namespace
}  // namespace bm::git
