// Agent tools ask the terminal for its colours as they start, often before anyone
// watches; the host answers those two queries in the viewer's place.
#pragma once
#include <string>
#include <string_view>

namespace bm::agent {

enum class ProbeState { Ground, Escape, Osc, OscEscape, String, StringEscape };

class ColorProbe {
 public:
  // Scans one chunk of program output (commands may span chunks) and gives the
  // answers due for it; with a viewer attached the viewer's terminal answers instead.
  std::string scan(std::string_view bytes, bool viewer_attached, bool dark_palette);

  ProbeState state() const { return m_state; }

 private:
  void command_ended(std::string_view terminator, bool viewer_attached, bool dark_palette, std::string& answers);

  ProbeState m_state = ProbeState::Ground;
  std::string m_text;  // the current operating-system command, at most 32 bytes
};

// Whether the host's own COLORFGBG says light text on black.
bool dark_palette_from_env();

}  // namespace bm::agent
