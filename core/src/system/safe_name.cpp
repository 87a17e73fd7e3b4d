/*
 * Builds a single file or folder name from free text. Characters are replaced first, then the name
 * is checked against the reserved device names, and its length is limited last, so an added prefix
 * counts towards the limit.
 */
#include "system/safe_name.h"

#include <array>
#include <optional>

#include "system/text.h"

namespace bm::system {
namespace {


bool is_forbidden_ascii(char c) {
  return c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|';
}

}  // namespace

bool is_reserved_device_name(std::string_view name) {
  // Without a dot the whole name is the head; "aux.txt" is tested as "aux".
  std::string_view head = name.substr(0, name.find('.'));
  while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.remove_suffix(1);
  std::string upper(head);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto word : kPlain)
    if (upper == word) return true;
  // The length of exactly 4 leaves out "COM10", and the digit range leaves out "COM0".
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
      upper[3] <= '9')
    return true;
  return false;
}

std::string dashed_name_characters(std::string_view text) {
  std::string_view trimmed = trim(text);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    auto lead = static_cast<unsigned char>(trimmed[i]);
    // Limited to the bytes left, so a sequence cut off at the end of the text is not read past it.
    std::size_t len = std::min(utf8_sequence_length(lead), trimmed.size() - i);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    bool c1_control = len == 2 && lead == 0xC2 && static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F;
    if (lead < 0x20 || lead == 0x7F || c1_control || (len == 1 && is_forbidden_ascii(trimmed[i])))
      out += '-';
    else
      out.append(trimmed.substr(i, len));
    i += len;
  }
  // A text of dots alone finds no other character and is erased whole.
  std::size_t start = out.find_first_not_of('.');
  out.erase(0, start == std::string::npos ? out.size() : start);
  return out;
}

std::optional<std::string> safe_name_part(std::string_view text) {
  std::string out = dashed_name_characters(text);
  while (!out.empty()) {
    std::string_view view = out;
    if (view.back() == '.') {
      out.pop_back();
      continue;
    }
    std::string_view less = system::trim(view);
    if (less.size() == view.size()) break;
    out.resize(less.size() + static_cast<std::size_t>(less.data() - view.data()));
  }
  if (out.empty()) return std::nullopt;
  if (is_reserved_device_name(out)) out.insert(0, "_");
  // The limit is tested in bytes but the cut counts characters, stepping over whole sequences: 100
  // two-byte characters, 200 bytes, become 60 characters in 120 bytes.
  if (out.size() > 120) {
    std::size_t chars = 0, i = 0;
    while (i < out.size() && chars < 60) {
      i += utf8_sequence_length(static_cast<unsigned char>(out[i]));
      ++chars;
    }
    out.resize(std::min(i, out.size()));
  }
  return out;
}

}  // namespace bm::system
