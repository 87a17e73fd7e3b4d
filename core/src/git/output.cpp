#include "git/output.h"

#include <array>
#include <system_error>

namespace bm::git {
namespace {

// Length of the valid UTF-8 sequence at i, or 0 when the bytes there are not one.
size_t utf8_sequence(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  unsigned min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  unsigned cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Decodes the code point ending at end (exclusive) or starting at i.
unsigned decode_at(std::string_view s, size_t i, size_t n) {
  unsigned c = static_cast<unsigned char>(s[i]);
  if (n == 1) return c;
  unsigned cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_unicode_space(unsigned cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

GitOutput failed_output(std::string message, std::string stdout_text) {
  return GitOutput{std::move(stdout_text), std::move(message), false};
}

std::string text_from_bytes(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      ++i;
      continue;
    }
    size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      text += "\xEF\xBF\xBD";
      ++i;
    } else {
      text.append(bytes.substr(i, n));
      i += n;
    }
  }
  return text;
}

std::string trim_text(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t n = utf8_sequence(text, start);
    if (n == 0 || !is_unicode_space(decode_at(text, start, n))) break;
    start += n;
  }
  size_t end = text.size();
  while (end > start) {
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    size_t n = utf8_sequence(text, begin);
    if (n == 0 || begin + n != end || !is_unicode_space(decode_at(text, begin, n))) break;
    end = begin;
  }
  return std::string(text.substr(start, end - start));
}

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
