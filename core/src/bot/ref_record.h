#pragma once
#include <cstddef>
#include <string>
#include <string_view>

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
// Key files, credentials and .env files never reach a bot or an agent.
bool is_secret_file_name(std::string_view name);
// Any component of the path, split at "/" and "\", a secret file name.
bool is_secret_path(std::string_view path);

}  // namespace bm::bot
