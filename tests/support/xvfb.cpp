/*
 * Starts a private Xvfb server in a child process and grabs screens as raw pixels with the import
 * command. The constructor reads the display number from a pipe the child inherits; the destructor
 * ends the child's process group and reaps the child. The screenshot functions need only a display
 * name and share no state with the class.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "reliability/process.h"

namespace bm::testing {

XvfbDisplay::XvfbDisplay() : XvfbDisplay("640x480x24") {}

XvfbDisplay::XvfbDisplay(const std::string& screen) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  m_pid = ::fork();
  if (m_pid == 0) {
    ::close(fds[0]);
    ::setpgid(0, 0);
    // A test killed on its way out takes its display with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // The pipe was made without close-on-exec, so Xvfb inherits this descriptor under the same
    // number.
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  pollfd watch{fds[0], POLLIN, 0};
  // Each byte may take 20 s. If Xvfb ends without writing, the read meets end of file, since the
  // parent's own write end is closed, and m_display stays empty.
  while (::poll(&watch, 1, 20'000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (!number.empty()) m_display = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  // After a failed fork the pid is -1, which the negation below would turn into process 1.
  if (m_pid <= 0) return;
  ::kill(-m_pid, SIGTERM);
  ::waitpid(m_pid, nullptr, 0);
}

std::optional<std::string> screenshot(const std::string& display, const std::filesystem::path& file) {
  reliability::ChildCommand shot;
  shot.program = "import";
  shot.args = {"-display", display, "-window", "root", "-depth", "8", "rgb:" + file.string()};
  auto taken = reliability::wait_with_timeout(shot, std::chrono::seconds(10), false);
  if (!taken || !taken->success) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string rgb(std::istreambuf_iterator<char>(in), {});
  // BM_TEST_SHOTS=<folder> keeps every screen a test looked at, as PNG, for a person to read.
  if (const char* keep = std::getenv("BM_TEST_SHOTS"); keep && *keep) {
    static std::atomic<int> taken = 0;
    reliability::ChildCommand copy = shot;
    // The .png ending makes import write PNG; pid and counter keep parallel programs and repeated
    // grabs apart.
    copy.args.back() = (std::filesystem::path(keep) / (std::to_string(::getpid()) + "-" + std::to_string(++taken) + "-" +
                                                      file.stem().string() + ".png"))
                           .string();
    (void)reliability::wait_with_timeout(copy, std::chrono::seconds(10), false);
  }
  return rgb;
}

std::optional<std::string> settled_screenshot(const std::string& display, const std::filesystem::path& file,
                                              std::chrono::milliseconds within) {
  auto end = std::chrono::steady_clock::now() + within;
  std::optional<std::string> last = screenshot(display, file);
  while (std::chrono::steady_clock::now() < end) {
    auto next = screenshot(display, file);
    // Two good grabs with the same bytes count as settled; a failed one is skipped. When time runs
    // out, the last good grab is returned even if the screen still changes.
    if (next && last && *next == *last) return next;
    if (next) last = std::move(next);
  }
  return last;
}

}  // namespace bm::testing
