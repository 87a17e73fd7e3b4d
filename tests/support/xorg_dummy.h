#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace bm::testing {

// A private Xorg server for one test, on Debian's dummy video driver with a
// configuration of its own: one 1920x1080 monitor (DUMMY0) and spare outputs
// (DUMMY1...), so RandR, XInput 2, XTest, XFixes and Composite are the real ones.
// `display()` is empty when Xorg could not start; the server ends with the object.
class XorgDummyDisplay {
 public:
  XorgDummyDisplay();
  ~XorgDummyDisplay();
  XorgDummyDisplay(const XorgDummyDisplay&) = delete;
  XorgDummyDisplay& operator=(const XorgDummyDisplay&) = delete;
  const std::string& display() const { return m_display; }
  // Xorg's own log, for a failure message.
  std::string log() const;

 private:
  TempDir m_dir{"bm-xorg"};
  pid_t m_pid = -1;
  std::string m_display;
};

}  // namespace bm::testing
