#pragma once
#include <sys/types.h>

#include <string>

namespace bm::testing {

// A private X display for one test: Xvfb on a free display number, ended with the
// object. `display()` is empty when Xvfb could not start.
class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  const std::string& display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

}  // namespace bm::testing
