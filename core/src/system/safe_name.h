#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

// The text made safe as one file or folder name: trimmed, control characters and the
// characters no file system takes replaced by "-", leading dots and trailing dots and
// blanks dropped, reserved device names prefixed with "_", and a result over 120 bytes
// cut to its first 60 characters. None when nothing is left.
std::optional<std::string> safe_name_part(std::string_view text);
// The first steps of both: trimmed, control characters and the characters no file
// system takes replaced by "-", leading dots dropped.
std::string dashed_name_characters(std::string_view text);

// Whether the part before the first dot, trimmed at its end and in ASCII capitals, is a
// reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9).
bool is_reserved_device_name(std::string_view name);

}  // namespace bm::system
