// One simple command of a shell line: its redirections, leading assignments and
// wrapper words, then the rule of the command it runs; and the word helpers the rules
// share to turn command words into absolute paths.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/shell_scan.h"

namespace bm::git {

// The command's own environment: NAME=value words and env's arguments, none for a value
// that could not be worked out.
using ShellAssignments = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Appends the command's writes to the context; may change its folder and variables.
void analyze_simple_command(const std::vector<std::string>& words, const std::vector<Redirection>& redirections,
                            ShellScanContext& context, int depth);

// The word with its variables expanded; none when one of them is not known.
std::optional<std::string> expand_word(std::string_view word, const ShellScanContext& context);
// The word as an absolute, lexically normal path; none when it cannot be worked out.
std::optional<std::string> resolve_word_path(std::string_view word, const ShellScanContext& context);
// NAME=value with a valid name; the value is none when it cannot be expanded.
std::optional<std::pair<std::string, std::optional<std::string>>> parse_assignment(std::string_view word,
                                                                                   const ShellScanContext& context);
// The variable as the command sees it: its own assignments (last first), then the line's.
std::optional<std::string> env_value(const ShellAssignments& assignments, const ShellScanContext& context,
                                     std::string_view name);
// The program's name: the last path component, lower case, without .exe, .cmd or .bat.
std::string command_name(std::string_view word);
// The value of the last occurrence of the option (its letter in a cluster, or its long
// name, alone or with "="); reading stops at "--".
std::optional<std::string> option_value(const std::vector<std::string>& words, std::optional<char> letter,
                                        std::string_view long_name);
// The arguments that are not options: empty, one character long, or not starting "-".
std::vector<std::string> shell_operands(const std::vector<std::string>& args);

void add_write(std::string_view verb, std::string_view word, ShellScanContext& context);
// Each word; with none, input from xargs and a known folder, the folder itself.
void add_writes(std::string_view verb, const std::vector<std::string>& words, bool via_xargs,
                ShellScanContext& context);

// The command text a PowerShell command line runs, when it names one inline.
std::optional<std::string> powershell_command_text(const std::vector<std::string>& args);

}  // namespace bm::git
