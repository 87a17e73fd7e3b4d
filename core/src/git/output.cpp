#include "git/output.h"

#include <array>
#include <system_error>

#include "system/text.h"

namespace bm::git {

GitOutput failed_output(std::string message, std::string stdout_text) {
  return GitOutput{std::move(stdout_text), std::move(message), false};
}

std::string text_from_bytes(std::string_view bytes) {
  std::string lines;
  lines.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != '\r' || i + 1 == bytes.size() || bytes[i + 1] != '\n') lines += bytes[i];
  return system::utf8_lossy(lines);
}

std::string trim_text(std::string_view text) { return std::string(system::trim(text)); }

std::string first_line(std::string_view text) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return trim_text(text);
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return trim_text(line);
}

std::string first_line(const GitOutput& output) { return first_line(output.stdout_text); }

std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += " | ";
    } else {
      out += c;
    }
  }
  return out;
}

std::string plain_path_string(const std::filesystem::path& path) {
  std::string text = text_from_bytes(path.native());
  if (text.starts_with("\\\\?\\UNC\\")) {
    text = "\\\\" + text.substr(8);
  } else if (text.starts_with("\\\\?\\")) {
    text = text.substr(4);
  }
  for (auto& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::string canonical_path_string(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return plain_path_string(path);
  return plain_path_string(canonical);
}

bool is_transient_failure_text(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kMarks = {
      " timed out after ",       "could not be started",
      "No space left",           "Resource temporarily unavailable",
      "Interrupted system call", "Killed"};
  for (auto mark : kMarks) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

bool is_transient_git_failure(const GitOutput& output) {
  std::string text = output.stdout_text + "\n" + output.stderr_text;
  if (trim_text(text).empty()) return true;
  return is_transient_failure_text(text);
}

std::vector<std::string> nonempty_trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trim_text(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace bm::git
