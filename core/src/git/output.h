#pragma once
#include <filesystem>
#include <vector>
#include <string>
#include <string_view>

namespace bm::git {

// The result of every git command, also of failures made up by the runner.
struct GitOutput {
  std::string stdout_text;  // invalid UTF-8 replaced, CR LF turned into LF, not trimmed
  std::string stderr_text;  // converted the same way, then trimmed
  bool ok = false;          // the child exited by itself with status 0
};

// A failed output carrying one sentence.
GitOutput failed_output(std::string message, std::string stdout_text = {});

// Bytes as text: invalid UTF-8 replaced by U+FFFD, every CR LF turned into LF.
std::string text_from_bytes(std::string_view bytes);
// White space (Unicode) removed from both ends.
std::string trim_text(std::string_view text);
// The lines of git's output, trimmed, empty ones left out.
std::vector<std::string> nonempty_trimmed_lines(std::string_view text);
// The first line of the text up to the first LF, a CR before it dropped, trimmed.
std::string first_line(std::string_view text);
std::string first_line(const GitOutput& output);
// Every LF replaced by " | ", for log lines.
std::string one_line(std::string_view text);
// The texts joined with the separator.
std::string join_texts(const auto& texts, std::string_view separator) {
  std::string joined;
  bool first = true;
  for (const auto& text : texts) {
    if (!first) joined += separator;
    joined += text;
    first = false;
  }
  return joined;
}

// The path as text as it is passed to git: verbatim prefixes dropped, backslashes as "/".
std::string plain_path_string(const std::filesystem::path& path);
// The canonical path as text, or the plain text of the path when it cannot be resolved.
std::string canonical_path_string(const std::filesystem::path& path);

// A failure whose cause passes (time-out, no space, a killed child) rather than a refusal.
bool is_transient_failure_text(std::string_view text);
bool is_transient_git_failure(const GitOutput& output);

}  // namespace bm::git
