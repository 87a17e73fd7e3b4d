#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "system/secret_files.h"

namespace bm::bot {

// What a ref names, read before it is framed for a bot.
struct ResolvedRef {
  std::string label;  // "issue BRI-12", "channel channel:#general" ...
  std::string title;
  std::string text;
};

// The text on one line with single blanks, at most `max_chars` characters ("…" ends a cut).
std::string clip_line(std::string_view text, std::size_t max_chars);
// The same line, only its last 200 characters.
std::string tail_line(std::string_view text);
using system::is_secret_file_name;
using system::is_secret_path;

}  // namespace bm::bot
