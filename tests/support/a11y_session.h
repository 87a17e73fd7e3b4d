// The real accessibility bus for tests: at-spi2-core's bus launcher and registry on a
// private session bus of dbus-run-session, for a private Xvfb display, with real GTK
// programs started on it. The test program's DBUS_SESSION_BUS_ADDRESS, DISPLAY and
// XDG_RUNTIME_DIR point at them while the session lives.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/xvfb.h"

namespace bm::testing {

class AccessibilitySession {
 public:
  AccessibilitySession();  // throws when the bus does not come up within 20 s
  ~AccessibilitySession();
  AccessibilitySession(const AccessibilitySession&) = delete;
  AccessibilitySession& operator=(const AccessibilitySession&) = delete;

  // Starts a program on the display and the bus; its pid. The program is ended with the session.
  pid_t start_program(const std::vector<std::string>& argv);
  // Ends one started program and reaps it.
  void end_program(pid_t pid);

 private:
  std::unique_ptr<XvfbDisplay> m_display;
  pid_t m_pid = -1;
  int m_stdin = -1;
  std::filesystem::path m_folder;
  std::vector<pid_t> m_programs;
};

}  // namespace bm::testing
