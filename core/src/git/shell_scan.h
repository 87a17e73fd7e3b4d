// Which files and folders a shell command line would write, read from its text alone:
// the scanner turns the text into simple commands and hands each to the analysis.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::git {

// One write a command line would make: the operator, "git <sub>", a tool form such as
// "sed -i", or the command's name; the target is an absolute, lexically normal path.
struct ShellWrite {
  std::string verb;
  std::string target;
  bool operator==(const ShellWrite&) const = default;
};

// The state of one analysis, shared by every level of nesting.
struct ShellScanContext {
  std::vector<ShellWrite> writes;
  std::vector<std::optional<std::string>> dir_stack;  // one per open "(" group
  std::optional<std::string> cwd;                     // none: the folder is not known
  std::map<std::string, std::string> vars;            // kUnknownValue for values not known
};

// A shell variable whose value could not be worked out.
inline constexpr std::string_view kUnknownValue{"\0", 1};
// A "$" that was quoted, kept apart from one that expands.
inline constexpr char kQuotedDollar = '\x01';

// One output redirection of a simple command: operator and target word.
using Redirection = std::pair<std::string, std::string>;

// The writes of the command line run in `start_dir` (an absolute folder). Never fails.
std::vector<ShellWrite> shell_write_targets(std::string_view text, const std::string& start_dir);
// Scans the text and analyses each simple command; levels beyond 3 record nothing.
void scan_shell_text(std::string_view text, ShellScanContext& context, int depth);
// The word with every quoted-dollar marker turned back into "$".
std::string restore_dollars(std::string_view word);

}  // namespace bm::git
