#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace bm::testing {

// A private X display for one test: Xvfb on a free display number, ended with the
// object. `display()` is empty when Xvfb could not start. `screen` is Xvfb's
// WIDTHxHEIGHTxDEPTH.
class XvfbDisplay {
 public:
  XvfbDisplay();
  // A screen of another size and depth, such as "1600x1000x24".
  explicit XvfbDisplay(const std::string& screen);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  const std::string& display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

// The whole screen of the display as 8-bit RGB triples, by ImageMagick's import
// (written to the file on the way); none when the shot fails.
std::optional<std::string> screenshot(const std::string& display, const std::filesystem::path& file);

// A screenshot of a screen that has stopped changing: shots are taken until two in a row
// match, or `within` has passed (then the last one). A window still painting its first
// frames is not caught half-drawn, whatever the machine's load.
std::optional<std::string> settled_screenshot(const std::string& display, const std::filesystem::path& file,
                                              std::chrono::milliseconds within = std::chrono::seconds(15));

}  // namespace bm::testing
