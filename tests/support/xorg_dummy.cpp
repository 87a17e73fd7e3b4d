#include "support/xorg_dummy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace bm::testing {
namespace {

// No input devices of the machine: the server's own virtual core pointer and keyboard
// (with their XTEST slaves) are all the tests need, and nothing reads the real mouse.
constexpr const char* kConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
    Virtual 4096 3072
  EndSubSection
EndSection
)";

}  // namespace

XorgDummyDisplay::XorgDummyDisplay() {
  auto config = m_dir / "xorg.conf";
  std::ofstream(config) << kConfig;
  std::filesystem::create_directories(m_dir / "conf.d");
  int fds[2];
  if (::pipe(fds) != 0) return;
  m_pid = ::fork();
  if (m_pid == 0) {
    ::close(fds[0]);
    ::setpgid(0, 0);
    // A test killed on its way out takes its server with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::string fd = std::to_string(fds[1]);
    std::string log = (m_dir / "xorg.log").string();
    std::string dir = (m_dir / "conf.d").string();
    std::string conf = config.string();
    ::execlp("Xorg", "Xorg", "-displayfd", fd.c_str(), "-config", conf.c_str(), "-configdir", dir.c_str(), "-logfile",
             log.c_str(), "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xorg writes its display number once it accepts clients.
  std::string number;
  pollfd watch{fds[0], POLLIN, 0};
  while (::poll(&watch, 1, 30'000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (!number.empty()) m_display = ":" + number;
}

XorgDummyDisplay::~XorgDummyDisplay() {
  if (m_pid <= 0) return;
  ::kill(-m_pid, SIGTERM);
  ::waitpid(m_pid, nullptr, 0);
}

std::string XorgDummyDisplay::log() const {
  std::ifstream in(m_dir / "xorg.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace bm::testing
