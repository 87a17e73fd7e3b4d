#include "agent/host_probe.h"

#include <cstdlib>
#include <cstring>

namespace bm::agent {
namespace {

constexpr char kEsc = 0x1b;
constexpr char kBel = 0x07;
constexpr std::size_t kMaxText = 32;

std::string_view colour_value(bool foreground, bool dark) {
  if (foreground) return dark ? "f5f5/f5f5/f7f7" : "1d1d/1d1d/1f1f";
  return dark ? "1515/1616/1919" : "ffff/ffff/ffff";
}

}  // namespace

bool dark_palette_from_env() {
  const char* value = std::getenv("COLORFGBG");
  return value && std::strcmp(value, "15;0") == 0;
}

void ColorProbe::command_ended(std::string_view terminator, bool viewer_attached, bool dark_palette,
                               std::string& answers) {
  m_state = ProbeState::Ground;
  if (viewer_attached || (m_text != "10;?" && m_text != "11;?")) return;
  answers += kEsc;
  answers += ']';
  answers += m_text.substr(0, 2);
  answers += ";rgb:";
  answers += colour_value(m_text[1] == '0', dark_palette);
  answers += terminator;
}

std::string ColorProbe::scan(std::string_view bytes, bool viewer_attached, bool dark_palette) {
  std::string answers;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (m_state == ProbeState::Ground) {
      // Most output is text between sequences: jump to the next escape.
      const void* escape = std::memchr(bytes.data() + i, kEsc, bytes.size() - i);
      if (!escape) break;
      i = static_cast<std::size_t>(static_cast<const char*>(escape) - bytes.data());
      m_state = ProbeState::Escape;
      continue;
    }
    char c = bytes[i];
    switch (m_state) {
      case ProbeState::Ground:
        break;
      case ProbeState::Escape:
        m_text.clear();
        if (c == 'P' || c == 'X' || c == '^' || c == '_')
          m_state = ProbeState::String;
        else if (c == ']')
          m_state = ProbeState::Osc;
        else if (c != kEsc)
          m_state = ProbeState::Ground;
        break;
      case ProbeState::Osc:
        if (c == kBel) {
          command_ended(std::string_view(&kBel, 1), viewer_attached, dark_palette, answers);
        } else if (c == kEsc) {
          m_state = ProbeState::OscEscape;
        } else if (m_text.size() >= kMaxText) {
          m_text.clear();
          m_state = ProbeState::String;
        } else {
          auto byte = static_cast<unsigned char>(c);
          // The byte as a character of that value, as the text is kept as UTF-8.
          if (byte < 0x80) {
            m_text += c;
          } else {
            m_text += static_cast<char>(0xc0 | (byte >> 6));
            m_text += static_cast<char>(0x80 | (byte & 0x3f));
          }
        }
        break;
      case ProbeState::OscEscape:
        if (c == '\\') {
          command_ended("\x1b\\", viewer_attached, dark_palette, answers);
        } else {
          m_text.clear();
          m_state = ProbeState::Ground;
        }
        break;
      case ProbeState::String:
        if (c == kBel)
          m_state = ProbeState::Ground;
        else if (c == kEsc)
          m_state = ProbeState::StringEscape;
        break;
      case ProbeState::StringEscape:
        m_state = c == '\\' ? ProbeState::Ground : ProbeState::String;
        break;
    }
  }
  return answers;
}

}  // namespace bm::agent
