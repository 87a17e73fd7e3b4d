#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace bm::bot {

// The passes that take terminal jargon out of one line: shell commands with their
// flags, values and paths, lone paths and long flags, source tags and probe prefixes.

// The line without its commands; the line itself, byte for byte, when nothing changed.
std::pair<std::string, bool> strip_shell_commands(std::string_view line);
// Bracketed source tags ("[gh:#12]", "[hn]" ...) and a "probe exited N:" prefix off; trimmed.
std::string strip_internal_tags(std::string_view line);
// A line that says nothing but "run", "check", "ok" or the like.
bool is_check_word_line(std::string_view text);

// The token tests the passes are built from.
bool is_shell_operator(std::string_view token);
bool is_cli_flag(std::string_view token);
bool flag_takes_value(std::string_view token);
bool looks_like_path(std::string_view token);
bool is_script_file(std::string_view token);
bool has_file_extension(std::string_view token);
bool is_command_argument(std::string_view token, bool after_value_flag);
bool is_code_token(std::string_view token);
bool is_common_word(std::string_view token);
bool is_korean_particle(std::string_view token);
bool is_wrapper_char(char32_t c);
// The token without wrapping punctuation and trailing marks, and the Hangul glued to
// the end of an ASCII core.
std::pair<std::string, std::string> split_token_particle(std::string_view token);

}  // namespace bm::bot
